// The simulated programmer must answer as the real device does, or every job
// test above it proves nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image/image_buffer.h"
#include "link/link.h"
#include "sim/sim_backend.h"
#include "sim/sim_programmer.h"
#include "test_support.h"

using namespace tarvex;
using tarvex::testing::TempDir;
using tarvex::testing::WaitUntil;

namespace {

using Bytes = std::vector<uint8_t>;

// Member order matters: link's initializer uses sim, so sim has to be constructed first. The
// shared pointer is kept so a test can inspect the device's state behind the link.
struct Rig {
    std::shared_ptr<SimProgrammer> sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link{SimProgrammer::Connect(sim)};
    HidReport report{};

    // The answer stays in report after the call, so a test decodes it with ResponseValue before
    // the next Do reuses the buffer. An empty payload goes down as a null pointer with size 0.
    ExchangeResult Do(uint8_t cmd, uint32_t addr, uint32_t len, std::vector<uint8_t> payload = {}) {
        return link.Exchange(report, cmd, addr, len, payload.empty() ? nullptr : payload.data(),
                             payload.size());
    }
};

}  // namespace

TEST(Sim, StorageCommands) {
    Rig r;
    ASSERT_EQ(r.Do(CMD_VERSION, 0, 0), ExchangeResult::Done);
    EXPECT_EQ(ResponseValue(r.report), SimProgrammer::DEFAULT_VERSION);

    // A write stores exactly `length` bytes of the payload and only clears bits.
    ASSERT_EQ(r.Do(CMD_WRITE, 0x100, 3, {0x0F, 0xF0, 0x55, 0x00}), ExchangeResult::Done);
    // Rewriting 0x100 without an erase shows the AND: 0x0F & 0xF3 = 0x03. Plain overwriting would
    // leave 0xF3.
    ASSERT_EQ(r.Do(CMD_WRITE, 0x100, 1, {0xF3}), ExchangeResult::Done);
    ASSERT_EQ(r.Do(CMD_READ, 0x100, 5), ExchangeResult::Done);
    // Data starts at report[1]. The fourth byte is still 0xFF because the first write had length
    // 3, which left its trailing 0x00 unstored.
    EXPECT_EQ(Bytes(&r.report[1], &r.report[1] + 5), (Bytes{0x03, 0xF0, 0x55, 0xFF, 0xFF}));

    // Erase brings the range back to 0xFF, nothing beyond it.
    ASSERT_EQ(r.Do(CMD_ERASE, 0x100, 2), ExchangeResult::Done);
    auto storage = r.sim->Storage();
    EXPECT_EQ(int(storage[0x100]), 0xFF);
    EXPECT_EQ(int(storage[0x101]), 0xFF);
    EXPECT_EQ(int(storage[0x102]), 0x55);

    // The command takes its length in bytes while crc32_words takes words, so 4 here matches 1
    // below.
    ASSERT_EQ(r.Do(CMD_CRC, 0x100, 4), ExchangeResult::Done);
    EXPECT_EQ(ResponseValue(r.report), crc32_words(&storage[0x100], 1));
    // Length zero is accepted rather than refused, and answers all ones.
    ASSERT_EQ(r.Do(CMD_CRC, 0, 0), ExchangeResult::Done);
    EXPECT_EQ(ResponseValue(r.report), 0xFFFFFFFFu);
}

