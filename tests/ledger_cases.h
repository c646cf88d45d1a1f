/*
 * Drives a ledger through its public calls and compares what it answers with what it lists
 * afterwards. RequestOf expands a short Code into a full ReserveRequest; RuleCases and CursorCases
 * supply rows, and CheckRule and CheckCursor each run one of them. The remaining checks are fixed
 * sequences in which later steps rely on the ranges recorded by earlier ones. Checks that compare
 * the size of the listing need a ledger that starts without ranges. Those that take a LedgerOpener
 * open the ledger themselves, to see what is stored and not just what one object remembers.
 */
#pragma once

// What every ledger engine is held to, whatever it keeps its ranges in: the
// table of rules, job cursors, outcomes and the listing, the job log's
// history, and processes reserving at once while some are killed. Each
// engine's suite runs these against a real ledger of its kind.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare environ; the reserver processes are given it as their
// environment.
extern char** environ;
#endif

namespace tarvex::ledger_cases {

using testing::WriteFile;
using LedgerOpener = std::function<std::unique_ptr<Ledger>()>;

// The callback returns true to be given the next range; returning false would end the listing
// early. A failing List is reported as a test failure, and the ranges seen up to then are still
// returned.
inline std::vector<ListedRange> ListAll(Ledger& ledger, const ListFilter& filter = {}) {
    std::vector<ListedRange> all;
    const LedgerStatus status = ledger.List(filter, [&](const ListedRange& r) {
        all.push_back(r);
        return true;
    });
    EXPECT_TRUE(status.Ok()) << status.message;
    return all;
}

// Binary mode keeps line ends as they are. A file that cannot be opened gives empty text.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The defaults describe one programmer given the numbers 1 to 1000 as four little-endian bytes, so
// a row names only what differs from that.
struct Code {
    // The same address as the decimal 134234112 in the job-log lines further down.
    uint32_t address = 0x08004000;
    int width = 4;
    bool be = false;
    int32_t first = 1;
    int32_t step = 1;
    // None means no limit: the range runs on as far as the numbers go.
    std::optional<int32_t> count = 1000;
    int programmers = 1;
    bool allow = false;
};

// The values of `run` are fixed, and checks rely on them: CheckOutcomeRecordedOnce names this
// exact time to identify the run. The file name is a parameter so that a refusal can be seen to
// name the earlier run's file.
inline ReserveRequest RequestOf(const Code& c, const std::string& file = "app.hex") {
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
    // The low two bits hold the width less one and the bit of value 4 marks big-endian: four bytes
    // little-endian give 3, four bytes big-endian 7, two bytes little-endian 1.
    request.rolling.format = uint8_t((c.width - 1) | (c.be ? 4 : 0));
    request.countLimit = c.count;
    // A successful reservation yields one range for each programmer listed here, in this order.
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
    // The expected Reservation::toEnd. It is true in the rows where `next` has no count, is four
    // bytes wide and moves; it is false for a code with step 0 and where the missing count is
    // itself refused.
    bool toEnd;
    // On a server, where its guard (coarser than the exact test) decides otherwise.
    std::optional<LedgerError> onServer = std::nullopt;
};

// The bytes of 1 to 1000 in little-endian order, for the rows that reserve the same address in the
// other byte order.
inline const Code LE_AT_FF00{0x0800FF00, 4, false, 1, 1, 1000};

// Some rows by their numbers: SharedNumber starts at 901 and so repeats 901 to 1000.
// InterleavedSteps sets 1, 3 .. 999 against 2, 4 .. 1000, which share nothing although their spans
// meet. UnboundedDownReachesZero counts 100, 97 .. 7, 4, 1 into the earlier 0 to 9. In
// SecondProgrammerRepeats the first programmer gets 1 to 10 and the second 11 to 20, where 15 is
// taken. BeyondWidth would need 250 to 259 in one byte, which ends at 255.
inline std::vector<RuleCase> RuleCases() {
    return {
        RuleCase{"NextRange", {Code{}}, Code{.first = 1001}, LedgerError::None, 0, false},
        RuleCase{"SharedNumber", {Code{}}, Code{.first = 901}, LedgerError::Overlap, 1, false},
        RuleCase{"SameRangeTwice", {Code{}}, Code{}, LedgerError::Overlap, 1, false},
        RuleCase{
            "OtherAddress", {Code{}}, Code{.address = 0x08004004}, LedgerError::None, 0, false},
        RuleCase{"OtherWidth", {Code{}}, Code{.width = 2}, LedgerError::None, 0, false},
        // The server's guard refuses spans that meet, numbers shared or not.
        RuleCase{"InterleavedSteps",
                 {Code{.first = 1, .step = 2, .count = 500}},
                 Code{.first = 2, .step = 2, .count = 500},
                 LedgerError::None,
                 0,
                 false,
                 LedgerError::Overlap},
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
                 false}};
}

