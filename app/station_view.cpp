/*
 * Runs the window's job on programmers as they are attached, several at a time. Device notices and
 * a timer lead to Refresh, which adds rows for new devices, tells m_station which are present and
 * lets StartNext start those it hands out. The row's JobRunner does the work, RowSink shows its
 * progress, and OnRowFinished returns the serial lease, reports the result and queues another
 * Refresh. Sinks and callbacks hold plain references to a Row, so rows live on the heap and are
 * not dropped while their runner is busy. Stop or m_halted ends the handing out.
 */
#include "app/station_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/core_text.h"
#include "app/dialog_units.h"
#include "app/job_runner.h"
#include "app/resource_ids.h"
#include "app/serial_text.h"
#include "app/ui_services.h"

namespace tarvex {

namespace {

// How often the view looks again for a programmer that was busy when it
// arrived (the window's own, being read).
constexpr int kPollMs = 200;

}  // namespace

// One programmer attached.
struct CStationView::Row {
    QString path;
    std::string key;  // the Station's: its identity, else its path
    std::string identity;
    // The window's own for its programmer; over no session when it did not open.
    std::shared_ptr<JobRunner> runner;
    bool windows = false;  // the window's programmer, through the window's runner
    QString openError;
    std::unique_ptr<RowSink> sink;
    std::shared_ptr<DownloadRun> run;  // its preparation, while it runs
    // Taken from m_cursor in Start and given back in OnRowFinished; stays empty when the station
    // has no cursor.
    std::optional<SerialCursor::Lease> lease;
    enum class State { Waiting, Preparing, Ready, Failed } state = State::Waiting;
    int percent = 0;
    QString reason;  // a failure's
    QString serials;
    // Unplugged, but perhaps still listed until its runner is idle. The same device may come back
    // meanwhile and get a second row with the same key.
    bool removed = false;
};

// The GUI-thread side of one preparation: its progress becomes the row's
// percent, its messages the row's reason instead of boxes.
class CStationView::RowSink : public JobSink {
  public:
    RowSink(CStationView& view, Row& row) : m_view(view), m_row(row) {}

    void SetProgressRange(uint32_t high) override {
        m_high = high;
        m_row.percent = 0;
        m_view.Show(m_row);
    }
    void SetProgress(uint32_t position) override {
        // Multiplied in 64 bits, as position * 100 passes 32 bits from about 43 million on. 1500
        // of 6000 gives 25; a range of 0 gives 0 instead of a division by zero.
        const int percent = m_high == 0 ? 0 : int(uint64_t(position) * 100 / m_high);
        // The table is touched only when the whole percent changes, not at each step of the
        // transfer.
        if (percent != m_row.percent) {
            m_row.percent = std::clamp(percent, 0, 100);
            m_view.Show(m_row);
        }
    }
    bool ShowMessage(const Message& message, MessageKind kind) override {
        // The run's questions, asked on the worker that reserves the numbers.
        if (kind == MessageKind::Question) {
            return AskYesNo(&m_view, CoreText(message), CoreText(MessageId::CaptionQuestion), true);
        }
        m_row.reason = CoreText(message);
        return false;
    }

  private:
    CStationView& m_view;
    Row& m_row;
    uint32_t m_high = 0;
};

CStationView::CStationView(WindowServices& window, DeviceBackend& backend)
    : QDialog(window.Widget(), Qt::Tool),
      m_window(window),
      m_backend(backend),
      m_cursor(window.StationCursor()) {
    setObjectName(ids::ControlName(ids::IDD_STATION));
    setWindowTitle(tr("自动编程"));
    setFont(DialogFont(9));
    const DialogUnits du(font());

    m_list = new QTableWidget(0, COL_COUNT, this);
    m_list->setObjectName(ids::ControlName(ids::IDC_STATION_LIST));
    m_list->setHorizontalHeaderLabels({tr("设备"), tr("标识"), tr("状态"), tr("序列号")});
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->hide();
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnWidth(COL_PATH, du.Size(70, 0).width());
    m_list->setColumnWidth(COL_IDENTITY, du.Size(60, 0).width());
    m_list->setColumnWidth(COL_STATE, du.Size(130, 0).width());
    m_list->setMinimumSize(du.Size(380, 120));

    m_tally = new QLabel(this);
    m_tally->setObjectName(ids::ControlName(ids::IDC_STATION_TALLY));
    m_tally->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("文件: %1").arg(window.FileName()), this));
    layout->addWidget(m_list);
    layout->addWidget(m_tally);

    connect(&window.Notices(), &DeviceNotices::arrived, this, &CStationView::OnDeviceArrival);
    connect(&window.Notices(), &DeviceNotices::removed, this, &CStationView::OnDeviceRemoval);
    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &CStationView::Refresh);
    m_poll->start();
    // Programmers attached before the view opened send no arrival notice, so the first look is
    // made here. It writes to the table and the tally, which must exist by now.
    Refresh();
}

