#include "app/tarvex_dlg.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShortcut>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>
#include <optional>

#include "app/about_dlg.h"
#include "app/address_dlg.h"
#include "app/batch_dlg.h"
#include "app/core_text.h"
#include "app/dialog_units.h"
#include "app/firmware_dlg.h"
#include "app/hex_edit.h"
#include "app/language.h"
#include "app/options_dlg.h"
#include "app/pictures.h"
#include "app/progress_readout.h"
#include "app/serial_text.h"
#include "app/ui_services.h"
#include "image/image_file.h"
#include "job/jobs.h"
#include "job/production.h"
#include "job/sha256.h"

namespace tarvex {

namespace {

// How long a closing window waits for a cancelled download to stop.
constexpr std::chrono::milliseconds kCloseGrace{3000};

}  // namespace

// The GUI-thread side of the window's jobs (connect read and download).
class CTarvexDlg::WindowSink : public ProgressBarSink {
  public:
    explicit WindowSink(CTarvexDlg& window)
        : ProgressBarSink(window.m_progress, window.m_readout), m_window(window) {}

    bool ShowMessage(const Message& message, MessageKind kind) override {
        // A read after a failed job says nothing of its own: the job has.
        if (m_quiet) {
            return false;
        }
        // The job's last box: it is over, and button 4 says so at once.
        if (kind != MessageKind::Question && m_window.m_state.Downloading()) {
            m_window.m_state.ShowsLastBox();
            m_window.UpdateJobControls();
        }
        return ShowJobMessage(&m_window, message, kind);
    }

    // What a job read over a link that has since been removed is stale.
    void VersionRead(uint32_t version) override {
        if (m_window.JobLinkIsCurrent()) {
            m_window.m_version = version;
        }
    }
    // Only a programmer that answered its version words may lock the chip:
    // 锁死芯片 stays hidden until then.
    void FirmwareVersionRead(uint32_t firmwareVersion) override {
        if (m_window.JobLinkIsCurrent()) {
            m_window.m_firmwareVersion = firmwareVersion;
        }
        m_window.m_lockChip->hide();
    }
    void SelectSeries(uint8_t series) override {
        // A read after a job leaves the user's choice for the next one.
        if (m_window.JobLinkIsCurrent() && !m_quiet) {
            m_window.SelectSeries(series);
        }
    }
    void ShowJob(const std::string& name, const RecordAsRead& record) override {
        if (m_window.JobLinkIsCurrent()) {
            m_window.ShowJob(name, record);
        }
    }
    void SetQuiet(bool quiet) { m_quiet = quiet; }

  private:
    CTarvexDlg& m_window;
    bool m_quiet = false;
};

CTarvexDlg::CTarvexDlg(DeviceBackend& backend, QWidget* parent)
    : QDialog(parent),
      m_backend(backend),
      m_imageStore(std::make_unique<ImageStorage>()),
      m_scratchStore(std::make_unique<ImageStorage>()),
      m_hIcon(ChipIcon()),
      m_sink(std::make_unique<WindowSink>(*this)) {
    setObjectName(ids::ControlName(ids::IDD_TARVEX_DIALOG));
    setWindowTitle(QString::fromLatin1(APP_TITLE));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(m_hIcon);
    setAcceptDrops(true);
    setFont(DialogFont(9));

    CreateMenu();
    CreateControls();

    if (std::optional<FoundProgrammer> found = FindProgrammer(m_backend)) {
        TakeProgrammer(*found);
    }
    UpdateJobControls();
    // Last, once the controls it fills have their entries and columns.
    StartConnectRead();
}

CTarvexDlg::~CTarvexDlg() {
    Shutdown();
}

bool CTarvexDlg::IsBusy() const {
    // A job of this window's, the batch or the station; or a dialog's job on the programmer.
    return (!m_state.Idle() && !m_state.Closing()) || (m_runner && m_runner->Running()) ||
           (m_leaving && m_leaving->Running());
}

void CTarvexDlg::SessionJobChanged() {
    OnJobFinished();
}

bool CTarvexDlg::JobLinkIsCurrent() const {
    // The window's own jobs run one at a time: while one of a programmer
    // pulled out still ends, it is that one reporting.
    return m_runner && !(m_leaving && m_leaving->Running());
}

void CTarvexDlg::LetLeavingRunnerGo() {
    if (m_leaving && !m_leaving->Running()) {
        m_leaving.reset();
    }
}

void CTarvexDlg::UpdateJobControls() {
    const bool idle = !IsBusy() && !m_state.Closing();
    m_open->setEnabled(idle);
    m_openAction->setEnabled(idle);
    m_openJobAction->setEnabled(idle);
    m_saveJobAction->setEnabled(idle && m_imageLoaded);
    m_optionsAction->setEnabled(idle);
    const bool downloading = m_state.Downloading() && !m_state.LastBoxShown();
    m_download->setText(downloading ? tr("取消(&C)") : tr("编程(&P)..."));
    m_download->setEnabled(downloading ? !m_state.CancelAsked() : idle && m_imageLoaded);
    m_batchAction->setEnabled(idle && m_imageLoaded);
    m_stationAction->setEnabled(m_station || (idle && m_imageLoaded));
    // An open job file holds the panel's settings: they show it.
    const bool editable = !JobHoldsSettings();
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_readProtect, m_verify, m_restart, m_fullErase,
                                         m_sectorErase, m_countLimit, m_lockChip}) {
        control->setEnabled(editable);
    }
    m_count->setEnabled(editable && m_countLimit->isChecked());
    UpdateDeskControls();
}

