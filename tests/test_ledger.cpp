// The serial ledger against real SQLite files: what it refuses and records,
// job cursors, files it must not trust, the job log's history, and several
// processes reserving at once while some are killed.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "job/serials.h"
#include "ledger/ledger.h"
#include "ledger/log_import.h"
#include "ledger/station_name.h"
#include "ledger_cases.h"
#include "platform/host_name.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tarvex {
namespace {

using testing::TempDir;
using testing::WriteFile;
using namespace ledger_cases;

// A ledger in a folder with a Chinese name: paths stay UTF-8 down to the engine.
class LedgerTest : public ::testing::Test {
  protected:
    // Only builds the path and creates nothing. Calls with the same name give the same file within
    // one test, which is how tests close a ledger and open it again.
    std::string Path(const std::string& name = "ledger.sqlite") const {
        return m_dir.File("产线/" + name);
    }
    // Returns a value, so it can't use ASSERT_ macros, which need a void function. A failed open
    // is recorded by EXPECT_TRUE and the test runs on, so callers check the returned pointer
    // before they use it.
    std::unique_ptr<Ledger> Open(const std::string& path) {
        LedgerOpen opened = OpenLedger(path);
        EXPECT_TRUE(opened.status.Ok()) << opened.status.message;
        return std::move(opened.ledger);
    }
    std::vector<ListedRange> All(Ledger& ledger, const ListFilter& filter = {}) {
        return ledger_cases::ListAll(ledger, filter);
    }

    // GoogleTest builds a new fixture for each test, so no two tests share a ledger file. Ledgers
    // held as locals of a test body are destroyed before this member.
    TempDir m_dir;
};

// Deriving from LedgerTest gives each table row its own folder, so ranges reserved by one case
// can't make another overlap.
class LedgerRules : public LedgerTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(LedgerRules, RefusesOrRecords) {
    // Hands over a way to open the ledger instead of an open one. Each call opens the same path,
    // so a second call would find what the first one recorded.
    CheckRule(
        GetParam(), [&] { return Open(Path()); }, GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Table, LedgerRules, ::testing::ValuesIn(RuleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             // Becomes the suffix of the test's name, so row names must be unique
                             // and hold only characters that GoogleTest accepts there.
                             return std::string(info.param.name);
                         });

TEST_F(LedgerTest, RefusalNamesTheEarlierRange) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    // The run's details are set on this first request only. The refusal of the second one has to
    // fetch them from the recorded range to be able to name them.
    ReserveRequest first = RequestOf(Code{});
    first.run.time = "2024-04-30T08:15:00+02:00";
    first.run.station = "hall-b";
    first.programmers = {"/dev/hidraw3"};
    first.run.jobFile = "line.tarvexjob";
    ASSERT_TRUE(ledger->Reserve(first).Ok());
    // The range starts at 950, inside the one already recorded, so 950 itself is the first number
    // that both hold and the one the message must give.
    const Reservation again = ledger->Reserve(RequestOf(Code{.first = 950}));
    ASSERT_EQ(again.status.error, LedgerError::Overlap);
    for (const char* part : {"2024-04-30T08:15:00+02:00", "app.hex", "hall-b", "/dev/hidraw3",
                             "line.tarvexjob", "first repeated number is 950"}) {
        EXPECT_NE(again.status.message.find(part), std::string::npos)
            << part << " in: " << again.status.message;
    }
}

class LedgerCursor : public LedgerTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(LedgerCursor, StartsFurtherOn) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    CheckCursor(GetParam(), *ledger);
}

INSTANTIATE_TEST_SUITE_P(Table, LedgerCursor, ::testing::ValuesIn(CursorCases()),
                         [](const ::testing::TestParamInfo<CursorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LedgerTest, UsedUpJobAndRefusedRunLeaveTheCursor) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    // Takes 200 to 249 of a one-byte code, whose largest value is 255. The job id ties the run to
    // a cursor, which then stands at 200 + 50 = 250.
    ReserveRequest request = RequestOf(Code{.width = 1, .first = 200, .count = 50});
    request.run.jobId = "j";
    ASSERT_TRUE(ledger->Reserve(request).Ok());
    // The very same request gives UsedUp and not Overlap, because the job starts at its cursor and
    // not at the 200 it asks for.
    const Reservation full = ledger->Reserve(request);  // 250 … 299 does not fit one byte
    EXPECT_EQ(full.status.error, LedgerError::UsedUp) << full.status.message;
    std::optional<int64_t> cursor;
    ASSERT_TRUE(ledger->JobCursor("j", cursor).Ok());
    // Still the value left by the first run. Had the refused run moved the cursor, numbers would
    // be lost that no chip ever got.
    EXPECT_EQ(cursor, 250);
    // A 4-byte code without count limit takes every number to the end.
    ReserveRequest open = RequestOf(Code{.address = 0x100, .count = std::nullopt});
    // A second job id at another address, so neither the cursor nor the ranges of job "j" bear on
    // this run.
    open.run.jobId = "k";
    const Reservation toEnd = ledger->Reserve(open);
    ASSERT_TRUE(toEnd.Ok()) << toEnd.status.message;
    EXPECT_TRUE(toEnd.toEnd);
    // One past the largest 32-bit signed value. The cast comes before the addition, since
    // 2147483647 + 1 would overflow in int.
    EXPECT_EQ(toEnd.nextSerial, int64_t(2147483647) + 1);
    // The job's next number now lies past the last one allowed, so even a request without a count
    // has nothing left to take.
    EXPECT_EQ(ledger->Reserve(open).status.error, LedgerError::UsedUp);
}

