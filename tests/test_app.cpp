// The desktop window and its dialogs, driven as a user drives them, against
// simulated programmers.

#include "test_app.h"

// Runs a full main window on a simulated device backend and checks what a user would notice:
// control states, message texts, job rows and the number of exchanges a programmer has seen. Most
// tests build a rig with MakeRig(), wait until IsBusy() clears, act through controls or slots,
// then compare. Jobs run on a worker and report through the event loop, so results are awaited
// with QTRY_ macros instead of being read at once. Message boxes, the file chooser and modal
// dialogs go through process-wide replacements that init() and the tests install and cleanup()
// removes, so nothing blocks on real input.
void TestApp::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("tarvex-test"));
    QCoreApplication::setApplicationName(QStringLiteral("test_app"));
    QVERIFY(m_dir.isValid());
    // Settings of this run only: runs side by side (other build trees) must
    // not see each other's folders and filters.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        // setPath() acts only on QSettings objects created afterwards, so this has to run before a
        // test builds a window or touches the settings.
        QSettings::setPath(format, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("settings")));
    }
}

// Qt Test calls this before each test function and again before each data row, so rows of one
// table do not share state either. Assigning the new directory destroys the previous one together
// with its files.
void TestApp::init() {
    // A state folder per test: one test's job log and serial ledger never
    // meet another's.
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
#ifdef Q_OS_WIN
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(m_state->path()).toLocal8Bit());
#else
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
#endif
    // A fresh recorder drops not only the entries but also the answer and the onShow hook. Some
    // hooks capture a test's local rig by reference and would dangle if they lived on into the
    // next test.
    m_messages = MessageRecorder();
    InstallMessageBoxService(&m_messages);
}

// Runs even when a test stopped early at a failed check, since QVERIFY and QCOMPARE simply return
// from the function. Hooks holding references to that test's locals are therefore removed here and
// not at the end of each test. Clearing the settings keeps a value such as support/link, written
// by manualDialog(), out of the next test.
void TestApp::cleanup() {
    InstallMessageBoxService(nullptr);
    InstallOpenFileChooser({});
    InstallModalRunner({});
    QSettings().clear();
}

// Returns an empty string when the file cannot be opened. The directory is shared by the whole run
// and Truncate replaces an older file, so two tests may use the same name, as with app.hex. QFile
// closes and flushes when it goes out of scope, so the content is on disk by the time the caller
// gets the path.
QString TestApp::WriteFile(const QString& name, const QByteArray& content) {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    file.write(content);
    return path;
}

// Takes the window's own open path with the chooser answered in advance. The chooser is removed as
// soon as OnOpenFile() returns, so the answer counts for this one call only. Callers wait for an
// idle window first, because a running job makes OnOpenFile() ignore the request.
void TestApp::LoadThroughOpen(Rig& rig, const QString& path) {
    InstallOpenFileChooser([path](QWidget*, const QString&) { return path; });
    rig.window->OnOpenFile();
    InstallOpenFileChooser({});
}

// Opens the batch dialog through its menu command and hands it to drive in place of a modal loop.
// The result is false if no CBatchDlg came up or if a check failed inside drive, so a caller can
// wrap the call in QVERIFY.
bool TestApp::DriveBatch(CTarvexDlg& w, const std::function<void(CBatchDlg*)>& drive) {
    bool driven = false;
    InstallModalRunner([&](QDialog& d) {
        if (auto* dialog = qobject_cast<CBatchDlg*>(&d)) {
            drive(dialog);
            // A failed check inside drive returns only from that callback, not from the test.
            // Asking Qt Test for the failure state is what carries it out to the caller.
            driven = !QTest::currentTestFailed();
            dialog->reject();
        }
        return 0;
    });
    Command(w, ids::ID_TOOLS_BATCH)->trigger();
    InstallModalRunner({});
    return driven;
}

// ---- start-up -------------------------------------------------------------

void TestApp::startupControls_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("checked");

    QTest::newRow("3 open") << 3 << "打开(&O)..." << true << true << false;
    // A linked programmer alone does not enable this button, as connectRead() shows. Once a file
    // is loaded it stays enabled even after the programmer has gone, which removalDuringJob()
    // checks.
    QTest::newRow("4 download") << 4 << "编程(&P)..." << false << true << false;
    // Enabled yet invisible: the two states are separate columns because a hidden control keeps
    // its own enabled flag. The lock chip row below is the same case.
    QTest::newRow("5 erase") << 5 << "擦除(&E)..." << true << false << false;
    QTest::newRow("1002 read protect") << 1002 << "读保护(&R)" << true << true << false;
    QTest::newRow("1003 verify") << 1003 << "校验(&V)" << true << true << true;
    QTest::newRow("1004 restart") << 1004 << "重启运行(&S)" << true << true << false;
    QTest::newRow("1005 full erase") << 1005 << "擦除全片(&A)" << true << true << false;
    QTest::newRow("1006 sector erase") << 1006 << "擦除扇区(&U)" << true << true << true;
    QTest::newRow("1011 count limit") << 1011 << "编程次数(&L)" << true << true << false;
    QTest::newRow("1010 lock chip") << 1010 << "锁死芯片(&K)" << true << false << false;
}

void TestApp::startupControls() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    QFETCH(bool, checked);

    auto rig = MakeRig(std::nullopt);
    auto* button = Control<QAbstractButton>(*rig->window, id);
    QVERIFY(button);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->isEnabled(), enabled);
    // isVisible() is true only if the window itself is on screen, so this comparison relies on
    // MakeRig() having shown it.
    QCOMPARE(button->isVisible(), visible);
    QCOMPARE(button->isChecked(), checked);
    QVERIFY(m_messages.entries.isEmpty());
}

