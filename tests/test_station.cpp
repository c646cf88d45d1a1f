// A station's parts apart from its loop: who is new and who is done with
// (Station), who a programmer is across plugs (identities, one test of
// sameness for paths), and the simulator that plugs and unplugs on a
// schedule, coming back from the line with chips programmed.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_backend.h"
#include "device/open_programmers.h"
#include "fake_hidraw.h"
#include "job/job_record.h"
#include "job/station.h"
#include "link/protocol.h"
#include "sim/sim_backend.h"
#include "sim/sim_options.h"
#include "sim/sim_setup.h"
#include "test_support.h"

using namespace tarvex;
using tarvex::testing::TempDir;
using tarvex::testing::WaitUntil;

namespace {

// A script of what the device layer reports and what the station is asked:
//   "present A B"  an enumeration shows A and B (keys, paths "p" + key)
//   "removed A"    a removal event for A
//   "next A"       the next preparation is A's ("next -": none)
//   "ok A", "fail A"  A's preparation ended
struct StationCase {
    const char* name;
    std::optional<uint64_t> limit;
    std::vector<std::string> steps;
    Station::Tally tally;
    bool done;
};

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

}  // namespace

TEST(Station, EachPlugPreparedOnce) {
    const StationCase cases[] = {
        {"each once, however often it is seen",
         std::nullopt,
         {"present A B", "next A", "next B", "next -", "present A B", "ok A", "ok B", "present B A",
          "next -"},
         {2, 0, 0},
         false},
        {"unplugged and plugged in again: prepared again",
         std::nullopt,
         {"present A", "next A", "ok A", "present", "present A", "next A", "ok A"},
         {2, 0, 0},
         false},
        {"out and in between two enumerations: the removal event counts",
         std::nullopt,
         {"present A", "next A", "ok A", "removed A", "present A", "next A", "fail A"},
         {1, 1, 0},
         false},
        {"a failed programmer is not retried until plugged in again",
         std::nullopt,
         {"present A", "next A", "fail A", "next -", "present A", "next -", "removed A",
          "present A", "next A", "ok A"},
         {1, 1, 0},
         false},
        {"back while its old preparation still runs: waits for it",
         std::nullopt,
         {"present A", "next A", "removed A", "present A", "next -", "fail A", "next A"},
         {0, 1, 1},
         false},
        {"gone while waiting: never handled, not counted",
         std::nullopt,
         {"present A B", "next A", "present A", "ok A", "next -"},
         {1, 0, 0},
         false},
        {"waiting: attached and not done with",
         std::nullopt,
         {"present A B C", "next A", "next B", "ok A"},
         {1, 0, 2},
         false},
        {"a limit hands out no more and ends once they finished",
         2,
         {"present A B C", "next A", "next B", "next -", "ok A", "fail B", "next -"},
         {1, 1, 1},
         true},
        {"the limit counts a re-plugged programmer again",
         2,
         {"present A", "next A", "ok A", "removed A", "present A", "next A", "ok A"},
         {2, 0, 0},
         true},
    };
    for (const StationCase& c : cases) {
        SCOPED_TRACE(c.name);
        Station station(c.limit);
        for (const std::string& step : c.steps) {
            SCOPED_TRACE(step);
            const std::vector<std::string> w = Words(step);
            if (w[0] == "present") {
                std::vector<Station::Seen> seen;
                for (size_t i = 1; i < w.size(); ++i) {
                    seen.push_back({w[i], "p" + w[i], ""});
                }
                station.Attached(seen);
            } else if (w[0] == "removed") {
                station.Removed(w[1]);
            } else if (w[0] == "next") {
                const std::optional<Station::Seen> next = station.Next();
                EXPECT_EQ(next ? next->key : "-", w[1]);
                if (next) {
                    EXPECT_EQ(next->path, "p" + w[1]);
                }
            } else {
                station.Finished(w[1], w[0] == "ok");
            }
        }
        EXPECT_EQ(station.Counts(), c.tally);
        EXPECT_EQ(station.Done(), c.done);
    }
}

