// The window's command line, its language, every text it shows translated,
// and the batch window of a production line.
#include "test_app.h"

// ---- command line -------------------------------------------------------

void TestApp::appOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<uint32_t>("version");

    QTest::newRow("no options") << QStringList{"tarvex"} << true << false << 0x1002u;
    QTest::newRow("simulate") << QStringList{"tarvex", "--simulate"} << true << true << 0x1002u;
    QTest::newRow("older simulated programmer")
        << QStringList{"tarvex", "--simulate", "--sim-version", "0FFF"} << true << true << 0x0FFFu;
    QTest::newRow("version not hexadecimal")
        << QStringList{"tarvex", "--simulate", "--sim-version", "xyz"} << false << false << 0u;
    QTest::newRow("unknown option") << QStringList{"tarvex", "--bogus"} << false << false << 0u;
    QTest::newRow("language") << QStringList{"tarvex", "--lang", "en"} << true << false << 0x1002u;
    QTest::newRow("unknown language")
        << QStringList{"tarvex", "--lang", "fr"} << false << false << 0u;
}

void TestApp::appOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(bool, simulate);
    QFETCH(uint32_t, version);

    AppOptions options;
    QString error;
    QCOMPARE(ParseAppOptions(arguments, options, error), ok);
    QCOMPARE(error.isEmpty(), ok);
    if (!ok) {
        return;
    }
    QCOMPARE(options.simulate, simulate);
    QCOMPARE(options.simVersion, version);

    // Without --simulate the window takes what the factory makes; a test never
    // hands it the machine's own devices.
    const std::unique_ptr<DeviceBackend> backend =
        CreateDeviceBackend(options, [] { return std::make_unique<SimDeviceBackend>(); });
    std::optional<FoundProgrammer> found = FindProgrammer(*backend);
    QCOMPARE(found.has_value(), simulate);
    if (simulate) {
        QCOMPARE(QString::fromStdString(found->path), QStringLiteral("sim:0"));
        HidReport report{};
        QCOMPARE(found->link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::Done);
        QCOMPARE(ResponseValue(report), version);
        // The demo's programmer holds a job to show.
        QCOMPARE(found->link->Exchange(report, CMD_READ, STORE_JOB_NAME, 9), ExchangeResult::Done);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&report[1])), QByteArray("demo.hex"));
    }
}

// --sim-plug and --sim-latency-us, checked by the command line's own rules:
// the schedule attaches as many programmers as it names, each on its times.
void TestApp::appSimPlug() {
    const struct {
        QStringList arguments;
        const char* says;
    } refused[] = {
        {{"tarvex", "--sim-plug", "sim:0@0s-"}, "--sim-plug needs --simulate"},
        {{"tarvex", "--sim-latency-us", "5"}, "--sim-latency-us needs --simulate"},
        {{"tarvex", "--simulate", "--sim-plug", "sim:0@soon"}, "--sim-plug: "},
        {{"tarvex", "--simulate", "--sim-count", "2", "--sim-plug", "sim:3@0s-"},
         "no simulated programmer 3"},
        {{"tarvex", "--simulate", "--sim-latency-us", "x"}, "--sim-latency-us: not a number"},
    };
    for (const auto& row : refused) {
        AppOptions options;
        QString error;
        QVERIFY(!ParseAppOptions(row.arguments, options, error));
        QVERIFY2(error.contains(QString::fromLatin1(row.says)), qPrintable(error));
    }

    AppOptions options;
    QString error;
    QVERIFY2(ParseAppOptions({"tarvex", "--simulate", "--sim-latency-us", "1500", "--sim-plug",
                              "sim:2@300ms-,sim:0@0ms-200ms"},
                             options, error),
             qPrintable(error));
    QCOMPARE(options.simCount, 3u);
    QCOMPARE(options.simLatencyUs, 1500u);
    const std::unique_ptr<DeviceBackend> backend = CreateDeviceBackend(options, nullptr);
    const auto paths = [&backend] {
        QStringList list;
        for (const DeviceInfo& info : backend->Enumerate()) {
            list << QString::fromStdString(info.path);
        }
        list.sort();
        return list;
    };
    QCOMPARE(paths(), (QStringList{"sim:0", "sim:1"}));  // sim:1 is not in the schedule
    QTRY_COMPARE(paths(), (QStringList{"sim:1", "sim:2"}));
    // Answers come late by the latency given.
    std::optional<FoundProgrammer> found = FindProgrammer(*backend);
    QVERIFY(found);
    HidReport report{};
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(found->link->Exchange(report, CMD_VERSION, 0, 0), ExchangeResult::Done);
    QVERIFY(std::chrono::steady_clock::now() - start >= std::chrono::microseconds(1500));
}

