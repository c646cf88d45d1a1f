// The three jobs against the simulated programmer: what they send, where they
// stop, and what the programmer and the tool hold afterwards.
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "firmware/firmware_update.h"
#include "image/image_buffer.h"
#include "job/jobs.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"

using namespace tarvex;

// The largest single allocation while tracking is on: a download must not copy its image.
static std::atomic<bool> g_trackAllocations{false};
static std::atomic<size_t> g_largestAllocation{0};

void* operator new(std::size_t size) {
    if (g_trackAllocations) {
        size_t seen = g_largestAllocation;
        while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

QByteArray Bytes(const uint8_t* p, size_t n) {
    return QByteArray(reinterpret_cast<const char*>(p), qsizetype(n));
}
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

JobTime FixedTime() {
    return {2020, 5, 7, 8, 9, 10};
}

// The a.hex job: 1001 image bytes padded to 1004, series 1, the start-up panel.
DownloadInputs AHexJob() {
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

const char* const kAHexRecord =
    "AA 06 01 02 00 00 00 00 00 00 00 00 00 00 00 08 EC 03 00 00 14 05 07 08 09 0A 00 00 00 40 00 "
    "08 00 00 00 00 00 00 00 00 01 00 00 00 03";

// A transport that says it reaches real hardware.
class RealLooking : public Transport {
  public:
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
    sim.WriteStorage(recordAddress, record);
    sim.WriteStorage(recordAddress + JOB_NAME_OFFSET,
                     std::vector<uint8_t>(name.begin(), name.end()));
}

}  // namespace

class TestJobs : public QObject {
    Q_OBJECT
  private slots:
    void connectReadRequests();
    void connectReadVariants_data();
    void connectReadVariants();
    void connectReadFailures_data();
    void connectReadFailures();

    void downloadRequests();
    void downloadPaddingAndProgress_data();
    void downloadPaddingAndProgress();
    void downloadFailures_data();
    void downloadFailures();
    void downloadRefusesOversizedImage();
    void downloadKeepsOneCopy();
    void downloadLongNameAndOptions();
    void downloadAllowedNames_data();
    void downloadAllowedNames();
    void linkClosedDuringDownload();
    void downloadCancel_data();
    void downloadCancel();

    void firmwareUpdate_data();
    void firmwareUpdate();
    void firmwareQuestion_data();
    void firmwareQuestion();
    void firmwareCheckFails_data();
    void firmwareCheckFails();
    void firmwareFailures_data();
    void firmwareFailures();
    void standInNeverReachesRealProgrammer();
};

void TestJobs::connectReadRequests() {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    std::vector<uint8_t> record(45, 0);
    record[0] = 0xAA, record[1] = 11, record[2] = 3;
    StoreJob(*sim, STORE_JOB_RECORD, record, std::string("abcdefghij") + '\0');
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = ConnectReadThread(link, sink);
    QVERIFY(result.outcome.ok);
    const auto req = sim->Requests();
    QCOMPARE(req.size(), size_t(4));
    QCOMPARE(Bytes(req[0].data(), 10), Hex("00200000000000000000"));
    QCOMPARE(Bytes(req[1].data(), 10), Hex("0033EC40000804000000"));
    QCOMPARE(Bytes(req[2].data(), 10), Hex("001300E01F002D000000"));
    QCOMPARE(Bytes(req[3].data(), 10), Hex("001340E01F000B000000"));
    QCOMPARE(sink.version, 0x1002u);
    QCOMPARE(sink.firmwareVersion, SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    QCOMPARE(sink.series, 3);
    QCOMPARE(sink.shownName, std::string("abcdefghij"));
    QCOMPARE(int(sink.shownRecord[1]), 11);
    QCOMPARE(sink.hideCalls, 1);
    QVERIFY(sink.messages.empty());
}

void TestJobs::connectReadVariants_data() {
    QTest::addColumn<uint>("version");
    QTest::addColumn<bool>("firstMarked");
    QTest::addColumn<int>("nameLengthByte");
    QTest::addColumn<QByteArray>("nameSlot");
    QTest::addColumn<int>("exchanges");
    QTest::addColumn<uint>("nameAddress");
    QTest::addColumn<uint>("nameRequestLength");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("firmwareVersion");
    const QByteArray abcd("abcd\0junk", 9);
    const QByteArray full(64, 'x');
    QTest::newRow("older kind") << 0x0FFFu << true << 5 << abcd << 3 << STORE_JOB_NAME << 5u
                                << "abcd" << 0u;
    QTest::newRow("0x1000 reads firmware")
        << 0x1000u << true << 5 << abcd << 4 << STORE_JOB_NAME << 5u << "abcd"
        << SimProgrammer::DEFAULT_FIRMWARE_VERSION;
    QTest::newRow("no mark: second record, erased")
        << 0x1002u << false << 0xFF << full << 5 << 0x1FF040u << 64u << QString(64, 'x')
        << SimProgrammer::DEFAULT_FIRMWARE_VERSION;
    QTest::newRow("no mark: name length 0")
        << 0x0108u << false << 0 << abcd << 4 << 0x1FF040u << 0u << "" << 0u;
    QTest::newRow("name length 200")
        << 0x0108u << true << 200 << full << 3 << STORE_JOB_NAME << 64u << QString(64, 'x') << 0u;
}

void TestJobs::connectReadVariants() {
    QFETCH(uint, version);
    QFETCH(bool, firstMarked);
    QFETCH(int, nameLengthByte);
    QFETCH(QByteArray, nameSlot);
    QFETCH(int, exchanges);
    QFETCH(uint, nameAddress);
    QFETCH(uint, nameRequestLength);
    QFETCH(QString, name);
    QFETCH(uint, firmwareVersion);
    auto sim = std::make_shared<SimProgrammer>(version);
    const uint32_t at = firstMarked ? STORE_JOB_RECORD : STORE_JOB_RECORD_ALT;
    if (firstMarked || nameLengthByte != 0xFF) {
        std::vector<uint8_t> record(45, 0);
        record[0] = firstMarked ? 0xAA : 0x00, record[1] = uint8_t(nameLengthByte);
        sim->WriteStorage(at, record);
    }
    sim->WriteStorage(at + JOB_NAME_OFFSET, std::vector<uint8_t>(nameSlot.begin(), nameSlot.end()));
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = ConnectReadThread(link, sink);
    QVERIFY(result.outcome.ok);
    const auto req = sim->Requests();
    QCOMPARE(int(req.size()), exchanges);
    QCOMPARE(RequestAddress(req.back()), nameAddress);
    QCOMPARE(RequestLength(req.back()), nameRequestLength);
    QCOMPARE(QString::fromStdString(sink.shownName), name);
    QCOMPARE(sink.firmwareVersion, firmwareVersion);
    QCOMPARE(sink.showCalls, 1);
}

void TestJobs::connectReadFailures_data() {
    QTest::addColumn<uint>("version");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("versionSet");
    QTest::addColumn<bool>("firmwareSet");
    QTest::addColumn<bool>("hidden");
    const int w = int(SimFaultKind::Write), r = int(SimFaultKind::Read);
    QTest::newRow("version write")
        << 0x1002u << w << 1 << "版本信息读取失败 错误码:01" << false << false << false;
    QTest::newRow("version read") << 0x1002u << r << 1 << "版本信息读取失败 错误码:02" << false
                                  << false << false;
    QTest::newRow("firmware write")
        << 0x1002u << w << 2 << "版本信息读取失败 错误码:03" << true << false << false;
    QTest::newRow("firmware read")
        << 0x1002u << r << 2 << "版本信息读取失败 错误码:04" << true << false << false;
    QTest::newRow("record write") << 0x1002u << w << 3 << "数据上传失败 错误码:01" << true << true
                                  << true;
    QTest::newRow("record read, older")
        << 0x0FFFu << r << 2 << "数据上传失败 错误码:02" << true << true << true;
    QTest::newRow("second record read")
        << 0x1002u << r << 4 << "数据上传失败 错误码:02" << true << true << true;
    QTest::newRow("name write") << 0x1002u << w << 5 << "数据上传失败 错误码:01" << true << true
                                << true;
    QTest::newRow("name read") << 0x1002u << r << 5 << "数据上传失败 错误码:02" << true << true
                               << true;
}

void TestJobs::connectReadFailures() {
    QFETCH(uint, version);
    QFETCH(int, kind);
    QFETCH(int, exchange);
    QFETCH(QString, message);
    QFETCH(bool, versionSet);
    QFETCH(bool, firmwareSet);
    QFETCH(bool, hidden);
    auto sim = std::make_shared<SimProgrammer>(version);  // erased: the second record is read
    sim->AddFault({SimFaultKind(kind), uint64_t(exchange)});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = ConnectReadThread(link, sink);
    QVERIFY(!result.outcome.ok);
    QCOMPARE(sink.messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(sink.messages[0].text), message);
    QCOMPARE(sink.messages[0].kind, MessageKind::Error);
    QCOMPARE(sim->ExchangeCount(), uint64_t(exchange));  // nothing after the failure
    QCOMPARE(sink.versionCalls, versionSet ? 1 : 0);
    QCOMPARE(sink.firmwareCalls, firmwareSet ? 1 : 0);
    QCOMPARE(sink.hideCalls, hidden ? 1 : 0);
    QCOMPARE(sink.showCalls + sink.selectCalls, 0);
}

void TestJobs::downloadRequests() {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const DownloadInputs in = AHexJob();
    const auto result = DownloadJob(link, in, sink);
    QVERIFY(result.outcome.ok);
    const auto req = sim->Requests();
    QCOMPARE(req.size(), size_t(7 + 32));
    QCOMPARE(Bytes(req[0].data(), 10), Hex("001100E01F0000200000"));
    QCOMPARE(Bytes(req[1].data(), 10), Hex("0011000000"
                                           "00EC030000"));
    QCOMPARE(Bytes(req[2].data(), 55), Hex("001200E01F002D000000") + Hex(kAHexRecord));
    QCOMPARE(Bytes(req[3].data(), 16), Hex("001240E01F0006000000612E68657800"));
    QCOMPARE(int(req[3][64]), 0);
    // Last chunk: offset 992, 12 bytes (9 image bytes and 3 of padding), length field 32.
    const HidReport& last = req[3 + 32];
    QCOMPARE(RequestAddress(last), 992u);
    QCOMPARE(RequestLength(last), 32u);
    QCOMPARE(Bytes(&last[10], 12), Bytes(in.image.data() + 992, 9) + Hex("FFFFFF"));
    QCOMPARE(Bytes(req[36].data(), 10), Hex("0014 00000000 EC030000"));
    QCOMPARE(Bytes(req[37].data(), 10), Hex("001300E01F002D000000"));
    QCOMPARE(Bytes(req[38].data(), 10), Hex("001340E01F0006000000"));

    // The programmer holds the job; the tool shows what it read back.
    const auto storage = sim->Storage();
    QCOMPARE(Bytes(&storage[STORE_JOB_RECORD], 45), Hex(kAHexRecord));
    QCOMPARE(Bytes(storage.data(), 1001), Bytes(in.image.data(), 1001));
    QCOMPARE(Bytes(&storage[1001], 3), Hex("FFFFFF"));
    QCOMPARE(sink.shownName, std::string("a.hex"));
    QCOMPARE(Bytes(sink.shownRecord.data(), 45), Hex(kAHexRecord));
    QCOMPARE(sink.messages.size(), size_t(1));
    QCOMPARE(sink.messages[0].text, std::string("文件数据下载完毕"));
    QCOMPARE(sink.messages[0].kind, MessageKind::Completion);
    QCOMPARE(sink.button, (std::vector<bool>{false, true}));
    QCOMPARE(in.image.size(), size_t(1001));  // the caller's bytes are not padded
}

void TestJobs::downloadPaddingAndProgress_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<uint>("padded");
    QTest::addColumn<int>("chunks");
    QTest::newRow("1001 -> 1004") << 1001 << 1004u << 32;
    QTest::newRow("1024 needs none") << 1024 << 1024u << 32;
    QTest::newRow("5 -> 8") << 5 << 8u << 1;
}

void TestJobs::downloadPaddingAndProgress() {
    QFETCH(int, length);
    QFETCH(uint, padded);
    QFETCH(int, chunks);
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    DownloadInputs in = AHexJob();
    in.image.resize(size_t(length));
    QVERIFY(DownloadJob(link, in, sink).outcome.ok);
    QCOMPARE(PaddedLength(uint32_t(length)), padded);
    QCOMPARE(sink.progressRange, padded);
    std::vector<uint32_t> expected{0};
    for (int k = 0; k < chunks; ++k) {
        expected.push_back(32u * uint32_t(k));
    }
    expected.push_back(padded);
    QCOMPARE(sink.progress, expected);
    const auto req = sim->Requests();
    QCOMPARE(int(req.size()), 7 + chunks);
    QCOMPARE(RequestLength(req[1]), padded);           // image erase
    QCOMPARE(RequestLength(req[4 + chunks]), padded);  // CRC
    QCOMPARE(ReadLe32(&sink.shownRecord[16]), padded);

    // The last chunk's spare bytes leave the erased storage behind the image
    // as it was.
    const int spare = 32 * chunks - int(padded);
    const auto storage = sim->Storage();
    QCOMPARE(Bytes(&storage[padded], spare), QByteArray(spare, char(0xFF)));
}

void TestJobs::downloadFailures_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("recordByte");  // storage at the record afterwards
    QTest::addColumn<bool>("nameStored");
    QTest::addColumn<bool>("shown");
    const int w = int(SimFaultKind::Write), r = int(SimFaultKind::Read),
              s = int(SimFaultKind::Status), c = int(SimFaultKind::Crc);
    // Exchanges of the a.hex job: 1 erase job area, 2 erase image, 3 record,
    // 4 name, 5..36 chunks, 37 CRC, 38 record read, 39 name read.
    struct Row {
        const char* tag;
        int kind, exchange;
        const char* message;
        int recordByte;
        bool name, shown;
    };
    const Row rows[] = {
        {"01 erase job write", w, 1, "数据下载失败 错误码:01", 0x55, true, false},
        {"02 erase job read", r, 1, "数据下载失败 错误码:02", 0xFF, false, false},
        {"03 erase job status", s, 1, "数据下载失败 错误码:03", 0x55, true, false},
        {"04 erase image write", w, 2, "数据下载失败 错误码:04", 0xFF, false, false},
        {"05 erase image read", r, 2, "数据下载失败 错误码:05", 0xFF, false, false},
        {"06 erase image status", s, 2, "数据下载失败 错误码:06", 0xFF, false, false},
        {"07 record write", w, 3, "数据下载失败 错误码:07", 0xFF, false, false},
        {"08 record read", r, 3, "数据下载失败 错误码:08", 0xAA, false, false},
        {"09 record status", s, 3, "数据下载失败 错误码:09", 0xFF, false, false},
        {"10 name write", w, 4, "数据下载失败 错误码:10", 0xAA, false, false},
        {"11 name read", r, 4, "数据下载失败 错误码:11", 0xAA, true, false},
        {"12 name status", s, 4, "数据下载失败 错误码:12", 0xAA, false, false},
        {"13 first chunk write", w, 5, "数据下载失败 错误码:13", 0xAA, true, false},
        {"14 middle chunk read", r, 20, "数据下载失败 错误码:14", 0xAA, true, false},
        {"15 last chunk status", s, 36, "数据下载失败 错误码:15", 0xAA, true, false},
        {"16 crc write", w, 37, "数据下载失败 错误码:16", 0xAA, true, false},
        {"17 crc read", r, 37, "数据下载失败 错误码:17", 0xAA, true, false},
        {"crc differs", c, 37, "数据校验错误", 0xAA, true, false},
        {"18 record read-back write", w, 38, "数据上传失败 错误码:18", 0xAA, true, false},
        {"19 record read-back read", r, 38, "数据上传失败 错误码:19", 0xAA, true, false},
        {"20 name read-back write", w, 39, "数据上传失败 错误码:20", 0xAA, true, false},
        {"21 name read-back read", r, 39, "数据上传失败 错误码:21", 0xAA, true, false},
    };
    for (const Row& row : rows) {
        QTest::newRow(row.tag) << row.kind << row.exchange << row.message << row.recordByte
                               << row.name << row.shown;
    }
}

void TestJobs::downloadFailures() {
    QFETCH(int, kind);
    QFETCH(int, exchange);
    QFETCH(QString, message);
    QFETCH(int, recordByte);
    QFETCH(bool, nameStored);
    // An older job sits in the job area: 0x55 marks and the name "old".
    auto sim = std::make_shared<SimProgrammer>();
    sim->WriteStorage(STORE_JOB_RECORD, {0x55, 0x04});
    sim->WriteStorage(STORE_JOB_NAME, {'a', '.', 'h', 0});
    sim->AddFault({SimFaultKind(kind), uint64_t(exchange)});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = DownloadJob(link, AHexJob(), sink);
    QVERIFY(!result.outcome.ok);
    QCOMPARE(QString::fromStdString(result.outcome.message), message);
    QCOMPARE(sink.messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(sink.messages[0].text), message);
    QCOMPARE(sink.messages[0].kind, MessageKind::Error);
    QCOMPARE(sim->ExchangeCount(), uint64_t(exchange));
    QCOMPARE(sink.showCalls, 0);  // the view keeps what it showed before
    QCOMPARE(sink.button, (std::vector<bool>{false, true}));
    const auto storage = sim->Storage();
    QCOMPARE(int(storage[STORE_JOB_RECORD]), recordByte);
    QCOMPARE(storage[STORE_JOB_NAME] == 'a', nameStored);
}

void TestJobs::downloadRefusesOversizedImage() {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    // An empty image would only erase the job the programmer holds.
    for (uint32_t size : {STORE_IMAGE_MAX + 1, 0u, STORE_IMAGE_MAX}) {
        RecordingSink sink;
        DownloadInputs in = AHexJob();
        in.image.assign(size, 0x00);
        const auto result = DownloadJob(link, in, sink);
        if (size > STORE_IMAGE_MAX || size == 0) {
            QVERIFY(!result.outcome.ok);
            QCOMPARE(sink.messages.size(), size_t(1));
            QCOMPARE(sink.messages[0].text,
                     std::string(size == 0 ? "文件中没有数据,不能下载"
                                           : "文件过大,不能超过2088960字节"));
            QCOMPARE(sink.messages[0].kind, MessageKind::Error);
            QCOMPARE(sim->ExchangeCount(), 0u);
        } else {
            QVERIFY(result.outcome.ok);  // the largest image that fits the map
        }
    }
}

void TestJobs::downloadKeepsOneCopy() {
    auto sim = std::make_shared<SimProgrammer>();
    sim->SetRecording(false);
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    DownloadInputs in = AHexJob();
    std::vector<uint8_t> bytes(0x100001);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 13);
    }
    in.SetImage(bytes.data(), uint32_t(bytes.size()));
    QCOMPARE(in.image.size(), size_t(0x100004));
    QCOMPARE(in.image.capacity(), size_t(0x100004));
    QVERIFY(std::equal(bytes.begin(), bytes.end(), in.image.begin()));
    QCOMPARE(Bytes(in.image.data() + bytes.size(), 3), Hex("FFFFFF"));

    g_largestAllocation = 0;
    g_trackAllocations = true;
    const auto result = DownloadJob(link, in, sink);
    g_trackAllocations = false;
    QVERIFY(result.outcome.ok);
    // The sink's progress log is the largest thing the run allocates.
    QVERIFY2(g_largestAllocation < in.image.size() / 2,
             qPrintable(QString::number(qulonglong(g_largestAllocation.load()))));
    QCOMPARE(Bytes(sim->Storage().data(), in.image.size()),
             Bytes(in.image.data(), in.image.size()));
}

