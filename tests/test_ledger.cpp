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

// A ledger in a folder with a Chinese name: paths stay UTF-8 down to the engine.
class LedgerTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name = "ledger.sqlite") const {
        return m_dir.File("产线/" + name);
    }
    std::unique_ptr<Ledger> Open(const std::string& path) {
        LedgerOpen opened = OpenLedger(path);
        EXPECT_TRUE(opened.status.Ok()) << opened.status.message;
        return std::move(opened.ledger);
    }
    std::vector<ListedRange> All(Ledger& ledger, const ListFilter& filter = {}) {
        std::vector<ListedRange> all;
        const LedgerStatus status = ledger.List(filter, [&](const ListedRange& r) {
            all.push_back(r);
            return true;
        });
        EXPECT_TRUE(status.Ok()) << status.message;
        return all;
    }

    TempDir m_dir;
};

struct Code {
    uint32_t address = 0x08004000;
    int width = 4;
    bool be = false;
    int32_t first = 1;
    int32_t step = 1;
    std::optional<int32_t> count = 1000;
    int programmers = 1;
    bool allow = false;
};

ReserveRequest RequestOf(const Code& c, const std::string& file = "app.hex") {
    ReserveRequest request;
    request.run.time = "2024-05-01T10:00:00+02:00";
    request.run.station = "line-2";
    request.run.file = file;
    request.run.sha256 = std::string(64, 'a');
    request.run.allowOverlap = c.allow;
    request.rolling.flags = ROLLING_ENABLED;
    request.rolling.address = c.address;
    request.rolling.initialValue = c.first;
    request.rolling.step = c.step;
    request.rolling.format = uint8_t((c.width - 1) | (c.be ? 4 : 0));
    request.countLimit = c.count;
    for (int k = 0; k < c.programmers; ++k) {
        request.programmers.push_back("sim:" + std::to_string(k));
    }
    return request;
}

struct RuleCase {
    const char* name;
    std::vector<Code> before;  // each recorded
    Code next;
    LedgerError expect;
    size_t overlaps;  // earlier ranges the new one repeats (refused or recorded)
    bool toEnd;
};

class LedgerRules : public LedgerTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(LedgerRules, RefusesOrRecords) {
    const RuleCase& c = GetParam();
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    size_t recorded = 0;
    for (const Code& code : c.before) {
        const Reservation earlier = ledger->Reserve(RequestOf(code, "earlier.hex"));
        ASSERT_TRUE(earlier.Ok()) << earlier.status.message;
        recorded += earlier.ranges.size();
    }
    const Reservation r = ledger->Reserve(RequestOf(c.next));
    EXPECT_EQ(r.status.error, c.expect) << r.status.message;
    EXPECT_EQ(r.toEnd, c.toEnd);
    if (c.expect == LedgerError::Overlap) {
        EXPECT_EQ(r.conflicts.size(), c.overlaps);
        ASSERT_FALSE(r.conflicts.empty());
        EXPECT_NE(r.status.message.find("earlier.hex"), std::string::npos) << r.status.message;
    } else if (r.Ok()) {
        ASSERT_EQ(r.ranges.size(), size_t(c.next.programmers));
        EXPECT_EQ(r.ranges.front().overlaps.size(), c.overlaps);
        recorded += r.ranges.size();
    }
    // A refusal records nothing; whatever was recorded is there after a reopen.
    ledger.reset();
    ledger = Open(Path());
    ASSERT_TRUE(ledger);
    const std::vector<ListedRange> all = All(*ledger);
    EXPECT_EQ(all.size(), recorded);
    if (r.Ok() && c.overlaps > 0) {
        EXPECT_TRUE(all.front().range.allowedOverlap);
        EXPECT_EQ(all.front().earlier.size(), c.overlaps);
        EXPECT_TRUE(all.front().earlier.front().allowed);
    }
}

const Code LE_AT_FF00{0x0800FF00, 4, false, 1, 1, 1000};