void TestApp::appSimFaults() {
    // Refused in the command line's words.
    const struct {
        QStringList arguments;
        const char* says;
    } refused[] = {
        {{"tarvex", "--simulate", "--sim-fault", "jam:1"}, "expected KIND:N[@INDEX]"},
        {{"tarvex", "--simulate", "--sim-fault", "write:0"}, "N counts exchanges from 1"},
        {{"tarvex", "--simulate", "--sim-fault", "write:1@x"}, "INDEX names a simulated"},
        {{"tarvex", "--simulate", "--sim-count", "2", "--sim-fault", "write:1@2"},
         "no simulated programmer 2"},
    };
    for (const auto& row : refused) {
        AppOptions options;
        QString error;
        QVERIFY(!ParseAppOptions(row.arguments, options, error));
        QVERIFY2(error.startsWith(QStringLiteral("--sim-fault: ")) &&
                     error.contains(QString::fromLatin1(row.says)),
                 qPrintable(error));
    }

    // One fault on programmer 1 only, one on each.
    AppOptions options;
    QString error;
    QVERIFY2(ParseAppOptions({"tarvex", "--simulate", "--sim-count", "2", "--sim-fault",
                              "write:2@1", "--sim-fault", "read:3"},
                             options, error),
             qPrintable(error));
    const std::unique_ptr<DeviceBackend> backend = CreateDeviceBackend(options, nullptr);
    const OpenedProgrammers opened = OpenProgrammers(*backend, ProgrammerSelection{true, {}});
    QCOMPARE(opened.programmers.size(), size_t(2));
    const ExchangeResult expected[2][3] = {
        {ExchangeResult::Done, ExchangeResult::Done, ExchangeResult::ReadFailed},
        {ExchangeResult::Done, ExchangeResult::WriteFailed, ExchangeResult::ReadFailed},
    };
    for (size_t k = 0; k < 2; ++k) {
        QVERIFY(opened.programmers[k].link);
        for (int exchange = 0; exchange < 3; ++exchange) {
            HidReport report{};
            QCOMPARE(opened.programmers[k].link->Exchange(report, CMD_VERSION, 0, 0),
                     expected[k][exchange]);
        }
    }
}

void TestApp::withoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");      // stdout starts with
    QTest::addColumn<QString>("err");      // stderr holds
    QTest::addColumn<QString>("display");  // DISPLAY, unset when empty

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: tarvex [options]"
                          << ""
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "tarvex 1.0.0\n"
                             << ""
                             << "";
    QTest::newRow("no display, English")
        << QStringList{"--lang", "en", "--simulate"} << 1 << ""
        << "tarvex: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); on the "
           "command line, use tarvex-cli\n"
        << "";
    QTest::newRow("no display, Chinese")
        << QStringList{"--lang", "zh"} << 1 << ""
        << "tarvex: 没有可用的图形显示(DISPLAY 和 WAYLAND_DISPLAY 都未设置);命令行请使用 "
           "tarvex-cli\n"
        << "";
    // No X server answers there: the toolkit would abort with its own message.
    QTest::newRow("display cannot be opened")
        << QStringList{"--lang", "en", "--simulate"} << 1 << ""
        << "tarvex: the graphical display named by DISPLAY or WAYLAND_DISPLAY cannot be opened; "
           "on the command line, use tarvex-cli\n"
        << ":97";
}

void TestApp::withoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, display);
#ifdef Q_OS_WIN
    if (code != 0) {
        QSKIP("Windows always has its desktop: no display to miss");
    }
#endif

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    }
    // A stored language choice must not reach the real settings.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TARVEX_GUI_PATH), arguments);
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), code);
    // Windows ends the lines of text output with CR LF.
    const auto text = [](const QByteArray& bytes) {
        return QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    };
    const QString stdOut = text(process.readAllStandardOutput());
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    QCOMPARE(text(process.readAllStandardError()), err);
}

