// Every job of the window runs on its programmer's session: a cancel from the
// window's button, the batch's stop and a close during a download all end
// after the exchange in flight, say what the programmer holds, and are logged.
#include "test_app.h"

QString BatchCell(CBatchDlg& dialog, int row, int column);

namespace {

// Cancelled in the image: the job area is erased again.
const QString kCancelled = QString::fromStdString(JobAreaMessage(MSG_CANCELLED, true));

}  // namespace

void TestApp::cancelFromButtonIsLogged() {
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 2); });
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    LoadThroughOpen(*rig, WriteFile("long.hex", HexFile(0x08000000, Pattern(64 * 1024))));
    rig->programmer->SetLatencyMicroseconds(2000);
    QPushButton* button = rig->Button(ids::IDC_DOWNLOAD);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);

    QCOMPARE(m_messages.Texts(), QStringList{kCancelled});
    QVERIFY(!HoldsWholeImage(*rig->programmer, Pattern(64 * 1024)));
    const QList<QJsonObject> lines = LogLines(logPath);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0]["ok"].toBool(), false);
    QCOMPARE(lines[0]["message"].toString(), kCancelled);
    QCOMPARE(lines[0]["device"].toString(), QStringLiteral("sim:0"));
    // Stopped after the chunk in flight: nothing moves on afterwards.
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QTest::qWait(50);
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
    QVERIFY(w.Link()->IsOpen());
}

// 全部编程 reads 停止 while the batch runs; each programmer stops after its
// current exchange, its row says so, and each gets its log line.
void TestApp::batchStopStopsEveryProgrammer() {
    SimDeviceBackend backend;
    std::vector<std::shared_ptr<SimProgrammer>> sims;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_shared<SimProgrammer>());
        SeedJob(*sims.back(), 2);
        backend.Plug({"sim:" + std::to_string(i), PROGRAMMER_VID, PROGRAMMER_PID}, sims.back());
    }
    CTarvexDlg w(backend);
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    QTRY_VERIFY(!w.IsBusy());
    const QString file = WriteFile("line.hex", HexFile(0x08000000, Pattern(64 * 1024)));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    InstallOpenFileChooser({});

    const auto drive = [&](CBatchDlg* dialog) {
        QTableWidget* list = Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST);
        auto* start = Control<QPushButton>(*dialog, ids::IDC_BATCH_START);
        QTRY_COMPARE(list->rowCount(), 3);
        QTRY_VERIFY(start->isEnabled());
        for (auto& sim : sims) {
            sim->SetLatencyMicroseconds(2000);
        }
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(start->text(), QStringLiteral("停止(&S)"));
        for (int row = 0; row < 3; ++row) {
            auto* bar = qobject_cast<QProgressBar*>(list->cellWidget(row, CBatchDlg::COL_PROGRESS));
            QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, kJobWaitMs);
        }
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(!start->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), kJobWaitMs);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(BatchCell(*dialog, row, CBatchDlg::COL_RESULT), kCancelled);
            QCOMPARE(BatchCell(*dialog, row, CBatchDlg::COL_JOB), QStringLiteral("(无)"));
        }
        QCOMPARE(start->text(), QStringLiteral("全部编程(&A)"));
        QVERIFY(start->isEnabled());
        // Stopped, not failed; the bars say so and stay where they were.
        QCOMPARE(Control<QLabel>(*dialog, ids::IDC_BATCH_NOTE)->text(),
                 QStringLiteral("0 台成功, 0 台失败, 3 台已停止"));
        auto* bar = qobject_cast<QProgressBar*>(list->cellWidget(0, CBatchDlg::COL_PROGRESS));
        QCOMPARE(bar->format(), QStringLiteral("已停止 %p%"));
        QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("batchRedoFailed"))->isEnabled());
    };
    const bool driven = DriveBatch(w, drive);
    QVERIFY(driven);
    QVERIFY(m_messages.entries.isEmpty());

    for (const auto& sim : sims) {
        QVERIFY(!HoldsWholeImage(*sim, Pattern(64 * 1024)));
        // Far from the image's 1024 chunks: each stopped where it was.
        QVERIFY(sim->ExchangeCount() < 5 + 5 + 4 + 1024);
    }
    QStringList devices;
    for (const QJsonObject& line : LogLines(logPath)) {
        QCOMPARE(line["message"].toString(), kCancelled);
        QCOMPARE(line["ok"].toBool(), false);
        devices << line["device"].toString();
    }
    devices.sort();
    QCOMPARE(devices, (QStringList{"sim:0", "sim:1", "sim:2"}));
}

