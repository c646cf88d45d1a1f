#pragma once

#include <thread>

#include "device/device_events.h"

struct udev;
struct udev_monitor;

namespace tarvex {

// Arrival and removal of hidraw devices from udev's monitor, on a thread of
// its own that waits in poll() on the monitor and on a wake-up for Stop().
class UdevDeviceEvents : public DeviceEvents {
  public:
    UdevDeviceEvents() = default;
    ~UdevDeviceEvents() override;
    UdevDeviceEvents(const UdevDeviceEvents&) = delete;
    UdevDeviceEvents& operator=(const UdevDeviceEvents&) = delete;

    bool Start(Handler handler) override;
    void Stop() override;

  private:
    void Run();
    void Release();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    int m_wake = -1;
    Handler m_handler;
    std::thread m_thread;
};

}  // namespace tarvex