void TestApp::chooseLanguage_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("system");
    QTest::addColumn<bool>("chinese");

    QTest::newRow("system zh-CN") << ""
                                  << ""
                                  << "zh-CN" << true;
    QTest::newRow("system zh_TW") << ""
                                  << ""
                                  << "zh_TW" << true;
    QTest::newRow("system de-DE") << ""
                                  << ""
                                  << "de-DE" << false;
    QTest::newRow("system C") << ""
                              << ""
                              << "C" << false;
    QTest::newRow("stored en over a Chinese system") << ""
                                                     << "en"
                                                     << "zh-CN" << false;
    QTest::newRow("stored zh over a German system") << ""
                                                    << "zh"
                                                    << "de" << true;
    QTest::newRow("option over the stored choice") << "en"
                                                   << "zh"
                                                   << "zh-CN" << false;
    QTest::newRow("option zh") << "zh"
                               << ""
                               << "en-US" << true;
}

void TestApp::chooseLanguage() {
    QFETCH(QString, option);
    QFETCH(QString, stored);
    QFETCH(QString, system);
    QFETCH(bool, chinese);
    QCOMPARE(ChooseLanguage(option, stored, system) == UiLanguage::Chinese, chinese);
}

void TestApp::languageMenu() {
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    const QString key = QString::fromLatin1(LANGUAGE_SETTING);
    auto* system = w.findChild<QAction*>(QStringLiteral("language_system"));
    auto* english = w.findChild<QAction*>(QStringLiteral("language_en"));
    auto* chinese = w.findChild<QAction*>(QStringLiteral("language_zh"));
    QVERIFY(system && english && chinese);
    QVERIFY(system->isChecked());

    english->trigger();
    QCOMPARE(QSettings().value(key).toString(), QStringLiteral("en"));
    // In both languages, whichever the window speaks.
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("界面语言将在下次启动时更改。\n"
                                                            "The language changes at the next "
                                                            "start.")});
    // Nothing changes before the next start.
    QCOMPARE(rig->Button(ids::IDC_OPEN)->text(), QStringLiteral("打开(&O)..."));
    {
        auto next = MakeRig(std::nullopt);
        QVERIFY(next->window->findChild<QAction*>(QStringLiteral("language_en"))->isChecked());
    }
    chinese->trigger();
    QCOMPARE(QSettings().value(key).toString(), QStringLiteral("zh"));
    system->trigger();
    QVERIFY(!QSettings().contains(key));
}

namespace {

// What a user reads in a window: titles, labels, buttons, menus, lists,
// headers and tips; not file names and paths, which are the user's own.
void CollectTexts(QWidget& root, QStringList& texts) {
    const auto add = [&](const QString& text) {
        if (!text.trimmed().isEmpty()) {
            texts << text;
        }
    };
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        if (w->isWindow()) {
            add(w->windowTitle());
        }
        add(w->toolTip());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            add(button->text());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            add(label->text());
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            add(box->title());
        } else if (w->objectName() == QLatin1String("sidebar") ||
                   w->objectName() == QLatin1String("listView") || qobject_cast<QHeaderView*>(w)) {
            continue;  // the user's places and file names; headers come with their view
        } else if (auto* combo = qobject_cast<QComboBox*>(w);
                   combo && combo->objectName() != QLatin1String("lookInCombo")) {
            for (int i = 0; i < combo->count(); ++i) {
                add(combo->itemText(i));
            }
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            QAbstractItemModel* model = view->model();
            for (int c = 0; c < model->columnCount(view->rootIndex()); ++c) {
                add(model->headerData(c, Qt::Horizontal).toString());
            }
            // The file list's names are the user's; its size, type and date are ours.
            const bool files = qobject_cast<QTreeView*>(w) && w->parentWidget() &&
                               w->objectName() == QLatin1String("treeView");
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
                for (int c = files ? 1 : 0; c < model->columnCount(view->rootIndex()); ++c) {
                    add(model->index(r, c, view->rootIndex()).data().toString());
                }
            }
        }
        for (QAction* action : w->actions()) {
            add(action->text());
            add(action->toolTip() == QString(action->text()).remove(QLatin1Char('&'))
                    ? QString()
                    : action->toolTip());
        }
    }
}

}  // namespace

void TestApp::noUntranslatedText_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

