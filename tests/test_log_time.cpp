// The job log's times: ISO 8601 with a numeric UTC offset on every platform,
// whatever zone the C library is told of (TZ unset, or set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "job/job_log.h"

namespace {

using namespace tarvex;

// "dddd-dd-ddTdd:dd:dd+dd:dd" (or "-dd:dd"): digits where the pattern has 'd'.
bool IsIso8601WithOffset(const std::string& text) {
    const std::string pattern = "dddd-dd-ddTdd:dd:dd+dd:dd";
    if (text.size() != pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char p = pattern[i];
        const char c = text[i];
        const bool ok = p == 'd'   ? (c >= '0' && c <= '9')
                        : p == '+' ? (c == '+' || c == '-')
                                   : c == p;
        if (!ok) {
            return false;
        }
    }
    return true;
}

struct IsoCase {
    const char* name;
    long offset;
    const char* expected;
};

class IsoLocalTimeTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(IsoLocalTimeTest, WritesTheOffsetAsNumbers) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 16;
    local.tm_hour = 19;
    local.tm_min = 23;
    local.tm_sec = 25;
    EXPECT_EQ(IsoLocalTime(local, GetParam().offset), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, IsoLocalTimeTest,
    ::testing::Values(IsoCase{"Utc", 0, "2026-12-16T19:23:25+00:00"},
                      IsoCase{"China", 8 * 3600, "2026-12-16T19:23:25+08:00"},
                      IsoCase{"India", 5 * 3600 + 1800, "2026-12-16T19:23:25+05:30"},
                      IsoCase{"Newfoundland", -(3 * 3600 + 1800), "2026-12-16T19:23:25-03:30"},
                      IsoCase{"HalfHourWest", -1800, "2026-12-16T19:23:25-00:30"},
                      IsoCase{"Kiribati", 14 * 3600, "2026-12-16T19:23:25+14:00"},
                      IsoCase{"BakerIsland", -12 * 3600, "2026-12-16T19:23:25-12:00"}),
    [](const ::testing::TestParamInfo<IsoCase>& info) { return std::string(info.param.name); });

// As the log writes it now. With TARVEX_EXPECT_UTC_OFFSET set (the test is run
// once more with TZ naming a zone) the offset must be that zone's.
TEST(JobLogTime, NowIsIso8601WithNumericOffset) {
    const std::string now = JobLogTimeNow();
    EXPECT_TRUE(IsIso8601WithOffset(now)) << now;
    if (const char* expected = std::getenv("TARVEX_EXPECT_UTC_OFFSET")) {
        ASSERT_GE(now.size(), 6u);
        EXPECT_EQ(now.substr(now.size() - 6), expected) << now;
    }
}

}  // namespace
