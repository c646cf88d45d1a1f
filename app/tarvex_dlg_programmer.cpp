// The window's programmer: taken when one is found, searched for as devices
// arrive, let go when it is removed; and the view of the job it holds.
#include <QComboBox>
#include <QTableWidget>
#include <algorithm>
#include <optional>

#include "app/core_text.h"
#include "app/serial_text.h"
#include "app/tarvex_dlg.h"
#include "job/jobs.h"

namespace tarvex {

void CTarvexDlg::TakeProgrammer(const FoundProgrammer& found) {
    m_runner = std::make_shared<JobRunner>(
        this, std::make_shared<ProgrammerSession>(found.path, found.link));
    m_devicePath = QString::fromStdString(found.path);
    m_device->clear();
    m_device->addItem(QString::fromLatin1(DEVICE_COMBO_TEXT));
    m_device->setCurrentIndex(0);
}

void CTarvexDlg::OnDeviceArrival() {
    SearchForProgrammer();
    // Told after this window has taken its programmer, so that a dialog
    // reaches that one through this window's link.
    emit deviceArrived();
    emit m_notices.arrived();
}

// A full search, and only while no programmer is open. Not while the batch
// window is open: its rows hold their programmers' links, and a second link
// to one of them would mix two jobs' answers. It searches when it closes.
void CTarvexDlg::SearchForProgrammer() {
    const WindowState::Mode mode = m_state.Current();
    if (!m_runner && mode != WindowState::Mode::Closing && mode != WindowState::Mode::BatchOpen &&
        mode != WindowState::Mode::Station) {
        if (std::optional<FoundProgrammer> found = FindProgrammer(m_backend)) {
            TakeProgrammer(*found);
            StartConnectRead();
        }
    }
}

void CTarvexDlg::OnDeviceRemoval(const QString& path) {
    emit deviceRemoved(path);
    emit m_notices.removed(path);
    if (!m_runner || !SameDevicePath(path.toStdString(), m_devicePath.toStdString())) {
        return;
    }
    // A job still running on it fails at its next exchange, and is presented
    // to the end.
    m_runner->Session()->Abort();
    if (m_runner->Running()) {
        m_leaving = std::move(m_runner);
    }
    m_runner.reset();
    m_state.Forget();
    m_version = 0;
    m_device->clear();
    m_jobView->setRowCount(0);
    m_series->setEnabled(true);
}

void CTarvexDlg::AfterJobOnProgrammer(const DownloadResult& result, bool sent,
                                      const std::shared_ptr<ProgrammerLink>& link) {
    // Gone, or the job has shown what it read back, or nothing was sent: the
    // view still tells the truth.
    if (!m_runner || link != Link() || result.jobShown || !sent) {
        return;
    }
    // The stored record may still name a job whose image is not all there.
    if (HoldsNoCompleteJob(result.outcome.holds)) {
        ShowNoCompleteJob(result.outcome.holds);
        return;
    }
    m_state.Want(WindowState::Next::Reread);
}

void CTarvexDlg::ShowNoCompleteJob(JobHolds holds) {
    m_jobView->setRowCount(0);
    m_jobView->setRowCount(1);
    m_jobView->setItem(0, 0, new QTableWidgetItem(CoreText(MessageId::ViewJob)));
    m_jobView->setItem(0, 1, new QTableWidgetItem(NoCompleteJobText(holds)));
}

void CTarvexDlg::ShowJob(const std::string& name, const RecordAsRead& record) {
    const std::vector<JobViewRow> rows = JobViewRows(name, record, m_version, WindowLanguage());
    m_jobView->setRowCount(0);
    m_jobView->setRowCount(int(rows.size()));
    // The numbers the stored rolling code hands out, after its settings.
    const JobRecord stored = DecodeJobRecord(record.data());
    QString serials;
    if (record[0] == JOB_RECORD_MARK && (stored.rolling.flags & ROLLING_ENABLED) != 0) {
        std::optional<int64_t> count;
        if ((stored.flags & JOB_FLAG_COUNT_LIMIT) != 0) {
            count = stored.countLimit;
        }
        serials = tr(" 序列号:%1").arg(SerialRangeDisplay(SerialRangeOf(stored.rolling, count)));
    }
    for (int i = 0; i < int(rows.size()); ++i) {
        QString value = QString::fromStdString(rows[i].value);
        if (rows[i].labelId == MessageId::ViewRolling) {
            value += serials;
        }
        m_jobView->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(rows[i].label)));
        m_jobView->setItem(i, 1, new QTableWidgetItem(value));
        // Whole in its tooltip, where the column is too narrow for it.
        m_jobView->item(i, 1)->setToolTip(value);
    }
    // The older kind has no rolling-code row: a job that asks for one is told
    // that no chip gets a number.
    if (!serials.isEmpty() && ProgrammerWritesNoSerials()) {
        const int row = m_jobView->rowCount();
        m_jobView->setRowCount(row + 1);
        m_jobView->setItem(row, 0, new QTableWidgetItem(tr("序列号")));
        m_jobView->setItem(row, 1, new QTableWidgetItem(NoSerialsWrittenText()));
    }
    // The labels whole: in English they are longer than the column's 60.
    // A cell's text has a few pixels of margin on each side.
    constexpr int kCellMargins = 10;
    int labelWidth = 60;
    for (int i = 0; i < m_jobView->rowCount(); ++i) {
        labelWidth = std::max(
            labelWidth, m_jobView->fontMetrics().horizontalAdvance(m_jobView->item(i, 0)->text()) +
                            kCellMargins);
    }
    m_jobView->setColumnWidth(0, labelWidth);
}

void CTarvexDlg::SelectSeries(uint8_t series) {
    const SeriesChoice choice = tarvex::SelectSeries(series, m_version);
    m_series->setCurrentIndex(choice.index);
    m_series->setEnabled(choice.enabled);
}

}  // namespace tarvex