void TestApp::noUntranslatedText() {
    QFETCH(bool, english);
    InstallLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });

    QStringList texts;
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedDemoJob(p); });
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    QVERIFY(rig->View()->rowCount() > 0);

    // The file dialog as the window opens it, in a folder with a subfolder
    // and a file, so that the toolkit names both kinds.
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    QFile file(folder.filePath(QStringLiteral("app.hex")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(HexFile(0x08000000, Pattern(18)));
    file.close();
    bool chooserRan = false;
    InstallOpenFileChooser([&](QWidget* parent, const QString& filter) {
        QFileDialog dialog(parent, QString(), folder.path(), filter);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        PrepareFileDialog(dialog);
        dialog.show();
        auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (list == nullptr) {
            return QString();
        }
        if (!QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; },
                             kJobWaitMs)) {
            return QString();
        }
        CollectTexts(dialog, texts);
        chooserRan = true;
        return folder.filePath(QStringLiteral("app.hex"));
    });
    w.OnOpenFile();
    QVERIFY(chooserRan);

    // A finished download fills the view and the readout.
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    CollectTexts(w, texts);
    for (QMenu* menu : w.findChildren<QMenu*>()) {
        CollectTexts(*menu, texts);
    }
    RollingCodeSettings rolling;
    rolling.flags = ROLLING_ENABLED;
    CAboutDlg about(0x1002, &w);
    CManualDlg manual(&w);
    COptionsDlg options(rolling, &w);
    CAddressDlg address(&w);
    CFirmwareDlg firmware(w);
    CBatchDlg batch(w, rig->backend);
    CLedgerDlg ledgerDialog(std::string(), false, &w);
    for (QDialog* dialog : std::initializer_list<QDialog*>{&about, &manual, &options, &address,
                                                           &firmware, &batch, &ledgerDialog}) {
        CollectTexts(*dialog, texts);
    }
    // And the boxes: a question, a refusal, a numbered failure.
    m_messages.answer = false;
    w.findChild<QCheckBox*>(ids::ControlName(ids::IDC_LOCK_CHIP))->setChecked(true);
    w.OnLockChip();
    Control<QLineEdit>(options, ids::IDC_ROLLING_ADDRESS)->setText(QStringLiteral("1"));
    options.accept();
    // The batch dialog's read of the window's programmer runs on the window's runner.
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    rig->programmer->AddFault({SimFaultKind::Status, rig->programmer->ExchangeCount() + 3});
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.entries.size(), 4);
    for (const MessageRecorder::Entry& e : m_messages.entries) {
        texts << e.text << e.caption;
    }

    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    // Names and marks that stay as they are in Chinese.
    static const QRegularExpression kept(
        QStringLiteral("\\b(Tarvex|STM32[FL]\\dXX|GND|SWCLK|SWDIO|LED|hex|bin|HEX|MB|CRC|Ctrl|"
                       "elf|axf|out|srec|mot|demo|app|English|Qt|sim|dev|hidraw)\\b"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    // Numbers in hexadecimal, such as addresses and CRCs.
    static const QRegularExpression hexNumber(QStringLiteral("\\b0x[0-9A-Fa-f]+\\b"));
    // Where the ledger is, a path of the machine's.
    const QString ledger = QDir::toNativeSeparators(QString::fromStdString(w.LedgerLocation()));
    QStringList untranslated;
    for (const QString& text : std::as_const(texts)) {
        if (english) {
            if (!text.startsWith(QStringLiteral("中文")) && text.contains(han)) {
                untranslated << text;
            }
        } else if (QString(text)
                       .remove(ledger)
                       .remove(QDir::toNativeSeparators(folder.path()))
                       .remove(folder.path())
                       .remove(hexNumber)
                       .remove(kept)
                       .contains(word)) {
            untranslated << text;
        }
    }
    untranslated.removeDuplicates();
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral(" | "))));
    QVERIFY(texts.size() > 100);
}

// ---- production line -------------------------------------------------------

QString BatchCell(CBatchDlg& dialog, int row, int column) {
    QTableWidget* list = Control<QTableWidget>(dialog, ids::IDC_BATCH_LIST);
    QTableWidgetItem* item = list->item(row, column);
    return item ? item->text() : QString();
}