void TestJobs::downloadLongNameAndOptions() {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    DownloadInputs in = AHexJob();
    in.fileName = std::string(66, 'n') + ".hex";
    in.panel.readProtect = true;
    in.panel.fullErase = true;
    in.panel.countLimit = true;
    in.panel.countText = "99999999999";  // saturates
    in.rolling = {1, 0x08001000, -5, 3, 0x06};
    in.series = 6;
    QVERIFY(DownloadJob(link, in, sink).outcome.ok);
    const auto req = sim->Requests();
    QCOMPARE(RequestLength(req[3]), 55u);
    QCOMPARE(Bytes(&req[3][10], 55), QByteArray(54, 'n') + QByteArray(1, '\0'));
    const JobRecord record = DecodeJobRecord(&req[2][10]);
    QCOMPARE(int(record.nameLength), 55);
    QCOMPARE(int(record.series), 6);
    QCOMPARE(int(record.flags), 0x01 | 0x02 | 0x08 | 0x10);
    QCOMPARE(record.countLimit, 2147483647);
    QCOMPARE(record.rollingFlags, uint16_t(1));
    QCOMPARE(record.rollingAddress, 0x08001000u);
    QCOMPARE(record.rollingInitial, -5);
    QCOMPARE(record.rollingCurrent, -5);
    QCOMPARE(record.rollingStep, 3);
    QCOMPARE(int(record.rollingFormat), 0x06);
    QCOMPARE(sink.shownName, std::string(54, 'n'));
    QCOMPARE(RequestLength(req.back()), 55u);
}