INSTANTIATE_TEST_SUITE_P(
    Table, LedgerRules,
    ::testing::Values(
        RuleCase{"NextRange", {Code{}}, Code{.first = 1001}, LedgerError::None, 0, false},
        RuleCase{"SharedNumber", {Code{}}, Code{.first = 901}, LedgerError::Overlap, 1, false},
        RuleCase{"SameRangeTwice", {Code{}}, Code{}, LedgerError::Overlap, 1, false},
        RuleCase{
            "OtherAddress", {Code{}}, Code{.address = 0x08004004}, LedgerError::None, 0, false},
        RuleCase{"OtherWidth", {Code{}}, Code{.width = 2}, LedgerError::None, 0, false},
        RuleCase{"InterleavedSteps",
                 {Code{.first = 1, .step = 2, .count = 500}},
                 Code{.first = 2, .step = 2, .count = 500},
                 LedgerError::None,
                 0,
                 false},
        RuleCase{"DescendingIntoEarlier",
                 {Code{}},
                 Code{.first = 1500, .step = -1},
                 LedgerError::Overlap,
                 1,
                 false},
        // 16777216 in big-endian order is the bytes of 1 in little-endian order.
        RuleCase{"OtherByteOrder",
                 {LE_AT_FF00},
                 Code{0x0800FF00, 4, true, 16777216, 1, 1000},
                 LedgerError::Overlap,
                 1,
                 false},
        RuleCase{"OtherByteOrderAllowed",
                 {LE_AT_FF00},
                 Code{0x0800FF00, 4, true, 16777216, 1, 1000, 1, true},
                 LedgerError::None,
                 1,
                 false},
        RuleCase{"OverlapAllowed",
                 {Code{}, Code{.first = 1001}},
                 Code{.first = 900, .count = 200, .allow = true},
                 LedgerError::None,
                 2,
                 false},
        RuleCase{"UnboundedNarrow",
                 {},
                 Code{.width = 2, .count = std::nullopt},
                 LedgerError::Unbounded,
                 0,
                 false},
        RuleCase{"UnboundedOneByte",
                 {},
                 Code{.width = 1, .step = -1, .count = std::nullopt},
                 LedgerError::Unbounded,
                 0,
                 false},
        RuleCase{"UnboundedFourBytes", {}, Code{.count = std::nullopt}, LedgerError::None, 0, true},
        RuleCase{"UnboundedReachesLater",
                 {Code{.first = 2000000000}},
                 Code{.first = 5, .count = std::nullopt},
                 LedgerError::Overlap,
                 1,
                 true},
        RuleCase{"UnboundedDownReachesZero",
                 {Code{.first = 0, .count = 10}},
                 Code{.first = 100, .step = -3, .count = std::nullopt},
                 LedgerError::Overlap,
                 1,
                 true},
        RuleCase{"AfterUnbounded",
                 {Code{.first = 100, .count = std::nullopt}},
                 Code{.first = 2147483000, .count = 10},
                 LedgerError::Overlap,
                 1,
                 false},
        RuleCase{"StillCodesNeverRepeat",
                 {Code{.first = 7, .step = 0, .count = std::nullopt}},
                 Code{.first = 7, .step = 0, .count = std::nullopt},
                 LedgerError::None,
                 0,
                 false},
        RuleCase{"MovingOverStill",
                 {Code{.first = 7, .step = 0, .count = std::nullopt}},
                 Code{.first = 1, .count = 10},
                 LedgerError::Overlap,
                 1,
                 false},
        RuleCase{"StillInsideMoving",
                 {Code{}},
                 Code{.first = 500, .step = 0},
                 LedgerError::Overlap,
                 1,
                 false},
        RuleCase{"InsideOneLongRange",
                 {Code{.first = 0, .count = 100000000}},
                 Code{.first = 99999999, .count = 1},
                 LedgerError::Overlap,
                 1,
                 false},
        RuleCase{"OverManyShortRanges",
                 {Code{.first = 1, .count = 10}, Code{.first = 11, .count = 10},
                  Code{.first = 21, .count = 10}},
                 Code{.first = 5, .count = 20},
                 LedgerError::Overlap,
                 3,
                 false},
        RuleCase{"ProgrammersApart",
                 {},
                 Code{.count = 10, .programmers = 3},
                 LedgerError::None,
                 0,
                 false},
        RuleCase{"SecondProgrammerRepeats",
                 {Code{.first = 15, .count = 1}},
                 Code{.count = 10, .programmers = 3},
                 LedgerError::Overlap,
                 1,
                 false},
        RuleCase{"CountZeroHoldsNothing", {Code{}}, Code{.count = 0}, LedgerError::None, 0, false},
        RuleCase{"BeyondWidth",
                 {},
                 Code{.width = 1, .first = 250, .count = 10},
                 LedgerError::Serials,
                 0,
                 false}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST_F(LedgerTest, RefusalNamesTheEarlierRange) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    ReserveRequest first = RequestOf(Code{});
    first.run.time = "2024-04-30T08:15:00+02:00";
    first.run.station = "hall-b";
    first.programmers = {"/dev/hidraw3"};
    first.run.jobFile = "line.tarvexjob";
    ASSERT_TRUE(ledger->Reserve(first).Ok());
    const Reservation again = ledger->Reserve(RequestOf(Code{.first = 950}));
    ASSERT_EQ(again.status.error, LedgerError::Overlap);
    for (const char* part : {"2024-04-30T08:15:00+02:00", "app.hex", "hall-b", "/dev/hidraw3",
                             "line.tarvexjob", "first repeated number is 950"}) {
        EXPECT_NE(again.status.message.find(part), std::string::npos)
            << part << " in: " << again.status.message;
    }
}

struct CursorCase {
    const char* name;
    int32_t step;
    std::vector<std::optional<int64_t>> fileNext;  // the job file's next_serial at each run
    std::vector<int32_t> firsts;                   // where each run starts
    std::optional<int64_t> cursor;                 // afterwards
};

class LedgerCursor : public LedgerTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(LedgerCursor, StartsFurtherOn) {
    const CursorCase& c = GetParam();
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    for (size_t i = 0; i < c.fileNext.size(); ++i) {
        ReserveRequest request = RequestOf(Code{.first = 100, .step = c.step, .count = 10});
        request.run.jobId = "6f1c1a52-job";
        request.jobNextSerial = c.fileNext[i];
        const Reservation r = ledger->Reserve(request);
        ASSERT_TRUE(r.Ok()) << r.status.message;
        EXPECT_EQ(r.ranges.at(0).range.first, c.firsts.at(i)) << "run " << i;
    }
    std::optional<int64_t> cursor;
    ASSERT_TRUE(ledger->JobCursor("6f1c1a52-job", cursor).Ok());
    EXPECT_EQ(cursor, c.cursor);
    std::optional<int64_t> other;
    ASSERT_TRUE(ledger->JobCursor("another-job", other).Ok());
    EXPECT_FALSE(other);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LedgerCursor,
    ::testing::Values(
        // Two copies of one job file: neither moved on, the ledger did.
        CursorCase{"CopiesOfOneFile", 1, {100, 100, 100}, {100, 110, 120}, 130},
        // A job file carried in from a station that got further.
        CursorCase{"FileFurtherOn", 1, {100, 500}, {100, 500}, 510},
        CursorCase{"FileBehind", 1, {100, 50}, {100, 110}, 120},
        CursorCase{"Descending", -1, {100, 100, 95}, {100, 90, 80}, 70},
        CursorCase{"NoFileValue", 2, {std::nullopt, std::nullopt}, {100, 120}, 140},
        CursorCase{"StillCode", 0, {100, 100}, {100, 100}, std::nullopt}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.name); });