void TestApp::startupListsAndOrder() {
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    QVERIFY(!w.IsBusy());
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvex"));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(w.acceptDrops());
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.Version(), 0u);
    QCOMPARE(w.FirmwareVersion(), 0u);
    QVERIFY(w.Rolling() == RollingCodeSettings{});

    QCOMPARE(Control<QComboBox>(w, ids::IDC_DEVICE)->count(), 0);
    auto* series = Control<QComboBox>(w, ids::IDC_SERIES);
    QStringList entries;
    for (int i = 0; i < series->count(); ++i) {
        entries << series->itemText(i);
    }
    QCOMPARE(entries, QStringList({"STM32F0XX", "STM32F1XX", "STM32F2XX", "STM32F3XX", "STM32F4XX",
                                   "STM32L0XX", "STM32L1XX"}));
    QCOMPARE(series->currentIndex(), 0);
    QVERIFY(series->isEnabled());

    QVERIFY(rig->PathBox()->text().isEmpty());
    auto* count = Control<QLineEdit>(w, ids::IDC_COUNT);
    QCOMPARE(count->text(), QStringLiteral("0"));
    QVERIFY(!count->isEnabled());
    QCOMPARE(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value(), 0);

    QTableWidget* view = rig->View();
    QCOMPARE(view->columnCount(), 2);
    QCOMPARE(view->horizontalHeaderItem(0)->text(), QStringLiteral("项目"));
    QCOMPARE(view->horizontalHeaderItem(1)->text(), QStringLiteral("信息"));
    // The two columns fill the view's width.
    QCOMPARE(view->columnWidth(0), 60);
    // The second column takes what the first leaves of the viewport, not of the whole widget,
    // whose frame would make the sum too large.
    QCOMPARE(view->columnWidth(0) + view->columnWidth(1), view->viewport()->width());
    QCOMPARE(view->rowCount(), 0);
    QVERIFY(view->showGrid());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);

    QStringList frames;
    for (QGroupBox* box : w.findChildren<QGroupBox*>()) {
        frames << box->title();
    }
    // Both lists are sorted so that the comparison is about which frames exist and not about the
    // order in which findChildren() meets them.
    frames.sort();
    QStringList expectedFrames = {"设备", "设置", "文件", "下载"};
    expectedFrames.sort();
    QCOMPARE(frames, expectedFrames);

    // Tab stops; hidden and disabled controls drop out, and labels, frames
    // and the progress bar are no stops.
    QStringList order;
    // The focus chain is a ring through the window's widgets, hidden and disabled ones included.
    // The walk therefore begins at the open button, filters on the way and ends when it is back at
    // the start.
    QWidget* start = rig->Button(ids::IDC_OPEN);
    QWidget* next = start;
    do {
        // The policy is masked because StrongFocus holds the Tab bit together with the click bit.
        // The name test keeps only controls named by number and drops inner helper widgets. In the
        // expected list id4 is missing because it is disabled at start, id5 and id1010 because
        // they are hidden.
        if ((next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && next->isVisible() &&
            next->isEnabled() && !next->objectName().isEmpty() && next->window() == &w &&
            next->objectName().startsWith(QLatin1String("id"))) {
            order << next->objectName();
        }
        next = next->nextInFocusChain();
    } while (next != start);
    // Down the window group by group; after the job view, round again.
    QCOMPARE(order, QStringList({"id3", "id1009", "id1000", "id1001", "id1002", "id1003", "id1004",
                                 "id1005", "id1006", "id1011", "id1007"}));
}

void TestApp::menus() {
    auto rig = MakeRig(std::nullopt);
    auto* bar = rig->window->findChild<QMenuBar*>();
    QVERIFY(bar);
    QStringList titles;
    for (QAction* a : bar->actions()) {
        titles << a->text();
    }
    QCOMPARE(titles, QStringList({"文件(F)", "工具(T)", "作业(J)", "帮助(H)"}));

    // The texts are compared with their '&' marks, since the mnemonic letter is part of what the
    // user sees and presses.
    const QList<QPair<int, QString>> items = {{ids::ID_FILE_OPEN, "打开(&O)"},
                                              {ids::ID_TOOLS_OPTIONS, "选项(&O)"},
                                              {ids::ID_HELP_MANUAL, "手册(&U)"},
                                              {ids::ID_HELP_FIRMWARE, "固件(&F)"},
                                              {ids::ID_HELP_ABOUT, "关于(&A)"}};
    for (const auto& [id, text] : items) {
        QAction* action = Command(*rig->window, id);
        QVERIFY2(action, qPrintable(text));
        QCOMPARE(action->text(), text);
    }
    auto* help = rig->window->findChild<QMenu*>(QStringLiteral("menuHelp"));
    QCOMPARE(help->actions().size(), 3);
    QCOMPARE(help->actions().at(1), Command(*rig->window, ids::ID_HELP_FIRMWARE));
}

void TestApp::windowsFitTheScreen() {
    // 1366×768 at 125 % above a 40-pixel taskbar leaves 680 pixels for a
    // client area once the frame is drawn: 544 at 100 %.
    constexpr int kClientHeight = 544;
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    QVERIFY2(w.height() <= kClientHeight, qPrintable(QString::number(w.height())));
    // Down, a dialog unit is an eighth of the font's em, as over 宋体.
    const DialogUnits du(w.font());
    // Ties the vertical unit to the real pixel size of the font in use, so the margin computed
    // with du.Y() at the end holds for whichever font the platform supplies.
    QCOMPARE(du.BaseY(), QFontInfo(w.font()).pixelSize());

    RollingCodeSettings rolling;
    CAboutDlg about(0, &w);
    CManualDlg manual(&w);
    COptionsDlg options(rolling, &w);
    CAddressDlg address(&w);
    CFirmwareDlg firmware(w);
    // The other dialogs are built but not shown. That is why the loop asks isHidden(), which is
    // false for a normal child of an unshown dialog, and not isVisible(), which would be false for
    // every child and leave nothing to check.
    for (QDialog* dialog :
         std::initializer_list<QDialog*>{&w, &about, &manual, &options, &address, &firmware}) {
        QVERIFY2(dialog->height() <= kClientHeight, qPrintable(dialog->objectName()));
        // Every control lies whole inside its dialog (the menu bar aside).
        for (QWidget* child : dialog->findChildren<QWidget*>()) {
            // geometry() is given in the parent's coordinates, so it can be compared with
            // dialog->rect() only for a widget placed straight on a window. Widgets nested deeper,
            // windows of their own and hidden controls are passed over.
            if (child->isWindow() || child->parentWidget() == nullptr ||
                child->parentWidget()->isWindow() == false || child->isHidden()) {
                continue;
            }
            QVERIFY2(dialog->rect().contains(child->geometry()),
                     qPrintable(dialog->objectName() + QLatin1Char('/') + child->objectName()));
        }
    }
    // The job view ends at the resource's margin above the window's bottom.
    QTableWidget* view = rig->View();
    const int viewBottom = view->mapTo(&w, QPoint(0, view->height())).y();
    QVERIFY(viewBottom <= w.height());
    // 316 - 206 - 103 leaves 7 dialog units. With a 12-pixel font that is 7 * 12 / 8 = 10.5
    // pixels, so one extra pixel is allowed for rounding.
    QVERIFY(w.height() - viewBottom <= du.Y(316 - 206 - 103) + 1);
}