void TestJobs::downloadAllowedNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("APP.HEX") << "APP.HEX" << true;
    QTest::newRow("a.Bin") << "a.Bin" << true;
    QTest::newRow("a.txt") << "a.txt" << false;
    QTest::newRow("no dot, whole name") << "hex" << true;
    QTest::newRow("no dot, other") << "firmware" << false;
    QTest::newRow("last dot wins") << "a.bin.txt" << false;
}

void TestJobs::downloadAllowedNames() {
    QFETCH(QString, name);
    QFETCH(bool, allowed);
    QCOMPARE(DownloadAllowedForName(name.toStdString()), allowed);
}

void TestJobs::linkClosedDuringDownload() {
    // Pulling the cable closes the link from another thread; the job ends at
    // its next exchange with that exchange's message and makes no other.
    auto sim = std::make_shared<SimProgrammer>();
    sim->SetLatencyMicroseconds(300);
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    DownloadInputs in = AHexJob();
    in.image.assign(64 * 1024, 0x42);
    DownloadResult result;
    std::thread worker([&] { result = DownloadJob(link, in, sink); });
    QTRY_VERIFY(sim->ExchangeCount() > 20);
    link.Close();
    worker.join();
    QVERIFY(!result.outcome.ok);
    const QString message = QString::fromStdString(result.outcome.message);
    QVERIFY2(message == "数据下载失败 错误码:13" || message == "数据下载失败 错误码:14",
             qPrintable(message));
    const uint64_t after = sim->ExchangeCount();
    QVERIFY(after < 7 + 2048);
    HidReport report{};
    QCOMPARE(link.Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    QCOMPARE(sim->ExchangeCount(), after);
}

void TestJobs::downloadCancel_data() {
    QTest::addColumn<int>("cancelAt");  // progress offset that sets the flag; -1 before the start
    QTest::addColumn<bool>("stops");
    QTest::addColumn<int>("exchanges");

    // a.hex: 1004 bytes, 32 chunks, the last at offset 992.
    QTest::newRow("before the first exchange: the job area still goes") << -1 << true << 1;
    QTest::newRow("after the chunk at 64") << 64 << true << 4 + 3;
    QTest::newRow("after the last chunk: the job completes") << 992 << false << 4 + 32 + 3;
}

void TestJobs::downloadCancel() {
    QFETCH(int, cancelAt);
    QFETCH(bool, stops);
    QFETCH(int, exchanges);

    // Sets the flag as the job reports a position, from the job's own thread.
    struct CancellingSink : RecordingSink {
        std::atomic<bool>* flag = nullptr;
        int at = 0;
        void SetProgress(uint32_t position) override {
            RecordingSink::SetProgress(position);
            if (int(position) == at) {
                flag->store(true);
            }
        }
    };
    auto sim = std::make_shared<SimProgrammer>();
    const QByteArray old = Hex(kAHexRecord);
    StoreJob(*sim, STORE_JOB_RECORD, std::vector<uint8_t>(old.begin(), old.end()), "a.hex");
    ProgrammerLink link(SimProgrammer::Connect(sim));
    std::atomic<bool> cancel{cancelAt < 0};
    CancellingSink sink;
    sink.flag = &cancel;
    sink.at = cancelAt;
    DownloadInputs in = AHexJob();
    in.cancel = &cancel;

    const DownloadResult result = DownloadJob(link, in, sink);
    QCOMPARE(result.cancelled, stops);
    QCOMPARE(result.outcome.ok, !stops);
    QCOMPARE(int(sim->ExchangeCount()), exchanges);
    QCOMPARE(sink.messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(sink.messages.front().text),
             QString::fromUtf8(stops ? MSG_DOWNLOAD_CANCELLED : MSG_DOWNLOAD_DONE));
    QCOMPARE(sink.button, std::vector<bool>({false, true}));
    if (stops) {
        // No complete job left behind: the old record went with the job area,
        // and the image's end was never written.
        const std::vector<uint8_t> storage = sim->Storage();
        QCOMPARE(storage[STORE_JOB_RECORD], uint8_t(cancelAt < 0 ? 0xFF : 0xAA));
        QCOMPARE(storage[1000], uint8_t(0xFF));
        QCOMPARE(sink.showCalls, 0);
    }

    // The link is in step: the next job runs whole over it.
    cancel = false;
    RecordingSink next;
    const DownloadResult again = DownloadJob(link, AHexJob(), next);
    QVERIFY(again.outcome.ok);
    QCOMPARE(Bytes(again.record.data(), 45), Hex(kAHexRecord));
}

// Exchanges, chunks and the last chunk's offset of an update with `image`.
struct UpdateShape {
    uint32_t chunks, exchanges, lastOffset;
};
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
    WriteLe32(&bytes[4], FIRMWARE_BASE + 0x101);
    WriteLe32(&bytes[FIRMWARE_VERSION_OFFSET], 0x0108);
    return bytes;
}

