// The simulated programmer must answer as the real device does, or every job
// test above it proves nothing.
#include <QtTest>

#include <atomic>
#include <thread>

#include "image/image_buffer.h"
#include "link/link.h"
#include "sim/sim_backend.h"
#include "sim/sim_programmer.h"

using namespace tarvex;

namespace {

struct Rig {
    std::shared_ptr<SimProgrammer> sim = std::make_shared<SimProgrammer>();
    ProgrammerLink link{SimProgrammer::Connect(sim)};
    HidReport report{};

    ExchangeResult Do(uint8_t cmd, uint32_t addr, uint32_t len, std::vector<uint8_t> payload = {}) {
        return link.Exchange(report, cmd, addr, len, payload.empty() ? nullptr : payload.data(),
                             payload.size());
    }
};

}  // namespace

class TestSim : public QObject {
    Q_OBJECT
  private slots:
    void storageCommands();
    void internalCommands();
    void refusesOutOfRange_data();
    void refusesOutOfRange();
    void faults_data();
    void faults();
    void unplugFailsEverythingAfter();
    void saveAndLoad();
    void backendOpensOnlyOpenableProgrammers();
    void lateAnswerIsAFailedRead();
    void abortEndsAWaitingRead();
};

void TestSim::storageCommands() {
    Rig r;
    QCOMPARE(r.Do(CMD_VERSION, 0, 0), ExchangeResult::Done);
    QCOMPARE(ResponseValue(r.report), SimProgrammer::DEFAULT_VERSION);

    // A write stores exactly `length` bytes of the payload and only clears bits.
    QCOMPARE(r.Do(CMD_WRITE, 0x100, 3, {0x0F, 0xF0, 0x55, 0x00}), ExchangeResult::Done);
    QCOMPARE(r.Do(CMD_WRITE, 0x100, 1, {0xF3}), ExchangeResult::Done);
    QCOMPARE(r.Do(CMD_READ, 0x100, 5), ExchangeResult::Done);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&r.report[1]), 5),
             QByteArray("\x03\xF0\x55\xFF\xFF", 5));

    // Erase brings the range back to 0xFF, nothing beyond it.
    QCOMPARE(r.Do(CMD_ERASE, 0x100, 2), ExchangeResult::Done);
    auto storage = r.sim->Storage();
    QCOMPARE(int(storage[0x100]), 0xFF);
    QCOMPARE(int(storage[0x101]), 0xFF);
    QCOMPARE(int(storage[0x102]), 0x55);

    QCOMPARE(r.Do(CMD_CRC, 0x100, 4), ExchangeResult::Done);
    QCOMPARE(ResponseValue(r.report), crc32_words(&storage[0x100], 1));
    QCOMPARE(r.Do(CMD_CRC, 0, 0), ExchangeResult::Done);
    QCOMPARE(ResponseValue(r.report), 0xFFFFFFFFu);
}

void TestSim::internalCommands() {
    Rig r;
    QCOMPARE(r.Do(CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4), ExchangeResult::Done);
    QCOMPARE(ResponseValue(r.report), SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    QCOMPARE(r.Do(CMD_ERASE_INTERNAL, FIRMWARE_BASE, 0x100), ExchangeResult::Done);
    QCOMPARE(r.sim->FirmwareVersionWord(), 0xFFFFFFFFu);
    std::vector<uint8_t> chunk(32, 0);
    chunk[FIRMWARE_VERSION_OFFSET - 0xE0] = 0x08;
    chunk[FIRMWARE_VERSION_OFFSET - 0xE0 + 1] = 0x01;
    QCOMPARE(r.Do(CMD_WRITE_INTERNAL, FIRMWARE_BASE + 0xE0, 32, chunk), ExchangeResult::Done);
    QCOMPARE(r.sim->FirmwareVersionWord(), 0x0108u);
    // The storage is a different memory.
    QCOMPARE(int(r.sim->Storage()[0xEC]), 0xFF);
}

void TestSim::refusesOutOfRange_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<uint>("address");
    QTest::addColumn<uint>("length");
    QTest::newRow("erase past the storage") << int(CMD_ERASE) << 0x1FFFFCu << 8u;
    QTest::newRow("write past the storage") << int(CMD_WRITE) << 0x1FFFF0u << 32u;
    QTest::newRow("write longer than a payload") << int(CMD_WRITE) << 0u << 56u;
    QTest::newRow("internal erase below the firmware")
        << int(CMD_ERASE_INTERNAL) << 0x08000000u << 4u;
}

void TestSim::refusesOutOfRange() {
    QFETCH(int, command);
    QFETCH(uint, address);
    QFETCH(uint, length);
    Rig r;
    QCOMPARE(r.Do(uint8_t(command), address, length, std::vector<uint8_t>(55, 0)),
             ExchangeResult::StatusFailed);
}

void TestSim::faults_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("erased");  // whether the device acted on the erase
    QTest::addColumn<bool>("recorded");
    QTest::newRow("write") << int(SimFaultKind::Write) << int(ExchangeResult::WriteFailed) << false
                           << false;
    QTest::newRow("read") << int(SimFaultKind::Read) << int(ExchangeResult::ReadFailed) << true
                          << true;
    QTest::newRow("status") << int(SimFaultKind::Status) << int(ExchangeResult::StatusFailed)
                            << false << true;
}

