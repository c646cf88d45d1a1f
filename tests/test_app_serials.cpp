// Serial numbers in the window: the range shown and checked where the job is
// set, disjoint ranges per batch row, overlaps with the job log asked about,
// and a job kept as a file.
#include "test_app.h"

#include "ledger/ledger.h"
#include "platform/host_name.h"

// Drives the window through its controls against simulated programmers and checks which serial
// numbers are shown, refused, asked about, handed out and logged. SetRolling and SetCountLimit put
// the settings in; the tests then start a download, a batch or a job action and wait until the
// window or batch dialog is idle. Results are read back from the message boxes gathered in
// m_messages, the job log and the simulators' storage or exchange count. m_messages keeps adding
// up within a test, so it is cleared before a later step compares it. File choosers and the modal
// runner are installed outside any one window, so they are replaced with empty ones after use.
QString BatchCell(CBatchDlg& dialog, int row, int column);

namespace {

// The values are text because they are typed into line edits, so bad or overflowing input can be
// given too. The defaults are a set the dialog accepts, which lets a test pass {} when only the
// count matters.
struct RollingFields {
    QString address = QStringLiteral("0807FF00");
    QString initial = QStringLiteral("1");
    QString step = QStringLiteral("1");
    int width = 3;  // bytes - 1
};

// Types the fields into the options dialog as the window opens it and
// presses 确定; returns whether the dialog took them.
bool SetRolling(CTarvexDlg& w, const RollingFields& f, QString* rangeShown = nullptr) {
    // Stays false if no options dialog comes up, so that case reads as a refusal too.
    bool accepted = false;
    InstallModalRunner([&](QDialog& d) {
        if (auto* options = qobject_cast<COptionsDlg*>(&d)) {
            auto* enable = Control<QCheckBox>(*options, ids::IDC_ROLLING_ENABLE);
            // A click toggles the box, so it is sent only while the box is off. Without the check,
            // a second call on the same window would switch the rolling code off again.
            if (!enable->isChecked()) {
                QTest::mouseClick(enable, Qt::LeftButton);
            }
            Control<QLineEdit>(*options, ids::IDC_ROLLING_ADDRESS)->setText(f.address);
            Control<QLineEdit>(*options, ids::IDC_ROLLING_INITIAL)->setText(f.initial);
            Control<QLineEdit>(*options, ids::IDC_ROLLING_STEP)->setText(f.step);
            // The combo index is the byte count less one: index 3 selects 4 bytes, which the job
            // log then reports as width 4.
            Control<QComboBox>(*options, ids::IDC_ROLLING_WIDTH)->setCurrentIndex(f.width);
            // Read before accept(), so the range is also returned for settings the dialog goes on
            // to refuse.
            if (rangeShown) {
                *rangeShown = options->findChild<QLabel*>(QStringLiteral("serialRange"))->text();
            }
            // A dialog that refuses its input does not reach the Accepted result; result() then
            // still has its initial value, which equals Rejected.
            options->accept();
            accepted = options->result() == QDialog::Accepted;
        }
        return 0;
    });
    w.OnOptions();
    // The runner holds references to this call's locals and parameters, so it must not stay
    // installed after the return.
    InstallModalRunner({});
    return accepted;
}

// Passing nullopt switches the limit off and leaves the count text as it was; a value switches it
// on and replaces the text.
void SetCountLimit(CTarvexDlg& w, std::optional<int> count) {
    auto* limit = Control<QCheckBox>(w, ids::IDC_COUNT_LIMIT);
    if (limit->isChecked() != count.has_value()) {
        QTest::mouseClick(limit, Qt::LeftButton);
    }
    if (count) {
        Control<QLineEdit>(w, ids::IDC_COUNT)->setText(QString::number(*count));
    }
}

// A log line without the object gives an empty one, whose numbers all read as 0, so a comparison
// with an expected first serial fails instead of crashing.
QJsonObject Serials(const QJsonObject& line) {
    return line["serials"].toObject();
}

}  // namespace

