// The HID transport's own code against a double that behaves like Linux
// hidraw: the bytes both ways, the platform's failures and their texts, late
// and repeated reports, the read limits and abort.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_commands.h"
#include "fake_hidraw.h"
#include "image/image_buffer.h"
#include "job/jobs.h"
#include "link/tracing_transport.h"

using namespace tarvex;
using namespace tarvex::testing;
using namespace std::chrono_literals;

namespace {

// Keeps the rendered text of each message so that a failed check can be traced to it, and ignores
// progress. ShowMessage answers false to whatever it is shown.
class QuietSink : public JobSink {
  public:
    std::vector<std::string> messages;
    void SetProgressRange(uint32_t) override {}
    void SetProgress(uint32_t) override {}
    bool ShowMessage(const Message& message, MessageKind) override {
        messages.push_back(Render(message));
        return false;
    }
};

// A programmer of the newer kind holding a job named "a.hex".
void SeedJob(SimProgrammer& p) {
    // The record is zero apart from its first three bytes. Byte 2, set to 3 here, is what
    // ReportLayoutBothWays looks for in the record it reads back.
    std::vector<uint8_t> record(JOB_RECORD_LENGTH, 0x00);
    record[0] = JOB_RECORD_MARK;
    record[1] = 6;
    record[2] = 3;
    p.WriteStorage(STORE_JOB_RECORD, record);
    // The name is stored with a closing zero byte, which is not part of the name the connect-time
    // read returns.
    p.WriteStorage(STORE_JOB_NAME, {'a', '.', 'h', 'e', 'x', 0});
}

// The order of the members matters: backend is built from fake, so fake has to be declared first,
// and destruction in reverse order lets go of the link and the backend while fake still exists.
// The link stays null when no programmer is found, so a test asserts it before use.
struct Rig {
    FakeHidraw fake;
    std::unique_ptr<HidDeviceBackend> backend = fake.Backend();
    std::shared_ptr<ProgrammerLink> link;

    Rig() {
        SeedJob(*fake.programmer);
        auto found = FindProgrammer(*backend);
        if (found) {
            link = found->link;
        }
    }
};

// Copies n bytes starting at from, cut short at the end of v, so the default n means the whole
// rest. From must not exceed v.size(), or the unsigned subtraction wraps and the cut no longer
// limits anything.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& v, size_t from = 0, size_t n = SIZE_MAX) {
    n = std::min(n, v.size() - from);
    return std::vector<uint8_t>(v.begin() + ptrdiff_t(from), v.begin() + ptrdiff_t(from + n));
}

}  // namespace

TEST(Hid, ReportLayoutBothWays) {
    Rig r;
    ASSERT_TRUE(r.link);
    QuietSink sink;
    const ConnectReadResult read = ConnectReadThread(*r.link, sink);
    ASSERT_TRUE(read.outcome.ok) << read.outcome.message;

    // Out: 65 bytes, report ID 0 first, the request behind it.
    ASSERT_EQ(r.fake.written.size(), size_t(4));
    for (const auto& w : r.fake.written) {
        EXPECT_EQ(w.size(), size_t(HID_REPORT_LENGTH));
    }
    std::vector<uint8_t> version(65, 0);
    version[1] = 0x20;
    EXPECT_EQ(Bytes(r.fake.written[0]), version);
    // Only the first ten of the 65 bytes are compared.
    EXPECT_EQ(Bytes(r.fake.written[1], 0, 10),
              (std::vector<uint8_t>{0x00, 0x33, 0xEC, 0x40, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00}));

    // In: hidraw's 64 bytes land at byte 1, behind a report ID of 0.
    EXPECT_EQ(read.version, SimProgrammer::DEFAULT_VERSION);
    EXPECT_EQ(read.firmwareVersion, SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    EXPECT_EQ(read.name, std::string("a.hex"));
    EXPECT_EQ(int(read.record[2]), 3);

    // Steps of 7 modulo 256 give 64 different values (1, 8, 15, ... 253, then 4), none of them
    // zero, so an answer shifted by a byte or left partly unfilled cannot match.
    std::vector<uint8_t> pattern(64);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = uint8_t(i * 7 + 1);
    }
    r.fake.programmer->WriteStorage(0x1000, pattern);
    HidReport report;
    // Filled with a nonzero value so that the zero expected in byte 0 must come from the exchange
    // and not from a fresh buffer.
    report.fill(0x55);
    ASSERT_EQ(r.link->Exchange(report, CMD_READ, 0x1000, 64), ExchangeResult::Done);
    EXPECT_EQ(int(report[0]), 0);
    EXPECT_EQ(std::vector<uint8_t>(report.begin() + 1, report.begin() + 65), Bytes(pattern));
}