TEST_F(LedgerTest, UsedUpJobAndRefusedRunLeaveTheCursor) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    ReserveRequest request = RequestOf(Code{.width = 1, .first = 200, .count = 50});
    request.run.jobId = "j";
    ASSERT_TRUE(ledger->Reserve(request).Ok());
    const Reservation full = ledger->Reserve(request);  // 250 … 299 does not fit one byte
    EXPECT_EQ(full.status.error, LedgerError::UsedUp) << full.status.message;
    std::optional<int64_t> cursor;
    ASSERT_TRUE(ledger->JobCursor("j", cursor).Ok());
    EXPECT_EQ(cursor, 250);
    // A 4-byte code without count limit takes every number to the end.
    ReserveRequest open = RequestOf(Code{.address = 0x100, .count = std::nullopt});
    open.run.jobId = "k";
    const Reservation toEnd = ledger->Reserve(open);
    ASSERT_TRUE(toEnd.Ok()) << toEnd.status.message;
    EXPECT_TRUE(toEnd.toEnd);
    EXPECT_EQ(toEnd.nextSerial, int64_t(2147483647) + 1);
    EXPECT_EQ(ledger->Reserve(open).status.error, LedgerError::UsedUp);
}

TEST_F(LedgerTest, OutcomesAndListing) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    ReserveRequest job = RequestOf(Code{.count = 10, .programmers = 2});
    job.run.jobId = "line";
    const Reservation a = ledger->Reserve(job);
    ASSERT_TRUE(a.Ok());
    ReserveRequest here = RequestOf(Code{.address = 0x2000, .count = 5});
    here.run.station.clear();  // this computer
    ASSERT_TRUE(ledger->Reserve(here).Ok());
    const Reservation c = ledger->Reserve(RequestOf(Code{.first = 5, .count = 3, .allow = true}));
    ASSERT_TRUE(c.Ok());
    EXPECT_TRUE(ledger->RecordOutcome(a.ranges[0].id, RangeOutcome::Prepared, true).Ok());
    EXPECT_TRUE(ledger->RecordOutcome(a.ranges[1].id, RangeOutcome::Cancelled, false).Ok());
    EXPECT_EQ(ledger->RecordOutcome(9999, RangeOutcome::Failed, false).error,
              LedgerError::NoSuchRange);

    // The slot with the newest range first, newest first within it.
    const std::vector<ListedRange> all = All(*ledger);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].range.id, c.ranges[0].id);
    EXPECT_EQ(all[1].range.id, a.ranges[1].id);
    EXPECT_EQ(all[2].range.id, a.ranges[0].id);
    EXPECT_EQ(all[3].range.range.address, 0x2000u);
    EXPECT_EQ(all[3].range.station, HostName());
    EXPECT_FALSE(HostName().empty());
    ASSERT_EQ(all[0].earlier.size(), 1u);
    EXPECT_EQ(all[0].earlier[0].id, a.ranges[0].id);
    EXPECT_EQ(all[0].earlier[0].value, 5);
    ASSERT_EQ(all[2].later.size(), 1u);
    EXPECT_TRUE(all[2].later[0].allowed);
    EXPECT_EQ(all[1].range.outcome, RangeOutcome::Cancelled);
    EXPECT_EQ(all[1].range.mayHold, false);
    EXPECT_EQ(all[2].range.outcome, RangeOutcome::Prepared);
    EXPECT_EQ(all[3].range.outcome, RangeOutcome::Reserved);
    EXPECT_FALSE(all[3].range.mayHold);
    EXPECT_EQ(All(*ledger, ListFilter{std::nullopt, "line"}).size(), 2u);
    EXPECT_EQ(All(*ledger, ListFilter{0x2000, ""}).size(), 1u);
    size_t seen = 0;
    EXPECT_TRUE(ledger->List({}, [&](const ListedRange&) { return ++seen < 2; }).Ok());
    EXPECT_EQ(seen, 2u);
}

