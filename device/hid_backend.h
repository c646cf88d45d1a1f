#pragma once

#include "device/raw_hid.h"

namespace tarvex {

// The raw HID calls of hidapi (hidraw on Linux).
std::unique_ptr<RawHidApi> MakeHidapiCalls();

}  // namespace tarvex
