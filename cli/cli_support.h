#pragma once

// What the commands of the command line share.

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_commands.h"
#include "device/open_programmers.h"
#include "download/download_run.h"
#include "firmware/firmware_update.h"
#include "image/image_file.h"
#include "job/download_plan.h"
#include "job/job_log.h"
#include "job/jobs.h"
#include "job/production.h"
#include "job/programmer_session.h"
#include "job/serial_plan.h"
#include "job/serial_range_json.h"
#include "platform/text_forms.h"
#include "sim/sim_setup.h"

namespace tarvex::cli::detail {

using Rows = std::vector<std::pair<std::string, std::string>>;
using Json = nlohmann::ordered_json;

// The one object a run prints with --json. Its keys depend on the command
// alone (docs/cli-json.md): what a run does not get to stays null.
class Report {
  public:
    explicit Report(std::optional<Command> command);
    Json& Top() { return m_top; }
    // Why the run stopped before or apart from the programmers' own jobs; the
    // first reason is kept.
    void Refuse(const std::string& error);
    void AddResult(Json item);
    // The object as one line, "ok" set.
    std::string Text(bool ok);

  private:
    Json m_top;
};

// A result entry of `command`, every key present and null.
Json ResultSkeleton(Command command);
// A value or null.
Json OrNull(bool present, uint32_t value);
Json OrNull(const std::string& text);  // null when empty
Json FirmwareVersionJson(const ConnectReadResult& read);
Json RowsJson(const Rows& rows);

// What is printed as text, safe for a terminal.
std::string Safe(const std::string& text);

Rows ViewRows(const std::string& name, const RecordAsRead& record, uint32_t version);
void PrintRows(std::ostream& out, const Rows& rows);

// A loaded file, padded as a download pads it.
struct LoadedFile {
    ImageType type = ImageType::Unsupported;
    std::unique_ptr<ImageStorage> storage;  // padded in place with 0xFF
    uint32_t loadAddress = 0;
    uint32_t length = 0;  // unpadded
    uint32_t padded = 0;
    std::vector<ImageSegment> segments;  // an ELF file's
    std::string sha256;                  // of the file's bytes as they were loaded
    uint64_t fileSize = 0;               // how many bytes that was

    const uint8_t* data() const { return storage->image().data; }
};
// Prints why when the file does not load. The file's SHA-256 (`sha256`,
// `fileSize`) is taken only where a log line or a job file needs it.
std::optional<LoadedFile> LoadFile(const CliOptions& o, const Console& console, Report& report);

// Several programmers (--all, or --device more than once): one line each.
bool Several(const CliOptions& o);

// The backend of one run (simulated or the system's, traced when asked) and
// the simulated programmers behind it, each with its state file, locked for
// the whole run and written only when that programmer changed.
class DeviceSet {
  public:
    DeviceSet();
    ~DeviceSet();
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;

    // False (and a message printed) when a simulated programmer's state cannot
    // be had: unreadable, in use by another run, read-only for a changing command.
    bool Create(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
                Report& report);
    DeviceBackend& Backend() { return *m_backend; }
    // Saves the state of the simulated programmer at `path` (nothing for a
    // real one); a save that fails turns a successful `outcome` into a failure.
    void SaveFor(const std::string& path, JobOutcome& outcome, const Console& console);
    // SaveFor once more: a station prepares one programmer again and again.
    void SaveAgain(const std::string& path, JobOutcome& outcome, const Console& console);
    // The same for every simulated programmer not yet saved.
    void SaveAll(JobOutcome& outcome, const Console& console);
    // SaveAll for an exit code: a failure to save turns success into EXIT_FAILED.
    int Finish(int exitCode, const Console& console);

  private:
    void SaveOne(size_t index, JobOutcome& outcome, const Console& console);

    SimulatedProgrammers m_sims;
    std::vector<bool> m_settled;
    std::unique_ptr<DeviceBackend> m_backend;
};

inline constexpr const char* MSG_INTERRUPTED = "stopped by Ctrl+C, SIGINT, SIGTERM or SIGHUP";

// The stop requests of this process (Ctrl+C, SIGINT, SIGTERM): the first
// cancels every session that runs, and every one started afterwards.
class StopRequests {
  public:
    static StopRequests& Process();
    void Reset();
    void Add(ProgrammerSession& session);
    void Remove(ProgrammerSession& session);
    // From any thread.
    void CancelAll();
    bool Requested() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<ProgrammerSession*> m_sessions;
    bool m_requested = false;
};

// One programmer of a command, with its session when it opened.
struct Target {
    std::string path;
    std::string identity;                        // empty when unknown
    std::unique_ptr<ProgrammerSession> session;  // none: it did not open
    std::string error;                           // why not
    std::optional<uint64_t> Exchanges() const;
};

// The programmers a command works on, in the stable order, one session each.
class Programmers {
  public:
    // The exit code (and a message printed) when there is nothing to work on.
    std::optional<int> Open(const CliOptions& o, const Console& console,
                            const DeviceBackendFactory& hardware, Report& report);
    DeviceSet& Set() { return m_set; }
    std::vector<Target>& Targets() { return m_targets; }
    bool Several() const { return m_several; }