// Four programmers: one refuses the job's name, one is pulled out while its
// image goes in. Each row ends with its own result; no box is shown; the
// window starts nothing of its own meanwhile.
void TestApp::batchProgramming() {
    SimDeviceBackend backend;
    std::vector<std::shared_ptr<SimProgrammer>> sims;
    for (int i = 0; i < 4; ++i) {
        sims.push_back(std::make_shared<SimProgrammer>(i == 3 ? 0x0302 : 0x1002));
        backend.Plug({"sim:" + std::to_string(i), PROGRAMMER_VID, PROGRAMMER_PID}, sims.back());
    }
    // Five exchanges at the window's connect read (sim:0 only), five when the
    // dialog opens, five again when the batch starts; then two erases, the record, the name.
    sims[1]->AddFault({SimFaultKind::Status, 14});
    sims[2]->SetLatencyMicroseconds(1000);
    CTarvexDlg w(backend);
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    QTRY_VERIFY(!w.IsBusy());
    QAction* batch = Command(w, ids::ID_TOOLS_BATCH);
    QVERIFY(batch);
    QCOMPARE(batch->text(), QStringLiteral("批量编程(&B)..."));
    QVERIFY(!batch->isEnabled());
    const QByteArray image = Pattern(4096);
    const QString file = WriteFile("line.hex", HexFile(0x08000000, image));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    QVERIFY(batch->isEnabled());
    Control<QComboBox>(w, ids::IDC_SERIES)->setCurrentIndex(2);

    // Runs inside the dialog's modal run; a failed check leaves `driven` false.
    const auto drive = [&](CBatchDlg* dialog) {
        QTableWidget* list = Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST);
        QTRY_COMPARE(list->rowCount(), 4);
        QTRY_COMPARE(BatchCell(*dialog, 3, CBatchDlg::COL_VERSION), QStringLiteral("3.02"));
        QCOMPARE(BatchCell(*dialog, 0, CBatchDlg::COL_PATH), QStringLiteral("sim:0"));
        // Each row's read ends on its own: row 3 done says nothing of row 0.
        QTRY_COMPARE(BatchCell(*dialog, 0, CBatchDlg::COL_JOB), QStringLiteral("(无)"));
        QVERIFY(w.IsBusy());

        // Arrivals and removals show in the list.
        auto late = std::make_shared<SimProgrammer>();
        late->SetLatencyMicroseconds(20000);  // pulled out while its read still runs
        backend.Plug({"sim:9", PROGRAMMER_VID, PROGRAMMER_PID}, late);
        w.OnDeviceArrival();
        QTRY_COMPARE(list->rowCount(), 5);
        QTRY_COMPARE(BatchCell(*dialog, 4, CBatchDlg::COL_VERSION), QStringLiteral("10.02"));
        backend.Unplug("sim:9");
        w.OnDeviceRemoval(QStringLiteral("sim:9"));
        // Its read may still be running; the row goes when the read ends.
        QTRY_COMPARE(list->rowCount(), 4);

        auto* start = Control<QPushButton>(*dialog, ids::IDC_BATCH_START);
        QTRY_VERIFY(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(dialog->Running());
        // While the batch runs the button stops it.
        QCOMPARE(start->text(), QStringLiteral("停止(&S)"));
        QVERIFY(start->isEnabled());
        auto* bar = qobject_cast<QProgressBar*>(list->cellWidget(2, CBatchDlg::COL_PROGRESS));
        QTRY_VERIFY(bar->value() > 0);
        backend.Unplug("sim:2");
        w.OnDeviceRemoval(QStringLiteral("sim:2"));
        dialog->reject();  // refused while the batch runs
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), kJobWaitMs);

        QCOMPARE(list->rowCount(), 4);
        QCOMPARE(BatchCell(*dialog, 0, CBatchDlg::COL_RESULT), QStringLiteral("文件数据下载完毕"));
        QCOMPARE(BatchCell(*dialog, 1, CBatchDlg::COL_RESULT),
                 QStringLiteral("数据下载失败 错误码:12,作业区已擦除,编程器中没有作业"));
        const QString pulled = BatchCell(*dialog, 2, CBatchDlg::COL_RESULT);
        QVERIFY2(pulled.startsWith(QStringLiteral("数据下载失败 错误码:1")) &&
                     pulled.endsWith(QStringLiteral(" (已拔出)")),
                 qPrintable(pulled));
        QCOMPARE(BatchCell(*dialog, 3, CBatchDlg::COL_RESULT), QStringLiteral("文件数据下载完毕"));
        QCOMPARE(BatchCell(*dialog, 0, CBatchDlg::COL_JOB), QStringLiteral("line.hex"));
        QCOMPARE(Control<QLabel>(*dialog, ids::IDC_BATCH_NOTE)->text(),
                 QStringLiteral("2 台成功, 2 台失败"));
    };
    const bool driven = DriveBatch(w, drive);
    InstallOpenFileChooser({});
    QVERIFY(driven);
    QVERIFY(m_messages.entries.isEmpty());
    QVERIFY(!w.IsBusy());

    // What each holds: the image on the two that succeeded, the window's
    // series on the newer kind, the older kind's own series on the other.
    for (int i : {0, 3}) {
        const std::vector<uint8_t> storage = sims[size_t(i)]->Storage();
        QVERIFY(std::equal(image.begin(), image.end(), storage.begin(),
                           [](char a, uint8_t b) { return uint8_t(a) == b; }));
    }
    QCOMPARE(sims[0]->Storage()[STORE_JOB_RECORD + 2], uint8_t(2));
    QCOMPARE(sims[3]->Storage()[STORE_JOB_RECORD + 2], uint8_t(3));

    // One log line per programmer.
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QStringList devices;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.isEmpty()) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            QCOMPARE(entry["kind"].toString(), QStringLiteral("download"));
            QCOMPARE(entry["file"].toString(), file);
            devices << entry["device"].toString() + (entry["ok"].toBool() ? " ok" : " failed");
        }
    }
    devices.sort();
    QCOMPARE(devices, (QStringList{"sim:0 ok", "sim:1 failed", "sim:2 failed", "sim:3 ok"}));
}