// Records `before`, then tries `next`: refused or recorded as the case says,
// and whatever was recorded is there when the ledger is opened again.
inline void CheckRule(const RuleCase& c, const LedgerOpener& open, LedgerError expect) {
    // `expect` is separate from c.expect so that a suite can pass the row's onServer value where
    // the engine's guard decides otherwise.
    auto ledger = open();
    ASSERT_TRUE(ledger);
    // Counts ranges, not requests, since one request records a range for each of its programmers.
    size_t recorded = 0;
    for (const Code& code : c.before) {
        const Reservation earlier = ledger->Reserve(RequestOf(code, "earlier.hex"));
        ASSERT_TRUE(earlier.Ok()) << earlier.status.message;
        recorded += earlier.ranges.size();
    }
    const Reservation r = ledger->Reserve(RequestOf(c.next));
    EXPECT_EQ(r.status.error, expect) << r.status.message;
    EXPECT_EQ(r.toEnd, c.toEnd);
    // For InterleavedSteps on a server this means a refusal with no conflicts listed, as no number
    // is really shared, while the message still has to name the earlier file.
    if (expect == LedgerError::Overlap) {
        EXPECT_EQ(r.conflicts.size(), c.overlaps);
        EXPECT_NE(r.status.message.find("earlier.hex"), std::string::npos) << r.status.message;
    } else if (r.Ok()) {
        // A count of 0 still yields a range: CountZeroHoldsNothing expects one here and finds it
        // in the listing afterwards.
        ASSERT_EQ(r.ranges.size(), size_t(c.next.programmers));
        EXPECT_EQ(r.ranges.front().overlaps.size(), c.overlaps);
        recorded += r.ranges.size();
    }
    // The old object is closed before the ledger is opened again, so the listing below can come
    // only from what was stored.
    ledger.reset();
    ledger = open();
    ASSERT_TRUE(ledger);
    const std::vector<ListedRange> all = ListAll(*ledger);
    EXPECT_EQ(all.size(), recorded);
    // A successful reservation with overlaps is one that allowed them. The listing puts the newest
    // range first, so front() is the one just made, and its list of earlier ranges must have as
    // many entries as the reservation reported.
    if (r.Ok() && c.overlaps > 0) {
        EXPECT_TRUE(all.front().range.allowedOverlap);
        EXPECT_EQ(all.front().earlier.size(), c.overlaps);
        EXPECT_TRUE(all.front().earlier.front().allowed);
    }
}

// One job reserved several times in a row, ten numbers at each run. fileNext and firsts have one
// entry per run and must be equally long.
struct CursorCase {
    const char* name;
    int32_t step;
    std::vector<std::optional<int64_t>> fileNext;  // the job file's next_serial at each run
    std::vector<int32_t> firsts;                   // where each run starts
    // None for a code that does not move, as it has no next number.
    std::optional<int64_t> cursor;                 // afterwards
};

// The start of a run is whichever of the file's value and the ledger's cursor is further on in the
// direction of the step. In Descending the ledger stands at 80 after two runs from 100, so the
// file's 95 is behind it and the third run starts at 80. In NoFileValue ten numbers with step 2
// take 100 to 118, so the next run starts at 120 and the cursor ends at 140.
inline std::vector<CursorCase> CursorCases() {
    return {// Two copies of one job file: neither moved on, the ledger did.
            CursorCase{"CopiesOfOneFile", 1, {100, 100, 100}, {100, 110, 120}, 130},
            // A job file carried in from a station that got further.
            CursorCase{"FileFurtherOn", 1, {100, 500}, {100, 500}, 510},
            CursorCase{"FileBehind", 1, {100, 50}, {100, 110}, 120},
            CursorCase{"Descending", -1, {100, 100, 95}, {100, 90, 80}, 70},
            CursorCase{"NoFileValue", 2, {std::nullopt, std::nullopt}, {100, 120}, 140},
            CursorCase{"StillCode", 0, {100, 100}, {100, 100}, std::nullopt}};
}

