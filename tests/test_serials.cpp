// Serial numbers that never repeat: the plan of a rolling code over one or
// many programmers, the ranges the job log remembers and their overlaps, and
// the job file that hands out fresh ranges to concurrent runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job/job_file.h"
#include "job/job_log.h"
#include "job/serial_plan.h"
#include "job/serials.h"
#include "job/sha256.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "run_program.h"
#include "test_support.h"

using namespace tarvex;
using tarvex::testing::TempDir;
using tarvex::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

constexpr int32_t I32MAX = std::numeric_limits<int32_t>::max();
constexpr int32_t I32MIN = std::numeric_limits<int32_t>::min();

// Settings of an enabled code. `width` has to be 1 to 4, because it is packed into the format byte
// below.
RollingCodeSettings Rolling(int32_t initial, int32_t step, int width, bool bigEndian = false,
                            uint32_t address = 0x08004000) {
    RollingCodeSettings r;
    r.flags = ROLLING_ENABLED;
    r.address = address;
    r.initialValue = initial;
    r.step = step;
    // The low bits hold the width less one, and 4 marks big-endian order: four bytes little-endian
    // give 3, three bytes big-endian give 6.
    r.format = uint8_t((bigEndian ? 4 : 0) + width - 1);
    return r;
}

// A range at the default address in little-endian order. An empty `count` stands for no limit,
// which is not the same as a count of 0.
SerialRange Range(int32_t first, int32_t step, std::optional<int64_t> count, int width = 4) {
    return SerialRangeOf(Rolling(first, step, width), count);
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// Opened in binary so that line ends are not translated and texts compare byte for byte. A file
// that cannot be opened gives an empty text, not a failure.
std::string ReadText(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// ---------------------------------------------------------------- the plan

struct PlanCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    int32_t initial;
    int32_t step;
    int width;
    // Empty means no count limit; 0 is a limit too, one under which no chip gets a number.
    std::optional<int32_t> count;
    int programmers;
    SerialRefusal expected;
    const char* inMessage;  // a piece the refusal must name
};

class PlanRules : public ::testing::TestWithParam<PlanCase> {};

// Runs once per table row. A refusal must have the right kind and name the number or place at
// fault; an accepted plan is checked again through its ranges, independently of the planner's own
// arithmetic.
TEST_P(PlanRules, RefusesEveryPlanThatWouldRepeat) {
    const PlanCase& c = GetParam();
    const SerialPlanResult result =
        PlanSerials(Rolling(c.initial, c.step, c.width), c.count, c.programmers);
    EXPECT_EQ(result.refusal, c.expected) << result.message;
    EXPECT_NE(result.message.find(c.inMessage), std::string::npos) << result.message;
    if (result.Ok()) {
        // Whatever passes, every value any programmer writes fits.
        for (int k = 0; k < c.programmers; ++k) {
            // Programmers are numbered from 0 here but from 1 in messages: k = 2 is "programmer
            // 3".
            const SerialRange range = result.plan.RangeFor(k);
            EXPECT_GE(range.first, 0);
            // A range moves in one direction only, so its first and last values bound everything
            // between them.
            EXPECT_LE(range.first, range.WidthMax());
            // Last() is optional, as a range without a limit has no last value.
            if (const auto last = range.Last()) {
                EXPECT_GE(*last, 0);
                EXPECT_LE(*last, range.WidthMax());
            }
        }
    }
}

// The numbers sit on the edges. With 30000 chips each, the third programmer starts at 60000; 5536
// chips reach 65535, and chip 5537 would get 65536. Three bytes end at 16777215, so 16777000 + 3 *
// 100 is too much. Four bytes stop at the int32 maximum and not at 4294967295. For the huge count,
// chip 3 would get 2 * 2147483647, which has to be computed in more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanRules,
    ::testing::Values(
        PlanCase{"OneByteFull", 1, 1, 1, 255, 1, SerialRefusal::None, ""},
        PlanCase{"OneByteWraps", 1, 1, 1, 256, 1, SerialRefusal::BeyondWidth,
                 "chip 256 would get 256"},
        PlanCase{"OneByteInitialTooLarge", 300, 1, 1, 1, 1, SerialRefusal::BeyondWidth, "0 … 255"},
        PlanCase{"TwoBytesLastValue", 65535, 1, 2, 1, 1, SerialRefusal::None, ""},
        PlanCase{"TwoBytesPassesAfterOneChip", 65535, 1, 2, 2, 1, SerialRefusal::BeyondWidth,
                 "65536"},
        PlanCase{"TwoBytesTwoProgrammersFit", 0, 1, 2, 30000, 2, SerialRefusal::None, ""},
        PlanCase{"TwoBytesThirdProgrammerWraps", 0, 1, 2, 30000, 3, SerialRefusal::BeyondWidth,
                 "chip 5537 of programmer 3"},
        PlanCase{"ThreeBytesTop", 16777215, 1, 3, 1, 1, SerialRefusal::None, ""},
        PlanCase{"ThreeBytesStepFits", 16777000, 100, 3, 3, 1, SerialRefusal::None, ""},
        PlanCase{"ThreeBytesStepPasses", 16777000, 100, 3, 4, 1, SerialRefusal::BeyondWidth,
                 "chip 4 would get 16777300"},
        PlanCase{"FourBytesInt32Top", I32MAX, 1, 4, 1, 1, SerialRefusal::None, ""},
        PlanCase{"FourBytesInt32Overflow", I32MAX, 1, 4, 2, 1, SerialRefusal::BeyondInt32,
                 "2147483648"},
        PlanCase{"FourBytesBigStepOverflow", 2147483000, 1000, 4, 2, 1, SerialRefusal::BeyondInt32,
                 "2147483647"},
        PlanCase{"HugeCountNoWrapInTheCheck", 0, I32MAX, 4, I32MAX, 64, SerialRefusal::BeyondInt32,
                 "chip 3 of programmer 1 would get 4294967294"},
        PlanCase{"NegativeInitial", -5, 1, 4, 10, 1, SerialRefusal::BelowZero, "-5"},
        PlanCase{"DownToZero", 5, -1, 1, 6, 1, SerialRefusal::None, ""},
        PlanCase{"DownPastZero", 5, -1, 1, 7, 1, SerialRefusal::BelowZero, "-1"},
        PlanCase{"MostNegativeStep", I32MAX, I32MIN, 4, 2, 1, SerialRefusal::BelowZero, "-1"},
        PlanCase{"NoCountOneProgrammer", 1, 1, 4, std::nullopt, 1, SerialRefusal::None, ""},
        PlanCase{"NoCountSeveralProgrammers", 1, 1, 4, std::nullopt, 2,
                 SerialRefusal::NeedsCountLimit, "needs a count limit"},
        PlanCase{"StepZeroSixtyFourProgrammers", 7, 0, 1, std::nullopt, 64, SerialRefusal::None,
                 ""},
        PlanCase{"CountZero", 1, 1, 1, 0, 5, SerialRefusal::None, ""},
        PlanCase{"NegativeCount", 1, 1, 4, -1, 1, SerialRefusal::NegativeCount, "-1"},
        PlanCase{"NoProgrammers", 1, 1, 4, 10, 0, SerialRefusal::NoProgrammers, "no programmer"}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// A negative start and several programmers without a count limit would both be refused if the code
// were on. Switched off, the plan passes and leaves nothing for the log to record.
TEST(SerialPlan, DisabledCodeIsNeverRefused) {
    RollingCodeSettings off = Rolling(-5, 1, 1);
    off.flags = 0;
    const SerialPlanResult result = PlanSerials(off, std::nullopt, 3);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_FALSE(result.plan.enabled);
    EXPECT_EQ(LoggedSerials(result.plan, 0), std::nullopt);
}

// Programmer k starts where programmer k-1 stopped: one sequence, cut in
// disjoint runs, for any number of programmers and either direction.
TEST(SerialPlan, DisjointSplitForOneToSixtyFourProgrammers) {
    for (const int32_t step : {3, 1, -2}) {
        for (int programmers = 1; programmers <= 64; ++programmers) {
            const int32_t count = 7;
            // Downwards, the start has to leave room for all runs: 906 less 447 steps of 2 ends at
            // 12, still above zero. Upwards, the largest value is 10 + 447 * 3 = 1351, which fits
            // two bytes.
            const int32_t initial = step > 0 ? 10 : 2 * 7 * 64 + 10;
            const SerialPlanResult result =
                PlanSerials(Rolling(initial, step, 2, true), count, programmers);
            ASSERT_TRUE(result.Ok()) << result.message;
            // The running start of the next programmer, in 64 bits so that the test's own sum
            // cannot overflow.
            int64_t expected = initial;
            for (int k = 0; k < programmers; ++k) {
                const SerialRange range = result.plan.RangeFor(k);
                ASSERT_EQ(range.first, expected) << "programmer " << k;
                ASSERT_EQ(range.count, count);
                ASSERT_EQ(*range.Last(), expected + (count - 1) * int64_t(step));
                EXPECT_EQ(range.width, 2);
                EXPECT_TRUE(range.bigEndian);
                // The settings for one programmer's record: only the initial value moves with k,
                // while step and address are the same for all.
                const RollingCodeSettings record = result.plan.RollingFor(k);
                EXPECT_EQ(record.initialValue, range.first);
                EXPECT_EQ(record.step, step);
                EXPECT_EQ(record.address, 0x08004000u);
                expected += int64_t(count) * step;
                // Compares with the programmers before k only, which covers each pair once.
                for (int other = 0; other < k; ++other) {
                    ASSERT_EQ(SharedSerial(range, result.plan.RangeFor(other)), std::nullopt)
                        << programmers << " programmers: " << k << " and " << other;
                }
            }
            // The first number not handed out. One programmer with step 3 covers 10 to 28, so the
            // next run begins at 31.
            EXPECT_EQ(result.plan.NextAfter(), expected);
        }
    }
}

// Without a limit there is no first free number to report, so NextAfter() is empty.
TEST(SerialPlan, NoCountLimitLeavesOneUnboundedRange) {
    const SerialPlanResult result = PlanSerials(Rolling(1, 1, 4), std::nullopt, 1);
    ASSERT_TRUE(result.Ok());
    EXPECT_TRUE(result.plan.RangeFor(0).Unbounded());
    EXPECT_EQ(result.plan.NextAfter(), std::nullopt);
    EXPECT_EQ(SerialRangeText(result.plan.RangeFor(0)), "1, 2, … (no limit)");
}

// The text stays in the panel while the box is clear, so it must not count as a limit until
// `countLimit` is set.
TEST(SerialPlan, CountLimitComesFromThePanelOnlyWhenChecked) {
    PanelOptions panel;
    panel.countText = "1000";
    EXPECT_EQ(CountLimitOf(panel), std::nullopt);
    panel.countLimit = true;
    EXPECT_EQ(CountLimitOf(panel), 1000);
}

// Steps of 1 and -1 go without mention, others are named: ten numbers from 10 by 2 end at 28. With
// step 0 the limit does not matter, as each chip gets the same number.
TEST(SerialPlan, RangeTexts) {
    const struct {
        SerialRange range;
        const char* text;
    } cases[] = {
        {Range(1, 1, 1000), "1 … 1000"},
        {Range(1, 1, std::nullopt), "1, 2, … (no limit)"},
        {Range(100, -5, std::nullopt), "100, 95, … (no limit)"},
        {Range(7, 0, 50), "7 (every chip)"},
        {Range(7, 0, std::nullopt), "7 (every chip)"},
        {Range(7, 3, 1), "7"},
        {Range(1, 1, 0), "none (count limit 0)"},
        {Range(10, 2, 10), "10 … 28 (step 2)"},
        {Range(5, -1, 6), "5 … 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialRangeText(c.range), c.text);
    }
}

// ------------------------------------------------- where the code is written

TEST(RollingSlot, OnlyErasedBytesOfTheImageMayTakeTheCode) {
    // 16 bytes at 0x08000000: code, then a reserved 0xFF slot at 4..11.
    std::vector<uint8_t> image = {0x10, 0x20, 0x30, 0x40, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0x50, 0x60, 0xFF, 0xFF};
    // A byte of the slot matters only where it overlaps the image, and there it must be 0xFF.
    // 0x07FFFFFE with four bytes reaches 0x08000001 and so covers 10 and 20. At 0xFFFFFFFC the end
    // is 2^32, which would wrap to 0 in 32 bits and could be mistaken for an address below the
    // image.
    const struct {
        uint32_t address;
        int width;
        bool ok;
    } cases[] = {
        {0x08000004, 4, true},   // the reserved slot
        {0x08000008, 4, true},   // the slot's other half
        {0x0800000C, 4, false},  // 0x50 0x60 are code
        {0x0800000E, 1, true},   // a lone 0xFF near the end
        {0x0800000E, 4, true},   // half in the image (0xFF 0xFF), half beyond it
        {0x08000000, 1, false},  // the first byte
        {0x07FFFFFC, 4, true},   // just below the image
        {0x07FFFFFE, 4, false},  // reaching into its first two bytes
        {0x08000010, 4, true},   // right behind it
        {0xFFFFFFFC, 4, true},   // the top of the address space
    };
    for (const auto& c : cases) {
        const SlotCheck check = CheckRollingSlot(Rolling(1, 1, c.width, false, c.address),
                                                 image.data(), uint32_t(image.size()), 0x08000000);
        EXPECT_EQ(check.Ok(), c.ok) << std::hex << c.address << " " << check.message;
        if (!c.ok) {
            EXPECT_EQ(check.refusal, SerialRefusal::SlotNotErased);
            EXPECT_NE(check.message.find("overwrite"), std::string::npos) << check.message;
        }
    }
    // The message has to show the address and the slot's present contents, so the user can see
    // what would be lost.
    const SlotCheck named = CheckRollingSlot(Rolling(1, 1, 4, false, 0x0800000C), image.data(),
                                             uint32_t(image.size()), 0x08000000);
    EXPECT_NE(named.message.find("0x0800000C"), std::string::npos) << named.message;
    EXPECT_NE(named.message.find("50 60 FF FF"), std::string::npos) << named.message;

    // The slot lies on code bytes, but a code that is off writes nothing, so the check has to
    // pass.
    RollingCodeSettings off = Rolling(1, 1, 4, false, 0x08000000);
    off.flags = 0;
    EXPECT_TRUE(CheckRollingSlot(off, image.data(), uint32_t(image.size()), 0x08000000).Ok());
}

// ------------------------------------------------------------ shared values

TEST(SharedSerial, FindsTheFirstRepeatedNumber) {
    // The expected value follows from writing the numbers out: 0, 3, 6 and 1, 6 meet at 6; 20, 17,
    // 14, 11 meets 9, 10, 11 at 11. Steps 4 and 6 from 1 and 2 give odd against even numbers. A
    // one-byte range without a limit ends at 255 and never reaches 256. Two constants count as no
    // repeat, since their number is meant to be the same on each chip, but a constant inside a
    // counting run is one.
    const struct {
        const char* name;
        SerialRange a, b;
        std::optional<int64_t> shared;
    } cases[] = {
        {"adjacent", Range(1, 1, 1000), Range(1001, 1, 1000), std::nullopt},
        {"one common", Range(1, 1, 1000), Range(1000, 1, 1000), 1000},
        {"same", Range(1, 1, 1000), Range(1, 1, 1000), 1},
        {"odd and even", Range(1, 2, 500), Range(2, 2, 500), std::nullopt},
        {"steps 3 and 5", Range(0, 3, 10), Range(1, 5, 10), 6},
        {"steps 4 and 6, never", Range(1, 4, 100), Range(2, 6, 100), std::nullopt},
        {"downwards meets upwards", Range(10, -1, 5), Range(10, 1, 11), 10},
        {"downwards inside", Range(20, -3, 5), Range(9, 1, 3), 11},
        {"no limit reaches it", Range(1, 1, std::nullopt, 2), Range(60000, 1, 10, 2), 60000},
        {"no limit stops at the width", Range(250, 1, std::nullopt, 1), Range(256, 1, 10, 2),
         std::nullopt},
        {"two constants", Range(5, 0, 10), Range(5, 0, 10), std::nullopt},
        {"constant inside a run", Range(5, 0, 10), Range(1, 1, 10), 5},
        {"empty", Range(1, 1, 0), Range(1, 1, 10), std::nullopt},
        {"huge strides", Range(0, I32MAX, 1), Range(0, 1, 10), 0},
        {"huge strides apart", Range(1, 1999999999, 2), Range(7, 1999999998, 2), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SharedSerial(c.a, c.b), c.shared) << c.name;
        // The answer may not depend on which range is given first, since callers compare newer and
        // older ranges.
        EXPECT_EQ(SharedSerial(c.b, c.a), c.shared) << c.name << " (swapped)";
    }
}

// --------------------------------------------------------------- the log

namespace {

// A log entry as a download writes it. Without `serials` it stands for a job with no rolling code,
// and `ok` also selects the matching message.
JobLogEntry Download(const std::string& time, const std::string& device,
                     std::optional<SerialRange> serials, bool ok = true) {
    JobLogEntry e;
    e.kind = "download";
    e.time = time;
    e.device = device;
    e.file = "应用.hex";
    e.serials = serials;
    e.ok = ok;
    e.message = ok ? "文件数据下载完毕" : "下载已取消,编程器中已没有完整的作业";
    return e;
}

// Little-endian with step 1; address and width are free, because ranges are only compared where
// both agree.
SerialRange At(uint32_t address, int width, int32_t first, int64_t count) {
    return SerialRangeOf(Rolling(first, 1, width, false, address), count);
}

}  // namespace

// Writes a range as one JSON line and reads it back. The third of three programmers with 1000
// chips and step 2 starts at 1 + 2 * 2000 = 4001 and ends at 4001 + 999 * 2 = 5999.
TEST(JobLogSerials, LineCarriesTheRangeAndReadsBack) {
    const SerialPlanResult planned = PlanSerials(Rolling(1, 2, 3, true, 0x08001000), 1000, 3);
    ASSERT_TRUE(planned.Ok());
    JobLogEntry entry =
        Download("2024-05-01T10:00:00+02:00", "sim:2", LoggedSerials(planned.plan, 2));
    entry.jobFile = "线/line.tarvexjob";
    // The line comes without a line end, so whoever builds a log has to add one.
    const std::string line = JobLogLine(entry);
    const nlohmann::json json = nlohmann::json::parse(line);
    EXPECT_EQ(json["serials"], nlohmann::json::parse(R"({"address":134221824,"width":3,
        "order":"be","step":2,"first":4001,"last":5999,"count":1000})"));
    EXPECT_EQ(json["job_file"], "线/line.tarvexjob");

    const IssuedRanges read = ParseIssuedRanges(line + "\n");
    ASSERT_EQ(read.ranges.size(), 1u);
    EXPECT_EQ(read.badLines, 0u);
    EXPECT_EQ(read.ranges[0].range, planned.plan.RangeFor(2));
    EXPECT_EQ(read.ranges[0].device, "sim:2");
    EXPECT_EQ(read.ranges[0].jobFile, "线/line.tarvexjob");
    EXPECT_TRUE(read.ranges[0].ok);

    // Unbounded: last and count are null, and it reads back unbounded.
    const IssuedRanges unbounded =
        ParseIssuedRanges(JobLogLine(Download("t", "sim:0", Range(1, 1, std::nullopt))));
    ASSERT_EQ(unbounded.ranges.size(), 1u);
    EXPECT_TRUE(unbounded.ranges[0].range.Unbounded());
    const nlohmann::json open =
        nlohmann::json::parse(JobLogLine(Download("t", "d", Range(1, 1, std::nullopt))));
    // The keys are written with null, not left out. `open` is const, and reading a missing key
    // from a const JSON object is undefined in this library.
    EXPECT_TRUE(open["serials"]["last"].is_null());
    EXPECT_TRUE(open["serials"]["count"].is_null());

    // Lines of other kinds look as they always did.
    JobLogEntry verify = Download("t", "sim:0", std::nullopt);
    // With no range and no job file the keys are absent altogether, so entries that do not concern
    // serials keep their form.
    verify.kind = "verify";
    EXPECT_EQ(JobLogLine(verify).find("serials"), std::string::npos);
    EXPECT_EQ(JobLogLine(verify).find("job_file"), std::string::npos);
}

TEST(JobLogSerials, ListsByAddressAndWidthNewestFirstAndMarksOverlaps) {
    // A log with good, foreign and damaged lines mixed. The numbers in the trailing comments are
    // the indexes the ranges must get, which differ from the line numbers.
    std::string log;
    log += JobLogLine(Download("t1", "sim:0", At(0x08004000, 4, 1, 100))) + "\n";  // 0
    log += "this is no JSON\n";
    log += JobLogLine(Download("t2", "sim:1", At(0x08004000, 2, 1, 100))) + "\n";  // 1
    log += "\n";
    log += R"({"kind":"verify","time":"t","ok":true})"
           "\n";
    log += JobLogLine(Download("t3", "sim:0", std::nullopt)) + "\n";                 // no code
    log += JobLogLine(Download("t4", "sim:2", At(0x08004000, 4, 101, 100))) + "\n";  // 2
    log += R"({"kind":"download","serials":{"address":1,"width":9}})"
           "\n";  // garbled
    log += "[1,2]\r\n";
    log += JobLogLine(Download("t5", "sim:3", At(0x08004000, 4, 150, 10), false)) + "\r\n";  // 3
    log += JobLogLine(Download("t6", "sim:0", At(0x08008000, 4, 1, 100)));  // 4, no line end

    const IssuedRanges read = ParseIssuedRanges(log);
    // The text that is no JSON, the garbled range and the array count as bad. The blank line, the
    // verify entry and the download without a code are valid and passed over in silence.
    EXPECT_EQ(read.badLines, 3u);
    ASSERT_EQ(read.ranges.size(), 5u);
    EXPECT_EQ(read.ranges[3].line, 10u);
    // A failed download stays in the list, and its numbers still take part in the overlap search
    // below.
    EXPECT_FALSE(read.ranges[3].ok);

    const SerialsReport report = ReportIssuedRanges(read.ranges);
    // Groups come in the order of their newest range, so the address used last is first; inside a
    // group the indexes run from newest to oldest.
    ASSERT_EQ(report.groups.size(), 3u);
    EXPECT_EQ(report.groups[0].address, 0x08008000u);
    EXPECT_EQ(report.groups[0].ranges, (std::vector<size_t>{4}));
    EXPECT_EQ(report.groups[1].address, 0x08004000u);
    EXPECT_EQ(report.groups[1].width, 4);
    EXPECT_EQ(report.groups[1].ranges, (std::vector<size_t>{3, 2, 0}));
    EXPECT_EQ(report.groups[2].width, 2);  // same address, other width: apart
    // The range 150 to 159 lies within 101 to 200. The two-byte range 1 to 100 matches the first
    // one's numbers but has another width and is not compared with it.
    ASSERT_EQ(report.overlaps.size(), 1u);
    EXPECT_EQ(report.overlaps[0].newer, 3u);
    EXPECT_EQ(report.overlaps[0].older, 2u);
    EXPECT_EQ(report.overlaps[0].value, 150);
}

TEST(JobLogSerials, ManyRangesEveryOverlapFound) {
    // 300 ranges of 10, every 7th one issued a second time later.
    std::vector<IssuedRange> ranges;
    for (int i = 0; i < 300; ++i) {
        IssuedRange r;
        r.range = At(0x08004000, 4, 1 + 10 * i, 10);
        ranges.push_back(r);
    }
    for (int i = 0; i < 300; i += 7) {
        IssuedRange r;
        // Starts four numbers into range i: for i = 0 it covers 5 to 14 and so touches both 1 to
        // 10 and 11 to 20.
        r.range = At(0x08004000, 4, 5 + 10 * i, 10);
        ranges.push_back(r);
    }
    const SerialsReport report = ReportIssuedRanges(ranges);
    // Each repeat meets the range it was cut from and the next one.
    size_t expected = 0;
    // The repeats stand for i = 0, 7 and so on to 294, 43 in all. Each meets two ranges, which
    // makes 86, and they lie 70 apart, so they never meet one another.
    for (int i = 0; i < 300; i += 7) {
        expected += i + 1 < 300 ? 2 : 1;
    }
    EXPECT_EQ(report.overlaps.size(), expected);
    for (const RangeOverlap& o : report.overlaps) {
        // The repeats were appended after the 300 originals, so the newer side of an overlap must
        // be one of them.
        EXPECT_GE(o.newer, 300u);
        EXPECT_TRUE(SharedSerial(ranges[o.newer].range, ranges[o.older].range).has_value());
    }
}

// A new range is held against earlier ones before use. Starting at 1001 is free, while starting at
// 900 collides at 900 itself, and the message must identify the earlier job well enough to find
// it.
TEST(JobLogSerials, NewRangeCheckedAgainstTheLogNamesTheEarlierJob) {
    IssuedRange earlier;
    earlier.time = "2024-05-01T10:00:00+02:00";
    earlier.file = "/固件/app.hex";
    earlier.device = "/dev/hidraw3";
    earlier.jobFile = "line.tarvexjob";
    earlier.ok = true;
    earlier.range = At(0x08004000, 4, 1, 1000);
    // The same numbers in two bytes, which must not be reported: only one hit is expected below.
    IssuedRange elsewhere = earlier;
    elsewhere.range = At(0x08004000, 2, 1, 1000);
    const std::vector<IssuedRange> issued{earlier, elsewhere};

    EXPECT_TRUE(FindOverlaps(issued, At(0x08004000, 4, 1001, 1000)).empty());
    const auto hits = FindOverlaps(issued, At(0x08004000, 4, 900, 1000));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].value, 900);
    const std::string message = OverlapMessage(At(0x08004000, 4, 900, 1000), hits[0]);
    for (const char* part : {"900 … 1899", "1 … 1000", "0x08004000", "2024-05-01T10:00:00+02:00",
                             "/固件/app.hex", "/dev/hidraw3", "line.tarvexjob"}) {
        EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
    }
}

TEST(JobLogSerials, MissingLogIsEmptyAndUnreadableOneOnlyWarns) {
    TempDir dir;
    // A log that does not exist yet is the normal state before the first job, so there is no
    // warning.
    const IssuedRanges missing = ReadIssuedRanges(dir.File("none.jsonl"));
    EXPECT_TRUE(missing.ranges.empty());
    EXPECT_TRUE(missing.warning.empty());

    // A folder stands in for a log that exists but cannot be read; the result is empty with a
    // warning and not a failure.
    const IssuedRanges folder = ReadIssuedRanges(Utf8FromPath(dir.path()));
    EXPECT_TRUE(folder.ranges.empty());
    EXPECT_NE(folder.warning.find("cannot read the job log"), std::string::npos);

    const std::string log = dir.File("日志.jsonl");
    WriteFile(log, JobLogLine(Download("t", "sim:0", At(0x08004000, 4, 1, 10))) + "\n{\n");
    const IssuedRanges read = ReadIssuedRanges(log);
    EXPECT_EQ(read.ranges.size(), 1u);
    EXPECT_EQ(read.badLines, 1u);
}

// --------------------------------------------------------------- job files

namespace {

// Gives each test its own folder with a small HEX image in a subfolder and a path for the job
// file. The job file itself is not created until a test calls Save().
class JobFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(PathFromUtf8(m_dir.File("固件")));
        m_image = m_dir.File("固件/应用.hex");
        // 20 and 12 characters with their line ends, 32 bytes in all, which the size checks rely
        // on.
        WriteFile(m_image, ":0400000001020304F2\n:00000001FF\n");
        m_jobPath = m_dir.File("产线.tarvexjob");
    }

    // Builds a job in memory only. It needs the image on disk, since PinImage takes its path, size
    // and hash from there.
    JobFile MakeJob(int32_t initial = 1, int32_t step = 1, std::optional<int32_t> count = 100) {
        JobFile job;
        std::string error;
        EXPECT_TRUE(PinImage(m_jobPath, m_image, job, error)) << error;
        job.series = 1;
        job.options.readProtect = true;
        job.options.verify = true;
        job.options.lockChip = true;
        job.options.countLimit = count.has_value();
        job.options.countText = std::to_string(count.value_or(0));
        job.rolling = Rolling(initial, step, 4, true, 0x08004000);
        // A job from which nothing was reserved starts at its initial value.
        job.nextSerial = initial;
        return job;
    }

    // Uses the call that refuses to replace a file, so a test that saves in a loop must remove the
    // old file first. The ASSERT leaves only this helper; the test itself goes on.
    void Save(const JobFile& job) {
        std::string error;
        ASSERT_TRUE(WriteNewJobFile(m_jobPath, job, error)) << error;
    }

    // After a failed read the test is marked as failed and continues with an empty job, so callers
    // need no check of their own.
    JobFile Load() {
        std::string error;
        const auto job = ReadJobFile(m_jobPath, error);
        EXPECT_TRUE(job) << error;
        return job.value_or(JobFile{});
    }

    TempDir m_dir;
    std::string m_image;
    std::string m_jobPath;
};

}  // namespace

