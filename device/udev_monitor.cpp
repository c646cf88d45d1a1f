/*
 * Reports hidraw additions and removals without a thread of its own: a caller can poll fd() and
 * take one event per Receive(). When setup fails, m_monitor stays null, fd() gives -1 and
 * Receive() gives nothing.
 */
#include "device/udev_monitor.h"

#include <libudev.h>

#include <cstring>

namespace tarvex {

UdevMonitor::UdevMonitor() {
    m_udev = udev_new();
    if (m_udev == nullptr) {
        return;
    }
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor == nullptr) {
        return;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        // Dropping the monitor makes a null m_monitor the one mark of failure that the other
        // methods test; m_udev is left to the destructor.
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
}

UdevMonitor::~UdevMonitor() {
    if (m_monitor != nullptr) {
        udev_monitor_unref(m_monitor);
    }
    if (m_udev != nullptr) {
        udev_unref(m_udev);
    }
}

int UdevMonitor::fd() const {
    return m_monitor ? udev_monitor_get_fd(m_monitor) : -1;
}

std::optional<DeviceEvent> UdevMonitor::Receive() {
    if (m_monitor == nullptr) {
        return std::nullopt;
    }
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (device == nullptr) {
        return std::nullopt;
    }
    // Stays empty for other actions such as "change", so an empty result does not prove that the
    // queue is empty.
    std::optional<DeviceEvent> event;
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action != nullptr && node != nullptr) {
        if (std::strcmp(action, "add") == 0) {
            event = DeviceEvent{DeviceEvent::Action::Arrival, node};
        } else if (std::strcmp(action, "remove") == 0) {
            event = DeviceEvent{DeviceEvent::Action::Removal, node};
        }
    }
    // The event holds its own copy of the node path, which would otherwise end with the device.
    udev_device_unref(device);
    return event;
}

}  // namespace tarvex