TEST(Hid, PlatformFailures) {
    // In shortWrite, -1 means no short write, since 0 is a case of its own: a write that takes
    // nothing.
    const struct {
        const char* name;
        int shortWrite;
        bool writeError;
        int readErrors;
        ExchangeResult expected;
        const char* text;
    } rows[] = {
        {"short write", 64, false, 0, ExchangeResult::WriteFailed, "short write: 64 of 65 bytes"},
        {"nothing written", 0, false, 0, ExchangeResult::WriteFailed, "short write: 0 of 65 bytes"},
        {"write error", -1, true, 0, ExchangeResult::WriteFailed, "write: No such device"},
        {"read error", -1, false, 1, ExchangeResult::ReadFailed, "read: No such device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        ASSERT_TRUE(r.link);
        // The faults are set after the rig has its link, so they strike the exchange below and not
        // the opening.
        r.fake.errorText = "No such device";
        r.fake.shortWrite = row.shortWrite;
        r.fake.writeError = row.writeError;
        r.fake.readErrors = row.readErrors;
        HidReport report{};
        EXPECT_EQ(r.link->Exchange(report, CMD_VERSION, 0, 0), row.expected);
        EXPECT_EQ(r.link->ErrorText(), std::string(row.text));
        // A short write reached the device as nothing it could act on.
        if (row.shortWrite >= 0) {
            EXPECT_EQ(r.fake.programmer->ExchangeCount(), uint64_t(0));
        }
    }
}

// The platform's reason shows in the trace and under the job's message on
// stderr; the message itself stays the job's own.
TEST(Hid, FailureTextReachesTraceAndStderr) {
    FakeHidraw fake;
    fake.shortWrite = 10;
    const DeviceBackendFactory hardware = [&fake] { return fake.Backend(); };
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "with --trace" : "without --trace");
        std::ostringstream out, err;
        std::istringstream in;
        std::vector<std::string> args{"info"};
        if (trace) {
            // The option goes in front of the command, giving "--trace info".
            args.insert(args.begin(), "--trace");
        }
        EXPECT_EQ(cli::RunCli(args, cli::Console{out, err, in}, hardware), cli::EXIT_FAILED);
        std::string expected = "版本信息读取失败 错误码:01\nUSB: short write: 10 of 65 bytes\n";
        if (trace) {
            HidReport version{};
            SetRequest(version, CMD_VERSION, 0, 0);
            // The trace lines come before the job's message: the request as sent, then the failed
            // write. No answer line follows, because nothing was read.
            expected = FormatReportLine('>', version) +
                       "\n! write failed: short write: 10 of 65 bytes\n" + expected;
        }
        EXPECT_EQ(err.str(), expected);
    }
}

