// Reports, exchanges, chunked writes and CRC checks on the tool's side.
#include <QtTest>

#include <atomic>
#include <thread>

#include "image/image_buffer.h"
#include "link/link.h"
#include "link/tracing_transport.h"
#include "sim/sim_programmer.h"

using namespace tarvex;

namespace {

// A transport that answers from a script and keeps what it was sent.
class ScriptedTransport : public Transport {
  public:
    bool writeOk = true;
    bool readOk = true;
    HidReport response{};
    std::vector<HidReport> sent;

    bool WriteReport(const HidReport& r) override {
        sent.push_back(r);
        return writeOk;
    }
    bool ReadReport(HidReport& r, std::chrono::milliseconds) override {
        if (readOk) {
            r = response;
        }
        return readOk;
    }
    void Abort() override {}
};

QByteArray Bytes(const uint8_t* p, int n) {
    return QByteArray(reinterpret_cast<const char*>(p), n);
}
QByteArray Head(const HidReport& r, int n) {
    return Bytes(r.data(), n);
}

}  // namespace

class TestLink : public QObject {
    Q_OBJECT
  private slots:
    void exchangeOutcomes_data();
    void exchangeOutcomes();
    void requestKeepsStaleBytes();
    void versionFormat_data();
    void versionFormat();
    void chunkedWrite_data();
    void chunkedWrite();
    void chunkedWriteStopsAtFailure();
    void crcCheck();
    void closeEndsReadInFlight();
    void traceLines();
};

void TestLink::exchangeOutcomes_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("writeOk");
    QTest::addColumn<bool>("readOk");
    QTest::addColumn<int>("byte1");
    QTest::addColumn<int>("expected");
    const int done = int(ExchangeResult::Done), wf = int(ExchangeResult::WriteFailed),
              rf = int(ExchangeResult::ReadFailed), sf = int(ExchangeResult::StatusFailed);
    QTest::newRow("erase done, other bytes ignored") << int(CMD_ERASE) << true << true << 0 << done;
    QTest::newRow("erase status 1") << int(CMD_ERASE) << true << true << 1 << sf;
    QTest::newRow("write status ff") << int(CMD_WRITE) << true << true << 0xFF << sf;
    QTest::newRow("internal erase status") << int(CMD_ERASE_INTERNAL) << true << true << 2 << sf;
    QTest::newRow("internal write status") << int(CMD_WRITE_INTERNAL) << true << true << 1 << sf;
    QTest::newRow("read has no status") << int(CMD_READ) << true << true << 0xAA << done;
    QTest::newRow("crc has no status") << int(CMD_CRC) << true << true << 0x78 << done;
    QTest::newRow("version has no status") << int(CMD_VERSION) << true << true << 8 << done;
    QTest::newRow("write failed") << int(CMD_ERASE) << false << true << 0 << wf;
    QTest::newRow("read failed") << int(CMD_WRITE) << true << false << 0 << rf;
}

void TestLink::exchangeOutcomes() {
    QFETCH(int, command);
    QFETCH(bool, writeOk);
    QFETCH(bool, readOk);
    QFETCH(int, byte1);
    QFETCH(int, expected);
    auto transport = std::make_unique<ScriptedTransport>();
    auto* t = transport.get();
    t->writeOk = writeOk;
    t->readOk = readOk;
    t->response.fill(0x5A);
    t->response[1] = uint8_t(byte1);
    ProgrammerLink link(std::move(transport));
    HidReport report{};
    QCOMPARE(int(link.Exchange(report, uint8_t(command), 0, 0)), expected);
    QCOMPARE(t->sent.size(), size_t(1));
}

