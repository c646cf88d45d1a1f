// What 编程 sends is what the window shows: an open job file's settings, shown
// read-only and reserved as shown; the count a user typed, never cut; and no
// serial range claimed for a programmer that writes none.
#include "test_app.h"

// Declared here because test_app.h is not where this file gets it from; the signature must stay
// the same as the definition's, or the tests no longer link.
QString BatchCell(CBatchDlg& dialog, int row, int column);

namespace {

// jobChangedSinceOpenedIsRefused looks for this address as text in the job file, so a new value
// has to be changed there too.
constexpr uint32_t kRollingAddress = 0x0807FF00;

// A job for `image`: count limit `count`, a 4-byte rolling code at
// kRollingAddress from 1 by 1, its next numbers from `next`.
QString MakeJob(const QString& jobPath, const QString& image, int count, int64_t next) {
    // Returns an empty string on success and the error otherwise. Callers compare the result with
    // QString(), so a failure prints its cause.
    JobFile job;
    std::string error;
    if (!PinImage(jobPath.toStdString(), image.toStdString(), job, error)) {
        return QString::fromStdString(error);
    }
    job.options.countLimit = true;
    job.options.countText = std::to_string(count);
    job.rolling.flags = ROLLING_ENABLED;
    job.rolling.address = kRollingAddress;
    job.rolling.initialValue = 1;
    job.rolling.step = 1;
    job.rolling.format = 3;
    // Where the next run starts. The window shows this as the rolling code's initial value, so it
    // moves on as numbers are reserved: 1 becomes 101 after a run of 100.
    job.nextSerial = next;
    return WriteNewJobFile(jobPath.toStdString(), job, error) ? QString()
                                                              : QString::fromStdString(error);
}

// Runs 工具 → 选项 with `drive` inside it; the dialog is then confirmed.
void InOptions(CTarvexDlg& w, const std::function<void(COptionsDlg&)>& drive) {
    // OnOptions() blocks on the dialog, so the runner has to be in place before the call. The
    // edits come first and accept() after them, as a user would do it; a dialog of another type is
    // left alone.
    InstallModalRunner([&](QDialog& d) {
        if (auto* options = qobject_cast<COptionsDlg*>(&d)) {
            drive(*options);
            options->accept();
        }
        return 0;
    });
    w.OnOptions();
    // The runner holds `drive` by reference, which ends with this function, so it must not stay
    // installed.
    InstallModalRunner({});
}

// Decodes the job record straight from the simulated storage. The tests thus compare what the
// programmer holds, not what the window says it sent.
JobRecord StoredJob(const SimProgrammer& programmer) {
    return DecodeJobRecord(programmer.Storage().data() + STORE_JOB_RECORD);
}

}  // namespace

void TestApp::jobOptionsAreShownNotEdited_data() {
    QTest::addColumn<bool>("untick");
    QTest::addColumn<QString>("initial");  // typed into 初值; empty: left alone
    QTest::newRow("使能 unticked") << true << QString();
    QTest::newRow("初值 5000") << false << QStringLiteral("5000");
}

