// One programmer's session: one job at a time on its worker, and the two ways
// to stop one (cancel between exchanges, abort with the link closed).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "job/programmer_session.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"

using namespace tarvex;

namespace {

// A sink that calls `onProgress` from the job's thread at a chosen position.
class HookSink : public RecordingSink {
  public:
    std::function<void(uint32_t)> onProgress;
    void SetProgress(uint32_t position) override {
        RecordingSink::SetProgress(position);
        if (onProgress) {
            onProgress(position);
        }
    }
};

// A job that waits until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
};

DownloadInputs Inputs(uint32_t bytes) {
    DownloadInputs inputs;
    std::vector<uint8_t> image(bytes);
    for (uint32_t i = 0; i < bytes; ++i) {
        image[i] = uint8_t(i * 7);
    }
    inputs.SetImage(image.data(), bytes);
    inputs.loadAddress = 0x08000000;
    inputs.fileName = "app.hex";
    return inputs;
}

}  // namespace

TEST(Session, OneJobAtATime) {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerSession session("sim:0",
                              std::make_shared<ProgrammerLink>(SimProgrammer::Connect(sim)));
    RecordingSink sink;
    Gate gate;
    std::atomic<int> finishedCalls{0};
    bool wasCancelled = true;
    ASSERT_TRUE(session.Run(
        [&](ProgrammerLink& link, JobSink& s, const CancelToken&) {
            gate.Pass();
            return ConnectReadThread(link, s).outcome;
        },
        sink,
        [&](const JobOutcome& outcome, bool cancelled) {
            EXPECT_TRUE(outcome.ok);
            wasCancelled = cancelled;
            ++finishedCalls;
        }));
    EXPECT_TRUE(session.Busy());
    // A second job is refused while the first runs, and never starts.
    bool secondRan = false;
    EXPECT_FALSE(session.Run(
        [&](ProgrammerLink&, JobSink&, const CancelToken&) {
            secondRan = true;
            return JobOutcome{true, {}};
        },
        sink));
    gate.Open();
    session.Wait();
    EXPECT_FALSE(session.Busy());
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(finishedCalls, 1);
    EXPECT_FALSE(wasCancelled);
    EXPECT_EQ(sink.version, SimProgrammer::DEFAULT_VERSION);

    // Idle again: the next job runs on the same link.
    ASSERT_TRUE(session.Run([&](ProgrammerLink& link, JobSink& s,
                                const CancelToken&) { return ConnectReadThread(link, s).outcome; },
                            sink));
    session.Wait();
    EXPECT_EQ(sink.versionCalls, 2);
}

TEST(Session, CancelStopsBetweenExchangesAndLeavesTheLinkInStep) {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    ProgrammerSession session("sim:0",
                              std::make_shared<ProgrammerLink>(SimProgrammer::Connect(sim)));
    HookSink sink;
    sink.onProgress = [&](uint32_t position) {
        if (position >= 64) {
            session.Cancel();
        }
    };
    DownloadInputs inputs = Inputs(1024);
    DownloadResult result;
    bool sawCancel = false;
    ASSERT_TRUE(session.Run(
        [&](ProgrammerLink& link, JobSink& s, const CancelToken& cancel) {
            DownloadInputs mine = inputs;
            mine.cancel = cancel.Flag();
            result = DownloadJob(link, mine, s);
            return result.outcome;
        },
        sink, [&](const JobOutcome&, bool cancelled) { sawCancel = cancelled; }));
    session.Wait();
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(result.outcome.message, MSG_DOWNLOAD_CANCELLED);
    // Stopped after the chunk in flight, long before the end of the image.
    ASSERT_FALSE(sink.progress.empty());
    EXPECT_LT(sink.progress.back(), 1024u);
    // The cancel belonged to that job: the next one runs to its end on the same link.
    RecordingSink after;
    ConnectReadResult read;
    ASSERT_TRUE(session.Run(
        [&](ProgrammerLink& link, JobSink& s, const CancelToken& cancel) {
            EXPECT_FALSE(cancel.Requested());
            read = ConnectReadThread(link, s);
            return read.outcome;
        },
        after));
    session.Wait();
    EXPECT_TRUE(read.outcome.ok) << read.outcome.message;
    EXPECT_TRUE(session.Link()->IsOpen());
}

TEST(Session, AbortClosesTheLinkAndRefusesLaterJobs) {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    ProgrammerSession session("sim:0",
                              std::make_shared<ProgrammerLink>(SimProgrammer::Connect(sim)));
    RecordingSink sink;
    Gate gate;
    JobOutcome outcome{true, {}};
    ASSERT_TRUE(session.Run(
        [&](ProgrammerLink& link, JobSink& s, const CancelToken&) {
            gate.Pass();
            return ConnectReadThread(link, s).outcome;
        },
        sink, [&](const JobOutcome& o, bool) { outcome = o; }));
    session.Abort();
    gate.Open();
    session.Wait();
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(session.Link()->IsOpen());
    EXPECT_TRUE(session.Closed());
    EXPECT_FALSE(session.Run(
        [](ProgrammerLink&, JobSink&, const CancelToken&) {
            return JobOutcome{true, {}};
        },
        sink));
}

TEST(Session, NoLinkFailsAtTheFirstExchange) {
    ProgrammerSession session("gone", nullptr);
    RecordingSink sink;
    JobOutcome outcome{true, {}};
    ASSERT_TRUE(session.Run([&](ProgrammerLink& link, JobSink& s,
                                const CancelToken&) { return ConnectReadThread(link, s).outcome; },
                            sink, [&](const JobOutcome& o, bool) { outcome = o; }));
    session.Wait();
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.message.find("错误码:01"), std::string::npos) << outcome.message;
}

TEST(Session, DestroyingARunningSessionEndsItsJob) {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    sim->SetLatencyMicroseconds(20000);
    RecordingSink sink;
    std::atomic<bool> ended{false};
    {
        ProgrammerSession session("sim:0",
                                  std::make_shared<ProgrammerLink>(SimProgrammer::Connect(sim)));
        DownloadInputs inputs = Inputs(64 * 1024);
        ASSERT_TRUE(session.Run(
            [&](ProgrammerLink& link, JobSink& s, const CancelToken& cancel) {
                DownloadInputs mine = inputs;
                mine.cancel = cancel.Flag();
                const JobOutcome outcome = DownloadJob(link, mine, s).outcome;
                ended = true;
                return outcome;
            },
            sink));
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sink.messages.empty());
}
