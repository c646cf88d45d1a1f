#include "app/batch_dlg.h"

#include <QColor>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core_text.h"
#include "app/dialog_units.h"
#include "app/progress_readout.h"
#include "app/resource_ids.h"
#include "app/serial_text.h"
#include "app/ui_services.h"
#include "device/open_programmers.h"

namespace tarvex {

// One programmer of the list.
struct CBatchDlg::Row {
    QString path;
    // The window's own for its programmer; over no session when it did not open.
    std::shared_ptr<JobRunner> runner;
    std::unique_ptr<RowSink> sink;
    QProgressBar* bar = nullptr;
    std::unique_ptr<ProgressReadout> readout;  // percent and time left, on the bar
    bool windows = false;  // the window's programmer, through the window's runner
    bool removed = false;
    bool inBatch = false;  // its download is part of the running batch
    bool batchDone = false;
    size_t k = 0;  // its place in the running batch
    std::optional<ProgrammerRun> result;
    bool stopped = false;  // its last batch was stopped before it was done
    QString job;           // the job column before the batch, while it may still hold
};

// The GUI-thread side of one row's worker: messages become the row's result
// text instead of boxes.
class CBatchDlg::RowSink : public ProgressBarSink {
  public:
    RowSink(CBatchDlg& dialog, Row& row)
        : ProgressBarSink(row.bar, row.readout), m_dialog(dialog), m_row(row) {}

    void SetProgressRange(uint32_t high) override {
        ProgressBarSink::SetProgressRange(high);
        Bar().setValue(0);
    }
    bool ShowMessage(const Message& message, MessageKind kind) override {
        // The run's questions, asked on the worker that reserves the numbers.
        if (kind == MessageKind::Question) {
            return AskYesNo(&m_dialog, CoreText(message), CoreText(MessageId::CaptionQuestion),
                            true);
        }
        m_dialog.SetText(m_row, COL_RESULT, CoreText(message));
        return false;
    }
    void VersionRead(uint32_t version) override {
        m_dialog.SetText(m_row, COL_VERSION, QString::fromStdString(FormatVersion(version)));
    }
    void ShowJob(const std::string& name, const RecordAsRead& record) override {
        m_dialog.SetText(
            m_row, COL_JOB,
            record[0] == JOB_RECORD_MARK ? QString::fromStdString(name) : CBatchDlg::tr("(无)"));
    }

  private:
    CBatchDlg& m_dialog;
    // A plain reference: it holds while m_rows grows because each Row is allocated on its own and
    // only its pointer moves.
    Row& m_row;
};

CBatchDlg::CBatchDlg(WindowServices& window, DeviceBackend& backend)
    : QDialog(window.Widget()), m_window(window), m_backend(backend) {
    setObjectName(ids::ControlName(ids::IDD_BATCH));
    setWindowTitle(tr("批量编程"));
    setFont(DialogFont(9));
    const DialogUnits du(font());

    m_list = new QTableWidget(0, COL_COUNT, this);
    m_list->setObjectName(ids::ControlName(ids::IDC_BATCH_LIST));
    m_list->setHorizontalHeaderLabels(
        {tr("设备"), tr("版本"), tr("作业"), tr("序列号"), tr("进度"), tr("结果")});
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->hide();
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnWidth(COL_PATH, du.Size(90, 0).width());
    m_list->setColumnWidth(COL_VERSION, du.Size(30, 0).width());
    m_list->setColumnWidth(COL_JOB, du.Size(70, 0).width());
    m_list->setColumnWidth(COL_SERIALS, du.Size(60, 0).width());
    m_list->setColumnWidth(COL_PROGRESS, du.Size(70, 0).width());
    m_list->setMinimumSize(du.Size(460, 120));

    m_note = new QLabel(this);
    m_note->setObjectName(ids::ControlName(ids::IDC_BATCH_NOTE));
    m_note->setText(tr("文件: %1").arg(window.FileName()));
    m_start = new QPushButton(tr("全部编程(&A)"), this);
    m_start->setObjectName(ids::ControlName(ids::IDC_BATCH_START));
    m_redo = new QPushButton(tr("重做失败的(&R)"), this);
    m_redo->setObjectName(QStringLiteral("batchRedoFailed"));
    m_close = new QPushButton(tr("关闭(&C)"), this);
    m_close->setObjectName(ids::ControlName(ids::IDCANCEL));
    // Enter never starts a batch, nor a batch again once one has finished.
    for (QPushButton* button : {m_start, m_redo, m_close}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_note, 1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_redo);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);