// The job's rolling code is shown and cannot be changed while the job is
// open; the programmer gets it. Once another image closes the job, 选项 and the
// panel edit again.
void TestApp::jobOptionsAreShownNotEdited() {
    QFETCH(bool, untick);
    QFETCH(QString, initial);
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    const QString image = WriteFile("job.hex", HexFile(0x08000000, Pattern(64)));
    const QString jobPath = m_dir.filePath("opts.tarvexjob");
    // The rows share this file name, so a job left by the row before is removed first.
    QFile::remove(jobPath);
    QCOMPARE(MakeJob(jobPath, image, 100, 1), QString());
    QVERIFY(w.OpenJobFile(jobPath));
    // Kept as the reference for what follows: the dialog must not change it, and the programmer
    // must receive it.
    const RollingCodeSettings shown = w.Rolling();
    QCOMPARE(shown.initialValue, 1);

    // Filled inside the dialog and checked after it, since a failed check in the lambda would
    // leave only the lambda and let the test run on.
    bool readOnly = false;
    QString range;
    InOptions(w, [&](COptionsDlg& options) {
        auto* enable = Control<QCheckBox>(options, ids::IDC_ROLLING_ENABLE);
        auto* initialBox = Control<QLineEdit>(options, ids::IDC_ROLLING_INITIAL);
        readOnly = !enable->isEnabled() && !initialBox->isEnabled() &&
                   options.windowTitle().contains(QStringLiteral("opts.tarvexjob"));
        range = options.findChild<QLabel*>(QStringLiteral("serialRange"))->text();
        // setChecked() and setText() work on disabled controls too, where a click or a key would
        // do nothing. The change therefore gets into the dialog, and confirming it must still not
        // alter the job.
        if (untick) {
            enable->setChecked(false);
        }
        if (!initial.isEmpty()) {
            initialBox->setText(initial);
        }
    });
    QVERIFY(readOnly);
    // A count of 100 from 1 by 1 ends at 1 + 99 = 100.
    QCOMPARE(range, QStringLiteral("序列号: 1 … 100"));
    QVERIFY(w.Rolling() == shown);
    // The count on the main panel belongs to the job as well, so it is locked along with the
    // dialog.
    QVERIFY(!rig->Check(ids::IDC_COUNT_LIMIT)->isEnabled());
    QVERIFY(!Control<QLineEdit>(w, ids::IDC_COUNT)->isEnabled());

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    const JobRecord stored = StoredJob(*rig->programmer);
    QVERIFY(stored.rolling == shown);
    QCOMPARE(stored.countLimit, 100);
    // The run used up 1 … 100, and the window already shows the number the next one starts from.
    QCOMPARE(w.Rolling().initialValue, 101);

    // Another image: no job, and the settings are the user's again.
    LoadThroughOpen(*rig, WriteFile("free.hex", HexFile(0x08000000, Pattern(32))));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvex"));
    QVERIFY(rig->Check(ids::IDC_COUNT_LIMIT)->isEnabled());
    QVERIFY(Control<QLineEdit>(w, ids::IDC_COUNT)->isEnabled());
    InOptions(w, [&](COptionsDlg& options) {
        Control<QLineEdit>(options, ids::IDC_ROLLING_INITIAL)->setText(QStringLiteral("5000"));
    });
    QCOMPARE(w.Rolling().initialValue, 5000);
}

void TestApp::jobOverlapCheckedOnReservedRange_data() {
    QTest::addColumn<int>("logFirst");  // the log's earlier range: logFirst … logFirst + 99
    QTest::addColumn<bool>("asked");
    // The log holds 101 … 200, the same numbers the run is about to reserve.
    QTest::newRow("the reserved range repeats the log") << 101 << true;
    // The log holds 1 … 100. That overlaps what the window shows but not the 101 … 200 that is
    // reserved, so nothing is asked.
    QTest::newRow("only the range shown repeats the log") << 1 << false;
}