void TestApp::altKeysOpenMenus_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Alt+F") << int(Qt::Key_F) << "menuFile";
    QTest::newRow("Alt+T") << int(Qt::Key_T) << "menuTools";
    QTest::newRow("Alt+J") << int(Qt::Key_J) << "menuJob";
    QTest::newRow("Alt+H") << int(Qt::Key_H) << "menuHelp";
}

// The menu titles hold no '&', as menus() shows, so Qt derives no mnemonic from them and the
// window has to open the menus itself. This test covers that handling.
void TestApp::altKeysOpenMenus() {
    QFETCH(int, key);
    QFETCH(QString, menu);
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    w.activateWindow();
    // Keyboard shortcuts work only in the active window, and activation is asynchronous on most
    // platforms. Without this wait the key press could arrive too early and be lost.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* popup = w.findChild<QMenu*>(menu);
    QVERIFY(popup);
    QVERIFY(!popup->isVisible());
    QTest::keyClick(&w, Qt::Key(key), Qt::AltModifier);
    QTRY_VERIFY(popup->isVisible());
    // An open popup grabs keyboard and mouse for the whole application, so it is closed before the
    // rig goes away.
    popup->hide();
}

// QDialog answers Escape with reject(), which would close a main window built on it. The key goes
// once to the window and once to a button, because a key that a child ignores travels up to its
// parent.
void TestApp::escapeKeepsWindowOpen() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    QTest::keyClick(&w, Qt::Key_Escape);
    QTest::keyClick(rig->Button(ids::IDC_OPEN), Qt::Key_Escape);
    QVERIFY(w.isVisible());
    QCOMPARE(w.result(), int(QDialog::Rejected));
    QVERIFY(w.Link()->IsOpen());
    QVERIFY(m_messages.entries.isEmpty());
}

void TestApp::firmwareItem_data() {
    QTest::addColumn<uint32_t>("version");
    QTest::addColumn<bool>("enabled");
    // The rows sit on both sides of the limit between the two kinds: 0x0FFF is the last version of
    // the older kind and 0x1000 the first of the newer.
    QTest::newRow("older kind 0x0FFF") << 0x0FFFu << false;
    QTest::newRow("newer kind 0x1000") << 0x1000u << true;
    QTest::newRow("newer kind 0x1002") << 0x1002u << true;
}

void TestApp::firmwareItem() {
    QFETCH(uint32_t, version);
    QFETCH(bool, enabled);

    auto rig = MakeRig(version);
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(rig->window->Version(), version);
    QAction* firmware = Command(*rig->window, ids::ID_HELP_FIRMWARE);
    // The item is refreshed when its menu opens, not before.
    QVERIFY(!firmware->isEnabled());
    auto* help = rig->window->findChild<QMenu*>(QStringLiteral("menuHelp"));
    // Emitting the signal by hand runs the same refresh as opening the menu, without a popup that
    // would grab input.
    emit help->aboutToShow();
    QCOMPARE(firmware->isEnabled(), enabled);

    // Removal sets the version back to 0, which is below 0x1000, so the next refresh turns the
    // item off again even for the newer kind.
    rig->window->OnDeviceRemoval(QStringLiteral("sim:0"));
    emit help->aboutToShow();
    QVERIFY(!firmware->isEnabled());
}

// ---- connect-time read, arrival and removal -------------------------------

void TestApp::connectRead_data() {
    QTest::addColumn<uint32_t>("version");
    QTest::addColumn<int>("series");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("seriesEnabled");
    QTest::addColumn<int>("rows");
    QTest::addColumn<uint32_t>("firmwareVersion");

    // The series column is what the seeded job holds, selected is where the combo box must end.
    // The newer kind follows the job, here 3. The older kind is fixed by the high byte of its
    // version: 0x0102 gives index 1, while 0x0700 gives 7, past the last index 6 of the seven
    // entries, and so selects nothing (-1). It also shows one row fewer and leaves the firmware
    // version at 0.
    QTest::newRow("newer kind chooses freely") << 0x1002u << 3 << 3 << true << 9 << 0x0107u;
    QTest::newRow("older kind fixed to F1") << 0x0102u << 3 << 1 << false << 8 << 0u;
    QTest::newRow("older kind fixed beyond the list") << 0x0700u << 3 << -1 << false << 8 << 0u;
}

