/*
 * Wraps SQLite's C interface for the embedded ledger: statements that free themselves, the reading
 * of a row into a LedgerRange, and a write transaction bound to a scope. The ledger class takes
 * over one open handle and gets its statements from Prepare, which keeps them for reuse; a caller
 * then binds parameters, steps and reads columns. Everything runs on that one handle, so a
 * WriteTransaction covers each statement run on it until commit or rollback, and the kept
 * statements must go before the handle closes. Parameters count from 1 and columns from 0, as
 * SQLite has them.
 */
#pragma once

// Inside the SQLite engine: its statements, its write transaction and the
// ledger class, whose listing and history live in sqlite_history.cpp.

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/ledger_rules.h"
#include "ledger/sqlite/sqlite_sql.h"

namespace tarvex::sqlite_engine {

namespace sql = sqlite_sql;

class Statement {
  public:
    Statement(sqlite3* db, const char* text) {
        // A failure does not throw: m_stmt stays null and the code waits in Prepared(), which must
        // be checked before the statement is used. Only the first statement in the text is
        // compiled.
        m_rc = sqlite3_prepare_v2(db, text, -1, &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int Prepared() const { return m_rc; }
    Statement& Reset() {
        // sqlite3_reset keeps the bound values, so they are cleared as well; otherwise a parameter
        // the next use leaves out would carry the last call's value instead of NULL.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return *this;
    }
    Statement& Bind(int i, int64_t value) {
        sqlite3_bind_int64(m_stmt, i, value);
        return *this;
    }
    Statement& Bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string may be
        // passed.
        sqlite3_bind_text(m_stmt, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int i, const std::optional<int64_t>& value) {
        if (value) {
            sqlite3_bind_int64(m_stmt, i, *value);
        } else {
            sqlite3_bind_null(m_stmt, i);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return sqlite3_step(m_stmt); }

    bool Null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::optional<int64_t> OptionalInt(int column) const {
        // SQLite returns 0 for a NULL integer, so NULL is tested first to keep "no value" apart
        // from a stored 0.
        return Null(column) ? std::nullopt : std::optional<int64_t>(Int(column));
    }
    std::string Text(int column) const {
        // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
        // NULL becomes an empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return text ? std::string(text, size_t(sqlite3_column_bytes(m_stmt, column)))
                    : std::string();
    }

  private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// A row of the range columns every query of ranges selects.
inline LedgerRange RangeOfRow(const Statement& row) {
    LedgerRange r;
    r.id = row.Int(0);
    r.range.address = uint32_t(row.Int(1));
    r.range.width = uint8_t(row.Int(2));
    r.range.bigEndian = row.Int(3) != 0;
    r.range.first = int32_t(row.Int(4));
    r.range.step = int32_t(row.Int(5));
    r.range.count = row.OptionalInt(6);
    r.time = row.Text(7);
    r.station = row.Text(8);
    r.programmer = row.Text(9);
    r.file = row.Text(10);
    r.sha256 = row.Text(11);
    r.jobFile = row.Text(12);
    r.jobId = row.Text(13);
    r.allowedOverlap = row.Int(14) != 0;
    r.toEnd = row.Int(15) != 0;
    r.imported = row.Int(16) != 0;
    // A name that is not recognized reads as Reserved instead of failing the row.
    r.outcome = RangeOutcomeFromName(row.Text(17)).value_or(RangeOutcome::Reserved);
    if (!row.Null(18)) {
        r.mayHold = row.Int(18) != 0;
    }
    r.identity = row.Text(19);
    r.used = row.OptionalInt(20);
    r.usedTime = row.Text(21);
    return r;
}

class SqliteLedger final : public Ledger {
  public:
    // Takes ownership of db, which the destructor closes.
    SqliteLedger(std::string path, sqlite3* db, std::chrono::milliseconds busyWait)
        : m_path(std::move(path)), m_db(db), m_busyWait(busyWait) {}
    ~SqliteLedger() override {
        // Members are destroyed only after this body, so the statements are finalized by hand
        // first; with some still alive, sqlite3_close_v2 would put off the real close until the
        // last was gone.
        m_statements.clear();
        sqlite3_close_v2(m_db);
    }

    const std::string& Location() const override { return m_path; }

    LedgerStatus Failure(int rc) const;
    LedgerStatus Open();

    Reservation Reserve(const ReserveRequest& request) override;
    LedgerStatus RecordOutcome(int64_t rangeId, RangeOutcome outcome, bool mayHold,
                               const RangeOf& of) override;
    using Ledger::RecordOutcome;
    LedgerStatus List(const ListFilter& filter,
                      const std::function<bool(const ListedRange&)>& each) override;
    LedgerStatus RecordHistory(const std::vector<HistoryRange>& batch,
                               HistoryCounts& counts) override;
    LedgerStatus JobCursor(const std::string& jobId, std::optional<int64_t>& next) override;
    LedgerStatus RecordUsed(const UsedReport& report, int64_t& rangeId) override;

  private:
    // Prepared once per connection.
    Statement* Prepare(const char* text, int& rc) {
        // The map compares the pointer, not the characters, so text must be a constant that
        // outlives the ledger; a reused buffer would find the statement of its earlier contents.
        // The cache keeps ownership, and asking for the same text again resets a statement that
        // may still be in the middle of its rows.
        auto it = m_statements.find(text);
        if (it == m_statements.end()) {
            auto statement = std::make_unique<Statement>(m_db, text);
            rc = statement->Prepared();
            // A failed statement is not kept, so the next call tries to prepare it again.
            if (rc != SQLITE_OK) {
                return nullptr;
            }
            it = m_statements.emplace(text, std::move(statement)).first;
        }
        rc = SQLITE_OK;
        return &it->second->Reset();
    }
    int Exec(const char* text) { return sqlite3_exec(m_db, text, nullptr, nullptr, nullptr); }
    // Open's steps: the schema made in a ledger that has no tables yet, then
    // checked to be one this build reads.
    LedgerStatus CreateIfEmpty();
    LedgerStatus CheckSchema();
    LedgerStatus Migrate();
    int Cursor(const std::string& jobId, std::optional<int64_t>& next);
    int FindConflicts(const SerialRange& range, size_t limit, std::vector<LedgerConflict>& out);
    int Insert(const LedgerRange& range, const std::optional<std::string>& source,
               const std::vector<LedgerConflict>& overlaps, int64_t& id);
    int Overlaps(const char* text, int64_t id, std::vector<ListedRange::Overlap>& out);

    std::string m_path;
    sqlite3* m_db;
    std::chrono::milliseconds m_busyWait;
    std::map<const char*, std::unique_ptr<Statement>> m_statements;
};

// One write transaction, rolled back unless committed.
class WriteTransaction {
  public:
    explicit WriteTransaction(sqlite3* db) : m_db(db) {
        // IMMEDIATE takes the write lock at the start, so nothing read inside can be changed by
        // another writer before this transaction writes. Callers must check Began(), as the lock
        // may be refused.
        m_rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~WriteTransaction() {
        // Without a BEGIN of its own there is nothing to undo, and a ROLLBACK could end a
        // transaction that was already open on the handle.
        if (m_rc == SQLITE_OK && !m_done) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    int Began() const { return m_rc; }
    int Commit() {
        m_done = true;
        return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* m_db;
    int m_rc;
    bool m_done = false;
};

}  // namespace tarvex::sqlite_engine
