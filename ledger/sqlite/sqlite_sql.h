/*
 * Defines the ledger's tables and the SQL that reads and writes them. Each reserved or imported
 * range is a row of ranges; overlaps links a range to lower-numbered ones, slots sums up each
 * address, width and byte order, and job_cursors holds where a job goes on. Parameters are bound
 * by number and columns read by position, so a change to a statement has to be matched in the code
 * that uses it. A change to the tables needs a new schema version and a migration as well as the
 * creation script.
 */
#pragma once

// Every statement the embedded ledger runs. The rules that choose what to
// ask for are in ledger_rules.h.

namespace tarvex::sqlite_sql {

// 'TRVL': a file of this format says so in its header.
inline constexpr int APPLICATION_ID = 0x5452564C;
// The schema this build writes; a newer one is refused, never guessed at.
// 2: ranges carry the programmer's identity and the count it came back with.
inline constexpr int SCHEMA_VERSION = 2;
// The key of the ledger's row in ledger_schema. With another value, existing files would have no
// matching row and be refused as not a ledger.
inline constexpr const char* SCHEMA_COMPONENT = "tarvex-ledger";

// The script for an empty database has to end with the same ranges columns as MIGRATE_FROM_1,
// which is why identity, used and used_time stand last, where ALTER TABLE puts them. The unique
// index on source stops a log line from being stored twice, yet permits many reserved ranges
// without one, since SQLite treats NULLs as distinct.
inline constexpr const char* CREATE_SCHEMA = R"sql(
CREATE TABLE ledger_schema(
    component TEXT PRIMARY KEY,
    version INTEGER NOT NULL
);
CREATE TABLE ranges(
    id INTEGER PRIMARY KEY,
    address INTEGER NOT NULL,
    width INTEGER NOT NULL,
    big_endian INTEGER NOT NULL,
    first INTEGER NOT NULL,
    step INTEGER NOT NULL,
    count INTEGER,              -- NULL: no count limit
    moving INTEGER NOT NULL,
    level INTEGER,              -- NULL with lo and hi: the range holds no value
    lo INTEGER,
    hi INTEGER,
    time TEXT NOT NULL,
    station TEXT NOT NULL,
    programmer TEXT NOT NULL,
    file TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    job_file TEXT NOT NULL,
    job_id TEXT NOT NULL,
    allowed_overlap INTEGER NOT NULL,
    to_end INTEGER NOT NULL,
    outcome TEXT NOT NULL,
    may_hold INTEGER,
    source TEXT,                -- the job-log line it was taken from
    identity TEXT NOT NULL DEFAULT '',
    used INTEGER,               -- NULL: its programmer has not come back
    used_time TEXT
);
CREATE INDEX ranges_identity ON ranges(identity, address, width, first);
CREATE INDEX ranges_span ON ranges(address, width, moving, level, lo);
CREATE INDEX ranges_slot ON ranges(address, width, id);
CREATE INDEX ranges_run ON ranges(time, programmer, address, width, first);
CREATE UNIQUE INDEX ranges_source ON ranges(source);
CREATE TABLE overlaps(
    range_id INTEGER NOT NULL,
    earlier_id INTEGER NOT NULL,
    value INTEGER,
    other_order INTEGER NOT NULL,
    PRIMARY KEY(range_id, earlier_id)
) WITHOUT ROWID;
CREATE INDEX overlaps_earlier ON overlaps(earlier_id);
CREATE TABLE slots(
    address INTEGER NOT NULL,
    width INTEGER NOT NULL,
    big_endian INTEGER NOT NULL,
    newest_id INTEGER NOT NULL,
    levels INTEGER NOT NULL,
    PRIMARY KEY(address, width, big_endian)
) WITHOUT ROWID;
CREATE TABLE job_cursors(
    job_id TEXT PRIMARY KEY,
    next_serial INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// From schema 1, in the transaction that moves the version on.
inline constexpr const char* MIGRATE_FROM_1 = R"sql(
ALTER TABLE ranges ADD COLUMN identity TEXT NOT NULL DEFAULT '';
ALTER TABLE ranges ADD COLUMN used INTEGER;
ALTER TABLE ranges ADD COLUMN used_time TEXT;
CREATE INDEX ranges_identity ON ranges(identity, address, width, first);
)sql";
inline constexpr const char* SET_SCHEMA_VERSION =
    "UPDATE ledger_schema SET version = ?2 WHERE component = ?1";

// Counts indexes as well as tables, so zero means that nothing has been created in the file.
inline constexpr const char* COUNT_TABLES = "SELECT count(*) FROM sqlite_master";
inline constexpr const char* HAS_SCHEMA_TABLE =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'ledger_schema'";
inline constexpr const char* SCHEMA_VERSION_OF =
    "SELECT version FROM ledger_schema WHERE component = ?1";
inline constexpr const char* INSERT_SCHEMA_VERSION =
    "INSERT INTO ledger_schema(component, version) VALUES (?1, ?2)";

// ?1 address, ?2 width, ?3 moving, ?4 level, ?5 lo from, ?6 lo to, ?7 hi from.
inline constexpr const char* CANDIDATES =
    "SELECT id, address, width, big_endian, first, step, count, time, station, programmer, "
    "file, sha256, job_file, job_id, allowed_overlap, to_end, source IS NOT NULL, outcome, "
    "may_hold, identity, used, used_time FROM ranges WHERE address = ?1 AND width = ?2 AND moving "
    "= ?3 AND level = ?4 "
    "AND lo BETWEEN ?5 AND ?6 AND hi >= ?7 ORDER BY id DESC";
// Lists the same 22 columns in the same order as CANDIDATES and LIST_RANGES, because the rows of
// all three are read by RangeOfRow. A column added to one has to be added to the others.
inline constexpr const char* RANGE_BY_ID =
    "SELECT id, address, width, big_endian, first, step, count, time, station, programmer, "
    "file, sha256, job_file, job_id, allowed_overlap, to_end, source IS NOT NULL, outcome, "
    "may_hold, identity, used, used_time FROM ranges WHERE id = ?1";
inline constexpr const char* SLOT_OF =
    "SELECT big_endian, newest_id, levels FROM slots WHERE address = ?1 AND width = ?2";
// Keeps one row for each slot and byte order. The newest id is replaced, while the level bits only
// accumulate: 5 joined with 2 gives 7, and joining 2 again changes nothing.
inline constexpr const char* UPSERT_SLOT =
    "INSERT INTO slots(address, width, big_endian, newest_id, levels) VALUES (?1, ?2, ?3, ?4, "
    "?5) ON CONFLICT(address, width, big_endian) DO UPDATE SET newest_id = excluded.newest_id, "
    "levels = levels | excluded.levels";
// The id is left out so that SQLite assigns it, and used and used_time so that they stay NULL
// until SET_USED. Ids grow in the order of recording, which the newest-first queries rely on.
inline constexpr const char* INSERT_RANGE =
    "INSERT INTO ranges(address, width, big_endian, first, step, count, moving, level, lo, hi, "
    "time, station, programmer, file, sha256, job_file, job_id, allowed_overlap, to_end, "
    "outcome, may_hold, source, identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)";
// The pair of ids is the primary key, and a repeated pair is ignored rather than failing the whole
// transaction.
inline constexpr const char* INSERT_OVERLAP =
    "INSERT OR IGNORE INTO overlaps(range_id, earlier_id, value, other_order) VALUES (?1, ?2, "
    "?3, ?4)";
// Only onto a range still reserved: an outcome is recorded once. ?4 and ?5,
// when not empty, the run's time and the programmer the range must have.
inline constexpr const char* SET_OUTCOME =
    "UPDATE ranges SET outcome = ?2, may_hold = ?3 WHERE id = ?1 AND outcome = 'reserved' AND "
    "(?4 = '' OR time = ?4) AND (?5 = '' OR programmer = ?5)";
// Read after SET_OUTCOME has changed no row, to find out which of its conditions did not hold.
inline constexpr const char* OUTCOME_OF =
    "SELECT outcome, may_hold, time, programmer FROM ranges WHERE id = ?1";
// ?1 identity, ?2 address, ?3 width, ?4 big_endian, ?5 first, ?6 step.
inline constexpr const char* RANGE_OF_PROGRAMMER =
    "SELECT id FROM ranges WHERE identity = ?1 AND address = ?2 AND width = ?3 AND big_endian = "
    "?4 AND first = ?5 AND step = ?6 ORDER BY id DESC LIMIT 1";
// Has no condition on an earlier count, so the last report wins.
inline constexpr const char* SET_USED = "UPDATE ranges SET used = ?2, used_time = ?3 WHERE id = ?1";
inline constexpr const char* CURSOR_OF = "SELECT next_serial FROM job_cursors WHERE job_id = ?1";
// Replaces the stored serial whatever its value, even with a lower one; the caller decides where
// the cursor goes.
inline constexpr const char* UPSERT_CURSOR =
    "INSERT INTO job_cursors(job_id, next_serial) VALUES (?1, ?2) ON CONFLICT(job_id) DO UPDATE "
    "SET next_serial = excluded.next_serial";
// Ranges reserved by a run have a NULL source, which no key equals, so only imported rows can
// match.
inline constexpr const char* SOURCE_KNOWN = "SELECT 1 FROM ranges WHERE source = ?1";
// The same programmer's range of the same run: recorded by the run itself.
inline constexpr const char* RUN_KNOWN =
    "SELECT 1 FROM ranges WHERE time = ?1 AND programmer = ?2 AND address = ?3 AND width = ?4 "
    "AND big_endian = ?5 AND first = ?6 AND step = ?7 AND count IS ?8";

// Slots by their newest range, newest first; ?1 an address or NULL.
inline constexpr const char* LIST_SLOTS =
    "SELECT address, width, max(newest_id) AS newest FROM slots WHERE ?1 IS NULL OR address = "
    "?1 GROUP BY address, width ORDER BY newest DESC";
// ?1 address, ?2 width, ?3 a job id or ''.
inline constexpr const char* LIST_RANGES =
    "SELECT id, address, width, big_endian, first, step, count, time, station, programmer, "
    "file, sha256, job_file, job_id, allowed_overlap, to_end, source IS NOT NULL, outcome, "
    "may_hold, identity, used, used_time FROM ranges WHERE address = ?1 AND width = ?2 AND (?3 = "
    "'' OR job_id = ?3) "
    "ORDER BY id DESC";
// In this query and the next, allowed_overlap comes from the newer range of the pair, the one
// recorded when the overlap already existed. Here that is the range asked about; in LATER_OVERLAPS
// it is the other one.
inline constexpr const char* EARLIER_OVERLAPS =
    "SELECT o.earlier_id, o.value, o.other_order, r.allowed_overlap FROM overlaps o JOIN ranges "
    "r ON r.id = o.range_id WHERE o.range_id = ?1 ORDER BY o.earlier_id DESC";
// Finds the pairs from the other end, by earlier_id. The primary key begins with range_id and
// cannot serve that search, so overlaps_earlier does.
inline constexpr const char* LATER_OVERLAPS =
    "SELECT o.range_id, o.value, o.other_order, r.allowed_overlap FROM overlaps o JOIN ranges "
    "r ON r.id = o.range_id WHERE o.earlier_id = ?1 ORDER BY o.range_id DESC";

}  // namespace tarvex::sqlite_sql
