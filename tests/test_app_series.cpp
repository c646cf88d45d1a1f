// The series a download stores, what an erased programmer shows, the version
// words the log carries and the order of the programmers: the same in the
// window, the batch window and the command line.
#include <QJsonArray>

#include "test_app.h"

// Drives the series choice and the serial ranges end to end against simulated programmers,
// comparing what lands in programmer storage, in the JSON log lines and in the command line's
// output. The tests share one pattern: plug simulators, build the window, wait until it is idle,
// load an image, start a job, wait again, then read the results. Batch runs go through one helper
// that opens the dialog from that window, so the batch works with the image, series and options
// set there. The last two tests also start the command line as a separate process and match its
// results to the window's by device path.
QString BatchCell(CBatchDlg& dialog, int row, int column);

namespace {

// The tests choose by index and not by text: -1 is no choice, and index 1 is the entry the command
// line and the log call STM32F1XX.
QComboBox* SeriesList(CTarvexDlg& w) {
    return Control<QComboBox>(w, ids::IDC_SERIES);
}

// Starts the batch, waits for every row and hands the dialog to `look`.
bool RunBatch(const std::function<bool(CTarvexDlg&, const std::function<void(CBatchDlg*)>&)>& drive,
              CTarvexDlg& w, int rows, const std::function<void(CBatchDlg&)>& look) {
    // The callers pass the driver in, as they reach DriveBatch through their captured this. A
    // failed QTRY check returns from this lambda only, so `look` is then not called and the
    // calling test carries on; results collected in `look` need a check of their own afterwards.
    return drive(w, [&](CBatchDlg* dialog) {
        QTRY_COMPARE_WITH_TIMEOUT(Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST)->rowCount(),
                                  rows, kJobWaitMs);
        auto* start = Control<QPushButton>(*dialog, ids::IDC_BATCH_START);
        // The rows can be listed before the button is usable, and a click on a disabled button
        // would do nothing.
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kJobWaitMs);
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), kJobWaitMs);
        look(*dialog);
    });
}

}  // namespace

// The Chinese row takes its text from the constant, while the English row spells the sentence out
// and so pins both the translation and the order of the series names.
void TestApp::downloadAsksForSeries_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("message");
    QTest::newRow("Chinese") << false << QString::fromUtf8(MSG_SERIES_NEEDED);
    QTest::newRow("English") << true
                             << "Choose the target series first (the programmer holds no job that "
                                "names one): STM32F0XX, STM32F1XX, STM32F2XX, STM32F3XX, "
                                "STM32F4XX, STM32L0XX, STM32L1XX";
}

// A fresh programmer names no series: 编程... asks for one and sends nothing.
void TestApp::downloadAsksForSeries() {
    QFETCH(bool, english);
    QFETCH(QString, message);
    InstallLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
    // The language outlives the test, and a failed check returns early. The guard puts Chinese
    // back on every way out, so later tests find the texts they expect.
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });
    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(SeriesList(w)->currentIndex(), -1);
    LoadThroughOpen(*rig, WriteFile("fresh.hex", HexFile(0x08000000, Pattern(64))));
    // Taken after the connect and the file load, so any difference later comes from the download
    // request alone.
    const uint64_t readExchanges = rig->programmer->ExchangeCount();
    const std::vector<uint8_t> before = rig->programmer->Storage();

    w.OnDownload();
    // Checked at once, without waiting: the refusal must come before any job is started.
    QVERIFY(!w.IsBusy());
    // Comparing the whole list also proves that there was exactly one message.
    QCOMPARE(m_messages.Texts(), QStringList{message});
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Exclamation);
    QCOMPARE(w.focusWidget(), SeriesList(w));
    QCOMPARE(rig->programmer->ExchangeCount(), readExchanges);
    QVERIFY(rig->programmer->Storage() == before);

    // Chosen in the list, it is the one stored.
    m_messages.entries.clear();
    // The refusal's message was cleared first, so the single entry counted below belongs to this
    // second attempt.
    SeriesList(w)->setCurrentIndex(2);
    w.OnDownload();
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.entries.size(), 1);
    // The series sits two bytes into the job record and is stored as the list index: index 2
    // chosen, byte 2 written.
    QCOMPARE(rig->programmer->Storage()[STORE_JOB_RECORD + 2], uint8_t(2));
}

void TestApp::erasedProgrammerHoldsNoJob_data() {
    QTest::addColumn<uint32_t>("version");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::newRow("newer kind") << 0x1002u << false << "作业"
                                << "编程器中没有作业";
    QTest::newRow("older kind") << 0x0102u << false << "作业"
                                << "编程器中没有作业";
    QTest::newRow("English") << 0x1002u << true << "Job"
                             << "The programmer holds no job";
}

