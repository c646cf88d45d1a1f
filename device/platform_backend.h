#pragma once

#include <memory>

#include "device/device_backend.h"

namespace tarvex {

// The machine's own HID devices: hidapi and udev on Linux, the Win32 HID API
// on Windows. Everything above the device layer asks here and never names
// the platform.
std::unique_ptr<DeviceBackend> CreatePlatformDeviceBackend();

}  // namespace tarvex
