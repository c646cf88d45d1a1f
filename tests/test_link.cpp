// Reports, exchanges, chunked writes and CRC checks on the tool's side.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/image_buffer.h"
#include "link/link.h"
#include "link/tracing_transport.h"
#include "sim/sim_programmer.h"
#include "test_support.h"

using namespace tarvex;
using tarvex::testing::WaitUntil;

namespace {

using Bytes = std::vector<uint8_t>;

// A transport that answers from a script and keeps what it was sent.
class ScriptedTransport : public Transport {
  public:
    // Both flags start true, so a test that sets neither gets exchanges in which the write and the
    // read succeed.
    bool writeOk = true;
    bool readOk = true;
    HidReport response{};
    std::vector<HidReport> sent;

    bool WriteReport(const HidReport& r) override {
        // The report is recorded before the outcome is returned, so a write reported as failed
        // still counts in sent.
        sent.push_back(r);
        return writeOk;
    }
    bool ReadReport(HidReport& r, std::chrono::milliseconds) override {
        // A failed read leaves the caller's report as it was, with the request bytes still in it.
        if (readOk) {
            r = response;
        }
        return readOk;
    }
    // ReadReport returns at once here, so there is no waiting read to wake.
    void Abort() override {}
};

Bytes Span(const uint8_t* p, size_t n) {
    return Bytes(p, p + n);
}
Bytes Head(const HidReport& r, size_t n) {
    return Span(r.data(), n);
}

}  // namespace

// Erase and write commands, internal ones included, take byte 1 of the response as a status, and
// any value but 0 gives StatusFailed. For read, CRC and version the same byte is payload, so 0xAA,
// 0x78 or 8 there still gives Done.
TEST(Link, ExchangeOutcomes) {
    const ExchangeResult done = ExchangeResult::Done, wf = ExchangeResult::WriteFailed,
                         rf = ExchangeResult::ReadFailed, sf = ExchangeResult::StatusFailed;
    const struct {
        const char* name;
        uint8_t command;
        bool writeOk;
        bool readOk;
        uint8_t byte1;
        ExchangeResult expected;
    } rows[] = {
        {"erase done, other bytes ignored", CMD_ERASE, true, true, 0, done},
        {"erase status 1", CMD_ERASE, true, true, 1, sf},
        {"write status ff", CMD_WRITE, true, true, 0xFF, sf},
        {"internal erase status", CMD_ERASE_INTERNAL, true, true, 2, sf},
        {"internal write status", CMD_WRITE_INTERNAL, true, true, 1, sf},
        {"read has no status", CMD_READ, true, true, 0xAA, done},
        {"crc has no status", CMD_CRC, true, true, 0x78, done},
        {"version has no status", CMD_VERSION, true, true, 8, done},
        {"write failed", CMD_ERASE, false, true, 0, wf},
        {"read failed", CMD_WRITE, true, false, 0, rf},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto transport = std::make_unique<ScriptedTransport>();
        // The raw pointer is taken before ownership moves into the link, and it may be used only
        // while the link keeps the transport alive.
        auto* t = transport.get();
        t->writeOk = row.writeOk;
        t->readOk = row.readOk;
        // Filling with a nonzero byte first makes the "erase done" row fail if the status were
        // read from any byte other than 1.
        t->response.fill(0x5A);
        t->response[1] = row.byte1;
        ProgrammerLink link(std::move(transport));
        HidReport report{};
        EXPECT_EQ(link.Exchange(report, row.command, 0, 0), row.expected);
        // One report is sent in every row, so a failed exchange is not retried.
        EXPECT_EQ(t->sent.size(), size_t(1));
    }
}

// Both exchanges share one report buffer: the first leaves its response in it, and the second
// builds its request on top of that.
TEST(Link, RequestKeepsStaleBytes) {
    auto transport = std::make_unique<ScriptedTransport>();
    auto* t = transport.get();
    // A CRC of 0x12345678 arrives as 78 56 34 12 in bytes 1..4.
    for (size_t i = 0; i < t->response.size(); ++i) {
        // Each byte carries its own index plus 0x80, so a byte found later tells where it came
        // from: index 10 holds 0x8A and index 64 holds 0xC0.
        t->response[i] = uint8_t(0x80 + i);
    }
    t->response[1] = 0x78, t->response[2] = 0x56, t->response[3] = 0x34, t->response[4] = 0x12;
    ProgrammerLink link(std::move(transport));
    HidReport report{};
    ASSERT_EQ(link.Exchange(report, CMD_CRC, 0, 8), ExchangeResult::Done);
    EXPECT_EQ(ResponseValue(report), 0x12345678u);
    ASSERT_EQ(link.Exchange(report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4),
              ExchangeResult::Done);
    ASSERT_EQ(t->sent.size(), size_t(2));
    // Byte 0 is zero although the response left 0x80 there, so the request rewrites it. Then come
    // the command 0x33, the address 0x080040EC and the length 4, both as four bytes with the
    // lowest first.
    EXPECT_EQ(Head(t->sent[1], 10),
              (Bytes{0x00, 0x33, 0xEC, 0x40, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00}));
    // Bytes behind the request's fields are what the previous response left.
    EXPECT_EQ(int(t->sent[1][10]), 0x80 + 10);
    EXPECT_EQ(int(t->sent[1][64]), 0x80 + 64);
}

