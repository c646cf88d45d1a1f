#include "app/device_watcher.h"

namespace tarvex {

DeviceWatcher::DeviceWatcher(DeviceBackend& backend, QObject* parent)
    : QObject(parent), m_events(backend.CreateEvents()) {}

DeviceWatcher::~DeviceWatcher() {
    // No handler runs after this, so none queues a call to a dead watcher.
    if (m_events) {
        m_events->Stop();
    }
}

bool DeviceWatcher::Start() {
    if (!m_events) {
        return false;
    }
    return m_events->Start([this](const DeviceEvent& event) {
        // Called on the device layer's thread; the window acts on its own.
        QMetaObject::invokeMethod(
            this,
            [this, event] {
                if (event.action == DeviceEvent::Action::Arrival) {
                    emit arrived();
                } else {
                    emit removed(QString::fromStdString(event.path));
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tarvex