TEST(Sim, InternalCommands) {
    Rig r;
    ASSERT_EQ(r.Do(CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4), ExchangeResult::Done);
    EXPECT_EQ(ResponseValue(r.report), SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    ASSERT_EQ(r.Do(CMD_ERASE_INTERNAL, FIRMWARE_BASE, 0x100), ExchangeResult::Done);
    EXPECT_EQ(r.sim->FirmwareVersionWord(), 0xFFFFFFFFu);
    // The chunk lands at offsets 0xE0 to 0xFF of the firmware, so subtracting 0xE0 turns the
    // version's offset into an index. The low byte goes first: 0x08, 0x01 and the zeros after them
    // read back as 0x0108.
    std::vector<uint8_t> chunk(32, 0);
    chunk[FIRMWARE_VERSION_OFFSET - 0xE0] = 0x08;
    chunk[FIRMWARE_VERSION_OFFSET - 0xE0 + 1] = 0x01;
    ASSERT_EQ(r.Do(CMD_WRITE_INTERNAL, FIRMWARE_BASE + 0xE0, 32, chunk), ExchangeResult::Done);
    EXPECT_EQ(r.sim->FirmwareVersionWord(), 0x0108u);
    // The storage is a different memory.
    EXPECT_EQ(int(r.sim->Storage()[0xEC]), 0xFF);
}

TEST(Sim, RefusesOutOfRange) {
    // The first two ranges start below 0x200000 and end beyond it (0x1FFFFC + 8 = 0x200004,
    // 0x1FFFF0 + 32 = 0x200010), so a check of the start address alone would let them through.
    const struct {
        const char* name;
        uint8_t command;
        uint32_t address;
        uint32_t length;
    } rows[] = {
        {"erase past the storage", CMD_ERASE, 0x1FFFFCu, 8u},
        {"write past the storage", CMD_WRITE, 0x1FFFF0u, 32u},
        {"write longer than a payload", CMD_WRITE, 0u, 56u},
        {"internal erase below the firmware", CMD_ERASE_INTERNAL, 0x08000000u, 4u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        // The payload is 55 bytes for every row, so the 56 in the third row is a length the
        // request claims, not data it carries. StatusFailed, unlike WriteFailed, means the device
        // itself answered with a refusal.
        EXPECT_EQ(r.Do(row.command, row.address, row.length, std::vector<uint8_t>(55, 0)),
                  ExchangeResult::StatusFailed);
    }
}

TEST(Sim, Faults) {
    const struct {
        const char* name;
        SimFaultKind kind;
        ExchangeResult expected;
        // A read fault loses the answer after the work is done: the caller sees a failure although
        // the range is erased.
        bool erased;  // whether the device acted on the erase
        bool recorded;
    } rows[] = {
        {"write", SimFaultKind::Write, ExchangeResult::WriteFailed, false, false},
        {"read", SimFaultKind::Read, ExchangeResult::ReadFailed, true, true},
        {"status", SimFaultKind::Status, ExchangeResult::StatusFailed, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        // Zeros first, since on storage that is already 0xFF an erase could not be told from no
        // erase.
        r.sim->WriteStorage(0, {0x00, 0x00, 0x00, 0x00});
        // Exchanges count from 1: the version request is number 1 and passes, the erase is number
        // 2 and is hit.
        r.sim->AddFault({row.kind, 2});
        EXPECT_EQ(r.Do(CMD_VERSION, 0, 0), ExchangeResult::Done);
        EXPECT_EQ(r.Do(CMD_ERASE, 0, 4), row.expected);
        EXPECT_EQ(r.sim->Storage()[0] == 0xFF, row.erased);
        EXPECT_EQ(r.sim->Requests().size(), size_t(row.recorded ? 2 : 1));
        // Only exchange 2 was struck.
        EXPECT_EQ(r.Do(CMD_ERASE, 0, 4), ExchangeResult::Done);
    }
}

TEST(Sim, UnplugFailsEverythingAfter) {
    Rig r;
    r.sim->WriteStorage(0, std::vector<uint8_t>(8, 0));
    r.sim->AddFault({SimFaultKind::Crc, 1});
    r.sim->AddFault({SimFaultKind::Unplug, 2});
    EXPECT_EQ(r.Do(CMD_CRC, 0, 8), ExchangeResult::Done);
    // A Crc fault still ends as Done but carries the inverted checksum, so a caller notices it
    // only by comparing values. The 8 bytes are 2 words.
    EXPECT_EQ(ResponseValue(r.report), ~crc32_words(r.sim->Storage().data(), 2));
    EXPECT_EQ(r.Do(CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    EXPECT_EQ(r.Do(CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    EXPECT_FALSE(r.sim->Plugged());
}

TEST(Sim, SaveAndLoad) {
    TempDir dir;
    const std::string path = dir.File("state.bin");
    // A version other than the default, so that b can match it only by loading it.
    SimProgrammer a(0x0FFF);
    a.WriteStorage(STORE_JOB_RECORD, {0xAA, 0x06});
    a.SetFirmwareVersionWord(0x0108);
    ASSERT_TRUE(a.Save(path));
    SimProgrammer b;
    ASSERT_TRUE(b.Load(path));
    EXPECT_EQ(b.Version(), 0x0FFFu);
    EXPECT_EQ(b.Storage(), a.Storage());
    EXPECT_EQ(b.FirmwareVersionWord(), 0x0108u);

    const std::string junk = dir.File("junk.bin");
    tarvex::testing::WriteFile(junk, "not a state");
    std::string error;
    EXPECT_FALSE(b.Load(junk, &error));
    EXPECT_FALSE(error.empty());
    // Still the value from the first load, not the constructor's default.
    EXPECT_EQ(b.Version(), 0x0FFFu);  // a failed load changes nothing
}

TEST(Sim, BackendOpensOnlyOpenableProgrammers) {
    SimDeviceBackend backend;
    auto locked = std::make_shared<SimProgrammer>();
    auto good = std::make_shared<SimProgrammer>(0x0108);
    // Three decoys come before the good one: a foreign vendor, the right vendor with another
    // product, and a matching programmer that refuses to open. The search has to pass over them
    // all.
    backend.Plug({"/dev/hidraw0", 0x046D, 0xC077});
    backend.Plug({"/dev/hidraw1", PROGRAMMER_VID, 0x1002}, std::make_shared<SimProgrammer>());
    backend.Plug({"/dev/hidraw2", PROGRAMMER_VID, PROGRAMMER_PID}, locked, false);
    backend.Plug({"/dev/hidraw3", PROGRAMMER_VID, PROGRAMMER_PID}, good);
    auto found = FindProgrammer(backend);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, std::string("/dev/hidraw3"));
    HidReport report{};
    EXPECT_EQ(found->link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::Done);
    // The locked programmer has the default version, so 0x0108 shows which device the link
    // reaches.
    EXPECT_EQ(ResponseValue(report), 0x0108u);
    EXPECT_TRUE(SameDevicePath("\\\\?\\HID#VID_0484", "\\\\?\\hid#vid_0484"));
    EXPECT_FALSE(SameDevicePath("/dev/hidraw3", "/dev/hidraw4"));

    backend.Unplug("/dev/hidraw3");
    // Unplugging also kills a link handed out earlier. What remains listed with matching ids is
    // the locked programmer, so the next search finds nothing.
    EXPECT_EQ(found->link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    EXPECT_FALSE(FindProgrammer(backend).has_value());
}

// The device's time runs 10000 times faster here: a 5 s limit passes in 0.5 ms.
TEST(Sim, LateAnswerIsAFailedRead) {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    // 6 s against the 5 s limit: the first read gives up at 5 s, and the second, with 10 s more,
    // gets the answer.
    sim->SetLatencyMicroseconds(6'000'000);
    const std::unique_ptr<Transport> transport = SimProgrammer::Connect(sim, 10000);
    HidReport report{};
    SetRequest(report, CMD_VERSION, 0, 0);
    ASSERT_TRUE(transport->WriteReport(report));
    EXPECT_FALSE(transport->ReadReport(report, ReadTimeoutFor(CMD_VERSION)));
    // Not lost: it arrives later, as a late input report does.
    ASSERT_TRUE(transport->ReadReport(report, std::chrono::seconds(10)));
    EXPECT_EQ(ResponseValue(report), 0x1002u);

    // Within the limit it is an answer like any other.
    sim->SetLatencyMicroseconds(4'000'000);
    // The same buffer held the last answer, so the request has to be built anew before writing.
    SetRequest(report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4);
    ASSERT_TRUE(transport->WriteReport(report));
    ASSERT_TRUE(transport->ReadReport(report, ReadTimeoutFor(CMD_READ_INTERNAL)));
    EXPECT_EQ(ResponseValue(report), SimProgrammer::DEFAULT_FIRMWARE_VERSION);
}

// A read blocked on an answer that never comes ends when the transport is
// aborted, and the programmer sees nothing after it.
TEST(Sim, AbortEndsAWaitingRead) {
    auto sim = std::make_shared<SimProgrammer>();
    sim->AddFault({SimFaultKind::Silent, 1});
    // Speed 1 keeps the erase limit at a real 120 s, so a prompt end of the read comes from the
    // abort, not the timeout.
    const std::unique_ptr<Transport> transport = SimProgrammer::Connect(sim, 1);
    // -1 means no read has finished. It also stays if the write assertion in the thread fails,
    // since that returns from the lambda alone, and the check for 0 then catches it.
    std::atomic<int> result{-1};
    std::thread reader([&] {
        HidReport report{};
        SetRequest(report, CMD_ERASE, 0, 4);
        ASSERT_TRUE(transport->WriteReport(report));
        // An erase waits up to its 120 s limit for the answer.
        result = int(transport->ReadReport(report, ReadTimeoutFor(CMD_ERASE)));
    });
    // Wait until the device has the erase. An abort before that would refuse the reader's own
    // write, and no read would be tested.
    EXPECT_TRUE(WaitUntil([&] { return sim->ExchangeCount() == uint64_t(1); }));
    transport->Abort();
    // Refused after the abort. Were it let through, its answer would end the
    // waiting read at once, as an answer and not as a failure.
    HidReport probe{};
    SetRequest(probe, CMD_VERSION, 0, 0);
    EXPECT_FALSE(transport->WriteReport(probe));
    // The thread uses this function's locals by reference, so it must end before they go, and
    // before result is checked.
    reader.join();
    EXPECT_EQ(result.load(), 0);
    // Still 1: the refused probe never reached the programmer.
    EXPECT_EQ(sim->ExchangeCount(), uint64_t(1));
}
