#pragma once

#include <ctime>

namespace tarvex {

// The local time now; false (and `out` untouched) when the C library cannot
// tell it.
bool LocalTimeNow(std::tm& out);

}  // namespace tarvex
