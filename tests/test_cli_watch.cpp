// download --watch in the test's own process: programmers that a test plugs
// in and out itself (so that what happens follows from the test, not from
// timing), the simulator's own plug schedule, and a stop. Every wait is
// bounded; a run that would not end fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_support.h"
#include "cli_in_process.h"
#include "job/job_file.h"
#include "platform/interrupt.h"
#include "sim/sim_backend.h"
#include "sim/sim_setup.h"
#include "test_support.h"

using namespace tarvex;
using namespace tarvex::cli;
using namespace tarvex::testing;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

// stdout as a station writes it, line by line, for a test thread to wait on.
class Lines : public std::streambuf {
  public:
    // Until `n` lines were written; false when they did not come in time.
    bool WaitFor(size_t n) {
        std::unique_lock lock(m_mutex);
        return m_wake.wait_for(lock, kLimit, [&] { return m_lines.size() >= n; });
    }
    std::vector<std::string> Taken() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  protected:
    int overflow(int c) override {
        if (c == EOF) {
            return 0;
        }
        std::lock_guard lock(m_mutex);
        if (c == '\n') {
            m_lines.push_back(m_open);
            m_open.clear();
            m_wake.notify_all();
        } else {
            m_open += char(c);
        }
        return c;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::string> m_lines;
    std::string m_open;
};

// The test's programmers, lent to the run as its backend.
class Lent : public DeviceBackend {
  public:
    explicit Lent(SimDeviceBackend& inner) : m_inner(inner) {}
    std::vector<DeviceInfo> Enumerate() override { return m_inner.Enumerate(); }
    std::unique_ptr<Transport> Open(const std::string& path) override { return m_inner.Open(path); }
    std::string OpenError() const override { return m_inner.OpenError(); }
    std::unique_ptr<DeviceEvents> CreateEvents() override { return m_inner.CreateEvents(); }