// The window shows 1 … 100; another run takes them before 编程, which then
// reserves 101 … 200. The log is checked for those, not for the ones shown.
void TestApp::jobOverlapCheckedOnReservedRange() {
    QFETCH(int, logFirst);
    QFETCH(bool, asked);
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    // The default job log, which the default ledger takes in at its first use.
    const QString logPath = QString::fromStdString(DefaultJobLogPath());
    // The folder may not exist yet, and the line below is appended to a file in it.
    QVERIFY(QDir().mkpath(QFileInfo(logPath).absolutePath()));
    w.SetJobLog(JobLog(logPath.toStdString()));
    JobLogEntry earlier;
    earlier.kind = "download";
    earlier.time = "2026-01-01T08:00:00+08:00";
    earlier.device = "sim:7";
    earlier.file = "earlier.hex";
    earlier.ok = true;
    // Same address and step as the job, with a count of 100, so that only the first number decides
    // whether the two ranges meet.
    earlier.serials = SerialRange{kRollingAddress, 4, false, 1, logFirst, 100};
    std::string error;
    QVERIFY2(AppendLogLine(logPath.toStdString(), JobLogLine(earlier), error), error.c_str());

    const QString image = WriteFile("job.hex", HexFile(0x08000000, Pattern(64)));
    const QString jobPath = m_dir.filePath("overlap.tarvexjob");
    QFile::remove(jobPath);
    QCOMPARE(MakeJob(jobPath, image, 100, 1), QString());
    QVERIFY(w.OpenJobFile(jobPath));
    QCOMPARE(w.Rolling().initialValue, 1);
    // Stands in for the other run. The job file's next number goes from 1 to 101 while the open
    // window still shows 1.
    QVERIFY2(ReserveSerials(jobPath.toStdString(), 1, error), error.c_str());

    // The answer is No. In the row where nothing is asked it has no effect, and the download goes
    // through.
    m_messages.answer = false;
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    const QList<QJsonObject> lines = LogLines(logPath);
    if (asked) {
        QCOMPARE(m_messages.entries.size(), 1);
        QCOMPARE(m_messages.entries[0].buttons, MessageButtons::YesNo);
        QVERIFY2(m_messages.entries[0].text.startsWith(QStringLiteral("序列号 101 … 200")),
                 qPrintable(m_messages.entries[0].text));
        // The question comes before any exchange with the programmer, so declining leaves it
        // untouched.
        QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
        // Only the earlier entry: a declined run is not logged.
        QCOMPARE(lines.size(), 1);
        // Declined: nothing reserved, the job starts where it stood.
        QCOMPARE(ReadJobFile(jobPath.toStdString(), error)->nextSerial, int64_t(101));
    } else {
        QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
        // The earlier entry and this run's, in that order.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1]["serials"].toObject()["first"].toInt(), 101);
        // The record starts at the reserved number too; log and programmer must agree on it.
        QCOMPARE(StoredJob(*rig->programmer).rolling.initialValue, 101);
    }
}

// A job file whose rolling code was changed on disk after the window showed
// it is refused before anything is reserved or sent.
void TestApp::jobChangedSinceOpenedIsRefused() {
    // Opens a job, edits its file behind the window's back and then starts the download. The
    // refusal has to come from comparing the file with what was opened, as the edited job is still
    // well formed.
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    const QString image = WriteFile("job.hex", HexFile(0x08000000, Pattern(64)));
    const QString jobPath = m_dir.filePath("changed.tarvexjob");
    QFile::remove(jobPath);
    QCOMPARE(MakeJob(jobPath, image, 100, 1), QString());
    QVERIFY(w.OpenJobFile(jobPath));
    QFile file(jobPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // Without this check a different spelling of the address would turn the replacement into
    // nothing, and the test would fail later for a reason hard to see.
    QVERIFY(text.contains("\"0x0807FF00\""));
    // Only the rolling code's address changes, so the image and the other settings cannot be the
    // cause of the refusal.
    text.replace("\"0x0807FF00\"", "\"0x0807FE00\"");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    // Closing flushes the text, so the window reads the edited job and not a partial one.
    file.close();

    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(),
             QStringList{QStringLiteral("作业文件在打开后已更改,请重新打开作业: ") + jobPath});
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
    std::string error;
    // Still at 1: the refusal came before the reservation, so no numbers are lost.
    QCOMPARE(ReadJobFile(jobPath.toStdString(), error)->nextSerial, int64_t(1));
}

void TestApp::countBeyondInt32Refused_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");  // -1: refused
    // 2^31 - 1, the largest value the signed field holds.
    QTest::newRow("largest") << QStringLiteral("2147483647") << 2147483647;
    // Thirteen digits but a value of 12: the limit is on the number, not on its length.
    QTest::newRow("leading zeros") << QStringLiteral("0000000000012") << 12;
    // Cut to 32 signed bits this would become -2147483648.
    QTest::newRow("one past") << QStringLiteral("2147483648") << -1;
    // Too large for an unsigned 32-bit number as well, so a check made after such a conversion
    // would miss it.
    QTest::newRow("eleven digits") << QStringLiteral("99999999999") << -1;
}

