#include <filesystem>

#include "ledger/ledger.h"
#include "ledger/postgres/pg_ledger.h"
#include "ledger/sqlite/sqlite_ledger.h"
#include "ledger/sqlite/sqlite_sql.h"
#include "platform/paths.h"

namespace tarvex {

LedgerOpen OpenLedger(const std::string& location, const LedgerOpenOptions& options) {
    if (IsServerLocation(location)) {
        return OpenPostgresLedger(location, options);
    }
    return OpenSqliteLedger(location, options);
}

LedgerInit InitLedger(const std::string& location, const LedgerOpenOptions& options) {
    if (IsServerLocation(location)) {
        return InitPostgresLedger(location, options);
    }
    // The embedded ledger makes its schema when it is first opened.
    LedgerOpenOptions create = options;
    create.create = true;
    const bool existed = std::filesystem::exists(PathFromUtf8(location));
    LedgerInit init;
    LedgerOpen opened = OpenSqliteLedger(location, create);
    init.status = opened.status;
    init.created = init.status.Ok() && !existed;
    init.version = init.status.Ok() ? sqlite_sql::SCHEMA_VERSION : 0;
    return init;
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
