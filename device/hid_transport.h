#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "device/raw_hid.h"
#include "link/transport.h"

namespace tarvex {

// A programmer behind the platform's raw HID calls.
class HidTransport : public Transport {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Reads wait in slices of this length so that Abort() ends them promptly:
    // the raw read cannot be interrupted from another thread.
    static constexpr int READ_SLICE_MS = 50;

    // `now` measures the read limits; tests pass a clock that the double moves.
    explicit HidTransport(std::unique_ptr<RawHidDevice> device,
                          Clock now = std::chrono::steady_clock::now);

    bool WriteReport(const HidReport& report) override;
    bool ReadReport(HidReport& report, std::chrono::milliseconds timeout) override;
    void DiscardInput() override;
    void Abort() override { m_aborted = true; }
    std::string ErrorText() const override { return m_error; }

  private:
    std::unique_ptr<RawHidDevice> m_device;
    Clock m_now;
    std::atomic<bool> m_aborted{false};
    std::string m_error;
};

// HID devices through a raw HID API; the system's one or a test double.
class HidDeviceBackend : public DeviceBackend {
  public:
    explicit HidDeviceBackend(std::unique_ptr<RawHidApi> api,
                              HidTransport::Clock now = std::chrono::steady_clock::now);

    std::vector<DeviceInfo> Enumerate() override;
    std::unique_ptr<Transport> Open(const std::string& path) override;
    // Why the last Open failed.
    std::string OpenError() const override { return m_openError; }
    bool OpenWantsUdevRule() const override;

  private:
    std::unique_ptr<RawHidApi> m_api;
    HidTransport::Clock m_now;
    std::string m_openError;
};

}  // namespace tarvex