void TestApp::connectRead() {
    QFETCH(uint32_t, version);
    QFETCH(int, series);
    QFETCH(int, selected);
    QFETCH(bool, seriesEnabled);
    QFETCH(int, rows);
    QFETCH(uint32_t, firmwareVersion);

    auto rig = MakeRig(version, [&](SimProgrammer& p) { SeedJob(p, uint8_t(series)); });
    auto* device = Control<QComboBox>(*rig->window, ids::IDC_DEVICE);
    // The device box is compared without waiting: the window fills it when it opens the
    // programmer, while the rows below come only with the read on the worker.
    QCOMPARE(device->count(), 1);
    QCOMPARE(device->currentText(), QStringLiteral("Tarvex"));
    QCOMPARE(rig->window->DevicePath(), QStringLiteral("sim:0"));

    QTRY_COMPARE(rig->View()->rowCount(), rows);
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(rig->window->Version(), version);
    QCOMPARE(rig->window->FirmwareVersion(), firmwareVersion);
    auto* combo = Control<QComboBox>(*rig->window, ids::IDC_SERIES);
    QCOMPARE(combo->currentIndex(), selected);
    QCOMPARE(combo->isEnabled(), seriesEnabled);
    QVERIFY(rig->Check(ids::IDC_LOCK_CHIP)->isHidden());
    QCOMPARE(rig->Row("名称"), QStringLiteral("a.hex"));
    // The row names the series stored in the job, index 3, not the one in the combo box. For
    // version 0x0102 the box stands at 1 while this row still says STM32F3XX.
    QCOMPARE(rig->Row("类型"), QStringLiteral("STM32F3XX"));
    QCOMPARE(rig->Row("设置"), QStringLiteral("|校验数据|擦除扇区"));
    QCOMPARE(rig->Row("地址"), QStringLiteral("0x08000000"));
    QCOMPARE(rig->Row("长度"), QStringLiteral("1004"));
    QCOMPARE(rig->Row("时间"), QStringLiteral("2020/05/07 08:09:10"));
    QVERIFY(m_messages.entries.isEmpty());
    // The read held button 4 and the open command; both follow the state now.
    QVERIFY(rig->Button(ids::IDC_OPEN)->isEnabled());
    QVERIFY(!rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
}

void TestApp::connectReadFailure_data() {
    QTest::addColumn<SimFaultKind>("kind");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint32_t>("version");

    // The version column is what the window must hold afterwards. A failure in the first exchange
    // leaves it at 0; the later ones strike when 0x1002 is already known, so it stays.
    QTest::newRow("version write")
        << SimFaultKind::Write << 1 << "版本信息读取失败 错误码:01" << 0u;
    QTest::newRow("firmware version read")
        << SimFaultKind::Read << 2 << "版本信息读取失败 错误码:04" << 0x1002u;
    QTest::newRow("name read") << SimFaultKind::Read << 4 << "数据上传失败 错误码:02" << 0x1002u;
}

void TestApp::connectReadFailure() {
    QFETCH(SimFaultKind, kind);
    QFETCH(int, exchange);
    QFETCH(QString, message);
    QFETCH(uint32_t, version);

    auto rig = MakeRig(0x1002, [&](SimProgrammer& p) {
        SeedJob(p, 2);
        // Faults are numbered from the programmer's first exchange. A plain 1, 2 or 4 therefore
        // hits the connect read, while tests aiming at a later job add their offset to
        // ExchangeCount().
        p.AddFault({kind, uint64_t(exchange)});
    });
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(m_messages.Texts(), QStringList{message});
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("错误"));
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Error);
    QCOMPARE(m_messages.entries.front().owner, rig->window.get());
    QCOMPARE(rig->window->Version(), version);
    // A read that breaks off shows no partial job. The series box also keeps its initial index 0
    // although the seeded job holds 2.
    QCOMPARE(rig->View()->rowCount(), 0);
    QCOMPARE(Control<QComboBox>(*rig->window, ids::IDC_SERIES)->currentIndex(), 0);
}

void TestApp::removalAndArrival() {
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 4); });
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    // A reference of its own lets the test inspect the old link after the window has let go of it.
    const std::shared_ptr<ProgrammerLink> first = w.Link();
    QVERIFY(first && first->IsOpen());
    const QString path = rig->PathBox()->text();

    // Another device's removal changes nothing.
    w.OnDeviceRemoval(QStringLiteral("sim:mouse"));
    QVERIFY(first->IsOpen());
    QCOMPARE(rig->View()->rowCount(), 9);

    // An arrival while a programmer is open reads nothing.
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    w.OnDeviceArrival();
    // Delivers whatever the arrival may have posted, so that a wrongly queued read would show up
    // in the checks that follow.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!w.IsBusy());
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);

    // The path is compared without regard to case.
    rig->backend.Unplug("sim:0");
    // The backend loses the device first and the window hears of it second, the order in which a
    // real removal is noticed.
    w.OnDeviceRemoval(QStringLiteral("SIM:0"));
    QVERIFY(!first->IsOpen());
    QVERIFY(!w.Link());
    QCOMPARE(w.Version(), 0u);
    // Removal clears the version but keeps the last firmware version. The series box likewise
    // keeps its index 4 and the path box its file; only the rows and the device entry go.
    QCOMPARE(w.FirmwareVersion(), 0x0107u);
    QCOMPARE(Control<QComboBox>(w, ids::IDC_DEVICE)->count(), 0);
    QCOMPARE(rig->View()->rowCount(), 0);
    auto* series = Control<QComboBox>(w, ids::IDC_SERIES);
    QVERIFY(series->isEnabled());
    QCOMPARE(series->currentIndex(), 4);
    QCOMPARE(rig->PathBox()->text(), path);

    // A programmer of the older kind arrives: a new link and a new read.
    auto second = std::make_shared<SimProgrammer>(0x0302);
    // The seeded job holds series 0, yet the box must end at 3, disabled: the high byte of 0x0302
    // decides for the older kind.
    SeedJob(*second, 0);
    rig->backend.Plug({"sim:1", PROGRAMMER_VID, PROGRAMMER_PID}, second);
    w.OnDeviceArrival();
    QVERIFY(w.Link() && w.Link() != first);
    QCOMPARE(w.DevicePath(), QStringLiteral("sim:1"));
    QCOMPARE(Control<QComboBox>(w, ids::IDC_DEVICE)->currentText(), QStringLiteral("Tarvex"));
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(w.Version(), 0x0302u);
    QCOMPARE(rig->View()->rowCount(), 8);
    QCOMPARE(series->currentIndex(), 3);
    QVERIFY(!series->isEnabled());
    QVERIFY(m_messages.entries.isEmpty());
}

// The window learns of arrival and removal only through the backend's device
// events, delivered on a thread of the device layer.
void TestApp::hotPlugThroughDeviceEvents() {
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    auto watcher = std::make_unique<DeviceWatcher>(rig->backend);
    QVERIFY(watcher->Start());
    connect(watcher.get(), &DeviceWatcher::arrived, &w, &CTarvexDlg::OnDeviceArrival);
    connect(watcher.get(), &DeviceWatcher::removed, &w, &CTarvexDlg::OnDeviceRemoval);
    QVERIFY(!w.Link());

    auto programmer = std::make_shared<SimProgrammer>(0x1002);
    SeedJob(*programmer, 2);
    // Plug() runs on another thread so that the event has to cross to the window's thread, as in
    // real use. Joining at once keeps the captured references valid and leaves only the delivery
    // to wait for, which the QTRY_ check below does.
    std::thread([&] {
        rig->backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, programmer);
    }).join();
    QTRY_VERIFY(w.Link() != nullptr);
    QTRY_COMPARE(rig->View()->rowCount(), 9);
    const std::shared_ptr<ProgrammerLink> link = w.Link();

    std::thread([&] { rig->backend.Unplug("sim:0"); }).join();
    QTRY_VERIFY(!w.Link());
    QVERIFY(!link->IsOpen());
    QCOMPARE(rig->View()->rowCount(), 0);

    // A stopped watcher hears nothing more.
    watcher.reset();
    rig->backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, programmer);
    QCoreApplication::processEvents();
    QVERIFY(!w.Link());
    QVERIFY(m_messages.entries.isEmpty());
}

