// The main window's files: images opened or dropped, job files opened and
// saved (文件 → 打开作业... and 保存作业...), and the serial plan every download
// goes through.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QUrl>
#include <algorithm>
#include <limits>

#include "app/address_dlg.h"
#include "app/core_path.h"
#include "app/core_text.h"
#include "app/hex_edit.h"
#include "app/ledger_dlg.h"
#include "app/progress_readout.h"
#include "app/serial_text.h"
#include "app/tarvex_dlg.h"
#include "app/ui_services.h"
#include "download/run_ledger.h"
#include "image/image_file.h"
#include "job/job_file.h"
#include "job/sha256.h"

namespace tarvex {

namespace {

inline constexpr const char* JOB_FILE_FILTER =
    QT_TRANSLATE_NOOP("tarvex::CTarvexDlg", "作业文件(*.tarvexjob)|*.tarvexjob|所有文件(*.*)|*.*|");

// The open dialog's idea of an extension: none when the name has no dot.
QString ExtensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// "srec文件(*.srec *.s19)" -> "*.srec *.s19".
QString FilterPatterns(const QString& entry) {
    const qsizetype open = entry.lastIndexOf(QLatin1Char('('));
    return open < 0 || !entry.endsWith(QLatin1Char(')'))
               ? QString()
               : entry.mid(open + 1, entry.size() - open - 2);
}

// The entry of a Qt filter whose patterns are `patterns`; empty when none is.
QString FilterEntryWithPatterns(const QString& filter, const QString& patterns) {
    for (const QString& entry : filter.split(QStringLiteral(";;"))) {
        if (!patterns.isEmpty() && FilterPatterns(entry) == patterns) {
            return entry;
        }
    }
    return QString();
}

}  // namespace

void CTarvexDlg::OnOpenFile() {
    if (IsBusy() || m_state.Closing()) {
        return;
    }
    const QString filter = QtFileFilter(tr(OPEN_FILE_FILTER));
    QString entry = FilterEntryWithPatterns(
        filter, QSettings().value(QString::fromLatin1(OPEN_FILTER_SETTING)).toString());
    const QString path = ChooseFileToOpen(
        this, filter, QSettings().value(QString::fromLatin1(OPEN_FOLDER_SETTING)).toString(),
        &entry);
    if (path.isEmpty()) {
        return;
    }
    QSettings().setValue(QString::fromLatin1(OPEN_FILTER_SETTING), FilterPatterns(entry));
    const QString name = QFileInfo(path).fileName();
    if (LoadFile(path, name, ExtensionOf(name))) {
        // Another image than the job's: the job is closed.
        m_jobFilePath.clear();
        Remember(path);
        UpdateTitle();
        UpdateJobControls();
    }
}

void CTarvexDlg::dragEnterEvent(QDragEnterEvent* event) {
    // The same rule as over the window: an enter event is a move event too.
    dragMoveEvent(event);
}

void CTarvexDlg::dragMoveEvent(QDragMoveEvent* event) {
    if (!IsBusy() && !m_state.Closing() && event->mimeData()->hasUrls() &&
        (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CTarvexDlg::dropEvent(QDropEvent* event) {
    if (IsBusy() || m_state.Closing() || !event->mimeData()->hasUrls() ||
        !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        return;
    }
    const QString path = urls.front().toLocalFile();
    // Loaded once the drop has been answered: the start-address dialog must
    // not hold the drag source waiting.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            // A job file dropped opens the job, as 打开作业 does.
            OpenPath(path);
        },
        Qt::QueuedConnection);
}

bool CTarvexDlg::LoadFile(const QString& path, const QString& name, const QString& extension,
                          std::optional<uint32_t> binAddress, const JobFile* pin) {
    const std::string nativePath = CorePath(path);
    // Decided once: the file could change while the start address is asked for.
    const ImageType type = ImageTypeOfFile(nativePath, extension.toStdString());
    if (type == ImageType::Unsupported) {
        ShowFailure(this, CoreText(MessageId::UnsupportedType));
        return false;
    }
    uint32_t address = DEFAULT_LOAD_ADDRESS;
    if (type == ImageType::Bin && binAddress) {
        address = *binAddress;
    } else if (type == ImageType::Bin) {
        CAddressDlg dialog(this);
        if (RunModal(dialog) != QDialog::Accepted) {
            return false;
        }
        address = dialog.Address();
    }
    // Into the scratch storage: a failed load leaves the loaded image, its
    // file's path and name, the path box and button 4 as they were.
    // The log's digest is of the bytes loaded, taken as they are read: the
    // file may be replaced before the download.
    Sha256 sha;
    uint64_t fileSize = 0;
    const FileBytesObserver hash = [&sha, &fileSize](const uint8_t* data, size_t size) {
        sha.Update(data, size);
        fileSize += size;
    };
    const LoadOutcome outcome =
        LoadImageFileAs(nativePath, type, address, m_scratchStore->image(), &hash);
    if (!outcome.ok) {
        ShowFailure(this,
                    outcome.type == ImageType::Unsupported
                        ? CoreText(MessageId::UnsupportedType)
                        : LoadFailureMessage(LoadFailureReason(outcome.failure, outcome.line)));
        return false;
    }
    // What a download would refuse is refused now, while the user is at it.
    const uint32_t length = m_scratchStore->image().length;
    if (length == 0 || PaddedLength(length) > STORE_IMAGE_MAX) {
        ShowFailure(this, LoadFailureMessage(CoreText(length == 0 ? MessageId::ImageEmpty
                                                                  : MessageId::ImageTooLarge)));
        return false;
    }
    const std::string sha256 = Sha256::Hex(sha.Finish());
    std::string pinError;
    if (pin != nullptr && !ImageMatchesPin(*pin, nativePath, sha256, fileSize, pinError)) {
        ShowFailure(this, tr("作业保存后映像文件已更改: %1").arg(path));
        return false;
    }
    std::swap(m_imageStore, m_scratchStore);
    m_fileSha256 = sha256;
    m_fileSize = fileSize;
    m_fileIsBin = type == ImageType::Bin;
    m_loadedFacts = DescribeImage(m_imageStore->image(), type);
    m_filePath = path;
    m_fileName = name;
    m_imageLoaded = true;
    m_path->setText(path);
    QSettings().setValue(QString::fromLatin1(OPEN_FOLDER_SETTING), QFileInfo(path).absolutePath());
    // The bar and its readout belong to the last job's file.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progressText->clear();
    UpdateJobControls();
    return true;
}

void CTarvexDlg::UpdateTitle() {
    QString title = QString::fromLatin1(APP_TITLE);
    if (!m_jobFilePath.isEmpty()) {
        title += QStringLiteral(" - ") + QFileInfo(m_jobFilePath).fileName();
    }
    if (m_station) {
        title += QStringLiteral(" [") + tr("自动编程") + QStringLiteral("]");
    }
    setWindowTitle(title);
}

void CTarvexDlg::OnOpenJob() {
    if (IsBusy() || m_state.Closing()) {
        return;
    }
    const QString path =
        ChooseFileToOpen(this, QtFileFilter(tr(JOB_FILE_FILTER)),
                         QSettings().value(QString::fromLatin1(OPEN_FOLDER_SETTING)).toString());
    if (!path.isEmpty()) {
        OpenJobFile(path);
    }
}

bool CTarvexDlg::OpenJobFile(const QString& path) {
    if (IsBusy() || m_state.Closing()) {
        return false;
    }
    const std::string jobPath = CorePath(path);
    std::string error;
    const std::optional<JobFile> job = ReadJobFile(jobPath, error);
    if (!job) {
        ShowFailure(this, tr("无法打开作业: %1").arg(QString::fromStdString(error)));
        return false;
    }
    const QString imagePath = QtPath(JobImagePath(jobPath, *job));
    const QString name = QFileInfo(imagePath).fileName();
    // The image is checked against the job's pin before it replaces the loaded one.
    if (!LoadFile(imagePath, name, ExtensionOf(name),
                  job->binAddress.value_or(DEFAULT_LOAD_ADDRESS), &*job)) {
        return false;
    }
    ApplyJob(*job);
    m_jobFilePath = path;
    Remember(path);
    UpdateTitle();
    UpdateJobControls();
    return true;
}

void CTarvexDlg::ApplyJob(const JobFile& job) {
    if (job.series && *job.series < m_series->count() && m_series->isEnabled()) {
        m_series->setCurrentIndex(*job.series);
    }
    m_readProtect->setChecked(job.options.readProtect);
    m_verify->setChecked(job.options.verify);
    m_restart->setChecked(job.options.restart);
    (job.options.fullErase ? m_fullErase : m_sectorErase)->setChecked(true);
    m_countLimit->setChecked(job.options.countLimit);
    m_count->setText(QString::fromStdString(job.options.countText.empty() ? std::string("0")
                                                                          : job.options.countText));
    m_count->setEnabled(job.options.countLimit);
    m_lockChip->setChecked(job.options.lockChip && !m_lockChip->isHidden());
    // The window shows and plans from where the job's next range starts.
    m_rolling = NextRunRolling(job);
}

bool CTarvexDlg::JobHoldsSettings() const {
    return !m_jobFilePath.isEmpty();
}

void CTarvexDlg::OnSaveJob() {
    if (IsBusy() || m_state.Closing() || !m_imageLoaded || !CountFits(this)) {
        return;
    }
    // Named after the image, beside it.
    const QFileInfo image(m_filePath);
    QString path =
        ChooseFileToSave(this, QtFileFilter(tr(JOB_FILE_FILTER)),
                         image.absoluteDir().filePath(image.completeBaseName() +
                                                      QString::fromLatin1(JOB_FILE_EXTENSION)));
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(QString::fromLatin1(JOB_FILE_EXTENSION), Qt::CaseInsensitive)) {
        path += QString::fromLatin1(JOB_FILE_EXTENSION);
    }
    const std::string jobPath = CorePath(path);
    const std::string imagePath = CorePath(m_filePath);
    JobFile job;
    std::string error;
    if (!PinImage(jobPath, imagePath, job, error)) {
        ShowFailure(this, tr("作业无法保存: %1").arg(QString::fromStdString(error)));
        return;
    }
    // The pin is of the image loaded, not of whatever the file holds now.
    if (job.imageSha256 != m_fileSha256 || job.imageSize != m_fileSize) {
        ShowFailure(this, tr("映像文件在加载后已更改,请重新打开: %1").arg(m_filePath));
        return;
    }
    if (m_fileIsBin) {
        job.binAddress = Image().loadAddress;
    }
    job.series = ChosenSeries();
    job.options = CurrentPanel();
    job.rolling = m_rolling;
    job.nextSerial = m_rolling.initialValue;
    if (!WriteNewJobFile(jobPath, job, error)) {
        ShowFailure(this, tr("作业无法保存: %1").arg(QString::fromStdString(error)));
        return;
    }
    m_jobFilePath = path;
    Remember(path);
    UpdateTitle();
    UpdateJobControls();
}

bool CTarvexDlg::CountFits(QWidget* owner) const {
    // Leading digits, as the record's field reads them; leading zeros count for nothing.
    std::string digits = m_count->text().toStdString();
    digits.resize(std::min(digits.size(), digits.find_first_not_of("0123456789")));
    digits.erase(0, std::min(digits.size(), digits.find_first_not_of('0')));
    if (digits.size() < 10 || (digits.size() == 10 && digits <= "2147483647")) {
        return true;
    }
    // Never cut to the largest: the programmer would stop at another count than the one typed.
    ShowExclamation(owner, tr(MSG_COUNT_RANGE).arg(INT32_MAX));
    m_count->setFocus();
    return false;
}

void CTarvexDlg::SetLedger(std::string location, bool simulated) {
    m_ledger = std::move(location);
    m_simulatedLedger = simulated;
    UpdateRecordsItem();
}

void CTarvexDlg::OnLedger() {
    CLedgerDlg dialog(m_ledger, m_simulatedLedger, this, m_ledgerPassword, m_stationName);
    if (const std::string jobLedger = JobFileLedger(); !jobLedger.empty()) {
        dialog.ShowJobLedger(jobLedger, QFileInfo(m_jobFilePath).fileName());
    }
    RunModal(dialog);
    if (dialog.Chosen()) {
        // Kept for the next start without its password, which stays in memory.
        SetLedger(dialog.ChosenLedger(), m_simulatedLedger);
        m_ledgerPassword = dialog.ChosenPassword();
        m_stationName = dialog.ChosenStation();
        QSettings().setValue(QString::fromLatin1(LEDGER_SETTING),
                             QtPath(RedactedLocation(dialog.ChosenLedger())));
        QSettings().setValue(QString::fromLatin1(STATION_SETTING),
                             QString::fromStdString(m_stationName));
    }
}

std::string CTarvexDlg::JobFileLedger() const {
    if (m_jobFilePath.isEmpty()) {
        return {};
    }
    std::string error;
    const std::optional<JobFile> job = ReadJobFile(CorePath(m_jobFilePath), error);
    return job ? job->ledger : std::string();
}

std::string CTarvexDlg::LedgerLocation() const {
    return RunLedgerLocation(m_ledger, m_simulatedLedger);
}

std::shared_ptr<DownloadRun> CTarvexDlg::NewRun(const std::vector<std::string>& programmers,
                                                QWidget* owner) {
    // Who each one is, for the log and the ledger.
    std::vector<std::string> identities(programmers.size());
    const std::vector<DeviceInfo> devices = m_backend.Enumerate();
    for (size_t k = 0; k < programmers.size(); ++k) {
        for (const DeviceInfo& info : devices) {
            if (SameDevicePath(info.path, programmers[k])) {
                identities[k] = info.identity;
            }
        }
    }
    return MakeRun(programmers, std::move(identities), std::nullopt, owner);
}

std::shared_ptr<DownloadRun> CTarvexDlg::NewStationRun(const std::string& programmer,
                                                       const std::string& identity,
                                                       std::optional<int32_t> first,
                                                       QWidget* owner) {
    return MakeRun({programmer}, {identity}, first, owner);
}

std::optional<SerialCursor> CTarvexDlg::StationCursor() const {
    const std::optional<int32_t> count = CountLimitOf(CurrentPanel());
    // Without a count a run reserves to the end of the code: no room is left
    // for the next, and the ledger says so.
    if (!m_jobFilePath.isEmpty() || (m_rolling.flags & ROLLING_ENABLED) == 0 ||
        m_rolling.step == 0 || !count) {
        return std::nullopt;
    }
    return SerialCursor(m_rolling.initialValue, int64_t(*count) * m_rolling.step);
}

std::shared_ptr<DownloadRun> CTarvexDlg::MakeRun(const std::vector<std::string>& programmers,
                                                 std::vector<std::string> identities,
                                                 std::optional<int32_t> first, QWidget* owner) {
    if (!CountFits(owner)) {
        return nullptr;
    }
    const ImageBuffer& image = Image();
    const PanelOptions panel = CurrentPanel();
    RunRequest request;
    request.image = {image.data, image.length, image.loadAddress, CorePath(m_filePath),
                     m_fileSha256};
    request.options.panel = panel;
    request.options.rolling = m_rolling;
    if (first && m_jobFilePath.isEmpty()) {
        request.options.rolling.initialValue = *first;
    }
    request.options.series = ChosenSeries();
    request.options.jobFile = CorePath(m_jobFilePath);
    request.programmers = programmers;
    request.identities = std::move(identities);
    request.station = m_stationName;
    // A job that names its ledger is recorded there, as on every station.
    std::string ledger = JobFileLedger();
    if (ledger.empty()) {
        ledger = m_ledger;
    }
    request.openLedger = [location = std::move(ledger), simulated = m_simulatedLedger,
                          password = m_ledgerPassword] {
        LedgerOpenOptions options;
        options.password = password;
        return OpenRunLedger(location, simulated, true, options).opened;
    };
    // Asked on the worker that reserves, through its sink's message box.
    request.ask = [](const RunQuestion& question, JobSink& sink) {
        return sink.ShowMessage(Message::Free(RunQuestionText(question).toStdString()),
                                MessageKind::Question);
    };
    if (!m_jobFilePath.isEmpty()) {
        // The job file's own numbers, taken under its lock with the settings
        // this window shows; a file changed since it was opened is refused
        // before anything is reserved.
        const RollingCodeSettings shown = m_rolling;
        const std::optional<int32_t> shownCount = CountLimitOf(panel);
        request.jobCheck = [shown, shownCount](const JobFile& job, std::string& why) {
            RollingCodeSettings now = NextRunRolling(job);
            const bool on = (now.flags & ROLLING_ENABLED) != 0;
            if (on && now.step != 0) {
                now.initialValue = shown.initialValue;  // another run may have moved it on
            }
            const bool same = on ? now == shown : (shown.flags & ROLLING_ENABLED) == 0;
            if (same && job.CountLimit() == shownCount) {
                return true;
            }
            why = "the job's serial numbers are set otherwise now";
            return false;
        };
    }
    auto run = std::make_shared<DownloadRun>(std::move(request));
    const RunStatus& status = run->Status();
    switch (status.refusal) {
        case RunRefusal::None:
            return run;
        case RunRefusal::Image:
            ShowFailure(owner, LoadFailureMessage(CoreText(status.text)));
            return nullptr;
        default:
            ShowExclamation(owner,
                            SerialRefusalText(status.serialRefusal, status.message, m_rolling,
                                              CountLimitOf(panel), int(programmers.size())));
            return nullptr;
    }
}

void CTarvexDlg::EndRun(DownloadRun& run, QWidget* owner) {
    std::string logError;
    run.Finish(m_jobLog, &logError);
    // A closing window has nobody left to tell.
    if (m_state.Closing()) {
        return;
    }
    if (!logError.empty()) {
        ShowFailure(owner, tr("作业记录无法写入: %1").arg(QString::fromStdString(logError)));
    }
    const RunStatus& status = run.Status();
    const QString message = QString::fromStdString(status.message);
    switch (status.refusal) {
        case RunRefusal::None:
        case RunRefusal::Image:
        case RunRefusal::Declined:
        case RunRefusal::Stopped:
            break;
        case RunRefusal::JobFile:
            ShowFailure(owner,
                        status.jobFileChanged
                            ? tr("作业文件在打开后已更改,请重新打开作业: %1").arg(m_jobFilePath)
                            : tr("作业文件的序列号无法预留: %1").arg(message));
            break;
        case RunRefusal::Ledger:
            ShowFailure(owner, tr("序列号无法记录,没有编程: %1").arg(message));
            break;
        case RunRefusal::Serials:
            ShowExclamation(owner,
                            SerialRefusalText(status.serialRefusal, status.message, m_rolling,
                                              CountLimitOf(CurrentPanel()), int(run.Size())));
            break;
    }
    // Said once for the run: the ledger is away for all of its programmers alike.
    for (const ProgrammerRun& r : run.Results()) {
        if (r.rangeId != 0 && !r.outcomeRecorded) {
            const QString why = QString::fromStdString(r.outcomeError);
            ShowExclamation(
                owner, r.outcomeOwed
                           ? tr("序列号记录未能记下编程结果,下次连接时从作业记录补记: %1").arg(why)
                           : tr("序列号记录未能记下编程结果,其序列号范围保持已用: %1").arg(why));
            break;
        }
    }
    // The next download of the job starts past what was just handed out.
    const std::optional<int64_t> next = run.NextSerial();
    if (next && !m_jobFilePath.isEmpty() && (m_rolling.flags & ROLLING_ENABLED) != 0 &&
        m_rolling.step != 0 && *next >= std::numeric_limits<int32_t>::min() &&
        *next <= std::numeric_limits<int32_t>::max()) {
        m_rolling.initialValue = int32_t(*next);
    }
}

}  // namespace tarvex
