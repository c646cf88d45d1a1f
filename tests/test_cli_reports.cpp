// What `job` and `serials` report (one JSON object, exit codes a script can
// act on), what a download records of serial numbers it was allowed to
// repeat, and how a run ends when a stop comes early or late.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_support.h"
#include "cli_in_process.h"
#include "job/job_file.h"
#include "job/job_log.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "test_support.h"

using namespace tarvex;
using namespace tarvex::cli;
using namespace tarvex::testing;
using tarvex::testing::TempDir;
using tarvex::testing::WriteFile;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The default nlohmann object keeps its keys sorted, so two results compare equal here whatever
// order their keys were printed in.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// A line that isn't valid JSON throws and so fails the calling test. A log that can't be opened
// gives an empty list, which is why callers check the size before they index.
std::vector<Json> LogLines(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

// Builds the line with the program's own SerialRangeOf and JobLogLine, so it has the form a real
// download would log. Only the flags and the first value are set in the rolling settings. The time
// is fixed, so two lines differ only by file name and range.
std::string RangeLine(const std::string& file, int32_t first, int32_t count) {
    JobLogEntry e;
    e.kind = "download";
    e.time = "2024-05-01T10:00:00+08:00";
    e.device = "sim:0";
    e.file = file;
    e.ok = true;
    RollingCodeSettings rolling;
    rolling.flags = ROLLING_ENABLED;
    rolling.initialValue = first;
    e.serials = SerialRangeOf(rolling, count);
    return JobLogLine(e) + "\n";
}

// Only the image exists after SetUp. m_job and m_log are just paths: a test that needs the job
// makes it with `job new`, and the log appears once a run writes to it. Commands run inside the
// test process, so they share its process-wide stop requests.
class CliReports : public ::testing::Test {
  protected:
    void SetUp() override {
        m_image = m_dir.File("固件.hex");
        fs::copy_file(PathFromUtf8(std::string(TARVEX_TEST_DATA) + "/hex_app.hex"),
                      PathFromUtf8(m_image));
        m_job = m_dir.File("产线.tarvexjob");
        m_log = m_dir.File("jobs.jsonl");
    }

    // A ledger that holds the ranges of the log `name`, made by importing it.
    std::string LedgerOf(const std::string& name) {
        // The ledger is named after its log, as in "clean.jsonl.sqlite", so logs imported in one
        // test don't mix their ranges.
        const std::string ledger = m_dir.File(name + ".sqlite");
        const CliRun run = Cli({"ledger", "import", m_dir.File(name), "--ledger", ledger});
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        EXPECT_EQ(run.code, EXIT_DONE) << run.out << run.err;
        return ledger;
    }

    TempDir m_dir;
    std::string m_image;
    std::string m_job;
    std::string m_log;
};

}  // namespace