TEST_F(LedgerTest, OutcomesAndListing) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    CheckOutcomesAndListing(*ledger);
}

TEST_F(LedgerTest, OutcomeRecordedOnce) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    CheckOutcomeRecordedOnce(*ledger);
}

// Runs SQL on a file directly, as another program would.
void Sql(const std::string& path, const std::string& text) {
    sqlite3* db = nullptr;
    // With the CREATE flag it can also start a new database, as the cases without a ledger need. A
    // failed ASSERT_EQ leaves only this helper, and the calling test goes on.
    ASSERT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // The message is allocated by SQLite and has to go back through its own free function, which
    // accepts null when there was no error.
    sqlite3_free(error);
    sqlite3_close(db);
}

// One way to spoil a ledger file. make gets the path that will be opened and the bytes of a sound
// ledger, which it may alter, write out or ignore. It is a plain function pointer, so the lambdas
// in the table can't capture anything.
struct UntrustedCase {
    const char* name;
    void (*make)(const std::string& path, const std::string& ledgerBytes);
    LedgerError expect;
};

class LedgerUntrusted : public LedgerTest, public ::testing::WithParamInterface<UntrustedCase> {};

// The file is refused when opened or, at the latest, by the reservation:
// nothing is handed out from it.
TEST_P(LedgerUntrusted, Refused) {
    const std::string good = Path("good.sqlite");
    {
        // The inner block closes this ledger before its bytes are read, so the copy is taken from
        // a file that nobody is writing.
        auto ledger = Open(good);
        ASSERT_TRUE(ledger);
        // Ranges of ten end to end: 1 to 10, 11 to 20, up to 1991 to 2000. They don't overlap, and
        // they fill the file well beyond its start, so the cases that overwrite or cut it have
        // content to destroy.
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(ledger->Reserve(RequestOf(Code{.first = 1 + 10 * i, .count = 10})).Ok());
        }
    }
    const std::string path = Path();
    GetParam().make(path, ReadBytes(good));
    LedgerOpenOptions options;
    // Without this the Missing case could be answered with a new, empty ledger in place of a
    // refusal.
    options.create = false;
    LedgerOpen opened = OpenLedger(path, options);
    LedgerStatus status = opened.status;
    // Damage deeper in the file may not show until its pages are read, so a successful open is
    // followed by a reservation.
    if (status.Ok()) {
        // 5000 to 5009 lies clear of the 2000 numbers recorded above, so a refusal here can't be a
        // plain overlap.
        status = opened.ledger->Reserve(RequestOf(Code{.first = 5000, .count = 10})).status;
    }
    EXPECT_EQ(status.error, GetParam().expect) << status.message;
    EXPECT_FALSE(status.message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LedgerUntrusted,
    ::testing::Values(UntrustedCase{"Missing", [](const std::string&, const std::string&) {},
                                    LedgerError::Missing},
                      UntrustedCase{"TextFile",
                                    [](const std::string& p, const std::string&) {
                                        WriteFile(p, "{\"kind\":\"download\"}\n");
                                    },
                                    LedgerError::NotALedger},
                      UntrustedCase{"Folder",
                                    [](const std::string& p, const std::string&) {
                                        std::filesystem::create_directories(PathFromUtf8(p));
                                    },
                                    LedgerError::NotALedger},
                      UntrustedCase{
                          "OtherDatabase",
                          [](const std::string& p, const std::string&) {
                              // A valid SQLite database that even has a table called ranges:
                              // neither the format nor that name is enough to pass for a ledger.
                              Sql(p, "CREATE TABLE ranges(x); INSERT INTO ranges VALUES (1);");
                          },
                          LedgerError::NotALedger},
                      UntrustedCase{"NewerSchema",
                                    [](const std::string& p, const std::string& bytes) {
                                        // Starts from a sound ledger and changes only the version,
                                        // so the refusal can come from nothing else.
                                        WriteFile(p, bytes);
                                        Sql(p, "UPDATE ledger_schema SET version = 99");
                                    },
                                    LedgerError::NewerSchema},
                      UntrustedCase{"HeaderOverwritten",
                                    [](const std::string& p, const std::string& bytes) {
                                        // The first 100 bytes are SQLite's database header. With
                                        // them gone the file isn't recognised as a database,
                                        // though all its pages are still there.
                                        WriteFile(p, std::string(100, 'x') + bytes.substr(100));
                                    },
                                    LedgerError::NotALedger},
                      UntrustedCase{"PagesOverwritten",
                                    [](const std::string& p, const std::string& bytes) {
                                        std::string broken = bytes;
                                        // The first 4096 bytes stay, header included, so the file
                                        // still looks like a ledger and must be reported as
                                        // damaged, not as something else.
                                        for (size_t i = 4096; i < broken.size(); ++i) {
                                            // The value changes with the position, so the pages
                                            // aren't filled with one repeated byte: offset 4096
                                            // gives 0xA5, offset 4097 gives 0xA2.
                                            broken[i] = char(0xA5 ^ (i * 7));
                                        }
                                        WriteFile(p, broken);
                                    },
                                    LedgerError::Damaged},
                      UntrustedCase{"CutShort",
                                    [](const std::string& p, const std::string& bytes) {
                                        // The start of the file is intact, but the pages of the
                                        // second half, which the rest refers to, are gone.
                                        WriteFile(p, bytes.substr(0, bytes.size() / 2));
                                    },
                                    LedgerError::Damaged}),
    [](const ::testing::TestParamInfo<UntrustedCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(LedgerTest, BusyPastTheWaitIsRefused) {
    const std::string path = Path();
    // The temporary ledger is closed at the end of this statement. It only creates the file that
    // both connections below then open.
    ASSERT_TRUE(Open(path));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock until its first
    // statement, and the reservation would go through.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    LedgerOpenOptions options;
    // Short, so that the test soon sees the wait run out.
    options.busyWait = std::chrono::milliseconds(200);
    LedgerOpen opened = OpenLedger(path, options);
    // Opening has to succeed even while another connection holds the write lock. Only the
    // reservation is refused.
    ASSERT_TRUE(opened.status.Ok()) << opened.status.message;
    const Reservation r = opened.ledger->Reserve(RequestOf(Code{}));
    EXPECT_EQ(r.status.error, LedgerError::Busy) << r.status.message;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The same request on the same open ledger now succeeds. Being busy doesn't spoil the ledger
    // object, and the refused attempt left no range that would overlap.
    EXPECT_TRUE(opened.ledger->Reserve(RequestOf(Code{})).Ok());
}

#ifndef _WIN32
TEST_F(LedgerTest, ReadOnlyFileIsRefused) {
    // Root isn't bound by the permission bits, so the file would open for writing and the test
    // would fail for no good reason.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes read-only files";
    }
    const std::string path = Path();
    ASSERT_TRUE(Open(path));
    // Replaces all permission bits, leaving the owner able to read and nobody able to write.
    std::filesystem::permissions(PathFromUtf8(path), std::filesystem::perms::owner_read);
    const LedgerOpen opened = OpenLedger(path);
    EXPECT_EQ(opened.status.error, LedgerError::ReadOnly) << opened.status.message;
    EXPECT_FALSE(opened.ledger);
}

TEST_F(LedgerTest, NoRoomToWriteIsRefused) {
    const std::string path = Path();
    auto ledger = Open(path);
    ASSERT_TRUE(ledger);
    // A file size limit stands in for a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored because its default action ends the process. Ignored, it lets the write
    // past the limit fail with an error that SQLite can report.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise the soft
    // one again afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Reservation r = ledger->Reserve(RequestOf(Code{}));
    // Restored before any expectation is checked, as the limit holds for the whole process,
    // including a test log written to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    // SQLite tells a full disk from a failing one only when the system's
    // reason survives until it reports.
    EXPECT_TRUE(r.status.error == LedgerError::Full || r.status.error == LedgerError::Io)
        << r.status.message;
    EXPECT_NE(r.status.message.find("cannot be written"), std::string::npos) << r.status.message;
    // The ledger opened before the failure must still work once there is room, without being
    // opened again.
    EXPECT_TRUE(ledger->Reserve(RequestOf(Code{.first = 2000})).Ok());
    // Only the range from 2000 is listed, so the failed reservation left nothing behind.
    EXPECT_EQ(All(*ledger).size(), 1u);
}
#endif

TEST_F(LedgerTest, ImportsEveryFormatOnce) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    CheckImportsEveryFormatOnce(*ledger, m_dir.File("jobs.jsonl"));
}