void TestApp::searchAtStart_data() {
    QTest::addColumn<QStringList>("devices");  // "p:path" a programmer, "x:path" one that
                                               // refuses to open, "m:path" another device
    QTest::addColumn<QString>("opened");       // empty: none
    QTest::newRow("none") << QStringList{"m:sim:mouse"} << QString();
    QTest::newRow("one") << QStringList{"m:sim:mouse", "p:sim:0"} << "sim:0";
    // The names run against the plug order on purpose: sim:5 was plugged in first and wins over
    // sim:2, so the search follows the backend's order and not the sorted paths.
    QTest::newRow("two: the first in order") << QStringList{"p:sim:5", "p:sim:2"} << "sim:5";
    QTest::newRow("one refuses to open") << QStringList{"x:sim:0", "p:sim:1"} << "sim:1";
    QTest::newRow("only one that refuses") << QStringList{"x:sim:0"} << QString();
    // The "o:" prefix plugs in a device with the right vendor but product 0x1002. That number is
    // also a programmer version elsewhere in these tests, but as a product id it must not match.
    QTest::newRow("product 0x1002 is not ours") << QStringList{"o:sim:0"} << QString();
}

void TestApp::searchAtStart() {
    QFETCH(QStringList, devices);
    QFETCH(QString, opened);
    SimDeviceBackend backend;
    std::map<QString, std::shared_ptr<SimProgrammer>> programmers;
    for (const QString& d : devices) {
        // The entry is cut at fixed positions because the path holds a colon itself: "x:sim:0"
        // gives kind "x" and path "sim:0".
        const QString kind = d.left(1);
        const std::string path = d.mid(2).toStdString();
        auto p = std::make_shared<SimProgrammer>();
        programmers[d.mid(2)] = p;
        if (kind == "m") {
            backend.Plug({path, 0x046D, 0xC077});
        } else if (kind == "o") {
            backend.Plug({path, PROGRAMMER_VID, 0x1002}, p);
        } else {
            // The last argument tells whether the device can be opened, so kind "x" is listed with
            // the right ids but refuses.
            backend.Plug({path, PROGRAMMER_VID, PROGRAMMER_PID}, p, kind == "p");
        }
    }
    CTarvexDlg w(backend);
    w.show();
    QTRY_VERIFY(!w.IsBusy());
    auto* device = Control<QComboBox>(w, ids::IDC_DEVICE);
    if (opened.isEmpty()) {
        QVERIFY(!w.Link());
        QCOMPARE(device->count(), 0);
    } else {
        QCOMPARE(w.DevicePath(), opened);
        QCOMPARE(device->count(), 1);
        QCOMPARE(device->currentText(), QStringLiteral("Tarvex"));
        QCOMPARE(w.Version(), SimProgrammer::DEFAULT_VERSION);
    }
    // Only the opened programmer was talked to.
    for (const auto& [path, programmer] : programmers) {
        // Compares two truth values for each programmer: exchanges happened exactly if its path is
        // the opened one. When none was opened, no path equals the empty string and all counts
        // must be 0.
        QCOMPARE(programmer->ExchangeCount() > 0, path == opened);
    }
    QVERIFY(m_messages.entries.isEmpty());
}

void TestApp::secondProgrammerWaitsForAnArrival() {
    SimDeviceBackend backend;
    auto first = std::make_shared<SimProgrammer>(0x1002);
    auto second = std::make_shared<SimProgrammer>(0x1003);
    backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, first);
    backend.Plug({"sim:1", PROGRAMMER_VID, PROGRAMMER_PID}, second);
    CTarvexDlg w(backend);
    w.show();
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(w.DevicePath(), QStringLiteral("sim:0"));

    // The first goes: the window does not look for another by itself.
    backend.Unplug("sim:0");
    w.OnDeviceRemoval(QStringLiteral("sim:0"));
    QVERIFY(!w.Link());
    // Gives pending events a chance to run. If the removal had queued a new search, the second
    // programmer's count would no longer be 0.
    QCoreApplication::processEvents();
    QCOMPARE(second->ExchangeCount(), 0u);

    // A mouse arrives while none is open: the full search finds the second.
    backend.Plug({"sim:mouse", 0x046D, 0xC077});
    // The mouse only serves as a trigger: an arrival carries no path, so the window searches the
    // whole list again and comes upon sim:1, which had been there all along.
    w.OnDeviceArrival();
    QCOMPARE(w.DevicePath(), QStringLiteral("sim:1"));
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(w.Version(), 0x1003u);
    QVERIFY(second->ExchangeCount() > 0);
    QVERIFY(m_messages.entries.isEmpty());
}

void TestApp::removalDuringJob_data() {
    QTest::addColumn<bool>("download");
    QTest::addColumn<bool>("backAtOnce");
    QTest::addColumn<QString>("messagePattern");
    // The programmer is gone: the job area cannot be erased again.
    const QString downloadFailed = QStringLiteral(
        "^数据下载失败 错误码:1[34],编程器中的作业可能看似完整,实际并不完整,必须重新下载$");
    // The patterns allow several codes because the cable may come out at different exchanges, and
    // the code depends on the step that fails. During the connect read that can be a version step
    // or an upload step, hence the two alternatives.
    const QString readFailed =
        QStringLiteral("^(版本信息读取失败 错误码:0[1-4]|数据上传失败 错误码:0[12])$");
    QTest::newRow("download") << true << false << downloadFailed;
    QTest::newRow("connect read") << false << false << readFailed;
    // Plugged in again before the old job's end has been presented: the new
    // programmer's read waits for it, and nothing of the old job reaches it.
    QTest::newRow("download, back at once") << true << true << downloadFailed;
    QTest::newRow("connect read, back at once") << false << true << readFailed;
}

