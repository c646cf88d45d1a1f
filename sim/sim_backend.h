#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/device_backend.h"
#include "sim/sim_programmer.h"

namespace tarvex {

// Simulated HID devices: programmers (and other devices) that tests and the
// demo plug in and pull out. Plug and Unplug report arrival and removal to
// every started DeviceEvents of this backend, on the caller's thread.
class SimDeviceBackend : public DeviceBackend {
  public:
    SimDeviceBackend() = default;
    ~SimDeviceBackend() override;
    SimDeviceBackend(const SimDeviceBackend&) = delete;
    SimDeviceBackend& operator=(const SimDeviceBackend&) = delete;

    // Adds a device; a programmer when `programmer` is given. `openable` false
    // makes Open fail, as a device without access rights does.
    void Plug(const DeviceInfo& info, std::shared_ptr<SimProgrammer> programmer = {},
              bool openable = true);
    // Removes the device and cuts its programmer's cable.
    void Unplug(const std::string& path);

    // One step of a plug schedule: at `atMs` from its start the device
    // arrives (first programming `used` chips, as one back from the line
    // would have) or leaves.
    struct TimedPlug {
        uint64_t atMs = 0;
        bool arrive = true;
        DeviceInfo info;
        std::shared_ptr<SimProgrammer> programmer;
        uint32_t used = 0;
    };
    // Plugs and unplugs on `schedule`, timed from now: the steps due at once
    // before this returns, the others on a thread of the backend's own, which
    // its destruction ends. Once.
    void Follow(std::vector<TimedPlug> schedule);

    std::vector<DeviceInfo> Enumerate() override;
    std::unique_ptr<Transport> Open(const std::string& path) override;
    std::string OpenError() const override;
    bool OpenWantsUdevRule() const override;
    std::unique_ptr<DeviceEvents> CreateEvents() override;

    // The shared end of one DeviceEvents: its handler, under its own lock so
    // that Stop() waits for a delivery in progress.
    struct Listener {
        std::mutex mutex;
        DeviceEvents::Handler handler;
    };

  private:
    void Deliver(const DeviceEvent& event);
    void Step(const TimedPlug& step);

    struct Entry {
        DeviceInfo info;
        std::shared_ptr<SimProgrammer> programmer;
        bool openable = true;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_devices;
    std::string m_openError;
    std::vector<std::weak_ptr<Listener>> m_listeners;

    std::mutex m_followMutex;
    std::condition_variable m_followWake;
    bool m_followStop = false;
    std::thread m_follower;
};

}  // namespace tarvex
