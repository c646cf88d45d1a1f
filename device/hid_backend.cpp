#include "device/hid_backend.h"
#include "device/platform_backend.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tarvex {

namespace {

// Reads wait in short slices so that Abort() ends them promptly; hidapi has
// no way to interrupt a blocking read from another thread.
constexpr int kReadSliceMs = 50;

class HidTransport : public Transport {
  public:
    explicit HidTransport(hid_device* device) : m_device(device) {}
    ~HidTransport() override { hid_close(m_device); }

    bool WriteReport(const HidReport& report) override {
        if (m_aborted) {
            return false;
        }
        // Report ID 0 in byte 0: the programmer uses no numbered reports.
        return hid_write(m_device, report.data(), report.size()) >= 0;
    }

    bool ReadReport(HidReport& report, std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        uint8_t data[HID_REPORT_LENGTH];
        for (;;) {
            if (m_aborted) {
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            const int slice = int(std::min<int64_t>(left.count(), kReadSliceMs));
            const int n = hid_read_timeout(m_device, data, sizeof data, slice);
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                continue;
            }
            // hidraw delivers unnumbered reports without their ID; the data
            // always starts at byte 1 of the buffer.
            report.fill(0);
            const size_t used = std::min<size_t>(size_t(n), HID_REPORT_LENGTH - 1);
            std::memcpy(&report[1], data, used);
            return true;
        }
    }

    void Abort() override { m_aborted = true; }

  private:
    hid_device* m_device;
    std::atomic<bool> m_aborted{false};
};

}  // namespace

HidDeviceBackend::HidDeviceBackend() {
    hid_init();
}

HidDeviceBackend::~HidDeviceBackend() {
    hid_exit();
}

std::vector<DeviceInfo> HidDeviceBackend::Enumerate() {
    std::vector<DeviceInfo> list;
    hid_device_info* all = hid_enumerate(0, 0);
    for (const hid_device_info* d = all; d != nullptr; d = d->next) {
        list.push_back({d->path ? d->path : "", d->vendor_id, d->product_id});
    }
    hid_free_enumeration(all);
    return list;
}

std::unique_ptr<Transport> HidDeviceBackend::Open(const std::string& path) {
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) {
        return nullptr;
    }
    return std::make_unique<HidTransport>(device);
}

std::unique_ptr<DeviceBackend> CreatePlatformDeviceBackend() {
    return std::make_unique<HidDeviceBackend>();
}

}  // namespace tarvex