// The word is printed in hex with a point before its last two digits, which are padded, so 0 gives
// "0.00" and 0x123456 gives "1234.56". Extended versions begin at 0x1000; 0x0FFF is still a plain
// one.
TEST(Link, VersionFormat) {
    const struct {
        const char* name;
        uint32_t word;
        const char* text;
        bool extended;
    } rows[] = {
        {"1.08", 0x0108u, "1.08", false},  {"f.ff", 0x0FFFu, "f.ff", false},
        {"10.00", 0x1000u, "10.00", true}, {"above 16 bits", 0x123456u, "1234.56", true},
        {"zero", 0u, "0.00", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatVersion(row.word), std::string(row.text));
        EXPECT_EQ(IsExtendedVersion(row.word), row.extended);
    }
}

namespace {

// What a write of total bytes must produce. For 24748 bytes, 773 full chunks cover 24736, so chunk
// 774 starts at that offset and carries the remaining 12. A total of 0 still sends one chunk, with
// no data bytes to compare.
struct ChunkRow {
    const char* name;
    uint32_t total;
    size_t chunks;
    uint32_t lastOffset;
    size_t lastDataBytes;
};

void CheckChunkedWrite(const ChunkRow& row) {
    std::vector<uint8_t> data(row.total);
    for (size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats only after 256 bytes, so neighbouring 32-byte chunks differ and a
        // chunk sent from the wrong offset shows up.
        data[i] = uint8_t(i * 7 + 1);
    }
    auto transport = std::make_unique<ScriptedTransport>();
    auto* t = transport.get();
    ProgrammerLink link(std::move(transport));
    HidReport report{};
    std::vector<uint32_t> progress;
    const auto r = ChunkedWrite(link, report, CMD_WRITE_INTERNAL, FIRMWARE_BASE, data.data(),
                                row.total, [&](uint32_t offset) { progress.push_back(offset); });
    EXPECT_EQ(r.result, ExchangeResult::Done);
    // These must be assertions, since the loop below indexes both vectors up to row.chunks.
    ASSERT_EQ(t->sent.size(), row.chunks);
    ASSERT_EQ(progress.size(), row.chunks);
    for (size_t k = 0; k < row.chunks; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        const HidReport& req = t->sent[k];
        EXPECT_EQ(int(req[1]), int(CMD_WRITE_INTERNAL));
        EXPECT_EQ(RequestAddress(req), FIRMWARE_BASE + 32u * uint32_t(k));
        // The length field stays 32 even for a short last chunk; the 68-byte row sends 32 for its
        // final 4 bytes.
        EXPECT_EQ(RequestLength(req), 32u);
        EXPECT_EQ(progress[k], 32u * uint32_t(k));
        // Only the bytes that came from data are compared, starting behind the ten header bytes.
        // What fills the rest of a short last chunk is left unchecked.
        const size_t n = k == row.chunks - 1 ? row.lastDataBytes : 32;
        EXPECT_EQ(Span(&req[10], n), Span(data.data() + 32 * k, n));
    }
    EXPECT_EQ(RequestAddress(t->sent.back()), FIRMWARE_BASE + row.lastOffset);
    if (row.total >= 32) {
        EXPECT_EQ(Head(t->sent[0], 10),
                  (Bytes{0x00, 0x32, 0x00, 0x40, 0x00, 0x08, 0x20, 0x00, 0x00, 0x00}));
    }
}

}  // namespace