// The last serial is initial + (count - 1) * step. Each refused row ends above what its width can
// hold, and its range is still expected in the label.
void TestApp::optionsShowAndCheckTheRange_data() {
    QTest::addColumn<int>("count");  // -1: no count limit
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("refusal");  // the start of the box's text; empty: taken

    QTest::newRow("count limit") << 1000 << "1"
                                 << "1" << 3 << "序列号: 1 … 1000"
                                 << "";
    // With no count there is no last number to check, so the open range is accepted.
    QTest::newRow("no count limit") << -1 << "1"
                                    << "1" << 3 << "序列号: 1, 2, … (不限)"
                                    << "";
    // 1 + 9 * 2 = 19; the step is named in the label only when it is not 1.
    QTest::newRow("step 2") << 10 << "1"
                            << "2" << 3 << "序列号: 1 … 19 (步进 2)"
                            << "";
    // 250 + 5 = 255, the largest value one byte holds, so this is the last count accepted from
    // 250.
    QTest::newRow("fits one byte exactly") << 6 << "250"
                                           << "1" << 0 << "序列号: 250 … 255"
                                           << "";
    QTest::newRow("wraps one byte") << 10 << "250"
                                    << "1" << 0 << "序列号: 250 … 259"
                                    << "滚码 250 … 259 超出 1 字节宽度";
    // 65000 + 999 = 65999, past the two-byte maximum of 65535.
    QTest::newRow("wraps two bytes") << 1000 << "65000"
                                     << "1" << 1 << "序列号: 65000 … 65999"
                                     << "滚码 65000 … 65999 超出 2 字节宽度";
    // 2147483000 + 999 = 2147483999 is above the int32 maximum of 2147483647. The label must show
    // that sum and not a negative number, so the end has to be computed in a wider type.
    QTest::newRow("int32 overflow") << 1000 << "2147483000"
                                    << "1" << 3 << "序列号: 2147483000 … 2147483999"
                                    << "滚码 2147483000";
}

void TestApp::optionsShowAndCheckTheRange() {
    QFETCH(int, count);
    QFETCH(QString, initial);
    QFETCH(QString, step);
    QFETCH(int, width);
    QFETCH(QString, shown);
    QFETCH(QString, refusal);
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    // Set before the options dialog opens, because the range shown and checked there depends on
    // the count.
    SetCountLimit(w, count < 0 ? std::nullopt : std::optional<int>(count));
    // Kept to prove that a refused dialog changes none of the window's rolling settings.
    const RollingCodeSettings before = w.Rolling();
    QString range;
    const bool accepted = SetRolling(w, {QStringLiteral("0807FF00"), initial, step, width}, &range);
    QCOMPARE(range, shown);
    QCOMPARE(accepted, refusal.isEmpty());
    if (refusal.isEmpty()) {
        QVERIFY(m_messages.entries.isEmpty());
        QCOMPARE(w.Rolling().initialValue, initial.toInt());
    } else {
        QCOMPARE(m_messages.entries.size(), 1);
        QVERIFY2(m_messages.entries[0].text.startsWith(refusal),
                 qPrintable(m_messages.entries[0].text));
        QVERIFY(w.Rolling() == before);
    }
}

// The code would go over the image's own bytes: refused before any exchange.
// A slot the image leaves at 0xFF is fine.
void TestApp::downloadRefusesRollingOverImageBytes() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    QByteArray image = Pattern(256);
    image.replace(0x40, 4, QByteArray(4, char(0xFF)));
    LoadThroughOpen(*rig, WriteFile("slot.hex", HexFile(0x08000000, image)));
    QVERIFY(SetRolling(w, {QStringLiteral("08000010"), "1", "1", 3}));
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QVERIFY(!w.IsBusy());
    QCOMPARE(m_messages.Texts(),
             QStringList{QStringLiteral(
                 "滚码地址 0x08000010 处的映像数据不是 0xFF,滚码会覆盖每个芯片上的固件")});
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);

    // Without a count limit every number to the end of the code's range is
    // reserved: asked first.
    m_messages.entries.clear();
    QVERIFY(SetRolling(w, {QStringLiteral("08000040"), "1", "1", 3}));
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    const QStringList texts = m_messages.Texts();
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[0].startsWith(QStringLiteral("没有编程次数限制")), qPrintable(texts[0]));
    QCOMPARE(m_messages.entries[0].buttons, MessageButtons::YesNo);
    QCOMPARE(texts[1], QStringLiteral("文件数据下载完毕"));
}

