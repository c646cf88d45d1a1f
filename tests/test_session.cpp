// One programmer's session: one job at a time on its worker, and the two ways
// to stop one (cancel between exchanges, abort with the link closed).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <chrono>
#include <filesystem>

#include "device/open_programmers.h"
#include "job/download_plan.h"
#include "job/programmer_session.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"
#include "sim/sim_setup.h"
#include "test_support.h"

using namespace tarvex;

namespace {

// A sink that calls `onProgress` from the job's thread at a chosen position.
class HookSink : public RecordingSink {
  public:
    // Set it before Run, since no lock guards it. It may stay empty, and then progress is only
    // recorded.
    std::function<void(uint32_t)> onProgress;
    void SetProgress(uint32_t position) override {
        // The base goes first, so the position is already recorded when the hook reacts to it.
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
    // Guarded by mutex and never set back to false, so a Pass that comes after Open returns at
    // once.
    bool open = false;
    void Open() {
        {
            // Setting the flag under the lock keeps a waiter from checking it, missing the change
            // and then sleeping through the notify. The scope ends before the notify, so the woken
            // thread does not run into a held mutex.
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex);
        // The predicate covers both a spurious wakeup and an Open that came before the wait.
        cv.wait(lock, [&] { return open; });
    }
};

// Builds a download of the given size whose bytes differ from their neighbours. The pattern is i *
// 7 modulo 256: index 36 gives 252 and index 37 gives 259 - 256 = 3. It repeats only after 256
// bytes, because 7 is odd.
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
            return JobOutcome::Of(OutcomeKind::Done, {});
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
    EXPECT_TRUE(result.Cancelled());
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(result.outcome.message, JobAreaMessage(MSG_CANCELLED, true));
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
    JobOutcome outcome = JobOutcome::Of(OutcomeKind::Done, {});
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
    EXPECT_FALSE(
        session.Run([](ProgrammerLink&, JobSink&,
                       const CancelToken&) { return JobOutcome::Of(OutcomeKind::Done, {}); },
                    sink));
}

TEST(Session, NoLinkFailsAtTheFirstExchange) {
    ProgrammerSession session("gone", nullptr);
    RecordingSink sink;
    JobOutcome outcome = JobOutcome::Of(OutcomeKind::Done, {});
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
    // A destructor that left the job running would see it through its 2048
    // chunks; past a few the plug is pulled, which ends the job and fails here.
    constexpr int kChunksAllowed = 3;
    std::atomic<bool> leaving{false};
    std::atomic<int> chunksAfter{0};
    HookSink sink;
    sink.onProgress = [&](uint32_t) {
        if (leaving && ++chunksAfter == kChunksAllowed) {
            sim->Unplug();
        }
    };
    std::atomic<bool> ended{false};
    // Outlives the session, whose destructor waits for the job that reads it.
    const DownloadInputs inputs = Inputs(64 * 1024);
    {
        ProgrammerSession session("sim:0",
                                  std::make_shared<ProgrammerLink>(SimProgrammer::Connect(sim)));
        ASSERT_TRUE(session.Run(
            [&](ProgrammerLink& link, JobSink& s, const CancelToken& cancel) {
                DownloadInputs mine = inputs;
                mine.cancel = cancel.Flag();
                const JobOutcome outcome = DownloadJob(link, mine, s).outcome;
                ended = true;
                return outcome;
            },
            sink));
        // The image is on its way: the destructor meets a chunk in flight.
        EXPECT_TRUE(tarvex::testing::WaitUntil([&] { return sim->ExchangeCount() > 6; }));
        leaving = true;
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(chunksAfter.load(), kChunksAllowed);
    EXPECT_FALSE(sink.messages.empty());
}

// ---- What every front end shares before a job: which programmers, what plan.

namespace {

RollingCodeSettings Rolling(int32_t initial, int32_t step, uint8_t width, uint32_t address) {
    RollingCodeSettings rolling;
    rolling.flags = ROLLING_ENABLED;
    rolling.address = address;
    rolling.initialValue = initial;
    rolling.step = step;
    // The format holds the width in bytes minus one: a width of 4 is stored as 3 and a width of 1
    // as 0. A width of 0 would wrap to 255, so pass at least 1.
    rolling.format = uint8_t(width - 1);
    return rolling;
}

// A panel with a count limit of n. The count travels as text, so 10 becomes "10". A default
// PanelOptions stands for no count in the cases below.
PanelOptions Count(int n) {
    PanelOptions panel;
    panel.countLimit = true;
    panel.countText = std::to_string(n);
    return panel;
}

}  // namespace

TEST(OpenProgrammers, SelectionsAndTheirRefusals) {
    SimDeviceBackend backend;
    // Plugged in out of order on purpose. A plain text sort would put sim:10 before sim:2.
    for (const char* path : {"sim:10", "sim:2", "sim:1"}) {
        backend.Plug({path, PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>());
    }
    backend.Plug({"mouse", 0x046d, 0xc077});
    // The final false makes this one refuse to open, though it is listed like the others.
    backend.Plug({"locked", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>(),
                 false);

    // --all: every programmer, by path with numbers as numbers; one that will
    // not open is kept with its reason.
    OpenedProgrammers all = OpenProgrammers(backend, {true, {}});
    std::vector<std::string> order;
    for (const OpenedProgrammer& p : all.programmers) {
        order.push_back(p.path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"locked", "sim:1", "sim:2", "sim:10"}));
    EXPECT_FALSE(all.programmers[0].link);
    // rfind with position 0 is a starts-with test, so the rest of the reason may vary.
    EXPECT_EQ(all.programmers[0].error.rfind("cannot open: ", 0), 0u) << all.programmers[0].error;
    EXPECT_TRUE(all.programmers[3].link);

    // Named: in the order given, each with its own reason.
    OpenedProgrammers named = OpenProgrammers(backend, {false, {"sim:10", "mouse", "nowhere"}});
    // Refused paths keep their entries, so an index here matches the position in the request.
    ASSERT_EQ(named.programmers.size(), 3u);
    EXPECT_FALSE(named.noneFound);
    EXPECT_TRUE(named.programmers[0].link);
    EXPECT_EQ(named.programmers[1].error, "mouse is not a programmer (USB 0484:1001)");
    EXPECT_EQ(named.programmers[2].error, "no programmer at nowhere");

    // One programmer named twice would get two jobs at once.
    OpenedProgrammers twice = OpenProgrammers(backend, {false, {"sim:1", "SIM:1"}});
    EXPECT_TRUE(twice.noneFound);
    EXPECT_TRUE(twice.programmers.empty());
    EXPECT_NE(twice.error.find("name the same programmer"), std::string::npos) << twice.error;

    // Nothing named that exists: none found; one path says its own reason.
    OpenedProgrammers missing = OpenProgrammers(backend, {false, {"nowhere"}});
    EXPECT_TRUE(missing.noneFound);
    EXPECT_EQ(missing.error, "no programmer at nowhere");
}

TEST(OpenProgrammers, TheFirstThatOpensOrWhyNone) {
    SimDeviceBackend backend;
    backend.Plug({"a", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>(), false);
    // Neither all nor a path is asked for, which means the first programmer that opens.
    OpenedProgrammers none = OpenProgrammers(backend, {});
    EXPECT_TRUE(none.noneFound);
    EXPECT_EQ(none.error.rfind("a: cannot open: ", 0), 0u) << none.error;
    backend.Plug({"b", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>());
    OpenedProgrammers first = OpenProgrammers(backend, {});
    // The locked "a" is still plugged in, but once "b" opens it is passed over and leaves no
    // entry.
    ASSERT_EQ(first.programmers.size(), 1u);
    EXPECT_EQ(first.programmers[0].path, "b");
    EXPECT_TRUE(first.programmers[0].link);
    SimDeviceBackend empty;
    OpenedProgrammers nothing = OpenProgrammers(empty, {});
    EXPECT_TRUE(nothing.noneFound);
    // With nothing plugged in there is no reason to report, so a caller must be ready for
    // noneFound with an empty error.
    EXPECT_TRUE(nothing.error.empty());
}

TEST(DownloadPlan, RefusalsBeforeAnyExchange) {
    std::vector<uint8_t> image(256, 0x5A);
    // The end is exclusive: bytes 0x80 to 0x83 become 0xFF, exactly the four bytes of a code at
    // 0x08000080.
    std::fill(image.begin() + 0x80, image.begin() + 0x84, uint8_t(0xFF));  // a reserved slot
    struct Case {
        const char* name;
        uint32_t length;
        RollingCodeSettings rolling;
        PanelOptions panel;
        int programmers;
        PlanRefusal refusal;
    };
    // The image covers 0x08000000 to 0x080000FF, so a code at 0x08001000 lies clear of it, while
    // one at 0x08000010 falls on 0x5A bytes. Ten codes from 250 end at 259, over the 255 that one
    // byte holds. Several programmers need a count, as it sets where the next one's range begins;
    // a single one does not.
    const Case cases[] = {
        {"empty", 0, {}, {}, 1, PlanRefusal::Empty},
        {"fits", 256, {}, {}, 1, PlanRefusal::None},
        {"slot of 0xFF", 256, Rolling(1, 1, 4, 0x08000080), Count(10), 3, PlanRefusal::None},
        {"code over firmware", 256, Rolling(1, 1, 4, 0x08000010), Count(10), 1,
         PlanRefusal::Serials},
        {"wraps its width", 256, Rolling(250, 1, 1, 0x08001000), Count(10), 1,
         PlanRefusal::Serials},
        {"several, no count", 256, Rolling(1, 1, 4, 0x08001000), {}, 2, PlanRefusal::Serials},
        {"one, no count", 256, Rolling(1, 1, 4, 0x08001000), {}, 1, PlanRefusal::None},
    };
    for (const Case& c : cases) {
        DownloadOptions options;
        options.rolling = c.rolling;
        options.panel = c.panel;
        const DownloadPlanResult result = PlanDownload(
            {image.data(), c.length, 0x08000000, "dir/app.bin", "ab"}, options, c.programmers);
        EXPECT_EQ(result.refusal, c.refusal) << c.name << ": " << result.message;
        // A plan is present and the message empty exactly when nothing was refused, so the three
        // results never contradict each other.
        EXPECT_EQ(result.plan.has_value(), c.refusal == PlanRefusal::None) << c.name;
        EXPECT_EQ(result.message.empty(), c.refusal == PlanRefusal::None) << c.name;
    }
    // One byte over the limit, the smallest size that must be refused.
    std::vector<uint8_t> huge(STORE_IMAGE_MAX + 1, 0);
    const DownloadPlanResult tooLarge =
        PlanDownload({huge.data(), uint32_t(huge.size()), 0x08000000, "big.bin", ""}, {}, 1);
    EXPECT_EQ(tooLarge.refusal, PlanRefusal::TooLarge);
    EXPECT_EQ(tooLarge.message, MSG_IMAGE_TOO_LARGE);
}

TEST(DownloadPlan, EachProgrammerItsOwnRangeInRecordAndLog) {
    std::vector<uint8_t> image(6, 0x11);
    DownloadOptions options;
    options.rolling = Rolling(1, 1, 4, 0x08001000);
    options.panel = Count(1000);
    options.jobFile = "line.tarvexjob";
    const DownloadPlanResult result =
        PlanDownload({image.data(), 6, 0x08000000, "dir/app.hex", "cafe"}, options, 3);
    ASSERT_TRUE(result.Ok()) << result.message;
    const DownloadPlan& plan = *result.plan;
    EXPECT_EQ(plan.inputs.image.size(), 8u);  // padded once, shared
    EXPECT_EQ(plan.inputs.fileName, "app.hex");
    EXPECT_EQ(plan.RollingFor(2).initialValue, 2001);

    ConnectReadResult read;
    read.versionRead = true;
    read.version = 0x1002;
    const JobLogEntry entry = LogEntryFor(plan, 2, "sim:2", read, uint8_t(3),
                                          JobOutcome::Free(OutcomeKind::Failed, "boom"));
    EXPECT_EQ(entry.kind, "download");
    EXPECT_EQ(entry.device, "sim:2");
    EXPECT_EQ(entry.file, "dir/app.hex");
    EXPECT_EQ(entry.sha256, "cafe");
    EXPECT_EQ(entry.length, 8u);
    EXPECT_EQ(entry.version, 0x1002u);
    EXPECT_EQ(entry.series, uint8_t(3));
    EXPECT_EQ(entry.jobFile, "line.tarvexjob");
    EXPECT_FALSE(entry.ok);
    EXPECT_EQ(entry.message, "boom");
    ASSERT_TRUE(entry.serials);
    EXPECT_EQ(entry.serials->first, 2001);
    EXPECT_EQ(entry.serials->Last(), 3000);
    EXPECT_EQ(entry.rolling->initialValue, 2001);
    // Without a rolling code, no range.
    const DownloadPlanResult plain =
        PlanDownload({image.data(), 6, 0x08000000, "app.hex", ""}, {}, 2);
    ASSERT_TRUE(plain.Ok());
    EXPECT_FALSE(LogEntryFor(*plain.plan, 1, "sim:1", read, std::nullopt,
                             JobOutcome::Of(OutcomeKind::Done, {}))
                     .serials);
}

TEST(SimulatedProgrammers, StateKeptLockedAndSavedOnlyWhenChanged) {
    // The clock value in the name keeps runs from sharing a directory, where one would find the
    // other's files in use.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("tarvex-simset-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::remove_all(dir);
    SimSetup setup;
    setup.count = 2;
    setup.storage = dir.string();
    std::string error;
    {
        SimulatedProgrammers sims;
        ASSERT_TRUE(sims.Open(setup, true, error)) << error;
        // A second run on the same files waits for none: it is refused.
        SimulatedProgrammers other;
        EXPECT_FALSE(other.Open(setup, true, error));
        EXPECT_NE(error.find("in use by another run"), std::string::npos) << error;

        // Only programmer 1 is changed; programmer 0 stays as it was opened.
        sims.Programmer(1)->WriteStorage(0, {1, 2, 3});
        // Saving an unchanged programmer succeeds too, but writes no file, as the check after this
        // block shows.
        EXPECT_TRUE(sims.Save(0, error)) << error;
        EXPECT_TRUE(sims.Save(1, error)) << error;
        auto backend = sims.MakeBackend();
        EXPECT_EQ(backend->Enumerate().size(), 2u);
        EXPECT_EQ(sims.IndexOf("SIM:1"), size_t(1));
    }
    // Only the changed programmer left a file.
    EXPECT_FALSE(std::filesystem::exists(dir / "sim-0.state"));
    ASSERT_TRUE(std::filesystem::exists(dir / "sim-1.state"));
    {
        SimulatedProgrammers again;
        // This can open only because the block above has ended and sims has released the files.
        // Until then it would be refused just as other was.
        ASSERT_TRUE(again.Open(setup, false, error)) << error;
        // Index 2 holds the last of the bytes 1, 2, 3 written at offset 0, so the state came back
        // from the file.
        EXPECT_EQ(again.Programmer(1)->Storage()[2], 3);
    }
    // Released first: Windows removes no file that is still open.
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so a failed cleanup does not
    // fail the test.
    std::filesystem::remove_all(dir, ec);
}
