#pragma once

// The serial ledger: the one record of every serial number handed out. A
// run's ranges are recorded in one transaction that refuses any repeat,
// before its first programmer is touched; nothing is handed out that the
// ledger does not hold. The rules live in ledger_rules.h, each engine apart
// (sqlite/ for the embedded one, postgres/ for the shared one on a server).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/job_record.h"
#include "job/serial_plan.h"

namespace tarvex {

enum class LedgerError {
    None,
    Missing,      // no ledger at that place, and none to be created
    NotALedger,   // a file of another kind
    Damaged,      // the engine found its file broken
    NewerSchema,  // written by a newer build
    ReadOnly,
    Full,       // no room left on the disk
    Busy,       // another run held it past the wait
    Io,         // any other failure of the engine or the file system
    Overlap,    // a range repeats a recorded one
    Unbounded,  // a moving code narrower than 4 bytes without a count limit
    Serials,    // the serial plan itself is refused
    UsedUp,     // the job's numbers are used up
    NoSuchRange,
    Connection,  // the server cannot be reached or refuses us: away, timeout, password, certificate
    NoSchema,    // a server's database without the ledger's tables: `ledger init` first
    Cancelled,   // stopped while waiting for the server
    OutcomeKnown,  // the range holds another outcome already, and keeps it
};

struct LedgerStatus {
    LedgerError error = LedgerError::None;
    std::string message;  // one line, for the user as it stands

    bool Ok() const { return error == LedgerError::None; }
};

enum class RangeOutcome { Reserved, Prepared, Failed, Cancelled };

// "reserved", "prepared", "failed", "cancelled"; and back (none for other text).
const char* RangeOutcomeName(RangeOutcome outcome);
std::optional<RangeOutcome> RangeOutcomeFromName(const std::string& name);

// One programmer's range as the ledger holds it.
struct LedgerRange {
    int64_t id = 0;
    SerialRange range;
    std::string time;  // the run's, ISO 8601 as the job log writes it
    std::string station;
    std::string programmer;
    std::string identity;  // who the programmer is across plugs; empty when unknown
    std::string file;
    std::string sha256;
    std::string jobFile;
    std::string jobId;
    bool allowedOverlap = false;  // recorded over an earlier range on purpose
    bool toEnd = false;           // a moving code without count limit: every number to the end
    bool imported = false;        // taken in from a job log
    RangeOutcome outcome = RangeOutcome::Reserved;
    std::optional<bool> mayHold;  // whether the programmer may hold it; none: not known
    // How many chips its programmer has programmed from it, as its stored job
    // counted them ("已编") when it came back to a station; none: not seen since.
    std::optional<int64_t> used;
    std::string usedTime;  // when that was seen, as `time`
};

// An earlier range that a range repeats: the first value both hold, or
// another byte order at the same address and width.
struct LedgerConflict {
    LedgerRange earlier;
    std::optional<int64_t> value;  // none for another byte order
    bool otherOrder = false;
};

// What every range of a run shares.
struct LedgerRun {
    std::string time;
    std::string station;  // empty: this computer's name
    std::string file;
    std::string sha256;
    std::string jobFile;
    std::string jobId;          // empty without a job
    bool allowOverlap = false;  // record a range over earlier ones, on purpose
};

struct ReserveRequest {
    LedgerRun run;
    // The code and count limit the plan is made from. Without a job the run
    // starts at the initial value.
    RollingCodeSettings rolling;
    std::optional<int32_t> countLimit;
    std::vector<std::string> programmers;  // in the run's order: programmer k gets range k
    std::vector<std::string> identities;   // beside programmers; missing or empty where unknown
    // The job file's next_serial, for a run of job run.jobId: the run starts
    // at whichever of it and the ledger's cursor for the job lies further on
    // in the step's direction.
    std::optional<int64_t> jobNextSerial;
};

struct ReservedRange {
    int64_t id = 0;
    std::string programmer;
    SerialRange range;
    std::vector<LedgerConflict> overlaps;  // the earlier ranges it repeats, when allowed
};

struct Reservation {
    LedgerStatus status;
    SerialPlan plan;                        // programmer k writes plan.RollingFor(k)
    std::vector<ReservedRange> ranges;      // programmer k's at k; none when the code is off
    bool toEnd = false;                     // reserved to the end of the code's range
    std::optional<int64_t> nextSerial;      // a job's cursor after the run
    std::vector<LedgerConflict> conflicts;  // why refused, for Overlap (a few, newest first)