void TestJobs::firmwareUpdate_data() {
    QTest::addColumn<bool>("carried");
    QTest::newRow("carried image") << true;
    QTest::newRow("24748 bytes, 1.08") << false;
}

void TestJobs::firmwareUpdate() {
    QFETCH(bool, carried);
    const std::vector<uint8_t> built = BuiltFirmware();
    const FirmwareImage image =
        carried ? CarriedFirmware() : FirmwareImage{built.data(), uint32_t(built.size()), false};
    const UpdateShape shape = ShapeOf(image);
    const uint32_t w = image.Version();
    QCOMPARE(image.size % 4, 0u);
    // Vector table first: the reset address lies inside the image.
    const uint32_t reset = ReadLe32(image.data + 4) & ~1u;
    QVERIFY(reset >= FIRMWARE_BASE && reset < FIRMWARE_BASE + image.size);
    if (!carried) {
        QCOMPARE(shape.exchanges, 776u);
        QCOMPARE(shape.lastOffset, 24736u);
    }

    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = FirmwareUpdate(link, image, w - 1, sink);
    QVERIFY(result.outcome.ok);
    QVERIFY(!result.asked);
    QCOMPARE(result.firmwareVersion, w);
    QCOMPARE(sink.firmwareVersion, w);
    QCOMPARE(sim->ExchangeCount(), uint64_t(shape.exchanges));
    const auto req = sim->Requests();
    QByteArray sizeField(4, 0);
    WriteLe32(reinterpret_cast<uint8_t*>(sizeField.data()), image.size);
    QCOMPARE(Bytes(req[0].data(), 10), Hex("003100400008") + sizeField);
    QCOMPARE(Bytes(req[1].data(), 42), Hex("003200400008"
                                           "20000000") +
                                           Bytes(image.data, 32));
    const HidReport& last = req[shape.chunks];
    QCOMPARE(RequestAddress(last), FIRMWARE_BASE + shape.lastOffset);
    QCOMPARE(RequestLength(last), 32u);
    QCOMPARE(Bytes(&last[10], int(image.size - shape.lastOffset)),
             Bytes(image.data + shape.lastOffset, int(image.size - shape.lastOffset)));
    QCOMPARE(Bytes(req[shape.chunks + 1].data(), 10), Hex("003400400008") + sizeField);
    QCOMPARE(sim->FirmwareVersionWord(), w);
    QCOMPARE(Bytes(sim->FirmwareArea().data(), int(image.size)),
             Bytes(image.data, int(image.size)));
    QCOMPARE(sink.progressRange, image.size);
    QCOMPARE(sink.progress.back(), shape.lastOffset);  // no position after the last chunk
    QCOMPARE(sink.messages.size(), size_t(1));
    QCOMPARE(sink.messages[0].text, std::string("固件更新完成"));
    QCOMPARE(sink.messages[0].kind, MessageKind::Completion);
    QCOMPARE(sink.button, (std::vector<bool>{false, true}));
    QCOMPARE(FirmwareLabel(result.firmwareVersion), "Frimware:" + FormatVersion(w));
    if (!carried) {
        QCOMPARE(RequestAddress(last), 0x0800A0A0u);
        QCOMPARE(FirmwareLabel(result.firmwareVersion), std::string("Frimware:1.08"));
    }
}

