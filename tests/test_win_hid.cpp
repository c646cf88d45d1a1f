// The Win32 HID transport against a double that behaves as the HID class
// driver does, and the device-event window. Windows only.

#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/win/win_device_events.h"
#include "device/win/win_hid_transport.h"
#include "platform/paths.h"

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// What the driver holds and what it was given; shared between the double
// (owned by the transport) and the test.
struct Driver {
    // Pending finishes through Result after an ERROR_IO_PENDING. Short returns TRUE with one byte
    // too few, so only the count gives it away.
    enum class WriteMode { Complete, Pending, Short, Fail };

    // Needed because some tests deliver a report or abort from a second thread while the transport
    // is inside a read.
    std::mutex mutex;
    std::deque<Bytes> queued;  // input reports the driver keeps for the next reads
    std::vector<Bytes> written;
    WriteMode writeMode = WriteMode::Complete;
    bool readFails = false;
    bool reportDuringCancel = false;  // a report completes the read as it is cancelled
    int cancels = 0;
    int flushes = 0;

    // The one overlapped read in progress.
    OVERLAPPED* pending = nullptr;
    // Where a report is copied when it arrives. It belongs to the caller of Read, so nothing may
    // be written here once the read is done or cancelled.
    uint8_t* pendingBuffer = nullptr;
    DWORD pendingSize = 0;
    // The operation is over but not yet collected. With pending set, false means still waiting and
    // true means Result can fetch it; Result then clears pending.
    bool done = false;
    bool cancelled = false;
    DWORD transferred = 0;
    // Manual reset: it stays signalled until Result collects the operation, so a thread that
    // starts waiting late still sees the read.
    HANDLE readPending = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    ~Driver() { CloseHandle(readPending); }

    // A report from the device: completes the read in progress, else is queued.
    void Deliver(const Bytes& report) {
        std::lock_guard lock(mutex);
        // A read that is done but not collected must not take a second report over its first, so
        // that one is queued.
        if (pending != nullptr && !done) {
            Complete(report);
        } else {
            queued.push_back(report);
        }
    }

    // The caller holds the mutex, which is not recursive, and has made sure that a read is
    // pending.
    void Complete(const Bytes& report) {
        // Reports longer than the buffer are cut. Shorter ones leave its tail untouched, so
        // clearing that is up to the transport.
        transferred = DWORD(std::min<size_t>(report.size(), pendingSize));
        std::copy_n(report.begin(), transferred, pendingBuffer);
        done = true;
        SetEvent(pending->hEvent);
    }

    // Turns false as soon as the read completes or is cancelled, even before Result is called.
    // From then on the driver no longer uses the buffer.
    bool ReadOutstanding() {
        std::lock_guard lock(mutex);
        return pending != nullptr && !done;
    }
};

class FakeHidIo : public win::HidIo {
  public:
    explicit FakeHidIo(std::shared_ptr<Driver> driver) : m_driver(std::move(driver)) {}

    BOOL Write(const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) override {
        Driver& d = *m_driver;
        std::lock_guard lock(d.mutex);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Recorded before the outcome is chosen, so failed writes are listed too and an empty list
        // proves that Write was never called.
        d.written.emplace_back(bytes, bytes + size);
        switch (d.writeMode) {
            case Driver::WriteMode::Complete:
                *written = size;
                return TRUE;
            case Driver::WriteMode::Short:
                *written = size - 1;
                return TRUE;
            case Driver::WriteMode::Fail:
                SetLastError(ERROR_DEVICE_NOT_CONNECTED);
                return FALSE;
            case Driver::WriteMode::Pending:
                // Writes borrow the slot that reads use, so no read may be in progress here. The
                // write is already done when the call returns, but the caller learns that only
                // through Result.
                d.pending = overlapped;
                d.done = true;
                // Left over from an earlier cancelled read, a true here would make Result report
                // this write as aborted.
                d.cancelled = false;
                d.transferred = size;
                SetEvent(overlapped->hEvent);
                SetLastError(ERROR_IO_PENDING);
                return FALSE;
        }
        return FALSE;
    }