// A second download with the same settings would repeat the first one's
// serial numbers: the user is asked, naming the earlier job; 否 sends nothing.
void TestApp::downloadAsksBeforeRepeatingSerials() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(64))));
    SetCountLimit(w, 10);
    QVERIFY(SetRolling(w, {}));
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QList<QJsonObject> lines = LogLines(logPath);
    QCOMPARE(lines.size(), 1);
    const QJsonObject serials = Serials(lines[0]);
    QCOMPARE(serials["first"].toInt(), 1);
    QCOMPARE(serials["last"].toInt(), 10);
    QCOMPARE(serials["count"].toInt(), 10);
    QCOMPARE(serials["width"].toInt(), 4);
    // The job view names the range the programmer now hands out.
    QVERIFY2(rig->Row(QStringLiteral("选项")).endsWith(QStringLiteral(" 序列号:1 … 10")),
             qPrintable(rig->Row(QStringLiteral("选项"))));

    // From 5 on: 5 … 14 shares 5 … 10 with the first.
    QVERIFY(SetRolling(w, {QStringLiteral("0807FF00"), "5", "1", 3}));
    m_messages.entries.clear();
    m_messages.answer = false;
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.entries.size(), 1);
    const QString question = m_messages.entries[0].text;
    QCOMPARE(m_messages.entries[0].buttons, MessageButtons::YesNo);
    QVERIFY2(question.contains(QStringLiteral("5 … 14")) &&
                 question.contains(lines[0]["time"].toString()) &&
                 question.contains(QStringLiteral("sim:0")) &&
                 question.contains(lines[0]["file"].toString()) &&
                 question.contains(QStringLiteral("从 5 起重复")),
             qPrintable(question));
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
    QCOMPARE(LogLines(logPath).size(), 1);

    // Past the issued range: nothing to ask.
    QVERIFY(SetRolling(w, {QStringLiteral("0807FF00"), "11", "1", 3}));
    m_messages.entries.clear();
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    lines = LogLines(logPath);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(Serials(lines[1])["first"].toInt(), 11);
}

// 工具 → 序列号记录 lists what the ledger holds, the allowed repeat marked,
// and filters by address.
void TestApp::ledgerDialogListsAndMarksRepeats() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("ledger.hex", HexFile(0x08000000, Pattern(64))));
    SetCountLimit(w, 10);
    const auto download = [&](const QString& address) {
        QVERIFY(SetRolling(w, {address, "1", "1", 3}));
        QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    };
    download(QStringLiteral("0807FF00"));
    download(QStringLiteral("0807FF00"));  // asked, and allowed
    download(QStringLiteral("0807FE00"));
    QCOMPARE(m_messages.entries.size(), 4);
    QCOMPARE(m_messages.entries[1].buttons, MessageButtons::YesNo);

    CLedgerDlg dialog(std::string(), false, &w);
    auto* list = dialog.findChild<QTableWidget*>(QStringLiteral("ledgerList"));
    QCOMPARE(list->rowCount(), 3);
    QStringList rows;
    for (int row = 0; row < 3; ++row) {
        rows << list->item(row, CLedgerDlg::COL_SLOT)->text() + " " +
                    list->item(row, CLedgerDlg::COL_SERIALS)->text() + " " +
                    list->item(row, CLedgerDlg::COL_OUTCOME)->text() + " " +
                    list->item(row, CLedgerDlg::COL_OVERLAP)->text();
    }
    // Newest first; the repeat on both of its ranges, as allowed.
    QCOMPARE(rows, (QStringList{"0x0807FE00 (4 字节) 1 … 10 已编程 ",
                                "0x0807FF00 (4 字节) 1 … 10 已编程 与 #1 重复, 从 1 起 (允许)",
                                "0x0807FF00 (4 字节) 1 … 10 已编程 与 #2 重复, 从 1 起 (允许)"}));
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("ledgerWhere"))
                ->text()
                .contains(QDir::toNativeSeparators(QString::fromStdString(w.LedgerLocation()))));
    auto* address = dialog.findChild<QLineEdit*>(QStringLiteral("ledgerAddress"));
    address->setText(QStringLiteral("0807FE00"));
    dialog.Reload();
    QCOMPARE(list->rowCount(), 1);
    address->setText(QStringLiteral("xyz"));
    dialog.Reload();
    QCOMPARE(list->rowCount(), 0);
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("ledgerNote"))->text(),
             QStringLiteral("滚码地址应为十六进制数"));
}