CStationView::~CStationView() {
    for (auto& row : m_rows) {
        // The window's own programmer stays the window's: only this row's
        // job on it is let go.
        if (row->windows) {
            // The window's runner may be busy with a job of the window's own; only a job that
            // reports to this row's sink is detached.
            if (row->runner->Presents(*row->sink)) {
                row->runner->Detach();
            }
        } else if (row->runner->Session()) {
            // Aborted first, so that the wait below ends at the worker's next exchange rather than
            // after a whole download.
            row->runner->Session()->Abort();
        }
        // Reset by hand because a Row destroys its members in reverse order: the sink, declared
        // later, would go first while a worker might still report to it.
        row->runner.reset();  // its own waits for a worker that is still running
    }
}

// The window's row shares the window's runner, so a job the window started itself counts here too.
bool CStationView::Running() const {
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const auto& r) { return r->runner->Running(); });
}

int CStationView::Attached() const {
    return int(
        std::count_if(m_rows.begin(), m_rows.end(), [](const auto& r) { return !r->removed; }));
}

// Final for this view, as nothing sets m_stopping back. With a preparation still running, the
// closing runningChanged comes from OnRowFinished; with none, it has to come from here. The view
// is used again after the signal, so a slot must not delete it directly.
void CStationView::Stop() {
    m_stopping = true;
    if (!Running()) {
        emit runningChanged();
    }
    ShowTally();
}

// QDialog::reject is left out on purpose of the base behaviour: Escape and the close button leave
// the view open while preparations run, and runningChanged tells when it can go.
void CStationView::reject() {
    Stop();
}

std::shared_ptr<ProgrammerLink> CStationView::WindowLink() const {
    const std::shared_ptr<JobRunner> runner = m_window.Runner();
    return runner ? runner->Session()->Link() : nullptr;
}

// The index in m_rows is also the table row. AddRow appends to both and DropRemovedRows erases
// from both; a change to one alone would show states on the wrong line.
int CStationView::TableRow(const Row& row) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].get() == &row) {
            return int(i);
        }
    }
    return -1;
}

// Removed rows are passed over, since a programmer plugged in again may have its old row still
// listed under the same key.
CStationView::Row* CStationView::RowOf(const std::string& key) {
    for (auto& row : m_rows) {
        if (!row->removed && row->key == key) {
            return row.get();
        }
    }
    return nullptr;
}

void CStationView::OnDeviceArrival() {
    Refresh();
}

void CStationView::OnDeviceRemoval(const QString& path) {
    for (auto& owned : m_rows) {
        Row& row = *owned;
        if (row.removed || !SameDevicePath(row.path.toStdString(), path.toStdString())) {
            continue;
        }
        row.removed = true;
        // Reported at once, even while the job is still failing, so that the station need not wait
        // for the row to be dropped.
        m_station.Removed(row.key);
        // Its preparation fails at its next exchange and reports in its row.
        if (!row.windows && row.runner->Session()) {
            row.runner->Session()->Abort();
        }
    }
    DropRemovedRows();
    Refresh();
}

void CStationView::DropRemovedRows() {
    // Counts down so that erasing a row does not shift those still to be visited. A busy row
    // stays, because its worker's sink and callback point at it; OnRowFinished queues another
    // pass.
    for (size_t i = m_rows.size(); i-- > 0;) {
        const Row& row = *m_rows[i];
        if (row.removed && !row.runner->Running()) {
            m_list->removeRow(int(i));
            m_rows.erase(m_rows.begin() + long(i));
        }
    }
    ShowTally();
}

void CStationView::AddMissingRows() {
    // The window's own programmer is reached through the window's link, so
    // that a device is never open twice at once.
    const std::shared_ptr<ProgrammerLink> windowLink = WindowLink();
    const bool windowHasOne = windowLink && windowLink->IsOpen();
    const std::string windowPath = m_window.DevicePath().toStdString();
    ProgrammerSelection others;
    std::vector<DeviceInfo> fresh;
    for (const DeviceInfo& info : m_backend.Enumerate()) {
        const bool known = std::any_of(m_rows.begin(), m_rows.end(), [&](const auto& row) {
            return !row->removed && SameDevicePath(row->path.toStdString(), info.path);
        });
        if (!IsProgrammer(info) || known) {
            continue;
        }
        // Collected first, so that all but the window's own are opened in one call; the rows are
        // then added in the order of enumeration.
        fresh.push_back(info);
        if (!(windowHasOne && SameDevicePath(info.path, windowPath))) {
            others.paths.push_back(info.path);
        }
    }
    std::vector<OpenedProgrammer> opened;
    if (!others.paths.empty()) {
        opened = OpenProgrammers(m_backend, others).programmers;
    }
    for (const DeviceInfo& info : fresh) {
        if (windowHasOne && SameDevicePath(info.path, windowPath)) {
            // Not opened but described by hand around the window's link, by which AddRow
            // recognises it and takes the window's runner.
            AddRow({info.path, windowLink, {}, {}, false, true, info.identity}, info.identity);
            continue;
        }
        const auto programmer = std::find_if(opened.begin(), opened.end(), [&](const auto& p) {
            return SameDevicePath(p.path, info.path);
        });
        // A device gone again before it was opened gets no row, and the next Refresh tries afresh.
        // One that is present but did not open gets a row with its error, which makes it known and
        // stops further attempts until it is unplugged.
        if (programmer != opened.end() && programmer->present) {
            AddRow(*programmer, info.identity);
        }
    }
}