  private:
    SimDeviceBackend& m_inner;
};

struct WatchRun {
    int code = -1;
    std::vector<std::string> lines;
    std::string err;
};

// Runs the line while `during` acts on its output; ends the process when the
// run does not end in time, since a thread cannot be taken back.
WatchRun RunWatch(const std::vector<std::string>& args, SimDeviceBackend* backend,
                  const std::function<void(Lines&)>& during = {}) {
    Lines lines;
    std::ostream out(&lines);
    std::ostringstream err;
    std::istringstream in;
    DeviceBackendFactory factory;
    if (backend != nullptr) {
        factory = [backend] { return std::make_unique<Lent>(*backend); };
    }
    auto run = std::async(std::launch::async, [&] {
        return RunCli(args, Console{out, err, in}, factory);
    });
    if (during) {
        during(lines);
    }
    if (run.wait_for(kLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the station did not end";
        std::_Exit(1);
    }
    WatchRun result;
    result.code = run.get();
    result.lines = lines.Taken();
    result.err = err.str();
    return result;
}

std::string Image() {
    return std::string(TARVEX_TEST_DATA) + "/hex_app.hex";
}

// "sim:1 ok", one per programmer's line, from the text or the JSON lines.
std::vector<std::string> Handled(const std::vector<std::string>& lines, bool json) {
    std::vector<std::string> handled;
    for (const std::string& line : lines) {
        if (json) {
            const Json o = Json::parse(line);
            if (!o.contains("command")) {
                handled.push_back(o["device"].get<std::string>() +
                                  (o["ok"].get<bool>() ? " ok" : " FAILED"));
            }
        } else if (line.rfind("station: ", 0) != 0) {
            std::istringstream words(line);
            std::string device, identity, verdict;
            words >> device >> identity >> verdict;
            handled.push_back(device + " " + verdict);
        }
    }
    std::sort(handled.begin(), handled.end());
    return handled;
}

std::shared_ptr<SimProgrammer> Plug(SimDeviceBackend& backend, int index) {
    auto sim = std::make_shared<SimProgrammer>();
    sim->SetRecording(false);
    backend.Plug({SimDevicePath(size_t(index)), PROGRAMMER_VID, PROGRAMMER_PID,
                  SimSerialNumber(size_t(index))},
                 sim);
    return sim;
}

}  // namespace

// The test plugs and unplugs; each programmer is prepared once per plug, and
// the run ends at --watch-count with its tally.
TEST(CliWatch, EachPlugOnceAndAgainAfterReplug) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        SimDeviceBackend backend;
        auto first = Plug(backend, 0);
        std::vector<std::string> args = {"--no-log",  "download", Image(),         "--series",
                                         "STM32F1XX", "--watch",  "--watch-count", "4"};
        if (json) {
            args.push_back("--json");
        }
        const WatchRun run = RunWatch(args, &backend, [&](Lines& lines) {
            ASSERT_TRUE(lines.WaitFor(1));
            Plug(backend, 1);
            ASSERT_TRUE(lines.WaitFor(2));
            // sim:1 seen again without leaving, sim:0 out and in at once: only
            // sim:0 is new.
            backend.Unplug("sim:0");
            backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID, SimSerialNumber(0)}, first);
            ASSERT_TRUE(lines.WaitFor(3));
            // Renumbered on its new plug, as hidraw nodes are: the identity
            // makes it the same programmer, the plug a new one.
            backend.Unplug("sim:1");
            backend.Plug({"sim:7", PROGRAMMER_VID, PROGRAMMER_PID, SimSerialNumber(1)},
                         std::make_shared<SimProgrammer>());
        });
        EXPECT_EQ(run.code, EXIT_DONE) << run.err;
        ASSERT_EQ(run.lines.size(), 5u) << run.err;
        EXPECT_EQ(Handled(run.lines, json),
                  (std::vector<std::string>{"sim:0 ok", "sim:0 ok", "sim:1 ok", "sim:7 ok"}));
        if (!json) {
            EXPECT_NE(run.lines[0].find("sim:0  SIM00000  ok  文件数据下载完毕"), std::string::npos)
                << run.lines[0];
            EXPECT_NE(run.lines[2].find("(3 prepared, 0 failed, 0 waiting)"), std::string::npos)
                << run.lines[2];
            EXPECT_EQ(run.lines[4], "station: 4 prepared, 0 failed, 0 waiting");
            continue;
        }
        const Json line = Json::parse(run.lines[3]);
        EXPECT_EQ(line["identity"], "SIM00001");
        EXPECT_EQ(line["device"], "sim:7");
        EXPECT_EQ(line["tally"], (Json{{"prepared", 4}, {"failed", 0}, {"waiting", 0}}));
        const Json summary = Json::parse(run.lines[4]);
        EXPECT_EQ(summary["command"], "download");
        EXPECT_EQ(summary["ok"], true);
        EXPECT_EQ(summary["error"], nullptr);
        EXPECT_EQ(summary["results"], Json::array());
        EXPECT_EQ(summary["tally"], line["tally"]);
    }
}

