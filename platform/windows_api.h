#pragma once

// <windows.h> without its min and max macros, which break std::min/max.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
