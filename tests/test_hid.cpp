// The HID transport's own code against a double that behaves like Linux
// hidraw: the bytes both ways, the platform's failures and their texts, late
// and repeated reports, the read limits and abort.
#include <QtTest>

#include <atomic>
#include <sstream>
#include <thread>

#include "cli/cli_commands.h"
#include "fake_hidraw.h"
#include "image/image_buffer.h"
#include "job/jobs.h"
#include "link/tracing_transport.h"

using namespace tarvex;
using namespace tarvex::testing;
using namespace std::chrono_literals;

namespace {

class QuietSink : public JobSink {
  public:
    std::vector<std::string> messages;
    void SetProgressRange(uint32_t) override {}
    void SetProgress(uint32_t) override {}
    bool ShowMessage(const std::string& text, MessageKind) override {
        messages.push_back(text);
        return false;
    }
};

// A programmer of the newer kind holding a job named "a.hex".
void SeedJob(SimProgrammer& p) {
    std::vector<uint8_t> record(JOB_RECORD_LENGTH, 0x00);
    record[0] = JOB_RECORD_MARK;
    record[1] = 6;
    record[2] = 3;
    p.WriteStorage(STORE_JOB_RECORD, record);
    p.WriteStorage(STORE_JOB_NAME, {'a', '.', 'h', 'e', 'x', 0});
}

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

QByteArray Bytes(const std::vector<uint8_t>& v, size_t from = 0, size_t n = SIZE_MAX) {
    n = std::min(n, v.size() - from);
    return QByteArray(reinterpret_cast<const char*>(v.data() + from), qsizetype(n));
}

}  // namespace

class TestHid : public QObject {
    Q_OBJECT
  private slots:
    void reportLayoutBothWays();
    void platformFailures_data();
    void platformFailures();
    void failureTextReachesTraceAndStderr();
    void lateReports_data();
    void lateReports();
    void readLimits_data();
    void readLimits();
    void abortEndsReadPromptly();
};

void TestHid::reportLayoutBothWays() {
    Rig r;
    QVERIFY(r.link);
    QuietSink sink;
    const ConnectReadResult read = ConnectReadThread(*r.link, sink);
    QVERIFY2(read.outcome.ok, read.outcome.message.c_str());

    // Out: 65 bytes, report ID 0 first, the request behind it.
    QCOMPARE(r.fake.written.size(), size_t(4));
    for (const auto& w : r.fake.written) {
        QCOMPARE(w.size(), size_t(HID_REPORT_LENGTH));
    }
    QCOMPARE(Bytes(r.fake.written[0]), QByteArray(65, '\0').replace(1, 1, "\x20"));
    QCOMPARE(Bytes(r.fake.written[1], 0, 10),
             QByteArray("\x00\x33\xEC\x40\x00\x08\x04\x00\x00\x00", 10));

    // In: hidraw's 64 bytes land at byte 1, behind a report ID of 0.
    QCOMPARE(read.version, SimProgrammer::DEFAULT_VERSION);
    QCOMPARE(read.firmwareVersion, SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    QCOMPARE(read.name, std::string("a.hex"));
    QCOMPARE(int(read.record[2]), 3);

    std::vector<uint8_t> pattern(64);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = uint8_t(i * 7 + 1);
    }
    r.fake.programmer->WriteStorage(0x1000, pattern);
    HidReport report;
    report.fill(0x55);
    QCOMPARE(r.link->Exchange(report, CMD_READ, 0x1000, 64), ExchangeResult::Done);
    QCOMPARE(int(report[0]), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&report[1]), 64), Bytes(pattern));
}

void TestHid::platformFailures_data() {
    QTest::addColumn<int>("shortWrite");
    QTest::addColumn<bool>("writeError");
    QTest::addColumn<int>("readErrors");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("text");
    QTest::newRow("short write") << 64 << false << 0 << int(ExchangeResult::WriteFailed)
                                 << "short write: 64 of 65 bytes";
    QTest::newRow("nothing written")
        << 0 << false << 0 << int(ExchangeResult::WriteFailed) << "short write: 0 of 65 bytes";
    QTest::newRow("write error") << -1 << true << 0 << int(ExchangeResult::WriteFailed)
                                 << "write: No such device";
    QTest::newRow("read error") << -1 << false << 1 << int(ExchangeResult::ReadFailed)
                                << "read: No such device";
}

void TestHid::platformFailures() {
    QFETCH(int, shortWrite);
    QFETCH(bool, writeError);
    QFETCH(int, readErrors);
    QFETCH(int, expected);
    QFETCH(QString, text);
    Rig r;
    r.fake.errorText = "No such device";
    r.fake.shortWrite = shortWrite;
    r.fake.writeError = writeError;
    r.fake.readErrors = readErrors;
    HidReport report{};
    QCOMPARE(int(r.link->Exchange(report, CMD_VERSION, 0, 0)), expected);
    QCOMPARE(QString::fromStdString(r.link->ErrorText()), text);
    // A short write reached the device as nothing it could act on.
    if (shortWrite >= 0) {
        QCOMPARE(r.fake.programmer->ExchangeCount(), uint64_t(0));
    }
}

// The platform's reason shows in the trace and under the job's message on
// stderr; the message itself stays the job's own.
void TestHid::failureTextReachesTraceAndStderr() {
    FakeHidraw fake;
    fake.shortWrite = 10;
    const DeviceBackendFactory hardware = [&fake] { return fake.Backend(); };
    for (const bool trace : {false, true}) {
        std::ostringstream out, err;
        std::istringstream in;
        std::vector<std::string> args{"info"};
        if (trace) {
            args.insert(args.begin(), "--trace");
        }
        QCOMPARE(cli::RunCli(args, cli::Console{out, err, in}, hardware), cli::EXIT_FAILED);
        std::string expected = "版本信息读取失败 错误码:01\nUSB: short write: 10 of 65 bytes\n";
        if (trace) {
            HidReport version{};
            SetRequest(version, CMD_VERSION, 0, 0);
            expected = FormatReportLine('>', version) +
                       "\n! write failed: short write: 10 of 65 bytes\n" + expected;
        }
        QCOMPARE(QString::fromStdString(err.str()), QString::fromStdString(expected));
    }
}