// The view must shrink to a single row of label and value. The row count is polled, since the view
// may be filled only after the window turns idle.
void TestApp::erasedProgrammerHoldsNoJob() {
    QFETCH(uint32_t, version);
    QFETCH(bool, english);
    QFETCH(QString, label);
    QFETCH(QString, value);
    InstallLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });
    auto rig = MakeRig(version);
    QTRY_VERIFY(!rig->window->IsBusy());
    QTRY_COMPARE(rig->View()->rowCount(), 1);
    QCOMPARE(rig->View()->item(0, 0)->text(), label);
    QCOMPARE(rig->View()->item(0, 1)->text(), value);
}

void TestApp::logHasNoFirmwareWordOfOlderKind_data() {
    QTest::addColumn<uint32_t>("version");
    QTest::addColumn<QVariant>("firmware");  // null: none
    QTest::newRow("older kind") << 0x0102u << QVariant();
    QTest::newRow("newer kind") << 0x1002u
                                << QVariant(qlonglong(SimProgrammer::DEFAULT_FIRMWARE_VERSION));
}

// The window's and the batch's lines: a value that does not exist is null.
void TestApp::logHasNoFirmwareWordOfOlderKind() {
    QFETCH(uint32_t, version);
    QFETCH(QVariant, firmware);
    auto rig = MakeRig(version);
    CTarvexDlg& w = *rig->window;
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    QTRY_VERIFY(!w.IsBusy());
    SeriesList(w)->setCurrentIndex(1);  // the older kind's own, fixed
    LoadThroughOpen(*rig, WriteFile("kinds.hex", HexFile(0x08000000, Pattern(64))));
    w.OnDownload();
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QVERIFY(RunBatch([this](CTarvexDlg& d, const auto& f) { return DriveBatch(d, f); }, w, 1,
                     [](CBatchDlg&) {}));
    const QList<QJsonObject> lines = LogLines(logPath);
    // One line from the window's own download and one from the batch's single row, both written to
    // the log given to the window.
    QCOMPARE(lines.size(), 2);
    for (const QJsonObject& line : lines) {
        QVERIFY(line["ok"].toBool());
        QCOMPARE(line["version"].toInteger(), qlonglong(version));
        if (firmware.isNull()) {
            // In Qt a missing key reads as undefined, not null, so this passes only if the line
            // carries the key with an explicit null.
            QVERIFY2(line["firmware_version"].isNull(),
                     qPrintable(QJsonDocument(line).toJson(QJsonDocument::Compact)));
        } else {
            QCOMPARE(line["firmware_version"].toInteger(), firmware.toLongLong());
        }
    }
}