void CTarvexDlg::OnDownloadButton() {
    if (m_state.Downloading()) {
        OnCancelDownload();
    } else {
        OnDownload();
    }
}

void CTarvexDlg::OnCancelDownload() {
    if (!m_state.Cancel()) {
        return;
    }
    // One pulled out has its job ended already.
    if (m_runner) {
        m_runner->Session()->Cancel();
    }
    UpdateJobControls();
}

void CTarvexDlg::OnLanguageChosen(QAction* action) {
    const QString code = action->data().toString();
    QSettings settings;
    if (code.isEmpty()) {
        settings.remove(QString::fromLatin1(LANGUAGE_SETTING));
    } else {
        settings.setValue(QString::fromLatin1(LANGUAGE_SETTING), code);
    }
    // In both languages: the one chosen may be the one the user reads.
    ShowInformation(this, QStringLiteral("界面语言将在下次启动时更改。\n"
                                         "The language changes at the next start."));
}

void CTarvexDlg::OnHelpMenuShow() {
    m_firmwareAction->setEnabled(IsExtendedVersion(m_version) && !IsBusy() && !m_state.Closing());
}

void CTarvexDlg::StartConnectRead() {
    if (m_state.Closing() || !m_runner) {
        return;
    }
    // Only one job uses the link; this one follows the running one.
    if (IsBusy() || !m_state.Start(WindowState::Mode::Reading)) {
        m_state.Want(WindowState::Next::ConnectRead);
        return;
    }
    const bool started = m_runner->Start(
        *m_sink,
        [](ProgrammerLink& link, JobSink& sink, const CancelToken&) {
            ConnectReadThread(link, sink);
        },
        [this] {
            m_state.End(WindowState::Mode::Reading);
            OnJobFinished();
        });
    if (!started) {
        m_state.End(WindowState::Mode::Reading);
    }
    UpdateJobControls();
}

void CTarvexDlg::OnJobFinished() {
    LetLeavingRunnerGo();
    UpdateJobControls();
    if (IsBusy()) {
        return;
    }
    switch (m_state.TakeNext()) {
        case WindowState::Next::ConnectRead:
            StartConnectRead();  // it reads the job too
            break;
        case WindowState::Next::Reread:
            StartJobReread();
            break;
        case WindowState::Next::None:
            break;
    }
}

void CTarvexDlg::StartJobReread() {
    if (!m_runner || IsBusy() || !m_state.Start(WindowState::Mode::Reading)) {
        return;
    }
    auto result = std::make_shared<ConnectReadResult>();
    m_sink->SetQuiet(true);
    const bool started = m_runner->Start(
        *m_sink,
        [result](ProgrammerLink& link, JobSink& sink, const CancelToken&) {
            *result = ConnectReadThread(link, sink);
        },
        [this, result] {
            m_state.End(WindowState::Mode::Reading);
            m_sink->SetQuiet(false);
            if (!result->jobRead) {
                m_jobView->setRowCount(0);
            }
            OnJobFinished();
        });
    if (!started) {
        m_state.End(WindowState::Mode::Reading);
        m_sink->SetQuiet(false);
    }
    UpdateJobControls();
}

void CTarvexDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    // Enter on button 4 is no click: a key pressed in passing must not
    // start a download, nor open a file in its place.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        focusWidget() == m_download) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTarvexDlg::OnDownload() {
    if (IsBusy() || m_state.Closing()) {
        return;
    }
    // Said before any question, and before a job file's numbers are reserved.
    if (!m_runner) {
        ShowFailure(this, tr("未找到编程器"));
        return;
    }
    // The loaded file's type was decided by its content where that told, so
    // its name's extension may be any.
    if (!m_imageLoaded) {
        return;
    }
    // Asked before the run: a job file's numbers are reserved by it.
    if (!DownloadSeries()) {
        return;
    }
    std::shared_ptr<DownloadRun> run = NewRun({m_devicePath.toStdString()}, this);
    if (!run) {
        return;
    }
    // The version words are the ones this window read, as far as it read
    // them: the older kind has no firmware word, and its 0 is none.
    const ConnectReadResult read = WindowRead();
    const std::shared_ptr<ProgrammerLink> link = Link();
    // The run's questions may have run an event loop in which it was pulled out.
    if (!m_runner || !m_state.Start(WindowState::Mode::Downloading)) {
        return;
    }
    const bool started = m_runner->Start(
        *m_sink,
        [run, read](ProgrammerLink& link, JobSink& sink, const CancelToken& cancel) {
            run->Prepare(0, link, sink, cancel.Flag(), &read);
        },
        [this, run, link] {
            m_state.End(WindowState::Mode::Downloading);
            m_run.reset();
            EndRun(*run, this);
            const ProgrammerRun& result = run->Results().front();
            AfterJobOnProgrammer(result.prepared.download, result.prepared.downloadRan, link);
            // Enter then Space must not start the same download again.
            if (result.outcome.ok && m_download->hasFocus()) {
                m_jobView->setFocus();
            }
            OnJobFinished();
        });
    if (!started) {
        m_state.End(WindowState::Mode::Downloading);
        return;
    }
    m_run = std::move(run);
    UpdateJobControls();
}

ConnectReadResult CTarvexDlg::WindowRead() const {
    ConnectReadResult read;
    read.outcome.ok = true;
    read.versionRead = m_runner && m_version != 0;
    read.version = m_version;
    read.firmwareVersionRead = read.versionRead;
    read.firmwareVersion = m_firmwareVersion;
    return read;
}

std::optional<uint8_t> CTarvexDlg::DownloadSeries() {
    // The list already shows the stored job's series after the connect read,
    // and the older kind's fixed one; no selection means neither names one.
    const int index = m_series->currentIndex();
    const std::optional<uint8_t> chosen =
        index >= 0 && index < SERIES_COUNT ? std::optional<uint8_t>(uint8_t(index)) : std::nullopt;
    const SeriesDecision decision = SeriesForDownload(WindowRead(), chosen, false);
    if (!decision.series) {
        ShowExclamation(this, CoreText(decision.text));
        m_series->setFocus();
    }
    return decision.series;
}

PanelOptions CTarvexDlg::CurrentPanel() const {
    PanelOptions panel;
    panel.readProtect = m_readProtect->isChecked();
    panel.verify = m_verify->isChecked();
    panel.restart = m_restart->isChecked();
    panel.fullErase = m_fullErase->isChecked();
    panel.countLimit = m_countLimit->isChecked();
    panel.lockChip = m_lockChip->isChecked();
    panel.countText = m_count->text().toStdString();
    return panel;
}

std::optional<uint8_t> CTarvexDlg::ChosenSeries() const {
    const int series = m_series->currentIndex();
    return series >= 0 && series < SERIES_COUNT ? std::optional<uint8_t>(uint8_t(series))
                                                : std::nullopt;
}

bool CTarvexDlg::AppendJobLog(const JobLogEntry& entry, QString& error) const {
    std::string why;
    if (m_jobLog.Append(entry, why)) {
        return true;
    }
    error = tr("作业记录无法写入: %1").arg(QString::fromStdString(why));
    return false;
}