inline void CheckCursor(const CursorCase& c, Ledger& ledger) {
    for (size_t i = 0; i < c.fileNext.size(); ++i) {
        // Every request asks for 100 as its first value, so a later start can come only from the
        // cursor or the job file.
        ReserveRequest request = RequestOf(Code{.first = 100, .step = c.step, .count = 10});
        request.run.jobId = "6f1c1a52-job";
        request.jobNextSerial = c.fileNext[i];
        const Reservation r = ledger.Reserve(request);
        ASSERT_TRUE(r.Ok()) << r.status.message;
        EXPECT_EQ(r.ranges.at(0).range.first, c.firsts.at(i)) << "run " << i;
    }
    std::optional<int64_t> cursor;
    ASSERT_TRUE(ledger.JobCursor("6f1c1a52-job", cursor).Ok());
    EXPECT_EQ(cursor, c.cursor);
    // A job that never reserved has no cursor: the runs above must not leak into another job's.
    std::optional<int64_t> other;
    ASSERT_TRUE(ledger.JobCursor("another-job", other).Ok());
    EXPECT_FALSE(other);
}

// Outcomes added to ranges, and the listing's order, overlaps and filters.
inline void CheckOutcomesAndListing(Ledger& ledger) {
    // Gives sim:0 the numbers 1 to 10 and sim:1 the numbers 11 to 20, both under the job "line".
    ReserveRequest job = RequestOf(Code{.count = 10, .programmers = 2});
    job.run.jobId = "line";
    const Reservation a = ledger.Reserve(job);
    ASSERT_TRUE(a.Ok());
    ReserveRequest here = RequestOf(Code{.address = 0x2000, .count = 5});
    // An empty station is filled in by the ledger with the host name, which the listing is checked
    // for below.
    here.run.station.clear();  // this computer
    ASSERT_TRUE(ledger.Reserve(here).Ok());
    // 5 to 7 lie inside the range of sim:0, so this has to be allowed, and it links the two
    // ranges: one as earlier, the other as later.
    const Reservation c = ledger.Reserve(RequestOf(Code{.first = 5, .count = 3, .allow = true}));
    ASSERT_TRUE(c.Ok());
    EXPECT_TRUE(ledger.RecordOutcome(a.ranges[0].id, RangeOutcome::Prepared, true).Ok());
    EXPECT_TRUE(ledger.RecordOutcome(a.ranges[1].id, RangeOutcome::Cancelled, false).Ok());
    EXPECT_EQ(ledger.RecordOutcome(9999, RangeOutcome::Failed, false).error,
              LedgerError::NoSuchRange);

    // The slot with the newest range first, newest first within it.
    const std::vector<ListedRange> all = ListAll(ledger);
    // Two ranges from the job, one at 0x2000 and the allowed repeat. The range at 0x2000 is newer
    // than the job's two but comes last, because the newest range of all belongs to the other
    // slot.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].range.id, c.ranges[0].id);
    EXPECT_EQ(all[1].range.id, a.ranges[1].id);
    EXPECT_EQ(all[2].range.id, a.ranges[0].id);
    EXPECT_EQ(all[3].range.range.address, 0x2000u);
    EXPECT_EQ(all[3].range.station, HostName());
    EXPECT_FALSE(HostName().empty());
    ASSERT_EQ(all[0].earlier.size(), 1u);
    EXPECT_EQ(all[0].earlier[0].id, a.ranges[0].id);
    // The first number both ranges hold: 5 to 7 against 1 to 10.
    EXPECT_EQ(all[0].earlier[0].value, 5);
    ASSERT_EQ(all[2].later.size(), 1u);
    EXPECT_TRUE(all[2].later[0].allowed);
    EXPECT_EQ(all[1].range.outcome, RangeOutcome::Cancelled);
    // Here mayHold is set and false, as recorded with the outcome. For the range without an
    // outcome, all[3], the check below wants it to have no value.
    EXPECT_EQ(all[1].range.mayHold, false);
    EXPECT_EQ(all[2].range.outcome, RangeOutcome::Prepared);
    EXPECT_EQ(all[3].range.outcome, RangeOutcome::Reserved);
    EXPECT_FALSE(all[3].range.mayHold);
    // An empty job id in the filter does not restrict the listing, nor does a missing address.
    EXPECT_EQ(ListAll(ledger, ListFilter{std::nullopt, "line"}).size(), 2u);
    EXPECT_EQ(ListAll(ledger, ListFilter{0x2000, ""}).size(), 1u);
    size_t seen = 0;
    // The callback returns true for the first range and false for the second. The listing must
    // stop there, and stopping it counts as success.
    EXPECT_TRUE(ledger.List({}, [&](const ListedRange&) { return ++seen < 2; }).Ok());
    EXPECT_EQ(seen, 2u);
}

