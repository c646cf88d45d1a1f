/*
 * Compares two device paths byte by byte, folding only the letters A-Z, so the outcome does not
 * depend on the locale.
 */
#include "device/device_backend.h"

namespace tarvex {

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