    using Job = std::function<JobOutcome(size_t index, ProgrammerLink& link, JobSink& sink,
                                         const CancelToken& cancel)>;
    // Runs `job` for every programmer that opened, each on its own session,
    // all at once, with the progress shown; waits for all. A stop request
    // cancels each. Returns, per programmer, whether a question went
    // unanswered because nobody could be asked.
    std::vector<bool> RunEach(const CliOptions& o, const Console& console, const Job& job);

  private:
    DeviceSet m_set;  // outlives the sessions, whose links it opened
    std::vector<Target> m_targets;
    bool m_several = false;
};

// The carried firmware against the programmer's, for info --check-firmware:
// nullopt (and `error`) when it cannot be compared.
struct InfoFirmwareCheck {
    FirmwareCheck check;
    FirmwareVerdict verdict = FirmwareVerdict::NoVersion;
};
std::optional<InfoFirmwareCheck> CheckFirmwareForInfo(ProgrammerLink& link,
                                                      const ConnectReadResult& read,
                                                      std::string& error);
// The rows info shows for a check.
Rows FirmwareCheckRows(const InfoFirmwareCheck& check);

// The job log the options ask for (possibly off).
JobLog LogFor(const CliOptions& o);
// Appends; a log that cannot be written is reported on stderr and fails nothing.
void WriteLog(const JobLog& log, const JobLogEntry& entry, const Console& console);

// --lock-chip: asked on a terminal, else only with --yes. False: do not go on.
bool ConfirmLockChip(const CliOptions& o, const Console& console, Report& report);

// The closing report of several programmers: one line each (with `extra`
// behind it, when given), then how many succeeded.
void PrintSummary(const Console& console, const std::vector<Target>& targets,
                  const std::vector<JobOutcome>& outcomes, const char* done,
                  const std::vector<std::string>& extra = {});
bool AllOk(const std::vector<JobOutcome>& outcomes);
// The platform's reason behind a lone programmer's failed exchange.
void PrintUsbError(const CliOptions& o, const Target& target, const JobOutcome& outcome,
                   const Console& console);
// The end of a command over programmers: simulated state saved, and the
// exit code a stop request gives.
int FinishRun(Programmers& programmers, int exitCode, const Console& console, Report& report);

// The commands over programmers; each returns the exit code.
int RunInfo(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
            Report& report);
int RunDownload(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
                Report& report);
int RunVerify(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
              Report& report);
int RunFirmwareUpdate(const CliOptions& o, const Console& console,
                      const DeviceBackendFactory& hardware, Report& report);
int RunList(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
            Report& report);
// download --watch: the station (cmd_watch.cpp).
int RunWatch(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
             Report& report);

// What a download decides once, before any programmer: the job file taken
// in, the file loaded and held to its pin, the run's request without its
// programmers, --lock-chip confirmed. Filled in place: the request's
// callbacks point into it.
struct DownloadSetup {
    CliOptions o;  // the job file's settings taken in
    std::optional<JobFile> job;
    std::optional<LoadedFile> file;
    RunRequest request;
    std::mutex noteMutex;
    std::string importNote;   // the default job log taken into a new ledger, said once
    std::string lateNote;     // outcomes of earlier jobs recorded late, said once
    size_t lateOutcomes = 0;  // how many, over every run of the command

    DownloadSetup() = default;
    DownloadSetup(const DownloadSetup&) = delete;
    DownloadSetup& operator=(const DownloadSetup&) = delete;
};
// None when the download may go on; else its exit code, the refusal reported.
std::optional<int> SetUpDownload(const CliOptions& o, const Console& console, Report& report,
                                 DownloadSetup& setup);

struct DownloadDone {
    int code = EXIT_FAILED;
    // Per programmer: the serial numbers recorded for it in the ledger.
    std::vector<std::optional<SerialRange>> ranges;
};
// One download run over the programmers opened, from `request` (the
// setup's, or a station's with its own start): each one's result reported,
// the job log and the ledger written. The simulated state is the caller's.
DownloadDone DownloadOn(DownloadSetup& setup, RunRequest request, Programmers& programmers,
                        const Console& console, Report& report);

// A programmer come back holding a job with a rolling code, as info and
// download show it: {"used", "first", "ledger_range"}; null when it did not.
Json CameBackJson(const std::optional<UsedReport>& report, int64_t rangeId);

// The result entries of info and download.
Json InfoResult(const std::string& device, const JobOutcome& outcome, const ConnectReadResult& read,
                const Rows& rows, const std::optional<InfoFirmwareCheck>& check,
                std::optional<uint64_t> exchanges);
Json DownloadResultJson(const std::string& device, const JobOutcome& outcome,
                        const PrepareResult& result, const Rows& rows,
                        std::optional<uint64_t> exchanges);

}  // namespace tarvex::cli::detail
