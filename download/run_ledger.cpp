#include "download/run_ledger.h"

#include <filesystem>
#include <system_error>

#include "job/job_log.h"
#include "ledger/log_import.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(PathFromUtf8(path), ec);
}

std::string ImportNote(const LogImport& import, const std::string& log) {
    std::string note = "took the job log " + log + " into the new serial ledger: " +
                       std::to_string(import.counts.recorded) + " ranges";
    if (import.counts.overlapping > 0) {
        note += ", " + std::to_string(import.counts.overlapping) + " of them overlapping";
    }
    if (!import.status.Ok()) {
        note += "; stopped: " + import.status.message;
    }
    if (!import.unreadable.empty()) {
        note += "; " + std::to_string(import.unreadable.size()) +
                " lines could not be read (tarvex-cli ledger import lists them)";
    }
    return note;
}

}  // namespace

std::string RunLedgerLocation(const std::string& given, bool simulated) {
    return given.empty() ? DefaultLedgerPath(simulated) : given;
}

RunLedgerOpen OpenRunLedger(const std::string& given, bool simulated, bool create,
                            const LedgerOpenOptions& options) {
    RunLedgerOpen result;
    result.location = RunLedgerLocation(given, simulated);
    if (result.location.empty()) {
        result.opened.status = {LedgerError::Missing,
                                "no serial ledger: no home folder found (--ledger PATH names one)"};
        return result;
    }
    const bool isDefault = given.empty();
    const std::string log = isDefault ? DefaultJobLogPath() : std::string();
    const bool first = isDefault && !FileExists(result.location);
    LedgerOpenOptions open = options;
    open.create = create || (first && !log.empty() && FileExists(log));
    result.opened = OpenLedger(result.location, open);
    if (first && result.opened.ledger && !log.empty() && FileExists(log)) {
        const LogImport import = ImportJobLog(*result.opened.ledger, log, std::string());
        result.imported = ImportNote(import, log);
        result.importIncomplete = !import.Complete();
    }
    return result;
}

}  // namespace tarvex