void TestApp::removalDuringJob() {
    QFETCH(bool, download);
    QFETCH(bool, backAtOnce);
    QFETCH(QString, messagePattern);
    auto rig = MakeRig(0x1002, [download](SimProgrammer& p) {
        SeedJob(p, 2);
        if (!download) {
            // Slow answers keep the connect read going while the cable is pulled.
            p.SetLatencyMicroseconds(200000);
        }
    });
    CTarvexDlg& w = *rig->window;
    if (download) {
        QTRY_VERIFY(!w.IsBusy());
        LoadThroughOpen(*rig, WriteFile("big.hex", HexFile(0x08000000, Pattern(64 * 1024))));
        rig->programmer->SetLatencyMicroseconds(1000);
        QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
        // The connect read took 4 of these exchanges, so more than 30 proves that the download
        // itself is well under way.
        QTRY_VERIFY(rig->programmer->ExchangeCount() > 30);
    } else {
        QTRY_VERIFY(rig->programmer->ExchangeCount() >= 1);
    }
    // Taken before the removal, since the window drops its reference then. It serves to show that
    // the old link is closed and that the next one is a different object.
    const std::shared_ptr<ProgrammerLink> old = w.Link();
    QVERIFY(w.IsBusy());
    rig->backend.Unplug("sim:0");
    w.OnDeviceRemoval(QStringLiteral("sim:0"));
    if (backAtOnce) {
        // No event is processed in between: the old job is still the window's.
        rig->programmer->SetLatencyMicroseconds(0);
        // Counted after the removal. The difference of exactly 4 further down is one whole connect
        // read, so a single late exchange by the old job would already make it fail.
        const uint64_t before = rig->programmer->ExchangeCount();
        rig->backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, rig->programmer);
        w.OnDeviceArrival();
        QVERIFY(w.Link() && w.Link() != old);
        // The new link is in place while the old job is still ending, so the window counts as
        // busy. It has to stay busy from the old job into the new read, or the wait that follows
        // could end between the two.
        QVERIFY(w.IsBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
        QCOMPARE(m_messages.entries.size(), 1);
        QVERIFY2(QRegularExpression(messagePattern).match(m_messages.entries[0].text).hasMatch(),
                 qPrintable(m_messages.entries[0].text));
        QVERIFY(!old->IsOpen());
        // The new one's own read, whole, after the old job had ended.
        QCOMPARE(w.Version(), 0x1002u);
        QCOMPARE(rig->programmer->ExchangeCount() - before, 4u);
        QCOMPARE(rig->View()->rowCount(), 9);
        QVERIFY(rig->Button(ids::IDC_DOWNLOAD)->isEnabled() == download);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);

    QCOMPARE(m_messages.entries.size(), 1);
    QVERIFY2(QRegularExpression(messagePattern).match(m_messages.entries[0].text).hasMatch(),
             qPrintable(m_messages.entries[0].text));
    QCOMPARE(m_messages.entries[0].icon, MessageIcon::Error);
    QVERIFY(!old->IsOpen());
    // Unlike the other branch, the old job's end has been presented here while no programmer was
    // there, so the window must be back in its empty state before the next one arrives.
    QCOMPARE(w.Version(), 0u);
    QCOMPARE(rig->View()->rowCount(), 0);
    // With a file loaded the button is usable again even though no programmer is connected. In the
    // connect read rows no file was loaded, so it stays disabled.
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->isEnabled(), download);

    // The programmer comes back on a new link with a read of its own; the old
    // job never reaches it.
    rig->programmer->SetLatencyMicroseconds(0);
    const uint64_t before = rig->programmer->ExchangeCount();
    rig->backend.Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, rig->programmer);
    w.OnDeviceArrival();
    QVERIFY(w.Link() && w.Link() != old);
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(w.Version(), 0x1002u);
    QCOMPARE(rig->programmer->ExchangeCount() - before, 4u);
    QVERIFY(rig->View()->rowCount() == 9);
}

// ---- jobs and the rest of the window --------------------------------------

void TestApp::runningJobRefusesInputs() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    const QString first = WriteFile("first.hex", HexFile(0x08000000, Pattern(4096)));
    LoadThroughOpen(*rig, first);
    // Slowed only after the connect read and the load, so that the job lasts long enough for
    // everything below to happen while it runs.
    rig->programmer->SetLatencyMicroseconds(20000);

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    QVERIFY(w.IsBusy());

    // Both hooks only count and are installed once the job is running. A chooser or dialog that
    // opens in spite of the job is caught by the counters and does not block the test.
    int chooserCalls = 0;
    InstallOpenFileChooser([&](QWidget*, const QString&) {
        ++chooserCalls;
        return WriteFile("second.hex", HexFile(0x08000000, Pattern(8)));
    });
    int dialogs = 0;
    InstallModalRunner([&](QDialog& dialog) {
        ++dialogs;
        return dialog.result();
    });
    QVERIFY(!rig->Button(ids::IDC_OPEN)->isEnabled());
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->text(), QStringLiteral("取消(&C)"));
    QVERIFY(!Command(w, ids::ID_FILE_OPEN)->isEnabled());
    QVERIFY(!Command(w, ids::ID_TOOLS_OPTIONS)->isEnabled());
    // A click on a disabled button and a trigger on a disabled action are swallowed by Qt. The
    // slots are therefore called directly as well, to reach the window's own checks behind the
    // disabled controls.
    QTest::mouseClick(rig->Button(ids::IDC_OPEN), Qt::LeftButton);
    Command(w, ids::ID_FILE_OPEN)->trigger();
    w.OnOpenFile();
    w.OnOptions();
    w.OnFirmware();
    // Although the button now reads as cancel, this call must neither start a second job nor stop
    // the running one. The end of the test shows it: one message for a finished download and a
    // length of 4096.
    w.OnDownload();
    auto* help = w.findChild<QMenu*>(QStringLiteral("menuHelp"));
    emit help->aboutToShow();
    QVERIFY(!Command(w, ids::ID_HELP_FIRMWARE)->isEnabled());

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(WriteFile("third.hex", HexFile(0x08000000, Pattern(8))))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    QVERIFY(!enter.isAccepted());
    // A real drag would send no drop after a refused enter. It is sent here all the same, to show
    // that the drop handler refuses on its own, and posted events are flushed in case it defers
    // the load.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    QCoreApplication::sendPostedEvents();

    QCOMPARE(chooserCalls, 0);
    QCOMPARE(dialogs, 0);
    QCOMPARE(w.FilePath(), first);
    QVERIFY(w.IsBusy());

    // The job is left to finish; then everything is back.
    rig->programmer->SetLatencyMicroseconds(0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    QCOMPARE(rig->Row("长度"), QStringLiteral("4096"));
    QVERIFY(rig->Button(ids::IDC_OPEN)->isEnabled());
    QVERIFY(Command(w, ids::ID_TOOLS_OPTIONS)->isEnabled());
    emit help->aboutToShow();
    QVERIFY(Command(w, ids::ID_HELP_FIRMWARE)->isEnabled());
}

