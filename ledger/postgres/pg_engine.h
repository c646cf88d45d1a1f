#pragma once

// Inside the PostgreSQL engine: one connection to the server with every wait
// bounded and cancellable, its statements' results, and the ledger class,
// whose listing and history live in pg_history.cpp.

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/ledger_rules.h"
#include "ledger/postgres/pg_sql.h"

namespace tarvex::pg_engine {

namespace sql = pg_sql;

// A statement's parameters in PostgreSQL's text form; none is NULL.
class Params {
  public:
    Params& Add(int64_t value) {
        m_values.push_back(std::to_string(value));
        return *this;
    }
    Params& Add(const std::string& text) {
        m_values.push_back(text);
        return *this;
    }
    Params& Add(const char* text) { return Add(std::string(text)); }
    Params& AddBool(bool value) {
        m_values.push_back(std::string(value ? "t" : "f"));
        return *this;
    }
    Params& Add(const std::optional<int64_t>& value) {
        m_values.push_back(value ? std::optional<std::string>(std::to_string(*value))
                                 : std::nullopt);
        return *this;
    }
    Params& AddNull() {
        m_values.push_back(std::nullopt);
        return *this;
    }
    std::vector<const char*> Pointers() const {
        std::vector<const char*> out;
        for (const auto& v : m_values) {
            out.push_back(v ? v->c_str() : nullptr);
        }
        return out;
    }
    size_t Size() const { return m_values.size(); }

  private:
    std::vector<std::optional<std::string>> m_values;
};

// One statement's outcome: its rows, or the server's or the connection's error.
class Result {
  public:
    Result() = default;
    explicit Result(PGresult* result) : m_result(result, &PQclear) {}

    bool Ok() const {
        if (!m_result) {
            return false;
        }
        const ExecStatusType status = PQresultStatus(m_result.get());
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    // The SQLSTATE of a server's error; empty for none or a lost connection.
    std::string State() const {
        const char* state =
            m_result ? PQresultErrorField(m_result.get(), PG_DIAG_SQLSTATE) : nullptr;
        return state ? state : "";
    }
    std::string Constraint() const {
        const char* name =
            m_result ? PQresultErrorField(m_result.get(), PG_DIAG_CONSTRAINT_NAME) : nullptr;
        return name ? name : "";
    }
    int Rows() const { return m_result ? PQntuples(m_result.get()) : 0; }
    bool Null(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }
    std::string Text(int row, int column) const {
        return std::string(PQgetvalue(m_result.get(), row, column),
                           size_t(PQgetlength(m_result.get(), row, column)));
    }
    int64_t Int(int row, int column) const {
        return std::strtoll(PQgetvalue(m_result.get(), row, column), nullptr, 10);
    }
    std::optional<int64_t> OptionalInt(int row, int column) const {
        return Null(row, column) ? std::nullopt : std::optional<int64_t>(Int(row, column));
    }
    bool Bool(int row, int column) const {
        return PQgetvalue(m_result.get(), row, column)[0] == 't';
    }
    // Why it failed: the connection's reason, else the server's message.
    std::string Message() const {
        if (!failure.empty()) {
            return failure;
        }
        const char* message = m_result ? PQresultErrorMessage(m_result.get()) : nullptr;
        return message && *message ? message : "no answer from the server";
    }
    std::string Affected() const { return m_result ? PQcmdTuples(m_result.get()) : ""; }

    // Set by Connection when the statement did not run to an answer.
    std::string failure;  // the reason, in libpq's words
    bool cancelled = false;
    bool lost = false;  // the connection broke or timed out

  private:
    std::shared_ptr<PGresult> m_result;
};

// A row of the range columns every query of ranges selects.
inline LedgerRange RangeOfRow(const Result& rows, int row) {
    LedgerRange r;
    r.id = rows.Int(row, 0);
    r.range.address = uint32_t(rows.Int(row, 1));
    r.range.width = uint8_t(rows.Int(row, 2));
    r.range.bigEndian = rows.Bool(row, 3);
    r.range.first = int32_t(rows.Int(row, 4));
    r.range.step = int32_t(rows.Int(row, 5));
    r.range.count = rows.OptionalInt(row, 6);
    r.time = rows.Text(row, 7);
    r.station = rows.Text(row, 8);
    r.programmer = rows.Text(row, 9);
    r.file = rows.Text(row, 10);
    r.sha256 = rows.Text(row, 11);
    r.jobFile = rows.Text(row, 12);
    r.jobId = rows.Text(row, 13);
    r.allowedOverlap = rows.Bool(row, 14);
    r.toEnd = rows.Bool(row, 15);
    r.imported = rows.Bool(row, 16);
    r.outcome = RangeOutcomeFromName(rows.Text(row, 17)).value_or(RangeOutcome::Reserved);
    if (!rows.Null(row, 18)) {
        r.mayHold = rows.Bool(row, 18);
    }
    r.identity = rows.Text(row, 19);
    r.used = rows.OptionalInt(row, 20);
    r.usedTime = rows.Text(row, 21);
    return r;
}

// The secrets a message must never show: the location's password, the one
// given in memory, PGPASSWORD's.
class Secrets {
  public:
    Secrets(const std::string& location, const LedgerOpenOptions& options);
    // `text` on one line, every secret in it replaced.
    std::string Scrubbed(std::string text) const;