    BOOL Read(void* data, DWORD size, DWORD* read, OVERLAPPED* overlapped) override {
        Driver& d = *m_driver;
        std::lock_guard lock(d.mutex);
        // Checked before the queue, so a waiting report cannot hide the failure.
        if (d.readFails) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        if (!d.queued.empty()) {
            // Done at once, as the driver does with a report in its buffer.
            const Bytes report = d.queued.front();
            d.queued.pop_front();
            *read = DWORD(std::min<size_t>(report.size(), size));
            std::copy_n(report.begin(), *read, static_cast<uint8_t*>(data));
            // The event is set although the read finished at once. The slot stays empty, so the
            // byte count comes back through read and not through Result.
            SetEvent(overlapped->hEvent);
            return TRUE;
        }
        d.pending = overlapped;
        d.pendingBuffer = static_cast<uint8_t*>(data);
        d.pendingSize = size;
        d.done = false;
        d.cancelled = false;
        d.transferred = 0;
        // Raised only when the slot is filled, so a test thread that wakes on it can deliver or
        // abort straight away.
        SetEvent(d.readPending);
        // Set last, so that no other call can replace the code the transport is about to read.
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    BOOL Result(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) override {
        Driver& d = *m_driver;
        // The wait comes before the lock. Deliver and Cancel need the mutex to signal this event,
        // so waiting with it held would deadlock.
        if (wait) {
            WaitForSingleObject(overlapped->hEvent, INFINITE);
        }
        std::lock_guard lock(d.mutex);
        if (d.pending != overlapped || !d.done) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The slot is freed before the cancelled check, so an aborted read lets go of it as well.
        d.pending = nullptr;
        ResetEvent(d.readPending);
        if (d.cancelled) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        *transferred = d.transferred;
        return TRUE;
    }

    BOOL Cancel(OVERLAPPED* overlapped) override {
        Driver& d = *m_driver;
        std::lock_guard lock(d.mutex);
        ++d.cancels;
        // A finished operation cannot be cancelled. Its result stays in place for Result to
        // collect.
        if (d.pending != overlapped || d.done) {
            SetLastError(ERROR_NOT_FOUND);
            return FALSE;
        }
        // The race in which data beats the cancel: Cancel returns TRUE, yet Result then succeeds
        // with 65 bytes. The 0xEE filling would stand out if it reached a later read.
        if (d.reportDuringCancel) {
            d.Complete(Bytes(65, 0xEE));
            return TRUE;
        }
        // The cancelled read still counts as done and signals its event, so a caller waiting in
        // Result wakes up and gets ERROR_OPERATION_ABORTED.
        d.done = true;
        d.cancelled = true;
        SetEvent(overlapped->hEvent);
        return TRUE;
    }

    BOOL FlushInput() override {
        Driver& d = *m_driver;
        std::lock_guard lock(d.mutex);
        ++d.flushes;
        // Only queued reports are dropped; a read in progress goes on waiting.
        d.queued.clear();
        return TRUE;
    }

  private:
    std::shared_ptr<Driver> m_driver;
};

struct Rig {
    // Declared before the transport, whose double is built from it. Sharing it lets the tests set
    // modes and inspect what was sent.
    std::shared_ptr<Driver> driver = std::make_shared<Driver>();
    std::unique_ptr<win::WinHidTransport> transport;

    explicit Rig(DWORD outputLength = 65, DWORD inputLength = 65)
        : transport(std::make_unique<win::WinHidTransport>(std::make_unique<FakeHidIo>(driver),
                                                           outputLength, inputLength)) {}
};

// Byte 0 is the report ID, 0, and the rest counts up from first: Answer(0x40) holds 0x40 to 0x7F
// in bytes 1 to 64, and Answer(0x80, 10) ends with 0x88.
Bytes Answer(uint8_t first, size_t size = 65) {
    Bytes report(size, 0);
    for (size_t i = 1; i < size; ++i) {
        report[i] = uint8_t(first + i - 1);
    }
    return report;
}

// Each byte holds its own index, so data shifted by one place would not compare equal.
HidReport Request() {
    HidReport report{};
    for (size_t i = 1; i < report.size(); ++i) {
        report[i] = uint8_t(i);
    }
    return report;
}

}  // namespace

