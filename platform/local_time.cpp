/*
 * Converts the clock into a local struct first and copies it to `out` only once the conversion has
 * succeeded.
 */
#include "platform/local_time.h"

namespace tarvex {

bool LocalTimeNow(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) {
        return false;
    }
#else
    if (localtime_r(&now, &local) == nullptr) {
        return false;
    }
#endif
    out = local;
    return true;
}

}  // namespace tarvex