TEST(Link, ChunkedWrite) {
    const ChunkRow rows[] = {
        {"64 bytes", 64u, 2, 32u, 32},
        {"68 bytes", 68u, 3, 64u, 4},
        {"firmware size", 24748u, 774, 24736u, 12},
        {"empty", 0u, 1, 0u, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckChunkedWrite(row);
    }
}

TEST(Link, ChunkedWriteStopsAtFailure) {
    auto sim = std::make_shared<SimProgrammer>();
    // Faults are numbered by exchange, counting from 1, so number 101 meets the chunk at 100 * 32
    // = 3200.
    sim->AddFault({SimFaultKind::Status, 101});  // chunk at offset 3200
    ProgrammerLink link(SimProgrammer::Connect(sim));
    std::vector<uint8_t> data(24748, 0x11);
    HidReport report{};
    uint32_t lastProgress = 0;
    const auto r = ChunkedWrite(link, report, CMD_WRITE_INTERNAL, FIRMWARE_BASE, data.data(),
                                uint32_t(data.size()), [&](uint32_t o) { lastProgress = o; });
    EXPECT_EQ(r.result, ExchangeResult::StatusFailed);
    EXPECT_EQ(r.failedOffset, 3200u);
    // Progress is reported only after a chunk succeeds, so the last offset seen is that of chunk
    // 100, 99 * 32 = 3168.
    EXPECT_EQ(lastProgress, 3168u);
    EXPECT_EQ(sim->ExchangeCount(), 101u);
}

// Each check costs one exchange. The first two use numbers 1 and 2, which is why the faults below
// are set for 3 and 4; adding or removing a check means renumbering them.
TEST(Link, CrcCheck) {
    auto sim = std::make_shared<SimProgrammer>();
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    sim->WriteStorage(0, bytes);
    ProgrammerLink link(SimProgrammer::Connect(sim));
    HidReport report{};
    EXPECT_EQ(CheckCrc(link, report, CMD_CRC, 0, bytes.data(), 8), CrcCheckResult::Verified);
    // After the check the report still holds the response, so the programmer's own CRC can be read
    // from it.
    EXPECT_EQ(ResponseValue(report), 0xA3141BDAu);
    std::vector<uint8_t> other = bytes;
    // Only the local copy changes; the simulator's storage keeps the original bytes, so the two
    // CRCs differ.
    other[7] ^= 1;
    EXPECT_EQ(CheckCrc(link, report, CMD_CRC, 0, other.data(), 8), CrcCheckResult::Mismatch);
    sim->AddFault({SimFaultKind::Read, 3});
    EXPECT_EQ(CheckCrc(link, report, CMD_CRC, 0, bytes.data(), 8), CrcCheckResult::ReadFailed);
    sim->AddFault({SimFaultKind::Write, 4});
    EXPECT_EQ(CheckCrc(link, report, CMD_CRC, 0, bytes.data(), 8), CrcCheckResult::WriteFailed);
}

namespace {

// A transport whose reads wait in slices, as a platform's poll does: each
// slice blocks until Abort() or until the test lets every slice pass at once,
// so a read that Abort() does not end runs out its time limit in slices.
class SlicedTransport : public Transport {
  public:
    static constexpr std::chrono::milliseconds kSlice{10};

    bool WriteReport(const HidReport&) override {
        std::lock_guard lock(m_mutex);
        writes += m_aborted ? 0 : 1;
        return !m_aborted;
    }
    bool ReadReport(HidReport&, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_mutex);
        for (auto waited = std::chrono::milliseconds(0); waited < timeout; waited += kSlice) {
            if (m_aborted) {
                return false;
            }
            ++slices;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_aborted || m_released; });
        }
        return false;
    }
    void Abort() override {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        m_changed.notify_all();
    }

    void WaitForRead() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return slices > 0; });
    }
    void ReleaseSlices() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int Slices() {
        std::lock_guard lock(m_mutex);
        return slices;
    }
    int Writes() {
        std::lock_guard lock(m_mutex);
        return writes;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_aborted = false;
    bool m_released = false;
    int slices = 0;
    int writes = 0;
};

}  // namespace

TEST(Link, CloseEndsReadInFlight) {
    // A lost response leaves the read waiting for its time limit; closing the
    // link must end it at once and fail every later exchange.
    auto owned = std::make_unique<SlicedTransport>();
    SlicedTransport& transport = *owned;
    ProgrammerLink link(std::move(owned));
    std::atomic<int> result{-1};
    std::thread worker([&] {
        HidReport report{};
        result = int(link.Exchange(report, CMD_ERASE, 0, 4));
    });
    transport.WaitForRead();
    link.Close();
    transport.ReleaseSlices();
    worker.join();
    EXPECT_EQ(result.load(), int(ExchangeResult::ReadFailed));
    // Ended at the slice it was in, not after the erase's limit of 12000.
    EXPECT_LE(transport.Slices(), 2);
    HidReport report{};
    EXPECT_EQ(link.Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    EXPECT_EQ(transport.Writes(), 1);
    EXPECT_FALSE(link.IsOpen());
}

TEST(Link, TraceLines) {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    // Declared before the link because the tracing callback keeps a reference to it.
    std::vector<std::string> lines;
    ProgrammerLink link(std::make_unique<TracingTransport>(
        SimProgrammer::Connect(sim), [&](const std::string& l) { lines.push_back(l); }));
    HidReport report{};
    EXPECT_EQ(link.Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::Done);
    ASSERT_EQ(lines.size(), size_t(2));
    // A direction mark and a space, then 65 bytes of two digits and a separator each, less the
    // separator after the last: 196 characters.
    EXPECT_EQ(lines[0].size(), size_t(2 + 65 * 3 - 1));
    EXPECT_EQ(lines[0].rfind("> 00 20 00 00 00 00 00 00 00 00 00", 0), 0u) << lines[0];
    // The response line shows the whole report, the bytes behind the value too.
    EXPECT_EQ(lines[1], FormatReportLine('<', report));
    // The version word 0x1002 arrives lowest byte first, as 02 10 00 00 in bytes 1 to 4. Searching
    // with rfind from position 0 matches only at the start of the line.
    EXPECT_EQ(lines[1].rfind("< 00 02 10 00 00 ", 0), 0u) << lines[1];
}