TEST_F(CliReports, JobAndSerialsPrintOneObjectForEveryOutcome) {
    ASSERT_EQ(Cli({"job", "new", m_job, m_image, "--series", "STM32F0XX", "--count", "100",
                   "--rolling", "08004000,1,1,4,le"})
                  .code,
              EXIT_DONE);
    // The two ranges in the clean log, 1 to 100 and 101 to 200, touch but share nothing. In the
    // other log the second is 51 to 150 and repeats 51 to 100, which is reported as one overlap.
    WriteFile(m_dir.File("clean.jsonl"), RangeLine("a.hex", 1, 100) + RangeLine("b.hex", 101, 100));
    WriteFile(m_dir.File("twice.jsonl"), RangeLine("a.hex", 1, 100) + RangeLine("b.hex", 51, 100));
    // An empty log still imports, giving a ledger without ranges. That is a success for `serials`,
    // unlike a missing ledger, a folder or a text file in its place, which end with
    // EXIT_LOAD_FAILED.
    WriteFile(m_dir.File("empty.jsonl"), "");
    fs::create_directories(PathFromUtf8(m_dir.File("folder")));
    WriteFile(m_dir.File("text.sqlite"), "not a ledger, only text\n");
    const std::string clean = LedgerOf("clean.jsonl");
    const std::string twice = LedgerOf("twice.jsonl");
    const std::string empty = LedgerOf("empty.jsonl");
    const std::string other = m_dir.File("另一个.tarvexjob");
    // The rows run in order and depend on it. The first one creates `other`, so the two after it
    // name a job file that is already there, yet must report the missing image and the bad count.
    // The rows for an existing job, show and repin use m_job, made at the top.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* error;  // a part of it; null when there is none
    } cases[] = {
        {"job new",
         {"job", "new", other, m_image, "--series", "STM32F0XX", "--json"},
         EXIT_DONE,
         nullptr},
        {"job new, image missing",
         {"--json", "job", "new", other, m_dir.File("无.hex"), "--series", "STM32F0XX"},
         EXIT_LOAD_FAILED,
         "加载文件失败"},
        {"job new, count refused",
         {"job", "new", other, m_image, "--series", "STM32F0XX", "--count", "x", "--json"},
         EXIT_FAILED,
         "--count"},
        {"job new, exists",
         {"job", "new", m_job, m_image, "--series", "STM32F0XX", "--json"},
         EXIT_FAILED,
         "exists already"},
        {"job show", {"job", "show", m_job, "--json"}, EXIT_DONE, nullptr},
        {"job show, no file",
         {"job", "show", m_dir.File("无.tarvexjob"), "--json"},
         EXIT_FAILED,
         "无.tarvexjob"},
        {"job repin", {"--json", "job", "repin", m_job}, EXIT_DONE, nullptr},
        {"job, unknown action", {"job", "frobnicate", "--json"}, EXIT_FAILED, "frobnicate"},
        {"job, no action", {"--json", "job"}, EXIT_FAILED, "expected"},
        {"serials", {"serials", "--ledger", clean, "--json"}, EXIT_DONE, nullptr},
        {"serials, empty ledger", {"serials", "--ledger", empty, "--json"}, EXIT_DONE, nullptr},
        {"serials, overlap", {"serials", "--ledger", twice, "--json"}, EXIT_OVERLAPS, "1 overlap"},
        {"serials, no ledger",
         {"serials", "--ledger", m_dir.File("无.sqlite"), "--json"},
         EXIT_LOAD_FAILED,
         "there is no ledger at"},
        {"serials, a folder",
         {"serials", "--ledger", m_dir.File("folder"), "--json"},
         EXIT_LOAD_FAILED,
         "folder"},
        {"serials, not a ledger",
         {"serials", "--ledger", m_dir.File("text.sqlite"), "--json"},
         EXIT_LOAD_FAILED,
         "text.sqlite"},
        {"serials, bad option", {"serials", "--frobnicate", "--json"}, EXIT_FAILED, "frobnicate"},
    };
    std::vector<std::string> jobKeys, serialsKeys;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        // One object on one line, nothing else.
        ASSERT_FALSE(run.out.empty());
        // The first newline must be the last character: for "{}\n" both sides are 2. A second line
        // puts it earlier, and output without a newline gives npos, so both fail.
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
        // With exceptions off, bad JSON gives a discarded value, which is no object, so the next
        // check fails and prints the output.
        const Json json = Json::parse(run.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << run.out;
        // --json may stand before or after the command, so the command is the first or second
        // argument. Each row needs at least two arguments for this.
        const bool isJob = c.args[0] == "job" || c.args[1] == "job";
        EXPECT_EQ(json["command"], isJob ? "job" : "serials");
        // Overlaps count as not ok: the report was made, but the exit code is EXIT_OVERLAPS and
        // the error is filled in.
        EXPECT_EQ(json["ok"], c.code == EXIT_DONE);
        if (c.error == nullptr) {
            EXPECT_TRUE(json["error"].is_null()) << json["error"];
        } else {
            ASSERT_TRUE(json["error"].is_string()) << run.out;
            EXPECT_TRUE(Has(json["error"], c.error)) << json["error"];
        }
        // The keys are the command's, whatever the outcome.
        std::vector<std::string>& keys = isJob ? jobKeys : serialsKeys;
        // The first row of each command, a success in both cases, sets the key list that its later
        // rows must match. A failure that left out a key would be caught here.
        if (keys.empty()) {
            keys = Keys(json);
        }
        EXPECT_EQ(Keys(json), keys);
    }
    const Json made =
        Json::parse(Cli({"job", "new", m_dir.File("third.tarvexjob"), m_image, "--series",
                         "STM32F0XX", "--count", "7", "--rolling", "08004000,5,1,4,le", "--json"})
                        .out);
    EXPECT_EQ(made["action"], "new");
    // Nothing has been issued from this job yet, so the next serial is the start value given to
    // --rolling.
    EXPECT_EQ(made["job"]["next_serial"], 5);
    EXPECT_EQ(made["image_matches"], true);
}