// Twelve programmers, plugged in no order: a batch row refuses what has no
// series; with one chosen each gets the range the command line gives the
// programmer at the same path.
void TestApp::batchAndCliHandOutTheSameRanges() {
    constexpr int kCount = 12;
    SimDeviceBackend backend;
    std::map<QString, std::shared_ptr<SimProgrammer>> sims;
    // Shuffled so that neither the plug order nor the path's text order matches the numeric order
    // the ranges are expected to follow.
    for (const int i : {7, 10, 1, 11, 0, 4, 9, 2, 6, 3, 8, 5}) {
        const QString path = QStringLiteral("sim:%1").arg(i);
        sims[path] = std::make_shared<SimProgrammer>();
        // The map and the backend share each simulator, which lets the test read its storage after
        // the jobs.
        backend.Plug({path.toStdString(), PROGRAMMER_VID, PROGRAMMER_PID}, sims[path]);
    }
    // Declared after the backend, so it is destroyed before it.
    CTarvexDlg w(backend);
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    QTRY_VERIFY(!w.IsBusy());
    const QString file = WriteFile("line12.hex", HexFile(0x08000000, Pattern(256)));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    InstallOpenFileChooser({});
    // Fills in the options dialog in place of a user. The cast leaves any other dialog untouched,
    // and since 0 is returned either way, it is accept() that marks the settings as taken.
    InstallModalRunner([](QDialog& d) {
        if (auto* options = qobject_cast<COptionsDlg*>(&d)) {
            // A click toggles the box, so this relies on it being off when the dialog opens.
            QTest::mouseClick(Control<QCheckBox>(*options, ids::IDC_ROLLING_ENABLE),
                              Qt::LeftButton);
            Control<QLineEdit>(*options, ids::IDC_ROLLING_ADDRESS)->setText("0807FF00");
            Control<QLineEdit>(*options, ids::IDC_ROLLING_INITIAL)->setText("1");
            Control<QLineEdit>(*options, ids::IDC_ROLLING_STEP)->setText("1");
            options->accept();
        }
        return 0;
    });
    w.OnOptions();
    InstallModalRunner({});
    // The limit of 100 is also the length of each programmer's serial range, which is what spaces
    // the first values below.
    QTest::mouseClick(Control<QCheckBox>(w, ids::IDC_COUNT_LIMIT), Qt::LeftButton);
    Control<QLineEdit>(w, ids::IDC_COUNT)->setText(QStringLiteral("100"));
    const auto drive = [this](CTarvexDlg& d, const auto& f) { return DriveBatch(d, f); };

    // No series: every row refused, nothing written.
    QStringList results;
    QVERIFY(RunBatch(drive, w, kCount, [&](CBatchDlg& dialog) {
        for (int row = 0; row < kCount; ++row) {
            results << BatchCell(dialog, row, CBatchDlg::COL_RESULT);
        }
    }));
    // Comparing with a list of twelve also fails if the callback ended early and collected fewer
    // rows.
    QCOMPARE(results, QStringList(kCount, QString::fromUtf8(MSG_SERIES_NEEDED)));
    QCOMPARE(sims["sim:10"]->Storage()[STORE_JOB_RECORD], uint8_t(0xFF));

    SeriesList(w)->setCurrentIndex(1);
    // Clears whatever the refused run logged, as the loop below expects every line to report
    // success.
    QFile::remove(logPath);
    QVERIFY(RunBatch(drive, w, kCount, [](CBatchDlg&) {}));
    std::map<QString, qlonglong> batchFirsts;
    for (const QJsonObject& line : LogLines(logPath)) {
        QVERIFY(line["ok"].toBool());
        // Keyed by device because the programmers may finish in any order. A second line for a
        // device would overwrite the first, so the size check below counts devices, not lines.
        batchFirsts[line["device"].toString()] = line["serials"].toObject()["first"].toInteger();
    }
    QCOMPARE(int(batchFirsts.size()), kCount);

    QProcess cli;
    // Mirrors the window's settings: index 1 by its name, the same count, and the same address,
    // initial value and step. The ledger in the temporary directory keeps serials used elsewhere
    // out of this run.
    cli.start(QStringLiteral(TARVEX_CLI_PATH),
              {"--simulate", "--sim-count", QString::number(kCount), "--no-log", "--json",
               "--ledger", logDir.filePath("cli-ledger.sqlite"), "download", file, "--all",
               "--series", "STM32F1XX", "--count", "100", "--rolling", "0807FF00,1,1,4,le"});
    // Also false if the program could not be started. It has to come before the exit code and the
    // output are read.
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    std::map<QString, qlonglong> cliFirsts;
    // Output that is not valid JSON gives an empty object, hence an empty map, and the comparison
    // with the batch then fails.
    const QJsonObject report = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    for (const QJsonValue& result : report["results"].toArray()) {
        const QJsonObject o = result.toObject();
        cliFirsts[o["device"].toString()] = o["serials"].toObject()["first"].toInteger();
    }
    QCOMPARE(cliFirsts, batchFirsts);
    // The first value is 1 + number * 100, so sim:2 starts at 201 and sim:10 at 1001. Sorted as
    // text, sim:10 would come third and take 201, pushing sim:2 to 401.
    QCOMPARE(batchFirsts["sim:2"], 201);
    QCOMPARE(batchFirsts["sim:10"], 1001);
    // And what each programmer holds.
    for (const auto& [path, sim] : sims) {
        // The log only reports the range; decoding the stored record shows that the programmer was
        // really given that first value and series 1.
        const JobRecord record = DecodeJobRecord(sim->Storage().data() + STORE_JOB_RECORD);
        QCOMPARE(qlonglong(record.rolling.initialValue), batchFirsts[path]);
        QCOMPARE(record.series, uint8_t(1));
    }
}