    connect(m_start, &QPushButton::clicked, this, &CBatchDlg::OnStartButton);
    connect(m_redo, &QPushButton::clicked, this, &CBatchDlg::OnRedoFailed);
    connect(m_close, &QPushButton::clicked, this, &CBatchDlg::reject);
    connect(&window.Notices(), &DeviceNotices::arrived, this, &CBatchDlg::OnDeviceArrival);
    connect(&window.Notices(), &DeviceNotices::removed, this, &CBatchDlg::OnDeviceRemoval);

    AddMissingRows();
    UpdateControls();
}

CBatchDlg::~CBatchDlg() {
    for (auto& row : m_rows) {
        ReleaseRunner(*row);
    }
}

void CBatchDlg::ReleaseRunner(Row& row) {
    // The window's own programmer stays the window's: only this row's job
    // on it is let go.
    if (row.windows) {
        if (row.runner->Presents(*row.sink)) {
            row.runner->Detach();
        }
    } else if (row.runner->Session()) {
        row.runner->Session()->Abort();
    }
    row.runner.reset();  // its own waits for a worker that is still running
}

std::shared_ptr<ProgrammerLink> CBatchDlg::WindowLink() const {
    const std::shared_ptr<JobRunner> runner = m_window.Runner();
    return runner ? runner->Session()->Link() : nullptr;
}

// Empty until a download has run in a batch on the window's own programmer; each later one
// replaces it.
std::optional<DownloadResult> CBatchDlg::WindowProgrammerResult() const {
    return m_windowResult;
}

bool CBatchDlg::Running() const {
    return m_batchRunning;
}

// Finds the index by the row's address, since indexes shift when rows are erased. A row that is
// not in m_rows yet gives -1.
int CBatchDlg::TableRow(const Row& row) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].get() == &row) {
            return int(i);
        }
    }
    return -1;
}

void CBatchDlg::SetText(Row& row, Column column, const QString& text) {
    const int index = TableRow(row);
    if (index >= 0) {
        // The table takes ownership of the new item and deletes the one it replaces.
        m_list->setItem(index, column, new QTableWidgetItem(text));
    }
}

void CBatchDlg::AddMissingRows() {
    // The window's own programmer is reached through the window's link, so
    // that a device is never open twice at once; the others not yet listed
    // are opened here.
    const std::shared_ptr<ProgrammerLink> windowLink = WindowLink();
    const bool windowHasOne = windowLink && windowLink->IsOpen();
    const std::string windowPath = m_window.DevicePath().toStdString();
    const auto isWindows = [&](const std::string& path) {
        return windowHasOne && SameDevicePath(path, windowPath);
    };
    std::vector<std::string> paths;  // in the platform's order
    ProgrammerSelection others;
    for (const DeviceInfo& info : m_backend.Enumerate()) {
        const bool known = std::any_of(m_rows.begin(), m_rows.end(), [&](const auto& row) {
            return !row->removed && SameDevicePath(row->path.toStdString(), info.path);
        });
        if (!IsProgrammer(info) || known) {
            continue;
        }
        paths.push_back(info.path);
        if (!isWindows(info.path)) {
            others.paths.push_back(info.path);
        }
    }
    std::vector<OpenedProgrammer> opened;
    if (!others.paths.empty()) {
        opened = OpenProgrammers(m_backend, others).programmers;
    }
    for (const std::string& path : paths) {
        if (isWindows(path)) {
            AddRow({path, windowLink, {}, {}, false, true});
            continue;
        }
        const auto programmer = std::find_if(opened.begin(), opened.end(), [&](const auto& p) {
            return SameDevicePath(p.path, path);
        });
        // One gone between the two listings gets no row.
        if (programmer != opened.end() && programmer->present) {
            AddRow(*programmer);
        }
    }
}

