#pragma once

#include "device/device_backend.h"

namespace tarvex {

// HID devices through hidapi (hidraw on Linux).
class HidDeviceBackend : public DeviceBackend {
  public:
    HidDeviceBackend();
    ~HidDeviceBackend() override;

    std::vector<DeviceInfo> Enumerate() override;
    std::unique_ptr<Transport> Open(const std::string& path) override;
};

}  // namespace tarvex
