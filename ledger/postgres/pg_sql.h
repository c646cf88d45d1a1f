#pragma once

// Every statement the shared ledger runs on its PostgreSQL server. The rules
// that choose what to ask for and the exact test are in ledger_rules.h, as
// for the embedded ledger; the columns are the embedded ledger's, so that a
// row reads the same from either.

namespace tarvex::pg_sql {

// The schema this build writes; a newer one is refused, never guessed at.
inline constexpr int SCHEMA_VERSION = 1;
inline constexpr const char* SCHEMA_COMPONENT = "tarvex-ledger";
// Taken for the transaction that makes the schema, so that two stations
// running `ledger init` at once make it once.
inline constexpr long long INIT_LOCK = 0x5452564C;

// The server's own guard: two ranges at one rolling address and width whose
// spans meet, one of them moving, cannot both stand; nor two byte orders at
// one address and width. Ranges recorded over others on purpose, and history
// taken in as it was, are excepted (`excepted`). The spans meeting is a
// coarser test than sharing a number (ranges of step 2 from 1 and from 2
// interleave without sharing one), so the client's exact test runs first and
// the constraint only ever refuses what slipped past a client.
inline constexpr const char* CREATE_SCHEMA = R"sql(
CREATE EXTENSION IF NOT EXISTS btree_gist;
CREATE TABLE ledger_schema(
    component text PRIMARY KEY,
    version integer NOT NULL
);
CREATE TABLE ranges(
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    address bigint NOT NULL CHECK (address BETWEEN 0 AND 4294967295),
    width smallint NOT NULL CHECK (width BETWEEN 1 AND 4),
    big_endian boolean NOT NULL,
    first bigint NOT NULL,
    step bigint NOT NULL,
    count bigint,               -- NULL: no count limit
    moving boolean NOT NULL,
    lo bigint,                  -- NULL with hi: the range holds no value
    hi bigint,
    time text NOT NULL,
    station text NOT NULL,
    programmer text NOT NULL,
    file text NOT NULL,
    sha256 text NOT NULL,
    job_file text NOT NULL,
    job_id text NOT NULL,
    allowed_overlap boolean NOT NULL,
    to_end boolean NOT NULL,
    outcome text NOT NULL,
    may_hold boolean,
    source text UNIQUE,         -- the job-log line it was taken from
    excepted boolean NOT NULL,  -- left out of the server's guard, on purpose
    identity text NOT NULL DEFAULT '',  -- who the programmer is across plugs; '': unknown
    used bigint,                -- NULL: its programmer has not come back
    used_time text,
    span int8range GENERATED ALWAYS AS
        (CASE WHEN lo IS NULL THEN NULL ELSE int8range(lo, hi, '[]') END) STORED,
    -- Equal for codes that do not move (they never repeat each other), apart
    -- for every moving one.
    repeat_key bigint GENERATED ALWAYS AS (CASE WHEN moving THEN id ELSE 0 END) STORED,
    CONSTRAINT ranges_no_repeat EXCLUDE USING gist
        (address WITH =, width WITH =, span WITH &&, repeat_key WITH <>) WHERE (NOT excepted),
    CONSTRAINT ranges_one_order EXCLUDE USING gist
        (address WITH =, width WITH =, big_endian WITH <>) WHERE (NOT excepted)
);
CREATE INDEX ranges_span ON ranges USING gist (address, width, span);
CREATE INDEX ranges_slot ON ranges(address, width, big_endian, id);
CREATE INDEX ranges_run ON ranges(time, programmer, address, width, first);
CREATE INDEX ranges_job ON ranges(job_id);
CREATE INDEX ranges_identity ON ranges(identity, address, width, first);
CREATE TABLE range_overlaps(
    range_id bigint NOT NULL REFERENCES ranges(id),
    earlier_id bigint NOT NULL REFERENCES ranges(id),
    value bigint,
    other_order boolean NOT NULL,
    PRIMARY KEY(range_id, earlier_id)
);
CREATE INDEX range_overlaps_earlier ON range_overlaps(earlier_id);
CREATE TABLE job_cursors(
    job_id text PRIMARY KEY,
    next_serial bigint          -- NULL: the job has not moved on yet
);
)sql";

inline constexpr const char* HAS_SCHEMA_TABLE =
    "SELECT to_regclass('ledger_schema') IS NOT NULL, to_regclass('ranges') IS NOT NULL";
inline constexpr const char* SCHEMA_VERSION_OF =
    "SELECT version FROM ledger_schema WHERE component = $1";
inline constexpr const char* INSERT_SCHEMA_VERSION =
    "INSERT INTO ledger_schema(component, version) VALUES ($1, $2)";
inline constexpr const char* LOCK_INIT = "SELECT pg_advisory_xact_lock($1)";

#define TARVEX_PG_RANGE_COLUMNS                                                                  \
    "id, address, width, big_endian, first, step, count, time, station, programmer, file, "      \
    "sha256, job_file, job_id, allowed_overlap, to_end, source IS NOT NULL, outcome, may_hold, " \
    "identity, used, used_time"

// Every recorded range of the slot whose span meets [$3, $4]; with $5 false
// (a code that does not move) only the moving ones.
inline constexpr const char* CANDIDATES =
    "SELECT " TARVEX_PG_RANGE_COLUMNS
    " FROM ranges WHERE address = $1 AND width = $2 AND span && int8range($3, $4, '[]') "
    "AND (moving OR $5) ORDER BY id DESC";
// The newest range of the slot in the other byte order than $3.
inline constexpr const char* OTHER_ORDER =
    "SELECT " TARVEX_PG_RANGE_COLUMNS
    " FROM ranges WHERE address = $1 AND width = $2 AND big_endian = NOT $3 "
    "ORDER BY id DESC LIMIT 1";