  private:
    std::vector<std::string> m_secrets;
};

class Connection {
  public:
    // Connects to the server `location` names, or says why not (Connection,
    // Cancelled) in `status`, naming the place as `shown`.
    static std::unique_ptr<Connection> Open(const std::string& location, const std::string& shown,
                                            const LedgerOpenOptions& options,
                                            const Secrets& secrets, LedgerStatus& status);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One statement with parameters (prepared once per connection), waiting
    // for its answer.
    Result Exec(const char* text, const Params& params = {});
    // Several statements sent at once and answered at once (libpq's pipeline):
    // one round trip to the server. After a statement fails, the rest are
    // not run (their results say so) and an open transaction is left failed.
    struct Statement {
        const char* text;
        Params params;
    };
    std::vector<Result> Batch(const std::vector<Statement>& statements);
    // Ends whatever transaction is open, failed or not; never cancelled, so
    // that a stop cannot leave the connection inside a transaction.
    void EndTransaction();
    // Statements without parameters, several in one text.
    Result Script(const char* text);
    bool Broken() const { return m_broken || PQstatus(m_conn) != CONNECTION_OK; }
    // Not broken, and not closed by the server while idle (a restart, an idle
    // timeout, a backend ended by an administrator): looked at without waiting.
    bool Alive();

  private:
    Connection(PGconn* conn, const LedgerOpenOptions& options, std::chrono::milliseconds answerWait)
        : m_conn(conn), m_options(options), m_answerWait(answerWait) {}
    // The prepared statement's name for `text`, prepared now when new; empty
    // when it could not be (the reason in `failed`).
    std::string Prepared(const char* text, Result& failed);
    // Waits until a result can be read without blocking, the caller's cancel
    // passed on to the server; false when given up (the reason in `failed`).
    bool Flush(Result& failed);
    bool WaitForAnswer(std::chrono::steady_clock::time_point start, Result& failed);
    // The results of one statement: its first error, else its last result.
    Result Collect(std::chrono::steady_clock::time_point start);
    Result GiveUp(const std::string& why, bool cancelled);

    PGconn* m_conn;
    const LedgerOpenOptions& m_options;
    std::chrono::milliseconds m_answerWait;
    bool m_broken = false;
    bool m_uncancellable = false;
    std::optional<std::chrono::steady_clock::time_point> m_cancelledAt;
    std::map<std::string, std::string> m_prepared;  // statement text -> name
};

// Rolled back unless committed; the server rolls back by itself when the
// connection is gone.
class Transaction {
  public:
    explicit Transaction(Connection& conn,
                         std::vector<Connection::Statement> opening = {{"BEGIN", {}}})
        : m_conn(conn) {
        m_conn.EndTransaction();
        m_opening = m_conn.Batch(opening);
    }
    ~Transaction() {
        if (!m_done) {
            m_conn.EndTransaction();
        }
    }
    // BEGIN's result and those of the statements sent with it.
    const std::vector<Result>& Opening() const { return m_opening; }
    bool Began() const { return m_opening.front().Ok(); }
    const Result& Begin() const { return m_opening.front(); }
    Result Commit() {
        m_done = true;
        return m_conn.Exec("COMMIT");
    }
    // Ended by a COMMIT sent with other statements.
    void Done() { m_done = true; }
    void Rollback() {
        if (!m_done) {
            m_conn.EndTransaction();
        }
        m_done = true;
    }

  private:
    Connection& m_conn;
    std::vector<Result> m_opening;
    bool m_done = false;
};

class PgLedger final : public Ledger {
  public:
    PgLedger(std::string location, const LedgerOpenOptions& options)
        : m_location(std::move(location)),
          m_shown(RedactedLocation(m_location)),
          m_options(options),
          m_secrets(m_location, m_options) {}

    const std::string& Location() const override { return m_shown; }