// An outcome is recorded once, onto the range it names: written late, it
// neither overwrites an outcome recorded meanwhile nor lands on another
// run's range that has the same id.
inline void CheckOutcomeRecordedOnce(Ledger& ledger) {
    const Reservation r = ledger.Reserve(RequestOf(Code{.count = 10}));
    ASSERT_TRUE(r.Ok()) << r.status.message;
    const int64_t id = r.ranges.at(0).id;
    // Must agree with the time RequestOf sets and the first programmer it names, or the rows meant
    // to match would be refused.
    const RangeOf run{"2024-05-01T10:00:00+02:00", "sim:0"};
    // The rows run in this order on one range and build on each other: the first three must leave
    // it Reserved, the fourth records Prepared, and the rest meet that outcome. Repeating the same
    // outcome succeeds; a different outcome or another may-hold value is refused as OutcomeKnown.
    // An empty RangeOf names the range by its id alone.
    const struct {
        const char* name;
        RangeOutcome outcome;
        bool mayHold;
        RangeOf of;
        int64_t range;  // 0: the one reserved
        LedgerError expect;
        RangeOutcome stands;  // the range's outcome afterwards
    } rows[] = {
        {"another run's range under this id", RangeOutcome::Failed, false,
         RangeOf{"2025-01-01T08:00:00+02:00", "sim:0"}, 0, LedgerError::NoSuchRange,
         RangeOutcome::Reserved},
        {"another programmer's", RangeOutcome::Failed, false, RangeOf{run.time, "sim:7"}, 0,
         LedgerError::NoSuchRange, RangeOutcome::Reserved},
        {"no such range", RangeOutcome::Prepared, true, run, 9999, LedgerError::NoSuchRange,
         RangeOutcome::Reserved},
        {"its own run", RangeOutcome::Prepared, true, run, 0, LedgerError::None,
         RangeOutcome::Prepared},
        {"the same again", RangeOutcome::Prepared, true, run, 0, LedgerError::None,
         RangeOutcome::Prepared},
        {"the same again by its id alone", RangeOutcome::Prepared, true, RangeOf{}, 0,
         LedgerError::None, RangeOutcome::Prepared},
        {"a late one over it", RangeOutcome::Failed, false, run, 0, LedgerError::OutcomeKnown,
         RangeOutcome::Prepared},
        {"the same outcome, another may-hold", RangeOutcome::Prepared, false, RangeOf{}, 0,
         LedgerError::OutcomeKnown, RangeOutcome::Prepared},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const LedgerStatus status =
            ledger.RecordOutcome(row.range ? row.range : id, row.outcome, row.mayHold, row.of);
        EXPECT_EQ(status.error, row.expect) << status.message;
        const std::vector<ListedRange> all = ListAll(ledger);
        // Also shows that a refused outcome adds no range of its own.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].range.outcome, row.stands);
        // mayHold has no value until an outcome is accepted and then stays true, also after the
        // last row has tried to make it false.
        EXPECT_EQ(all[0].range.mayHold,
                  row.stands == RangeOutcome::Prepared ? std::optional<bool>(true) : std::nullopt);
    }
}