void TestJobs::firmwareQuestion_data() {
    QTest::addColumn<uint>("reported");
    QTest::addColumn<bool>("whole");  // the programmer holds the carried image
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("checked");  // its CRC was compared first
    const uint w = CarriedFirmware().Version();
    QTest::newRow("equal") << w << true << true << true;
    QTest::newRow("equal, half-written") << w << false << false << true;
    QTest::newRow("older") << w - 1 << true << false << false;
    QTest::newRow("0x1000") << 0x1000u << true << true << true;
    QTest::newRow("0x1000, half-written") << 0x1000u << false << false << true;
    QTest::newRow("0x1001") << 0x1001u << true << false << false;
    QTest::newRow("all ones") << 0xFFFFFFFFu << false << false << false;
}

void TestJobs::firmwareQuestion() {
    QFETCH(uint, reported);
    QFETCH(bool, whole);
    QFETCH(bool, asked);
    QFETCH(bool, checked);
    const FirmwareImage image = CarriedFirmware();
    auto sim = std::make_shared<SimProgrammer>();
    if (whole) {
        sim->WriteFirmwareArea(0, std::vector<uint8_t>(image.data, image.data + image.size));
    } else {
        // An update cut short: the version word is in, the rest is not.
        sim->SetFirmwareVersionWord(image.Version());
    }
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    sink.answer = false;
    const auto result = FirmwareUpdate(link, image, reported, sink);
    QCOMPARE(result.asked, asked);
    QCOMPARE(result.incomplete, checked && !whole);
    const auto req = sim->Requests();
    if (checked) {
        QVERIFY(!req.empty());
        QCOMPARE(RequestCommand(req[0]), CMD_CRC_INTERNAL);
        QCOMPARE(RequestAddress(req[0]), FIRMWARE_BASE);
        QCOMPARE(RequestLength(req[0]), image.size);
    }
    if (asked) {
        QCOMPARE(sink.messages.size(), size_t(1));
        QCOMPARE(sink.messages[0].text, std::string("固件已经是最新版本,是否继续更新固件?"));
        QCOMPARE(sink.messages[0].kind, MessageKind::Question);
        QCOMPARE(sim->ExchangeCount(), 1u);  // the check; No sends nothing more
        QCOMPARE(sink.button, (std::vector<bool>{false, true}));
        QCOMPARE(result.firmwareVersion, reported);
    } else {
        QVERIFY(result.outcome.ok);
        QCOMPARE(sim->ExchangeCount(),
                 uint64_t(ShapeOf(CarriedFirmware()).exchanges) + (checked ? 1 : 0));
        QCOMPARE(sink.messages.back().text, std::string(MSG_FIRMWARE_DONE));
        if (checked) {
            QCOMPARE(sink.messages.size(), size_t(2));
            QCOMPARE(sink.messages[0].text, std::string(MSG_FIRMWARE_INCOMPLETE));
        }
        QCOMPARE(Bytes(sim->FirmwareArea().data(), image.size), Bytes(image.data, image.size));
    }
}

