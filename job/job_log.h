#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "job/job_record.h"
#include "job/jobs.h"
#include "job/serial_plan.h"

namespace tarvex {

// One line of the job log: what was done to which programmer with which file,
// and how it ended. Unset fields are written as null.
struct JobLogEntry {
    std::string kind;  // "download", "verify" or "firmware-update"
    std::string time;  // local time, ISO 8601 with the UTC offset
    std::string device;
    std::string identity;  // who the programmer is across plugs; null when unknown
    std::optional<uint32_t> version;
    std::optional<uint32_t> firmwareVersion;
    std::string file;    // the file's name as given
    std::string sha256;  // of the file's bytes; empty when unread
    std::optional<uint32_t> loadAddress;
    std::optional<uint32_t> length;  // padded, as stored
    std::optional<uint32_t> crc;
    std::optional<uint8_t> series;
    std::optional<PanelOptions> options;
    std::optional<RollingCodeSettings> rolling;
    // The serial numbers this programmer was given, and the job file the run
    // came from. Both are left out of the line when unset, so that lines of
    // other kinds look as they always have.
    std::optional<SerialRange> serials;
    std::string jobFile;
    // The earlier ranges `serials` repeats, downloaded anyway on purpose
    // (--allow-overlap). Left out of the line when there are none.
    struct Overlap {
        int64_t ledgerRange = 0;  // the earlier range's number in the serial ledger
        std::string time;
        std::string station;
        std::string device;
        std::string file;
        SerialRange range;
        int64_t value = 0;  // the first number both hold
    };
    std::vector<Overlap> overlaps;
    // Its range in the serial ledger, for a programmer that took one: which
    // ledger (its location without any password) and range, the outcome as
    // the ledger takes it ("prepared", "failed", "cancelled") and whether the
    // programmer may hold the range. Left out of the line when unset. The
    // line is written before the ledger is told, so that no job goes
    // unlogged while the ledger keeps it waiting; an outcome the ledger did
    // not take is owed to it from this line (download/owed_outcomes.h).
    struct LedgerPart {
        std::string location;
        int64_t range = 0;
        std::string outcome;
        bool mayHold = false;
    };
    std::optional<LedgerPart> ledger;
    bool ok = false;
    std::string message;
};

// The serials a download's log line carries for programmer `k` of `plan`:
// none when its rolling code is off.
std::optional<SerialRange> LoggedSerials(const SerialPlan& plan, int k);

// A range as the log writes it: address, width, order, step, first, last and
// count; last and count are null without a count limit.
std::string SerialRangeJson(const SerialRange& range);

// The entry as one JSON object on one line, without the line end.
std::string JobLogLine(const JobLogEntry& entry);

// Now, as JobLogEntry::time wants it.
std::string JobLogTimeNow();

// A local time and its distance from UTC in seconds (east positive) as ISO
// 8601 with a numeric offset: 2026-12-16T19:23:25+08:00.
std::string IsoLocalTime(const std::tm& local, long utcOffsetSeconds);

// Where the log goes unless told otherwise: $XDG_STATE_HOME/tarvex/jobs.jsonl,
// else ~/.local/state/tarvex/jobs.jsonl (on Windows %LOCALAPPDATA%\tarvex).
// Empty when no home can be found.
std::string DefaultJobLogPath();

// Appends `line` and a line end in one write, so that workers appending at the
// same time never interleave; creates the folder. False with `error` set.
bool AppendLogLine(const std::string& path, const std::string& line, std::string& error);

// The log of one process: a path, or off. Appending is thread-safe.
class JobLog {
  public:
    JobLog() = default;  // off
    explicit JobLog(std::string path) : m_path(std::move(path)) {}

    bool Enabled() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

    // True when written or off; false with `error` saying why not.
    bool Append(const JobLogEntry& entry, std::string& error) const;

  private:
    std::string m_path;
};

}  // namespace tarvex
