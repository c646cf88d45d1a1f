#pragma once

#include <memory>

#include "device/device_backend.h"

namespace tarvex {

// The machine's own HID devices and their hot-plug events (hidapi and udev on
// Linux). Only the main programs call this; everything else takes a backend.
std::unique_ptr<DeviceBackend> MakeSystemDeviceBackend();

}  // namespace tarvex