void TestHid::lateReports_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("late answer, next job") << "late";
    QTest::newRow("answer sent twice, next job") << "twice";
    QTest::newRow("queued answer, after a failed read") << "failed read";
}

void TestHid::lateReports() {
    QFETCH(QString, kind);
    Rig r;
    QuietSink sink;
    HidReport report{};
    if (kind == "late") {
        // The version answer comes after its read gave up ...
        r.fake.answerDelay = [](uint8_t c) { return c == CMD_VERSION ? 6s : 0s; };
        const ConnectReadResult first = ConnectReadThread(*r.link, sink);
        QCOMPARE(first.outcome.message, std::string("版本信息读取失败 错误码:02"));
        r.fake.Advance(2s);
        QCOMPARE(r.fake.Queued(), size_t(1));  // ... and waits in the queue
        r.fake.answerDelay = [](uint8_t) { return 0s; };
    } else if (kind == "twice") {
        r.fake.duplicateCommand = CMD_VERSION;
        r.link->BeginJob();
        QCOMPARE(r.link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::Done);
        QCOMPARE(r.fake.Queued(), size_t(1));
        r.fake.duplicateCommand = -1;
    } else {
        // A read fails while the answer already waits: it must go with the read.
        r.fake.readErrors = 1;
        QCOMPARE(r.link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::ReadFailed);
        QCOMPARE(r.fake.Queued(), size_t(0));
        QCOMPARE(r.link->Exchange(report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4),
                 ExchangeResult::Done);
        QCOMPARE(ResponseValue(report), SimProgrammer::DEFAULT_FIRMWARE_VERSION);
        return;
    }
    // The next job gets the answers to its own requests.
    const ConnectReadResult next = ConnectReadThread(*r.link, sink);
    QVERIFY2(next.outcome.ok, next.outcome.message.c_str());
    QCOMPARE(next.version, SimProgrammer::DEFAULT_VERSION);
    QCOMPARE(next.firmwareVersion, SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    QCOMPARE(next.name, std::string("a.hex"));
}

void TestHid::readLimits_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<uint32_t>("address");
    QTest::addColumn<uint32_t>("length");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("answered");
    QTest::newRow("erase of the storage, 100 s")
        << int(CMD_ERASE) << 0u << 0x1FE000u << 100000 << true;
    QTest::newRow("erase, 121 s") << int(CMD_ERASE) << 0u << 0x1FE000u << 121000 << false;
    QTest::newRow("firmware erase, 100 s")
        << int(CMD_ERASE_INTERNAL) << FIRMWARE_BASE << 0x6000u << 100000 << true;
    QTest::newRow("CRC of the storage, 25 s") << int(CMD_CRC) << 0u << 0x1FE000u << 25000 << true;
    QTest::newRow("CRC, 31 s") << int(CMD_CRC) << 0u << 0x1FE000u << 31000 << false;
    QTest::newRow("write, 4.9 s") << int(CMD_WRITE) << 0u << 32u << 4900 << true;
    QTest::newRow("write, 5.1 s") << int(CMD_WRITE) << 0u << 32u << 5100 << false;
    QTest::newRow("version, 5.1 s") << int(CMD_VERSION) << 0u << 0u << 5100 << false;
}

// Time is the double's: nothing here waits.
void TestHid::readLimits() {
    QFETCH(int, command);
    QFETCH(uint32_t, address);
    QFETCH(uint32_t, length);
    QFETCH(int, delayMs);
    QFETCH(bool, answered);
    Rig r;
    r.fake.answerDelay = [delayMs](uint8_t) { return std::chrono::milliseconds(delayMs); };
    HidReport report{};
    uint8_t payload[32] = {};
    const auto before = r.fake.Now();
    const ExchangeResult result =
        r.link->Exchange(report, uint8_t(command), address, length,
                         command == CMD_WRITE ? payload : nullptr, command == CMD_WRITE ? 32 : 0);
    QCOMPARE(result, answered ? ExchangeResult::Done : ExchangeResult::ReadFailed);
    if (!answered) {
        QCOMPARE(
            QString::fromStdString(r.link->ErrorText()),
            QStringLiteral("no answer within %1 ms").arg(ReadTimeoutFor(uint8_t(command)).count()));
        QCOMPARE(r.fake.Now() - before,
                 std::chrono::steady_clock::duration(ReadTimeoutFor(uint8_t(command))));
    }
}

void TestHid::abortEndsReadPromptly() {
    Rig r;
    r.fake.blockingReads = true;
    r.fake.answerDelay = [](uint8_t) { return std::chrono::hours(1); };
    std::atomic<int> result{-1};
    std::thread job([&] {
        HidReport report{};
        result = int(r.link->Exchange(report, CMD_ERASE, 0, 0x1FE000));
        r.fake.Wake();  // no hang if the exchange ends before it reads
    });
    r.fake.WaitForRead();
    r.link->Close();
    r.fake.Wake();
    job.join();
    QCOMPARE(result.load(), int(ExchangeResult::ReadFailed));
    // The read ended at its next slice, not after the erase's 120 s.
    QVERIFY2(r.fake.reads <= 2, qPrintable(QString::number(r.fake.reads)));
}

QTEST_GUILESS_MAIN(TestHid)
#include "test_hid.moc"