TEST_F(LedgerTest, ImportKnowsTheRunsItRecordedItself) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    ReserveRequest request = RequestOf(Code{});
    // The same name as "device" in the log line below, so that the line describes the run already
    // reserved here.
    request.programmers = {"sim:0"};
    ASSERT_TRUE(ledger->Reserve(request).Ok());
    const std::string log = m_dir.File("jobs.jsonl");
    WriteFile(
        log,
        R"({"time":"2024-05-01T10:00:00+02:00","kind":"download","device":"sim:0","file":"app.hex","serials":{"address":134234112,"width":4,"order":"le","step":1,"first":1,"last":1000,"count":1000},"ok":true})"
        "\n");
    const LogImport imported = ImportJobLog(*ledger, log, "line-2");
    ASSERT_TRUE(imported.Complete()) << imported.status.message;
    // The line is counted as known, and the listing below still has one range: the run wasn't
    // entered a second time.
    EXPECT_EQ(imported.counts.known, 1u);
    EXPECT_EQ(All(*ledger).size(), 1u);
}

// A programmer back at a station: its count goes against the newest range
// its identity was given with the stored job's address, width, order, step
// and first value, and against nothing else.
TEST_F(LedgerTest, UsedGoesToTheProgrammersRange) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    CheckUsedGoesToTheProgrammersRange(*ledger);
}