// The window's 编程, a batch row and tarvex-cli download on programmers in
// the same state, each front end with a ledger and a log of its own: the
// same series, the same range for the same programmer, the same null or
// number for every value, the same log line but for its time.
void TestApp::windowBatchAndCliLogTheSameLine() {
    constexpr int kCount = 3;
    QTemporaryDir dir;
    const QString file = WriteFile("same.hex", HexFile(0x08000000, Pattern(256)));
    // Reads a log into a map by device, so that lines written in a different order still compare
    // equal. Each line is a copy, which allows the fields that differ between runs to be removed.
    const auto normalized = [](const QString& log) {
        std::map<QString, QJsonObject> byDevice;
        for (QJsonObject line : LogLines(log)) {
            line.remove(QStringLiteral("time"));
            line.remove(QStringLiteral("ledger"));  // each front end's own file here
            byDevice[line["device"].toString()] = line;
        }
        return byDevice;
    };
    // Gives the window and the batch identical settings. Only the rolling address is typed in; the
    // initial value, step and the rest stay as the dialog offers them, and the command line below
    // has to spell out those same values.
    const auto setUp = [&](CTarvexDlg& w) {
        InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
        w.OnOpenFile();
        InstallOpenFileChooser({});
        SeriesList(w)->setCurrentIndex(1);
        InstallModalRunner([](QDialog& d) {
            if (auto* options = qobject_cast<COptionsDlg*>(&d)) {
                QTest::mouseClick(Control<QCheckBox>(*options, ids::IDC_ROLLING_ENABLE),
                                  Qt::LeftButton);
                Control<QLineEdit>(*options, ids::IDC_ROLLING_ADDRESS)->setText("0807FF00");
                options->accept();
            }
            return 0;
        });
        w.OnOptions();
        InstallModalRunner({});
        QTest::mouseClick(Control<QCheckBox>(w, ids::IDC_COUNT_LIMIT), Qt::LeftButton);
        Control<QLineEdit>(w, ids::IDC_COUNT)->setText(QStringLiteral("100"));
    };
    // sim:0 first, the window's own; the others out of their order. Each
    // with the serial number the command line's simulator gives it.
    const auto plugged = [](SimDeviceBackend& backend) {
        for (const int i : {0, 2, 1}) {
            const std::string serial = "SIM0000" + std::to_string(i);
            // Every call creates new simulators, so the batch meets the same blank state as the
            // window did and nothing from the first download carries over.
            backend.Plug(
                {"sim:" + std::to_string(i), PROGRAMMER_VID, PROGRAMMER_PID, serial, {}, serial},
                std::make_shared<SimProgrammer>());
        }
    };

    // The window's own programmer, sim:0.
    std::map<QString, QJsonObject> window;
    {
        // The block ends this window and its backend before the next front end is set up.
        SimDeviceBackend backend;
        plugged(backend);
        CTarvexDlg w(backend);
        w.SetJobLog(JobLog(dir.filePath("window.jsonl").toStdString()));
        // A separate ledger for each front end: with a shared one, the serials used by this
        // download could move the batch's ranges.
        w.SetLedger(dir.filePath("window.sqlite").toStdString(), false);
        QTRY_VERIFY(!w.IsBusy());
        setUp(w);
        w.OnDownload();
        QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
        window = normalized(dir.filePath("window.jsonl"));
    }
    std::map<QString, QJsonObject> batch;
    {
        SimDeviceBackend backend;
        plugged(backend);
        CTarvexDlg w(backend);
        w.SetJobLog(JobLog(dir.filePath("batch.jsonl").toStdString()));
        w.SetLedger(dir.filePath("batch.sqlite").toStdString(), false);
        QTRY_VERIFY(!w.IsBusy());
        setUp(w);
        // The batch covers all three programmers, including sim:0, whose line can then be set
        // against the window's.
        QVERIFY(RunBatch([this](CTarvexDlg& d, const auto& f) { return DriveBatch(d, f); }, w,
                         kCount, [](CBatchDlg&) {}));
        batch = normalized(dir.filePath("batch.jsonl"));
    }
    QProcess cli;
    cli.start(
        QStringLiteral(TARVEX_CLI_PATH),
        {"--simulate", "--sim-count", QString::number(kCount), "--log", dir.filePath("cli.jsonl"),
         "--ledger", dir.filePath("cli.sqlite"), "download", file, "--all", "--series", "STM32F1XX",
         "--count", "100", "--rolling", "0807FF00,0,1,4,le"});  // the window's initial value, 0
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    const std::map<QString, QJsonObject> line = normalized(dir.filePath("cli.jsonl"));

    // The window downloads to its own programmer only, hence one line against three from the
    // others.
    QCOMPARE(int(window.size()), 1);
    QCOMPARE(int(batch.size()), kCount);
    QCOMPARE(int(line.size()), kCount);
    const QJsonObject& first = window.at(QStringLiteral("sim:0"));
    // Fixed values first: the comparisons after this show only that the front ends agree, not that
    // they agree on the right series and range.
    QCOMPARE(first["series"].toString(), QStringLiteral("STM32F1XX"));
    QCOMPARE(first["serials"].toObject()["first"].toInt(), 0);
    QCOMPARE(batch.at(QStringLiteral("sim:0")), first);
    // With the check above this closes the circle: window equals batch for sim:0, and batch equals
    // command line for every device.
    for (const auto& [device, entry] : line) {
        QCOMPARE(batch.at(device), entry);
    }
    // 0 + 2 * 100 = 200. Handed out in the plug order 0, 2, 1, sim:2 would have started at 100 in
    // the batch and differed from this.
    QCOMPARE(line.at(QStringLiteral("sim:2"))["serials"].toObject()["first"].toInt(), 200);
}