void CTarvexDlg::OnBatch() {
    if (IsBusy() || m_state.Closing() || !m_imageLoaded) {
        return;
    }
    // The batch talks to every programmer, this window's own included: no job
    // of this window may start until it closes.
    if (!m_state.Start(WindowState::Mode::BatchOpen)) {
        return;
    }
    UpdateJobControls();
    const std::shared_ptr<ProgrammerLink> link = Link();
    std::optional<DownloadResult> ours;
    {
        CBatchDlg dialog(*this, m_backend);
        RunModal(dialog);
        ours = dialog.WindowProgrammerResult();
    }
    // What the batch read back went to its own row; the view shows it too.
    if (ours && ours->jobShown && link && link == Link()) {
        ShowJob(ours->name, ours->record);
    } else if (ours) {
        AfterJobOnProgrammer(*ours, true, link);
    }
    m_state.End(WindowState::Mode::BatchOpen);
    OnJobFinished();
    SearchForProgrammer();
}

void CTarvexDlg::OnReadProtect() {
    m_lockChip->setChecked(false);
}

void CTarvexDlg::OnLockChip() {
    if (!m_lockChip->isChecked()) {
        return;
    }
    if (AskYesNo(this, tr(MSG_LOCK_CHIP), QString::fromLatin1(APP_TITLE))) {
        m_lockChip->setChecked(true);
        m_readProtect->setChecked(false);
    } else {
        m_lockChip->setChecked(false);
    }
}

void CTarvexDlg::OnCountLimit() {
    m_count->setEnabled(m_countLimit->isChecked() && !JobHoldsSettings());
}

void CTarvexDlg::OnOptions() {
    if (IsBusy() || m_state.Closing()) {
        return;
    }
    // Shown, not stored, while a job file holds them.
    RollingCodeSettings rolling = m_rolling;
    COptionsDlg dialog(JobHoldsSettings() ? rolling : m_rolling, this,
                       CountLimitOf(CurrentPanel()));
    if (JobHoldsSettings()) {
        dialog.ShowJobFile(QFileInfo(m_jobFilePath).fileName());
    }
    dialog.SetWritesSerials(!ProgrammerWritesNoSerials());
    RunModal(dialog);
}

bool CTarvexDlg::ProgrammerWritesNoSerials() const {
    // 0: not read yet, which tells nothing.
    return m_runner && m_version != 0 && !IsExtendedVersion(m_version);
}

void CTarvexDlg::OnManual() {
    CManualDlg dialog(this);
    RunModal(dialog);
}

void CTarvexDlg::OnFirmware() {
    if (IsBusy() || m_state.Closing()) {
        return;
    }
    CFirmwareDlg dialog(*this);
    RunModal(dialog);
}

void CTarvexDlg::OnAbout() {
    CAboutDlg dialog(m_version, this);
    RunModal(dialog);
}

void CTarvexDlg::reject() {
    // A connect read is only reading: it is let go without a question.
    // A job on the programmer that is not the window's own is a dialog's.
    const bool dialogJob = m_runner && m_runner->Running() &&
                           m_state.Current() != WindowState::Mode::Reading &&
                           !m_state.Downloading();
    const bool writing =
        m_state.Downloading() || m_state.Current() == WindowState::Mode::BatchOpen || dialogJob;
    if (!m_state.Closing() && writing &&
        !AskYesNo(this, tr("正在编程,确定要退出吗?"), CoreText(MessageId::CaptionQuestion), true)) {
        return;
    }
    Shutdown();
    QDialog::reject();
}

void CTarvexDlg::Shutdown() {
    if (m_state.Closing()) {
        return;
    }
    const bool downloading = m_state.Downloading();
    m_state.Close();
    UpdateJobControls();
    for (const std::shared_ptr<JobRunner>& runner : {m_runner, m_leaving}) {
        if (!runner) {
            continue;
        }
        if (downloading && runner->Running()) {
            // A download is cancelled, so that it ends in step with the
            // programmer and says what it holds; one whose exchange will not
            // end in time has its link closed.
            runner->Session()->Cancel();
            runner->Detach(kCloseGrace);
        } else {
            runner->Detach();
        }
    }
    // The download's worker has ended: its line and its range's outcome are written.
    if (const std::shared_ptr<DownloadRun> run = std::move(m_run)) {
        EndRun(*run, this);
    }
    if (m_runner) {
        m_runner->Session()->Abort();
    }
    DropStation();
}

}  // namespace tarvex