// Changes several fields from MakeJob's values first, so that a field lost on the way and replaced
// by the usual value would show.
TEST_F(JobFiles, RoundTripKeepsEveryField) {
    JobFile job = MakeJob(5, -2, 77);
    job.binAddress = 0x08002000;
    job.series = 6;
    job.options.restart = true;
    job.options.fullErase = true;
    job.options.verify = false;
    // Differs from the initial value 5, as after one number with step -2, so the two cannot be
    // confused in the file.
    job.nextSerial = 3;
    Save(job);

    const JobFile back = Load();
    EXPECT_EQ(back.imagePath, "固件/应用.hex");
    EXPECT_EQ(back.imageSha256, Sha256OfFile(m_image));
    EXPECT_EQ(back.imageSize, 32u);
    EXPECT_EQ(back.binAddress, 0x08002000u);
    EXPECT_EQ(back.series, 6);
    EXPECT_EQ(back.options.Flags(), job.options.Flags());
    EXPECT_EQ(back.CountLimit(), 77);
    EXPECT_EQ(back.rolling, job.rolling);
    EXPECT_EQ(back.nextSerial, 3);
    // Written again, the text is the same: nothing drifts between runs.
    EXPECT_EQ(JobFileText(back), ReadText(m_jobPath));

    const nlohmann::json json = nlohmann::json::parse(ReadText(m_jobPath));
    EXPECT_EQ(json["format"], JOB_FILE_FORMAT);
    EXPECT_EQ(json["rolling"]["address"], "0x08004000");
    EXPECT_EQ(json["series"], "STM32L1XX");
    // rfind from position 0 only matches at the start: "format" has to be the first member,
    // indented by two blanks.
    EXPECT_EQ(ReadText(m_jobPath).rfind("{\n  \"format\": 1,", 0), 0u);
}