TEST(WinHidTransport, WritesTheOutputReportLengthReportIdFirst) {
    const struct {
        const char* name;
        DWORD capsLength;
        size_t written;
    } rows[] = {
        {"65-byte reports", 65, 65},
        {"capabilities unreadable: 65", 0, 65},
        {"longer output report, zero-padded", 70, 70},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(row.capsLength, row.capsLength);
        const HidReport request = Request();
        ASSERT_TRUE(rig.transport->WriteReport(request));
        ASSERT_EQ(rig.driver->written.size(), 1u);
        const Bytes& sent = rig.driver->written[0];
        ASSERT_EQ(sent.size(), row.written);
        EXPECT_TRUE(std::equal(request.begin(), request.end(), sent.begin()));
        // With 65 bytes sent this range is empty and the check holds trivially. With 70 it covers
        // the five padding bytes.
        EXPECT_TRUE(std::all_of(sent.begin() + 65, sent.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(WinHidTransport, WriteOutcomes) {
    const struct {
        const char* name;
        Driver::WriteMode mode;
        bool ok;
    } rows[] = {
        {"done at once", Driver::WriteMode::Complete, true},
        {"done later", Driver::WriteMode::Pending, true},
        {"short write", Driver::WriteMode::Short, false},
        {"device gone", Driver::WriteMode::Fail, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.driver->writeMode = row.mode;
        // The pending row passes only if the transport takes ERROR_IO_PENDING as a write under
        // way, and the short row only if it compares the count with the size.
        EXPECT_EQ(rig.transport->WriteReport(Request()), row.ok);
    }
}

TEST(WinHidTransport, ReadsReportsQueuedOrLate) {
    Rig rig;
    // Queued before the read: taken at once, byte 0 the report ID.
    rig.driver->Deliver(Answer(0x40));
    // A short report leaves the rest of the buffer zero.
    rig.driver->Deliver(Answer(0x80, 10));
    HidReport report{};
    ASSERT_TRUE(rig.transport->ReadReport(report, 1000ms));
    EXPECT_EQ(Bytes(report.begin(), report.end()), Answer(0x40));
    // Filled with a marker, so that bytes the short report does not cover show up unless the
    // transport clears them.
    report.fill(0x33);
    ASSERT_TRUE(rig.transport->ReadReport(report, 1000ms));
    Bytes expected = Answer(0x80, 10);
    expected.resize(65, 0);
    EXPECT_EQ(Bytes(report.begin(), report.end()), expected);

    // Arriving while the read waits.
    std::thread device([&] {
        // Waiting for the read to be pending makes the report arrive in the middle of it. The two
        // reads above were served from the queue and never raised this event.
        WaitForSingleObject(rig.driver->readPending, INFINITE);
        rig.driver->Deliver(Answer(0x11));
    });
    const bool ok = rig.transport->ReadReport(report, 60s);
    // Joined before the assertion, because a failed ASSERT returns at once and destroying a
    // running std::thread ends the program.
    device.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(report.begin(), report.end()), Answer(0x11));
    EXPECT_EQ(rig.driver->cancels, 0);
}

TEST(WinHidTransport, ReadGivesUpAtItsLimit) {
    for (bool reportDuringCancel : {false, true}) {
        SCOPED_TRACE(reportDuringCancel ? "report arrives as the read is cancelled"
                                        : "nothing arrives");
        Rig rig;
        rig.driver->reportDuringCancel = reportDuringCancel;
        HidReport report{};
        // False in both cases: a report that completes the read during the cancel is too late and
        // is dropped.
        EXPECT_FALSE(rig.transport->ReadReport(report, 20ms));
        EXPECT_EQ(rig.driver->cancels, 1);
        // The driver let go of the buffer before the read returned.
        EXPECT_FALSE(rig.driver->ReadOutstanding());

        // The next answer is the next read's, not a leftover.
        rig.driver->Deliver(Answer(0x21));
        // In the second case the 65 bytes of 0xEE from the cancelled read must not turn up here.
        ASSERT_TRUE(rig.transport->ReadReport(report, 1000ms));
        EXPECT_EQ(Bytes(report.begin(), report.end()), Answer(0x21));
    }
}

TEST(WinHidTransport, AbortEndsAWaitingReadAndEveryLaterCall) {
    Rig rig;
    std::thread closer([&] {
        WaitForSingleObject(rig.driver->readPending, INFINITE);
        rig.transport->Abort();
    });
    HidReport report{};
    // Without the abort this read would wait an hour (ctest's limit ends it first).
    EXPECT_FALSE(rig.transport->ReadReport(report, std::chrono::hours(1)));
    closer.join();
    EXPECT_FALSE(rig.driver->ReadOutstanding());

    // With a report ready in the queue, the next read can fail only because of the abort and not
    // for lack of input.
    rig.driver->Deliver(Answer(0x31));
    EXPECT_FALSE(rig.transport->ReadReport(report, 1000ms));
    EXPECT_FALSE(rig.transport->WriteReport(Request()));
    rig.transport->DiscardInput();
    // The refused calls stopped inside the transport: neither a write nor a flush reached the
    // driver.
    EXPECT_TRUE(rig.driver->written.empty());
    EXPECT_EQ(rig.driver->flushes, 0);
}

TEST(WinHidTransport, ReadFailureAndDiscardedInput) {
    Rig rig;
    rig.driver->Deliver(Answer(0x51));
    rig.driver->Deliver(Answer(0x52));
    rig.transport->DiscardInput();
    EXPECT_EQ(rig.driver->flushes, 1);
    HidReport report{};
    // Both queued reports are gone, so this read runs into its limit.
    EXPECT_FALSE(rig.transport->ReadReport(report, 10ms));

    // From here on ReadFile itself fails, and the error text has to start with that name: rfind
    // from position 0 matches only at the start.
    rig.driver->readFails = true;
    EXPECT_FALSE(rig.transport->ReadReport(report, 1000ms));
    // The system's reason comes along for --trace and the command line.
    EXPECT_EQ(rig.transport->ErrorText().rfind("ReadFile: ", 0), 0u) << rig.transport->ErrorText();
}

namespace {

// A WM_DEVICECHANGE as the system sends it for a device interface.
Bytes InterfaceBroadcast(const std::string& path, DWORD deviceType = DBT_DEVTYP_DEVICEINTERFACE) {
    const std::wstring name = WideFromUtf8(path);
    // The structure already has room for one character of the name, which serves the terminator,
    // so only the name's own length is added.
    Bytes buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(wchar_t));
    auto* data = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    data->dbcc_size = DWORD(buffer.size());
    data->dbcc_devicetype = deviceType;
    std::copy(name.begin(), name.end(), data->dbcc_name);
    data->dbcc_name[name.size()] = L'\0';
    return buffer;
}

}  // namespace

TEST(WinDeviceEvents, WindowTurnsDeviceChangesIntoEvents) {
    std::mutex mutex;
    std::vector<DeviceEvent> events;
    DWORD handlerThread = 0;
    // Declared after the mutex and the list its handler captures by reference, so it is destroyed
    // before them.
    win::WinDeviceEvents watcher;
    ASSERT_TRUE(watcher.Start([&](const DeviceEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        handlerThread = GetCurrentThreadId();
    })) << MSG_DEVICE_EVENTS_FAILED;
    // A second watcher finds the window class registered and works as well.
    win::WinDeviceEvents second;
    ASSERT_TRUE(second.Start([](const DeviceEvent&) {}));
    // Stopped before the search below, so that the search finds the first watcher's window.
    second.Stop();

    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, win::WinDeviceEvents::WINDOW_CLASS, nullptr);
    ASSERT_NE(window, nullptr);

    // The path contains characters outside ASCII, so it must survive the way from UTF-8 to wide
    // text and back unchanged.
    const std::string path =
        "\\\\?\\hid#vid_0484&pid_1001#7&程序&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    Bytes arrival = InterfaceBroadcast(path);
    Bytes removal = InterfaceBroadcast(path);
    Bytes volume = InterfaceBroadcast("E:", DBT_DEVTYP_VOLUME);
    // SendMessage returns once the window's own thread has handled it.
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                           reinterpret_cast<LPARAM>(arrival.data())),
              TRUE);
    // The same arrival code but for a volume, so the device type has to be checked too; no event
    // may follow.
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                 reinterpret_cast<LPARAM>(volume.data()));
    // A query only asks whether the device may go. It must not count as a removal, so four
    // messages give two events.
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                 reinterpret_cast<LPARAM>(removal.data()));
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(removal.data()));

    watcher.Stop();
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, win::WinDeviceEvents::WINDOW_CLASS, nullptr),
              nullptr);
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action, DeviceEvent::Action::Arrival);
    EXPECT_EQ(events[0].path, path);
    EXPECT_EQ(events[1].action, DeviceEvent::Action::Removal);
    EXPECT_EQ(events[1].path, path);
    // The handler runs on the watcher's own thread, not on the one that sent the messages, so
    // whatever it touches needs a lock.
    EXPECT_NE(handlerThread, GetCurrentThreadId());
}
