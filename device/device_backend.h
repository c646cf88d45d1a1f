#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device_events.h"
#include "link/link.h"

namespace tarvex {

constexpr uint16_t PROGRAMMER_VID = 0x0484;
constexpr uint16_t PROGRAMMER_PID = 0x1001;
inline constexpr const char* DEVICE_COMBO_TEXT = "Tarvex";

struct DeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // What the platform tells of the device itself, empty where it tells
    // nothing: its USB serial number, and the USB port it hangs on as bus and
    // ports ("1-4.2"; on Windows the USB device's instance id).
    std::string serial = {};
    std::string port = {};
    // Who the device is across plugs (AssignIdentities); empty when unknown.
    std::string identity = {};
};

// A programmer is known by its USB serial number where it reports one, else
// by the USB port it hangs on ("usb:1-4.2"), never by a node such as
// /dev/hidraw3 that renumbers on every plug. Devices that report one serial
// number between them (a maker's default) fall back to their ports.
void AssignIdentities(std::vector<DeviceInfo>& devices);

// Whether `name`, as a user gives it (--device), names this device: its path
// (SameDevicePath) or its identity.
bool DeviceNamed(const DeviceInfo& device, const std::string& name);

// The platform's HID devices: list the present ones, open one. hidapi on a
// real machine; simulated programmers in the demo and in tests.
class DeviceBackend {
  public:
    virtual ~DeviceBackend() = default;
    virtual std::vector<DeviceInfo> Enumerate() = 0;
    // nullptr when the device cannot be opened (e.g. no permission).
    virtual std::unique_ptr<Transport> Open(const std::string& path) = 0;
    // Why the last Open failed, in the platform's words; empty when unknown.
    virtual std::string OpenError() const { return {}; }
    // Whether the last Open was refused for want of access rights that the
    // udev rule grants (hidraw on Linux).
    virtual bool OpenWantsUdevRule() const { return false; }
    // Arrival and removal of this backend's devices; nullptr when the backend
    // has none to report.
    virtual std::unique_ptr<DeviceEvents> CreateEvents() { return nullptr; }
};

// Makes the backend a program works with. The main programs pass the system's
// own (MakeSystemDeviceBackend); tests pass simulated or empty ones, so that no
// test ever opens a real programmer.
using DeviceBackendFactory = std::function<std::unique_ptr<DeviceBackend>()>;

struct FoundProgrammer {
    std::string path;
    std::shared_ptr<ProgrammerLink> link;
};

// The first programmer in the platform's order that opens; devices that cannot
// be opened are skipped. OpenProgrammers with no selection
// (device/open_programmers.h), for a caller that needs no reason.
std::optional<FoundProgrammer> FindProgrammer(DeviceBackend& backend);

// Whether two device paths name one device: the same text regardless of the
// case of A-Z (Windows interface paths), or, on Linux, two names of one
// device node, such as a symbolic link beside /dev/hidraw3. The one test of
// sameness for lookups, duplicates and removals alike.
bool SameDevicePath(const std::string& a, const std::string& b);

}  // namespace tarvex