void TestLink::requestKeepsStaleBytes() {
    auto transport = std::make_unique<ScriptedTransport>();
    auto* t = transport.get();
    // A CRC of 0x12345678 arrives as 78 56 34 12 in bytes 1..4.
    for (size_t i = 0; i < t->response.size(); ++i) {
        t->response[i] = uint8_t(0x80 + i);
    }
    t->response[1] = 0x78, t->response[2] = 0x56, t->response[3] = 0x34, t->response[4] = 0x12;
    ProgrammerLink link(std::move(transport));
    HidReport report{};
    QCOMPARE(link.Exchange(report, CMD_CRC, 0, 8), ExchangeResult::Done);
    QCOMPARE(ResponseValue(report), 0x12345678u);
    QCOMPARE(link.Exchange(report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4),
             ExchangeResult::Done);
    const uint8_t head[] = {0x00, 0x33, 0xEC, 0x40, 0x00, 0x08, 0x04, 0x00, 0x00, 0x00};
    QCOMPARE(Head(t->sent[1], 10), Bytes(head, 10));
    // Bytes behind the request's fields are what the previous response left.
    QCOMPARE(int(t->sent[1][10]), 0x80 + 10);
    QCOMPARE(int(t->sent[1][64]), 0x80 + 64);
}

void TestLink::versionFormat_data() {
    QTest::addColumn<uint>("word");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("extended");
    QTest::newRow("1.08") << 0x0108u << "1.08" << false;
    QTest::newRow("f.ff") << 0x0FFFu << "f.ff" << false;
    QTest::newRow("10.00") << 0x1000u << "10.00" << true;
    QTest::newRow("above 16 bits") << 0x123456u << "1234.56" << true;
    QTest::newRow("zero") << 0u << "0.00" << false;
}

void TestLink::versionFormat() {
    QFETCH(uint, word);
    QFETCH(QString, text);
    QFETCH(bool, extended);
    QCOMPARE(QString::fromStdString(FormatVersion(word)), text);
    QCOMPARE(IsExtendedVersion(word), extended);
}

void TestLink::chunkedWrite_data() {
    QTest::addColumn<uint>("total");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<uint>("lastOffset");
    QTest::addColumn<int>("lastDataBytes");
    QTest::newRow("64 bytes") << 64u << 2 << 32u << 32;
    QTest::newRow("68 bytes") << 68u << 3 << 64u << 4;
    QTest::newRow("firmware size") << 24748u << 774 << 24736u << 12;
    QTest::newRow("empty") << 0u << 1 << 0u << 0;
}

void TestLink::chunkedWrite() {
    QFETCH(uint, total);
    QFETCH(int, chunks);
    QFETCH(uint, lastOffset);
    QFETCH(int, lastDataBytes);
    std::vector<uint8_t> data(total);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 7 + 1);
    }
    auto transport = std::make_unique<ScriptedTransport>();
    auto* t = transport.get();
    ProgrammerLink link(std::move(transport));
    HidReport report{};
    std::vector<uint32_t> progress;
    const auto r = ChunkedWrite(link, report, CMD_WRITE_INTERNAL, FIRMWARE_BASE, data.data(), total,
                                [&](uint32_t offset) { progress.push_back(offset); });
    QCOMPARE(r.result, ExchangeResult::Done);
    QCOMPARE(int(t->sent.size()), chunks);
    QCOMPARE(int(progress.size()), chunks);
    for (int k = 0; k < chunks; ++k) {
        const HidReport& req = t->sent[size_t(k)];
        QCOMPARE(int(req[1]), int(CMD_WRITE_INTERNAL));
        QCOMPARE(RequestAddress(req), FIRMWARE_BASE + 32u * uint32_t(k));
        QCOMPARE(RequestLength(req), 32u);
        QCOMPARE(progress[size_t(k)], 32u * uint32_t(k));
        const int n = k == chunks - 1 ? lastDataBytes : 32;
        QCOMPARE(Bytes(&req[10], n), Bytes(data.data() + 32 * k, n));
    }
    QCOMPARE(RequestAddress(t->sent.back()), FIRMWARE_BASE + lastOffset);
    if (total >= 32) {
        const uint8_t first[] = {0x00, 0x32, 0x00, 0x40, 0x00, 0x08, 0x20, 0x00, 0x00, 0x00};
        QCOMPARE(Head(t->sent[0], 10), Bytes(first, 10));
    }
}

