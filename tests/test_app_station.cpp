// The window's station mode: 作业 → 自动编程 prepares every programmer
// plugged in once, over the simulator's own plug schedule, with the list of
// those attached, their states and the session's tally; one that comes back
// from the line has what it programmed recorded against its range.

#include "app/station_view.h"
#include "download/run_ledger.h"
#include "ledger/ledger.h"
#include "sim/sim_options.h"
#include "test_app.h"

using namespace apptest;

namespace {

QString StationCell(CStationView& view, const QString& path, int column) {
    QTableWidget* list = Control<QTableWidget>(view, ids::IDC_STATION_LIST);
    for (int i = 0; i < list->rowCount(); ++i) {
        if (list->item(i, CStationView::COL_PATH) &&
            list->item(i, CStationView::COL_PATH)->text() == path) {
            QTableWidgetItem* item = list->item(i, column);
            return item ? item->text() : QString();
        }
    }
    return QStringLiteral("<no row %1>").arg(path);
}

QString Tally(CStationView& view) {
    return Control<QLabel>(view, ids::IDC_STATION_TALLY)->text();
}

}  // namespace

// sim:0, sim:1 and sim:3 at the start, sim:2 a little later; sim:1 is pulled
// out and comes back from the line having programmed 3 chips: prepared again
// with the next range, its count recorded against its first one. sim:3 fails
// its download and is not tried again while it stays plugged in.
void TestApp::stationMode() {
    SimSetup setup;
    std::string error;
    const auto plug =
        ParseSimPlug("sim:0@0ms-,sim:1@0ms-1500ms,2500ms-+3,sim:2@500ms-,sim:3@0ms-", error);
    QVERIFY2(plug, error.c_str());
    setup.count = 4;
    setup.plug = *plug;
    setup.faults = {{SimFaultKind::Write, 8, 3}};  // the record's write on sim:3
    SimulatedProgrammers sims;
    QVERIFY(sims.Open(setup, true, error));
    std::unique_ptr<SimDeviceBackend> backend = sims.MakeBackend();
    DeviceWatcher watcher(*backend);
    QVERIFY(watcher.Start());
    CTarvexDlg w(*backend);
    connect(&watcher, &DeviceWatcher::arrived, &w, &CTarvexDlg::OnDeviceArrival);
    connect(&watcher, &DeviceWatcher::removed, &w, &CTarvexDlg::OnDeviceRemoval);
    const QString ledger = m_dir.filePath("station-ledger.sqlite");
    w.SetLedger(ledger.toStdString(), true);
    w.SetJobLog(JobLog(m_dir.filePath("station.jsonl").toStdString()));
    QTRY_VERIFY(!w.IsBusy());

    QAction* station = Command(w, ids::ID_JOB_STATION);
    QVERIFY(station);
    QCOMPARE(station->text(), QStringLiteral("自动编程(&A)"));
    QVERIFY(station->isCheckable());
    QVERIFY(!station->isChecked());  // off by default
    QVERIFY(!station->isEnabled());  // nothing loaded to prepare them with
    QCOMPARE(qobject_cast<QMenu*>(station->parent())->title(), QStringLiteral("作业(J)"));

    const QString file = WriteFile("line.hex", HexFile(0x08000000, Pattern(1024)));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    QTest::mouseClick(Control<QCheckBox>(w, ids::IDC_COUNT_LIMIT), Qt::LeftButton);
    Control<QLineEdit>(w, ids::IDC_COUNT)->setText(QStringLiteral("10"));
    Control<QComboBox>(w, ids::IDC_SERIES)->setCurrentIndex(2);
    InstallModalRunner([](QDialog& dialog) {
        Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE)->click();
        Control<QPushButton>(dialog, ids::IDOK)->click();
        return dialog.result();
    });
    w.OnOptions();
    QTRY_VERIFY(!w.IsBusy());
    QVERIFY(station->isEnabled());

    station->trigger();
    QVERIFY(station->isChecked());
    QVERIFY(w.StationOn());
    QVERIFY(w.windowTitle().endsWith(QStringLiteral("[自动编程]")));
    QVERIFY(!Control<QPushButton>(w, ids::IDC_DOWNLOAD)->isEnabled());  // the station's now
    CStationView& view = *w.StationView();
    QVERIFY(view.isVisible());

    // Each prepared once, in a run of its own, their ranges one after another.
    QTRY_VERIFY_WITH_TIMEOUT(Tally(view).contains(QStringLiteral("已编程 3 台,失败 1 台")),
                             kJobWaitMs);
    QCOMPARE(StationCell(view, "sim:0", CStationView::COL_STATE), QStringLiteral("就绪"));
    QCOMPARE(StationCell(view, "sim:0", CStationView::COL_IDENTITY), QStringLiteral("SIM00000"));
    QStringList ranges;
    for (const char* path : {"sim:0", "sim:1", "sim:3"}) {
        ranges << StationCell(view, path, CStationView::COL_SERIALS);
    }
    ranges.sort();
    QCOMPARE(ranges, (QStringList{"0 … 9", "10 … 19", "20 … 29"}));
    QCOMPARE(StationCell(view, "sim:2", CStationView::COL_SERIALS), QStringLiteral("30 … 39"));
    QVERIFY2(
        StationCell(view, "sim:3", CStationView::COL_STATE).startsWith(QStringLiteral("失败: ")),
        qPrintable(StationCell(view, "sim:3", CStationView::COL_STATE)));
    const QString sim1First = StationCell(view, "sim:1", CStationView::COL_SERIALS);
    const uint64_t sim0Exchanges = sims.Programmer(0)->ExchangeCount();
    const uint64_t sim3Exchanges = sims.Programmer(3)->ExchangeCount();

    // sim:1 leaves and comes back: prepared again, the next range its own.
    QTRY_VERIFY_WITH_TIMEOUT(Tally(view).contains(QStringLiteral("已编程 4 台,失败 1 台")),
                             kJobWaitMs);
    QCOMPARE(StationCell(view, "sim:1", CStationView::COL_SERIALS), QStringLiteral("40 … 49"));
    QCOMPARE(Tally(view), QStringLiteral("已连接 4 台编程器;已编程 4 台,失败 1 台,等待 0 台"));
    // Each arrival had the station look again: the others were left alone.
    QCOMPARE(sims.Programmer(0)->ExchangeCount(), sim0Exchanges);
    QCOMPARE(sims.Programmer(3)->ExchangeCount(), sim3Exchanges);

    // What sim:1 programmed on the line went against its first range.
    LedgerOpen opened = OpenLedger(ledger.toStdString());
    QVERIFY(opened.ledger);
    std::map<int32_t, LedgerRange> byFirst;
    opened.ledger->List({}, [&](const ListedRange& r) {
        byFirst[r.range.range.first] = r.range;
        return true;
    });
    QCOMPARE(int(byFirst.size()), 5);
    const int32_t first = sim1First.section(QStringLiteral(" "), 0, 0).toInt();
    QCOMPARE(byFirst[first].identity, std::string("SIM00001"));
    QCOMPARE(byFirst[first].used, std::optional<int64_t>(3));
    QCOMPARE(byFirst[40].used, std::optional<int64_t>());

    // Off: the window is its own again.
    station->trigger();
    QTRY_VERIFY(!w.StationOn());
    QVERIFY(!station->isChecked());
    QVERIFY(!w.windowTitle().contains(QStringLiteral("自动编程")));
    QTRY_VERIFY(Control<QPushButton>(w, ids::IDC_DOWNLOAD)->isEnabled());
}
