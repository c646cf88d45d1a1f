#pragma once

#include <ctime>

namespace tarvex {

// The local time now; false (and `out` untouched) when the C library cannot
// tell it.
bool LocalTimeNow(std::tm& out);

// The local time now and its distance from UTC in seconds (east positive),
// taken from the same instant; false (and both untouched) when the C library
// cannot tell them.
bool LocalTimeAndOffsetNow(std::tm& out, long& utcOffsetSeconds);

}  // namespace tarvex
