// The three jobs against the simulated programmer: what they send, where they
// stop, and what the programmer and the tool hold afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "firmware/firmware_update.h"
#include "image/image_buffer.h"
#include "job/job_log.h"
#include "job/jobs.h"
#include "job/production.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace tarvex;

// The largest single allocation while tracking is on: a download must not copy its image.
static std::atomic<bool> g_trackAllocations{false};
// Reset to 0 by DownloadKeepsOneCopy just before it turns tracking on. It is atomic because
// operator new below can run on several threads at once, as the worker thread in
// LinkClosedDuringDownload shows.
static std::atomic<size_t> g_largestAllocation{0};

// Both kept out of line: inlined, the compiler pairs free() with the library's
// new, or this malloc() with the library's delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    // Outside the tracked stretch the replacement costs one flag test, so the rest of the test
    // program allocates as usual.
    if (g_trackAllocations) {
        size_t seen = g_largestAllocation;
        // Raises the maximum without a lock. When the exchange fails, compare_exchange_weak
        // reloads `seen` with the current value, so the loop ends either with this size stored or
        // with a size at least as large already there.
        while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would look like exhausted memory here, while operator new
    // must return a non-null pointer even for size 0. So at least one byte is requested.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    // Callers of this form of new do not test for null; failure has to reach them as an exception.
    throw std::bad_alloc();
}
// Has to be replaced together with operator new: the blocks come from malloc, so they must go back
// through free.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may call this sized form instead of the plain one. It is replaced too, so that both
// end in free; the size is not needed for that.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Byte strings, compared and shown as such.
std::string Bytes(const uint8_t* p, size_t n) {
    // The length is passed explicitly, so zero bytes inside the range are kept instead of ending
    // the string.
    return std::string(reinterpret_cast<const char*>(p), n);
}
// Turns hex digits into a byte string to compare with Bytes. Spaces are dropped first, so digits
// may be grouped freely: "0014 00000000 EC030000" gives 10 bytes. A digit left without a partner
// at the end is ignored, and a pair that does not start with a hex digit makes std::stoi throw.
std::string Hex(const char* hex) {
    std::string digits;
    for (const char* c = hex; *c != '\0'; ++c) {
        if (*c != ' ') {
            digits += *c;
        }
    }
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Stands in for the clock, so that the time stamp in the record is the same on every run and the
// whole record can be compared byte for byte with kAHexRecord.
JobTime FixedTime() {
    return {2020, 5, 7, 8, 9, 10};
}

// The a.hex job: 1001 image bytes padded to 1004, series 1, the start-up panel.
DownloadInputs AHexJob() {
    // The bytes step by 13 modulo 256, so all 256 values occur before the pattern repeats, and a
    // chunk sent from a neighbouring offset would not match. The image is left at 1001 bytes,
    // because padding it is part of what the download tests check.
    DownloadInputs in;
    in.image.resize(1001);
    for (size_t i = 0; i < in.image.size(); ++i) {
        in.image[i] = uint8_t(i * 13 + 5);
    }
    in.loadAddress = 0x08000000;
    in.fileName = "a.hex";
    in.series = 1;
    in.version = 0x1002;
    in.clock = FixedTime;
    return in;
}

// The 45 record bytes that AHexJob must produce. Byte 0 is the mark AA, byte 1 the name length 6
// (the five characters of "a.hex" and a terminator), byte 2 the series, and bytes 16 to 19 the
// padded length, low byte first: EC 03 00 00 is 1004. A change to AHexJob or FixedTime usually
// needs a change here.
const char* const kAHexRecord =
    "AA 06 01 02 00 00 00 00 00 00 00 00 00 00 00 08 EC 03 00 00 14 05 07 08 09 0A 00 00 00 40 00 "
    "08 00 00 00 00 00 00 00 00 01 00 00 00 03";

// A transport that says it reaches real hardware.
class RealLooking : public Transport {
  public:
    // Owns the wrapped transport and forwards reports and Abort to it unchanged. Nothing else of
    // Transport is overridden, so any other virtual function answers as the base class does and
    // not as the simulator's transport would. StandInNeverReachesRealProgrammer depends on that
    // difference.
    explicit RealLooking(std::unique_ptr<Transport> inner) : m_inner(std::move(inner)) {}
    bool WriteReport(const HidReport& r) override { return m_inner->WriteReport(r); }
    bool ReadReport(HidReport& r, std::chrono::milliseconds t) override {
        return m_inner->ReadReport(r, t);
    }
    void Abort() override { m_inner->Abort(); }

  private:
    std::unique_ptr<Transport> m_inner;
};

// A programmer holding a job named `name` with the given record bytes.
void StoreJob(SimProgrammer& sim, uint32_t recordAddress, std::vector<uint8_t> record,
              const std::string& name) {
    // The name goes in exactly as given, without a terminator. A caller that wants the name to end
    // at a zero byte has to include that byte in `name`, as ConnectReadRequests does.
    sim.WriteStorage(recordAddress, record);
    sim.WriteStorage(recordAddress + JOB_NAME_OFFSET,
                     std::vector<uint8_t>(name.begin(), name.end()));
}

}  // namespace

