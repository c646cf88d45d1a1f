/*
 * Watches hidraw nodes through udev and passes additions and removals to a handler on a private
 * thread. Start() prepares the monitor and an eventfd before it starts the thread, Run() polls
 * both, and Stop() writes the eventfd, joins and only then releases what the thread was using. The
 * handler must not call Stop(), because a thread cannot join itself.
 */
#include "device/udev_events.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarvex {

UdevDeviceEvents::~UdevDeviceEvents() {
    Stop();
}

bool UdevDeviceEvents::Start(Handler handler) {
    // The thread stays joinable even after Run() has returned by itself on a poll error, so Stop()
    // has to come before another Start().
    if (m_thread.joinable()) {
        return false;
    }
    m_udev = udev_new();
    if (m_udev != nullptr) {
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    }
    if (m_monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0 ||
        (m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        // Setup may have failed at any step; Release() frees only what was made.
        Release();
        return false;
    }
    // Set before the thread exists, so Run() can read it without a lock.
    m_handler = std::move(handler);
    m_thread = std::thread(&UdevDeviceEvents::Run, this);
    return true;
}

void UdevDeviceEvents::Stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // An eventfd write of 8 bytes cannot be short.
        [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    Release();
}

void UdevDeviceEvents::Release() {
    if (m_wake >= 0) {
        close(m_wake);
        m_wake = -1;
    }
    if (m_monitor != nullptr) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
    if (m_udev != nullptr) {
        udev_unref(m_udev);
        m_udev = nullptr;
    }
    m_handler = nullptr;
}

void UdevDeviceEvents::Run() {
    pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake-up is tested first, so a device event that arrives together with it is dropped
        // rather than delivered during Stop().
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        udev_device* device = udev_monitor_receive_device(m_monitor);
        if (device == nullptr) {
            continue;
        }
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action != nullptr && node != nullptr) {
            // The node is the path hidapi's hidraw backend enumerates.
            if (std::strcmp(action, "add") == 0) {
                m_handler({DeviceEvent::Action::Arrival, node});
            } else if (std::strcmp(action, "remove") == 0) {
                m_handler({DeviceEvent::Action::Removal, node});
            }
        }
        udev_device_unref(device);
    }
}

}  // namespace tarvex