// A ledger written by the build before identities: opened, it is moved on to
// the current schema in place, its ranges kept and its refusals as before.
TEST_F(LedgerTest, SchemaOneIsMigrated) {
    const std::string path = Path();
    // SQLite creates a missing file but not a missing folder, and here the file is first made by
    // plain SQL.
    std::filesystem::create_directories(PathFromUtf8(path).parent_path());
    Sql(path, R"sql(
CREATE TABLE ledger_schema(component TEXT PRIMARY KEY, version INTEGER NOT NULL);
INSERT INTO ledger_schema VALUES ('tarvex-ledger', 1);
CREATE TABLE ranges(
    id INTEGER PRIMARY KEY, address INTEGER NOT NULL, width INTEGER NOT NULL,
    big_endian INTEGER NOT NULL, first INTEGER NOT NULL, step INTEGER NOT NULL, count INTEGER,
    moving INTEGER NOT NULL, level INTEGER, lo INTEGER, hi INTEGER, time TEXT NOT NULL,
    station TEXT NOT NULL, programmer TEXT NOT NULL, file TEXT NOT NULL, sha256 TEXT NOT NULL,
    job_file TEXT NOT NULL, job_id TEXT NOT NULL, allowed_overlap INTEGER NOT NULL,
    to_end INTEGER NOT NULL, outcome TEXT NOT NULL, may_hold INTEGER, source TEXT);
CREATE INDEX ranges_span ON ranges(address, width, moving, level, lo);
CREATE INDEX ranges_slot ON ranges(address, width, id);
CREATE INDEX ranges_run ON ranges(time, programmer, address, width, first);
CREATE UNIQUE INDEX ranges_source ON ranges(source);
CREATE TABLE overlaps(range_id INTEGER NOT NULL, earlier_id INTEGER NOT NULL, value INTEGER,
    other_order INTEGER NOT NULL, PRIMARY KEY(range_id, earlier_id)) WITHOUT ROWID;
CREATE INDEX overlaps_earlier ON overlaps(earlier_id);
CREATE TABLE slots(address INTEGER NOT NULL, width INTEGER NOT NULL,
    big_endian INTEGER NOT NULL, newest_id INTEGER NOT NULL, levels INTEGER NOT NULL,
    PRIMARY KEY(address, width, big_endian)) WITHOUT ROWID;
CREATE TABLE job_cursors(job_id TEXT PRIMARY KEY, next_serial INTEGER NOT NULL) WITHOUT ROWID;
PRAGMA application_id=1414682188;
)sql");
    // Its one range, recorded by the build of schema 1.
    {
        // This first open moves the file to the current schema, so the range reserved next goes
        // into the migrated tables.
        auto ledger = Open(path);
        ASSERT_TRUE(ledger);
        ASSERT_TRUE(ledger->Reserve(RequestOf(Code{.first = 1, .count = 10})).Ok());
    }
    // Fails if the migration didn't add the identity column. The value also marks the first range,
    // so that the listing at the end can tell it from the second.
    Sql(path, "UPDATE ranges SET identity = 'x'");  // the column is there now
    // Reads the version through a connection of its own, so the check doesn't rely on what the
    // ledger says of itself.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT version FROM ledger_schema", -1, &version, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), 2);
    // Must come before the close: sqlite3_close refuses to close a connection that still has an
    // unfinalized statement.
    sqlite3_finalize(version);
    sqlite3_close(db);

    auto ledger = Open(path);
    ASSERT_TRUE(ledger);
    // 5 to 14 shares 5 to 10 with the recorded range 1 to 10, so the refusal must work on the
    // migrated file.
    EXPECT_EQ(ledger->Reserve(RequestOf(Code{.first = 5, .count = 10})).status.error,
              LedgerError::Overlap);
    // 11 to 20 starts right after the recorded range. Touching it isn't an overlap.
    ReserveRequest next = RequestOf(Code{.first = 11, .count = 10});
    next.identities = {"SIM00000"};
    ASSERT_TRUE(ledger->Reserve(next).Ok());
    const std::vector<ListedRange> all = All(*ledger);
    ASSERT_EQ(all.size(), 2u);
    // The listing puts the newest range first, so the reservation with an identity comes before
    // the older one marked by SQL.
    EXPECT_EQ(all[0].range.identity, "SIM00000");
    EXPECT_EQ(all[1].range.identity, "x");
}