// Runs SQL on a file directly, as another program would.
void Sql(const std::string& path, const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
        auto ledger = Open(good);
        ASSERT_TRUE(ledger);
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(ledger->Reserve(RequestOf(Code{.first = 1 + 10 * i, .count = 10})).Ok());
        }
    }
    const std::string path = Path();
    GetParam().make(path, ReadBytes(good));
    LedgerOpenOptions options;
    options.create = false;
    LedgerOpen opened = OpenLedger(path, options);
    LedgerStatus status = opened.status;
    if (status.Ok()) {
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
                              Sql(p, "CREATE TABLE ranges(x); INSERT INTO ranges VALUES (1);");
                          },
                          LedgerError::NotALedger},
                      UntrustedCase{"NewerSchema",
                                    [](const std::string& p, const std::string& bytes) {
                                        WriteFile(p, bytes);
                                        Sql(p, "UPDATE ledger_schema SET version = 99");
                                    },
                                    LedgerError::NewerSchema},
                      UntrustedCase{"HeaderOverwritten",
                                    [](const std::string& p, const std::string& bytes) {
                                        WriteFile(p, std::string(100, 'x') + bytes.substr(100));
                                    },
                                    LedgerError::NotALedger},
                      UntrustedCase{"PagesOverwritten",
                                    [](const std::string& p, const std::string& bytes) {
                                        std::string broken = bytes;
                                        for (size_t i = 4096; i < broken.size(); ++i) {
                                            broken[i] = char(0xA5 ^ (i * 7));
                                        }
                                        WriteFile(p, broken);
                                    },
                                    LedgerError::Damaged},
                      UntrustedCase{"CutShort",
                                    [](const std::string& p, const std::string& bytes) {
                                        WriteFile(p, bytes.substr(0, bytes.size() / 2));
                                    },
                                    LedgerError::Damaged}),
    [](const ::testing::TestParamInfo<UntrustedCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(LedgerTest, BusyPastTheWaitIsRefused) {
    const std::string path = Path();
    ASSERT_TRUE(Open(path));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    LedgerOpenOptions options;
    options.busyWait = std::chrono::milliseconds(200);
    LedgerOpen opened = OpenLedger(path, options);
    ASSERT_TRUE(opened.status.Ok()) << opened.status.message;
    const Reservation r = opened.ledger->Reserve(RequestOf(Code{}));
    EXPECT_EQ(r.status.error, LedgerError::Busy) << r.status.message;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(opened.ledger->Reserve(RequestOf(Code{})).Ok());
}

#ifndef _WIN32
TEST_F(LedgerTest, ReadOnlyFileIsRefused) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes read-only files";
    }
    const std::string path = Path();
    ASSERT_TRUE(Open(path));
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
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Reservation r = ledger->Reserve(RequestOf(Code{}));
    setrlimit(RLIMIT_FSIZE, &old);
    // SQLite tells a full disk from a failing one only when the system's
    // reason survives until it reports.
    EXPECT_TRUE(r.status.error == LedgerError::Full || r.status.error == LedgerError::Io)
        << r.status.message;
    EXPECT_NE(r.status.message.find("cannot be written"), std::string::npos) << r.status.message;
    EXPECT_TRUE(ledger->Reserve(RequestOf(Code{.first = 2000})).Ok());
    EXPECT_EQ(All(*ledger).size(), 1u);
}
#endif

