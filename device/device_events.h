#pragma once

#include <functional>
#include <string>

namespace tarvex {

// What the window shows when Start() fails.
inline constexpr const char* MSG_DEVICE_EVENTS_FAILED = "RegisterDeviceNotification   failed";

struct DeviceEvent {
    enum class Action { Arrival, Removal } action;
    std::string path;  // the device path as the backend's Enumerate() names it
};

// Arrival and removal of HID devices. The platform delivers them on a thread
// of the device layer (udev monitor thread, message-only window thread); the
// receiver hands them over to its own thread.
class DeviceEvents {
  public:
    using Handler = std::function<void(const DeviceEvent&)>;

    virtual ~DeviceEvents() = default;

    // Starts delivering events to `handler`. False when the system would not
    // let us listen; hot-plug then does not work, but enumeration still does.
    virtual bool Start(Handler handler) = 0;

    // Once this returns, no handler call is running and none follows.
    // Called by the destructor of every implementation.
    virtual void Stop() = 0;
};

}  // namespace tarvex