    // Connects and checks the schema.
    LedgerStatus Open();
    // Makes the schema where there is none.
    LedgerInit Init();

    Reservation Reserve(const ReserveRequest& request) override;
    LedgerStatus RecordOutcome(int64_t rangeId, RangeOutcome outcome, bool mayHold,
                               const RangeOf& of) override;
    using Ledger::RecordOutcome;
    LedgerStatus RecordUsed(const UsedReport& report, int64_t& rangeId) override;
    LedgerStatus List(const ListFilter& filter,
                      const std::function<bool(const ListedRange&)>& each) override;
    LedgerStatus RecordHistory(const std::vector<HistoryRange>& batch,
                               HistoryCounts& counts) override;
    LedgerStatus JobCursor(const std::string& jobId, std::optional<int64_t>& next) override;

  private:
    enum class Attempt { Done, Again };

    LedgerStatus Connect();
    // Connects anew unless the connection is alive.
    LedgerStatus EnsureConnected();
    LedgerStatus Failure(const Result& result) const;
    // The schema's version, 0 for none; refusals for a foreign or newer one.
    LedgerStatus SchemaVersion(int& version);
    Result Exec(const char* text, const Params& params = {}) { return m_conn->Exec(text, params); }
    // The first statement of a call, outside any transaction: when the
    // connection turns out lost (dropped while idle), once more on a new one.
    Result ExecAnew(const char* text, const Params& params = {});
    // `tx` begun with `begin` likewise: on a new connection when the kept one
    // turns out lost. BEGIN's result; `tx` is empty when no connection is left.
    Result BeginAnew(std::optional<Transaction>& tx, const char* begin);
    // One attempt; `queueForSlot` after one that met another run at the guard.
    Attempt ReserveOnce(const ReserveRequest& request, bool queueForSlot, bool last,
                        Reservation& result);
    // The steps of one attempt. Those that may end it return how (the
    // reason in `result`), else nothing; a failed statement ends it through
    // `Failed`, to be tried again after a serialisation failure or a
    // deadlock unless it is the `last`.
    Attempt Failed(const Result& r, bool last, Reservation& result) const;
    // BEGIN and the waits for the run's turn, sent together.
    static std::vector<Connection::Statement> ReserveOpening(const ReserveRequest& request,
                                                             bool queueForSlot);
    // The job's cursor from its row `locked` in the opening, the row made
    // and locked first on the job's first run.
    bool LockedCursor(const std::string& jobId, const Result& locked,
                      std::optional<int64_t>& cursor, Result& failed);
    // Looks up what the ranges repeat; without allowOverlap, the first
    // repeat refuses the run.
    std::optional<Attempt> RefuseRepeats(const ReserveRequest& request,
                                         const std::vector<LedgerRange>& ranges, bool last,
                                         std::vector<std::vector<LedgerConflict>>& conflicts,
                                         Reservation& result);
    // The ranges inserted, the cursor moved (`move`: its parameters) and
    // COMMIT sent, its answer in `committed`: all at once when nothing
    // repeats, else one by one, each outside the guard where it meets an
    // earlier range.
    std::optional<Attempt> WriteAtOnce(const std::vector<LedgerRange>& ranges,
                                       const std::optional<Params>& move, Transaction& tx,
                                       bool last, Reservation& result, Result& committed);
    std::optional<Attempt> WriteOverlapping(std::vector<LedgerRange>& ranges,
                                            std::vector<std::vector<LedgerConflict>>& conflicts,
                                            const std::optional<Params>& move, bool last,
                                            Reservation& result, Result& committed);
    // The recorded ranges `range` repeats (a connection failure in `failed`);
    // for several ranges, all looked up in one round trip.
    bool FindConflicts(const SerialRange& range, size_t limit, std::vector<LedgerConflict>& out,
                       Result& failed);
    bool FindConflicts(const std::vector<SerialRange>& ranges, size_t limit,
                       std::vector<std::vector<LedgerConflict>>& out, Result& failed);
    // Inserts a range and the overlaps it was recorded over; when `mayExcept`
    // and the server's guard refuses it, it is recorded again as excepted.
    Result Insert(const LedgerRange& range, const std::optional<std::string>& source,
                  const std::vector<LedgerConflict>& overlaps, bool mayExcept, int64_t& id);
    // Why the guard refused a range the exact test let through.
    std::string GuardMessage(const SerialRange& range);

    std::string m_location;  // as given, for reconnecting; never shown
    std::string m_shown;
    LedgerOpenOptions m_options;
    Secrets m_secrets;
    std::unique_ptr<Connection> m_conn;
};

}  // namespace tarvex::pg_engine
