#pragma once

// What the single-programmer commands and the production-line commands share.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_commands.h"
#include "image/image_file.h"
#include "job/job_log.h"
#include "job/jobs.h"

namespace tarvex::cli::detail {

using Rows = std::vector<std::pair<std::string, std::string>>;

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

    const uint8_t* data() const { return storage->image().data; }
};
// Prints why when the file does not load.
std::optional<LoadedFile> LoadFile(const CliOptions& o, const Console& console);

// The programmers of one run: the backend (with tracing when asked) and the
// simulated programmers behind it, each with its state file.
class DeviceSet {
  public:
    // False (and a message printed) when a simulated programmer's state cannot be read.
    bool Create(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware);
    DeviceBackend& Backend() { return *m_backend; }
    // Saves the simulated programmers' states; a failure to save turns success
    // into EXIT_FAILED.
    int Finish(int exitCode, const Console& console);

  private:
    const CliOptions* m_options = nullptr;
    std::vector<std::shared_ptr<SimProgrammer>> m_sims;
    std::vector<std::string> m_statePaths;
    std::unique_ptr<DeviceBackend> m_backend;
};

// The programmer at `path`, compared as device paths are.
std::optional<FoundProgrammer> OpenProgrammerAt(DeviceBackend& backend, const std::string& path,
                                                std::string& error);

// The job log the options ask for (possibly off).
JobLog LogFor(const CliOptions& o);
// Appends; a log that cannot be written is reported on stderr and fails nothing.
void WriteLog(const JobLog& log, const JobLogEntry& entry, const Console& console);
// The part of a log entry that the file and the options give.
JobLogEntry FileLogEntry(const char* kind, const CliOptions& o, const LoadedFile& file);
// The version words, as far as the connect-time read got.
void FillReadLogEntry(JobLogEntry& entry, const ConnectReadResult& read);

// --lock-chip: asked on a terminal, else only with --yes. False: do not go on.
bool ConfirmLockChip(const CliOptions& o, const Console& console);

// The production line: download, info and verify over several programmers.
int RunBatchDownload(const CliOptions& o, const Console& console,
                     const DeviceBackendFactory& hardware);
int RunBatchInfo(const CliOptions& o, const Console& console,
                 const DeviceBackendFactory& hardware);
int RunVerify(const CliOptions& o, const Console& console,
              const DeviceBackendFactory& hardware);

}  // namespace tarvex::cli::detail