void CStationView::AddRow(const OpenedProgrammer& programmer, const std::string& identity) {
    auto row = std::make_unique<Row>();
    row->path = QString::fromStdString(programmer.path);
    row->identity = identity;
    row->key = identity.empty() ? programmer.path : identity;
    if (programmer.link && programmer.link == WindowLink()) {
        row->runner = m_window.Runner();
        row->windows = true;
    } else if (programmer.link) {
        row->runner = std::make_shared<JobRunner>(
            this, std::make_shared<ProgrammerSession>(programmer.path, programmer.link));
    } else {
        row->runner = std::make_shared<JobRunner>(this, nullptr);
        row->openError =
            tr("无法打开: %1")
                .arg(programmer.reason.empty() ? QString::fromStdString(programmer.error)
                                               : QString::fromStdString(programmer.reason));
    }
    // The sink keeps a reference to the Row itself; moving the unique_ptr into m_rows below leaves
    // that object where it is.
    row->sink = std::make_unique<RowSink>(*this, *row);
    m_list->insertRow(m_list->rowCount());
    m_rows.push_back(std::move(row));
    // Needs both the table line and the entry in m_rows, as TableRow searches the latter.
    Show(*m_rows.back());
}

void CStationView::Refresh() {
    AddMissingRows();
    // A programmer busy when it arrived (the window's own, being read) joins
    // once it is free; one that did not open is listed, never prepared.
    const std::vector<Station::Seen> attached = m_station.AttachedNow();
    std::vector<Station::Seen> present;
    for (const auto& row : m_rows) {
        if (row->removed || !row->runner->Session()) {
            continue;
        }
        // One the station already knows is passed on even while its runner is busy, as it is
        // during its own preparation; a new one has to be idle first.
        const bool known = std::any_of(attached.begin(), attached.end(),
                                       [&](const auto& s) { return s.key == row->key; });
        if (known || !row->runner->Running()) {
            present.push_back({row->key, row->path.toStdString(), row->identity});
        }
    }
    m_station.Attached(present);
    StartNext();
    ShowTally();
}

// Start returns as soon as the worker is launched, so one pass can set several programmers going.
// When Start sets m_halted, the loop ends after that row is marked failed, and the others keep
// waiting.
void CStationView::StartNext() {
    while (!m_stopping && m_halted.isEmpty()) {
        const std::optional<Station::Seen> next = m_station.Next();
        if (!next) {
            return;
        }
        Row* row = RowOf(next->key);
        if (row == nullptr || !Start(*row)) {
            // A programmer handed out has to be reported finished: here if it never started,
            // otherwise in OnRowFinished.
            m_station.Finished(next->key, false);
            if (row != nullptr) {
                row->state = Row::State::Failed;
                Show(*row);
            }
        }
    }
}

bool CStationView::Start(Row& row) {
    std::optional<int32_t> first;
    if (m_cursor) {
        row.lease = m_cursor->Take(1);
        // The cursor's numbers can pass the 32 bits the run accepts: 2147483648 would not survive
        // the cast below, so the station halts instead.
        if (row.lease->first < std::numeric_limits<int32_t>::min() ||
            row.lease->first > std::numeric_limits<int32_t>::max()) {
            m_halted = tr("序列号已用完");
            row.reason = m_halted;
            return false;
        }
        first = int32_t(row.lease->first);
    }
    // Refused for every programmer alike (the file, the serial numbers): said
    // once by the window, and the station hands out no more.
    std::shared_ptr<DownloadRun> run =
        m_window.NewStationRun(row.path.toStdString(), row.identity, first, this);
    if (!run) {
        if (m_cursor && row.lease) {
            m_cursor->Return(*row.lease, std::nullopt);
        }
        m_halted = tr("已停止: 作业被拒绝");
        row.reason = m_halted;
        return false;
    }
    // Set before the runner starts, because its sink and its callback work on these same fields.
    row.run = run;
    row.state = Row::State::Preparing;
    row.percent = 0;
    row.reason.clear();
    row.serials.clear();
    // The plain pointer holds because a row is not dropped while its runner is busy. The run is
    // captured by value and so outlives the row's own reference; its index is 0, as each run here
    // has a single programmer.
    Row* at = &row;
    const bool started = row.runner->Start(
        *row.sink,
        [run](ProgrammerLink& link, JobSink& sink, const CancelToken& cancel) {
            run->Prepare(0, link, sink, cancel.Flag());
        },
        [this, at] { OnRowFinished(*at); });
    if (!started) {
        // The callback will not come for a job that never started, so the run is closed here, as
        // OnRowFinished would do.
        run->Absent(0, "busy");
        m_window.EndRun(*run, this);
        row.run.reset();
        row.reason = tr("编程器正忙");
        return false;
    }
    Show(row);
    emit runningChanged();
    return true;
}