TEST_F(LedgerTest, ImportsEveryFormatOnce) {
    const std::string log = m_dir.File("jobs.jsonl");
    const std::string newer =
        R"({"time":"2024-05-01T10:00:00+02:00","kind":"download","device":"sim:0","file":"a.hex","sha256":"ab","rolling":{"enabled":true,"address":134234112,"initial":1,"step":1,"width":4,"order":"le"},"count_limit":1000,"serials":{"address":134234112,"width":4,"order":"le","step":1,"first":1,"last":1000,"count":1000},"job_file":"line.tarvexjob","ok":true,"message":""})";
    // Before "serials": the range from "rolling" and the options' count limit.
    const std::string older =
        R"({"time":"2023-01-01T09:00:00+08:00","kind":"download","device":"sim:1","file":"b.hex","options":{"count_limit":true},"count_limit":500,"rolling":{"enabled":true,"address":134234112,"initial":2001,"step":2,"width":4,"order":"le"},"ok":false,"message":"x"})";
    const std::string olderRepeat =
        R"({"time":"2023-01-01T09:00:01+08:00","kind":"download","device":"sim:2","file":"b.hex","options":{"count_limit":true},"count_limit":500,"rolling":{"enabled":true,"address":134234112,"initial":2001,"step":2,"width":4,"order":"le"},"ok":true,"message":""})";
    const std::string unlimited =
        R"({"time":"2023-01-02T09:00:00+08:00","kind":"download","device":"sim:0","file":"c.hex","options":{"count_limit":false},"count_limit":0,"rolling":{"enabled":true,"address":4096,"initial":7,"step":0,"width":2,"order":"be"},"ok":true,"message":""})";
    const std::string noCode =
        R"({"time":"2023-01-02T09:00:00+08:00","kind":"download","device":"sim:0","rolling":{"enabled":false,"address":0,"initial":0,"step":1,"width":4,"order":"le"},"ok":true})";
    const std::string verify = R"({"time":"t","kind":"verify","device":"sim:0","ok":true})";
    const std::string hugeCount =
        R"({"time":"t","kind":"download","device":"sim:0","serials":{"address":1,"width":4,"order":"le","step":1,"first":1,"count":3000000000},"ok":true})";
    const std::string badOrder =
        R"({"time":"t","kind":"download","device":"sim:0","options":null,"rolling":{"enabled":true,"address":1,"initial":1,"step":1,"width":4,"order":"middle"},"ok":true})";
    WriteFile(log, newer + "\n" + older + "\r\n" + olderRepeat + "\n\n" + unlimited + "\n" +
                       noCode + "\n" + verify + "\n" + hugeCount + "\n" +
                       std::string("{\"ti\0me", 7) + "\n" + badOrder + "\n" + newer.substr(0, 80));
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    const LogImport first = ImportJobLog(*ledger, log, "line-2", 3);
    ASSERT_TRUE(first.status.Ok()) << first.status.message;
    EXPECT_EQ(first.lines, 11u);
    EXPECT_EQ(first.counts.recorded, 4u);
    EXPECT_EQ(first.counts.overlapping, 1u);  // the old run that gave two programmers one range
    EXPECT_EQ(first.withoutRange, 2u);
    EXPECT_EQ(first.unreadable, (std::vector<size_t>{8, 9, 10, 11}));
    EXPECT_FALSE(first.Complete());

    const LogImport second = ImportJobLog(*ledger, log, "line-2");
    ASSERT_TRUE(second.status.Ok());
    EXPECT_EQ(second.counts.recorded, 0u);
    EXPECT_EQ(second.counts.known, 4u);

    const std::vector<ListedRange> all = All(*ledger);
    ASSERT_EQ(all.size(), 4u);
    std::map<std::string, LedgerRange> byProgrammerFile;
    for (const ListedRange& r : all) {
        EXPECT_TRUE(r.range.imported);
        EXPECT_EQ(r.range.station, "line-2");
        byProgrammerFile[r.range.programmer + r.range.file] = r.range;
    }
    const LedgerRange& b = byProgrammerFile.at("sim:1b.hex");
    EXPECT_EQ(b.range, (SerialRange{0x08004000, 4, false, 2, 2001, 500}));
    EXPECT_EQ(b.outcome, RangeOutcome::Failed);
    const LedgerRange& c = byProgrammerFile.at("sim:0c.hex");
    EXPECT_EQ(c.range, (SerialRange{4096, 2, true, 0, 7, std::nullopt}));
    const LedgerRange& a = byProgrammerFile.at("sim:0a.hex");
    EXPECT_EQ(a.jobFile, "line.tarvexjob");
    EXPECT_EQ(a.outcome, RangeOutcome::Prepared);

    // The imported history refuses a repeat like any reservation.
    EXPECT_EQ(ledger->Reserve(RequestOf(Code{.first = 2999, .count = 1})).status.error,
              LedgerError::Overlap);
}