// 序列号记录 chooses the window's ledger: kept for the next start without a
// password; a password goes to the masked field and stays in memory.
void TestApp::ledgerDialogChoosesTheLedger() {
    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    const QString chosen = m_dir.filePath(QStringLiteral("账本/chosen.sqlite"));
    bool masked = false;
    bool kept = true;
    QString serverShown;
    QString fileShown;
    InstallModalRunner([&](QDialog& d) {
        if (auto* dialog = qobject_cast<CLedgerDlg*>(&d)) {
            auto* location = dialog->findChild<QLineEdit*>(QStringLiteral("ledgerLocation"));
            auto* secret = dialog->findChild<QLineEdit*>(QStringLiteral("ledgerPassword"));
            masked = secret->echoMode() == QLineEdit::Password;
            // A server's location with its password in it: the password never stays there.
            location->setText(QStringLiteral("postgresql://tarvex:s3cret@127.0.0.1:1/tarvex"));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ledgerUse")),
                              Qt::LeftButton);
            kept = location->text().contains(QStringLiteral("s3cret")) ||
                   dialog->ChosenLedger().find("s3cret") != std::string::npos;
            auto* where = dialog->findChild<QLabel*>(QStringLiteral("ledgerWhere"));
            serverShown = where->text();
            location->setText(chosen);
            secret->setText(QStringLiteral("typed"));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ledgerUse")),
                              Qt::LeftButton);
            fileShown = where->text();
        }
        return 0;
    });
    w.OnLedger();
    InstallModalRunner({});
    QVERIFY(masked);
    QVERIFY(!kept);
    // A server's location as it is written (no backslashes on Windows), a
    // file in the platform's form.
    QCOMPARE(serverShown, QStringLiteral("序列号账本: postgresql://tarvex@127.0.0.1:1/tarvex"));
    QCOMPARE(fileShown, QStringLiteral("序列号账本: ") + QDir::toNativeSeparators(chosen));
    QCOMPARE(QString::fromStdString(w.LedgerLocation()), chosen);
    QCOMPARE(QSettings().value(QString::fromLatin1(LEDGER_SETTING)).toString(), chosen);
}

