/*
 * Puts hidapi behind the raw HID interfaces and pairs it with udev hot-plug events to form the
 * system's backend. Enumerate() yields paths, and Open() turns one into a HidapiDevice that owns
 * the handle. hidapi's wide error texts are narrowed to plain strings on the way out.
 */
#include "device/hid_backend.h"

#include <hidapi/hidapi.h>

#include <mutex>

#include "device/hid_transport.h"
#include "device/system_backend.h"
#include "device/udev_events.h"

namespace tarvex {

namespace {

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) {
        return "unknown error";
    }
    std::string out;
    for (; *text != 0; ++text) {
        // hidapi's texts come from strerror and are ASCII in practice.
        out += *text < 0x80 ? char(*text) : '?';
    }
    return out;
}

// Closes its handle on destruction, so it must not be copied: a copy would close the same handle
// twice.
class HidapiDevice : public RawHidDevice {
  public:
    explicit HidapiDevice(hid_device* device) : m_device(device) {}
    ~HidapiDevice() override { hid_close(m_device); }

    int Write(const uint8_t* data, size_t length) override {
        return hid_write(m_device, data, length);
    }
    int Read(uint8_t* data, size_t length, int milliseconds) override {
        return hid_read_timeout(m_device, data, length, milliseconds);
    }
    std::string ErrorText() override { return Narrow(hid_error(m_device)); }

  private:
    hid_device* m_device;
};

class HidapiCalls : public RawHidApi {
  public:
    HidapiCalls() {
        // However many instances are made, hid_init runs once per process, and a concurrent
        // constructor waits until it has finished.
        static std::once_flag once;
        std::call_once(once, [] { hid_init(); });
    }

    std::vector<DeviceInfo> Enumerate() override {
        std::vector<DeviceInfo> list;
        hid_device_info* all = hid_enumerate(0, 0);
        for (const hid_device_info* d = all; d != nullptr; d = d->next) {
            // The path is copied into the list because hid_free_enumeration releases the nodes it
            // points into.
            list.push_back({d->path ? d->path : "", d->vendor_id, d->product_id});
        }
        hid_free_enumeration(all);
        return list;
    }

    std::unique_ptr<RawHidDevice> Open(const std::string& path, std::string& error) override {
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            // With no handle to ask, hidapi gives its global error for a null device.
            error = Narrow(hid_error(nullptr));
            return nullptr;
        }
        return std::make_unique<HidapiDevice>(device);
    }
};

class SystemBackend : public HidDeviceBackend {
  public:
    SystemBackend() : HidDeviceBackend(MakeHidapiCalls()) {}
    std::unique_ptr<DeviceEvents> CreateEvents() override {
        return std::make_unique<UdevDeviceEvents>();
    }
};

}  // namespace

std::unique_ptr<RawHidApi> MakeHidapiCalls() {
    return std::make_unique<HidapiCalls>();
}

std::unique_ptr<DeviceBackend> MakeSystemDeviceBackend() {
    return std::make_unique<SystemBackend>();
}

}  // namespace tarvex
