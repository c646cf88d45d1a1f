#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "device/device_backend.h"

namespace tarvex {

// Hands a backend's arrival and removal events to the window's thread.
class DeviceWatcher : public QObject {
    Q_OBJECT
  public:
    explicit DeviceWatcher(DeviceBackend& backend, QObject* parent = nullptr);
    ~DeviceWatcher() override;

    // False when the backend reports no events or the system would not let us
    // listen; hot-plug then does not work.
    bool Start();

  signals:
    void arrived();
    void removed(const QString& path);

  private:
    std::unique_ptr<DeviceEvents> m_events;
};

}  // namespace tarvex
