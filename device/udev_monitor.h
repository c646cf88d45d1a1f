#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/device_events.h"

struct udev;
struct udev_monitor;

namespace tarvex {

// Arrival and removal of hidraw devices. Poll fd() for readability (the
// desktop tool hands it to a QSocketNotifier), then call Receive().
class UdevMonitor {
  public:
    UdevMonitor();
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    bool IsValid() const { return m_monitor != nullptr; }
    int fd() const;
    // The next event, or nullopt when none is waiting or it is of no interest.
    std::optional<DeviceEvent> Receive();

  private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
};

}  // namespace tarvex
