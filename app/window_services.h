#pragma once

// What the batch and the firmware dialogs need of the main window, and no
// more: its programmer and the versions read from it, the download runs it
// makes from what it shows, its job log, and word of programmers plugged in
// and out. The dialogs never see the window itself.

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/job_runner.h"
#include "download/download_run.h"
#include "job/job_log.h"
#include "job/programmer_session.h"
#include "job/station.h"

class QWidget;

namespace tarvex {

// Hot-plug as the window was told of it.
class DeviceNotices : public QObject {
    Q_OBJECT
  signals:
    void arrived();
    void removed(const QString& path);
};

class WindowServices {
  public:
    virtual ~WindowServices() = default;

    virtual DeviceNotices& Notices() = 0;
    // The parent of the dialogs.
    virtual QWidget* Widget() = 0;

    // The runner of the window's programmer (none without one), the one way
    // to run a job on it, and what was read from it.
    virtual std::shared_ptr<JobRunner> Runner() const = 0;
    virtual QString DevicePath() const = 0;
    virtual uint32_t Version() const = 0;
    virtual uint32_t FirmwareVersion() const = 0;
    virtual void SetFirmwareVersion(uint32_t firmwareVersion) = 0;
    // A job is using the window's programmer.
    virtual bool IsBusy() const = 0;
    // A dialog's job on the window's programmer has started or ended.
    virtual void SessionJobChanged() = 0;

    virtual bool ImageLoaded() const = 0;
    // The loaded file's name.
    virtual QString FileName() const = 0;
    // A download run of the image and settings the window shows, on
    // `programmers` in that order; none when refused, said over `owner`.
    virtual std::shared_ptr<DownloadRun> NewRun(const std::vector<std::string>& programmers,
                                                QWidget* owner) = 0;
    // A station's run on one programmer: NewRun, with `first` in place of
    // the rolling code's initial value when given (the station's cursor).
    virtual std::shared_ptr<DownloadRun> NewStationRun(const std::string& programmer,
                                                       const std::string& identity,
                                                       std::optional<int32_t> first,
                                                       QWidget* owner) = 0;
    // Where a station's own cursor starts and one programmer's room, for a
    // moving code the window sets itself; none with a job file (it keeps the
    // numbers) or without a moving code.
    virtual std::optional<SerialCursor> StationCursor() const = 0;
    // Once every programmer of `run` is done: the log lines written, the
    // ledger told, a refusal said over `owner`, the next serials shown.
    virtual void EndRun(DownloadRun& run, QWidget* owner) = 0;

    // A line that cannot be written is the caller's to report.
    virtual bool AppendJobLog(const JobLogEntry& entry, QString& error) const = 0;
};

}  // namespace tarvex
