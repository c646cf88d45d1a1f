#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/job_runner.h"
#include "app/window_services.h"
#include "device/device_backend.h"
#include "device/open_programmers.h"
#include "job/production.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace tarvex {

// Dialog 137: every attached programmer in a row (path, version, stored job,
// progress, result), following arrivals and removals, and one button that
// downloads the main window's image and options to all of them at once, one
// session per programmer. Failures stay in their row; 停止 stops them all.
class CBatchDlg : public QDialog {
    Q_OBJECT
  public:
    // Columns of the list.
    enum Column {
        COL_PATH,
        COL_VERSION,
        COL_JOB,
        COL_SERIALS,
        COL_PROGRESS,
        COL_RESULT,
        COL_COUNT
    };

    CBatchDlg(WindowServices& window, DeviceBackend& backend);
    ~CBatchDlg() override;

    // A batch is running on some of the rows.
    bool Running() const;

    // The last download a batch made on the main window's own programmer.
    std::optional<DownloadResult> WindowProgrammerResult() const;

  public slots:
    // 全部编程, or 停止 while a batch runs.
    void OnStartButton();
    void OnStart();
    // 重做失败的: the rows whose programmer failed in the last batch, only.
    void OnRedoFailed();
    // Every programmer of the batch stops after the exchange in flight.
    void OnStop();
    void OnDeviceArrival();
    void OnDeviceRemoval(const QString& path);
    // Refused while a batch runs: its workers report into this dialog.
    void reject() override;

  private:
    class RowSink;
    struct Row;

    void AddMissingRows();
    void AddRow(const OpenedProgrammer& programmer);
    static QString OpenFailureText(const OpenedProgrammer& programmer);
    void StartRead(Row& row);
    // The rows a batch starts on, programmer k (the k-th range) k-th.
    std::vector<Row*> BatchRows();
    // The rows that failed in the last batch and are still there.
    std::vector<Row*> FailedRows();
    void StartBatch(const std::vector<Row*>& batch);
    // How a finished row's result is shown: failed ones stand out.
    void ShowResult(Row& row, const QString& text, bool failed, bool stopped);
    void OnRowFinished(Row& row);
    void DropRemovedRows();
    void UpdateControls();
    int TableRow(const Row& row) const;
    void SetText(Row& row, Column column, const QString& text);

    // The window's own programmer's link, if it has one.
    std::shared_ptr<ProgrammerLink> WindowLink() const;
    void ReleaseRunner(Row& row);

    WindowServices& m_window;
    // The batch running, from its start until its last row has finished.
    std::shared_ptr<DownloadRun> m_run;
    DeviceBackend& m_backend;
    std::vector<std::unique_ptr<Row>> m_rows;
    bool m_batchRunning = false;
    bool m_stopAsked = false;
    // A start is asking its questions: rows stay in m_rows (the start holds
    // them), a removed one is only marked.
    bool m_starting = false;
    std::optional<DownloadResult> m_windowResult;
    QTableWidget* m_list = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_redo = nullptr;
    QLabel* m_note = nullptr;
};

}  // namespace tarvex