void CBatchDlg::AddRow(const OpenedProgrammer& programmer) {
    auto row = std::make_unique<Row>();
    row->path = QString::fromStdString(programmer.path);
    if (programmer.link && programmer.link == WindowLink()) {
        row->runner = m_window.Runner();
        row->windows = true;
    } else {
        row->runner = std::make_shared<JobRunner>(
            this, programmer.link
                      ? std::make_shared<ProgrammerSession>(programmer.path, programmer.link)
                      : nullptr);
    }
    row->sink = std::make_unique<RowSink>(*this, *row);
    const int index = m_list->rowCount();
    m_list->insertRow(index);
    row->bar = new QProgressBar(m_list);
    row->bar->setRange(0, 100);
    row->bar->setValue(0);
    // The bar carries its readout as its text, as the main window's has it beside.
    row->bar->setFormat(QString());
    row->bar->setAlignment(Qt::AlignCenter);
    QProgressBar* bar = row->bar;
    row->readout =
        std::make_unique<ProgressReadout>([bar](const QString& text) { bar->setFormat(text); });
    m_list->setCellWidget(index, COL_PROGRESS, row->bar);
    m_rows.push_back(std::move(row));
    Row& added = *m_rows.back();
    SetText(added, COL_PATH, added.path);
    if (!added.runner->Session()) {
        SetText(added, COL_RESULT, OpenFailureText(programmer));
        return;
    }
    StartRead(added);
}

// The platform's own reason, and the udev hint where access was refused.
QString CBatchDlg::OpenFailureText(const OpenedProgrammer& programmer) {
    const std::string& reason = programmer.reason;
    QString text =
        tr("无法打开: %1").arg(reason.empty() ? tr("原因不明") : QString::fromStdString(reason));
    if (programmer.wantsUdevRule) {
        text += tr(";没有访问权限?请安装 udev 规则 70-tarvex.rules(见 README),再重新插上编程器");
    }
    return text;
}

void CBatchDlg::StartRead(Row& row) {
    row.runner->Start(
        *row.sink,
        [](ProgrammerLink& link, JobSink& sink, const CancelToken&) {
            ConnectReadThread(link, sink);
        },
        [this] {
            // A programmer pulled out during its read leaves the list once
            // the read has ended; not here, inside its runner's own call.
            QMetaObject::invokeMethod(this, &CBatchDlg::DropRemovedRows, Qt::QueuedConnection);
            UpdateControls();
        });
}

void CBatchDlg::DropRemovedRows() {
    // Runs backwards so that erasing does not shift the rows still to be visited: with rows 1 and
    // 3 to drop, 3 goes first and 1 keeps its index. The test comes before the decrement, so an
    // empty list ends at once.
    for (size_t i = m_rows.size(); i-- > 0;) {
        const Row& row = *m_rows[i];
        // Kept are rows whose worker runs, whose finish call is still due, or which show a batch
        // result.
        if (row.removed && !row.runner->Running() && !row.inBatch && !row.batchDone) {
            m_list->removeRow(int(i));
            m_rows.erase(m_rows.begin() + long(i));
        }
    }
    UpdateControls();
}

void CBatchDlg::UpdateControls() {
    const bool anyRunning = std::any_of(m_rows.begin(), m_rows.end(),
                                        [](const auto& r) { return r->runner->Running(); });
    const bool anyReady = std::any_of(m_rows.begin(), m_rows.end(), [](const auto& r) {
        return r->runner->Session() && !r->removed;
    });
    // While a batch runs the button stops it.
    m_start->setText(m_batchRunning ? tr("停止(&S)") : tr("全部编程(&A)"));
    m_start->setEnabled(m_batchRunning ? !m_stopAsked
                                       : !anyRunning && anyReady && m_window.ImageLoaded());
    m_redo->setEnabled(!m_batchRunning && !anyRunning && m_window.ImageLoaded() &&
                       !FailedRows().empty());
    m_close->setEnabled(!m_batchRunning);
}

void CBatchDlg::OnStartButton() {
    if (m_batchRunning) {
        OnStop();
    } else {
        OnStart();
    }
}