// Absent settings are written as null and read back as absent, not as 0 or as the first series.
TEST_F(JobFiles, NoRollingCodeAndNoCountAreNull) {
    JobFile job = MakeJob(1, 1, std::nullopt);
    job.rolling.flags = 0;
    job.series.reset();
    Save(job);
    const JobFile back = Load();
    EXPECT_EQ(back.CountLimit(), std::nullopt);
    EXPECT_EQ(back.series, std::nullopt);
    EXPECT_EQ(back.rolling.flags & ROLLING_ENABLED, 0);
    const nlohmann::json json = nlohmann::json::parse(ReadText(m_jobPath));
    EXPECT_TRUE(json["count_limit"].is_null());
    EXPECT_TRUE(json["series"].is_null());
}

// An image in or below the job's folder is stored relative to it, so the folder can be moved as a
// whole; one elsewhere keeps its absolute path.
TEST_F(JobFiles, ImagePathRelativeOnlyInsideTheJobsFolder) {
    EXPECT_EQ(StoredImagePath(m_jobPath, m_image), "固件/应用.hex");
    TempDir other;
    const std::string outside = other.File("外.hex");
    EXPECT_EQ(StoredImagePath(m_jobPath, outside), outside);
    EXPECT_TRUE(PathFromUtf8(StoredImagePath(m_jobPath, outside)).is_absolute());

    JobFile job = MakeJob();
    // Compares the files and not the texts, because two spellings can name the same file. Both
    // must exist for this.
    EXPECT_TRUE(fs::equivalent(PathFromUtf8(JobImagePath(m_jobPath, job)), PathFromUtf8(m_image)));
    job.imagePath = outside;
    EXPECT_EQ(JobImagePath(m_jobPath, job), outside);
}