// 序列号记录 names the station: the name the window's runs record, kept
// for the next start; the computer's name until one is given; a name that
// may not stand is refused, by the command line's rule.
void TestApp::ledgerDialogNamesTheStation() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("station.hex", HexFile(0x08000000, Pattern(64))));
    SetCountLimit(w, 10);
    QVERIFY(SetRolling(w, {}));
    m_messages.entries.clear();
    QString placeholder;
    bool refused = false;
    InstallModalRunner([&](QDialog& d) {
        if (auto* dialog = qobject_cast<CLedgerDlg*>(&d)) {
            auto* station = dialog->findChild<QLineEdit*>(QStringLiteral("ledgerStation"));
            auto* use = dialog->findChild<QPushButton*>(QStringLiteral("ledgerUse"));
            placeholder = station->placeholderText();
            station->setText(QStringLiteral("   "));
            QTest::mouseClick(use, Qt::LeftButton);
            refused = !dialog->Chosen();
            station->setText(QStringLiteral("线体 2"));
            QTest::mouseClick(use, Qt::LeftButton);
        }
        return 0;
    });
    w.OnLedger();
    InstallModalRunner({});
    QCOMPARE(placeholder, QString::fromStdString(HostName()));
    QVERIFY(refused);
    QCOMPARE(
        m_messages.Texts(),
        QStringList{QStringLiteral("工作站名称应为 1 到 64 个字符, 不含控制字符, 不能只有空格")});
    QCOMPARE(QSettings().value(QString::fromLatin1(STATION_SETTING)).toString(),
             QStringLiteral("线体 2"));

    m_messages.entries.clear();
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    LedgerOpen opened = OpenLedger(w.LedgerLocation());
    QVERIFY(opened.ledger);
    QStringList stations;
    opened.ledger->List({}, [&](const ListedRange& r) {
        stations << QString::fromStdString(r.range.station);
        return true;
    });
    QCOMPARE(stations, QStringList{QStringLiteral("线体 2")});
}

// A job file that names its ledger has its runs recorded there, whatever
// the window's own setting is; 序列号记录 lists that one, and says why.
void TestApp::ledgerDialogListsTheJobFilesLedger() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    const QString image = WriteFile("named.hex", HexFile(0x08000000, Pattern(64)));
    const QString jobPath = m_dir.filePath("named.tarvexjob");
    const std::string jobLedger = m_dir.filePath("job-ledger.sqlite").toStdString();
    QFile::remove(jobPath);
    JobFile job;
    std::string error;
    QVERIFY2(PinImage(jobPath.toStdString(), image.toStdString(), job, error), error.c_str());
    job.series = uint8_t(1);
    job.rolling.flags = ROLLING_ENABLED;
    job.rolling.address = 0x0807FF00;
    job.options.countLimit = true;
    job.options.countText = "10";
    job.ledger = jobLedger;
    QVERIFY2(WriteNewJobFile(jobPath.toStdString(), job, error), error.c_str());
    QVERIFY(w.OpenJobFile(jobPath));
    m_messages.entries.clear();
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    // Recorded in the job's ledger; the window's own was never made.
    QVERIFY(!QFile::exists(QString::fromStdString(w.LedgerLocation())));
    QString where;
    QStringList serials;
    InstallModalRunner([&](QDialog& d) {
        if (auto* dialog = qobject_cast<CLedgerDlg*>(&d)) {
            where = dialog->findChild<QLabel*>(QStringLiteral("ledgerWhere"))->text();
            auto* list = dialog->findChild<QTableWidget*>(QStringLiteral("ledgerList"));
            for (int row = 0; row < list->rowCount(); ++row) {
                serials << list->item(row, CLedgerDlg::COL_SERIALS)->text();
            }
        }
        return 0;
    });
    w.OnLedger();
    InstallModalRunner({});
    QVERIFY2(where.contains(QStringLiteral("named.tarvexjob")), qPrintable(where));
    QVERIFY2(where.contains(QDir::toNativeSeparators(QString::fromStdString(jobLedger))),
             qPrintable(where));
    QCOMPARE(serials, QStringList{QStringLiteral("0 … 9")});
}

