// Which series a download stores, decided once for the window, the batch and
// the command line; and the order in which programmers take their numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/open_programmers.h"
#include "job/jobs.h"
#include "job/production.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"

using namespace tarvex;

namespace {

constexpr uint8_t NONE = 0xFE;  // the table's "no series"

ConnectReadResult Read(uint32_t version, int mark, uint8_t series) {
    ConnectReadResult read;
    read.versionRead = true;
    read.version = version;
    read.jobRead = true;
    read.record.fill(0xFF);
    if (mark >= 0) {
        read.record[0] = uint8_t(mark);
        read.record[2] = series;
    }
    return read;
}

}  // namespace

TEST(SeriesRule, ChosenElseStoredElseRefused) {
    const struct {
        const char* name;
        ConnectReadResult read;
        uint8_t requested;  // NONE: not chosen
        bool strict;
        uint8_t series;  // NONE: refused
        SeriesRefusal refusal;
    } rows[] = {
        {"erased, nothing chosen", Read(0x1002, -1, 0), NONE, true, NONE, SeriesRefusal::NoneNamed},
        {"erased, chosen", Read(0x1002, -1, 0), 5, true, 5, SeriesRefusal::None},
        {"stored job names it", Read(0x1002, 0xAA, 3), NONE, true, 3, SeriesRefusal::None},
        {"the choice wins over the stored job", Read(0x1002, 0xAA, 3), 1, false, 1,
         SeriesRefusal::None},
        {"stored index out of range", Read(0x1000, 0xAA, 7), NONE, false, NONE,
         SeriesRefusal::NoneNamed},
        {"series byte without the mark", Read(0x1002, 0x55, 3), NONE, true, NONE,
         SeriesRefusal::NoneNamed},
        {"older kind, fixed by its version", Read(0x0102, -1, 0), NONE, true, 1,
         SeriesRefusal::None},
        {"older kind keeps its own over a choice", Read(0x0102, 0xAA, 4), 4, false, 1,
         SeriesRefusal::None},
        {"older kind refuses another series when strict", Read(0x0102, -1, 0), 4, true, NONE,
         SeriesRefusal::Fixed},
        {"older kind whose version names none", Read(0x0700, -1, 0), NONE, true, 0xFF,
         SeriesRefusal::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<uint8_t> requested =
            row.requested == NONE ? std::nullopt : std::optional<uint8_t>(row.requested);
        const SeriesDecision decision = SeriesForDownload(row.read, requested, row.strict);
        EXPECT_EQ(decision.refusal, row.refusal);
        if (row.series == NONE) {
            EXPECT_FALSE(decision.series.has_value());
            EXPECT_FALSE(decision.text.Empty());
        } else {
            EXPECT_EQ(decision.series, std::optional<uint8_t>(row.series));
        }
    }
    // The refusal names every series there is to choose from.
    const std::string message =
        Render(SeriesForDownload(Read(0x1002, -1, 0), std::nullopt, true).text);
    EXPECT_EQ(message, MSG_SERIES_NEEDED);
    for (const char* name : SERIES_NAMES) {
        EXPECT_NE(message.find(name), std::string::npos) << name;
    }
}

TEST(SeriesRule, WindowWithoutAReadTakesOnlyAChoice) {
    ConnectReadResult unread;
    EXPECT_EQ(SeriesForDownload(unread, uint8_t(2), false).series, std::optional<uint8_t>(2));
    EXPECT_EQ(SeriesForDownload(unread, std::nullopt, false).refusal, SeriesRefusal::NoneNamed);
}

TEST(ProgrammerOrder, GivenElseNaturalOrderOfThePaths) {
    const auto ordered = [](const std::vector<std::string>& paths, bool asGiven) {
        std::vector<std::string> out;
        for (const size_t i : ProgrammerOrder(paths, asGiven)) {
            out.push_back(paths[i]);
        }
        return out;
    };
    using Paths = std::vector<std::string>;
    const struct {
        const char* name;
        Paths paths;
        bool asGiven;
        Paths expected;
    } rows[] = {
        {"past nine",
         {"sim:10", "sim:2", "sim:1", "sim:11", "sim:0"},
         false,
         {"sim:0", "sim:1", "sim:2", "sim:10", "sim:11"}},
        {"device nodes",
         {"/dev/hidraw10", "/dev/hidraw9", "/dev/hidraw100"},
         false,
         {"/dev/hidraw9", "/dev/hidraw10", "/dev/hidraw100"}},
        {"leading zeros", {"sim:010", "sim:9"}, false, {"sim:9", "sim:010"}},
        {"as given", {"sim:10", "sim:2", "sim:1"}, true, {"sim:10", "sim:2", "sim:1"}},
        {"none", {}, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ordered(row.paths, row.asGiven), row.expected);
    }
}