// What a station may be named, the command line's --station and the
// window's field alike: characters counted, not bytes.
TEST(StationName, OneToSixtyFourCharactersNoControlsNotOnlySpaces) {
    // 64 characters of three bytes each make 192 bytes, so a limit that counted bytes would refuse
    // this name.
    std::string chinese64;
    for (int i = 0; i < 64; ++i) {
        chinese64 += "站";
    }
    // The name field only labels a failure. The NUL case passes its length, since a string built
    // from the bare literal would end before the NUL. The last rows are byte sequences that UTF-8
    // forbids: C0 AF spells "/" in two bytes instead of one, ED A0 80 would be the surrogate
    // U+D800, and F4 90 80 80 would be U+110000, one past the last code point.
    const struct {
        const char* name;
        std::string text;
        StationNameFault fault;
    } cases[] = {
        {"plain", "line-2", StationNameFault::None},
        {"Chinese", "线体 2", StationNameFault::None},
        {"one character", "A", StationNameFault::None},
        {"spaces around a name", "  A  ", StationNameFault::None},
        {"64 characters of 3 bytes", chinese64, StationNameFault::None},
        {"65 characters", std::string(65, 'x'), StationNameFault::TooLong},
        {"65 Chinese characters", chinese64 + "站", StationNameFault::TooLong},
        {"empty", "", StationNameFault::Empty},
        {"spaces only", "   ", StationNameFault::OnlySpaces},
        {"ideographic and no-break spaces only", "\u3000\u00A0", StationNameFault::OnlySpaces},
        {"a tab", "a\tb", StationNameFault::Control},
        {"a line end", "line-2\n", StationNameFault::Control},
        {"a NUL", std::string("a\0b", 3), StationNameFault::Control},
        {"DEL", "a\x7F", StationNameFault::Control},
        {"a C1 control", "a\u0085", StationNameFault::Control},
        {"a line separator", "a\u2028b", StationNameFault::Control},
        {"a stray byte", "a\xFF", StationNameFault::NotUtf8},
        {"a character cut short", "\xE7\xBA", StationNameFault::NotUtf8},
        {"an overlong slash", "\xC0\xAF", StationNameFault::NotUtf8},
        {"a surrogate", "\xED\xA0\x80", StationNameFault::NotUtf8},
        {"past U+10FFFF", "\xF4\x90\x80\x80", StationNameFault::NotUtf8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckStationName(c.text), c.fault) << c.name;
    }
}

#ifndef _WIN32
TEST_F(LedgerTest, ProcessesReservingAtOnceWithKills) {
    const std::string path = Path();
    // Creates the file before any process reserves from it, and closes it at once, so no
    // connection opened here is still in use when they start.
    ASSERT_TRUE(Open(path));
    // The callback opens the same file anew on each call, so the ledger can be examined through a
    // fresh connection and not one that lived through the kills.
    CheckProcessesReservingWithKills(path, m_dir, [&] { return Open(path); });
}
#endif

}  // namespace
}  // namespace tarvex
