#include "device/device_backend.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tarvex {

namespace {

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool SameDevicePath(const std::string& a, const std::string& b) {
    if (SameTextIgnoringCase(a, b)) {
        return true;
    }
#ifdef _WIN32
    return false;
#else
    // Looked at, not opened: two names of one node are one device.
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
        return false;
    }
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) {
        return sa.st_rdev == sb.st_rdev;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

void AssignIdentities(std::vector<DeviceInfo>& devices) {
    for (DeviceInfo& device : devices) {
        const bool shared =
            !device.serial.empty() &&
            std::count_if(devices.begin(), devices.end(), [&](const DeviceInfo& other) {
                return other.serial == device.serial && other.vendorId == device.vendorId &&
                       other.productId == device.productId;
            }) > 1;
        if (!device.serial.empty() && !shared) {
            device.identity = device.serial;
        } else if (!device.port.empty()) {
            device.identity = "usb:" + device.port;
        } else {
            device.identity.clear();
        }
    }
}

bool DeviceNamed(const DeviceInfo& device, const std::string& name) {
    return SameDevicePath(device.path, name) ||
           (!device.identity.empty() && device.identity == name);
}

}  // namespace tarvex