void CStationView::OnRowFinished(Row& row) {
    // The local pointer keeps the run alive to the end of this function; `done` refers into its
    // results.
    const std::shared_ptr<DownloadRun> run = std::move(row.run);
    m_window.EndRun(*run, this);
    const ProgrammerRun& done = run->Results()[0];
    std::optional<int64_t> pastLast;
    if (done.range) {
        // The number after the last one: first 100, count 1 and step 2 give 102, while step 0
        // gives the first again. This does not depend on success, so a failed preparation that had
        // a range still reports its numbers as used.
        pastLast = int64_t(done.range->first) + done.range->count.value_or(1) * done.range->step;
        row.serials = SerialRangeDisplay(*done.range);
    } else if (done.writesNone && (run->Plan()->serials.rolling.flags & ROLLING_ENABLED) != 0) {
        row.serials = NoSerialsWrittenText();
    }
    if (m_cursor && row.lease) {
        m_cursor->Return(*row.lease, pastLast);
    }
    row.lease.reset();
    const bool ok = done.outcome.ok;
    row.state = ok ? Row::State::Ready : Row::State::Failed;
    row.reason = ok ? QString() : CoreText(done.outcome.text);
    m_station.Finished(row.key, ok);
    Show(row);
    // A programmer pulled out during its preparation leaves the list now;
    // not here, inside its runner's own call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Posted to this view, so Qt discards the call if the view is destroyed first.
            DropRemovedRows();
            Refresh();
            // Asked after Refresh, which may have started the next programmer; Start has then sent
            // the signal itself.
            if (!Running()) {
                emit runningChanged();
            }
        },
        Qt::QueuedConnection);
}

void CStationView::Show(Row& row) {
    const int index = TableRow(row);
    if (index < 0) {
        return;
    }
    QString state;
    // Without a session the row's state never advances, so the reason it did not open is shown
    // instead.
    if (!row.runner->Session()) {
        state = row.openError;
    } else {
        switch (row.state) {
            case Row::State::Waiting:
                state = tr("等待");
                break;
            case Row::State::Preparing:
                state = tr("编程中 %1%").arg(row.percent);
                break;
            case Row::State::Ready:
                state = tr("就绪");
                break;
            case Row::State::Failed:
                state = tr("失败: %1").arg(row.reason);
                break;
        }
    }
    // In the order of the Column enum, whose values index this array and the table's columns.
    const QString texts[COL_COUNT] = {row.path, QString::fromStdString(row.identity), state,
                                      row.serials};
    for (int column = 0; column < COL_COUNT; ++column) {
        QTableWidgetItem* item = m_list->item(index, column);
        if (item == nullptr) {
            m_list->setItem(index, column, new QTableWidgetItem(texts[column]));
        } else if (item->text() != texts[column]) {
            item->setText(texts[column]);
        }
    }
    const QString tip = row.state == Row::State::Failed ? state : QString();
    // The loop above has created the cell by now. An empty tip clears one left from an earlier
    // failure.
    m_list->item(index, COL_STATE)->setToolTip(tip);
}

// The figures need not add up: a programmer that did not open counts as attached but is never
// given to m_station. The halt reason goes before the stopping note and stays, since m_halted is
// never cleared.
void CStationView::ShowTally() {
    const Station::Tally tally = m_station.Counts();
    QString text = tr("已连接 %1 台编程器;已编程 %2 台,失败 %3 台,等待 %4 台")
                       .arg(Attached())
                       .arg(tally.prepared)
                       .arg(tally.failed)
                       .arg(tally.waiting);
    if (!m_halted.isEmpty()) {
        text += QStringLiteral(" — ") + m_halted;
    } else if (m_stopping && Running()) {
        text += QStringLiteral(" — ") + tr("正在停止...");
    }
    m_tally->setText(text);
}

}  // namespace tarvex
