#pragma once

// The HID class driver's headers as mingw-w64 ships them declare C functions
// without extern "C".
// clang-format off
#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on
