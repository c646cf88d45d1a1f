#include "app/firmware_dlg.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/core_text.h"
#include "app/dialog_units.h"
#include "app/progress_readout.h"
#include "app/ui_services.h"
#include "firmware/firmware_log.h"
#include "firmware/firmware_update.h"

namespace tarvex {

class CFirmwareDlg::DialogSink : public ProgressBarSink {
  public:
    explicit DialogSink(CFirmwareDlg& dialog)
        : ProgressBarSink(dialog.m_progress, dialog.m_readout), m_dialog(dialog) {}

    bool ShowMessage(const Message& message, MessageKind kind) override {
        return ShowJobMessage(&m_dialog, message, kind);
    }
    // A successful update reports the version it wrote before its last box.
    void FirmwareVersionRead(uint32_t firmwareVersion) override {
        m_dialog.m_window.SetFirmwareVersion(firmwareVersion);
        m_dialog.ShowFirmwareVersion(firmwareVersion);
    }

  private:
    CFirmwareDlg& m_dialog;
};

CFirmwareDlg::CFirmwareDlg(WindowServices& window)
    : QDialog(window.Widget()), m_window(window), m_sink(std::make_unique<DialogSink>(*this)) {
    setObjectName(ids::ControlName(ids::IDD_FIRMWARE));
    setWindowTitle(tr("固件"));
    setFont(DialogFont(8));
    const DialogUnits du(font());
    setFixedSize(du.Size(263, 65));

    m_cancel = Place(new QPushButton(tr("取消"), this), du, ids::IDCANCEL, 206, 43, 50, 14);
    m_update =
        Place(new QPushButton(tr("更新固件"), this), du, ids::IDC_UPDATE_FIRMWARE, 206, 27, 50, 14);
    m_progress = Place(new QProgressBar(this), du, ids::IDC_FIRMWARE_PROGRESS, 7, 30, 194, 9);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_label = Place(new QLabel(this), du, ids::IDC_FIRMWARE_LABEL, 7, 15, 96, 8);
    // What the update writes, before it is asked for.
    const FirmwareImage carried = CarriedFirmware();
    auto* writes = Place(new QLabel(this), du, 0, 105, 15, 96, 8);
    writes->setObjectName(QStringLiteral("carriedFirmware"));
    writes->setText(
        carried.size == 0
            ? CoreText(MessageId::FirmwareMissing)
            : tr("将写入:%1").arg(QString::fromStdString(FormatVersion(carried.Version()))));
    // Percent and time left, under the bar's end.
    m_progressText = Place(new QLabel(this), du, 0, 101, 41, 100, 10);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_progressText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_readout = std::make_unique<ProgressReadout>(m_progressText);
    ShowFirmwareVersion(m_window.FirmwareVersion());

    connect(m_cancel, &QPushButton::clicked, this, &CFirmwareDlg::reject);
    connect(m_update, &QPushButton::clicked, this, &CFirmwareDlg::OnUpdate);
    setTabOrder(m_cancel, m_update);
}

CFirmwareDlg::~CFirmwareDlg() {
    if (Updating()) {
        // The update cannot stop half-way in step: its link is closed.
        m_runner->Detach();
        m_window.SessionJobChanged();
    }
}

bool CFirmwareDlg::Updating() const {
    return m_runner && m_runner->Presents(*m_sink);
}

void CFirmwareDlg::ShowFirmwareVersion(uint32_t firmwareVersion) {
    m_label->setText(tr("固件版本:%1").arg(QString::fromStdString(FormatVersion(firmwareVersion))));
}

void CFirmwareDlg::reject() {
    // The worker reports into this dialog until it ends.
    if (Updating()) {
        return;
    }
    QDialog::reject();
}

void CFirmwareDlg::OnUpdate() {
    // A connect read started by an arrival may hold the link.
    if (Updating() || m_window.IsBusy()) {
        return;
    }
    // Disabled here, before the worker exists, so a second click finds it so.
    // 取消 could not stop the update: it is disabled for its duration.
    m_update->setEnabled(false);
    m_cancel->setEnabled(false);
    auto result = std::make_shared<FirmwareUpdateResult>();
    const uint32_t firmwareVersion = m_window.FirmwareVersion();
    // Through the window's runner: without a programmer the update fails
    // at its first exchange, on a session of none.
    m_runner = m_window.Runner();
    if (!m_runner) {
        m_runner = std::make_shared<JobRunner>(
            this, std::make_shared<ProgrammerSession>(std::string(), nullptr));
    }
    const bool started = m_runner->Start(
        *m_sink,
        [result, firmwareVersion](ProgrammerLink& link, JobSink& sink, const CancelToken&) {
            *result = FirmwareUpdate(link, CarriedFirmware(), firmwareVersion, sink);
        },
        [this, result, firmwareVersion] {
            // A declined question sent nothing: no line for it.
            if (result->outcome.kind != OutcomeKind::Declined) {
                ConnectReadResult read;
                read.versionRead = read.firmwareVersionRead = true;
                read.version = m_window.Version();
                read.firmwareVersion = firmwareVersion;
                QString error;
                if (!m_window.AppendJobLog(
                        FirmwareLogEntry(m_window.DevicePath().toStdString(), CarriedFirmware(),
                                         read, result->outcome.ok, result->outcome.message),
                        error)) {
                    ShowFailure(this, error);
                }
            }
            OnUpdateFinished(result->outcome.ok, result->firmwareVersion);
        });
    if (!started) {
        m_update->setEnabled(true);
        m_cancel->setEnabled(true);
        return;
    }
    m_window.SessionJobChanged();
}

void CFirmwareDlg::OnUpdateFinished(bool ok, uint32_t firmwareVersion) {
    if (ok) {
        m_window.SetFirmwareVersion(firmwareVersion);
        ShowFirmwareVersion(firmwareVersion);
        // The job's last position is its last chunk's start; done is all of it.
        m_progress->setValue(m_progress->maximum());
        m_readout->Update(uint32_t(m_progress->maximum()));
    }
    m_update->setEnabled(true);
    m_cancel->setEnabled(true);
    m_window.SessionJobChanged();
}

}  // namespace tarvex
