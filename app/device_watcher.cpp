#include "app/device_watcher.h"

#include <QSocketNotifier>

#include "device/udev_monitor.h"

namespace tarvex {

DeviceWatcher::DeviceWatcher(QObject* parent)
    : QObject(parent), m_monitor(std::make_unique<UdevMonitor>()) {
    if (!m_monitor->IsValid()) {
        return;
    }
    m_notifier = new QSocketNotifier(m_monitor->fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatcher::OnReadable);
}

DeviceWatcher::~DeviceWatcher() = default;

bool DeviceWatcher::IsValid() const {
    return m_notifier != nullptr;
}

void DeviceWatcher::OnReadable() {
    const auto event = m_monitor->Receive();
    if (!event) {
        return;
    }
    if (event->action == DeviceEvent::Action::Arrival) {
        emit arrived();
    } else {
        emit removed(QString::fromStdString(event->path));
    }
}

}  // namespace tarvex
