/*
 * Opens a ledger database and carries out its writes: reserving serial ranges, recording how they
 * ended and recording the count a programmer came back with. OpenSqliteLedger prepares the path
 * and the connection, then Open creates or migrates the schema before the caller gets the ledger.
 * Reserve reads the job's cursor, plans the ranges, has FindConflicts compare each with those
 * already held and has Insert write it, all in one transaction. Methods returning int pass SQLite
 * codes up; those returning a status turn them into messages with Failure.
 */
#include "ledger/sqlite/sqlite_ledger.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "ledger/ledger_rules.h"
#include "ledger/sqlite/sqlite_engine.h"
#include "ledger/sqlite/sqlite_sql.h"
#include "ledger/station_name.h"
#include "platform/paths.h"

namespace tarvex {

namespace sqlite_engine {

namespace {

// A refusal names earlier ranges; past this many it stops looking.
constexpr size_t REFUSAL_CONFLICTS_MAX = 1000;

}  // namespace

// Turns a SQLite code into a status with a message for the user. Apart from rc, it reads the
// connection's last error, so it has to be called before another SQLite call on the same
// connection replaces that error.
LedgerStatus SqliteLedger::Failure(int rc) const {
    const std::string reason = sqlite3_errmsg(m_db);
    const int system = sqlite3_system_errno(m_db);
    const std::string at = "the ledger " + m_path;
    // The connection reports extended codes, whose low byte is the primary one: SQLITE_IOERR_WRITE
    // is 778, and 778 & 0xFF gives 10, SQLITE_IOERR. The switch needs the primary code, while the
    // write tests under SQLITE_IOERR need the full one.
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            // Milliseconds are rounded up to whole seconds: 2500 becomes 3499 / 1000 = 3, and 200
            // becomes 1 rather than 0.
            return {LedgerError::Busy, at + " is busy: another run held it for more than " +
                                           std::to_string((m_busyWait.count() + 999) / 1000) +
                                           " s; try again when it is done"};
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return {LedgerError::ReadOnly, at + " cannot be written (" + reason + ")"};
        case SQLITE_FULL:
            return {LedgerError::Full, at + " cannot be written: the disk is full"};
        case SQLITE_CORRUPT:
            return {LedgerError::Damaged,
                    at + " is damaged (" + reason + "); restore it from a backup"};
        case SQLITE_NOTADB:
            return {LedgerError::NotALedger, m_path + " is not a ledger (" + reason + ")"};
        case SQLITE_IOERR:
            if (system == ENOSPC || system == EFBIG) {
                return {LedgerError::Full, at + " cannot be written: no room left (" +
                                               std::generic_category().message(system) + ")"};
            }
            // The system's reason is often gone by the time SQLite reports it.
            if (rc == SQLITE_IOERR_WRITE || rc == SQLITE_IOERR_FSYNC ||
                rc == SQLITE_IOERR_TRUNCATE) {
                return {LedgerError::Io,
                        at + " cannot be written (" + reason + "); the disk may be full"};
            }
            break;
        default:
            break;
    }
    return {LedgerError::Io, at + " cannot be used (" + reason + ")"};
}

// Has to succeed before any other method is used. Creation comes before the schema check because a
// new, empty file has no version row and would be refused as a foreign database. The synchronous
// setting belongs to the connection and is not stored in the file, so it is set at every opening,
// unlike the WAL mode, which the file keeps.
LedgerStatus SqliteLedger::Open() {
    // SQLite can open a write-protected file read-only although read-write was asked for, so a
    // successful open does not prove that the ledger can be written.
    if (sqlite3_db_readonly(m_db, "main") == 1) {
        return {LedgerError::ReadOnly, "the ledger " + m_path + " cannot be written (read-only)"};
    }
    if (LedgerStatus created = CreateIfEmpty(); !created.Ok()) {
        return created;
    }
    if (LedgerStatus schema = CheckSchema(); !schema.Ok()) {
        return schema;
    }
    if (const int rc = Exec("PRAGMA synchronous=FULL"); rc != SQLITE_OK) {
        return Failure(rc);
    }
    return {};
}

// Writes the schema into a database that has no tables and leaves any other untouched, so a
// foreign database does not even get its journal mode changed. The switch to WAL comes before the
// transaction because SQLite cannot change into that mode inside one.
LedgerStatus SqliteLedger::CreateIfEmpty() {
    int rc = SQLITE_OK;
    Statement* tables = Prepare(sql::COUNT_TABLES, rc);
    if (!tables) {
        return Failure(rc);
    }
    if ((rc = tables->Step()) != SQLITE_ROW) {
        return Failure(rc);
    }
    const bool empty = tables->Int(0) == 0;
    tables->Reset();
    if (!empty) {
        return {};
    }
    // Write-ahead: readers never wait for a reservation, and a commit is one
    // append. Another process may be creating it at this moment.
    const auto until = std::chrono::steady_clock::now() + m_busyWait;
    while (((rc = Exec("PRAGMA journal_mode=WAL")) & 0xFF) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (rc != SQLITE_OK) {
        return Failure(rc);
    }
    WriteTransaction tx(m_db);
    if (tx.Began() != SQLITE_OK) {
        return Failure(tx.Began());
    }
    // Counted again inside the transaction: another process may have created the schema since the
    // first count, and CREATE TABLE would then fail on names that exist.
    tables = Prepare(sql::COUNT_TABLES, rc);
    if (!tables || (rc = tables->Step()) != SQLITE_ROW) {
        return Failure(rc);
    }
    const bool stillEmpty = tables->Int(0) == 0;
    tables->Reset();
    if (stillEmpty) {
        // The tables, the application id and the version row are committed together, so no other
        // process sees a ledger with tables but no version.
        Statement* version = nullptr;
        if ((rc = Exec(sql::CREATE_SCHEMA)) != SQLITE_OK ||
            (rc = Exec(("PRAGMA application_id=" + std::to_string(sql::APPLICATION_ID)).c_str())) !=
                SQLITE_OK ||
            !(version = Prepare(sql::INSERT_SCHEMA_VERSION, rc))) {
            return Failure(rc);
        }
        version->Bind(1, std::string(sql::SCHEMA_COMPONENT)).Bind(2, sql::SCHEMA_VERSION);
        if ((rc = version->Step()) != SQLITE_DONE) {
            return Failure(rc);
        }
    }
    if ((rc = tx.Commit()) != SQLITE_OK) {
        return Failure(rc);
    }
    return {};
}

// Decides whether this build can use the file. With SCHEMA_VERSION at 2, a file at version 2 is
// accepted, one at 1 goes to Migrate and one at 3 is refused. The table is looked for first
// because preparing the version query without it would fail as a plain SQL error instead of saying
// that this is not a ledger.
LedgerStatus SqliteLedger::CheckSchema() {
    int rc = SQLITE_OK;
    Statement* hasSchema = Prepare(sql::HAS_SCHEMA_TABLE, rc);
    if (!hasSchema || (rc = hasSchema->Step()) != SQLITE_ROW) {
        return Failure(rc);
    }
    const std::string foreign = m_path + " is not a ledger: a database of another kind";
    const bool ledgerTable = hasSchema->Int(0) != 0;
    hasSchema->Reset();
    if (!ledgerTable) {
        return {LedgerError::NotALedger, foreign};
    }
    Statement* version = Prepare(sql::SCHEMA_VERSION_OF, rc);
    if (!version) {
        return Failure(rc);
    }
    version->Bind(1, std::string(sql::SCHEMA_COMPONENT));
    rc = version->Step();
    if (rc != SQLITE_ROW) {
        version->Reset();
        // No row for this component means that the ledger_schema table belongs to something else;
        // other codes are real failures.
        return rc == SQLITE_DONE ? LedgerStatus{LedgerError::NotALedger, foreign} : Failure(rc);
    }
    const int64_t schema = version->Int(0);
    version->Reset();
    if (schema > sql::SCHEMA_VERSION) {
        return {LedgerError::NewerSchema,
                "the ledger " + m_path + " has schema version " + std::to_string(schema) +
                    ", newer than this build knows (" + std::to_string(sql::SCHEMA_VERSION) +
                    "); use a newer Tarvex"};
    }
    return schema < sql::SCHEMA_VERSION ? Migrate() : LedgerStatus{};
}

// Brings an older schema up to date, the new columns and the new version number in one
// transaction, so that an interrupted migration leaves the old schema whole.
LedgerStatus SqliteLedger::Migrate() {
    WriteTransaction tx(m_db);
    if (tx.Began() != SQLITE_OK) {
        return Failure(tx.Began());
    }
    // Another run may have moved it on while this one waited.
    int rc = SQLITE_OK;
    Statement* version = Prepare(sql::SCHEMA_VERSION_OF, rc);
    if (!version) {
        return Failure(rc);
    }
    version->Bind(1, std::string(sql::SCHEMA_COMPONENT));
    if ((rc = version->Step()) != SQLITE_ROW) {
        return Failure(rc);
    }
    const int64_t schema = version->Int(0);
    version->Reset();
    // Nothing is left to do when another process got here first; adding the columns again would
    // fail because they exist.
    if (schema >= sql::SCHEMA_VERSION) {
        return {};
    }
    if (schema == 1 && (rc = Exec(sql::MIGRATE_FROM_1)) != SQLITE_OK) {
        return Failure(rc);
    }
    Statement* set = Prepare(sql::SET_SCHEMA_VERSION, rc);
    if (!set) {
        return Failure(rc);
    }
    set->Bind(1, std::string(sql::SCHEMA_COMPONENT)).Bind(2, sql::SCHEMA_VERSION);
    if ((rc = set->Step()) != SQLITE_DONE || (rc = tx.Commit()) != SQLITE_OK) {
        return Failure(rc);
    }
    // The statements prepared against the old columns are prepared again.
    m_statements.clear();
    return {};
}

// Reads the serial at which the job goes on. Having no row is not an error: next is emptied and
// SQLITE_OK returned. Reserve calls this inside its transaction, JobCursor outside one.
int SqliteLedger::Cursor(const std::string& jobId, std::optional<int64_t>& next) {
    int rc = SQLITE_OK;
    Statement* cursor = Prepare(sql::CURSOR_OF, rc);
    if (!cursor) {
        return rc;
    }
    cursor->Bind(1, jobId);
    rc = cursor->Step();
    // The value is taken before Reset, since the columns can be read only while the statement
    // stands on its row.
    next = rc == SQLITE_ROW ? std::optional<int64_t>(cursor->Int(0)) : std::nullopt;
    cursor->Reset();
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Collects the held ranges that repeat a value of the given one. The queries only narrow the
// choice; Repeats makes the decision for each row. It has to run before Insert, or a new range
// would find itself.
int SqliteLedger::FindConflicts(const SerialRange& range, size_t limit,
                                std::vector<LedgerConflict>& out) {
    int rc = SQLITE_OK;
    std::set<int64_t> seen;
    // One range can be reached twice, by its id as the newest in the other byte order and again
    // through a window, as the candidate query does not filter on byte order. The set of ids keeps
    // it to one entry.
    const auto add = [&](LedgerConflict conflict) {
        if (seen.insert(conflict.earlier.id).second) {
            out.push_back(std::move(conflict));
        }
    };
    // The slot's levels, and its newest range in the other byte order.
    Statement* slot = Prepare(sql::SLOT_OF, rc);
    if (!slot) {
        return rc;
    }
    slot->Bind(1, int64_t(range.address)).Bind(2, int64_t(range.width));
    // A slot has one row for each byte order, and the levels of both are joined: 5 and 2 give 7.
    // The windows below are chosen from these bits.
    uint64_t levels = 0;
    std::optional<int64_t> otherOrder;
    while ((rc = slot->Step()) == SQLITE_ROW) {
        levels |= uint64_t(slot->Int(2));
        if ((slot->Int(0) != 0) != range.bigEndian) {
            otherOrder = slot->Int(1);
        }
    }
    slot->Reset();
    if (rc != SQLITE_DONE) {
        return rc;
    }
    // In the other byte order only the newest range is fetched by id, whether or not a window
    // would reach it.
    if (otherOrder) {
        Statement* byId = Prepare(sql::RANGE_BY_ID, rc);
        if (!byId) {
            return rc;
        }
        byId->Bind(1, *otherOrder);
        if ((rc = byId->Step()) == SQLITE_ROW) {
            if (auto conflict = Repeats(range, RangeOfRow(*byId))) {
                add(std::move(*conflict));
            }
        } else if (rc != SQLITE_DONE) {
            return rc;
        }
        byId->Reset();
    }
    // Without a span key there are no windows to search, so a conflict found in the other byte
    // order is all there can be.
    const std::optional<SpanKey> key = SpanKeyOf(range);
    if (!key) {
        return SQLITE_OK;
    }
    for (const CandidateWindow& w : CandidateWindows(*key, levels)) {
        Statement* candidates = Prepare(sql::CANDIDATES, rc);
        if (!candidates) {
            return rc;
        }
        candidates->Bind(1, int64_t(range.address))
            .Bind(2, int64_t(range.width))
            .Bind(3, int64_t(w.moving))
            .Bind(4, int64_t(w.level))
            .Bind(5, w.loMin)
            .Bind(6, w.loMax)
            .Bind(7, w.hiMin);
        // The limit is tested before stepping, so no further row is fetched once enough conflicts
        // are held.
        while (out.size() < limit && (rc = candidates->Step()) == SQLITE_ROW) {
            if (auto conflict = Repeats(range, RangeOfRow(*candidates))) {
                add(std::move(*conflict));
            }
        }
        candidates->Reset();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return rc;
        }
    }
    // Rows come newest first within a window, but the windows follow one another: ids 9 and 4 from
    // one and 7 from the next become 9, 7, 4.
    std::sort(out.begin(), out.end(), [](const LedgerConflict& a, const LedgerConflict& b) {
        return a.earlier.id > b.earlier.id;
    });
    return SQLITE_OK;
}

// Writes the range, its overlap rows and its slot, in that order. They belong together, so the
// caller has to hold a transaction; Reserve and RecordHistory both do. The overlaps are stored as
// given and not searched for here.
int SqliteLedger::Insert(const LedgerRange& r, const std::optional<std::string>& source,
                         const std::vector<LedgerConflict>& overlaps, int64_t& id) {
    int rc = SQLITE_OK;
    Statement* insert = Prepare(sql::INSERT_RANGE, rc);
    if (!insert) {
        return rc;
    }
    // Level, lo and hi are either all set or all NULL. A row with NULLs cannot match the candidate
    // query, whose comparisons are not true for NULL.
    const std::optional<SpanKey> key = SpanKeyOf(r.range);
    insert->Bind(1, int64_t(r.range.address))
        .Bind(2, int64_t(r.range.width))
        .Bind(3, int64_t(r.range.bigEndian))
        .Bind(4, int64_t(r.range.first))
        .Bind(5, int64_t(r.range.step))
        .Bind(6, r.range.count)
        .Bind(7, int64_t(r.range.step != 0))
        .Bind(8, key ? std::optional<int64_t>(key->level) : std::nullopt)
        .Bind(9, key ? std::optional<int64_t>(key->lo) : std::nullopt)
        .Bind(10, key ? std::optional<int64_t>(key->hi) : std::nullopt)
        .Bind(11, r.time)
        .Bind(12, r.station)
        .Bind(13, r.programmer)
        .Bind(14, r.file)
        .Bind(15, r.sha256)
        .Bind(16, r.jobFile)
        .Bind(17, r.jobId)
        .Bind(18, int64_t(r.allowedOverlap))
        .Bind(19, int64_t(r.toEnd))
        .Bind(20, std::string(RangeOutcomeName(r.outcome)))
        .Bind(21, r.mayHold ? std::optional<int64_t>(*r.mayHold) : std::nullopt)
        .Bind(23, r.identity);
    if (source) {
        insert->Bind(22, *source);
    }
    if ((rc = insert->Step()) != SQLITE_DONE) {
        return rc;
    }
    // The id column is an INTEGER PRIMARY KEY and so is the rowid. The overlap rows and the slot
    // below refer to it.
    id = sqlite3_last_insert_rowid(m_db);
    for (const LedgerConflict& o : overlaps) {
        Statement* overlap = Prepare(sql::INSERT_OVERLAP, rc);
        if (!overlap) {
            return rc;
        }
        overlap->Bind(1, id).Bind(2, o.earlier.id).Bind(3, o.value).Bind(4, int64_t(o.otherOrder));
        if ((rc = overlap->Step()) != SQLITE_DONE) {
            return rc;
        }
    }
    // The slot must follow each insert, as FindConflicts relies on its levels and newest id to
    // know where to look. A range without a key adds no level bit but still becomes the newest.
    Statement* slot = Prepare(sql::UPSERT_SLOT, rc);
    if (!slot) {
        return rc;
    }
    slot->Bind(1, int64_t(r.range.address))
        .Bind(2, int64_t(r.range.width))
        .Bind(3, int64_t(r.range.bigEndian))
        .Bind(4, id)
        .Bind(5, int64_t(key ? LevelBit(*key) : 0));
    rc = slot->Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Reserves one range for each programmer, or none at all. The cursor, the conflict search and the
// inserts share one transaction, so what was read still holds when the ranges are written. The
// rows of the first programmer are visible to the search for the second, so overlaps within the
// request are found too.
Reservation SqliteLedger::Reserve(const ReserveRequest& request) {
    Reservation result;
    WriteTransaction tx(m_db);
    if (tx.Began() != SQLITE_OK) {
        result.status = Failure(tx.Began());
        return result;
    }
    const bool job = !request.run.jobId.empty();
    std::optional<int64_t> cursor;
    int rc = SQLITE_OK;
    if (job && (rc = Cursor(request.run.jobId, cursor)) != SQLITE_OK) {
        result.status = Failure(rc);
        return result;
    }
    // The job's own next serial is passed on only for a run that has a job id; without one, the
    // cursor is empty as well.
    const LedgerPlan planned = PlanForLedger(
        request, RunStart(request.rolling, job ? request.jobNextSerial : std::nullopt, cursor));
    result.plan = planned.plan;
    result.toEnd = planned.toEnd;
    if (!planned.status.Ok()) {
        result.status = planned.status;
        return result;
    }
    const std::string station = StationOrHostName(request.run.station);
    for (size_t k = 0; result.plan.enabled && k < request.programmers.size(); ++k) {
        LedgerRange r = RunRange(request, planned, k, station);
        std::vector<LedgerConflict> conflicts;
        // An allowed overlap is recorded in full, so the search is unlimited; a refusal needs only
        // enough to report.
        const size_t limit = request.run.allowOverlap ? SIZE_MAX : REFUSAL_CONFLICTS_MAX;
        if ((rc = FindConflicts(r.range, limit, conflicts)) != SQLITE_OK) {
            result.status = Failure(rc);
            return result;
        }
        if (!conflicts.empty() && !request.run.allowOverlap) {
            // The message is built before the list is cut: with 25 conflicts it is given the first
            // and 24 others, while the result keeps 10. Ranges noted for earlier programmers are
            // dropped, as this return comes before the commit.
            result.status = {LedgerError::Overlap,
                             ConflictMessage(r.range, conflicts.front(), conflicts.size() - 1)};
            conflicts.resize(std::min<size_t>(conflicts.size(), 10));
            result.conflicts = std::move(conflicts);
            result.ranges.clear();
            return result;
        }
        // Marks a real overlap, not the mere permission: a run that allows overlaps but has none
        // stores false.
        r.allowedOverlap = !conflicts.empty();
        int64_t id = 0;
        if ((rc = Insert(r, std::nullopt, conflicts, id)) != SQLITE_OK) {
            result.status = Failure(rc);
            return result;
        }
        // The conflicts are moved out only after Insert has read them.
        result.ranges.push_back({id, r.programmer, r.range, std::move(conflicts)});
    }
    result.nextSerial = CursorAfter(planned);
    // The cursor moves in the same transaction as the ranges. Were it committed apart, an
    // interruption between the two could leave the job's next run starting on serials already
    // reserved.
    if (job && result.nextSerial) {
        Statement* move = Prepare(sql::UPSERT_CURSOR, rc);
        if (!move) {
            result.status = Failure(rc);
            return result;
        }
        move->Bind(1, request.run.jobId).Bind(2, *result.nextSerial);
        if ((rc = move->Step()) != SQLITE_DONE) {
            result.status = Failure(rc);
            return result;
        }
    }
    if ((rc = tx.Commit()) != SQLITE_OK) {
        result.status = Failure(rc);
        result.ranges.clear();
    }
    return result;
}

// Records how a reserved range ended. The conditions are part of the single UPDATE, so of two
// reports for one range only the first takes effect, without a transaction around it.
LedgerStatus SqliteLedger::RecordOutcome(int64_t rangeId, RangeOutcome outcome, bool mayHold,
                                         const RangeOf& of) {
    const auto notRecorded = [&](int rc) { return OutcomeNotRecorded(rangeId, Failure(rc)); };
    int rc = SQLITE_OK;
    Statement* set = Prepare(sql::SET_OUTCOME, rc);
    if (!set) {
        return notRecorded(rc);
    }
    set->Bind(1, rangeId)
        .Bind(2, std::string(RangeOutcomeName(outcome)))
        .Bind(3, int64_t(mayHold))
        .Bind(4, of.time)
        .Bind(5, of.programmer);
    if ((rc = set->Step()) != SQLITE_DONE) {
        return notRecorded(rc);
    }
    // The id is unique, so the count is 1 or 0. Zero means that the range is absent, already has
    // an outcome or belongs to another run or programmer; the query below fetches what it holds
    // for the message.
    if (sqlite3_changes(m_db) == 1) {
        return {};
    }
    Statement* held = Prepare(sql::OUTCOME_OF, rc);
    if (!held) {
        return notRecorded(rc);
    }
    held->Bind(1, rangeId);
    rc = held->Step();
    std::optional<HeldOutcome> found;
    if (rc == SQLITE_ROW) {
        // A NULL may_hold stays empty instead of turning into false, so that unknown can be told
        // from no.
        found = HeldOutcome{held->Text(0),
                            held->Null(1) ? std::nullopt : std::optional<bool>(held->Int(1) != 0),
                            held->Text(2), held->Text(3)};
    }
    held->Reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return notRecorded(rc);
    }
    return OutcomeNotWritten(m_path, rangeId, found, outcome, mayHold, of);
}

// Stores the count a programmer came back with on the newest range that matches its identity and
// layout. A later report for the same range replaces the earlier one. The caller gets a nonzero
// rangeId only after the commit.
LedgerStatus SqliteLedger::RecordUsed(const UsedReport& report, int64_t& rangeId) {
    rangeId = 0;
    const auto none = [&] {
        return LedgerStatus{LedgerError::NoSuchRange,
                            "the ledger " + m_path + " holds no range of " + report.identity +
                                " starting at " + std::to_string(report.first)};
    };
    // Ranges migrated from schema 1 have an empty identity, so an empty one here could match a
    // range of some other programmer.
    if (report.identity.empty()) {
        return none();
    }
    WriteTransaction tx(m_db);
    if (tx.Began() != SQLITE_OK) {
        return Failure(tx.Began());
    }
    int rc = SQLITE_OK;
    Statement* find = Prepare(sql::RANGE_OF_PROGRAMMER, rc);
    if (!find) {
        return Failure(rc);
    }
    find->Bind(1, report.identity)
        .Bind(2, int64_t(report.address))
        .Bind(3, int64_t(report.width))
        .Bind(4, int64_t(report.bigEndian))
        .Bind(5, int64_t(report.first))
        .Bind(6, int64_t(report.step));
    rc = find->Step();
    const int64_t id = rc == SQLITE_ROW ? find->Int(0) : 0;
    find->Reset();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? none() : Failure(rc);
    }
    Statement* set = Prepare(sql::SET_USED, rc);
    if (!set) {
        return Failure(rc);
    }
    set->Bind(1, id).Bind(2, report.used).Bind(3, report.time);
    if ((rc = set->Step()) != SQLITE_DONE || (rc = tx.Commit()) != SQLITE_OK) {
        return Failure(rc);
    }
    rangeId = id;
    return {};
}

}  // namespace sqlite_engine

