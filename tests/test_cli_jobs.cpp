// The command line's job files and issued serial numbers: `job new`, `job
// show`, `job repin` and `serials`, driven through RunCli as a user types them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "job/job_file.h"
#include "job/job_log.h"
#include "platform/paths.h"
#include "test_support.h"

using namespace tarvex;
using namespace tarvex::cli;
using tarvex::testing::TempDir;
using tarvex::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

CliRun Cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    std::istringstream in;
    CliRun run;
    run.code = RunCli(args, out, err, in, DeviceBackendFactory{});
    run.out = out.str();
    run.err = err.str();
    return run;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        m_image = m_dir.File("固件.hex");
        fs::copy_file(PathFromUtf8(std::string(TARVEX_TEST_DATA) + "/hex_app.hex"),
                      PathFromUtf8(m_image));
        m_job = m_dir.File("产线.tarvexjob");
    }

    TempDir m_dir;
    std::string m_image;
    std::string m_job;
};

}  // namespace

TEST_F(CliJobs, NewShowRepin) {
    const CliRun made = Cli({"job", "new", m_job, m_image, "--series", "STM32F1XX", "--count",
                             "1000", "--rolling", "08004000,1,1,4,le", "--read-protect"});
    ASSERT_EQ(made.code, EXIT_DONE) << made.err;
    EXPECT_TRUE(Has(made.out, "1 … 1000")) << made.out;

    std::string error;
    const auto job = ReadJobFile(m_job, error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->imagePath, "固件.hex");
    EXPECT_EQ(job->series, 1);
    EXPECT_TRUE(job->options.readProtect);
    EXPECT_EQ(job->CountLimit(), 1000);
    EXPECT_EQ(job->nextSerial, 1);
    EXPECT_EQ(job->binAddress, std::nullopt);

    // Made once: a second `job new` would start the numbers over.
    const std::string saved = ReadText(m_job);
    const CliRun again = Cli({"job", "new", m_job, m_image, "--count", "5"});
    EXPECT_EQ(again.code, EXIT_FAILED);
    EXPECT_TRUE(Has(again.err, "exists already")) << again.err;
    EXPECT_EQ(ReadText(m_job), saved);

    const CliRun shown = Cli({"--json", "job", "show", m_job});
    ASSERT_EQ(shown.code, EXIT_DONE) << shown.err;
    const nlohmann::json json = nlohmann::json::parse(shown.out);
    EXPECT_EQ(json["image_matches"], true);
    EXPECT_EQ(json["next_serial"], 1);
    EXPECT_EQ(json["series"], "STM32F1XX");

    std::ofstream(PathFromUtf8(m_image), std::ios::app) << ":00000001FF\n";
    const CliRun changed = Cli({"job", "show", m_job});
    EXPECT_TRUE(Has(changed.out, "the image changed since the job was saved")) << changed.out;

    const CliRun repinned = Cli({"job", "repin", m_job});
    ASSERT_EQ(repinned.code, EXIT_DONE) << repinned.err;
    EXPECT_TRUE(Has(repinned.out, "matches")) << repinned.out;
    const auto after = ReadJobFile(m_job, error);
    ASSERT_TRUE(after) << error;
    EXPECT_TRUE(CheckImagePin(m_job, *after, error)) << error;
}

TEST_F(CliJobs, NewRefusesAPlanThatWouldRepeat) {
    const struct {
        std::vector<std::string> options;
        const char* inError;
    } cases[] = {
        {{"--rolling", "08004000,1,1,4,le"}, "needs a count limit"},
        {{"--count", "300", "--rolling", "08004000,1,1,1,le"}, "0 … 255"},
        {{"--count", "10", "--rolling", "08000010,1,1,4,le"}, "overwrite"},
        {{"--count", "10", "--rolling", "08004000,-1,1,4,le"}, "does not fit 4 bytes"},
        {{"--count", "x"}, "--count"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"job", "new", m_job, m_image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun run = Cli(args);
        EXPECT_NE(run.code, EXIT_DONE) << c.inError;
        EXPECT_TRUE(Has(run.err, c.inError)) << c.inError << ": " << run.err;
        EXPECT_FALSE(fs::exists(PathFromUtf8(m_job))) << c.inError;
    }
    const CliRun missing = Cli({"job", "new", m_job, m_dir.File("无.hex"), "--count", "5"});
    EXPECT_EQ(missing.code, EXIT_LOAD_FAILED);
    EXPECT_FALSE(fs::exists(PathFromUtf8(m_job)));
    EXPECT_EQ(Cli({"job", "frobnicate", m_job}).code, EXIT_FAILED);
}

TEST_F(CliJobs, SerialsListsRangesAndMarksOverlaps) {
    const std::string log = m_dir.File("日志/jobs.jsonl");
    EXPECT_TRUE(Has(Cli({"serials", "--log", log}).out, "no serial numbers issued"));

    auto entry = [](const char* time, const char* device, int32_t first) {
        JobLogEntry e;
        e.kind = "download";
        e.time = time;
        e.device = device;
        e.file = "固件.hex";
        e.ok = true;
        RollingCodeSettings rolling;
        rolling.flags = ROLLING_ENABLED;
        rolling.initialValue = first;
        e.serials = SerialRangeOf(rolling, 1000);
        return JobLogLine(e) + "\n";
    };
    fs::create_directories(PathFromUtf8(m_dir.File("日志")));
    WriteFile(log, entry("2024-05-01T10:00:00+08:00", "sim:0", 1) +
                       entry("2024-05-01T10:00:01+08:00", "sim:1", 1001) + "garbage\n" +
                       entry("2024-05-02T09:00:00+08:00", "sim:0", 1501));

    const CliRun text = Cli({"serials", "--log", log});
    ASSERT_EQ(text.code, EXIT_DONE) << text.err;
    EXPECT_TRUE(Has(text.out, "rolling code at 0x08004000, 4 bytes:")) << text.out;
    EXPECT_LT(text.out.find("1501 … 2500"), text.out.find("1 … 1000")) << "newest first";
    EXPECT_TRUE(Has(text.out, "OVERLAP with 2024-05-01T10:00:01+08:00 sim:1 1001 … 2000"))
        << text.out;
    EXPECT_TRUE(Has(text.out, "3 ranges, 1 overlap; 1 unreadable log lines skipped")) << text.out;

    const CliRun json = Cli({"--log", log, "serials", "--json"});
    ASSERT_EQ(json.code, EXIT_DONE) << json.err;
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["bad_lines"], 1);
    ASSERT_EQ(parsed["groups"].size(), 1u);
    const nlohmann::json& ranges = parsed["groups"][0]["ranges"];
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0]["first"], 1501);
    EXPECT_EQ(ranges[0]["overlaps"], nlohmann::json::array({2}));
    EXPECT_EQ(ranges[1]["overlaps"], nlohmann::json::array({4}));
    EXPECT_EQ(ranges[2]["overlaps"], nlohmann::json::array());
    EXPECT_EQ(parsed["overlaps"][0]["value"], 1501);
}