// Each programmer of a batch gets its own run of numbers, by device path;
// a moving code without a count limit is refused for several.
void TestApp::batchGivesDisjointRanges() {
    SimDeviceBackend backend;
    std::vector<std::shared_ptr<SimProgrammer>> sims;
    // Plugged out of path order: the order of the ranges is the paths'.
    for (const char* path : {"sim:2", "sim:0", "sim:1"}) {
        sims.push_back(std::make_shared<SimProgrammer>());
        backend.Plug({path, PROGRAMMER_VID, PROGRAMMER_PID}, sims.back());
    }
    CTarvexDlg w(backend);
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);
    const QString file = WriteFile("line.hex", HexFile(0x08000000, Pattern(256)));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    InstallOpenFileChooser({});
    QVERIFY(SetRolling(w, {}));

    const auto runBatch = [&](const std::function<void(CBatchDlg&)>& drive) {
        return DriveBatch(w, [&](CBatchDlg* dialog) {
            QTRY_COMPARE_WITH_TIMEOUT(
                Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST)->rowCount(), 3, kJobWaitMs);
            auto* start = Control<QPushButton>(*dialog, ids::IDC_BATCH_START);
            QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kJobWaitMs);
            QTest::mouseClick(start, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), kJobWaitMs);
            drive(*dialog);
        });
    };

    // No count limit: refused for all, nothing written.
    QVERIFY(runBatch([](CBatchDlg&) {}));
    QCOMPARE(m_messages.Texts(),
             QStringList{QStringLiteral(
                 "多台编程器使用步进不为0的滚码时必须设置编程次数,否则各台的序列号无法分开")});
    QVERIFY(LogLines(logPath).isEmpty());

    m_messages.entries.clear();
    SetCountLimit(w, 100);
    QStringList rows;
    QVERIFY(runBatch([&](CBatchDlg& dialog) {
        for (int row = 0; row < 3; ++row) {
            rows << BatchCell(dialog, row, CBatchDlg::COL_PATH) + " " +
                        BatchCell(dialog, row, CBatchDlg::COL_SERIALS) + " " +
                        BatchCell(dialog, row, CBatchDlg::COL_RESULT);
        }
    }));
    rows.sort();
    QCOMPARE(rows,
             (QStringList{"sim:0 1 … 100 文件数据下载完毕", "sim:1 101 … 200 文件数据下载完毕",
                          "sim:2 201 … 300 文件数据下载完毕"}));
    // What each programmer holds, and what the log remembers.
    const std::map<std::string, int32_t> firsts = {{"sim:0", 1}, {"sim:1", 101}, {"sim:2", 201}};
    const std::vector<std::string> paths = {"sim:2", "sim:0", "sim:1"};
    for (size_t i = 0; i < sims.size(); ++i) {
        const JobRecord record = DecodeJobRecord(sims[i]->Storage().data() + STORE_JOB_RECORD);
        QCOMPARE(record.rolling.initialValue, firsts.at(paths[i]));
        QCOMPARE(record.countLimit, 100);
    }
    const QList<QJsonObject> lines = LogLines(logPath);
    QCOMPARE(lines.size(), 3);
    for (const QJsonObject& line : lines) {
        const int first = firsts.at(line["device"].toString().toStdString());
        QCOMPARE(Serials(line)["first"].toInt(), first);
        QCOMPARE(Serials(line)["last"].toInt(), first + 99);
    }

    // The same numbers again: asked once, before any is written. A
    // programmer pulled out while it asks fails in its row; the others go on.
    m_messages.entries.clear();
    m_messages.answer = true;
    m_messages.onShow = [&](const auto&) {
        backend.Unplug("sim:1");
        w.OnDeviceRemoval(QStringLiteral("sim:1"));
    };
    QStringList again;
    const bool drivenAgain = runBatch([&](CBatchDlg& dialog) {
        for (int row = 0; row < 3; ++row) {
            again << BatchCell(dialog, row, CBatchDlg::COL_PATH) + " " +
                         BatchCell(dialog, row, CBatchDlg::COL_RESULT);
        }
    });
    m_messages.onShow = {};
    QVERIFY(drivenAgain);
    QCOMPARE(m_messages.entries.size(), 1);
    QCOMPARE(m_messages.entries[0].buttons, MessageButtons::YesNo);
    again.sort();
    QCOMPARE(again.size(), 3);
    QCOMPARE(again[0], QStringLiteral("sim:0 文件数据下载完毕"));
    QVERIFY2(again[1].startsWith(QStringLiteral("sim:1 ")) &&
                 again[1].endsWith(QStringLiteral(" (已拔出)")),
             qPrintable(again[1]));
    QCOMPARE(again[2], QStringLiteral("sim:2 文件数据下载完毕"));
    QCOMPARE(LogLines(logPath).size(), 6);
}