namespace {

enum class Late { Late, Twice, FailedRead };

// Each kind brings about a surplus answer on one link and then checks that a later request is not
// given it. Late and Twice leave it queued for a whole new job to meet; FailedRead checks the very
// next exchange and returns early.
void CheckLateReports(Late kind) {
    Rig r;
    ASSERT_TRUE(r.link);
    QuietSink sink;
    HidReport report{};
    if (kind == Late::Late) {
        // The version answer comes after its read gave up ...
        r.fake.answerDelay = [](uint8_t c) { return c == CMD_VERSION ? 6s : 0s; };
        const ConnectReadResult first = ConnectReadThread(*r.link, sink);
        EXPECT_EQ(first.outcome.message, std::string("版本信息读取失败 错误码:02"));
        // The version read gives up before 5.1 s, as ReadLimits shows, so the answer due at 6 s is
        // not there yet. Two more seconds on the double's clock bring it in.
        r.fake.Advance(2s);
        EXPECT_EQ(r.fake.Queued(), size_t(1));  // ... and waits in the queue
        r.fake.answerDelay = [](uint8_t) { return 0s; };
    } else if (kind == Late::Twice) {
        r.fake.duplicateCommand = CMD_VERSION;
        // Called by hand because a bare Exchange follows here, not a job function.
        r.link->BeginJob();
        EXPECT_EQ(r.link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::Done);
        EXPECT_EQ(r.fake.Queued(), size_t(1));
        r.fake.duplicateCommand = -1;
    } else {
        // A read fails while the answer already waits: it must go with the read.
        r.fake.readErrors = 1;
        EXPECT_EQ(r.link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::ReadFailed);
        EXPECT_EQ(r.fake.Queued(), size_t(0));
        // No BeginJob comes between the two exchanges, so nothing but the failed read itself can
        // have removed the old version answer.
        ASSERT_EQ(r.link->Exchange(report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4),
                  ExchangeResult::Done);
        EXPECT_EQ(ResponseValue(report), SimProgrammer::DEFAULT_FIRMWARE_VERSION);
        return;
    }
    // The next job gets the answers to its own requests.
    const ConnectReadResult next = ConnectReadThread(*r.link, sink);
    ASSERT_TRUE(next.outcome.ok) << next.outcome.message;
    EXPECT_EQ(next.version, SimProgrammer::DEFAULT_VERSION);
    // A leftover version answer would satisfy the version check above, since it holds the same
    // value. It would push the later answers back by one, so the firmware word and the name are
    // what give it away.
    EXPECT_EQ(next.firmwareVersion, SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    EXPECT_EQ(next.name, std::string("a.hex"));
}

}  // namespace

TEST(Hid, LateReports) {
    const struct {
        const char* name;
        Late kind;
    } rows[] = {
        {"late answer, next job", Late::Late},
        {"answer sent twice, next job", Late::Twice},
        {"queued answer, after a failed read", Late::FailedRead},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckLateReports(row.kind);
    }
}

// Time is the double's: nothing here waits.
TEST(Hid, ReadLimits) {
    // Erase, CRC and write each have a row on either side of their limit: an erase answered after
    // 100 s succeeds, one after 121 s does not.
    const struct {
        const char* name;
        uint8_t command;
        uint32_t address;
        uint32_t length;
        int delayMs;
        bool answered;
    } rows[] = {
        {"erase of the storage, 100 s", CMD_ERASE, 0u, 0x1FE000u, 100000, true},
        {"erase, 121 s", CMD_ERASE, 0u, 0x1FE000u, 121000, false},
        {"firmware erase, 100 s", CMD_ERASE_INTERNAL, FIRMWARE_BASE, 0x6000u, 100000, true},
        {"CRC of the storage, 25 s", CMD_CRC, 0u, 0x1FE000u, 25000, true},
        {"CRC, 31 s", CMD_CRC, 0u, 0x1FE000u, 31000, false},
        {"write, 4.9 s", CMD_WRITE, 0u, 32u, 4900, true},
        {"write, 5.1 s", CMD_WRITE, 0u, 32u, 5100, false},
        {"version, 5.1 s", CMD_VERSION, 0u, 0u, 5100, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        ASSERT_TRUE(r.link);
        const int delayMs = row.delayMs;
        r.fake.answerDelay = [delayMs](uint8_t) { return std::chrono::milliseconds(delayMs); };
        HidReport report{};
        uint8_t payload[32] = {};
        // Only the write carries data; the other commands pass a null payload of length 0.
        const bool write = row.command == CMD_WRITE;
        const auto before = r.fake.Now();
        const ExchangeResult result = r.link->Exchange(report, row.command, row.address, row.length,
                                                       write ? payload : nullptr, write ? 32 : 0);
        EXPECT_EQ(result, row.answered ? ExchangeResult::Done : ExchangeResult::ReadFailed);
        if (!row.answered) {
            EXPECT_EQ(
                r.link->ErrorText(),
                "no answer within " + std::to_string(ReadTimeoutFor(row.command).count()) + " ms");
            // Exact equality is possible because the clock is simulated. However the wait is
            // sliced, the slices must add up to the command's limit, neither less nor more.
            EXPECT_EQ(r.fake.Now() - before,
                      std::chrono::steady_clock::duration(ReadTimeoutFor(row.command)));
        }
    }
}

TEST(Hid, AbortEndsReadPromptly) {
    Rig r;
    ASSERT_TRUE(r.link);
    r.fake.blockingReads = true;
    // An hour is far beyond the erase's limit, so no answer can end the read; only the close can.
    r.fake.answerDelay = [](uint8_t) { return std::chrono::hours(1); };
    std::atomic<int> result{-1};
    std::thread job([&] {
        HidReport report{};
        result = int(r.link->Exchange(report, CMD_ERASE, 0, 0x1FE000));
        r.fake.Wake();  // no hang if the exchange ends before it reads
    });
    // Waits until the job thread is inside a read, so that Close meets an exchange already under
    // way.
    r.fake.WaitForRead();
    // Close must come before Wake: a read woken while the link is still open could go into another
    // blocking slice with nobody left to wake it, and the join would hang.
    r.link->Close();
    r.fake.Wake();
    job.join();
    EXPECT_EQ(result.load(), int(ExchangeResult::ReadFailed));
    // The read ended at its next slice, not after the erase's 120 s.
    EXPECT_LE(r.fake.reads, 2);
}