// An image with no data is refused at load, so that no batch can start with
// it: each programmer would lose the job it holds.
// A programmer that will not open gets a row with the platform's reason (and
// the udev hint where access was refused); the window's own programmer is
// listed through the window's link, in the platform's order.
void TestApp::batchSaysWhyAProgrammerWillNotOpen() {
    SimDeviceBackend backend;
    auto first = std::make_shared<SimProgrammer>();
    auto third = std::make_shared<SimProgrammer>(0x0302);
    backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, first);
    backend.Plug({"sim:1", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>(),
                 false);
    backend.Plug({"sim:2", PROGRAMMER_VID, PROGRAMMER_PID}, third);
    CTarvexDlg w(backend);
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(w.DevicePath(), QStringLiteral("sim:0"));
    const QString file = WriteFile("line.hex", HexFile(0x08000000, Pattern(256)));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    InstallOpenFileChooser({});

    const auto drive = [&](CBatchDlg* dialog) {
        QTableWidget* list = Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST);
        QTRY_COMPARE(list->rowCount(), 3);
        QTRY_COMPARE(BatchCell(*dialog, 2, CBatchDlg::COL_VERSION), QStringLiteral("3.02"));
        QTRY_COMPARE(BatchCell(*dialog, 0, CBatchDlg::COL_VERSION), QStringLiteral("10.02"));
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(BatchCell(*dialog, row, CBatchDlg::COL_PATH),
                     QStringLiteral("sim:%1").arg(row));
        }
        QCOMPARE(BatchCell(*dialog, 1, CBatchDlg::COL_RESULT),
                 QStringLiteral("无法打开: Permission denied;没有访问权限?请安装 udev 规则 "
                                "70-tarvex.rules(见 README),再重新插上编程器"));
        QCOMPARE(BatchCell(*dialog, 1, CBatchDlg::COL_VERSION), QString());
    };
    const std::shared_ptr<ProgrammerLink> windowLink = w.Link();
    const uint64_t windowExchanges = windowLink->ExchangeCount();
    QVERIFY(DriveBatch(w, drive));
    // Row 0 read through the window's own link, which stays open and the window's.
    QVERIFY(windowLink->ExchangeCount() > windowExchanges);
    QCOMPARE(w.Link(), windowLink);
    QVERIFY(windowLink->IsOpen());
}