void TestJobs::firmwareCheckFails_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("write") << int(SimFaultKind::Write) << "固件更新失败 错误码:07";
    QTest::newRow("read") << int(SimFaultKind::Read) << "固件更新失败 错误码:08";
}

void TestJobs::firmwareCheckFails() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    auto sim = std::make_shared<SimProgrammer>();
    sim->AddFault({SimFaultKind(kind), 1});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const auto result = FirmwareUpdate(link, CarriedFirmware(), 0x0108, sink);
    QVERIFY(!result.outcome.ok);
    QVERIFY(!result.asked);
    QCOMPARE(sink.messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(sink.messages[0].text), message);
    QCOMPARE(sim->ExchangeCount(), 1u);
    QCOMPARE(sink.button, (std::vector<bool>{false, true}));
}

void TestJobs::firmwareFailures_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("lastProgress");  // -1: no chunk done
    const int w = int(SimFaultKind::Write), r = int(SimFaultKind::Read),
              s = int(SimFaultKind::Status), c = int(SimFaultKind::Crc);
    QTest::newRow("01") << w << 1 << "固件更新失败 错误码:01" << -1;
    QTest::newRow("02") << r << 1 << "固件更新失败 错误码:02" << -1;
    QTest::newRow("03") << s << 1 << "固件更新失败 错误码:03" << -1;
    QTest::newRow("04 first chunk") << w << 2 << "固件更新失败 错误码:04" << -1;
    QTest::newRow("05") << r << 500 << "固件更新失败 错误码:05" << 32 * 497;
    QTest::newRow("06 chunk at 3200") << s << 102 << "固件更新失败 错误码:06" << 3168;
    const UpdateShape shape = ShapeOf(CarriedFirmware());
    const int crc = int(shape.exchanges), lastOffset = int(shape.lastOffset);
    QTest::newRow("07") << w << crc << "固件更新失败 错误码:07" << lastOffset;
    QTest::newRow("08") << r << crc << "固件更新失败 错误码:08" << lastOffset;
    QTest::newRow("09") << c << crc << "固件更新失败 错误码:09" << lastOffset;
}