// The station's own cursor for a moving code without a job file: runs going
// on at once get rooms that never meet, and the latest run gives back what it
// did not record; a run with a later one after it gives back nothing.
TEST(Station, SerialCursorRoomsNeverMeet) {
    SerialCursor up(1, 10);  // count 10, step 1
    const SerialCursor::Lease a = up.Take(2);
    const SerialCursor::Lease b = up.Take(1);
    EXPECT_EQ(a.first, 1);
    EXPECT_EQ(b.first, 21);
    up.Return(a, 11);  // a recorded one range of two; b starts past it already
    EXPECT_EQ(up.Next(), 31);
    up.Return(b, std::nullopt);  // the latest recorded nothing
    EXPECT_EQ(up.Next(), 21);
    const SerialCursor::Lease c = up.Take(3);
    up.Return(c, 41);  // two of three recorded
    EXPECT_EQ(up.Next(), 41);

    SerialCursor down(100, -2 * 5);  // count 5, step -2
    const SerialCursor::Lease d = down.Take(2);
    EXPECT_EQ(d.first, 100);
    EXPECT_EQ(d.end, 80);
    down.Return(d, 90);
    EXPECT_EQ(down.Take(1).first, 90);
}

// One test of sameness for the duplicates of a selection and the lookup of a
// device: a symbolic link beside a node names that node.
TEST(DeviceIdentity, SymbolicLinkNamesItsNode) {
#ifdef _WIN32
    GTEST_SKIP()
        << "a symbolic link to a hidraw node is a Linux path; Windows names devices otherwise";
#endif
    TempDir dir;
    const std::string link = dir.File("programmer");
    const std::string other = dir.File("other");
    std::filesystem::create_symlink("/dev/null", link);
    tarvex::testing::WriteFile(other, "x");
    EXPECT_TRUE(SameDevicePath(link, "/dev/null"));
    EXPECT_TRUE(SameDevicePath("/dev/NULL", "/dev/null"));  // the text, regardless of case
    EXPECT_FALSE(SameDevicePath(other, "/dev/null"));
    EXPECT_FALSE(SameDevicePath("/dev/hidraw3", "/dev/hidraw4"));
    EXPECT_NE(DuplicateSelection({"/dev/null", link}), "");

    // The backend lists the node; the user names the link. Nothing is opened
    // but the simulated programmer behind the listed path.
    SimDeviceBackend backend;
    backend.Plug({"/dev/null", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>());
    const OpenedProgrammers found = OpenProgrammers(backend, {false, {link}});
    ASSERT_EQ(found.programmers.size(), 1u) << found.error;
    EXPECT_NE(found.programmers[0].link, nullptr) << found.programmers[0].error;
    const OpenedProgrammers twice = OpenProgrammers(backend, {false, {link, "/dev/null"}});
    EXPECT_TRUE(twice.noneFound);
    EXPECT_NE(twice.error.find("name the same programmer"), std::string::npos) << twice.error;
}

TEST(DeviceIdentity, SerialElsePortNeverTheNode) {
    const struct {
        const char* name;
        std::vector<DeviceInfo> devices;
        std::vector<std::string> identities;
    } cases[] = {
        {"a serial number of its own",
         {{"/dev/hidraw3", PROGRAMMER_VID, PROGRAMMER_PID, "0672FF49", "1-4.2"}},
         {"0672FF49"}},
        {"no serial number: the port",
         {{"/dev/hidraw3", PROGRAMMER_VID, PROGRAMMER_PID, "", "1-4.2"}},
         {"usb:1-4.2"}},
        {"one serial number shared: each by its port",
         {{"/dev/hidraw3", PROGRAMMER_VID, PROGRAMMER_PID, "000000000001", "1-4.2"},
          {"/dev/hidraw5", PROGRAMMER_VID, PROGRAMMER_PID, "000000000001", "1-4.3"},
          {"/dev/hidraw6", PROGRAMMER_VID, PROGRAMMER_PID, "7", "1-5"}},
         {"usb:1-4.2", "usb:1-4.3", "7"}},
        {"the same serial number on another product is no clash",
         {{"/dev/hidraw3", PROGRAMMER_VID, PROGRAMMER_PID, "1", "1-4.2"},
          {"/dev/hidraw4", 0x046D, 0xC077, "1", "1-6"}},
         {"1", "1"}},
        {"neither known: none", {{"/dev/hidraw3", PROGRAMMER_VID, PROGRAMMER_PID}}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DeviceInfo> devices = c.devices;
        AssignIdentities(devices);
        std::vector<std::string> identities;
        for (const DeviceInfo& d : devices) {
            identities.push_back(d.identity);
        }
        EXPECT_EQ(identities, c.identities);
    }
}

// The hidapi backend over a double of hidraw: the identity comes from what
// hidapi and udev tell, and --device finds the programmer by it.
TEST(DeviceIdentity, HidBackendAndSelectionByIdentity) {
    tarvex::testing::FakeHidraw fake;
    fake.devices = {{"/dev/hidraw0", 0x046D, 0xC077, "", "1-2"},
                    {"/dev/hidraw1", PROGRAMMER_VID, PROGRAMMER_PID, "", "3-1.4"}};
    auto backend = fake.Backend();
    const std::vector<DeviceInfo> listed = backend->Enumerate();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].identity, "usb:3-1.4");

    for (const std::string& name : {std::string("usb:3-1.4"), std::string("/dev/hidraw1")}) {
        SCOPED_TRACE(name);
        const OpenedProgrammers opened = OpenProgrammers(*backend, {false, {name}});
        ASSERT_EQ(opened.programmers.size(), 1u) << opened.error;
        EXPECT_EQ(opened.programmers[0].path, "/dev/hidraw1");
        EXPECT_EQ(opened.programmers[0].identity, "usb:3-1.4");
        EXPECT_NE(opened.programmers[0].link, nullptr);
    }
    const OpenedProgrammers twice =
        OpenProgrammers(*backend, {false, {"/dev/hidraw1", "usb:3-1.4"}});
    EXPECT_TRUE(twice.noneFound);
    EXPECT_EQ(twice.error,
              "'usb:3-1.4' and '/dev/hidraw1' name the same programmer; each may be given once");
    EXPECT_EQ(OpenProgrammers(*backend, {false, {"usb:3-1.5"}}).error,
              "no programmer at usb:3-1.5");
}