inline constexpr const char* INSERT_RANGE =
    "INSERT INTO ranges(address, width, big_endian, first, step, count, moving, lo, hi, time, "
    "station, programmer, file, sha256, job_file, job_id, allowed_overlap, to_end, outcome, "
    "may_hold, source, excepted, identity) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
    "$11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23) RETURNING id";
inline constexpr const char* INSERT_OVERLAP =
    "INSERT INTO range_overlaps(range_id, earlier_id, value, other_order) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT DO NOTHING";
// The newest range of a programmer that came back, by what its record holds:
// $1 identity, $2 address, $3 width, $4 big_endian, $5 first, $6 step.
inline constexpr const char* RANGE_OF_PROGRAMMER =
    "SELECT id FROM ranges WHERE identity = $1 AND address = $2 AND width = $3 AND big_endian = "
    "$4 AND first = $5 AND step = $6 ORDER BY id DESC LIMIT 1";
inline constexpr const char* SET_USED = "UPDATE ranges SET used = $2, used_time = $3 WHERE id = $1";
// Only onto a range still reserved: an outcome is recorded once. $4 and $5,
// when not empty, the run's time and the programmer the range must have.
inline constexpr const char* SET_OUTCOME =
    "UPDATE ranges SET outcome = $2, may_hold = $3 WHERE id = $1 AND outcome = 'reserved' AND "
    "($4 = '' OR time = $4) AND ($5 = '' OR programmer = $5)";
inline constexpr const char* OUTCOME_OF =
    "SELECT outcome, may_hold, time, programmer FROM ranges WHERE id = $1";
// The job's row, made when missing, then locked: runs of one job anywhere
// take their turns here.
inline constexpr const char* ENSURE_CURSOR =
    "INSERT INTO job_cursors(job_id, next_serial) VALUES ($1, NULL) ON CONFLICT DO NOTHING";
// Runs of one job queue for it in arrival order on a lock of the job's name
// (an advisory lock: its waiters are served first come, first served, which
// those of a row that each run updates are not), then lock the row itself.
inline constexpr const char* QUEUE_FOR_JOB =
    "SELECT pg_advisory_xact_lock(1414681164, hashtext($1))";
// A run that met another at the server's guard (or in a deadlock over it)
// tries again in turn with every other such run at its rolling address and
// width, so that the next attempt sees the other's range committed.
inline constexpr const char* QUEUE_FOR_SLOT =
    "SELECT pg_advisory_xact_lock(1414681165, hashtext($1))";
inline constexpr const char* LOCK_CURSOR =
    "SELECT next_serial FROM job_cursors WHERE job_id = $1 FOR UPDATE";
inline constexpr const char* CURSOR_OF = "SELECT next_serial FROM job_cursors WHERE job_id = $1";
inline constexpr const char* MOVE_CURSOR =
    "UPDATE job_cursors SET next_serial = $2 WHERE job_id = $1";
inline constexpr const char* SOURCE_KNOWN = "SELECT 1 FROM ranges WHERE source = $1";
// The same programmer's range of the same run: recorded by the run itself.
inline constexpr const char* RUN_KNOWN =
    "SELECT 1 FROM ranges WHERE time = $1 AND programmer = $2 AND address = $3 AND width = $4 "
    "AND big_endian = $5 AND first = $6 AND step = $7 AND count IS NOT DISTINCT FROM $8";

// Ranges by slot (address and width), the slot with the newest range first,
// newest first within it; $1 an address or NULL, $2 a job id or ''.
inline constexpr const char* LIST_RANGES =
    "SELECT r.id, r.address, r.width, r.big_endian, r.first, r.step, r.count, r.time, "
    "r.station, r.programmer, r.file, r.sha256, r.job_file, r.job_id, r.allowed_overlap, "
    "r.to_end, r.source IS NOT NULL, r.outcome, r.may_hold, r.identity, r.used, r.used_time "
    "FROM ranges r JOIN (SELECT address, "
    "width, max(id) AS newest FROM ranges WHERE $1::bigint IS NULL OR address = $1 GROUP BY "
    "address, width) s ON s.address = r.address AND s.width = r.width WHERE $2 = '' OR "
    "r.job_id = $2 ORDER BY s.newest DESC, r.id DESC";
// For a batch of listed ranges ($1 their ids): those they repeat, and those
// that repeat them.
inline constexpr const char* EARLIER_OVERLAPS =
    "SELECT o.range_id, o.earlier_id, o.value, o.other_order, r.allowed_overlap FROM "
    "range_overlaps o "
    "JOIN ranges r ON r.id = o.range_id WHERE o.range_id = ANY($1::bigint[]) "
    "ORDER BY o.earlier_id DESC";
inline constexpr const char* LATER_OVERLAPS =
    "SELECT o.earlier_id, o.range_id, o.value, o.other_order, r.allowed_overlap FROM "
    "range_overlaps o "
    "JOIN ranges r ON r.id = o.range_id WHERE o.earlier_id = ANY($1::bigint[]) "
    "ORDER BY o.range_id DESC";

// SQLSTATEs the engine tells apart.
inline constexpr const char* EXCLUSION_VIOLATION = "23P01";
inline constexpr const char* LOCK_NOT_AVAILABLE = "55P03";
inline constexpr const char* SERIALIZATION_FAILURE = "40001";
inline constexpr const char* DEADLOCK_DETECTED = "40P01";
inline constexpr const char* QUERY_CANCELED = "57014";
inline constexpr const char* UNDEFINED_TABLE = "42P01";
inline constexpr const char* INSUFFICIENT_PRIVILEGE = "42501";
inline constexpr const char* READ_ONLY_TRANSACTION = "25006";
inline constexpr const char* DISK_FULL = "53100";

}  // namespace tarvex::pg_sql