void TestJobs::firmwareFailures() {
    QFETCH(int, kind);
    QFETCH(int, exchange);
    QFETCH(QString, message);
    QFETCH(int, lastProgress);
    auto sim = std::make_shared<SimProgrammer>();
    sim->AddFault({SimFaultKind(kind), uint64_t(exchange)});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const uint32_t older = CarriedFirmware().Version() - 1;
    const auto result = FirmwareUpdate(link, CarriedFirmware(), older, sink);
    QVERIFY(!result.outcome.ok);
    QCOMPARE(sink.messages.size(), size_t(1));
    QCOMPARE(QString::fromStdString(sink.messages[0].text), message);
    QCOMPARE(sink.messages[0].kind, MessageKind::Error);
    QCOMPARE(sim->ExchangeCount(), uint64_t(exchange));
    QCOMPARE(result.firmwareVersion, older);
    QCOMPARE(sink.firmwareCalls, 0);
    QCOMPARE(sink.progress.back(), lastProgress < 0 ? 0u : uint32_t(lastProgress));
    QCOMPARE(sink.button, (std::vector<bool>{false, true}));
}

void TestJobs::standInNeverReachesRealProgrammer() {
    auto sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link(std::make_unique<RealLooking>(SimProgrammer::Connect(sim)));
    FirmwareImage standIn = CarriedFirmware();
    standIn.standIn = true;
    RecordingSink sink;
    const auto result = FirmwareUpdate(link, standIn, 0x0108, sink);
    QVERIFY(!result.outcome.ok);
    QCOMPARE(sink.messages.size(), size_t(1));
    QCOMPARE(sink.messages[0].text, std::string("此版本未包含编程器固件"));
    QCOMPARE(sim->ExchangeCount(), 0u);

    // The real image goes to a real programmer.
    FirmwareImage real = standIn;
    real.standIn = false;
    RecordingSink sink2;
    QVERIFY(FirmwareUpdate(link, real, 0x0107, sink2).outcome.ok);
}

QTEST_GUILESS_MAIN(TestJobs)
#include "test_jobs.moc"