// Sorts out the path before SQLite sees it, so that a missing file and a folder get their own
// messages. The result has a ledger only if its status is Ok.
LedgerOpen OpenSqliteLedger(const std::string& path, const LedgerOpenOptions& options) {
    LedgerOpen result;
    const std::filesystem::path file = PathFromUtf8(path);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        if (!options.create) {
            result.status = {LedgerError::Missing, "there is no ledger at " + path};
            return result;
        }
        // A bare file name has no parent path, and no folder needs to be made for it.
        if (file.has_parent_path()) {
            std::filesystem::create_directories(file.parent_path(), ec);
            if (ec) {
                result.status = {LedgerError::Io, "cannot make the folder of the ledger " + path +
                                                      ": " + ec.message()};
                return result;
            }
        }
    } else if (std::filesystem::is_directory(status)) {
        result.status = {LedgerError::NotALedger, path + " is a folder, not a ledger"};
        return result;
    }
    // Extended codes are needed by Failure to tell a failed write from other I/O errors.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE;
    if (options.create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    sqlite3* db = nullptr;
    // UTF-8 on every platform: SQLite turns it into the system's own names.
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite usually hands back a connection even when opening fails, and it must be closed. The
    // reason is copied first, as the text belongs to the connection; closing a null one does
    // nothing.
    if (rc != SQLITE_OK) {
        const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        result.status = {(rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_PERM
                             ? LedgerError::ReadOnly
                             : LedgerError::Io,
                         "cannot open the ledger " + path + " (" + reason + ")"};
        return result;
    }
    // Set before Open, which may itself have to wait for another process that is creating or
    // migrating the ledger.
    sqlite3_busy_timeout(db, int(options.busyWait.count()));
    auto ledger = std::make_unique<sqlite_engine::SqliteLedger>(path, db, options.busyWait);
    result.status = ledger->Open();
    if (result.status.Ok()) {
        result.ledger = std::move(ledger);
    }
    return result;
}

}  // namespace tarvex