// Progress reaches the window at most once a frame, but a job's last position
// is shown by the time its end is reported, not a frame later.
void TestApp::lastPositionShowsBeforeJobEnds() {
    // Records positions where the window would draw them. The field is atomic because the job
    // below reads it on the worker while the runner presents on the owner's thread.
    struct Presenter : JobSink {
        std::atomic<uint32_t> shown{0};
        void SetProgressRange(uint32_t) override {}
        void SetProgress(uint32_t position) override { shown = position; }
        bool ShowMessage(const Message&, MessageKind) override { return true; }
    } presenter;
    QObject owner;
    JobRunner runner(&owner, std::make_shared<ProgrammerSession>(std::string(), nullptr));
    uint32_t shownAtEnd = 0;
    bool ended = false;
    runner.Start(
        presenter,
        [&presenter](ProgrammerLink&, JobSink& sink, const CancelToken&) {
            sink.SetProgress(1);
            // The first position is on screen; the last comes within the same frame.
            while (presenter.shown != 1) {
                // The worker polls until position 1 has been presented; the event loop of the
                // QTRY_VERIFY below does the presenting.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            // Position 1 has just used up the current frame, so 2 falls into the interval in which
            // updates are held back. The job returns directly after it, and the held position must
            // still be delivered.
            sink.SetProgress(2);
        },
        [&] {
            // Sampled inside the end callback. Read after the wait, the value might already
            // include an update that came a frame too late.
            shownAtEnd = presenter.shown;
            ended = true;
        });
    QTRY_VERIFY(ended);
    QCOMPARE(shownAtEnd, 2u);
}

void TestApp::closingWhileJobRuns() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("long.hex", HexFile(0x08000000, Pattern(4096))));
    rig->programmer->SetLatencyMicroseconds(5000);
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    const std::shared_ptr<ProgrammerLink> link = w.Link();

    // close() gives true, so the recorder's preset answer to the question is yes.
    QVERIFY(w.close());

    // Returned with the worker gone: the link closed under it, no box shown.
    QVERIFY(!w.IsBusy());
    QVERIFY(!w.isVisible());
    QVERIFY(!link->IsOpen());
    // The count is taken after closing and compared once events have run. A worker still alive, or
    // a read queued behind the job, would move it.
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QCoreApplication::processEvents();
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
    // Only the question before closing; nothing from the job.
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("正在编程,确定要退出吗?")});
    // Destroys the window while the programmer and backend still exist, so that tearing it down
    // after an interrupted job is covered too.
    rig->window.reset();
}

void TestApp::closingAsksWhileDownloading_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes closes") << true;
    QTest::newRow("no keeps the job running") << false;
}

void TestApp::closingAsksWhileDownloading() {
    QFETCH(bool, answer);
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    // A connect read only reads: closing then asks nothing.
    {
        // No event has been processed since the rig was built, so its connect read must still be
        // running. The inner scope ends this second window before the download starts.
        auto idle = MakeRig(0x1002);
        QVERIFY(idle->window->IsBusy());
        QVERIFY(idle->window->close());
        QVERIFY(m_messages.entries.isEmpty());
    }
    LoadThroughOpen(*rig, WriteFile("long.hex", HexFile(0x08000000, Pattern(4096))));
    rig->programmer->SetLatencyMicroseconds(5000);
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    m_messages.answer = answer;

    // Answering no makes the window ignore the close event, and close() then returns false.
    QCOMPARE(w.close(), answer);

    QCOMPARE(m_messages.entries.size(), 1);
    const MessageRecorder::Entry& question = m_messages.entries.front();
    QCOMPARE(question.text, QStringLiteral("正在编程,确定要退出吗?"));
    QCOMPARE(question.caption, QStringLiteral("提示"));
    QCOMPARE(question.buttons, MessageButtons::YesNo);
    // Enter, pressed in passing, keeps the job running.
    QVERIFY(question.defaultNo);
    QCOMPARE(w.isVisible(), !answer);
    if (answer) {
        QVERIFY(!w.IsBusy());
        // After closing, the window still holds its link, only closed, unlike after a removal,
        // where Link() is null.
        QVERIFY(!w.Link()->IsOpen());
        return;
    }
    QVERIFY(w.IsBusy());
    rig->programmer->SetLatencyMicroseconds(0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts().last(), QStringLiteral("文件数据下载完毕"));
    QCOMPARE(rig->Row("长度"), QStringLiteral("4096"));
}

void TestApp::closingWhileJobWaitsForMessage() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    // The connect read has used 4 exchanges, so + 2 puts the fault on exchange 6, the second one
    // of the download.
    rig->programmer->AddFault({SimFaultKind::Status, rig->programmer->ExchangeCount() + 2});
    bool closed = false;
    // Called while a box is being shown. Closing from here raises the question, which enters this
    // hook again with another caption; the caption test keeps that second call from closing once
    // more.
    m_messages.onShow = [&](const MessageRecorder::Entry& entry) {
        // The worker waits for this box while the window closes.
        if (entry.caption == QStringLiteral("错误")) {
            closed = rig->window->close();
        }
    };
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    // Reaching this at all shows that close() released a worker that was waiting for the answer to
    // its own message. If it had waited for the worker first, neither side could have gone on.
    QTRY_VERIFY(closed);
    QVERIFY(!rig->window->IsBusy());
    QCOMPARE(m_messages.Texts(),
             QStringList({QStringLiteral("数据下载失败 错误码:06,编程器中已没有完整的作业"),
                          QStringLiteral("正在编程,确定要退出吗?")}));
    rig->window.reset();
}

