// The main window's job files and serial numbers: 文件 → 打开作业... and
// 保存作业..., and the serial plan every download goes through.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <algorithm>

#include "app/core_text.h"
#include "app/hex_edit.h"
#include "app/serial_text.h"
#include "app/tarvex_dlg.h"
#include "app/ui_services.h"
#include "job/job_file.h"
#include "job/serials.h"

namespace tarvex {

namespace {

inline constexpr const char* JOB_FILE_FILTER =
    QT_TRANSLATE_NOOP("tarvex::CTarvexDlg", "作业文件(*.tarvexjob)|*.tarvexjob|所有文件(*.*)|*.*|");

}  // namespace

void CTarvexDlg::UpdateTitle() {
    QString title = QString::fromLatin1(APP_TITLE);
    if (!m_jobFilePath.isEmpty()) {
        title += QStringLiteral(" - ") + QFileInfo(m_jobFilePath).fileName();
    }
    setWindowTitle(title);
}

void CTarvexDlg::OnOpenJob() {
    if (IsBusy() || m_closing) {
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
    if (IsBusy() || m_closing) {
        return false;
    }
    const std::string jobPath = QFile::encodeName(path).toStdString();
    std::string error;
    const std::optional<JobFile> job = ReadJobFile(jobPath, error);
    if (!job) {
        ShowFailure(this, tr("无法打开作业: %1").arg(QString::fromStdString(error)));
        return false;
    }
    const QString imagePath =
        QFile::decodeName(QByteArray::fromStdString(JobImagePath(jobPath, *job)));
    const QString name = QFileInfo(imagePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    // The image is checked against the job's pin before it replaces the loaded one.
    if (!LoadFile(imagePath, name, extension, job->binAddress.value_or(DEFAULT_LOAD_ADDRESS),
                  &*job)) {
        return false;
    }
    ApplyJob(*job);
    m_jobFilePath = path;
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
    m_rolling = job.rolling;
    // The window shows and plans from where the job's next range starts.
    if (job.nextSerial >= 0 && job.nextSerial <= INT32_MAX) {
        m_rolling.initialValue = int32_t(job.nextSerial);
    }
}

void CTarvexDlg::OnSaveJob() {
    if (IsBusy() || m_closing || !m_imageLoaded) {
        return;
    }
    QString path = ChooseFileToSave(this, QtFileFilter(tr(JOB_FILE_FILTER)),
                                    QFileInfo(m_filePath).absolutePath());
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(QString::fromLatin1(JOB_FILE_EXTENSION), Qt::CaseInsensitive)) {
        path += QString::fromLatin1(JOB_FILE_EXTENSION);
    }
    const std::string jobPath = QFile::encodeName(path).toStdString();
    const std::string imagePath = QFile::encodeName(m_filePath).toStdString();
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
    const DownloadInputs inputs = CurrentDownloadInputs();
    if (m_fileIsBin) {
        job.binAddress = Image().loadAddress;
    }
    if (inputs.series < SERIES_COUNT) {
        job.series = inputs.series;
    }
    job.options = inputs.panel;
    job.rolling = m_rolling;
    job.nextSerial = m_rolling.initialValue;
    if (!WriteNewJobFile(jobPath, job, error)) {
        ShowFailure(this, tr("作业无法保存: %1").arg(QString::fromStdString(error)));
        return;
    }
    m_jobFilePath = path;
    UpdateTitle();
}

std::optional<SerialPlan> CTarvexDlg::PlanDownloadSerials(const DownloadInputs& inputs,
                                                          int programmers, QWidget* owner) {
    const std::optional<int32_t> countLimit = CountLimitOf(inputs.panel);
    const SerialPlanResult planned = PlanSerials(inputs.rolling, countLimit, programmers);
    if (!planned.Ok()) {
        ShowExclamation(owner, SerialRefusalText(planned.refusal, planned.message, inputs.rolling,
                                                 countLimit, programmers));
        return std::nullopt;
    }
    const SlotCheck slot = CheckRollingSlot(inputs.rolling, inputs.image.data(),
                                            uint32_t(inputs.image.size()), inputs.loadAddress);
    if (!slot.Ok()) {
        ShowExclamation(owner, SerialRefusalText(slot.refusal, slot.message, inputs.rolling,
                                                 countLimit, programmers));
        return std::nullopt;
    }
    SerialPlan plan = planned.plan;
    // The log is read for what it has issued; one that cannot be read warns nothing away.
    if (plan.enabled && m_jobLog.Enabled()) {
        const IssuedRanges issued = ReadIssuedRanges(m_jobLog.Path());
        for (int k = 0; k < programmers; ++k) {
            const SerialRange range = plan.RangeFor(k);
            const std::vector<OverlapHit> hits = FindOverlaps(issued.ranges, range);
            if (hits.empty()) {
                continue;
            }
            if (!AskYesNo(owner, OverlapQuestion(range, hits), CoreText(CAPTION_QUESTION), true)) {
                return std::nullopt;
            }
            break;
        }
    }
    if (!m_jobFilePath.isEmpty()) {
        std::string error;
        const std::optional<SerialReservation> reserved =
            ReserveSerials(QFile::encodeName(m_jobFilePath).toStdString(), programmers, error);
        if (!reserved) {
            ShowFailure(owner,
                        tr("作业文件的序列号无法预留: %1").arg(QString::fromStdString(error)));
            return std::nullopt;
        }
        plan = reserved->plan;
        // The next download starts past what was just handed out.
        if (reserved->nextSerial >= 0 && reserved->nextSerial <= INT32_MAX) {
            m_rolling.initialValue = int32_t(reserved->nextSerial);
        }
    }
    return plan;
}

}  // namespace tarvex