// A failed row stands out with its whole message; Enter starts nothing;
// 重做失败的 prepares that row only.
void TestApp::batchRedoesOnlyTheFailedRows() {
    SimDeviceBackend backend;
    std::vector<std::shared_ptr<SimProgrammer>> sims;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_shared<SimProgrammer>());
        backend.Plug({"sim:" + std::to_string(i), PROGRAMMER_VID, PROGRAMMER_PID}, sims.back());
    }
    CTarvexDlg w(backend);
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);
    const QString file = WriteFile("redo.hex", HexFile(0x08000000, Pattern(256)));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    InstallOpenFileChooser({});
    const bool driven = DriveBatch(w, [&](CBatchDlg* dialog) {
        QTableWidget* list = Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST);
        auto* start = Control<QPushButton>(*dialog, ids::IDC_BATCH_START);
        auto* redo = dialog->findChild<QPushButton*>(QStringLiteral("batchRedoFailed"));
        QTRY_COMPARE(list->rowCount(), 3);
        QTRY_VERIFY(start->isEnabled());
        QVERIFY(!redo->isEnabled());
        // sim:1 fails in its image erase, after its connect read.
        sims[1]->AddFault({SimFaultKind::Write, sims[1]->ExchangeCount() + 6});
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), kJobWaitMs);
        QTableWidgetItem* failed = list->item(1, CBatchDlg::COL_RESULT);
        QVERIFY2(failed->text().startsWith(QStringLiteral("数据下载失败 错误码:")),
                 qPrintable(failed->text()));
        QCOMPARE(failed->toolTip(), failed->text());
        QVERIFY(!failed->icon().isNull());
        QVERIFY(failed->background().color() !=
                list->item(0, CBatchDlg::COL_RESULT)->background().color());
        QVERIFY(list->item(0, CBatchDlg::COL_RESULT)->icon().isNull());
        QCOMPARE(Control<QLabel>(*dialog, ids::IDC_BATCH_NOTE)->text(),
                 QStringLiteral("2 台成功, 1 台失败"));

        // Enter, with the focus on 全部编程 or anywhere: nothing starts again.
        std::vector<uint64_t> before;
        for (const auto& sim : sims) {
            before.push_back(sim->ExchangeCount());
        }
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Return);
        QTest::keyClick(dialog, Qt::Key_Enter);
        QTest::qWait(50);
        QVERIFY(!dialog->Running());
        for (size_t i = 0; i < sims.size(); ++i) {
            QCOMPARE(sims[i]->ExchangeCount(), before[i]);
        }

        QTRY_VERIFY(redo->isEnabled());
        QTest::mouseClick(redo, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), kJobWaitMs);
        QCOMPARE(BatchCell(*dialog, 1, CBatchDlg::COL_RESULT), QStringLiteral("文件数据下载完毕"));
        QCOMPARE(sims[0]->ExchangeCount(), before[0]);
        QCOMPARE(sims[2]->ExchangeCount(), before[2]);
        QVERIFY(sims[1]->ExchangeCount() > before[1]);
        QVERIFY(!redo->isEnabled());
    });
    QVERIFY(driven);
    QVERIFY(m_messages.entries.isEmpty());
}

// Closing (answered 是) cancels the download: the programmer is left in step
// without a complete job, nothing more is shown, and the log has its line.
void TestApp::closingDuringDownloadCancelsAndLogs() {
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 2); });
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    LoadThroughOpen(*rig, WriteFile("long.hex", HexFile(0x08000000, Pattern(64 * 1024))));
    rig->programmer->SetLatencyMicroseconds(2000);
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    m_messages.answer = true;

    QVERIFY(w.close());

    QVERIFY(!w.IsBusy());
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("正在编程,确定要退出吗?")});
    QVERIFY(!HoldsWholeImage(*rig->programmer, Pattern(64 * 1024)));
    const QList<QJsonObject> lines = LogLines(logPath);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0]["message"].toString(), kCancelled);
    QCOMPARE(lines[0]["ok"].toBool(), false);
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QTest::qWait(50);
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
    rig->window.reset();
}