TEST_F(LedgerTest, ImportKnowsTheRunsItRecordedItself) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    ReserveRequest request = RequestOf(Code{});
    request.programmers = {"sim:0"};
    ASSERT_TRUE(ledger->Reserve(request).Ok());
    const std::string log = m_dir.File("jobs.jsonl");
    WriteFile(
        log,
        R"({"time":"2024-05-01T10:00:00+02:00","kind":"download","device":"sim:0","file":"app.hex","serials":{"address":134234112,"width":4,"order":"le","step":1,"first":1,"last":1000,"count":1000},"ok":true})"
        "\n");
    const LogImport imported = ImportJobLog(*ledger, log, "line-2");
    ASSERT_TRUE(imported.Complete()) << imported.status.message;
    EXPECT_EQ(imported.counts.known, 1u);
    EXPECT_EQ(All(*ledger).size(), 1u);
}

// A programmer back at a station: its count goes against the newest range
// its identity was given with the stored job's address, width, order, step
// and first value, and against nothing else.
TEST_F(LedgerTest, UsedGoesToTheProgrammersRange) {
    auto ledger = Open(Path());
    ASSERT_TRUE(ledger);
    ReserveRequest first = RequestOf(Code{.first = 1, .count = 10, .programmers = 2});
    first.identities = {"SIM00000", "SIM00001"};
    const Reservation a = ledger->Reserve(first);
    ASSERT_TRUE(a.Ok()) << a.status.message;
    // The same programmer given the same range again, on purpose: the newer one.
    ReserveRequest again = RequestOf(Code{.first = 1, .count = 10, .allow = true});
    again.identities = {"SIM00000"};
    const Reservation b = ledger->Reserve(again);
    ASSERT_TRUE(b.Ok()) << b.status.message;

    const auto report = [](std::string identity, int32_t firstValue) {
        UsedReport r;
        r.identity = std::move(identity);
        r.address = 0x08004000;
        r.width = 4;
        r.first = firstValue;
        r.step = 1;
        r.used = 7;
        r.time = "2024-05-02T08:00:00+02:00";
        return r;
    };
    const struct {
        const char* name;
        UsedReport report;
        int64_t range;  // 0: none
    } cases[] = {
        {"the newest of two", report("SIM00000", 1), b.ranges[0].id},
        {"the second programmer's", report("SIM00001", 11), a.ranges[1].id},
        {"another programmer's first value", report("SIM00001", 1), 0},
        {"no identity", report("", 1), 0},
        {"another address",
         [&] {
             UsedReport r = report("SIM00000", 1);
             r.address = 0x2000;
             return r;
         }(),
         0},
        {"another step",
         [&] {
             UsedReport r = report("SIM00000", 1);
             r.step = 2;
             return r;
         }(),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t id = -1;
        const LedgerStatus status = ledger->RecordUsed(c.report, id);
        EXPECT_EQ(id, c.range);
        EXPECT_EQ(status.error, c.range ? LedgerError::None : LedgerError::NoSuchRange)
            << status.message;
    }
    const auto byId = [&] {
        std::map<int64_t, LedgerRange> ranges;
        for (const ListedRange& listed : All(*ledger)) {
            ranges[listed.range.id] = listed.range;
        }
        return ranges;
    };
    std::map<int64_t, LedgerRange> ranges = byId();
    EXPECT_EQ(ranges[a.ranges[0].id].identity, "SIM00000");
    EXPECT_EQ(ranges[a.ranges[0].id].used, std::nullopt);
    EXPECT_EQ(ranges[a.ranges[1].id].used, 7);
    EXPECT_EQ(ranges[a.ranges[1].id].usedTime, "2024-05-02T08:00:00+02:00");
    EXPECT_EQ(ranges[b.ranges[0].id].used, 7);
    // Seen again later, further on: the newer count stands.
    UsedReport later = report("SIM00001", 11);
    later.used = 9;
    int64_t id = 0;
    ASSERT_TRUE(ledger->RecordUsed(later, id).Ok());
    EXPECT_EQ(byId()[a.ranges[1].id].used, 9);
}

// A ledger written by the build before identities: opened, it is moved on to
// the current schema in place, its ranges kept and its refusals as before.
TEST_F(LedgerTest, SchemaOneIsMigrated) {
    const std::string path = Path();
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
        auto ledger = Open(path);
        ASSERT_TRUE(ledger);
        ASSERT_TRUE(ledger->Reserve(RequestOf(Code{.first = 1, .count = 10})).Ok());
    }
    Sql(path, "UPDATE ranges SET identity = 'x'");  // the column is there now
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT version FROM ledger_schema", -1, &version, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), 2);
    sqlite3_finalize(version);
    sqlite3_close(db);

    auto ledger = Open(path);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->Reserve(RequestOf(Code{.first = 5, .count = 10})).status.error,
              LedgerError::Overlap);
    ReserveRequest next = RequestOf(Code{.first = 11, .count = 10});
    next.identities = {"SIM00000"};
    ASSERT_TRUE(ledger->Reserve(next).Ok());
    const std::vector<ListedRange> all = All(*ledger);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].range.identity, "SIM00000");
    EXPECT_EQ(all[1].range.identity, "x");
}