TEST(SimPlug, Syntax) {
    using I = SimPlugInterval;
    const struct {
        const char* text;
        std::vector<SimPlugEntry> entries;  // none expected: refused
        const char* error;
    } cases[] = {
        {"sim:0@0s-5s,sim:1@2s-,sim:2@1s-3s,4s-+20",
         {{0, {I{0, 5000, 0}}},
          {1, {I{2000, std::nullopt, 0}}},
          {2, {I{1000, 3000, 0}, I{4000, std::nullopt, 20}}}},
         nullptr},
        {"3@250ms-1s+7,1s-", {{3, {I{250, 1000, 7}, I{1000, std::nullopt, 0}}}}, nullptr},
        {"", {}, "--sim-plug: expected [sim:]INDEX@FROM-[TO] first"},
        {"0s-5s", {}, "--sim-plug: expected [sim:]INDEX@FROM-[TO] first"},
        {"sim:x@0s-", {}, "--sim-plug: expected [sim:]INDEX@FROM-[TO], INDEX a simulated"},
        {"sim:0@5", {}, "--sim-plug: expected an interval FROM-[TO][+USED]"},
        {"sim:0@5-6s", {}, "--sim-plug: a time is a whole number of ms or s (250ms, 2s), got '5'"},
        {"sim:0@1.5s-", {}, "--sim-plug: a time is a whole number of ms or s"},
        {"sim:0@2s-1s", {}, "--sim-plug: '2s-1s' leaves before it arrives"},
        {"sim:0@0s-,3s-", {}, "--sim-plug: sim:0 stays plugged in from 0s on"},
        {"sim:0@0s-4s,3s-", {}, "--sim-plug: sim:0 arrives at 3s, before it leaves at 4s"},
        {"sim:0@0s-1s,sim:0@2s-", {}, "--sim-plug: sim:0 is named twice"},
        {"sim:0@0s-+x", {}, "--sim-plug: +USED counts chips, 0 to 2147483647, got 'x'"},
        {"sim:0@0s-,", {}, "--sim-plug: expected an interval"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = ParseSimPlug(c.text, error);
        if (c.error == nullptr) {
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(*parsed, c.entries);
        } else {
            EXPECT_FALSE(parsed);
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }

    // The count follows the schedule unless given; given, it bounds it.
    SimOptionTexts texts;
    texts.simulate = true;
    texts.plug = {"sim:4@0s-"};
    EXPECT_EQ(CheckSimOptions(texts).setup.count, 5u);
    texts.count = "4";
    EXPECT_EQ(CheckSimOptions(texts).error,
              "--sim-plug: no simulated programmer 4 (--sim-count 4 counts from 0)");
    texts.count.reset();
    texts.simulate = false;
    EXPECT_EQ(CheckSimOptions(texts).error, "--sim-plug needs --simulate");
}

// Back from the line: the record's programmed count and the rolling code's
// current value move on, never past a count limit in force.
TEST(SimPlug, ProgrammerBackFromTheLine) {
    const struct {
        const char* name;
        uint8_t flags;
        int32_t limit;
        RollingCodeSettings rolling;
        uint32_t chips;
        uint32_t taken;
        int32_t current;  // the rolling code's after
    } cases[] = {
        {"no limit, code on", 0, 0, {ROLLING_ENABLED, 0x08004000, 100, 3, 3}, 5, 5, 115},
        {"stops at its limit",
         JOB_FLAG_COUNT_LIMIT,
         4,
         {ROLLING_ENABLED, 0x08004000, 1, 1, 3},
         9,
         4,
         5},
        {"code off: the count only", 0, 0, {0, 0x08004000, 7, 1, 3}, 2, 2, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProgrammer sim;
        EXPECT_EQ(sim.ProgramTargets(3), 0u);  // erased: no job, nothing programmed
        const JobRecord record = BuildJobRecord(2, 1, c.flags, c.limit, 0x08000000, 64,
                                                {2026, 1, 2, 3, 4, 5}, c.rolling);
        const JobRecordBytes bytes = EncodeJobRecord(record);
        sim.WriteStorage(STORE_JOB_RECORD, {bytes.begin(), bytes.end()});
        EXPECT_EQ(sim.ProgramTargets(c.chips), c.taken);
        const JobRecord after = DecodeJobRecord(&sim.Storage()[STORE_JOB_RECORD]);
        EXPECT_EQ(after.programmedCount, int32_t(c.taken));
        EXPECT_EQ(after.rollingCurrent, c.current);
        EXPECT_EQ(after.rolling.initialValue, c.rolling.initialValue);
    }
}

// The schedule as the backend follows it: what is due at once is there when
// the backend is made; the rest arrives and leaves through its events, in
// order; a programmer that comes back has programmed its chips.
TEST(SimPlug, BackendFollowsTheSchedule) {
    SimSetup setup;
    setup.count = 3;
    std::string error;
    ASSERT_TRUE(ParseSimPlug("sim:0@0ms-150ms,250ms-+6,sim:1@100ms-", error).has_value());
    setup.plug = *ParseSimPlug("sim:0@0ms-150ms,250ms-+6,sim:1@100ms-", error);
    SimulatedProgrammers sims;
    ASSERT_TRUE(sims.Open(setup, true, error)) << error;
    const JobRecord record = BuildJobRecord(2, 1, 0, 0, 0x08000000, 64, {2026, 1, 2, 3, 4, 5},
                                            {ROLLING_ENABLED, 0x08004000, 10, 2, 3});
    const JobRecordBytes bytes = EncodeJobRecord(record);
    sims.Programmer(0)->WriteStorage(STORE_JOB_RECORD, {bytes.begin(), bytes.end()});

    std::mutex mutex;
    std::vector<std::string> seen;
    std::unique_ptr<SimDeviceBackend> backend = sims.MakeBackend();
    std::unique_ptr<DeviceEvents> events = backend->CreateEvents();
    ASSERT_TRUE(events->Start([&](const DeviceEvent& e) {
        std::lock_guard lock(mutex);
        seen.push_back((e.action == DeviceEvent::Action::Arrival ? "+" : "-") + e.path);
    }));
    std::vector<std::string> present;
    for (const DeviceInfo& info : backend->Enumerate()) {
        present.push_back(info.path + " " + info.identity);
    }
    // sim:2 is not in the schedule: plugged in throughout.
    EXPECT_EQ(present, (std::vector<std::string>{"sim:0 SIM00000", "sim:2 SIM00002"}));
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return seen.size() >= 3;
    }));
    events->Stop();
    EXPECT_EQ(seen, (std::vector<std::string>{"+sim:1", "-sim:0", "+sim:0"}));
    EXPECT_EQ(backend->Enumerate().size(), 3u);
    const JobRecord after = DecodeJobRecord(&sims.Programmer(0)->Storage()[STORE_JOB_RECORD]);
    EXPECT_EQ(after.programmedCount, 6);
    EXPECT_EQ(after.rollingCurrent, 10 + 6 * 2);
}
