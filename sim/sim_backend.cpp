/*
 * Keeps a list of simulated devices in memory that can be plugged, unplugged, listed and opened.
 * Plug and Unplug change the list under m_mutex and then pass an event to Deliver, which calls the
 * handlers with that lock released. Follow drives the same two from a schedule, partly on the
 * caller's thread and partly on a follower thread that the destructor stops. The backend holds its
 * listeners weakly, so a subscription ends with its DeviceEvents object.
 */
#include "sim/sim_backend.h"

#include <algorithm>
#include <chrono>

namespace tarvex {

namespace {

// One subscription. Start and Stop swap the handler in the shared Listener under the mutex that
// Deliver holds during a call, so once Stop returns, no other thread is still inside the handler.
class SimDeviceEvents : public DeviceEvents {
  public:
    explicit SimDeviceEvents(std::shared_ptr<SimDeviceBackend::Listener> listener)
        : m_listener(std::move(listener)) {}
    ~SimDeviceEvents() override { Stop(); }

    bool Start(Handler handler) override {
        std::lock_guard lock(m_listener->mutex);
        m_listener->handler = std::move(handler);
        return true;
    }
    void Stop() override {
        std::lock_guard lock(m_listener->mutex);
        m_listener->handler = nullptr;
    }

  private:
    std::shared_ptr<SimDeviceBackend::Listener> m_listener;
};

}  // namespace

SimDeviceBackend::~SimDeviceBackend() {
    if (m_follower.joinable()) {
        {
            // Set under the mutex so that the follower cannot check the flag, miss the
            // notification and then sleep until its next due time. The join waits for a step
            // already running, since that step uses this object.
            std::lock_guard lock(m_followMutex);
            m_followStop = true;
        }
        m_followWake.notify_all();
        m_follower.join();
    }
}

void SimDeviceBackend::Step(const TimedPlug& step) {
    if (!step.arrive) {
        Unplug(step.info.path);
        return;
    }
    // Done before Plug, so a handler that opens the device on its arrival finds this already
    // applied.
    if (step.programmer && step.used > 0) {
        step.programmer->ProgramTargets(step.used);
    }
    Plug(step.info, step.programmer);
}

void SimDeviceBackend::Follow(std::vector<TimedPlug> schedule) {
    // Stable, so steps with equal times keep their given order: a removal and an arrival both at
    // 500 ms happen as listed.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const TimedPlug& a, const TimedPlug& b) { return a.atMs < b.atMs; });
    // Due times count from this one instant, so a slow step does not push back the later ones:
    // after steps at 100 and 250 ms, the second is still due 250 ms from here.
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0;
    // Steps at 0 ms run before Follow returns, so the caller's next Enumerate already shows them.
    for (; next < schedule.size() && schedule[next].atMs == 0; ++next) {
        Step(schedule[next]);
    }
    // The backend starts one follower in its lifetime; a later Follow then plays only its steps at
    // 0 ms.
    if (next == schedule.size() || m_follower.joinable()) {
        return;
    }
    m_follower = std::thread([this, start, next, schedule = std::move(schedule)]() mutable {
        for (; next < schedule.size(); ++next) {
            const auto due = start + std::chrono::milliseconds(schedule[next].atMs);
            {
                std::unique_lock lock(m_followMutex);
                // Returns true as soon as a stop is asked for, and false when the due time comes.
                // The lock is released before Step, so the destructor can set the flag while
                // handlers run.
                if (m_followWake.wait_until(lock, due, [this] { return m_followStop; })) {
                    return;
                }
            }
            Step(schedule[next]);
        }
    });
}

void SimDeviceBackend::Plug(const DeviceInfo& info, std::shared_ptr<SimProgrammer> programmer,
                            bool openable) {
    {
        std::lock_guard lock(m_mutex);
        if (programmer) {
            programmer->Replug();
        }
        m_devices.push_back({info, std::move(programmer), openable});
    }
    // Sent after the block above has released m_mutex, which Deliver takes itself.
    Deliver({DeviceEvent::Action::Arrival, info.path});
}

void SimDeviceBackend::Unplug(const std::string& path) {
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_devices.begin(), m_devices.end(),
                               [&](const Entry& e) { return e.info.path == path; });
        // An unknown path sends no event, so unplugging a device twice reports one removal.
        if (it == m_devices.end()) {
            return;
        }
        if (it->programmer) {
            it->programmer->Unplug();
        }
        m_devices.erase(it);
    }
    Deliver({DeviceEvent::Action::Removal, path});
}

std::unique_ptr<DeviceEvents> SimDeviceBackend::CreateEvents() {
    auto listener = std::make_shared<Listener>();
    std::lock_guard lock(m_mutex);
    // Subscriptions whose object is gone are dropped here, which keeps the list from growing with
    // each new one.
    std::erase_if(m_listeners, [](const std::weak_ptr<Listener>& l) { return l.expired(); });
    m_listeners.push_back(listener);
    return std::make_unique<SimDeviceEvents>(std::move(listener));
}

void SimDeviceBackend::Deliver(const DeviceEvent& event) {
    // Strong references keep each listener alive through its call, even if its DeviceEvents object
    // is destroyed meanwhile.
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_listeners) {
            if (auto l = weak.lock()) {
                listeners.push_back(std::move(l));
            }
        }
    }
    // Outside the backend's lock: a handler may enumerate or open.
    for (const auto& l : listeners) {
        std::lock_guard lock(l->mutex);
        if (l->handler) {
            l->handler(event);
        }
    }
}

std::vector<DeviceInfo> SimDeviceBackend::Enumerate() {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceInfo> list;
    for (const Entry& e : m_devices) {
        list.push_back(e.info);
    }
    AssignIdentities(list);
    return list;
}

std::unique_ptr<Transport> SimDeviceBackend::Open(const std::string& path) {
    std::lock_guard lock(m_mutex);
    // Cleared first, so the error describes the latest Open and is empty after a success.
    m_openError.clear();
    for (const Entry& e : m_devices) {
        if (e.info.path == path) {
            if (!e.openable || !e.programmer) {
                // What hidraw says to a user without the udev rule.
                m_openError = e.openable ? "not a programmer" : "Permission denied";
                return nullptr;
            }
            return SimProgrammer::Connect(e.programmer);
        }
    }
    m_openError = "No such device";
    return nullptr;
}

std::string SimDeviceBackend::OpenError() const {
    std::lock_guard lock(m_mutex);
    return m_openError;
}

bool SimDeviceBackend::OpenWantsUdevRule() const {
    std::lock_guard lock(m_mutex);
    // Compares the message text itself, so it must stay identical to the one Open sets.
    return m_openError == "Permission denied";
}

}  // namespace tarvex