// Job-log lines of every format taken in once; `log` is a path for the log.
// A programmer back from the line: its count goes to the newest range it
// was given with the first value and code its record holds, and nowhere else.
inline void CheckUsedGoesToTheProgrammersRange(Ledger& ledger) {
    // SIM00000 gets 1 to 10 and SIM00001 gets 11 to 20; the identities stand in the same order as
    // the programmers.
    ReserveRequest first = RequestOf(Code{.first = 1, .count = 10, .programmers = 2});
    first.identities = {"SIM00000", "SIM00001"};
    const Reservation a = ledger.Reserve(first);
    ASSERT_TRUE(a.Ok()) << a.status.message;
    // The same programmer given the same range again, on purpose: the newer one.
    ReserveRequest again = RequestOf(Code{.first = 1, .count = 10, .allow = true});
    again.identities = {"SIM00000"};
    const Reservation b = ledger.Reserve(again);
    ASSERT_TRUE(b.Ok()) << b.status.message;

    // A report that fits the ranges above except for what the caller varies: `firstValue` has to
    // be 1 for SIM00000 and 11 for SIM00001 to find a range.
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
    // The first two rows find their range. Each of the others has one thing that does not fit, so
    // a ledger that ignored that field would credit a range here.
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
        // Starts at a value no row expects, so RecordUsed has to write the id itself, and 0 when
        // it finds no range.
        int64_t id = -1;
        const LedgerStatus status = ledger.RecordUsed(c.report, id);
        EXPECT_EQ(id, c.range);
        EXPECT_EQ(status.error, c.range ? LedgerError::None : LedgerError::NoSuchRange)
            << status.message;
    }
    // Lists anew at each call, so the last check sees the count stored by the later report and not
    // the map built before it.
    const auto byId = [&] {
        std::map<int64_t, LedgerRange> ranges;
        for (const ListedRange& listed : ListAll(ledger)) {
            ranges[listed.range.id] = listed.range;
        }
        return ranges;
    };
    std::map<int64_t, LedgerRange> ranges = byId();
    EXPECT_EQ(ranges[a.ranges[0].id].identity, "SIM00000");
    // The older range has the same first value and code, yet stays without a count, because the
    // repeat given later took it.
    EXPECT_EQ(ranges[a.ranges[0].id].used, std::nullopt);
    EXPECT_EQ(ranges[a.ranges[1].id].used, 7);
    EXPECT_EQ(ranges[a.ranges[1].id].usedTime, "2024-05-02T08:00:00+02:00");
    EXPECT_EQ(ranges[b.ranges[0].id].used, 7);
    // Seen again later, further on: the newer count stands.
    UsedReport later = report("SIM00001", 11);
    // The range already holds 7 from the table above; unlike an outcome, a used count may be
    // recorded again.
    later.used = 9;
    int64_t id = 0;
    ASSERT_TRUE(ledger.RecordUsed(later, id).Ok());
    EXPECT_EQ(byId()[a.ranges[1].id].used, 9);
}