void CBatchDlg::OnStop() {
    if (!m_batchRunning || m_stopAsked) {
        return;
    }
    m_stopAsked = true;
    for (auto& row : m_rows) {
        if (row->inBatch) {
            row->runner->Session()->Cancel();
            SetText(*row, COL_RESULT, tr("正在停止..."));
        }
    }
    UpdateControls();
}

std::vector<CBatchDlg::Row*> CBatchDlg::BatchRows() {
    // Programmer k in the order of the device paths gets the k-th range, as
    // on the command line, so that a run again on the same station, from
    // either, hands them out alike.
    std::vector<Row*> listed;
    std::vector<std::string> paths;
    for (auto& owned : m_rows) {
        if (owned->runner->Session() && !owned->removed) {
            listed.push_back(owned.get());
            paths.push_back(owned->path.toStdString());
        }
    }
    std::vector<Row*> batch;
    for (const size_t i : ProgrammerOrder(paths, false)) {
        batch.push_back(listed[i]);
    }
    return batch;
}

std::vector<CBatchDlg::Row*> CBatchDlg::FailedRows() {
    std::vector<Row*> failed;
    for (Row* row : BatchRows()) {
        if (row->batchDone && row->result && !row->result->outcome.ok && !row->stopped) {
            failed.push_back(row);
        }
    }
    return failed;
}

void CBatchDlg::OnStart() {
    StartBatch(BatchRows());
}

void CBatchDlg::OnRedoFailed() {
    StartBatch(FailedRows());
}

void CBatchDlg::StartBatch(const std::vector<Row*>& batch) {
    if (m_batchRunning || std::any_of(m_rows.begin(), m_rows.end(),
                                      [](const auto& r) { return r->runner->Running(); })) {
        return;
    }
    if (batch.empty()) {
        return;
    }
    std::vector<std::string> paths;
    for (const Row* row : batch) {
        paths.push_back(row->path.toStdString());
    }
    // Refused for all before any programmer is touched, as the main window
    // does; its message boxes run an event loop, in which programmers may be
    // pulled out.
    m_starting = true;
    std::shared_ptr<DownloadRun> run = m_window.NewRun(paths, this);
    m_starting = false;
    QMetaObject::invokeMethod(this, &CBatchDlg::DropRemovedRows, Qt::QueuedConnection);
    if (!run) {
        return;
    }
    // Every row that will not start is out of the run before any starts.
    std::vector<bool> starts(batch.size());
    for (size_t k = 0; k < batch.size(); ++k) {
        Row& row = *batch[k];
        starts[k] = !row.removed && !row.runner->Running();
        if (!starts[k]) {
            run->Absent(k, row.removed ? "removed" : "busy");
            SetText(row, COL_RESULT, row.removed ? tr("(已拔出)") : tr("编程器正忙"));
        }
    }
    m_run = run;
    m_batchRunning = true;
    m_stopAsked = false;
    m_note->clear();
    for (size_t k = 0; k < batch.size(); ++k) {
        Row& row = *batch[k];
        if (!starts[k]) {
            continue;
        }
        row.k = k;
        row.inBatch = true;
        row.batchDone = false;
        row.stopped = false;
        row.result.reset();
        // Its job may be erased from the moment it starts: none is claimed
        // until it is read back, or known to be still there.
        const int index = TableRow(row);
        row.job = index >= 0 && m_list->item(index, COL_JOB) ? m_list->item(index, COL_JOB)->text()
                                                             : QString();
        SetText(row, COL_JOB, QString());
        SetText(row, COL_SERIALS, QString());
        row.runner->Start(
            *row.sink,
            [run, k](ProgrammerLink& link, JobSink& sink, const CancelToken& cancel) {
                run->Prepare(k, link, sink, cancel.Flag());
            },
            [this, &row] { OnRowFinished(row); });
        SetText(row, COL_RESULT, tr("编程中..."));
    }
    if (std::none_of(m_rows.begin(), m_rows.end(), [](const auto& r) { return r->inBatch; })) {
        m_batchRunning = false;
        m_window.EndRun(*m_run, this);
        m_run.reset();
    }
    UpdateControls();
}

void CBatchDlg::ShowResult(Row& row, const QString& text, bool failed, bool stopped) {
    const int index = TableRow(row);
    if (index < 0) {
        return;
    }
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text);  // the whole message, however narrow the column
    if (failed) {
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
        item->setBackground(QColor(255, 205, 205));
        item->setForeground(QColor(140, 0, 0));
    } else if (stopped) {
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    m_list->setItem(index, COL_RESULT, item);
}