void TestSim::faults() {
    QFETCH(int, kind);
    QFETCH(int, expected);
    QFETCH(bool, erased);
    QFETCH(bool, recorded);
    Rig r;
    r.sim->WriteStorage(0, {0x00, 0x00, 0x00, 0x00});
    r.sim->AddFault({SimFaultKind(kind), 2});
    QCOMPARE(r.Do(CMD_VERSION, 0, 0), ExchangeResult::Done);
    QCOMPARE(int(r.Do(CMD_ERASE, 0, 4)), expected);
    QCOMPARE(r.sim->Storage()[0] == 0xFF, erased);
    QCOMPARE(r.sim->Requests().size(), size_t(recorded ? 2 : 1));
    // Only exchange 2 was struck.
    QCOMPARE(r.Do(CMD_ERASE, 0, 4), ExchangeResult::Done);
}

void TestSim::unplugFailsEverythingAfter() {
    Rig r;
    r.sim->WriteStorage(0, std::vector<uint8_t>(8, 0));
    r.sim->AddFault({SimFaultKind::Crc, 1});
    r.sim->AddFault({SimFaultKind::Unplug, 2});
    QCOMPARE(r.Do(CMD_CRC, 0, 8), ExchangeResult::Done);
    QCOMPARE(ResponseValue(r.report), ~crc32_words(r.sim->Storage().data(), 2));
    QCOMPARE(r.Do(CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    QCOMPARE(r.Do(CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    QVERIFY(!r.sim->Plugged());
}

void TestSim::saveAndLoad() {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/state.bin").toStdString();
    SimProgrammer a(0x0FFF);
    a.WriteStorage(STORE_JOB_RECORD, {0xAA, 0x06});
    a.SetFirmwareVersionWord(0x0108);
    QVERIFY(a.Save(path));
    SimProgrammer b;
    QVERIFY(b.Load(path));
    QCOMPARE(b.Version(), 0x0FFFu);
    QCOMPARE(b.Storage(), a.Storage());
    QCOMPARE(b.FirmwareVersionWord(), 0x0108u);

    QFile junk(dir.path() + "/junk.bin");
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a state");
    junk.close();
    std::string error;
    QVERIFY(!b.Load(junk.fileName().toStdString(), &error));
    QVERIFY(!error.empty());
    QCOMPARE(b.Version(), 0x0FFFu);  // a failed load changes nothing
}

void TestSim::backendOpensOnlyOpenableProgrammers() {
    SimDeviceBackend backend;
    auto locked = std::make_shared<SimProgrammer>();
    auto good = std::make_shared<SimProgrammer>(0x0108);
    backend.Plug({"/dev/hidraw0", 0x046D, 0xC077});
    backend.Plug({"/dev/hidraw1", PROGRAMMER_VID, 0x1002}, std::make_shared<SimProgrammer>());
    backend.Plug({"/dev/hidraw2", PROGRAMMER_VID, PROGRAMMER_PID}, locked, false);
    backend.Plug({"/dev/hidraw3", PROGRAMMER_VID, PROGRAMMER_PID}, good);
    auto found = FindProgrammer(backend);
    QVERIFY(found.has_value());
    QCOMPARE(found->path, std::string("/dev/hidraw3"));
    HidReport report{};
    QCOMPARE(found->link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::Done);
    QCOMPARE(ResponseValue(report), 0x0108u);
    QVERIFY(SameDevicePath("\\\\?\\HID#VID_0484", "\\\\?\\hid#vid_0484"));
    QVERIFY(!SameDevicePath("/dev/hidraw3", "/dev/hidraw4"));

    backend.Unplug("/dev/hidraw3");
    QCOMPARE(found->link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::WriteFailed);
    QVERIFY(!FindProgrammer(backend).has_value());
}

// The device's time runs 10000 times faster here: a 5 s limit passes in 0.5 ms.
void TestSim::lateAnswerIsAFailedRead() {
    auto sim = std::make_shared<SimProgrammer>(0x1002);
    sim->SetLatencyMicroseconds(6'000'000);
    const std::unique_ptr<Transport> transport = SimProgrammer::Connect(sim, 10000);
    HidReport report{};
    SetRequest(report, CMD_VERSION, 0, 0);
    QVERIFY(transport->WriteReport(report));
    QVERIFY(!transport->ReadReport(report, ReadTimeoutFor(CMD_VERSION)));
    // Not lost: it arrives later, as a late input report does.
    QVERIFY(transport->ReadReport(report, std::chrono::seconds(10)));
    QCOMPARE(ResponseValue(report), 0x1002u);

    // Within the limit it is an answer like any other.
    sim->SetLatencyMicroseconds(4'000'000);
    SetRequest(report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4);
    QVERIFY(transport->WriteReport(report));
    QVERIFY(transport->ReadReport(report, ReadTimeoutFor(CMD_READ_INTERNAL)));
    QCOMPARE(ResponseValue(report), SimProgrammer::DEFAULT_FIRMWARE_VERSION);
}

// A read blocked on an answer that never comes ends when the link closes.
void TestSim::abortEndsAWaitingRead() {
    auto sim = std::make_shared<SimProgrammer>();
    sim->AddFault({SimFaultKind::Silent, 1});
    ProgrammerLink link(SimProgrammer::Connect(sim));
    std::atomic<int> result{-1};
    std::thread reader([&] {
        HidReport report{};
        // An erase waits up to its 120 s limit for the answer.
        result = int(link.Exchange(report, CMD_ERASE, 0, 4));
    });
    QTRY_COMPARE(sim->ExchangeCount(), uint64_t(1));
    link.Close();
    reader.join();
    QCOMPARE(result.load(), int(ExchangeResult::ReadFailed));
}

QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