// The count box's number goes into the record's signed 32-bit field: one
// beyond it is refused with the range, in 编程 and 保存作业 alike.
void TestApp::countBeyondInt32Refused() {
    QFETCH(QString, typed);
    QFETCH(int, stored);
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("count.hex", HexFile(0x08000000, Pattern(64))));
    QTest::mouseClick(rig->Check(ids::IDC_COUNT_LIMIT), Qt::LeftButton);
    Control<QLineEdit>(w, ids::IDC_COUNT)->setText(typed);
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    // Accepted rows end here, with the typed count in the programmer's record. What follows is for
    // the refused ones.
    if (stored >= 0) {
        QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
        QCOMPARE(StoredJob(*rig->programmer).countLimit, stored);
        return;
    }
    QCOMPARE(m_messages.entries.size(), 1);
    QCOMPARE(m_messages.entries[0].text, QStringLiteral("编程次数范围 0-2147483647"));
    QCOMPARE(m_messages.entries[0].caption, QStringLiteral("信息"));
    QCOMPARE(m_messages.entries[0].icon, MessageIcon::Exclamation);
    // Refused before anything was sent.
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);

    const QString jobPath = m_dir.filePath("count.tarvexjob");
    QFile::remove(jobPath);
    // Supplies a path without a dialog, so that a save which did go through would leave a file to
    // be found below.
    InstallSaveFileChooser([&](QWidget*, const QString&) { return jobPath; });
    w.findChild<QAction*>(QStringLiteral("actionSaveJob"))->trigger();
    // The chooser holds jobPath by reference and must be gone before the test returns.
    InstallSaveFileChooser({});
    QCOMPARE(m_messages.entries.size(), 2);
    // Saving refuses with the very same text as the download.
    QCOMPARE(m_messages.entries[1].text, m_messages.entries[0].text);
    // The refusal must not leave an empty or partial job behind.
    QVERIFY(!QFile::exists(jobPath));
}

void TestApp::olderKindWritesNoSerials_data() {
    QTest::addColumn<uint32_t>("version");
    QTest::addColumn<bool>("writes");
    // The programmer's version alone separates the rows; the settings and the clicks are the same
    // for both.
    QTest::newRow("older kind") << 0x0102u << false;
    QTest::newRow("newer kind") << 0x1002u << true;
}

// The older kind ignores the record's rolling code: the window says so where
// it shows the range and the job, and the log claims no numbers.
void TestApp::olderKindWritesNoSerials() {
    QFETCH(uint32_t, version);
    QFETCH(bool, writes);
    auto rig = MakeRig(version);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    // A log of its own, so that the single line counted below is this run's.
    w.SetJobLog(JobLog(logPath.toStdString()));
    LoadThroughOpen(*rig, WriteFile("kind.hex", HexFile(0x08000000, Pattern(64))));
    QTest::mouseClick(rig->Check(ids::IDC_COUNT_LIMIT), Qt::LeftButton);
    Control<QLineEdit>(w, ids::IDC_COUNT)->setText(QStringLiteral("10"));
    QString range;
    InOptions(w, [&](COptionsDlg& options) {
        QTest::mouseClick(Control<QCheckBox>(options, ids::IDC_ROLLING_ENABLE), Qt::LeftButton);
        Control<QLineEdit>(options, ids::IDC_ROLLING_ADDRESS)->setText(QStringLiteral("0807FF00"));
        Control<QLineEdit>(options, ids::IDC_ROLLING_INITIAL)->setText(QStringLiteral("1"));
        // Read after the edits, because the range follows from them: 10 numbers from 1 end at 10.
        range = options.findChild<QLabel*>(QStringLiteral("serialRange"))->text();
    });
    // The setting is kept even for the older kind; what differs is what the window says about it
    // and what is logged.
    QVERIFY((w.Rolling().flags & ROLLING_ENABLED) != 0);
    QCOMPARE(range, writes ? QStringLiteral("序列号: 1 … 10")
                           : QStringLiteral("序列号: 此编程器不写入序列号"));

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    const QList<QJsonObject> lines = LogLines(logPath);
    QCOMPARE(lines.size(), 1);
    // The run is logged for both kinds, but the older kind's line has no serials object.
    QCOMPARE(lines[0]["serials"].isObject(), writes);
    // The newer kind has no such row in the view, and Row() then returns its placeholder text.
    QCOMPARE(rig->Row(QStringLiteral("序列号")),
             writes ? QStringLiteral("<no row 序列号>") : QStringLiteral("此编程器不写入序列号"));
}

