// tarvex-cli stopped by a signal before a programmer's job has begun: the
// connect-time read ends after the exchange in flight, the run is logged as
// stopped, and a state file that could only be waited on is refused.

#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "firmware/firmware_update.h"
#include "job/jobs.h"
#include "platform/paths.h"

using tarvex::PathFromUtf8;
using tarvex::Utf8FromPath;
using Json = nlohmann::json;

namespace {

std::string CliPath() {
    return TARVEX_CLI_PATH;
}

class CliEarlyStops : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() /
                PathFromUtf8("tarvex 停止 " + std::to_string(random()));
        std::filesystem::create_directories(m_dir);
        m_image = Utf8FromPath(m_dir / PathFromUtf8("固件.hex"));
        std::filesystem::copy_file(PathFromUtf8(TARVEX_TEST_DATA) / "hex_app.hex",
                                   PathFromUtf8(m_image));
        m_log = Utf8FromPath(m_dir / "jobs.jsonl");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream text(detail::ReadAll(PathFromUtf8(m_log)));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::filesystem::path m_dir;
    std::string m_image;
    std::string m_log;
};

}  // namespace

TEST_F(CliEarlyStops, StopDuringTheConnectReadEndsItAfterTheExchangeInFlight) {
    const struct {
        const char* name;
        std::vector<std::string> command;
        int signal;
        const char* message;
    } rows[] = {
        {"download", {"download", "IMAGE"}, SIGTERM, tarvex::MSG_DOWNLOAD_NOT_STARTED},
        {"firmware-update", {"firmware-update", "--yes"}, SIGINT, tarvex::MSG_FIRMWARE_NOT_STARTED},
        {"download, terminal closed",
         {"download", "IMAGE"},
         SIGHUP,
         tarvex::MSG_DOWNLOAD_NOT_STARTED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(PathFromUtf8(m_log));
        // A second per exchange: the read's four exchanges would take four.
        std::vector<std::string> args{"--simulate", "--sim-latency-us", "1000000", "--log",
                                      m_log,        "--trace",          "--json"};
        for (const std::string& word : row.command) {
            args.push_back(word == "IMAGE" ? m_image : word);
        }
        Child child(CliPath(), args, m_dir);
        ASSERT_TRUE(child.Started());
        // The version request, the read's first exchange, is in flight.
        ASSERT_TRUE(child.WaitForErr("> 00 20"));
        child.Signal(row.signal);
        const ProgramRun run = child.Wait();
        EXPECT_EQ(run.code, 130) << run.err;
        const Json json = Json::parse(run.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << run.out;
        ASSERT_EQ(json["results"].size(), 1u) << run.out;
        EXPECT_EQ(json["results"][0]["exchanges"], 1) << run.out;
        EXPECT_EQ(json["results"][0]["message"], row.message) << run.out;
        // Logged as a download's stop is.
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(row.message), std::string::npos) << lines[0];
    }
}

// A job file's numbers are reserved before the connect reads; a stop during
// them gives the numbers back, and the log line claims none.
TEST_F(CliEarlyStops, StopDuringTheConnectReadGivesAJobFilesNumbersBack) {
    const std::string job = Utf8FromPath(m_dir / PathFromUtf8("产线.tarvexjob"));
    const ProgramRun made = RunProgram(CliPath(),
                                       {"job", "new", job, m_image, "--series", "STM32F0XX",
                                        "--count", "100", "--rolling", "08004000,1,1,4,le"},
                                       m_dir);
    ASSERT_EQ(made.code, 0) << made.err;
    const auto nextSerial = [&] {
        return Json::parse(detail::ReadAll(PathFromUtf8(job)), nullptr, false)["next_serial"];
    };
    ASSERT_EQ(nextSerial(), 1);
    Child child(CliPath(),
                {"--simulate", "--sim-latency-us", "1000000", "--log", m_log, "--trace", "--json",
                 "download", "--job", job},
                m_dir);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForErr("> 00 20"));
    child.Signal(SIGTERM);
    const ProgramRun run = child.Wait();
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_EQ(nextSerial(), 1);
    const Json json = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << run.out;
    ASSERT_EQ(json["results"].size(), 1u) << run.out;
    EXPECT_TRUE(json["results"][0]["serials"].is_null()) << run.out;
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("\"serials\""), std::string::npos) << lines[0];

    // The same run left alone reserves, writes and moves the job on.
    const ProgramRun whole =
        RunProgram(CliPath(), {"--simulate", "--log", m_log, "download", "--job", job}, m_dir);
    EXPECT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(nextSerial(), 101);
}

TEST_F(CliEarlyStops, StateFileThatIsNoRegularFileIsRefused) {
    const std::string fifo = Utf8FromPath(m_dir / "state.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* command : {"info", "download"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{"--simulate", "--sim-storage", fifo, "--no-log", command};
        if (std::string(command) == "download") {
            args.push_back(m_image);
        }
        Child child(CliPath(), args, m_dir);
        ASSERT_TRUE(child.Started());
        // Bounded: the child that waits on the FIFO is killed at the end.
        ASSERT_TRUE(child.WaitForErr("is not a regular file"));
        const ProgramRun run = child.Wait();
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find("--sim-storage: "), std::string::npos) << run.err;
    }
}

#endif
