#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace tarvex {

class UdevMonitor;

// Follows arrival and removal of HID devices (udev's hidraw events) in the
// event loop.
class DeviceWatcher : public QObject {
    Q_OBJECT
  public:
    explicit DeviceWatcher(QObject* parent = nullptr);
    ~DeviceWatcher() override;

    // False when the system would not let us listen; hot-plug then does not work.
    bool IsValid() const;

  signals:
    void arrived();
    void removed(const QString& path);

  private:
    void OnReadable();

    std::unique_ptr<UdevMonitor> m_monitor;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tarvex