void TestApp::arrivalWaitsForRunningJob() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    // The cable comes out at the record write.
    rig->programmer->AddFault({SimFaultKind::Unplug, rig->programmer->ExchangeCount() + 3});
    auto second = std::make_shared<SimProgrammer>(0x1001);
    SeedJob(*second, 5);
    QString pathWhileWaiting;
    bool busyWhileWaiting = false;
    // Plays a complete swap of programmers while the failed download's box is open. The path and
    // the busy state are saved here and compared later, so that a failing check does not return
    // from inside the hook.
    m_messages.onShow = [&](const MessageRecorder::Entry&) {
        // The failed download still waits for its box when the events come.
        rig->backend.Unplug("sim:0");
        w.OnDeviceRemoval(QStringLiteral("sim:0"));
        rig->backend.Plug({"sim:1", PROGRAMMER_VID, PROGRAMMER_PID}, second);
        w.OnDeviceArrival();
        pathWhileWaiting = w.DevicePath();
        busyWhileWaiting = w.IsBusy();
    };
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);

    // Nine rows can only come from the new programmer, because the window had no job to show
    // before. Waiting for them first ensures that its read has really run.
    QTRY_COMPARE(rig->View()->rowCount(), 9);
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(m_messages.Texts(),
             QStringList{QStringLiteral(
                 "数据下载失败 错误码:07,编程器中的作业可能看似完整,实际并不完整,必须重新下载")});
    // The new programmer was opened at once, during the box; only its read had to wait for the
    // download to end.
    QCOMPARE(pathWhileWaiting, QStringLiteral("sim:1"));
    QVERIFY(busyWhileWaiting);
    // The new programmer's read ran after the download, on its own link.
    QCOMPARE(second->ExchangeCount(), uint64_t(4));
    QCOMPARE(w.Version(), 0x1001u);
    QCOMPARE(rig->Row("类型"), QStringLiteral("STM32L0XX"));
    QCOMPARE(Control<QComboBox>(w, ids::IDC_SERIES)->currentIndex(), 5);
    QVERIFY(rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
}

// ---- About and manual -----------------------------------------------------

void TestApp::aboutDialog_data() {
    QTest::addColumn<uint32_t>("version");
    QTest::addColumn<QString>("line");
    // The version prints as hexadecimal high byte, dot, low byte with two digits: 0x0108 becomes
    // 1.08, and 0x1000 becomes 10.00 and not 16.00.
    QTest::newRow("no programmer") << 0u << "编程器版本:0.00";
    QTest::newRow("0x0108") << 0x0108u << "编程器版本:1.08";
    QTest::newRow("0x1000") << 0x1000u << "编程器版本:10.00";
}

void TestApp::aboutDialog() {
    QFETCH(uint32_t, version);
    QFETCH(QString, line);

    CAboutDlg dialog(version);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于"));
    QCOMPARE(Control<QLabel>(dialog, ids::IDC_VERSION_LINE)->text(), line);
    QCOMPARE(Control<QPushButton>(dialog, ids::IDOK)->text(), QStringLiteral("确定"));

    // The chip: black package, white pin-1 dot, pins, nothing in the corners.
    const QImage icon = Control<QLabel>(dialog, ids::IDR_MAINFRAME)
                            ->pixmap()
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(icon.size(), QSize(32, 32));
    QCOMPARE(QColor(icon.pixel(20, 20)), QColor(Qt::black));
    QCOMPARE(QColor(icon.pixel(12, 12)), QColor(Qt::white));
    QCOMPARE(QColor(icon.pixel(15, 4)), QColor(Qt::black));
    QCOMPARE(QColor(icon.pixel(27, 21)), QColor(Qt::black));
    // A QColor made from a pixel value ignores alpha, so a transparent corner would compare equal
    // to black. Emptiness has to be read from the alpha channel.
    QCOMPARE(qAlpha(icon.pixel(1, 1)), 0);

    QTest::mouseClick(Control<QPushButton>(dialog, ids::IDOK), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
}

void TestApp::aboutThroughMenu() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    QString shown;
    // The runner reads the line and returns as if the dialog had been accepted, without showing
    // it. The text stays empty if another dialog comes up, since the label is then not found.
    InstallModalRunner([&](QDialog& dialog) {
        if (auto* line = Control<QLabel>(dialog, ids::IDC_VERSION_LINE)) {
            shown = line->text();
        }
        return int(QDialog::Accepted);
    });
    Command(*rig->window, ids::ID_HELP_ABOUT)->trigger();
    QCOMPARE(shown, QStringLiteral("编程器版本:10.02"));
}

// Two rounds: a null string stands for no setting at all, the other is stored before the dialog is
// built. The first round depends on cleanup() having cleared the settings of earlier tests, and
// each round builds a new dialog so that the stored value is read afresh.
void TestApp::manualDialog() {
    for (const QString& support : {QString(), QStringLiteral("Link: support@example.com")}) {
        if (!support.isNull()) {
            QSettings().setValue(QStringLiteral("support/link"), support);
        }
        CManualDlg dialog;
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("帮助"));
        QCOMPARE(Control<QLabel>(dialog, ids::IDC_SUPPORT_LINE)->text(),
                 support.isNull() ? QStringLiteral("联系方式:") : support);
        QStringList texts;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            texts << label->text();
        }
        for (const char* expected :
             {"1:3.3V 2:GND 3:SWCLK 4:SWDIO", "1:蓝闪烁:正在连接目标器件", "2:红闪烁:正在下载数据",
              "3:蓝常亮:下载完成", "4:红常亮:下载失败", "5:红蓝闪烁:下载次数限制"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        }

        auto* picture = Control<QLabel>(dialog, ids::IDC_CONNECTOR_PICTURE);
        const QImage image = picture->pixmap().toImage();
        QCOMPARE(image.size(), QSize(153, 66));
        QCOMPARE(picture->size(), QSize(153, 66));
        int red = 0, blue = 0, black = 0;
        int redRight = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                // Only exact colours count, so pixels blended at an edge fall into none of the
                // three groups.
                if (c == QColor(Qt::red)) {
                    ++red;
                    // Counts a red pixel only if it lies right of the middle (x above 76 for a
                    // width of 153) and in the top nine rows. Equality with the total below means
                    // that there is no red anywhere else.
                    redRight += x > image.width() / 2 && y < 9 ? 1 : 0;
                } else if (c == QColor(Qt::blue)) {
                    ++blue;
                } else if (c == QColor(Qt::black)) {
                    ++black;
                }
            }
        }
        // Pin 1 is marked above the right end of the top row.
        QVERIFY(red > 0);
        QCOMPARE(redRight, red);
        QVERIFY(blue > 0);
        QVERIFY(black > 10 * 36);  // ten pins and the outline
    }
}

// Supplies main() with the application object the widgets need and runs the private slots,
// wrapping each in init() and cleanup().
QTEST_MAIN(TestApp)
