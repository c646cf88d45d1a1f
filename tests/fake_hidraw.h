#pragma once

// A double of the raw HID calls that behaves like Linux hidraw under hidapi:
// a write takes the report ID in byte 0 and returns the bytes written; input
// reports come without their ID, 64 bytes each, queued at the time the device
// sends them. The device behind it is the simulated programmer's model. Time
// is the double's own: a read that waits moves it on, so a test reaches a
// read's limit without waiting for it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "device/hid_transport.h"
#include "sim/sim_programmer.h"

namespace tarvex::testing {

class FakeHidraw : public RawHidApi {
  public:
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<SimProgrammer> programmer = std::make_shared<SimProgrammer>();

    // Faults of the platform, for the next calls.
    int shortWrite = -1;        // >= 0: a write returns this count and sends nothing
    bool writeError = false;    // a write returns -1
    int readErrors = 0;         // so many next reads return -1
    int duplicateCommand = -1;  // the answer to this command is sent twice
    std::string errorText = "Broken pipe";
    bool openFails = false;
    // How long the device takes to answer a command.
    std::function<Clock::duration(uint8_t command)> answerDelay = [](uint8_t) {
        return Clock::duration(0);
    };
    // Reads block for real (up to their slice) until Wake(), as poll() would.
    bool blockingReads = false;

    std::vector<std::vector<uint8_t>> written;  // every write as it reached the device
    int reads = 0;                              // read calls that waited

    Clock::time_point Now() {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void Advance(Clock::duration d) {
        std::lock_guard lock(m_mutex);
        m_now += d;
    }
    size_t Queued() {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const Input& input : m_input) {
            n += input.due <= m_now ? 1 : 0;
        }
        return n;
    }
    void Wake() {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_wake.notify_all();
    }
    // Until a read waits, or Wake() was called.
    void WaitForRead() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return reads > 0 || m_woken; });
    }

    // A backend over this double, with its clock.
    std::unique_ptr<HidDeviceBackend> Backend() {
        return std::make_unique<HidDeviceBackend>(std::make_unique<Forward>(*this),
                                                  [this] { return Now(); });
    }

    // What hidapi lists: a mouse and the programmer, with what each tells of
    // itself (serial number, USB port).
    std::vector<DeviceInfo> devices = {{"/dev/hidraw0", 0x046D, 0xC077},
                                       {"/dev/hidraw1", 0x0484, 0x1001}};

    std::vector<DeviceInfo> Enumerate() override { return devices; }

    std::unique_ptr<RawHidDevice> Open(const std::string& path, std::string& error) override {
        if (openFails || path != "/dev/hidraw1") {
            error = "Permission denied";
            return nullptr;
        }
        return std::make_unique<Device>(*this);
    }

  private:
    class Forward : public RawHidApi {
      public:
        explicit Forward(FakeHidraw& owner) : m_owner(owner) {}
        std::vector<DeviceInfo> Enumerate() override { return m_owner.Enumerate(); }
        std::unique_ptr<RawHidDevice> Open(const std::string& path, std::string& error) override {
            return m_owner.Open(path, error);
        }

      private:
        FakeHidraw& m_owner;
    };

    struct Input {
        Clock::time_point due;
        std::vector<uint8_t> data;
    };

    class Device : public RawHidDevice {
      public:
        explicit Device(FakeHidraw& owner) : m_owner(owner) {}
        int Write(const uint8_t* data, size_t length) override {
            return m_owner.Write(data, length);
        }
        int Read(uint8_t* data, size_t length, int ms) override {
            return m_owner.Read(data, length, ms);
        }
        std::string ErrorText() override { return m_owner.errorText; }

      private:
        FakeHidraw& m_owner;
    };

    int Write(const uint8_t* data, size_t length) {
        if (writeError) {
            return -1;
        }
        if (shortWrite >= 0) {
            return shortWrite;
        }
        written.emplace_back(data, data + length);
        // hidraw sends byte 0 as the report ID; the programmer has only report 0
        // with 64 bytes of data and stalls on anything else.
        if (length != HID_REPORT_LENGTH || data[0] != 0) {
            return -1;
        }
        HidReport request{};
        std::copy(data, data + length, request.begin());
        HidReport response{};
        if (programmer->Receive(request, response) != SimProgrammer::WriteOutcome::Respond) {
            return -1;
        }
        std::lock_guard lock(m_mutex);
        const Input input{m_now + answerDelay(request[1]),
                          std::vector<uint8_t>(response.begin() + 1, response.end())};
        m_input.push_back(input);
        if (request[1] == duplicateCommand) {
            m_input.push_back(input);
        }
        m_wake.notify_all();
        return int(length);
    }

    int Read(uint8_t* data, size_t length, int ms) {
        if (readErrors > 0) {
            --readErrors;
            return -1;
        }
        std::unique_lock lock(m_mutex);
        if (ms > 0) {
            ++reads;
            m_wake.notify_all();
        }
        const auto limit = m_now + std::chrono::milliseconds(ms);
        if (!m_input.empty() && m_input.front().due <= limit) {
            m_now = std::max(m_now, m_input.front().due);
            const std::vector<uint8_t> report = m_input.front().data;
            m_input.pop_front();
            const size_t n = std::min(length, report.size());
            std::copy_n(report.begin(), n, data);
            return int(n);
        }
        if (blockingReads && ms > 0) {
            m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_woken; });
        }
        m_now = limit;
        return 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    Clock::time_point m_now = Clock::time_point() + std::chrono::hours(1);
    std::deque<Input> m_input;
};

}  // namespace tarvex::testing
