#pragma once

// What the single-programmer commands and the production-line commands share.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_commands.h"
#include "device/open_programmers.h"
#include "firmware/firmware_update.h"
#include "image/image_file.h"
#include "job/download_plan.h"
#include "job/job_log.h"
#include "job/jobs.h"
#include "job/production.h"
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

std::string Hex32(uint32_t value);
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

    const uint8_t* data() const { return storage->image().data; }
};
// Prints why when the file does not load.
std::optional<LoadedFile> LoadFile(const CliOptions& o, const Console& console, Report& report);

// The programmers of one run: the backend (with tracing when asked) and the
// simulated programmers behind it, each with its state file, locked for the
// whole run and written only when that programmer changed.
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

// Refuses an image with no data before any exchange: such a job would only
// wipe the one the programmer holds. False (and a message printed): stop.
bool RefuseEmptyImage(const CliOptions& o, const LoadedFile& file, const Console& console,
                      Report& report);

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
// The part of a log entry that the file and the options give.
JobLogEntry FileLogEntry(const char* kind, const CliOptions& o, const LoadedFile& file);

// --lock-chip: asked on a terminal, else only with --yes. False: do not go on.
bool ConfirmLockChip(const CliOptions& o, const Console& console, Report& report);

// The file a download sends, once it has loaded, holds data and --lock-chip
// is confirmed; otherwise nullopt, with the exit code in `exitCode`.
std::optional<LoadedFile> LoadFileForDownload(const CliOptions& o, const Console& console,
                                              Report& report, int& exitCode);

// The production line: download, info and verify over several programmers.
int RunBatchDownload(const CliOptions& o, const Console& console,
                     const DeviceBackendFactory& hardware, Report& report);
int RunBatchInfo(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
                 Report& report);
int RunVerify(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
              Report& report);

// The result entries of info and download, as one programmer or many give them.
Json InfoResult(const std::string& device, const JobOutcome& outcome, const ConnectReadResult& read,
                const Rows& rows, const std::optional<InfoFirmwareCheck>& check,
                std::optional<uint64_t> exchanges);
Json DownloadResultJson(const std::string& device, const JobOutcome& outcome,
                        const PrepareResult& result, const Rows& rows,
                        std::optional<uint64_t> exchanges);

}  // namespace tarvex::cli::detail