TEST_F(CliReports, SerialsTextEscapesNamesFromTheLog) {
    WriteFile(m_dir.File("evil.jsonl"), RangeLine("evil\x1b[2J.hex", 1, 10));
    const CliRun run = Cli({"serials", "--ledger", LedgerOf("evil.jsonl")});
    EXPECT_EQ(run.code, EXIT_DONE) << run.err;
    // ESC followed by [2J clears a terminal's screen, so the raw byte must not reach the output.
    // The next check wants it as the four visible characters \x1b, with the rest of the name
    // unchanged.
    EXPECT_FALSE(Has(run.out, "\x1b")) << run.out;
    EXPECT_TRUE(Has(run.out, "evil\\x1b[2J.hex")) << run.out;
    // Neighbour: a plain Chinese name is shown as it is.
    WriteFile(m_dir.File("plain.jsonl"), RangeLine("固件.hex", 1, 10));
    EXPECT_TRUE(Has(Cli({"serials", "--ledger", LedgerOf("plain.jsonl")}).out, "  固件.hex  ["));
}

TEST_F(CliReports, AllowedOverlapIsRecordedInTheResultAndTheLog) {
    // Runs one download of 100 numbers from `initial` and returns the only programmer's result.
    // Every call appends to the same m_log, so the log lines below follow the order of the calls.
    const auto download = [&](const std::string& initial, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--simulate", "--log",     m_log,
                                      "download",   "--series",  "STM32F0XX",
                                      m_image,      "--count",   "100",
                                      "--json",     "--rolling", "08004000," + initial + ",1,2,le"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.code, EXIT_DONE) << run.out;
        return Json::parse(run.out)["results"][0];
    };
    // Nothing issued before: checked, and nothing repeated.
    EXPECT_EQ(download("1")["overlaps"], Json::array());
    // The first run issued 1 to 100 and this one asks for 51 to 150. They share 51 to 100, so the
    // overlap names the earlier range as a whole and gives 51, the first repeated number, as its
    // value. Without overlaps the first call got an empty array.
    const Json allowed = download("51", {"--allow-overlap"});
    ASSERT_EQ(allowed["overlaps"].size(), 1u) << allowed;
    EXPECT_EQ(allowed["overlaps"][0]["ledger_range"], 1);
    EXPECT_EQ(allowed["overlaps"][0]["text"], "1 … 100");
    EXPECT_EQ(allowed["overlaps"][0]["value"], 51);
    const std::vector<Json> lines = LogLines(m_log);
    ASSERT_EQ(lines.size(), 2u);
    // The log differs from the result here: a download that repeated nothing has no overlap keys
    // at all, where the result has an empty array.
    EXPECT_FALSE(lines[0].contains("overlap_allowed")) << lines[0];
    EXPECT_FALSE(lines[0].contains("overlaps")) << lines[0];
    EXPECT_EQ(lines[1]["overlap_allowed"], true) << lines[1];
    ASSERT_EQ(lines[1]["overlaps"].size(), 1u) << lines[1];
    EXPECT_EQ(lines[1]["overlaps"][0]["ledger_range"], 1);
    EXPECT_EQ(lines[1]["overlaps"][0]["first"], 1);
    EXPECT_EQ(lines[1]["overlaps"][0]["last"], 100);
    EXPECT_EQ(lines[1]["overlaps"][0]["value"], 51);
    // No rolling code: nothing to check.
    const CliRun plain =
        Cli({"--simulate", "--no-log", "download", "--series", "STM32F0XX", m_image, "--json"});
    // Null means that no check was made, which a reader of the result must tell apart from the
    // empty array of a check that found nothing.
    EXPECT_TRUE(Json::parse(plain.out)["results"][0]["overlaps"].is_null()) << plain.out;
}

