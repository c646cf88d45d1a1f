// A programmer of the older kind ignores the record's rolling code: its
// download is logged and reported without a serial range, in the core's log
// entry and on the command line.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "job/download_plan.h"
#include "platform/paths.h"
#include "test_support.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

struct KindCase {
    const char* name;
    bool versionRead;
    uint32_t version;
    bool logsRange;
};

class LogEntryByKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(LogEntryByKind, CarriesARangeOnlyWhereTheProgrammerWritesOne) {
    const KindCase& c = GetParam();
    const uint8_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DownloadOptions options;
    options.panel.countLimit = true;
    options.panel.countText = "10";
    options.rolling.flags = ROLLING_ENABLED;
    options.rolling.address = 0x0807FF00;
    options.rolling.initialValue = 1;
    const DownloadPlanResult planned =
        PlanDownload(PlanImage{image, sizeof image, 0x08000000, "app.hex", ""}, options, 2);
    ASSERT_TRUE(planned.Ok()) << planned.message;
    ConnectReadResult read;
    read.versionRead = c.versionRead;
    read.version = c.version;
    const JobLogEntry entry = LogEntryFor(*planned.plan, 1, "sim:1", read, 0,
                                          JobOutcome::Free(OutcomeKind::Done, "done"));
    if (c.logsRange) {
        ASSERT_TRUE(entry.serials);
        EXPECT_EQ(entry.serials->first, 11);
        EXPECT_EQ(entry.serials->count, 10);
    } else {
        EXPECT_FALSE(entry.serials);
        EXPECT_EQ(JobLogLine(entry).find("\"serials\""), std::string::npos) << JobLogLine(entry);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogEntryByKind,
                         ::testing::Values(KindCase{"OlderKind", true, 0x0FFF, false},
                                           KindCase{"OldestKind", true, 0x0102, false},
                                           KindCase{"NewerKind", true, 0x1000, true},
                                           // Not read: the numbers may have reached chips.
                                           KindCase{"VersionUnread", false, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CliCase {
    const char* name;
    const char* version;
    bool writes;
};

class CliDownloadByKind : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliDownloadByKind, ReportsAndLogsTheRangeOnlyWhereWritten) {
    const CliCase& c = GetParam();
    tarvex::testing::TempDir dir;
    const std::string image = dir.File("固件.hex");
    fs::copy_file(PathFromUtf8(std::string(TARVEX_TEST_DATA) + "/hex_app.hex"),
                  PathFromUtf8(image));
    // A log and a ledger for each run: the second would repeat the first's numbers.
    const auto run = [&](bool json) {
        const std::string log = dir.File(json ? "json.jsonl" : "text.jsonl");
        std::vector<std::string> args{"--simulate",
                                      "--sim-version",
                                      c.version,
                                      "--log",
                                      log,
                                      "--ledger",
                                      dir.File(json ? "json.sqlite" : "text.sqlite"),
                                      "download",
                                      image,
                                      "--count",
                                      "10",
                                      "--rolling",
                                      "0807FF00,1,1,4,le",
                                      "--series",
                                      "STM32F1XX"};  // the older kind's own
        if (json) {
            args.push_back("--json");
        }
        std::ostringstream out, err;
        std::istringstream in;
        const int code = cli::RunCli(args, out, err, in, DeviceBackendFactory{});
        EXPECT_EQ(code, cli::EXIT_DONE) << out.str() << err.str();
        return out.str();
    };
    const nlohmann::json report = nlohmann::json::parse(run(true));
    const std::string text = run(false);
    const nlohmann::json& serials = report["results"][0]["serials"];
    EXPECT_EQ(serials.is_null(), !c.writes) << report.dump();
    EXPECT_EQ(text.find("does not write serial numbers") != std::string::npos, !c.writes) << text;
    EXPECT_EQ(text.find("serials: 1 … 10") != std::string::npos, c.writes) << text;
    for (const char* log : {"json.jsonl", "text.jsonl"}) {
        std::ifstream lines(PathFromUtf8(dir.File(log)), std::ios::binary);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            EXPECT_EQ(nlohmann::json::parse(line).contains("serials"), c.writes) << line;
        }
        EXPECT_EQ(count, 1);
    }
    // The older kind takes no numbers: its run recorded none.
    std::ostringstream out, err;
    std::istringstream in;
    const int listed = cli::RunCli({"serials", "--ledger", dir.File("json.sqlite")}, out, err, in,
                                   DeviceBackendFactory{});
    EXPECT_EQ(listed, c.writes ? cli::EXIT_DONE : cli::EXIT_LOAD_FAILED) << out.str() << err.str();
    EXPECT_EQ(out.str().find("1 … 10") != std::string::npos, c.writes) << out.str();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CliDownloadByKind,
                         ::testing::Values(CliCase{"OlderKind", "0102", false},
                                           CliCase{"NewerKind", "1002", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