void TestLink::chunkedWriteStopsAtFailure() {
    auto sim = std::make_shared<SimProgrammer>();
    sim->AddFault({SimFaultKind::Status, 101});  // chunk at offset 3200
    ProgrammerLink link(SimProgrammer::Connect(sim));
    std::vector<uint8_t> data(24748, 0x11);
    HidReport report{};
    uint32_t lastProgress = 0;
    const auto r = ChunkedWrite(link, report, CMD_WRITE_INTERNAL, FIRMWARE_BASE, data.data(),
                                uint32_t(data.size()), [&](uint32_t o) { lastProgress = o; });
    QCOMPARE(r.result, ExchangeResult::StatusFailed);
    QCOMPARE(r.failedOffset, 3200u);
    QCOMPARE(lastProgress, 3168u);
    QCOMPARE(sim->ExchangeCount(), 101u);
}

void TestLink::crcCheck() {
    auto sim = std::make_shared<SimProgrammer>();
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    sim->WriteStorage(0, bytes);
    ProgrammerLink link(SimProgrammer::Connect(sim));
    HidReport report{};
    QCOMPARE(CheckCrc(link, report, CMD_CRC, 0, bytes.data(), 8), CrcCheckResult::Verified);
    QCOMPARE(ResponseValue(report), 0xA3141BDAu);
    std::vector<uint8_t> other = bytes;
    other[7] ^= 1;
    QCOMPARE(CheckCrc(link, report, CMD_CRC, 0, other.data(), 8), CrcCheckResult::Mismatch);
    sim->AddFault({SimFaultKind::Read, 3});
    QCOMPARE(CheckCrc(link, report, CMD_CRC, 0, bytes.data(), 8), CrcCheckResult::ReadFailed);
    sim->AddFault({SimFaultKind::Write, 4});
    QCOMPARE(CheckCrc(link, report, CMD_CRC, 0, bytes.data(), 8), CrcCheckResult::WriteFailed);
}

void TestLink::closeEndsReadInFlight() {
    // A lost response leaves the read waiting for its time limit; closing the
    // link must end it at once and fail every later exchange.
    auto sim = std::make_shared<SimProgrammer>();
    sim->AddFault({SimFaultKind::Silent, 1});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    std::atomic<int> result{-1};
    std::thread worker([&] {
        HidReport report{};
        result = int(link.Exchange(report, CMD_ERASE, 0, 4));
    });
    QTRY_COMPARE(sim->ExchangeCount(), 1u);
    link.Close();
    worker.join();  // hangs for the erase time limit if Close does not wake the read
    QCOMPARE(result.load(), int(ExchangeResult::ReadFailed));
    HidReport report{};
    QCOMPARE(link.Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    QCOMPARE(sim->ExchangeCount(), 1u);
    QVERIFY(!link.IsOpen());
}

void TestLink::traceLines() {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    std::vector<std::string> lines;
    ProgrammerLink link(std::make_unique<TracingTransport>(
        SimProgrammer::Connect(sim), [&](const std::string& l) { lines.push_back(l); }));
    HidReport report{};
    QCOMPARE(link.Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::Done);
    QCOMPARE(lines.size(), size_t(2));
    QCOMPARE(lines[0].size(), size_t(2 + 65 * 3 - 1));
    QVERIFY(lines[0].rfind("> 00 20 00 00 00 00 00 00 00 00 00", 0) == 0);
    // The response line shows the whole report, the bytes behind the value too.
    QCOMPARE(lines[1], FormatReportLine('<', report));
    QVERIFY(lines[1].rfind("< 00 02 10 00 00 ", 0) == 0);
}

QTEST_GUILESS_MAIN(TestLink)
#include "test_link.moc"