// Pins the exact bytes of the four requests. Byte 1 holds the command, bytes 2 to 5 the address
// and bytes 6 to 9 the length, low byte first: 00 13 00E01F00 2D000000 reads 45 bytes at 0x1FE000.
TEST(Jobs, ConnectReadRequests) {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    std::vector<uint8_t> record(45, 0);
    // Name length 11 counts the terminator after the ten letters. It comes back as the length 0B
    // of the fourth request, while the name shown has ten characters.
    record[0] = 0xAA, record[1] = 11, record[2] = 3;
    StoreJob(*sim, STORE_JOB_RECORD, record, std::string("abcdefghij") + '\0');
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = ConnectReadThread(link, sink);
    ASSERT_TRUE(result.outcome.ok);
    const auto req = sim->Requests();
    ASSERT_EQ(req.size(), size_t(4));
    EXPECT_EQ(Bytes(req[0].data(), 10), Hex("00200000000000000000"));
    EXPECT_EQ(Bytes(req[1].data(), 10), Hex("0033EC40000804000000"));
    EXPECT_EQ(Bytes(req[2].data(), 10), Hex("001300E01F002D000000"));
    EXPECT_EQ(Bytes(req[3].data(), 10), Hex("001340E01F000B000000"));
    EXPECT_EQ(sink.version, 0x1002u);
    EXPECT_EQ(sink.firmwareVersion, SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    EXPECT_EQ(sink.series, 3);
    EXPECT_EQ(sink.shownName, std::string("abcdefghij"));
    EXPECT_EQ(int(sink.shownRecord[1]), 11);
    ASSERT_TRUE(sink.messages.empty());
}

namespace {

// One programmer state and what reading it must lead to. `exchanges` is the total for the whole
// run, and the address and length are those of the last request, the one for the name.
struct ConnectReadVariantsRow {
    const char* name;
    uint32_t version;
    bool firstMarked;
    int nameLengthByte;
    std::string nameSlot;
    int exchanges;
    uint32_t nameAddress;
    uint32_t nameRequestLength;
    std::string shownName;
    uint32_t firmwareVersion;
};

// This check is a void function because ASSERT_* leaves by a plain return. That return ends only
// the current row; the loop in the test goes on with the next one, and its SCOPED_TRACE puts the
// row's name in each failure.
void CheckConnectReadVariants(const ConnectReadVariantsRow& row) {
    const auto version = row.version;
    const auto firstMarked = row.firstMarked;
    const auto nameLengthByte = row.nameLengthByte;
    const auto nameSlot = row.nameSlot;
    const auto exchanges = row.exchanges;
    const auto nameAddress = row.nameAddress;
    const auto nameRequestLength = row.nameRequestLength;
    const auto firmwareVersion = row.firmwareVersion;
    auto sim = std::make_shared<SimProgrammer>(version);
    // Without the AA mark in the first record, the reader goes on to the second one, which costs
    // one more exchange. The name is then taken from behind the second record.
    const uint32_t at = firstMarked ? STORE_JOB_RECORD : STORE_JOB_RECORD_ALT;
    // A row without a mark and with length 0xFF stands for erased storage. Nothing is written for
    // it, since an erased byte already reads as 0xFF.
    if (firstMarked || nameLengthByte != 0xFF) {
        std::vector<uint8_t> record(45, 0);
        record[0] = firstMarked ? 0xAA : 0x00, record[1] = uint8_t(nameLengthByte);
        sim->WriteStorage(at, record);
    }
    sim->WriteStorage(at + JOB_NAME_OFFSET, std::vector<uint8_t>(nameSlot.begin(), nameSlot.end()));
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = ConnectReadThread(link, sink);
    ASSERT_TRUE(result.outcome.ok);
    const auto req = sim->Requests();
    EXPECT_EQ(int(req.size()), exchanges);
    // The name is the last thing read, so the last request shows both which record was used and
    // how the name length was limited.
    EXPECT_EQ(RequestAddress(req.back()), nameAddress);
    EXPECT_EQ(RequestLength(req.back()), nameRequestLength);
    EXPECT_EQ(sink.shownName, row.shownName);
    EXPECT_EQ(sink.firmwareVersion, firmwareVersion);
    EXPECT_EQ(sink.showCalls, 1);
}

}  // namespace

TEST(Jobs, ConnectReadVariants) {
    // The explicit length of 9 keeps the zero byte and the "junk" behind it; built from the
    // literal alone, the string would end at "abcd". The name shown must not include what follows
    // the terminator.
    const std::string abcd("abcd\0junk", 9);
    const std::string full(64, 'x');
    // The exchanges are the version, the firmware version where the kind has one, one or two
    // records, and the name. So 0x0FFF takes 1 + 1 + 1 = 3, and 0x1002 with no mark takes 1 + 1 +
    // 2 + 1 = 5. Name lengths above 64, here 200 and the erased 0xFF, are cut to 64; a length of 0
    // still sends its request.
    const ConnectReadVariantsRow rows[] = {
        {"older kind", 0x0FFFu, true, 5, abcd, 3, STORE_JOB_NAME, 5u, "abcd", 0u},
        {"0x1000 reads firmware", 0x1000u, true, 5, abcd, 4, STORE_JOB_NAME, 5u, "abcd",
         SimProgrammer::DEFAULT_FIRMWARE_VERSION},
        {"no mark: second record, erased", 0x1002u, false, 0xFF, full, 5, 0x1FF040u, 64u,
         std::string(64, 'x'), SimProgrammer::DEFAULT_FIRMWARE_VERSION},
        {"no mark: name length 0", 0x0108u, false, 0, abcd, 4, 0x1FF040u, 0u, "", 0u},
        {"name length 200", 0x0108u, true, 200, full, 3, STORE_JOB_NAME, 64u, std::string(64, 'x'),
         0u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckConnectReadVariants(row);
    }
}

namespace {

// `exchange` counts from 1 and says which exchange fails. The two flags say which values must have
// reached the sink before that.
struct ConnectReadFailuresRow {
    const char* name;
    uint32_t version;
    SimFaultKind kind;
    int exchange;
    const char* message;
    bool versionSet;
    bool firmwareSet;
};

void CheckConnectReadFailures(const ConnectReadFailuresRow& row) {
    const auto version = row.version;
    const auto kind = row.kind;
    const auto exchange = row.exchange;
    const auto message = row.message;
    const auto versionSet = row.versionSet;
    const auto firmwareSet = row.firmwareSet;
    auto sim = std::make_shared<SimProgrammer>(version);  // erased: the second record is read
    sim->AddFault({kind, uint64_t(exchange)});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = ConnectReadThread(link, sink);
    ASSERT_FALSE(result.outcome.ok);
    ASSERT_EQ(sink.messages.size(), size_t(1));
    EXPECT_EQ(sink.messages[0].text, message);
    EXPECT_EQ(sink.messages[0].kind, MessageKind::Error);
    EXPECT_EQ(sim->ExchangeCount(), uint64_t(exchange));  // nothing after the failure
    // The call counts show how far the thread came. The firmware version is reported to the sink
    // for the older kind 0x0FFF too, although no exchange is made for it, so that row expects
    // `firmwareSet` to be true after only two exchanges.
    EXPECT_EQ(sink.versionCalls, versionSet ? 1 : 0);
    EXPECT_EQ(sink.firmwareCalls, firmwareSet ? 1 : 0);
    // A failed read must not leave a half-filled view, so neither the job nor the selection may
    // have been passed to the sink.
    EXPECT_EQ(sink.showCalls + sink.selectCalls, 0);
}

}  // namespace

TEST(Jobs, ConnectReadFailures) {
    const SimFaultKind w = SimFaultKind::Write, r = SimFaultKind::Read;
    // With 0x1002 the exchanges are 1 version, 2 firmware, 3 first record, 4 second record, 5
    // name. Both records and the name share the upload codes 01 (write) and 02 (read), so only the
    // exchange count tells those failures apart.
    const ConnectReadFailuresRow rows[] = {
        {"version write", 0x1002u, w, 1, "版本信息读取失败 错误码:01", false, false},
        {"version read", 0x1002u, r, 1, "版本信息读取失败 错误码:02", false, false},
        {"firmware write", 0x1002u, w, 2, "版本信息读取失败 错误码:03", true, false},
        {"firmware read", 0x1002u, r, 2, "版本信息读取失败 错误码:04", true, false},
        {"record write", 0x1002u, w, 3, "数据上传失败 错误码:01", true, true},
        {"record read, older", 0x0FFFu, r, 2, "数据上传失败 错误码:02", true, true},
        {"second record read", 0x1002u, r, 4, "数据上传失败 错误码:02", true, true},
        {"name write", 0x1002u, w, 5, "数据上传失败 错误码:01", true, true},
        {"name read", 0x1002u, r, 5, "数据上传失败 错误码:02", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckConnectReadFailures(row);
    }
}

// Follows one download from the first erase to the read-back, then compares what the programmer
// stores with what the sink was shown.
TEST(Jobs, DownloadRequests) {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const DownloadInputs in = AHexJob();
    const auto result = DownloadJob(link, in, sink);
    ASSERT_TRUE(result.outcome.ok);
    const auto req = sim->Requests();
    // Seven exchanges surround the 32 chunks: two erases, the record and the name before them,
    // then the CRC and the two read-backs. The chunks are therefore requests 4 to 35.
    ASSERT_EQ(req.size(), size_t(7 + 32));
    // Erases 0x2000 bytes from 0x1FE000. That range also covers the second record, whose name lies
    // at 0x1FF040, so no older job can be found there afterwards.
    EXPECT_EQ(Bytes(req[0].data(), 10), Hex("001100E01F0000200000"));
    EXPECT_EQ(Bytes(req[1].data(), 10), Hex("0011000000"
                                            "00EC030000"));
    // Ten header bytes followed by the 45 bytes of the record.
    EXPECT_EQ(Bytes(req[2].data(), 55), Hex("001200E01F002D000000") + Hex(kAHexRecord));
    EXPECT_EQ(Bytes(req[3].data(), 16), Hex("001240E01F0006000000612E68657800"));
    EXPECT_EQ(int(req[3][64]), 0);
    // Last chunk: offset 992, 12 bytes (9 image bytes and 3 of padding), length field 32.
    const HidReport& last = req[3 + 32];
    EXPECT_EQ(RequestAddress(last), 992u);
    // The length field stays at 32 even for a short last chunk, so the receiver cannot tell from
    // it how many bytes belong to the image.
    EXPECT_EQ(RequestLength(last), 32u);
    EXPECT_EQ(Bytes(&last[10], 12), Bytes(in.image.data() + 992, 9) + Hex("FFFFFF"));
    // The CRC covers the padded 1004 bytes, not the 1001 of the file, so the padding has to be in
    // storage as well.
    EXPECT_EQ(Bytes(req[36].data(), 10), Hex("0014 00000000 EC030000"));
    EXPECT_EQ(Bytes(req[37].data(), 10), Hex("001300E01F002D000000"));
    EXPECT_EQ(Bytes(req[38].data(), 10), Hex("001340E01F0006000000"));

    // The programmer holds the job; the tool shows what it read back.
    const auto storage = sim->Storage();
    EXPECT_EQ(Bytes(&storage[STORE_JOB_RECORD], 45), Hex(kAHexRecord));
    EXPECT_EQ(Bytes(storage.data(), 1001), Bytes(in.image.data(), 1001));
    EXPECT_EQ(Bytes(&storage[1001], 3), Hex("FFFFFF"));
    EXPECT_EQ(sink.shownName, std::string("a.hex"));
    EXPECT_EQ(Bytes(sink.shownRecord.data(), 45), Hex(kAHexRecord));
    ASSERT_EQ(sink.messages.size(), size_t(1));
    EXPECT_EQ(sink.messages[0].text, std::string("文件数据下载完毕"));
    EXPECT_EQ(sink.messages[0].kind, MessageKind::Completion);
    ASSERT_EQ(in.image.size(), size_t(1001));  // the caller's bytes are not padded
}

namespace {

// `padded` is the length rounded up to a multiple of four, and `chunks` the number of 32-byte
// pieces needed for it.
struct DownloadPaddingAndProgressRow {
    const char* name;
    int length;
    uint32_t padded;
    int chunks;
};

void CheckDownloadPaddingAndProgress(const DownloadPaddingAndProgressRow& row) {
    const auto length = row.length;
    const auto padded = row.padded;
    const auto chunks = row.chunks;
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    DownloadInputs in = AHexJob();
    // Growing to 1024 appends zero bytes and shrinking cuts the end off. Only the length matters
    // to this check.
    in.image.resize(size_t(length));
    ASSERT_TRUE(DownloadJob(link, in, sink).outcome.ok);
    EXPECT_EQ(PaddedLength(uint32_t(length)), padded);
    EXPECT_EQ(sink.progressRange, padded);
    // Progress starts with a 0 before any chunk, then gives the offset of each chunk, and ends
    // with the padded length. The first chunk's offset is also 0, so 0 comes twice: a 5-byte image
    // gives 0, 0, 8.
    std::vector<uint32_t> expected{0};
    for (int k = 0; k < chunks; ++k) {
        expected.push_back(32u * uint32_t(k));
    }
    expected.push_back(padded);
    EXPECT_EQ(sink.progress, expected);
    const auto req = sim->Requests();
    ASSERT_EQ(int(req.size()), 7 + chunks);
    EXPECT_EQ(RequestLength(req[1]), padded);           // image erase
    // Requests 0 to 3 come before the chunks, so the CRC has index 4 + chunks, which is 36 for 32
    // chunks.
    EXPECT_EQ(RequestLength(req[4 + chunks]), padded);  // CRC
    EXPECT_EQ(ReadLe32(&sink.shownRecord[16]), padded);

    // The last chunk's spare bytes leave the erased storage behind the image
    // as it was.
    const int spare = 32 * chunks - int(padded);
    const auto storage = sim->Storage();
    // There are 20 spare bytes after 1004 and 24 after 8. After 1024 there are none, and two empty
    // strings are compared.
    EXPECT_EQ(Bytes(&storage[padded], size_t(spare)), std::string(size_t(spare), char(0xFF)));
}

}  // namespace

TEST(Jobs, DownloadPaddingAndProgress) {
    const DownloadPaddingAndProgressRow rows[] = {
        {"1001 -> 1004", 1001, 1004u, 32},
        {"1024 needs none", 1024, 1024u, 32},
        {"5 -> 8", 5, 8u, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckDownloadPaddingAndProgress(row);
    }
}

namespace {

// One fault and the state it must leave. `recordByte` tells three cases apart: 0x55 is the old
// record, 0xFF an erased area and 0xAA the new record.
struct DownloadFailuresRow {
    const char* name;
    SimFaultKind kind;
    int exchange;
    const char* message;
    int recordByte;  // storage at the record afterwards
    bool nameStored;
    bool shown;
    int complete;  // the result's jobComplete: -1 unknown, 0 false, 1 true
};

void CheckDownloadFailures(const DownloadFailuresRow& row) {
    const auto kind = row.kind;
    const auto exchange = row.exchange;
    const auto message = row.message;
    const auto recordByte = row.recordByte;
    const auto nameStored = row.nameStored;
    // An older job sits in the job area: 0x55 marks and the name "old".
    auto sim = std::make_shared<SimProgrammer>();
    sim->WriteStorage(STORE_JOB_RECORD, {0x55, 0x04});
    sim->WriteStorage(STORE_JOB_NAME, {'a', '.', 'h', 0});
    sim->AddFault({kind, uint64_t(exchange)});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = DownloadJob(link, AHexJob(), sink);
    ASSERT_FALSE(result.outcome.ok);
    EXPECT_EQ(result.outcome.message, message);
    // Two checks are needed for a value with three states: value_or(false) gives the same answer
    // for unknown and for false, and only has_value() separates them.
    EXPECT_EQ(result.JobComplete().has_value(), row.complete >= 0);
    EXPECT_EQ(result.JobComplete().value_or(false), row.complete == 1);
    ASSERT_EQ(sink.messages.size(), size_t(1));
    EXPECT_EQ(sink.messages[0].text, message);
    EXPECT_EQ(sink.messages[0].kind, MessageKind::Error);
    // In these rows the failing exchange is also the last one. After a failed image erase no
    // clean-up is sent, because exchange 1 has already erased the job area.
    EXPECT_EQ(sim->ExchangeCount(), uint64_t(exchange));
    EXPECT_EQ(sink.showCalls, 0);  // the view keeps what it showed before
    const auto storage = sim->Storage();
    EXPECT_EQ(int(storage[STORE_JOB_RECORD]), recordByte);
    // The old and the new name both begin with 'a', so this tells only whether some name is
    // stored. Whose name it is follows from the record byte checked above.
    EXPECT_EQ(storage[STORE_JOB_NAME] == 'a', nameStored);
}

}  // namespace

TEST(Jobs, DownloadFailures) {
    // The kinds differ in what the programmer has done by then. At exchange 1 a write or status
    // fault leaves the old 0x55 in place, while a read fault loses only the answer: the erase has
    // taken place and the byte reads 0xFF. The tool cannot tell which, so all three rows expect
    // "unknown".
    const SimFaultKind w = SimFaultKind::Write, r = SimFaultKind::Read, s = SimFaultKind::Status;
    // Exchanges of the a.hex job: 1 erase job area, 2 erase image, 3 record,
    // 4 name, 5..36 chunks, 37 CRC, 38 record read, 39 name read.
    const DownloadFailuresRow rows[] = {
        {"01 erase job write", w, 1, "数据下载失败 错误码:01", 0x55, true, false, -1},
        {"02 erase job read", r, 1, "数据下载失败 错误码:02", 0xFF, false, false, -1},
        {"03 erase job status", s, 1, "数据下载失败 错误码:03", 0x55, true, false, -1},
        // From the image erase on the old job is gone and the new one not whole.
        {"04 erase image write", w, 2, "数据下载失败 错误码:04,编程器中已没有完整的作业", 0xFF,
         false, false, 0},
        {"05 erase image read", r, 2, "数据下载失败 错误码:05,编程器中已没有完整的作业", 0xFF,
         false, false, 0},
        {"06 erase image status", s, 2, "数据下载失败 错误码:06,编程器中已没有完整的作业", 0xFF,
         false, false, 0},
        // From the record write on the job area is erased again: see
        // DownloadCleanup.
        // The job is whole; only showing it failed.
        {"18 record read-back write", w, 38, "数据上传失败 错误码:18", 0xAA, true, false, 1},
        {"19 record read-back read", r, 38, "数据上传失败 错误码:19", 0xAA, true, false, 1},
        {"20 name read-back write", w, 39, "数据上传失败 错误码:20", 0xAA, true, false, 1},
        {"21 name read-back read", r, 39, "数据上传失败 错误码:21", 0xAA, true, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckDownloadFailures(row);
    }
}

TEST(Jobs, DownloadRefusesOversizedImage) {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    // An empty image would only erase the job the programmer holds.
    for (uint32_t size : {STORE_IMAGE_MAX + 1, 0u, STORE_IMAGE_MAX}) {
        // All sizes share one simulator, whose exchange count keeps growing. The size that is
        // accepted therefore has to come last, or the check for 0 exchanges would fail for the
        // refused sizes after it. The limit in the message, 2088960, is 0x1FE000, the address
        // where the job record begins.
        SCOPED_TRACE(std::to_string(size) + " bytes");
        RecordingSink sink;
        DownloadInputs in = AHexJob();
        in.image.assign(size, 0x00);
        const auto result = DownloadJob(link, in, sink);
        if (size > STORE_IMAGE_MAX || size == 0) {
            ASSERT_FALSE(result.outcome.ok);
            ASSERT_EQ(sink.messages.size(), size_t(1));
            EXPECT_EQ(sink.messages[0].text,
                      std::string(size == 0 ? "文件中没有数据,不能下载"
                                            : "文件过大,不能超过2088960字节"));
            EXPECT_EQ(sink.messages[0].kind, MessageKind::Error);
            EXPECT_EQ(sim->ExchangeCount(), 0u);
        } else {
            ASSERT_TRUE(result.outcome.ok);  // the largest image that fits the map
        }
    }
}

TEST(Jobs, DownloadKeepsOneCopy) {
    auto sim = std::make_shared<SimProgrammer>();
    // The simulator's record of requests would grow with each chunk and would be counted among the
    // allocations measured here.
    sim->SetRecording(false);
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    DownloadInputs in = AHexJob();
    // One byte more than 1 MiB, so that three bytes of padding are needed to reach 0x100004.
    std::vector<uint8_t> bytes(0x100001);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 13);
    }
    in.SetImage(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(in.image.size(), size_t(0x100004));
    // Size and capacity must be equal: SetImage has to reserve room for the padding at the start.
    // Appending it later could reallocate and hold two copies of the image for a moment.
    EXPECT_EQ(in.image.capacity(), size_t(0x100004));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), in.image.begin()));
    EXPECT_EQ(Bytes(in.image.data() + bytes.size(), 3), Hex("FFFFFF"));

    // The maximum is reset before tracking starts, and tracking covers the call alone, so
    // allocations made while preparing the image or checking the result do not count.
    g_largestAllocation = 0;
    g_trackAllocations = true;
    const auto result = DownloadJob(link, in, sink);
    g_trackAllocations = false;
    ASSERT_TRUE(result.outcome.ok);
    // The sink's progress log is the largest thing the run allocates.
    EXPECT_LT(g_largestAllocation.load(), in.image.size() / 2);
    EXPECT_EQ(Bytes(sim->Storage().data(), in.image.size()),
              Bytes(in.image.data(), in.image.size()));
}

TEST(Jobs, DownloadLongNameAndOptions) {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    DownloadInputs in = AHexJob();
    // The name has 70 characters, but the report has room for 55 bytes after its ten header bytes.
    // It is cut to 54 characters and a terminator, which also takes the extension away.
    in.fileName = std::string(66, 'n') + ".hex";
    in.panel.readProtect = true;
    in.panel.fullErase = true;
    in.panel.countLimit = true;
    in.panel.countText = "99999999999";  // saturates
    // In order: flags, address, initial value, step and format, as the decoded record shows below.
    // The negative start value checks that the sign survives encoding and decoding.
    in.rolling = {1, 0x08001000, -5, 3, 0x06};
    in.series = 6;
    ASSERT_TRUE(DownloadJob(link, in, sink).outcome.ok);
    const auto req = sim->Requests();
    EXPECT_EQ(RequestLength(req[3]), 55u);
    EXPECT_EQ(Bytes(&req[3][10], 55), std::string(54, 'n') + std::string(1, '\0'));
    const JobRecord record = DecodeJobRecord(&req[2][10]);
    EXPECT_EQ(int(record.nameLength), 55);
    EXPECT_EQ(int(record.series), 6);
    EXPECT_EQ(int(record.flags), 0x01 | 0x02 | 0x08 | 0x10);
    EXPECT_EQ(record.countLimit, 2147483647);
    EXPECT_EQ(record.rolling.flags, uint16_t(1));
    EXPECT_EQ(record.rolling.address, 0x08001000u);
    EXPECT_EQ(record.rolling.initialValue, -5);
    // In a new job the current value starts out equal to the initial value.
    EXPECT_EQ(record.rollingCurrent, -5);
    EXPECT_EQ(record.rolling.step, 3);
    EXPECT_EQ(int(record.rolling.format), 0x06);
    EXPECT_EQ(sink.shownName, std::string(54, 'n'));
    EXPECT_EQ(RequestLength(req.back()), 55u);
}

TEST(Jobs, LinkClosedDuringDownload) {
    // Pulling the cable closes the link from another thread; the job ends at
    // its next exchange with that exchange's message and makes no other.
    auto sim = std::make_shared<SimProgrammer>();
    // The image makes 2048 chunks. At 300 microseconds for each exchange the run takes over half a
    // second, which leaves time to close the link in the middle of it.
    sim->SetLatencyMicroseconds(300);
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    DownloadInputs in = AHexJob();
    in.image.assign(64 * 1024, 0x42);
    DownloadResult result;
    std::thread worker([&] { result = DownloadJob(link, in, sink); });
    // The first four exchanges are the erases, the record and the name. With more than 20 done,
    // the job is among its chunks and the new record is already in the programmer.
    EXPECT_TRUE(tarvex::testing::WaitUntil([&] { return sim->ExchangeCount() > 20; }));
    link.Close();
    // `result` is written by the worker thread and may be read only after this join.
    worker.join();
    ASSERT_FALSE(result.outcome.ok);
    const std::string message = result.outcome.message;
    // The programmer is out of reach: the job area could not be erased again.
    EXPECT_TRUE(message == JobAreaMessage("数据下载失败 错误码:13", false) ||
                message == JobAreaMessage("数据下载失败 错误码:14", false))
        << message;
    // The new record is stored but the image is not whole, and the closed link prevents the second
    // erase. The result must state both facts, not leave them unknown.
    EXPECT_EQ(result.JobComplete(), std::optional<bool>(false));
    EXPECT_EQ(result.JobAreaCleared(), std::optional<bool>(false));
    const uint64_t after = sim->ExchangeCount();
    ASSERT_TRUE(after < 7 + 2048);
    HidReport report{};
    // A closed link fails on the write side without reaching the simulator, so the exchange count
    // stays where it was.
    EXPECT_EQ(link.Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    EXPECT_EQ(sim->ExchangeCount(), after);
}

namespace {

// `exchanges` includes the erase that follows a cancelled download, so it shows whether the
// clean-up was sent.
struct DownloadCancelRow {
    const char* name;
    int cancelAt;  // progress offset that sets the flag; -1 before the start
    bool stops;
    int exchanges;
};

// Sets the flag as the job reports a position, from the job's own thread.
struct CancellingSink : RecordingSink {
    std::atomic<bool>* flag = nullptr;
    int at = 0;
    // Records the position first, so that the progress log stays complete, and then raises the
    // flag. With `at` at -1 no position in these tests matches; such rows set the flag before the
    // job starts.
    void SetProgress(uint32_t position) override {
        RecordingSink::SetProgress(position);
        if (int(position) == at) {
            flag->store(true);
        }
    }
};

void CheckDownloadCancel(const DownloadCancelRow& row) {
    auto sim = std::make_shared<SimProgrammer>();
    const std::string old = Hex(kAHexRecord);
    // A complete old job is stored first. If a cancelled download left it untouched, its mark AA
    // would still be there and the check for 0xFF below would fail.
    StoreJob(*sim, STORE_JOB_RECORD, std::vector<uint8_t>(old.begin(), old.end()), "a.hex");
    ProgrammerLink link(SimProgrammer::Connect(sim));
    std::atomic<bool> cancel{row.cancelAt < 0};
    CancellingSink sink;
    sink.flag = &cancel;
    sink.at = row.cancelAt;
    DownloadInputs in = AHexJob();
    in.cancel = &cancel;

    const DownloadResult result = DownloadJob(link, in, sink);
    EXPECT_EQ(result.Cancelled(), row.stops);
    EXPECT_EQ(result.outcome.ok, !row.stops);
    EXPECT_EQ(int(sim->ExchangeCount()), row.exchanges);
    ASSERT_EQ(sink.messages.size(), size_t(1));
    // A download cancelled before its start has its own message. Once the new record has been
    // written, the message also has to say that the job area was cleared.
    const std::string stopped = row.cancelAt < 0 ? std::string(MSG_DOWNLOAD_CANCELLED)
                                                 : JobAreaMessage(MSG_CANCELLED, true);
    EXPECT_EQ(sink.messages.front().text, row.stops ? stopped : std::string(MSG_DOWNLOAD_DONE));
    if (row.stops) {
        // No complete job left behind: the old record went with the job area,
        // the new one with its second erase, and the image's end was never
        // written.
        const std::vector<uint8_t> storage = sim->Storage();
        EXPECT_EQ(storage[STORE_JOB_RECORD], uint8_t(0xFF));
        // Byte 1000 is the last one of the image and would be 0xCD if written (1000 * 13 + 5 =
        // 13005, modulo 256), so 0xFF shows that the last chunk did not arrive.
        EXPECT_EQ(storage[1000], uint8_t(0xFF));
        EXPECT_EQ(sink.showCalls, 0);
    }

    // The link is in step: the next job runs whole over it.
    cancel = false;
    RecordingSink next;
    const DownloadResult again = DownloadJob(link, AHexJob(), next);
    ASSERT_TRUE(again.outcome.ok);
    EXPECT_EQ(Bytes(again.record.data(), 45), Hex(kAHexRecord));
}

}  // namespace

TEST(Jobs, DownloadCancel) {
    // a.hex: 1004 bytes, 32 chunks, the last at offset 992.
    const DownloadCancelRow rows[] = {
        {"before the first exchange: the job area still goes", -1, true, 1},
        {"after the chunk at 64, the job area erased again", 64, true, 4 + 3 + 1},
        {"after the last chunk: the job completes", 992, false, 4 + 32 + 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckDownloadCancel(row);
    }
}

// Exchanges, chunks and the last chunk's offset of an update with `image`.
struct UpdateShape {
    uint32_t chunks, exchanges, lastOffset;
};
// Rounds up to whole chunks and adds the erase and the CRC. For 24748 bytes that is 774 chunks,
// 776 exchanges and a last offset of 773 * 32 = 24736. The image must not be empty, or chunks - 1
// would wrap around.
UpdateShape ShapeOf(const FirmwareImage& image) {
    const uint32_t chunks = (image.size + 31) / 32;
    return {chunks, chunks + 2, (chunks - 1) * 32};
}

// An image of the carried one's form, built here: 24748 bytes, version 1.08.
std::vector<uint8_t> BuiltFirmware() {
    std::vector<uint8_t> bytes(24748);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 13 + 5);
    }
    // Written after the fill, which would otherwise overwrite both words. The word at offset 4 is
    // the reset address. Its low bit is set, as Cortex-M expects for Thumb code, and
    // CheckFirmwareUpdate masks it off.
    WriteLe32(&bytes[4], FIRMWARE_BASE + 0x101);
    WriteLe32(&bytes[FIRMWARE_VERSION_OFFSET], 0x0108);
    return bytes;
}

namespace {

struct FirmwareUpdateRow {
    const char* name;
    bool carried;
};

void CheckFirmwareUpdate(const FirmwareUpdateRow& row) {
    const auto carried = row.carried;
    // Built in both cases and kept in a local variable, because FirmwareImage only points at the
    // bytes and the vector must live as long as the image is used.
    const std::vector<uint8_t> built = BuiltFirmware();
    const FirmwareImage image =
        carried ? CarriedFirmware() : FirmwareImage{built.data(), uint32_t(built.size()), false};
    const UpdateShape shape = ShapeOf(image);
    const uint32_t w = image.Version();
    EXPECT_EQ(image.size % 4, 0u);
    // Vector table first: the reset address lies inside the image.
    const uint32_t reset = ReadLe32(image.data + 4) & ~1u;
    ASSERT_TRUE(reset >= FIRMWARE_BASE && reset < FIRMWARE_BASE + image.size);
    if (!carried) {
        EXPECT_EQ(shape.exchanges, 776u);
        EXPECT_EQ(shape.lastOffset, 24736u);
    }

    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    // Reporting a version one below the image's avoids both the CRC check beforehand and the
    // question, so the exchange count is exactly that of the update itself.
    const auto result = FirmwareUpdate(link, image, w - 1, sink);
    ASSERT_TRUE(result.outcome.ok);
    ASSERT_FALSE(result.asked);
    EXPECT_EQ(result.firmwareVersion, w);
    EXPECT_EQ(sink.firmwareVersion, w);
    ASSERT_EQ(sim->ExchangeCount(), uint64_t(shape.exchanges));
    const auto req = sim->Requests();
    uint8_t sizeBytes[4];
    WriteLe32(sizeBytes, image.size);
    const std::string sizeField = Bytes(sizeBytes, 4);
    EXPECT_EQ(Bytes(req[0].data(), 10), Hex("003100400008") + sizeField);
    EXPECT_EQ(Bytes(req[1].data(), 42), Hex("003200400008"
                                            "20000000") +
                                            Bytes(image.data, 32));
    // Request 0 is the erase, so chunk number n, counted from 1, is request n, and the CRC follows
    // at chunks + 1.
    const HidReport& last = req[shape.chunks];
    EXPECT_EQ(RequestAddress(last), FIRMWARE_BASE + shape.lastOffset);
    EXPECT_EQ(RequestLength(last), 32u);
    // Compares only the bytes that belong to the image, 12 of 32 for the built one, although the
    // length field still says 32.
    EXPECT_EQ(Bytes(&last[10], size_t(image.size - shape.lastOffset)),
              Bytes(image.data + shape.lastOffset, size_t(image.size - shape.lastOffset)));
    EXPECT_EQ(Bytes(req[shape.chunks + 1].data(), 10), Hex("003400400008") + sizeField);
    EXPECT_EQ(sim->FirmwareVersionWord(), w);
    EXPECT_EQ(Bytes(sim->FirmwareArea().data(), size_t(image.size)),
              Bytes(image.data, size_t(image.size)));
    EXPECT_EQ(sink.progressRange, image.size);
    EXPECT_EQ(sink.progress.back(), shape.lastOffset);  // no position after the last chunk
    ASSERT_EQ(sink.messages.size(), size_t(1));
    EXPECT_EQ(sink.messages[0].text, std::string("固件更新完成"));
    EXPECT_EQ(sink.messages[0].kind, MessageKind::Completion);
    EXPECT_EQ(FirmwareLabel(result.firmwareVersion), "Firmware:" + FormatVersion(w));
    if (!carried) {
        EXPECT_EQ(RequestAddress(last), 0x0800A0A0u);
        EXPECT_EQ(FirmwareLabel(result.firmwareVersion), std::string("Firmware:1.08"));
    }
}

}  // namespace

TEST(Jobs, FirmwareUpdate) {
    const FirmwareUpdateRow rows[] = {
        {"carried image", true},
        {"24748 bytes, 1.08", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckFirmwareUpdate(row);
    }
}

namespace {

// `reported` is the version handed to the update, while `whole` decides what the simulator really
// holds. The two are set separately, so a matching version can stand over incomplete firmware.
struct FirmwareQuestionRow {
    const char* name;
    uint32_t reported;
    bool whole;  // the programmer holds the carried image
    bool asked;
    bool checked;  // its CRC was compared first
    bool newer;    // asked because the programmer's firmware is newer
};

void CheckFirmwareQuestion(const FirmwareQuestionRow& row) {
    const auto reported = row.reported;
    const auto whole = row.whole;
    const auto asked = row.asked;
    const auto checked = row.checked;
    const FirmwareImage image = CarriedFirmware();
    auto sim = std::make_shared<SimProgrammer>();
    if (whole) {
        sim->WriteFirmwareArea(0, std::vector<uint8_t>(image.data, image.data + image.size));
    } else {
        // An update cut short: the version word is in, the rest is not.
        sim->SetFirmwareVersionWord(image.Version());
    }
    const std::vector<uint8_t> areaBefore = sim->FirmwareArea();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    // Answers No, so a question ends the run. An update that goes through in this test was
    // therefore started without asking.
    sink.answer = false;
    const auto result = FirmwareUpdate(link, image, reported, sink);
    EXPECT_EQ(result.asked, asked);
    EXPECT_EQ(result.newer, row.newer);
    // Only the CRC comparison can find firmware incomplete. Where it is not made, the result must
    // stay false even if the area does not hold the image.
    EXPECT_EQ(result.incomplete, checked && !whole);
    const auto req = sim->Requests();
    if (checked) {
        ASSERT_FALSE(req.empty());
        EXPECT_EQ(RequestCommand(req[0]), CMD_CRC_INTERNAL);
        EXPECT_EQ(RequestAddress(req[0]), FIRMWARE_BASE);
        EXPECT_EQ(RequestLength(req[0]), image.size);
    }
    if (asked) {
        ASSERT_EQ(sink.messages.size(), size_t(1));
        EXPECT_EQ(sink.messages[0].text, std::string("固件已经是最新版本,是否继续更新固件?"));
        EXPECT_EQ(sink.messages[0].kind, MessageKind::Question);
        // The check, if any; No sends nothing more.
        EXPECT_EQ(sim->ExchangeCount(), checked ? 1u : 0u);
        EXPECT_EQ(sim->FirmwareArea(), areaBefore);  // nothing written
        EXPECT_EQ(result.firmwareVersion, reported);
    } else {
        ASSERT_TRUE(result.outcome.ok);
        EXPECT_EQ(sim->ExchangeCount(),
                  uint64_t(ShapeOf(CarriedFirmware()).exchanges) + (checked ? 1 : 0));
        ASSERT_FALSE(sink.messages.empty());
        EXPECT_EQ(sink.messages.back().text, std::string(MSG_FIRMWARE_DONE));
        // When the check finds a difference, the user is first told that the firmware is
        // incomplete, and the update then runs without a question. The completion message is the
        // second of the two.
        if (checked) {
            ASSERT_EQ(sink.messages.size(), size_t(2));
            EXPECT_EQ(sink.messages[0].text, std::string(MSG_FIRMWARE_INCOMPLETE));
        }
        EXPECT_EQ(Bytes(sim->FirmwareArea().data(), image.size), Bytes(image.data, image.size));
    }
}

}  // namespace

TEST(Jobs, FirmwareUpdateCancel) {
    const std::vector<uint8_t> built = BuiltFirmware();
    const FirmwareImage image{built.data(), uint32_t(built.size()), false};
    struct Row {
        const char* name;
        int cancelAt;  // progress offset that sets the flag; -1 before the start
        const char* message;
        uint64_t exchanges;
    };
    // Before the erase nothing is sent at all, unlike a cancelled download, which still erases the
    // job area. After the chunk at 64 the count is the erase and three chunks: neither a second
    // erase nor a CRC follows.
    const Row rows[] = {
        {"before the erase: the firmware stays", -1, MSG_FIRMWARE_NOT_STARTED, 0},
        {"after the chunk at 64", 64, MSG_FIRMWARE_CANCELLED, 1 + 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto sim = std::make_shared<SimProgrammer>();
        const uint32_t before = sim->FirmwareVersionWord();
        ProgrammerLink link(SimProgrammer::Connect(sim));
        std::atomic<bool> cancel{row.cancelAt < 0};
        CancellingSink sink;
        sink.flag = &cancel;
        sink.at = row.cancelAt;
        const auto result = FirmwareUpdate(link, image, image.Version() - 1, sink, &cancel);
        EXPECT_FALSE(result.outcome.ok);
        EXPECT_EQ(result.outcome.message, row.message);
        EXPECT_EQ(sim->ExchangeCount(), row.exchanges);
        // A cancelled update keeps the version it was given and does not claim the image's.
        EXPECT_EQ(result.firmwareVersion, image.Version() - 1);
        if (row.cancelAt < 0) {
            EXPECT_EQ(sim->FirmwareVersionWord(), before);
        }
        // The link is in step: the next update runs whole over it.
        cancel = false;
        RecordingSink next;
        EXPECT_TRUE(FirmwareUpdate(link, image, image.Version() - 1, next, &cancel).outcome.ok);
    }
}

TEST(Jobs, FirmwareQuestion) {
    const uint32_t w = CarriedFirmware().Version();
    // Only an equal version leads to the CRC check. From one above the image's version up to
    // 0x1000 the rows expect the question without a check, whether or not the area holds the
    // image. The rows above that, 0x1001 and all ones, expect an update with neither check nor
    // question.
    const FirmwareQuestionRow rows[] = {
        {"equal", w, true, true, true, false},
        {"equal, half-written", w, false, false, true, false},
        {"older", w - 1, true, false, false, false},
        // Another build has another CRC: a newer firmware is asked about, never
        // taken for an update cut short and replaced unasked.
        {"newer by one", w + 1, false, true, false, true},
        // 2.00 beside the stand-in's 1.08; the next major version of any carried one.
        {"next major version", (w & 0xFF00u) + 0x0100u, false, true, false, true},
        {"F.FF", 0x0FFFu, false, true, false, true},
        {"0x1000", 0x1000u, true, true, false, true},
        {"0x1000, half-written", 0x1000u, false, true, false, true},
        {"0x1001", 0x1001u, true, false, false, false},
        {"all ones", 0xFFFFFFFFu, false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckFirmwareQuestion(row);
    }
}

TEST(Jobs, FirmwareCheckFails) {
    const struct {
        const char* name;
        SimFaultKind kind;
        const char* message;
    } rows[] = {
        {"write", SimFaultKind::Write, "固件更新失败 错误码:07"},
        {"read", SimFaultKind::Read, "固件更新失败 错误码:08"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto sim = std::make_shared<SimProgrammer>();
        sim->AddFault({row.kind, 1});
        ProgrammerLink link(SimProgrammer::Connect(sim));
        RecordingSink sink;
        // Reporting the image's own version makes the CRC check the first exchange, where the
        // fault waits. Its codes 07 and 08 are the same as for the CRC at the end of an update, so
        // the count of one exchange is what places the failure here.
        const auto result =
            FirmwareUpdate(link, CarriedFirmware(), CarriedFirmware().Version(), sink);
        EXPECT_FALSE(result.outcome.ok);
        EXPECT_FALSE(result.asked);
        ASSERT_EQ(sink.messages.size(), size_t(1));
        EXPECT_EQ(sink.messages[0].text, std::string(row.message));
        EXPECT_EQ(sim->ExchangeCount(), 1u);
    }
}

namespace {

struct FirmwareFailuresRow {
    const char* name;
    SimFaultKind kind;
    int exchange;
    const char* message;
    int lastProgress;  // -1: no chunk done
};

void CheckFirmwareFailures(const FirmwareFailuresRow& row) {
    const auto kind = row.kind;
    const auto exchange = row.exchange;
    const auto message = row.message;
    const auto lastProgress = row.lastProgress;
    auto sim = std::make_shared<SimProgrammer>();
    sim->AddFault({kind, uint64_t(exchange)});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const uint32_t older = CarriedFirmware().Version() - 1;
    const auto result = FirmwareUpdate(link, CarriedFirmware(), older, sink);
    ASSERT_FALSE(result.outcome.ok);
    ASSERT_EQ(sink.messages.size(), size_t(1));
    EXPECT_EQ(sink.messages[0].text, message);
    EXPECT_EQ(sink.messages[0].kind, MessageKind::Error);
    EXPECT_EQ(sim->ExchangeCount(), uint64_t(exchange));
    EXPECT_EQ(result.firmwareVersion, older);
    EXPECT_EQ(sink.firmwareCalls, 0);
    // Position 0 is reported before the erase, so the log is not empty even when the very first
    // exchange fails, and back() has an element to return.
    EXPECT_EQ(sink.progress.back(), lastProgress < 0 ? 0u : uint32_t(lastProgress));
}

}  // namespace

TEST(Jobs, FirmwareFailures) {
    const SimFaultKind w = SimFaultKind::Write, r = SimFaultKind::Read, s = SimFaultKind::Status,
                       c = SimFaultKind::Crc;
    const UpdateShape shape = ShapeOf(CarriedFirmware());
    const int crc = int(shape.exchanges), lastOffset = int(shape.lastOffset);
    // Exchange 1 is the erase, so exchange n carries the chunk at 32 * (n - 2). A position is
    // reported only once its chunk has succeeded: a fault at 102 hits the chunk at 3200 and leaves
    // 3168, and one at 500 leaves 32 * 497.
    const FirmwareFailuresRow rows[] = {
        {"01", w, 1, "固件更新失败 错误码:01", -1},
        {"02", r, 1, "固件更新失败 错误码:02", -1},
        {"03", s, 1, "固件更新失败 错误码:03", -1},
        {"04 first chunk", w, 2, "固件更新失败 错误码:04", -1},
        {"05", r, 500, "固件更新失败 错误码:05", 32 * 497},
        {"06 chunk at 3200", s, 102, "固件更新失败 错误码:06", 3168},
        {"07", w, crc, "固件更新失败 错误码:07", lastOffset},
        {"08", r, crc, "固件更新失败 错误码:08", lastOffset},
        {"09", c, crc, "固件更新失败 错误码:09", lastOffset},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckFirmwareFailures(row);
    }
}

TEST(Jobs, StandInNeverReachesRealProgrammer) {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(std::make_unique<RealLooking>(SimProgrammer::Connect(sim)));
    FirmwareImage standIn = CarriedFirmware();
    // The mark is set by hand, so the test does not depend on which kind of image this build
    // carries.
    standIn.standIn = true;
    RecordingSink sink;
    const auto result = FirmwareUpdate(link, standIn, 0x0108, sink);
    ASSERT_FALSE(result.outcome.ok);
    ASSERT_EQ(sink.messages.size(), size_t(1));
    EXPECT_EQ(sink.messages[0].text, std::string("此版本未包含编程器固件"));
    // The refusal comes before the link is used: no erase and no CRC check may reach the
    // programmer.
    EXPECT_EQ(sim->ExchangeCount(), 0u);

    // The real image goes to a real programmer.
    FirmwareImage real = standIn;
    // The bytes stay the same and only the mark changes, which shows that the mark decides and not
    // the content.
    real.standIn = false;
    RecordingSink sink2;
    ASSERT_TRUE(FirmwareUpdate(link, real, 0x0107, sink2).outcome.ok);
}

namespace {

// Opened in binary mode, so line ends arrive as they are stored. A file that cannot be opened
// reads as an empty string and not as an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// A log line goes in whole and on a line of its own, or not at all: a fragment
// or a glued line would spoil every line after it for a reader.
TEST(JobLogFile, LinesStayWhole) {
    const struct {
        const char* name;
        std::string before;
        std::string after;  // after appending "{}"
    } rows[] = {
        {"new file", "", "{}\n"},
        {"ends in a line feed", "{\"a\": 1}\n", "{\"a\": 1}\n{}\n"},
        {"written by something else, no line feed at its end", "{\"a\": 1}", "{\"a\": 1}\n{}\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tarvex::testing::TempDir dir;
        const std::string path = dir.File("logs/jobs.jsonl");
        // With an empty `before`, neither the file nor its "logs" folder exists, so AppendLogLine
        // has to create both.
        if (!row.before.empty()) {
            std::filesystem::create_directories(dir.path() / "logs");
            tarvex::testing::WriteFile(path, row.before);
        }
        std::string error;
        ASSERT_TRUE(AppendLogLine(path, "{}", error)) << error;
        EXPECT_EQ(ReadText(path), row.after);
    }
}

#ifndef _WIN32
// A full disk, as a file size limit: the part of the line that got in is cut
// off again, and the next line starts where the last whole one ended.
TEST(JobLogFile, ShortWriteLeavesNoFragment) {
    tarvex::testing::TempDir dir;
    const std::string path = dir.File("jobs.jsonl");
    const std::string first = "{\"n\": 1}";
    std::string error;
    ASSERT_TRUE(AppendLogLine(path, first, error)) << error;
    const std::string whole = ReadText(path);

    // The line is over 200 bytes long, so it fits into neither limit: with room for 20 bytes a
    // part of it can get in, with 0 none.
    const std::string longLine = "{\"n\": 2, \"pad\": \"" + std::string(200, 'x') + "\"}";
    for (const rlim_t room : {rlim_t(20), rlim_t(0)}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " more bytes");
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        // Writing past the limit raises SIGXFSZ, whose default action ends the process. When it is
        // ignored, the write fails with an error instead, which AppendLogLine can handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without special rights.
        limit.rlim_cur = rlim_t(whole.size()) + room;
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool written = AppendLogLine(path, longLine, error);
        // The limit applies to the whole process. It is lifted before the checks, so that other
        // files the test program writes are not affected, and so that the next round starts from
        // the original values.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(written);
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        EXPECT_EQ(ReadText(path), whole);
    }
    ASSERT_TRUE(AppendLogLine(path, "{\"n\": 3}", error)) << error;
    // The new line follows directly on the first one, with no gap or blank line left by the two
    // failed attempts.
    EXPECT_EQ(ReadText(path), whole + "{\"n\": 3}\n");
}
#endif