// A job saved once opens again with its image and settings; a download
// through it takes its range from the file and names it in the log; an image
// changed since is refused.
void TestApp::jobFileSavedOpenedAndUsed() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    const QString image = WriteFile("job.hex", HexFile(0x08000000, Pattern(64)));
    LoadThroughOpen(*rig, image);
    SetCountLimit(w, 50);
    Control<QCheckBox>(w, ids::IDC_READ_PROTECT)->setChecked(true);
    QVERIFY(SetRolling(w, {QStringLiteral("0807FF00"), "1000", "1", 3}));
    const QString jobPath = m_dir.filePath("line.tarvexjob");
    InstallSaveFileChooser([&](QWidget*, const QString&) { return m_dir.filePath("line"); });
    w.findChild<QAction*>(QStringLiteral("actionSaveJob"))->trigger();
    InstallSaveFileChooser({});
    QVERIFY(m_messages.entries.isEmpty());
    QVERIFY(QFile::exists(jobPath));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvex - line.tarvexjob"));

    // A fresh window opens it: image, options, count and rolling code.
    auto other = MakeRig(0x1002);
    QTRY_VERIFY(!other->window->IsBusy());
    CTarvexDlg& v = *other->window;
    v.SetJobLog(JobLog(logPath.toStdString()));
    InstallOpenFileChooser([&](QWidget*, const QString&) { return jobPath; });
    v.findChild<QAction*>(QStringLiteral("actionOpenJob"))->trigger();
    QVERIFY2(m_messages.entries.isEmpty(), qPrintable(m_messages.Texts().join('|')));
    QCOMPARE(v.windowTitle(), QStringLiteral("Tarvex - line.tarvexjob"));
    // The box shows the platform's own separators.
    QCOMPARE(QDir::fromNativeSeparators(v.FilePath()), image);
    QVERIFY(Control<QCheckBox>(v, ids::IDC_READ_PROTECT)->isChecked());
    QVERIFY(Control<QCheckBox>(v, ids::IDC_COUNT_LIMIT)->isChecked());
    QCOMPARE(Control<QLineEdit>(v, ids::IDC_COUNT)->text(), QStringLiteral("50"));
    QCOMPARE(v.Rolling().initialValue, 1000);
    QCOMPARE(v.Rolling().address, 0x0807FF00u);

    // Two downloads through the job: 1000 … 1049, then 1050 … 1099.
    for (int run = 0; run < 2; ++run) {
        QTest::mouseClick(other->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!v.IsBusy(), kJobWaitMs);
    }
    const QList<QJsonObject> lines = LogLines(logPath);
    QCOMPARE(lines.size(), 2);
    for (int run = 0; run < 2; ++run) {
        QCOMPARE(Serials(lines[run])["first"].toInt(), 1000 + 50 * run);
        QCOMPARE(lines[run]["job_file"].toString(), jobPath);
    }
    std::string error;
    const std::optional<JobFile> job = ReadJobFile(jobPath.toStdString(), error);
    QVERIFY2(job, error.c_str());
    QCOMPARE(job->nextSerial, int64_t(1100));

    // The image changes: the job refuses it and the window keeps what it had.
    QFile changed(image);
    QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    changed.write(HexFile(0x08000000, Pattern(72)));
    changed.close();
    m_messages.entries.clear();
    auto third = MakeRig(0x1002);
    QTRY_VERIFY(!third->window->IsBusy());
    third->window->findChild<QAction*>(QStringLiteral("actionOpenJob"))->trigger();
    InstallOpenFileChooser({});
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("作业保存后映像文件已更改: ") +
                                             QDir::toNativeSeparators(image)});
    QVERIFY(!third->window->ImageLoaded());
    QCOMPARE(third->window->windowTitle(), QStringLiteral("Tarvex"));
}