#ifndef _WIN32
// Reserver processes on one ledger, some killed at any instant: afterwards the
// ledger opens, no two ranges share a number, and every range a process was
// told it got is there.
TEST_F(LedgerTest, ProcessesReservingAtOnceWithKills) {
    const std::string path = Path();
    ASSERT_TRUE(Open(path));
    struct Child {
        pid_t pid = 0;
        std::string out;
    };
    const auto spawn = [&](const std::string& mode, int n) {
        Child child;
        child.out = m_dir.File("out-" + std::to_string(n) + ".txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string program = TARVEX_LEDGER_RESERVER;
        std::vector<char*> argv = {program.data(), const_cast<char*>(path.c_str()),
                                   const_cast<char*>(mode.c_str()), nullptr};
        EXPECT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        return child;
    };
    std::vector<Child> children;
    for (int n = 0; n < 6; ++n) {
        children.push_back(spawn("job", n));
    }
    for (int n = 6; n < 10; ++n) {
        children.push_back(spawn("plain", n));
    }
    for (int kill = 0; kill < 3; ++kill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 30 * kill));
        ::kill(children[size_t(kill) * 2].pid, SIGKILL);
    }
    std::set<int64_t> told;
    int plainOk = 0;
    int plainRefused = 0;
    int killed = 0;
    for (Child& child : children) {
        int status = 0;
        waitpid(child.pid, &status, 0);
        killed += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1 : 0;
        std::istringstream lines(ReadBytes(child.out));
        std::string word;
        while (lines >> word) {
            if (word == "range") {
                int64_t id = 0;
                lines >> id;
                told.insert(id);
            } else if (word == "plain-ok") {
                ++plainOk;
            } else if (word == "plain-refused") {
                ++plainRefused;
            }
        }
    }
    EXPECT_GE(killed, 1);   // some died in the middle of their runs
    EXPECT_EQ(plainOk, 1);  // one plain range, four runs racing for it
    EXPECT_EQ(plainRefused, 3);
    auto ledger = Open(path);
    ASSERT_TRUE(ledger);
    std::vector<LedgerRange> ranges;
    ASSERT_TRUE(ledger
                    ->List({},
                           [&](const ListedRange& r) {
                               ranges.push_back(r.range);
                               EXPECT_TRUE(r.earlier.empty());
                               return true;
                           })
                    .Ok());
    std::set<int64_t> held;
    for (const LedgerRange& r : ranges) {
        held.insert(r.id);
    }
    for (int64_t id : told) {
        EXPECT_TRUE(held.count(id)) << "range " << id << " was handed out but is not held";
    }
    EXPECT_GT(told.size(), 20u);
    for (size_t i = 0; i < ranges.size(); ++i) {
        for (size_t j = i + 1; j < ranges.size(); ++j) {
            if (ranges[i].range.address == ranges[j].range.address) {
                EXPECT_FALSE(SharedSerial(ranges[i].range, ranges[j].range))
                    << ranges[i].id << " and " << ranges[j].id;
            }
        }
    }
}
#endif

}  // namespace
}  // namespace tarvex