    bool Ok() const { return status.Ok(); }
};

// A range as the listing gives it, with the ranges it repeats and those
// that repeat it.
struct ListedRange {
    LedgerRange range;
    struct Overlap {
        int64_t id = 0;  // the other range
        std::optional<int64_t> value;
        bool otherOrder = false;
        bool allowed = false;  // recorded on purpose
    };
    std::vector<Overlap> earlier;
    std::vector<Overlap> later;
};

struct ListFilter {
    std::optional<uint32_t> address;
    std::string jobId;  // empty: every job
};

// A range taken in from the job log, with the key of the line it came from.
struct HistoryRange {
    LedgerRange range;
    std::string key;
    // The ledger the line says its range was recorded in when it was
    // written; empty for a line of before ledgers.
    std::string recordedIn;
};

// A prepared programmer back at a station: what its stored job says of the
// range it was given.
struct UsedReport {
    std::string identity;  // the programmer's; a report without one finds no range
    // The stored job's rolling code: its address, width, byte order and step,
    // and its initial value, the first number of the range.
    uint32_t address = 0;
    uint8_t width = 4;
    bool bigEndian = false;
    int32_t first = 0;
    int32_t step = 1;
    int64_t used = 0;  // the stored job's programmed count
    std::string time;  // when it was read, as LedgerRange::time
};

struct HistoryCounts {
    size_t recorded = 0;
    size_t known = 0;        // already in the ledger
    size_t overlapping = 0;  // recorded, but they repeat earlier ranges
};

// Which range an outcome is for beyond its id: the run's time and the
// programmer, as the range was recorded with them. Empty: the id alone.
struct RangeOf {
    std::string time;
    std::string programmer;
};

class Ledger {
  public:
    virtual ~Ledger() = default;

    // Where it is, as given to OpenLedger, any password removed.
    virtual const std::string& Location() const = 0;

    // Plans and records every programmer's range of a run in one transaction.
    virtual Reservation Reserve(const ReserveRequest& request) = 0;

    // What came of a range after its programmer's job. An outcome is
    // recorded once: a range that holds one keeps it (the same outcome again
    // is Ok, another OutcomeKnown). With `of` set, only onto the range of that
    // run and programmer (NoSuchRange otherwise), so that an outcome written
    // late never lands on another range under the same id (a ledger made
    // anew, or restored from a backup, numbers its ranges again). When it
    // fails (the server gone meanwhile) the range stays reserved, used up;
    // the message says that the outcome was not recorded.
    virtual LedgerStatus RecordOutcome(int64_t rangeId, RangeOutcome outcome, bool mayHold,
                                       const RangeOf& of) = 0;
    LedgerStatus RecordOutcome(int64_t rangeId, RangeOutcome outcome, bool mayHold) {
        return RecordOutcome(rangeId, outcome, mayHold, RangeOf{});
    }

    // Ranges by rolling address and width (the slot with the newest range
    // first), newest first within each; `each` returns false to stop.
    virtual LedgerStatus List(const ListFilter& filter,
                              const std::function<bool(const ListedRange&)>& each) = 0;

    // Records ranges of the past as they were, repeats and all (marked as
    // overlapping); ranges whose key or whose run is known already are passed
    // over. One transaction.
    virtual LedgerStatus RecordHistory(const std::vector<HistoryRange>& batch,
                                       HistoryCounts& counts) = 0;

    // The cursor of a job: where its next run starts at the earliest.
    virtual LedgerStatus JobCursor(const std::string& jobId, std::optional<int64_t>& next) = 0;

    // Records a programmer's count against the newest range recorded for its
    // identity with the same address, width, byte order, step and first
    // value; `rangeId` says which (0, with NoSuchRange, when none matches).
    virtual LedgerStatus RecordUsed(const UsedReport& report, int64_t& rangeId) = 0;
};

// How long a run waits for another run's reservation before it is refused.
inline constexpr std::chrono::milliseconds LEDGER_BUSY_WAIT{10000};

struct LedgerOpenOptions {
    // A file ledger that does not exist yet is made, folders and all. A
    // server's ledger is made by InitLedger only.
    bool create = true;
    std::chrono::milliseconds busyWait = LEDGER_BUSY_WAIT;
    // A server's password, kept in memory only (the window's prompt); else it
    // comes from PGPASSWORD or the user's pgpass file. A password in the
    // location itself is taken before this one.
    std::string password{};
    // Asked while waiting for a server; true ends the wait (Cancelled).
    std::function<bool()> cancelled{};
};

struct LedgerOpen {
    std::unique_ptr<Ledger> ledger;  // none when refused
    LedgerStatus status;
    // The location carried a password: taken for this connection, but shown
    // and stored nowhere; the caller tells the user.
    bool passwordInLocation = false;
};

// Opens the ledger at `location`, or why not: a file path in UTF-8 for the
// embedded ledger, or a PostgreSQL connection URI (postgresql://, postgres://)
// or key=value string (host=..., dbname=...) for the shared one on a server.
LedgerOpen OpenLedger(const std::string& location, const LedgerOpenOptions& options = {});

struct LedgerInit {
    LedgerStatus status;
    bool created = false;  // false: the schema was there already
    int version = 0;       // the schema's, afterwards
    bool passwordInLocation = false;
};

// Makes the ledger's schema at `location` where there is none; where this
// build's is there already it does nothing, and a newer one is refused.
LedgerInit InitLedger(const std::string& location, const LedgerOpenOptions& options = {});

// Whether `location` names a server (a connection URI or key=value string)
// rather than a file.
bool IsServerLocation(const std::string& location);

// `location` with any password removed (the URI's user:password@ and its
// password parameter, or a key=value string's password), for everything that
// is shown, stored or logged. A file path is given back as it is.
std::string RedactedLocation(const std::string& location);

// Whether `location` carries a password.
bool LocationHasPassword(const std::string& location);

// The embedded ledger's default file: ledger.sqlite in the state folder
// (beside the job log); simulated programmers have sim-ledger.sqlite. Empty
// when no home can be found.
std::string DefaultLedgerPath(bool simulated);

}  // namespace tarvex
