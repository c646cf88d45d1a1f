#include "platform/local_time.h"

#include <cstdint>

namespace tarvex {

namespace {

bool LocalTimeOf(std::time_t when, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &when) == 0;
#else
    return localtime_r(&when, &out) != nullptr;
#endif
}

bool UtcTimeOf(std::time_t when, std::tm& out) {
#ifdef _WIN32
    return gmtime_s(&out, &when) == 0;
#else
    return gmtime_r(&when, &out) != nullptr;
#endif
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t SecondsOf(const std::tm& t) {
    return DaysFromCivil(int64_t(t.tm_year) + 1900, t.tm_mon + 1, t.tm_mday) * 86400 +
           t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

}  // namespace

bool LocalTimeNow(std::tm& out) {
    std::tm local{};
    if (!LocalTimeOf(std::time(nullptr), local)) {
        return false;
    }
    out = local;
    return true;
}

bool LocalTimeAndOffsetNow(std::tm& out, long& utcOffsetSeconds) {
    // The offset from the two broken-down times of one instant: strftime's %z
    // gives a zone name, or nothing, in the Windows C library.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    if (!LocalTimeOf(now, local) || !UtcTimeOf(now, utc)) {
        return false;
    }
    out = local;
    utcOffsetSeconds = long(SecondsOf(local) - SecondsOf(utc));
    return true;
}

}  // namespace tarvex