// A failed programmer stays failed until it is plugged in again, however
// often it is seen, and the run that had a failure says so in its exit code.
TEST(CliWatch, FailedIsNotRetriedUntilReplugged) {
    SimDeviceBackend backend;
    auto sim = Plug(backend, 0);
    sim->AddFault({SimFaultKind::Write, 5});  // its first download only
    uint64_t exchanges = 0;
    const WatchRun run = RunWatch(
        {"--no-log", "download", Image(), "--series", "STM32F1XX", "--watch", "--watch-count", "3",
         "--json"},
        &backend, [&](Lines& lines) {
            ASSERT_TRUE(lines.WaitFor(1));
            exchanges = sim->ExchangeCount();
            // Each arrival has the station look again; sim:0 is still there.
            backend.Plug({"mouse", 0x046D, 0xC077});
            Plug(backend, 1);
            ASSERT_TRUE(lines.WaitFor(2));
            EXPECT_EQ(sim->ExchangeCount(), exchanges);  // not retried
            backend.Unplug("sim:0");
            backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID, SimSerialNumber(0)}, sim);
        });
    EXPECT_EQ(run.code, EXIT_FAILED);
    ASSERT_EQ(run.lines.size(), 4u) << run.err;
    std::vector<std::string> order;
    for (size_t i = 0; i < 3; ++i) {
        const Json o = Json::parse(run.lines[i]);
        order.push_back(o["device"].get<std::string>() + (o["ok"].get<bool>() ? " ok" : " FAILED"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"sim:0 FAILED", "sim:1 ok", "sim:0 ok"}));
    EXPECT_EQ(Json::parse(run.lines[0])["tally"],
              (Json{{"prepared", 0}, {"failed", 1}, {"waiting", 0}}));
    const Json summary = Json::parse(run.lines[3]);
    EXPECT_EQ(summary["ok"], false);
    EXPECT_EQ(summary["tally"], (Json{{"prepared", 2}, {"failed", 1}, {"waiting", 0}}));
}

// A stop while the station waits ends it with its summary, exit 0; a stop
// that cuts a download short says so (130) and the programmer's line tells
// what it now holds.
TEST(CliWatch, StopEndsCleanlyWithItsSummary) {
    {
        SimDeviceBackend backend;
        Plug(backend, 0);
        const WatchRun run = RunWatch(
            {"--no-log", "download", Image(), "--series", "STM32F1XX", "--watch", "--json"},
            &backend, [](Lines& lines) {
                ASSERT_TRUE(lines.WaitFor(1));
                detail::StopRequests::Process().CancelAll();
            });
        EXPECT_EQ(run.code, EXIT_DONE);
        ASSERT_EQ(run.lines.size(), 2u);
        const Json summary = Json::parse(run.lines[1]);
        EXPECT_EQ(summary["ok"], true);
        EXPECT_EQ(summary["tally"], (Json{{"prepared", 1}, {"failed", 0}, {"waiting", 0}}));
    }
    {
        SimDeviceBackend backend;
        auto sim = Plug(backend, 0);
        sim->SetLatencyMicroseconds(20000);
        const WatchRun run = RunWatch(
            {"--no-log", "download", Image(), "--series", "STM32F1XX", "--watch", "--json"},
            &backend, [&](Lines&) {
                // Past the connect read: the download runs.
                ASSERT_TRUE(WaitUntil([&] { return sim->ExchangeCount() >= 6; }, kLimit));
                detail::StopRequests::Process().CancelAll();
            });
        EXPECT_EQ(run.code, tarvex::EXIT_INTERRUPTED);
        ASSERT_EQ(run.lines.size(), 2u);
        const Json line = Json::parse(run.lines[0]);
        EXPECT_EQ(line["ok"], false);
        EXPECT_NE(line["message"].get<std::string>().find("下载已取消"), std::string::npos)
            << line["message"];
        const Json summary = Json::parse(run.lines[1]);
        EXPECT_EQ(summary["error"], detail::MSG_INTERRUPTED);
        EXPECT_EQ(summary["tally"], (Json{{"prepared", 0}, {"failed", 1}, {"waiting", 0}}));
    }
}

