#include "device/device_backend.h"

namespace tarvex {

std::optional<FoundProgrammer> FindProgrammer(DeviceBackend& backend) {
    for (const DeviceInfo& info : backend.Enumerate()) {
        if (info.vendorId != PROGRAMMER_VID || info.productId != PROGRAMMER_PID) {
            continue;
        }
        auto transport = backend.Open(info.path);
        if (!transport) {
            continue;
        }
        return FoundProgrammer{info.path, std::make_shared<ProgrammerLink>(std::move(transport))};
    }
    return std::nullopt;
}

bool SameDevicePath(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace tarvex