// A programmer that arrives while the batch window is open is the batch's:
// the main window, without one of its own, takes it only once that closes.
void TestApp::windowLeavesArrivalsToTheOpenBatch() {
    SimDeviceBackend backend;
    CTarvexDlg w(backend);
    QTRY_VERIFY(!w.IsBusy());
    QVERIFY(!w.Link());
    const QString file = WriteFile("line.hex", HexFile(0x08000000, Pattern(256)));
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    w.OnOpenFile();
    InstallOpenFileChooser({});

    const auto drive = [&](CBatchDlg* dialog) {
        QTableWidget* list = Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST);
        QCOMPARE(list->rowCount(), 0);
        backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>());
        w.OnDeviceArrival();
        QTRY_COMPARE(list->rowCount(), 1);
        QTRY_COMPARE(BatchCell(*dialog, 0, CBatchDlg::COL_VERSION), QStringLiteral("10.02"));
        QVERIFY(!w.Link());
    };
    const bool driven = DriveBatch(w, drive);
    QVERIFY(driven);
    QVERIFY(w.Link());
    QCOMPARE(w.DevicePath(), QStringLiteral("sim:0"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
}

void TestApp::batchRefusesEmptyImage() {
    SimDeviceBackend backend;
    std::vector<std::shared_ptr<SimProgrammer>> sims;
    for (int i = 0; i < 2; ++i) {
        sims.push_back(std::make_shared<SimProgrammer>());
        backend.Plug({"sim:" + std::to_string(i), PROGRAMMER_VID, PROGRAMMER_PID}, sims.back());
    }
    CTarvexDlg w(backend);
    QTemporaryDir logDir;
    w.SetJobLog(JobLog(logDir.filePath("jobs.jsonl").toStdString()));
    QTRY_VERIFY(!w.IsBusy());
    const uint64_t before0 = sims[0]->ExchangeCount();
    const uint64_t before1 = sims[1]->ExchangeCount();
    const QString file = WriteFile("empty.bin", QByteArray());
    InstallOpenFileChooser([file](QWidget*, const QString&) { return file; });
    InstallModalRunner([](QDialog& dialog) {  // the BIN's load address, as it stands
        dialog.accept();
        return dialog.result();
    });
    w.OnOpenFile();
    InstallModalRunner({});
    InstallOpenFileChooser({});
    QVERIFY(!w.ImageLoaded());
    QVERIFY(!Command(w, ids::ID_TOOLS_BATCH)->isEnabled());
    QCOMPARE(m_messages.Texts(),
             QStringList{QStringLiteral("加载文件失败\n") + QString::fromUtf8(MSG_IMAGE_EMPTY)});
    QCOMPARE(sims[0]->ExchangeCount(), before0);
    QCOMPARE(sims[1]->ExchangeCount(), before1);
    QVERIFY(!QFile::exists(logDir.filePath("jobs.jsonl")));
}

// The window's own download and firmware update each append a line; a log
// that cannot be written is reported and the job still ends as it did.
void TestApp::jobLogOfWindow() {
    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);
    LoadThroughOpen(*rig, WriteFile("logged.hex", HexFile(0x08000000, Pattern(64))));
    w.OnDownload();
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    const auto update = [&](QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kJobWaitMs);
    };
    InstallModalRunner([&](QDialog& d) {
        if (auto* button = Control<QPushButton>(d, ids::IDC_UPDATE_FIRMWARE)) {
            update(button);
        }
        return 0;
    });
    w.OnFirmware();
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QCOMPARE(lines.size(), 3);  // two lines and the end
    const QJsonObject download = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(download["kind"].toString(), QStringLiteral("download"));
    QCOMPARE(download["device"].toString(), QStringLiteral("sim:0"));
    QCOMPARE(download["length"].toInt(), 64);
    QCOMPARE(download["ok"].toBool(), true);
    // The series chosen in the list, which a fresh programmer leaves empty.
    QCOMPARE(download["series"].toInt(), 0);
    const QJsonObject firmware = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(firmware["kind"].toString(), QStringLiteral("firmware-update"));
    QCOMPARE(firmware["ok"].toBool(), true);

    m_messages.entries.clear();
    w.SetJobLog(JobLog(logDir.path().toStdString()));  // a folder: cannot be opened as a file
    w.OnDownload();
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    InstallModalRunner({});
    QCOMPARE(m_messages.Texts().value(0), QStringLiteral("文件数据下载完毕"));
    QVERIFY2(
        m_messages.Texts().value(1).startsWith(QStringLiteral("作业记录无法写入: cannot open")),
        qPrintable(m_messages.Texts().join('|')));
}
