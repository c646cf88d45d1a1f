/*
 * Connects the raw HID interface to hidapi and udev on Linux. Enumeration walks hidapi's device
 * list, turns each serial number into UTF-8 and asks udev for the USB port behind the node;
 * HidDeviceBackend then assigns identities over the whole list. Opening wraps hidapi's handle in
 * an object that closes it, and the transport above does its reads and writes through that object.
 * Hot-plug events take a separate way, straight from udev.
 */
#include "device/hid_backend.h"

#include <hidapi/hidapi.h>
#include <libudev.h>
#include <sys/stat.h>

#include <mutex>

#include "device/hid_transport.h"
#include "device/system_backend.h"
#include "device/udev_events.h"

namespace tarvex {

namespace {

// A null text still yields words, so an error message built from it does not end up blank.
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

// hidapi's wide text (a serial number) as UTF-8.
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        // wchar_t holds a whole code point on Linux, so units need no pairing. U+00E9 takes the
        // two-byte branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9. Values from 0x110000 up
        // match no branch and are dropped.
        const auto c = uint32_t(*text);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The USB port of a hidraw node as the kernel names its USB device: bus and
// ports, "1-4.2" (bus 1, port 4 of the root hub, port 2 of the hub there).
// Empty when udev does not know it, as for a Bluetooth device.
std::string UsbPortOf(udev* context, const char* node) {
    struct stat st {};
    // The lookup below goes by device number, and st_rdev names a device only for a device node;
    // hence the character-device test.
    if (context == nullptr || node == nullptr || ::stat(node, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return {};
    }
    udev_device* device = udev_device_new_from_devnum(context, 'c', st.st_rdev);
    if (device == nullptr) {
        return {};
    }
    std::string port;
    // Owned by `device`.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        // With busnum "1" and devpath "4.2" the port becomes "1-4.2". These strings belong to the
        // udev device, so they are copied into `port` before the unref below.
        const char* bus = udev_device_get_sysattr_value(usb, "busnum");
        const char* ports = udev_device_get_sysattr_value(usb, "devpath");
        if (bus != nullptr && ports != nullptr) {
            port = std::string(bus) + "-" + ports;
        } else if (const char* name = udev_device_get_sysname(usb)) {
            port = name;
        }
    }
    udev_device_unref(device);
    return port;
}

class HidapiDevice : public RawHidDevice {
  public:
    // Takes over an open handle; the destructor closes it, so nobody else may.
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
        // The flag is shared by all instances, so a second backend in the process does not
        // initialise hidapi again.
        static std::once_flag once;
        std::call_once(once, [] { hid_init(); });
    }

    std::vector<DeviceInfo> Enumerate() override {
        std::vector<DeviceInfo> list;
        // Without a udev context the devices are still listed, only with empty ports.
        udev* context = udev_new();
        // Zero for vendor and product matches every HID device; picking out the programmers is
        // left to the callers. Path and serial number point into this list and are copied before
        // it is freed.
        hid_device_info* all = hid_enumerate(0, 0);
        for (const hid_device_info* d = all; d != nullptr; d = d->next) {
            list.push_back({d->path ? d->path : "", d->vendor_id, d->product_id,
                            Utf8(d->serial_number), UsbPortOf(context, d->path)});
        }
        hid_free_enumeration(all);
        if (context != nullptr) {
            udev_unref(context);
        }
        return list;
    }

    std::unique_ptr<RawHidDevice> Open(const std::string& path, std::string& error) override {
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            // There is no handle after a failed open, so hidapi's global error is asked.
            // HidDeviceBackend searches this text for the refusal of access.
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
