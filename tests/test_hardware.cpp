// Real programmers on this machine's USB, through the system backend the
// programs use. Opt-in: these run only with TARVEX_HW_TESTS=1 and at least one
// programmer attached; otherwise every case is skipped. They only read: no
// job, option or firmware on the programmer is changed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/device_backend.h"
#include "device/system_backend.h"
#include "job/jobs.h"
#include "recording_sink.h"

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

bool HardwareTestsWanted() {
    const char* value = std::getenv("TARVEX_HW_TESTS");
    return value != nullptr && std::string(value) == "1";
}

class Hardware : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HardwareTestsWanted()) {
            GTEST_SKIP() << "real programmers are tested only with TARVEX_HW_TESTS=1";
        }
        backend = MakeSystemDeviceBackend();
        for (const DeviceInfo& info : backend->Enumerate()) {
            if (info.vendorId == PROGRAMMER_VID && info.productId == PROGRAMMER_PID) {
                paths.push_back(info.path);
            }
        }
        ASSERT_FALSE(paths.empty())
            << "TARVEX_HW_TESTS=1, but no programmer (USB 0484:1001) is attached";
    }

    std::shared_ptr<ProgrammerLink> OpenLink(const std::string& path) {
        std::unique_ptr<Transport> transport = backend->Open(path);
        EXPECT_TRUE(transport) << path << " does not open: is the udev rule installed?";
        return transport ? std::make_shared<ProgrammerLink>(std::move(transport)) : nullptr;
    }

    std::unique_ptr<DeviceBackend> backend;
    std::vector<std::string> paths;
};

// Every attached programmer answers the connect-time read: both version
// words and a job record (or its absence) without a failure message.
TEST_F(Hardware, EveryProgrammerAnswersTheConnectRead) {
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto link = OpenLink(path);
        ASSERT_TRUE(link);
        RecordingSink sink;
        const ConnectReadResult read = ConnectReadThread(*link, sink);
        EXPECT_TRUE(read.outcome.ok) << read.outcome.message;
        EXPECT_TRUE(read.versionRead);
        EXPECT_NE(read.version, 0u);
        EXPECT_TRUE(sink.messages.empty()) << sink.messages.front().text;
    }
}

// Two reads in a row on one link give the same answers: nothing of the first
// is taken as an answer in the second.
TEST_F(Hardware, RepeatedReadsAgree) {
    auto link = OpenLink(paths.front());
    ASSERT_TRUE(link);
    RecordingSink sink;
    const ConnectReadResult first = ConnectReadThread(*link, sink);
    ASSERT_TRUE(first.outcome.ok) << first.outcome.message;
    for (int i = 0; i < 3; ++i) {
        const ConnectReadResult again = ConnectReadThread(*link, sink);
        ASSERT_TRUE(again.outcome.ok) << again.outcome.message;
        EXPECT_EQ(again.version, first.version);
        EXPECT_EQ(again.firmwareVersion, first.firmwareVersion);
        EXPECT_EQ(again.jobRead, first.jobRead);
        EXPECT_EQ(again.name, first.name);
        EXPECT_EQ(again.record, first.record);
    }
}

// Emptying the input queue of an idle programmer returns at once and leaves
// the link working.
TEST_F(Hardware, DiscardingInputLeavesTheLinkWorking) {
    auto link = OpenLink(paths.front());
    ASSERT_TRUE(link);
    const auto start = std::chrono::steady_clock::now();
    link->BeginJob();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    RecordingSink sink;
    const ConnectReadResult read = ConnectReadThread(*link, sink);
    EXPECT_TRUE(read.outcome.ok) << read.outcome.message;
}

// The hot-plug watcher starts and stops on this machine without hanging.
TEST_F(Hardware, DeviceEventsStartAndStop) {
    std::unique_ptr<DeviceEvents> events = backend->CreateEvents();
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->Start([](const DeviceEvent&) {}));
    const auto start = std::chrono::steady_clock::now();
    events->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