inline void CheckImportsEveryFormatOnce(Ledger& ledger, const std::string& log) {
    // The whole range stands under "serials", so this line does not depend on the rolling code and
    // the count limit being combined.
    const std::string newer =
        R"({"time":"2024-05-01T10:00:00+02:00","kind":"download","device":"sim:0","file":"a.hex","sha256":"ab","rolling":{"enabled":true,"address":134234112,"initial":1,"step":1,"width":4,"order":"le"},"count_limit":1000,"serials":{"address":134234112,"width":4,"order":"le","step":1,"first":1,"last":1000,"count":1000},"job_file":"line.tarvexjob","ok":true,"message":""})";
    // Before "serials": the range from "rolling" and the options' count limit.
    const std::string older =
        R"({"time":"2023-01-01T09:00:00+08:00","kind":"download","device":"sim:1","file":"b.hex","options":{"count_limit":true},"count_limit":500,"rolling":{"enabled":true,"address":134234112,"initial":2001,"step":2,"width":4,"order":"le"},"ok":false,"message":"x"})";
    // The same numbers as the line before for another programmer one second later. It must be
    // recorded despite the overlap, since the log tells what has already happened.
    const std::string olderRepeat =
        R"({"time":"2023-01-01T09:00:01+08:00","kind":"download","device":"sim:2","file":"b.hex","options":{"count_limit":true},"count_limit":500,"rolling":{"enabled":true,"address":134234112,"initial":2001,"step":2,"width":4,"order":"le"},"ok":true,"message":""})";
    // The option is off, so the count_limit of 0 must be read as no limit and not as a range of no
    // numbers.
    const std::string unlimited =
        R"({"time":"2023-01-02T09:00:00+08:00","kind":"download","device":"sim:0","file":"c.hex","options":{"count_limit":false},"count_limit":0,"rolling":{"enabled":true,"address":4096,"initial":7,"step":0,"width":2,"order":"be"},"ok":true,"message":""})";
    // A download with the rolling code switched off: readable, but it gives no range. The verify
    // line below counts the same way, which makes the two expected in withoutRange.
    const std::string noCode =
        R"({"time":"2023-01-02T09:00:00+08:00","kind":"download","device":"sim:0","rolling":{"enabled":false,"address":0,"initial":0,"step":1,"width":4,"order":"le"},"ok":true})";
    const std::string verify = R"({"time":"t","kind":"verify","device":"sim:0","ok":true})";
    // 3000000000 is more than an int32_t can hold, so the line must be reported as unreadable and
    // not cut down to some other count.
    const std::string hugeCount =
        R"({"time":"t","kind":"download","device":"sim:0","serials":{"address":1,"width":4,"order":"le","step":1,"first":1,"count":3000000000},"ok":true})";
    const std::string badOrder =
        R"({"time":"t","kind":"download","device":"sim:0","options":null,"rolling":{"enabled":true,"address":1,"initial":1,"step":1,"width":4,"order":"middle"},"ok":true})";
    // Eleven lines: the fourth is empty, the second ends in CR LF, and the last is a record cut
    // off after 80 characters with no line end. The length 7 is given for the ninth because its
    // text contains a NUL, at which a plain literal would stop.
    WriteFile(log, newer + "\n" + older + "\r\n" + olderRepeat + "\n\n" + unlimited + "\n" +
                       noCode + "\n" + verify + "\n" + hugeCount + "\n" +
                       std::string("{\"ti\0me", 7) + "\n" + badOrder + "\n" + newer.substr(0, 80));
    const LogImport first = ImportJobLog(ledger, log, "line-2", std::nullopt, 3);
    ASSERT_TRUE(first.status.Ok()) << first.status.message;
    EXPECT_EQ(first.lines, 11u);
    // The sums must add up: 4 recorded, 2 without a range and 4 unreadable are 10, and the empty
    // line is the eleventh.
    EXPECT_EQ(first.counts.recorded, 4u);
    EXPECT_EQ(first.counts.overlapping, 1u);  // the old run that gave two programmers one range
    EXPECT_EQ(first.withoutRange, 2u);
    // Line numbers count from 1 and include the empty line, so that they fit what an editor shows.
    EXPECT_EQ(first.unreadable, (std::vector<size_t>{8, 9, 10, 11}));
    EXPECT_FALSE(first.Complete());

    // The same log again: each range is recognised and none is added, so a log can be imported as
    // often as needed.
    const LogImport second = ImportJobLog(ledger, log, "line-2");
    ASSERT_TRUE(second.status.Ok());
    EXPECT_EQ(second.counts.recorded, 0u);
    EXPECT_EQ(second.counts.known, 4u);

    const std::vector<ListedRange> all = ListAll(ledger);
    ASSERT_EQ(all.size(), 4u);
    // Neither part of the key is enough alone: sim:0 appears with two files, and b.hex with two
    // programmers.
    std::map<std::string, LedgerRange> byProgrammerFile;
    for (const ListedRange& r : all) {
        EXPECT_TRUE(r.range.imported);
        EXPECT_EQ(r.range.station, "line-2");
        byProgrammerFile[r.range.programmer + r.range.file] = r.range;
    }
    const LedgerRange& b = byProgrammerFile.at("sim:1b.hex");
    // The step comes before the first value here. 500 numbers from 2001 in steps of 2 end at 2001
    // + 2 * 499 = 2999, which is the number the last check asks for again.
    EXPECT_EQ(b.range, (SerialRange{0x08004000, 4, false, 2, 2001, 500}));
    // From "ok":false in its line; the lines with true come out as Prepared.
    EXPECT_EQ(b.outcome, RangeOutcome::Failed);
    const LedgerRange& c = byProgrammerFile.at("sim:0c.hex");
    EXPECT_EQ(c.range, (SerialRange{4096, 2, true, 0, 7, std::nullopt}));
    const LedgerRange& a = byProgrammerFile.at("sim:0a.hex");
    EXPECT_EQ(a.jobFile, "line.tarvexjob");
    EXPECT_EQ(a.outcome, RangeOutcome::Prepared);

    // The imported history refuses a repeat like any reservation.
    EXPECT_EQ(ledger.Reserve(RequestOf(Code{.first = 2999, .count = 1})).status.error,
              LedgerError::Overlap);
}