namespace {

// Asks the process to stop at the first byte printed: with one programmer,
// its closing message, once every exchange is done.
class StopOnOutput : public std::stringbuf {
  protected:
    // An ostream can reach its buffer by single characters, which come here when there is no room,
    // or by whole strings through xsputn. Both are overridden so that neither way misses the first
    // byte. Each passes the text on to the base class, so str() still holds what was printed.
    int_type overflow(int_type c) override {
        detail::StopRequests::Process().CancelAll();
        return std::stringbuf::overflow(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        detail::StopRequests::Process().CancelAll();
        return std::stringbuf::xsputn(s, n);
    }
};

}  // namespace

TEST_F(CliReports, StopAfterEveryJobFinishedIsNoFailure) {
    StopOnOutput buffer;
    std::ostream out(&buffer);
    const CliRun done =
        Cli({"--simulate", "--no-log", "download", "--series", "STM32F0XX", m_image}, &out);
    EXPECT_EQ(done.code, EXIT_DONE) << buffer.str() << done.err;
    EXPECT_TRUE(Has(buffer.str(), "文件数据下载完毕")) << buffer.str();
    // Shows that the request really was made during the run; without it the EXIT_DONE above would
    // prove nothing.
    EXPECT_TRUE(detail::StopRequests::Process().Requested());
    // Neighbour: a job that failed stays a stopped run (its message goes to stderr).
    StopOnOutput failing;
    std::ostream failed(&failing);
    // The failure message goes to stderr, so the stopping buffer has to take that stream for the
    // request to be made.
    const CliRun fault = Cli({"--simulate", "--no-log", "--sim-fault", "write:12", "download",
                              "--series", "STM32F0XX", m_image},
                             nullptr, &failed);
    EXPECT_EQ(fault.code, EXIT_INTERRUPTED) << failing.str() << fault.out;
}

TEST_F(CliReports, StopWhileTheJobFileIsLockedReservesNothing) {
    ASSERT_EQ(Cli({"job", "new", m_job, m_image, "--series", "STM32F0XX", "--count", "100",
                   "--rolling", "08004000,1,1,4,le"})
                  .code,
              EXIT_DONE);
    // Kept to compare with the file after the run, so that any rewrite shows, even one that leaves
    // the next serial as it was.
    const std::string made = ReadText(m_job);
    // Another run holds the job file: this one waits for it.
    FileLock other;
    std::string error;
    // Taken before the thread starts and held until it has been joined, so the run can at no point
    // get the job file.
    ASSERT_EQ(other.Acquire(m_job, true, &error), FileLock::Result::Locked) << error;
    // Atomic because the loop below polls it while the runner sets it. `run` is a plain object and
    // may be read only after join().
    std::atomic<bool> ended{false};
    CliRun run;
    // No ASSERT may stand between here and join(): it would return from the test, and destroying a
    // thread that is still joinable terminates the program.
    std::thread runner([&] {
        run = Cli({"--simulate", "--log", m_log, "download", "--job", m_job, "--json"});
        ended = true;
    });
    // Until the run has ended: a request made before the run began is reset by it.
    for (int i = 0; i < 5000 && !ended; ++i) {
        detail::StopRequests::Process().CancelAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    runner.join();
    EXPECT_EQ(run.code, EXIT_INTERRUPTED) << run.out << run.err;
    const Json json = Json::parse(run.out);
    EXPECT_EQ(json["error"], detail::MSG_INTERRUPTED) << run.out;
    // The programmer was read, then left as it was: no numbers, and no line
    // unless it was stopped while it was read.
    ASSERT_EQ(json["results"].size(), 1u) << run.out;
    EXPECT_EQ(json["results"][0]["ok"], false);
    EXPECT_TRUE(json["results"][0]["serials"].is_null()) << run.out;
    // Stopped while the lock was awaited, or already while it was read: the
    // programmer is left as it was, and says so.
    EXPECT_EQ(json["results"][0]["message"], MSG_DOWNLOAD_NOT_STARTED) << run.out;
    other.Release();
    // A reservation would have moved this on by the job's count, from 1 to 101.
    EXPECT_EQ(ReadJobFile(m_job, error)->nextSerial, 1) << error;
    EXPECT_EQ(ReadText(m_job), made) << "nothing written to the job file";
}
