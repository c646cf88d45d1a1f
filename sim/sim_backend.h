#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/device_backend.h"
#include "sim/sim_programmer.h"

namespace tarvex {

// Simulated HID devices: programmers (and other devices) that tests and the
// demo plug in and pull out.
class SimDeviceBackend : public DeviceBackend {
  public:
    // Adds a device; a programmer when `programmer` is given. `openable` false
    // makes Open fail, as a device without access rights does.
    void Plug(const DeviceInfo& info, std::shared_ptr<SimProgrammer> programmer = {},
              bool openable = true);
    // Removes the device and cuts its programmer's cable.
    void Unplug(const std::string& path);

    std::vector<DeviceInfo> Enumerate() override;
    std::unique_ptr<Transport> Open(const std::string& path) override;

  private:
    struct Entry {
        DeviceInfo info;
        std::shared_ptr<SimProgrammer> programmer;
        bool openable = true;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_devices;
};

}  // namespace tarvex
