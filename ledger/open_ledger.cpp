#include <filesystem>

#include "ledger/ledger.h"
#include "ledger/sqlite/sqlite_ledger.h"
#include "platform/paths.h"

namespace tarvex {

LedgerOpen OpenLedger(const std::string& location, const LedgerOpenOptions& options) {
    return OpenSqliteLedger(location, options);
}

std::string DefaultLedgerPath(bool simulated) {
    const std::filesystem::path directory = UserStateDirectory();
    if (directory.empty()) {
        return {};
    }
    // A demo on simulated programmers never uses up a real line's numbers.
    return Utf8FromPath(directory / (simulated ? "sim-ledger.sqlite" : "ledger.sqlite"));
}

}  // namespace tarvex
