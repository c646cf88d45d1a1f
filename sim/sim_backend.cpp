#include "sim/sim_backend.h"

#include <algorithm>

namespace tarvex {

void SimDeviceBackend::Plug(const DeviceInfo& info, std::shared_ptr<SimProgrammer> programmer,
                            bool openable) {
    std::lock_guard lock(m_mutex);
    if (programmer) {
        programmer->Replug();
    }
    m_devices.push_back({info, std::move(programmer), openable});
}

void SimDeviceBackend::Unplug(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [&](const Entry& e) { return e.info.path == path; });
    if (it == m_devices.end()) {
        return;
    }
    if (it->programmer) {
        it->programmer->Unplug();
    }
    m_devices.erase(it);
}

std::vector<DeviceInfo> SimDeviceBackend::Enumerate() {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceInfo> list;
    for (const Entry& e : m_devices) {
        list.push_back(e.info);
    }
    return list;
}

std::unique_ptr<Transport> SimDeviceBackend::Open(const std::string& path) {
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_devices) {
        if (e.info.path == path) {
            if (!e.openable || !e.programmer) {
                return nullptr;
            }
            return SimProgrammer::Connect(e.programmer);
        }
    }
    return nullptr;
}

}  // namespace tarvex
