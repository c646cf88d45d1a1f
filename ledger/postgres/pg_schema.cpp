// The shared ledger's connection and schema: connecting (and again after a
// connection the server ended), the schema's version, ledger init, opening.
#include "ledger/ledger_rules.h"
#include "ledger/postgres/pg_engine.h"
#include "ledger/postgres/pg_ledger.h"

namespace tarvex {

namespace pg_engine {

// Drops the old connection first, so after a failure at either step m_conn is null and the next
// EnsureConnected starts over. A connection that would not take the session settings is given up
// too, so the ledger does not go on with one that lacks the timeouts.
LedgerStatus PgLedger::Connect() {
    m_conn.reset();
    LedgerStatus status;
    m_conn = Connection::Open(m_location, m_shown, m_options, m_secrets, status);
    if (!m_conn) {
        return status;
    }
    // Waiting for another station's run is bounded like the embedded
    // ledger's; a station that stops in the middle of a transaction lets go.
    const std::string settings = "SET lock_timeout = '" +
                                 std::to_string(m_options.busyWait.count()) +
                                 "ms'; SET idle_in_transaction_session_timeout = '60s'";
    // Both settings belong to the session and end with it, so they are sent again on each connect.
    // A busyWait of 5000 gives lock_timeout = '5000ms'; PostgreSQL reads 0 as no limit at all.
    const Result set = m_conn->Script(settings.c_str());
    if (!set.Ok()) {
        const LedgerStatus failed = Failure(set);
        m_conn.reset();
        return failed;
    }
    return {};
}

LedgerStatus PgLedger::EnsureConnected() {
    return m_conn && m_conn->Alive() ? LedgerStatus{} : Connect();
}

// Tries once more, and only when the connection was lost. A lost connection does not tell whether
// the server had already run the statement, so the text must be harmless to run twice and must not
// rely on an open transaction. If reconnecting fails, the first lost result goes back.
Result PgLedger::ExecAnew(const char* text, const Params& params) {
    Result result = Exec(text, params);
    if (result.lost && Connect().Ok()) {
        result = Exec(text, params);
    }
    return result;
}

// When reconnecting fails, tx is left empty and the lost result is returned, so callers must look
// at the result before they touch tx.
Result PgLedger::BeginAnew(std::optional<Transaction>& tx, const char* begin) {
    const std::vector<Connection::Statement> opening{{begin, {}}};
    tx.emplace(*m_conn, opening);
    Result began = tx->Begin();
    if (!began.lost) {
        return began;
    }
    // Let go of the lost connection's transaction before the connection goes.
    tx.reset();
    if (Connect().Ok()) {
        tx.emplace(*m_conn, opening);
        began = tx->Begin();
    }
    return began;
}

// An OK status with version 0 means a database with neither table: Open refuses it, Init builds on
// it.
LedgerStatus PgLedger::SchemaVersion(int& version) {
    version = 0;
    const Result tables = Exec(sql::HAS_SCHEMA_TABLE);
    if (!tables.Ok() || tables.Rows() != 1) {
        return Failure(tables);
    }
    const std::string foreign =
        "the database at " + m_shown + " is not a ledger: it holds tables of another kind";
    // Column 0 tells of ledger_schema, column 1 of ranges. A ranges table without ledger_schema
    // belongs to something else, so Init must not create its tables beside it.
    if (!tables.Bool(0, 0)) {
        return tables.Bool(0, 1) ? LedgerStatus{LedgerError::NotALedger, foreign} : LedgerStatus{};
    }
    const Result found = Exec(sql::SCHEMA_VERSION_OF, Params().Add(sql::SCHEMA_COMPONENT));
    if (!found.Ok()) {
        return Failure(found);
    }
    if (found.Rows() != 1) {
        return {LedgerError::NotALedger, foreign};
    }
    version = int(found.Int(0, 0));
    // Only a higher number is refused: with SCHEMA_VERSION 1, a ledger at 2 stops here and one at
    // 1 passes.
    if (version > sql::SCHEMA_VERSION) {
        return {LedgerError::NewerSchema,
                "the ledger " + m_shown + " has schema version " + std::to_string(version) +
                    ", newer than this build knows (" + std::to_string(sql::SCHEMA_VERSION) +
                    "); use a newer Tarvex"};
    }
    return {};
}

LedgerStatus PgLedger::Open() {
    LedgerStatus status = Connect();
    if (!status.Ok()) {
        return status;
    }
    int version = 0;
    status = SchemaVersion(version);
    if (status.Ok() && version == 0) {
        status = {LedgerError::NoSchema, "the database at " + m_shown +
                                             " holds no ledger yet: run `tarvex-cli ledger init " +
                                             m_shown + "` once"};
    }
    return status;
}

LedgerInit PgLedger::Init() {
    LedgerInit init;
    init.status = Connect();
    if (!init.status.Ok()) {
        return init;
    }
    Transaction tx(*m_conn);
    if (!tx.Began()) {
        init.status = Failure(tx.Begin());
        return init;
    }
    // Two stations at once make it once.
    const Result locked = Exec(sql::LOCK_INIT, Params().Add(int64_t(sql::INIT_LOCK)));
    if (!locked.Ok()) {
        init.status = Failure(locked);
        return init;
    }
    // Read only once the lock is held. A second station that waited for the first then finds
    // version 1 and returns OK without setting created.
    init.status = SchemaVersion(init.version);
    if (!init.status.Ok() || init.version != 0) {
        return init;
    }
    const Result made = m_conn->Script(sql::CREATE_SCHEMA);
    if (!made.Ok()) {
        init.status = Failure(made);
        if (made.State() == sql::INSUFFICIENT_PRIVILEGE) {
            init.status.message +=
                "; the ledger's role needs to own the database (or have CREATE on it), and the "
                "extension btree_gist must be there (a database owner may create it)";
        }
        return init;
    }
    // The version row goes into the same transaction as the tables; ledger_schema without it would
    // be taken by SchemaVersion for a foreign database.
    const Result version =
        Exec(sql::INSERT_SCHEMA_VERSION,
             Params().Add(sql::SCHEMA_COMPONENT).Add(int64_t(sql::SCHEMA_VERSION)));
    if (!version.Ok()) {
        init.status = Failure(version);
        return init;
    }
    const Result committed = tx.Commit();
    if (!committed.Ok()) {
        init.status = Failure(committed);
        return init;
    }
    // Set only after the commit succeeded, since until then the server may still discard the
    // tables.
    init.created = true;
    init.version = sql::SCHEMA_VERSION;
    return init;
}

}  // namespace pg_engine

// The ledger is handed over only when Open succeeded; otherwise it is destroyed here and the
// caller gets the status alone. The password flag is filled in either way.
LedgerOpen OpenPostgresLedger(const std::string& location, const LedgerOpenOptions& options) {
    LedgerOpen result;
    result.passwordInLocation = LocationHasPassword(location);
    auto ledger = std::make_unique<pg_engine::PgLedger>(location, options);
    result.status = ledger->Open();
    if (result.status.Ok()) {
        result.ledger = std::move(ledger);
    }
    return result;
}

// The ledger object lives only for this call, so a caller that wants to use the new ledger opens
// it separately.
LedgerInit InitPostgresLedger(const std::string& location, const LedgerOpenOptions& options) {
    pg_engine::PgLedger ledger(location, options);
    LedgerInit init = ledger.Init();
    init.passwordInLocation = LocationHasPassword(location);
    return init;
}

}  // namespace tarvex