void CBatchDlg::OnRowFinished(Row& row) {
    row.inBatch = false;
    row.batchDone = true;
    row.result = m_run->Results()[row.k];
    const ProgrammerRun& done = *row.result;
    const PrepareResult& result = done.prepared;
    // Stopped by 停止 (or before it began): stopped, not failed.
    row.stopped = !done.outcome.ok && (done.outcome.kind == OutcomeKind::Cancelled ||
                                       done.outcome.kind == OutcomeKind::NotStarted ||
                                       (m_stopAsked && !result.downloadRan));
    // The message says already when the programmer holds no complete job.
    QString text = CoreText(done.outcome.text);
    const JobHolds holds = result.download.outcome.holds;
    if (result.downloadRan && HoldsNoCompleteJob(holds)) {
        SetText(row, COL_JOB, holds == JobHolds::NoJob ? tr("(无)") : tr("(不完整)"));
    } else if (!result.download.jobShown) {
        SetText(row, COL_JOB, row.job);  // still the one it held
    }
    // A stopped row's bar stops where it was.
    if (row.stopped && row.bar) {
        row.bar->setFormat(tr("已停止 %p%"));
    }
    if (result.downloadRan && row.windows && row.runner == m_window.Runner()) {
        m_windowResult = result.download;
    }
    if (row.removed) {
        text += tr(" (已拔出)");
    }
    ShowResult(row, text, !done.outcome.ok && !row.stopped, row.stopped);
    if (done.range) {
        SetText(row, COL_SERIALS, SerialRangeDisplay(*done.range));
    } else if (done.writesNone && (m_run->Plan()->serials.rolling.flags & ROLLING_ENABLED) != 0) {
        SetText(row, COL_SERIALS, NoSerialsWrittenText());
    }
    if (std::none_of(m_rows.begin(), m_rows.end(), [](const auto& r) { return r->inBatch; })) {
        m_batchRunning = false;
        const std::shared_ptr<DownloadRun> run = std::move(m_run);
        // Every line of the batch logged, the ledger told, a refusal said.
        m_window.EndRun(*run, this);
        int ok = 0;
        int failed = 0;
        int stopped = 0;
        for (const auto& r : m_rows) {
            if (r->batchDone && r->result) {
                ok += r->result->outcome.ok ? 1 : 0;
                stopped += r->stopped ? 1 : 0;
                failed += !r->result->outcome.ok && !r->stopped ? 1 : 0;
            }
        }
        if (m_note->text().isEmpty()) {
            QString note = tr("%1 台成功, %2 台失败").arg(ok).arg(failed);
            if (stopped > 0) {
                note += tr(", %1 台已停止").arg(stopped);
            }
            m_note->setText(note);
        }
    }
    UpdateControls();
}

// A programmer that arrives during a batch gets its row and its read but does not join, as the
// batch was fixed at the start.
void CBatchDlg::OnDeviceArrival() {
    AddMissingRows();
    UpdateControls();
}

void CBatchDlg::OnDeviceRemoval(const QString& path) {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = *m_rows[i];
        if (row.removed || !SameDevicePath(row.path.toStdString(), path.toStdString())) {
            continue;
        }
        row.removed = true;
        // Its job fails at its next exchange and reports in its row.
        if (row.runner->Session()) {
            row.runner->Session()->Abort();
        }
        if (m_starting || row.runner->Running() || row.batchDone) {
            if (!row.runner->Running() && row.batchDone) {
                SetText(row, COL_RESULT,
                        m_list->item(int(i), COL_RESULT)->text() + tr(" (已拔出)"));
            }
            continue;
        }
        m_list->removeRow(int(i));
        m_rows.erase(m_rows.begin() + long(i));
        break;
    }
    UpdateControls();
}

// Escape and the window's close box also arrive here, so disabling the close button alone would
// not keep the dialog open.
void CBatchDlg::reject() {
    if (m_batchRunning) {
        return;
    }
    QDialog::reject();
}

}  // namespace tarvex
