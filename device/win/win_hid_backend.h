#pragma once

#include "device/device_backend.h"

namespace tarvex {

// HID devices through SetupAPI and the HID class driver.
class WinHidDeviceBackend : public DeviceBackend {
  public:
    // Present and active HID interfaces in the system's order, with the IDs
    // read through a query-only open (so that devices that refuse reading and
    // writing, such as keyboards, still show up for `list`).
    std::vector<DeviceInfo> Enumerate() override;
    // Opens for reading and writing, shared, overlapped.
    std::unique_ptr<Transport> Open(const std::string& path) override;
    std::string OpenError() const override { return m_openError; }
    std::unique_ptr<DeviceEvents> CreateEvents() override;

  private:
    std::string m_openError;
};

}  // namespace tarvex