// The simulator's own schedule, with intervals far apart from each other
// compared with a download: who arrives when, a re-plug, and ranges of serial
// numbers that follow one another, one per programmer handled.
TEST(CliWatch, SimulatedPlugSchedule) {
    TempDir dir;
    const WatchRun run = RunWatch(
        {"--simulate", "--log", dir.File("jobs.jsonl"), "--sim-plug",
         "sim:0@0ms-1000ms,1500ms-,sim:1@500ms-", "download", Image(), "--series", "STM32F1XX",
         "--count", "10", "--rolling", "0800FF00,1,1,4,le", "--watch", "--watch-count", "3"},
        nullptr);
    EXPECT_EQ(run.code, EXIT_DONE) << run.err;
    ASSERT_EQ(run.lines.size(), 4u) << run.err;
    EXPECT_EQ(Handled(run.lines, false),
              (std::vector<std::string>{"sim:0 ok", "sim:0 ok", "sim:1 ok"}));
    std::vector<std::string> ranges;
    for (size_t i = 0; i < 3; ++i) {
        const size_t at = run.lines[i].find("serials ");
        ASSERT_NE(at, std::string::npos) << run.lines[i];
        ranges.push_back(run.lines[i].substr(at, run.lines[i].find("  (") - at));
    }
    EXPECT_EQ(ranges,
              (std::vector<std::string>{"serials 1 … 10", "serials 11 … 20", "serials 21 … 30"}));
}

// A kept job: each programmer takes the job file's next range, and the file
// moves on past every one handled.
TEST(CliWatch, JobFileRangesMoveOn) {
    TempDir dir;
    const std::string job = dir.File("line.tarvexjob");
    const std::string image = dir.File("app.hex");
    fs::copy_file(Image(), image);
    ASSERT_EQ(Cli({"job", "new", job, image, "--series", "STM32F1XX", "--count", "5", "--rolling",
                   "0800FF00,1,1,4,le"})
                  .code,
              EXIT_DONE);
    SimDeviceBackend backend;
    Plug(backend, 0);
    Plug(backend, 1);
    const WatchRun run = RunWatch({"--log", dir.File("jobs.jsonl"), "download", "--job", job,
                                   "--watch", "--watch-count", "2", "--json"},
                                  &backend);
    EXPECT_EQ(run.code, EXIT_DONE) << run.err;
    ASSERT_EQ(run.lines.size(), 3u);
    std::vector<int64_t> firsts;
    for (size_t i = 0; i < 2; ++i) {
        firsts.push_back(Json::parse(run.lines[i])["serials"]["first"].get<int64_t>());
    }
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(firsts, (std::vector<int64_t>{1, 6}));
    EXPECT_EQ(Json::parse(run.lines[2])["job_file"], job);
    std::string error;
    const auto kept = ReadJobFile(job, error);
    ASSERT_TRUE(kept) << error;
    EXPECT_EQ(kept->nextSerial, 11);
}

// What refuses a station before it waits: its own options, and what would
// refuse every programmer alike.
TEST(CliWatch, RefusedBeforeWaiting) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* error;
    } cases[] = {
        {"count without watch",
         {"download", Image(), "--watch-count", "2"},
         EXIT_FAILED,
         "--watch-count needs --watch"},
        {"count of none",
         {"download", Image(), "--watch", "--watch-count", "0"},
         EXIT_FAILED,
         "--watch-count: N counts programmers from 1, got '0'"},
        {"all", {"download", Image(), "--watch", "--all"}, EXIT_FAILED, "--watch takes every"},
        {"a moving code without a count",
         {"download", Image(), "--watch", "--rolling", "0800FF00,1,1,4,le"},
         EXIT_FAILED,
         "--watch: a rolling code with step 1 on every programmer plugged in needs --count"},
        {"a file that does not load",
         {"download", "/nonexistent/app.hex", "--watch"},
         EXIT_LOAD_FAILED,
         "加载文件失败"},
        {"a schedule without the simulator",
         {"--sim-plug", "sim:0@0s-", "download", Image(), "--watch"},
         EXIT_FAILED,
         "--sim-plug needs --simulate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--no-log", "--json"});
        // No programmer at all: a station that got past its checks would wait.
        const WatchRun run = RunWatch(args, nullptr);
        EXPECT_EQ(run.code, c.code);
        ASSERT_EQ(run.lines.size(), 1u);
        const Json o = Json::parse(run.lines[0]);
        EXPECT_EQ(o["error"].get<std::string>().rfind(c.error, 0), 0u) << o["error"];
    }
}