#ifndef _WIN32
// Reserver processes on one ledger at `location`, some killed at any instant:
// afterwards the ledger opens, no two ranges share a number, and every range a
// process was told it got is there. Their output goes into `dir`.
inline void CheckProcessesReservingWithKills(const std::string& location,
                                             const testing::TempDir& dir,
                                             const LedgerOpener& open) {
    const std::string& path = location;
    struct Child {
        pid_t pid = 0;
        std::string out;
    };
    // Starts one reserver with the ledger's location and the mode as arguments. Its standard
    // output goes to a file of its own, so what it managed to report can still be read after it
    // was killed.
    const auto spawn = [&](const std::string& mode, int n) {
        Child child;
        child.out = dir.File("out-" + std::to_string(n) + ".txt");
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
    // Children 0 to 5 run in "job" mode and 6 to 9 in "plain" mode.
    std::vector<Child> children;
    for (int n = 0; n < 6; ++n) {
        children.push_back(spawn("job", n));
    }
    for (int n = 6; n < 10; ++n) {
        children.push_back(spawn("plain", n));
    }
    // Hits children 0, 2 and 4, all in job mode, after about 40, 110 and 210 ms, as the pauses of
    // 40, 70 and 100 ms add up. No child has been waited for yet, so each pid still belongs to it
    // even if it has already ended.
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
        // Each child is waited for before its file is read, so the file is no longer growing.
        waitpid(child.pid, &status, 0);
        // Taken from the status and not from the list of targets, since a child may have finished
        // before its signal came.
        const bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        killed += wasKilled ? 1 : 0;
        // Every run that was not killed got its ranges: none refused.
        if (!wasKilled) {
            // A plain run that is refused its range also has to exit with 0; the refusal shows
            // only in its output.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "reserver " << child.out << ": " << ReadBytes(child.out);
        }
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
    EXPECT_EQ(plainRefused, 3) << [&] {
        std::string outs;
        for (const Child& child : children) {
            outs += child.out + ": " + ReadBytes(child.out).substr(0, 400) + "\n";
        }
        return outs;
    }();
    // Opened only after the last process has ended, so it meets the ledger as the killed ones left
    // it.
    auto ledger = open();
    ASSERT_TRUE(ledger);
    std::vector<LedgerRange> ranges;
    ASSERT_TRUE(ledger
                    ->List({},
                           [&](const ListedRange& r) {
                               ranges.push_back(r.range);
                               // None of the reservers may have been given a number that the
                               // ledger itself knows to be an earlier one.
                               EXPECT_TRUE(r.earlier.empty());
                               return true;
                           })
                    .Ok());
    std::set<int64_t> held;
    for (const LedgerRange& r : ranges) {
        held.insert(r.id);
    }
    // Checked in this direction only: a process can be killed after its range was recorded and
    // before it printed the id, so the ledger may hold ranges nobody was told of.
    for (int64_t id : told) {
        EXPECT_TRUE(held.count(id)) << "range " << id << " was handed out but is not held";
    }
    // Makes sure the processes did enough work for the other checks to mean something.
    EXPECT_GT(told.size(), 20u);
    // Compares every pair directly, so the result does not rest on the ledger's own search for
    // overlaps. Ranges at different addresses are skipped, as they may use the same numbers.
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

}  // namespace tarvex::ledger_cases