TEST_F(JobFiles, ChangedImageIsRefusedUntilRepinned) {
    Save(MakeJob());
    std::string error;
    ASSERT_TRUE(CheckImagePin(m_jobPath, Load(), error)) << error;

    // Same size, other bytes; then other size.
    WriteFile(m_image, ":0400000001020305F1\n:00000001FF\n");
    // The size is still 32 bytes, so only the hash can tell the difference.
    EXPECT_FALSE(CheckImagePin(m_jobPath, Load(), error));
    EXPECT_NE(error.find("the image changed since the job was saved"), std::string::npos) << error;
    WriteFile(m_image, ":00000001FF\n");
    EXPECT_FALSE(CheckImagePin(m_jobPath, Load(), error));
    EXPECT_NE(error.find("12 bytes"), std::string::npos) << error;

    // Pinning again takes the new size and hash but must leave `next_serial` alone, or numbers
    // already handed out could return.
    ASSERT_TRUE(RepinJobFile(m_jobPath, "", error)) << error;
    const JobFile repinned = Load();
    EXPECT_TRUE(CheckImagePin(m_jobPath, repinned, error)) << error;
    EXPECT_EQ(repinned.imageSize, 12u);
    EXPECT_EQ(repinned.nextSerial, 1);

    fs::remove(PathFromUtf8(m_image));
    EXPECT_FALSE(CheckImagePin(m_jobPath, repinned, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST_F(JobFiles, ReservationsFollowEachOther) {
    Save(MakeJob(1, 1, 100));
    std::string error;
    const auto first = ReserveSerials(m_jobPath, 3, error);
    ASSERT_TRUE(first) << error;
    // `job` holds the state the reservation started from, while `nextSerial` of the result is the
    // one after it.
    EXPECT_EQ(first->job.nextSerial, 1);
    EXPECT_EQ(SerialRangeText(first->plan.RangeFor(0)), "1 … 100");
    EXPECT_EQ(SerialRangeText(first->plan.RangeFor(2)), "201 … 300");
    // Three programmers with 100 chips each use 1 to 300. The next start is written to the file
    // during the call, so the second reservation begins at 301 without being told.
    EXPECT_EQ(first->nextSerial, 301);
    EXPECT_EQ(Load().nextSerial, 301);

    const auto second = ReserveSerials(m_jobPath, 1, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(SerialRangeText(second->plan.RangeFor(0)), "301 … 400");
    EXPECT_EQ(second->plan.RollingFor(0).initialValue, 301);
    EXPECT_EQ(Load().nextSerial, 401);
}

// A refused reservation must leave the file byte for byte as it was. In the second row the next
// number is 2147483642, so chip 7 would be the first past the int32 limit; in the third the stored
// number itself is already past it.
TEST_F(JobFiles, ReservationRefusals) {
    const struct {
        const char* name;
        int32_t initial, step;
        std::optional<int32_t> count;
        int64_t next;
        const char* inError;
    } cases[] = {
        {"no count limit", 1, 1, std::nullopt, 1, "needs a count limit"},
        {"used up", 1, 1, 10, I32MAX - 5,
         "not enough serial numbers left for this run: chip 7 of programmer 1 would get "
         "2147483648"},
        {"past int32", 1, 1, 10, int64_t(I32MAX) + 1, "used up"},
    };
    for (const auto& c : cases) {
        // WriteNewJobFile would refuse the file of the previous round. In the first round there is
        // nothing to remove, which is no error.
        fs::remove(PathFromUtf8(m_jobPath));
        JobFile job = MakeJob(c.initial, c.step, c.count);
        job.nextSerial = c.next;
        Save(job);
        const std::string before = ReadText(m_jobPath);
        std::string error;
        EXPECT_FALSE(ReserveSerials(m_jobPath, 2, error)) << c.name;
        EXPECT_NE(error.find(c.inError), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(m_jobPath), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(ReadText(m_jobPath), before) << c.name;
    }
}

// With the code off or the step 0 no number is used up, so eight programmers need no count limit
// and the file is not written.
TEST_F(JobFiles, CodeThatDoesNotMoveLeavesTheFileAlone) {
    for (const bool enabled : {false, true}) {
        fs::remove(PathFromUtf8(m_jobPath));
        JobFile job = MakeJob(42, 0, std::nullopt);
        job.rolling.flags = enabled ? ROLLING_ENABLED : 0;
        Save(job);
        const std::string before = ReadText(m_jobPath);
        std::string error;
        const auto reserved = ReserveSerials(m_jobPath, 8, error);
        ASSERT_TRUE(reserved) << error;
        EXPECT_EQ(reserved->plan.enabled, enabled);
        EXPECT_EQ(reserved->nextSerial, 42);
        EXPECT_EQ(ReadText(m_jobPath), before);
    }
}

TEST_F(JobFiles, LockedJobFileMakesARunWaitThenGiveUp) {
    Save(MakeJob());
    FileLock other;
    std::string error;
    ASSERT_EQ(other.Acquire(m_jobPath, true, &error), FileLock::Result::Locked) << error;
    // The short wait keeps the test quick; the lock is held throughout, so the call has to give
    // up.
    EXPECT_FALSE(ReserveSerials(m_jobPath, 1, error, std::chrono::milliseconds(50)));
    EXPECT_NE(error.find("in use by another run"), std::string::npos) << error;
    // Reading still works while another holder has the lock, and the failed run has moved nothing.
    EXPECT_EQ(Load().nextSerial, 1);

    // Let go while the run waits: it goes on.
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        other.Release();
    });
    // Called without a wait time, so the default has to outlast the 100 milliseconds until the
    // release.
    const auto reserved = ReserveSerials(m_jobPath, 1, error);
    // Must come before the ASSERT: returning from the test with a thread not yet joined would end
    // the whole program.
    release.join();
    ASSERT_TRUE(reserved) << error;
    EXPECT_EQ(Load().nextSerial, 101);
}

// Adds foreign members at the top level and inside three objects, then lets both functions that
// rewrite the file run over it. Only the fields they own may change.
TEST_F(JobFiles, RewriteKeepsMembersItDoesNotKnow) {
    Save(MakeJob());
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(ReadText(m_jobPath));
    json["station"] = {{"line", 3}, {"name", "二号线"}};
    json["image"]["vendor_note"] = "rev B";
    json["rolling"]["label"] = "SN";
    json["options"]["future_bit"] = true;
    WriteFile(m_jobPath, json.dump(4));

    std::string error;
    ASSERT_TRUE(ReserveSerials(m_jobPath, 2, error)) << error;
    ASSERT_TRUE(RepinJobFile(m_jobPath, "", error)) << error;
    const nlohmann::json after = nlohmann::json::parse(ReadText(m_jobPath));
    EXPECT_EQ(after["station"]["line"], 3);
    EXPECT_EQ(after["station"]["name"], "二号线");
    EXPECT_EQ(after["image"]["vendor_note"], "rev B");
    EXPECT_EQ(after["rolling"]["label"], "SN");
    EXPECT_EQ(after["options"]["future_bit"], true);
    // Two programmers with 100 chips each move the start from 1 to 201; pinning again afterwards
    // must not undo that.
    EXPECT_EQ(after["next_serial"], 201);
}

// Replacing the file would set the next number back to 1 and hand out 1 to 100 a second time. The
// refusal must leave the stored 101 in place.
TEST_F(JobFiles, NewJobNeverReplacesAnOldOne) {
    Save(MakeJob());
    std::string error;
    ASSERT_TRUE(ReserveSerials(m_jobPath, 1, error)) << error;
    EXPECT_FALSE(WriteNewJobFile(m_jobPath, MakeJob(), error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_EQ(Load().nextSerial, 101);
}

TEST_F(JobFiles, BadFilesGetClearMessages) {
    Save(MakeJob());
    const nlohmann::ordered_json good = nlohmann::ordered_json::parse(ReadText(m_jobPath));
    // Copies the good job and sets one member, addressed by a JSON pointer such as /image/size, so
    // each row has a single fault.
    auto with = [&good](const char* pointer, const nlohmann::ordered_json& value) {
        nlohmann::ordered_json json = good;
        json[nlohmann::ordered_json::json_pointer(pointer)] = value;
        return json.dump();
    };
    // Removes a member of the top level only, as `key` is a plain name and not a pointer.
    auto without = [&good](const char* key) {
        nlohmann::ordered_json json = good;
        json.erase(key);
        return json.dump();
    };
    // Several numbers sit just outside a limit: 2147483648 is one past int32, 4294967296 one past
    // a 32-bit address, and 18446744073709551615 fits only an unsigned 64-bit value, so it must
    // not turn into -1 on the way. The row with the byte order mark gets as far as the missing
    // image, which shows that the mark was skipped.
    const struct {
        std::string text;
        const char* inError;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"format\": 1,", "not valid JSON"},
        {"\xEF\xBB\xBF{\"format\": 1}", "\"image\" is missing"},  // a BOM is fine
        {"[1]", "holds no JSON object"},
        {without("format"), "no \"format\""},
        {with("/format", "1"), "\"format\" must be"},
        {with("/format", 0), "\"format\" must be"},
        {with("/format", 2), "newer Tarvex (job file format 2"},
        {with("/format", 18446744073709551615u), "newer Tarvex"},
        {without("image"), "\"image\" is missing"},
        {with("/image", "a.hex"), "\"image\" must be an object"},
        {with("/image/path", ""), "\"image.path\" must name"},
        {with("/image/sha256", "abc"), "\"image.sha256\" must be 64"},
        {with("/image/size", -1), "\"image.size\" must be"},
        {without("options"), "\"options\" is missing"},
        {with("/options/read_protect", 1), "\"options.read_protect\" must be true or false"},
        {with("/count_limit", -1),
         "\"count_limit\" must be a whole number from 0 to 2147483647 or null"},
        {with("/count_limit", 2147483648), "\"count_limit\""},
        {with("/count_limit", 1.5), "\"count_limit\""},
        {with("/series", "STM32X"), "\"series\" must be one of"},
        {with("/rolling/address", "0x08004001"), "\"rolling.address\" must be a multiple of 4"},
        {with("/rolling/address", "0x108004000"), "\"rolling.address\" must be an address"},
        {with("/rolling/address", "hello"), "\"rolling.address\" must be an address"},
        {with("/rolling/width", 5), "\"rolling.width\" must be a whole number from 1 to 4"},
        {with("/rolling/order", "middle"), "\"rolling.order\" must be \"le\" or \"be\""},
        {with("/rolling/initial", 2147483648), "\"rolling.initial\""},
        {without("next_serial"), "\"next_serial\" is missing"},
        {with("/image/path", "app.bin"), "\"bin_address\" is needed for a BIN image"},
        {with("/bin_address", 4294967296), "\"bin_address\" must be an address"},
    };
    for (const auto& c : cases) {
        WriteFile(m_jobPath, c.text);
        std::string error;
        EXPECT_FALSE(ReadJobFile(m_jobPath, error)) << c.text;
        EXPECT_NE(error.find(c.inError), std::string::npos) << c.text << "\n -> " << error;
        // The message starts with the file's path, so a user with several jobs knows which one is
        // meant.
        EXPECT_EQ(error.rfind(m_jobPath, 0), 0u) << error;
        // Reserving goes through the same checks, so a damaged file can never hand out numbers.
        EXPECT_FALSE(ReserveSerials(m_jobPath, 1, error)) << c.text;
    }

    // Accepted as well: a number as address, upper-case hex, no rolling code.
    for (const std::string& text :
         {with("/rolling/address", 134234112), with("/image/sha256", Upper(Sha256OfFile(m_image))),
          with("/rolling", nullptr), with("/bin_address", "8000000")}) {
        WriteFile(m_jobPath, text);
        std::string error;
        EXPECT_TRUE(ReadJobFile(m_jobPath, error)) << text << "\n -> " << error;
    }

    std::string error;
    EXPECT_FALSE(ReadJobFile(m_dir.File("无.tarvexjob"), error));
    EXPECT_NE(error.find("no such job file"), std::string::npos) << error;
    EXPECT_FALSE(ReadJobFile(m_dir.File("固件"), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// ------------------------------------------- concurrent reservations

namespace {

// One run takes 8 * 3 * 5 = 120 numbers in 24 ranges.
constexpr int RESERVATIONS_PER_RUN = 8;
constexpr int PROGRAMMERS_PER_RUN = 3;
constexpr int COUNT = 5;

// Path of the running test program, so that it can start itself again as a child process.
std::string SelfPath() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    // The call returns the length without the closing zero, and the string is cut to it.
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return Utf8FromWide(path);
#else
    return Utf8FromPath(fs::read_symlink("/proc/self/exe"));
#endif
}

// Read as wide text on Windows: the job file's Chinese name would not survive
// the ANSI code page.
std::string Environment(const char* name) {
#ifdef _WIN32
    const wchar_t* value = _wgetenv(WideFromUtf8(name).c_str());
    // An unset variable gives a null pointer and is reported as an empty text, which the child
    // test takes as a sign to skip itself.
    return value ? Utf8FromWide(value) : std::string();
#else
    const char* value = std::getenv(name);
    return value ? value : std::string();
#endif
}

// Changes this process's environment, which child processes inherit. It must be called before
// other threads start, as the environment is not guarded against use by several threads.
void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _wputenv_s(WideFromUtf8(name).c_str(), WideFromUtf8(value).c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// "RESERVED first count" for every programmer's range of every reservation.
std::string ReserveAndReport(const std::string& jobPath) {
    std::string report;
    for (int i = 0; i < RESERVATIONS_PER_RUN; ++i) {
        std::string error;
        const auto reserved = ReserveSerials(jobPath, PROGRAMMERS_PER_RUN, error);
        if (!reserved) {
            // Stops at the first failure but keeps the ranges already taken, since they count as
            // handed out.
            return report + "FAILED " + error + "\n";
        }
        for (int k = 0; k < PROGRAMMERS_PER_RUN; ++k) {
            const SerialRange range = reserved->plan.RangeFor(k);
            report += "RESERVED " + std::to_string(range.first) + " " +
                      std::to_string(range.count.value_or(-1)) + "\n";
        }
    }
    return report;
}

// Every range reported, sorted, must follow the one before without a gap or
// a shared number, and the job file must end right behind the last.
void ExpectOneUnbrokenRun(const std::vector<std::string>& reports, size_t runs, int64_t initial,
                          int64_t next) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const std::string& report : reports) {
        std::istringstream lines(report);
        std::string word;
        // Reads word by word and ignores what it does not know, because a child's output also
        // holds the test framework's own lines.
        while (lines >> word) {
            if (word == "RESERVED") {
                int64_t first = 0, count = 0;
                lines >> first >> count;
                ranges.emplace_back(first, count);
            }
            // Also catches the FAILED that the framework prints when the child's test fails.
            EXPECT_NE(word, "FAILED") << report;
        }
    }
    // Checked before the sequence, so that a report that is missing or cut short is named as such
    // and not as a gap.
    ASSERT_EQ(ranges.size(), runs * RESERVATIONS_PER_RUN * PROGRAMMERS_PER_RUN);
    // The runs take turns in no fixed order; sorted by first number, their ranges must close up.
    std::sort(ranges.begin(), ranges.end());
    int64_t expected = initial;
    for (const auto& [first, count] : ranges) {
        ASSERT_EQ(first, expected) << "a range given twice or skipped";
        ASSERT_EQ(count, COUNT);
        expected += count;
    }
    EXPECT_EQ(next, expected);
}

}  // namespace

// Run by ConcurrentRunsNeverShareARange in child processes.
TEST(JobFileChild, DISABLED_Reserve) {
    const std::string jobPath = Environment("TARVEX_TEST_JOB_FILE");
    if (jobPath.empty()) {
        // Without the variable the test was started by hand, and there is no job file to work on.
        GTEST_SKIP() << "only as a child of ConcurrentRunsNeverShareARange";
    }
    std::cout << ReserveAndReport(jobPath);
}

// Four child processes and three threads reserve from one job file at the same time. Together they
// take 7 * 24 = 168 ranges of 5, so the numbers run from 1000 to 1839 and the file must end at
// 1840.
TEST_F(JobFiles, ConcurrentRunsNeverShareARange) {
    Save(MakeJob(1000, 1, COUNT));
    SetEnvironment("TARVEX_TEST_JOB_FILE", m_jobPath);
    constexpr size_t PROCESSES = 4;
    constexpr size_t THREADS = 3;
    // Sized before any thread starts. Each thread writes only its own element and the vector never
    // grows, so no lock is needed.
    std::vector<std::string> reports(PROCESSES + THREADS);
    std::vector<std::thread> runs;
    const std::string self = SelfPath();
    for (size_t i = 0; i < PROCESSES; ++i) {
        // `i` is captured by value because the loop changes it while the thread runs.
        runs.emplace_back([&, i] {
            const fs::path scratch = m_dir.path() / ("child" + std::to_string(i));
            fs::create_directories(scratch);
            const ProgramRun run = RunProgram(
                self,
                {"--gtest_also_run_disabled_tests", "--gtest_filter=JobFileChild.DISABLED_Reserve"},
                scratch);
            reports[i] = run.out;
            EXPECT_EQ(run.code, 0) << run.out << run.err;
        });
    }
    // Threads of this process too: each reservation opens its own lock.
    for (size_t i = 0; i < THREADS; ++i) {
        runs.emplace_back([&, i] { reports[PROCESSES + i] = ReserveAndReport(m_jobPath); });
    }
    // All threads must have ended before the reports and the job file are read.
    for (std::thread& run : runs) {
        run.join();
    }
    ExpectOneUnbrokenRun(reports, PROCESSES + THREADS, 1000, Load().nextSerial);
    // Nothing left beside the job file: no temporaries, no lock files.
    std::vector<std::string> left;
    // Looks at the top level only and counts regular files, so the image's folder and the
    // children's scratch folders do not disturb the result.
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
        if (entry.is_regular_file()) {
            left.push_back(Utf8FromPath(entry.path().filename()));
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{"产线.tarvexjob"});
}