// A batch over both kinds: the older one's row and log line name no numbers,
// the newer one's keep theirs.
void TestApp::batchOlderKindWritesNoSerials() {
    // Builds its own backend instead of a rig, as it needs two programmers on one window: sim:0 of
    // the default kind and sim:1 with the older version. Both get the same file and settings, so a
    // difference in the results comes from the kind.
    SimDeviceBackend backend;
    backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>());
    backend.Plug({"sim:1", PROGRAMMER_VID, PROGRAMMER_PID},
                 std::make_shared<SimProgrammer>(0x0102));
    CTarvexDlg w(backend);
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);  // the erased one names none
    const QString file = WriteFile("line.hex", HexFile(0x08000000, Pattern(64)));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    // Clears the chooser so that it does not carry over into later tests.
    InstallOpenFileChooser({});
    QTest::mouseClick(Control<QCheckBox>(w, ids::IDC_COUNT_LIMIT), Qt::LeftButton);
    Control<QLineEdit>(w, ids::IDC_COUNT)->setText(QStringLiteral("10"));
    InOptions(w, [](COptionsDlg& options) {
        QTest::mouseClick(Control<QCheckBox>(options, ids::IDC_ROLLING_ENABLE), Qt::LeftButton);
        // The initial value is left alone and starts at 0, which is why the ten numbers below are
        // 0 … 9.
        Control<QLineEdit>(options, ids::IDC_ROLLING_ADDRESS)->setText(QStringLiteral("0807FF00"));
    });
    QStringList rows;
    QVERIFY(DriveBatch(w, [&](CBatchDlg* dialog) {
        // The programmers are listed some time after the dialog opens. Starting before both rows
        // are there could leave one out of the batch.
        QTRY_COMPARE_WITH_TIMEOUT(Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST)->rowCount(),
                                  2, kJobWaitMs);
        auto* start = Control<QPushButton>(*dialog, ids::IDC_BATCH_START);
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kJobWaitMs);
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), kJobWaitMs);
        for (int row = 0; row < 2; ++row) {
            rows << BatchCell(*dialog, row, CBatchDlg::COL_PATH) + " " +
                        BatchCell(*dialog, row, CBatchDlg::COL_SERIALS);
        }
    }));
    // Sorted, as is the log below, so the test does not depend on which programmer is listed or
    // logged first.
    rows.sort();
    QCOMPARE(rows, (QStringList{"sim:0 0 … 9", "sim:1 此编程器不写入序列号"}));
    QStringList logged;
    for (const QJsonObject& line : LogLines(logPath)) {
        // A line without a serials object is written as "none". Reading its first number directly
        // would give 0, the same as a range that starts at 0.
        logged << line["device"].toString() + " " +
                      (line["serials"].isObject()
                           ? QString::number(line["serials"]["first"].toInt())
                           : QStringLiteral("none"));
    }
    logged.sort();
    QCOMPARE(logged, (QStringList{"sim:0 0", "sim:1 none"}));
}
