#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window_services.h"
#include "device/device_backend.h"
#include "device/open_programmers.h"
#include "job/station.h"

class QLabel;
class QTableWidget;
class QTimer;

namespace tarvex {

// The window's station mode (作业 → 自动编程): every programmer plugged in
// gets the window's job once, until it is unplugged and plugged in again,
// each as a download run of its own through the window. It lists the
// programmers attached with their state (waiting, preparing n %, ready with
// its serial numbers, failed with the reason) and the session's tally. Who
// is new and the tally are the Station's, as on the command line.
class CStationView : public QDialog {
    Q_OBJECT
  public:
    enum Column { COL_PATH, COL_IDENTITY, COL_STATE, COL_SERIALS, COL_COUNT };

    CStationView(WindowServices& window, DeviceBackend& backend);
    ~CStationView() override;

    // Preparations running; the station ends only once they have.
    bool Running() const;
    // No new preparation is handed out; the view asks to be closed once the
    // last one has ended (finished()).
    void Stop();
    bool Stopping() const { return m_stopping; }
    Station::Tally Tally() const { return m_station.Counts(); }
    // Programmers attached, as listed.
    int Attached() const;

  public slots:
    void OnDeviceArrival();
    void OnDeviceRemoval(const QString& path);
    // Closing the view ends the station mode.
    void reject() override;

  signals:
    void runningChanged();

  private:
    class RowSink;
    struct Row;

    void Refresh();
    void AddMissingRows();
    void AddRow(const OpenedProgrammer& programmer, const std::string& identity);
    void StartNext();
    bool Start(Row& row);
    void OnRowFinished(Row& row);
    void DropRemovedRows();
    void Show(Row& row);
    void ShowTally();
    Row* RowOf(const std::string& key);
    int TableRow(const Row& row) const;
    std::shared_ptr<ProgrammerLink> WindowLink() const;

    WindowServices& m_window;
    DeviceBackend& m_backend;
    Station m_station;
    std::optional<SerialCursor> m_cursor;
    std::vector<std::unique_ptr<Row>> m_rows;
    bool m_stopping = false;
    QString m_halted;  // why no more are handed out, when refused for every one
    QTableWidget* m_list = nullptr;
    QLabel* m_tally = nullptr;
    QTimer* m_poll = nullptr;
};

}  // namespace tarvex
