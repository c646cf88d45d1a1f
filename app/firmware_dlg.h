#pragma once

#include <QDialog>
#include <memory>

#include "app/job_runner.h"
#include "app/window_services.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarvex {

class ProgressReadout;

// Dialog 135: writes the firmware image the tool carries into the programmer.
// The update runs on a worker; while it runs the dialog cannot be closed.
class CFirmwareDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CFirmwareDlg(WindowServices& window);
    ~CFirmwareDlg() override;

    bool Updating() const;

  public slots:
    void reject() override;

  private slots:
    void OnUpdate();

  private:
    class DialogSink;

    void ShowFirmwareVersion(uint32_t firmwareVersion);
    void OnUpdateFinished(bool ok, uint32_t firmwareVersion);

    WindowServices& m_window;
    QPushButton* m_update;
    QPushButton* m_cancel;
    QProgressBar* m_progress = nullptr;
    QLabel* m_label;
    QLabel* m_progressText;
    std::unique_ptr<ProgressReadout> m_readout;
    std::unique_ptr<DialogSink> m_sink;
    // The window's programmer's, while this dialog uses it.
    std::shared_ptr<JobRunner> m_runner;
};

}  // namespace tarvex
