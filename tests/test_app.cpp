// The desktop window and its dialogs, driven as a user drives them, against
// simulated programmers.

#include "test_app.h"

void TestApp::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("tarvex-test"));
    QCoreApplication::setApplicationName(QStringLiteral("test_app"));
    QVERIFY(m_dir.isValid());
}

void TestApp::init() {
    m_messages = MessageRecorder();
    InstallMessageBoxService(&m_messages);
}

void TestApp::cleanup() {
    InstallMessageBoxService(nullptr);
    InstallOpenFileChooser({});
    InstallModalRunner({});
    QSettings().clear();
}

QString TestApp::WriteFile(const QString& name, const QByteArray& content) {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    file.write(content);
    return path;
}

void TestApp::LoadThroughOpen(Rig& rig, const QString& path) {
    InstallOpenFileChooser([path](QWidget*, const QString&) { return path; });
    rig.window->OnOpenFile();
    InstallOpenFileChooser({});
}

// ---- start-up -------------------------------------------------------------

void TestApp::startupControls_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("checked");

    QTest::newRow("3 open") << 3 << "打开..." << true << true << false;
    QTest::newRow("4 download") << 4 << "编程..." << false << true << false;
    QTest::newRow("5 erase") << 5 << "擦除..." << true << false << false;
    QTest::newRow("1002 read protect") << 1002 << "读保护" << true << true << false;
    QTest::newRow("1003 verify") << 1003 << "校验" << true << true << true;
    QTest::newRow("1004 restart") << 1004 << "重启运行" << true << true << false;
    QTest::newRow("1005 full erase") << 1005 << "擦除全片" << true << true << false;
    QTest::newRow("1006 sector erase") << 1006 << "擦除扇区" << true << true << true;
    QTest::newRow("1011 count limit") << 1011 << "编程次数" << true << true << false;
    QTest::newRow("1010 lock chip") << 1010 << "锁死芯片" << true << false << false;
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
    QCOMPARE(button->isVisible(), visible);
    QCOMPARE(button->isChecked(), checked);
    QVERIFY(m_messages.entries.isEmpty());
}

void TestApp::startupListsAndOrder() {
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    QVERIFY(!w.IsBusy());
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvex"));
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
    QCOMPARE(view->columnWidth(0) + view->columnWidth(1), view->viewport()->width());
    QCOMPARE(view->rowCount(), 0);
    QVERIFY(view->showGrid());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);

    QStringList frames;
    for (QGroupBox* box : w.findChildren<QGroupBox*>()) {
        frames << box->title();
    }
    frames.sort();
    QStringList expectedFrames = {"设备", "设置", "文件", "下载"};
    expectedFrames.sort();
    QCOMPARE(frames, expectedFrames);

    // Tab stops; hidden and disabled controls drop out, and labels, frames
    // and the progress bar are no stops.
    QStringList order;
    QWidget* start = rig->Button(ids::IDC_OPEN);
    QWidget* next = start;
    do {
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
    QCOMPARE(titles, QStringList({"文件(F)", "工具(T)", "帮助(H)"}));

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
    QCOMPARE(du.BaseY(), QFontInfo(w.font()).pixelSize());

    RollingCodeSettings rolling;
    CAboutDlg about(0, &w);
    CManualDlg manual(&w);
    COptionsDlg options(rolling, &w);
    CAddressDlg address(&w);
    CFirmwareDlg firmware(w);
    for (QDialog* dialog :
         std::initializer_list<QDialog*>{&w, &about, &manual, &options, &address, &firmware}) {
        QVERIFY2(dialog->height() <= kClientHeight, qPrintable(dialog->objectName()));
        // Every control lies whole inside its dialog (the menu bar aside).
        for (QWidget* child : dialog->findChildren<QWidget*>()) {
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
    QVERIFY(w.height() - viewBottom <= du.Y(316 - 206 - 103) + 1);
}

void TestApp::altKeysOpenMenus_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Alt+F") << int(Qt::Key_F) << "menuFile";
    QTest::newRow("Alt+T") << int(Qt::Key_T) << "menuTools";
    QTest::newRow("Alt+H") << int(Qt::Key_H) << "menuHelp";
}

void TestApp::altKeysOpenMenus() {
    QFETCH(int, key);
    QFETCH(QString, menu);
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* popup = w.findChild<QMenu*>(menu);
    QVERIFY(popup);
    QVERIFY(!popup->isVisible());
    QTest::keyClick(&w, Qt::Key(key), Qt::AltModifier);
    QTRY_VERIFY(popup->isVisible());
    popup->hide();
}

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
    emit help->aboutToShow();
    QCOMPARE(firmware->isEnabled(), enabled);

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
        p.AddFault({kind, uint64_t(exchange)});
    });
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(m_messages.Texts(), QStringList{message});
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("错误"));
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Error);
    QCOMPARE(m_messages.entries.front().owner, rig->window.get());
    QCOMPARE(rig->window->Version(), version);
    QCOMPARE(rig->View()->rowCount(), 0);
    QCOMPARE(Control<QComboBox>(*rig->window, ids::IDC_SERIES)->currentIndex(), 0);
}

void TestApp::removalAndArrival() {
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 4); });
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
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
    QCoreApplication::sendPostedEvents();
    QVERIFY(!w.IsBusy());
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);

    // The path is compared without regard to case.
    rig->backend.Unplug("sim:0");
    w.OnDeviceRemoval(QStringLiteral("SIM:0"));
    QVERIFY(!first->IsOpen());
    QVERIFY(!w.Link());
    QCOMPARE(w.Version(), 0u);
    QCOMPARE(w.FirmwareVersion(), 0x0107u);
    QCOMPARE(Control<QComboBox>(w, ids::IDC_DEVICE)->count(), 0);
    QCOMPARE(rig->View()->rowCount(), 0);
    auto* series = Control<QComboBox>(w, ids::IDC_SERIES);
    QVERIFY(series->isEnabled());
    QCOMPARE(series->currentIndex(), 4);
    QCOMPARE(rig->PathBox()->text(), path);

    // A programmer of the older kind arrives: a new link and a new read.
    auto second = std::make_shared<SimProgrammer>(0x0302);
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
    QTest::newRow("two: the first in order") << QStringList{"p:sim:5", "p:sim:2"} << "sim:5";
    QTest::newRow("one refuses to open") << QStringList{"x:sim:0", "p:sim:1"} << "sim:1";
    QTest::newRow("only one that refuses") << QStringList{"x:sim:0"} << QString();
    QTest::newRow("product 0x1002 is not ours") << QStringList{"o:sim:0"} << QString();
}

void TestApp::searchAtStart() {
    QFETCH(QStringList, devices);
    QFETCH(QString, opened);
    SimDeviceBackend backend;
    std::map<QString, std::shared_ptr<SimProgrammer>> programmers;
    for (const QString& d : devices) {
        const QString kind = d.left(1);
        const std::string path = d.mid(2).toStdString();
        auto p = std::make_shared<SimProgrammer>();
        programmers[d.mid(2)] = p;
        if (kind == "m") {
            backend.Plug({path, 0x046D, 0xC077});
        } else if (kind == "o") {
            backend.Plug({path, PROGRAMMER_VID, 0x1002}, p);
        } else {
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
    QCoreApplication::processEvents();
    QCOMPARE(second->ExchangeCount(), 0u);

    // A mouse arrives while none is open: the full search finds the second.
    backend.Plug({"sim:mouse", 0x046D, 0xC077});
    w.OnDeviceArrival();
    QCOMPARE(w.DevicePath(), QStringLiteral("sim:1"));
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(w.Version(), 0x1003u);
    QVERIFY(second->ExchangeCount() > 0);
    QVERIFY(m_messages.entries.isEmpty());
}

void TestApp::removalDuringJob_data() {
    QTest::addColumn<bool>("download");
    QTest::addColumn<QString>("messagePattern");
    QTest::newRow("download") << true << "^数据下载失败 错误码:1[34],编程器中已没有完整的作业$";
    QTest::newRow("connect read") << false
                                  << "^(版本信息读取失败 错误码:0[1-4]|数据上传失败 错误码:0[12])$";
}

void TestApp::removalDuringJob() {
    QFETCH(bool, download);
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
        QTRY_VERIFY(rig->programmer->ExchangeCount() > 30);
    } else {
        QTRY_VERIFY(rig->programmer->ExchangeCount() >= 1);
    }
    const std::shared_ptr<ProgrammerLink> old = w.Link();
    QVERIFY(w.IsBusy());
    rig->backend.Unplug("sim:0");
    w.OnDeviceRemoval(QStringLiteral("sim:0"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);

    QCOMPARE(m_messages.entries.size(), 1);
    QVERIFY2(QRegularExpression(messagePattern).match(m_messages.entries[0].text).hasMatch(),
             qPrintable(m_messages.entries[0].text));
    QCOMPARE(m_messages.entries[0].icon, MessageIcon::Error);
    QVERIFY(!old->IsOpen());
    QCOMPARE(w.Version(), 0u);
    QCOMPARE(rig->View()->rowCount(), 0);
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

// ---- opening and dropping files -------------------------------------------

void TestApp::openFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("typedAddress");  // null: the dialog is cancelled
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<uint32_t>("loadAddress");
    QTest::addColumn<QString>("message");

    const QByteArray hex = HexFile(0x08000000, Pattern(18));
    QByteArray badHex = hex;
    badHex[badHex.indexOf("\r\n:10") - 1] = 'F';  // spoils a checksum
    QTest::newRow("hex") << "app.hex" << hex << QString() << true << 0x08000000u << QString();
    QTest::newRow("hex in upper case") << "Test.HEX" << HexFile(0x08004000, Pattern(18))
                                       << QString() << true << 0x08004000u << QString();
    QTest::newRow("bin at a typed address")
        << "image.bin" << Pattern(18) << "8004000" << true << 0x08004000u << QString();
    QTest::newRow("bin with an empty address")
        << "image.bin" << Pattern(18) << "" << true << 0x08000000u << QString();
    QTest::newRow("bin, address cancelled")
        << "image.bin" << Pattern(18) << QString() << false << 0u << QString();
    QTest::newRow("txt") << "notes.txt" << QByteArray("x") << QString() << false << 0u
                         << QString::fromUtf8(MSG_UNSUPPORTED_TYPE);
    // The first bytes tell the type where the name does not.
    QTest::newRow("hex without a dot")
        << "hex" << hex << QString() << true << 0x08000000u << QString();
    QTest::newRow("S-records") << "app.s37" << SrecFile(0x08004000, Pattern(18)) << QString()
                               << true << 0x08004000u << QString();
    QTest::newRow("S-records named .txt") << "app.txt" << SrecFile(0x08000000, Pattern(18))
                                          << QString() << true << 0x08000000u << QString();
    QTest::newRow("hex failing its checksum")
        << "bad.hex" << badHex << QString() << false << 0u
        << QStringLiteral("加载文件失败\nHEX校验和错误,第1行");
}

void TestApp::openFile() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, typedAddress);
    QFETCH(bool, loaded);
    QFETCH(uint32_t, loadAddress);
    QFETCH(QString, message);

    const QString path = WriteFile(name, content);
    auto rig = MakeRig(std::nullopt);
    QString filter;
    InstallOpenFileChooser([&](QWidget*, const QString& f) {
        filter = f;
        return path;
    });
    int addressDialogs = 0;
    InstallModalRunner([&](QDialog& dialog) {
        auto* address = qobject_cast<CAddressDlg*>(&dialog);
        if (!address) {
            return int(QDialog::Rejected);
        }
        ++addressDialogs;
        dialog.show();
        auto* edit = Control<QLineEdit>(dialog, ids::IDC_START_ADDRESS);
        if (edit->text() != QStringLiteral("08000000") || typedAddress.isNull()) {
            dialog.reject();
        } else {
            edit->clear();
            QTest::keyClicks(edit, typedAddress);
            QTest::mouseClick(Control<QPushButton>(dialog, ids::IDOK), Qt::LeftButton);
        }
        return dialog.result();
    });

    QTest::mouseClick(rig->Button(ids::IDC_OPEN), Qt::LeftButton);

    QCOMPARE(filter, QStringLiteral("hex/bin文件(*.hex *.bin);;所有文件(*);;hex文件(*.hex);;"
                                    "bin文件(*.bin);;elf文件(*.elf *.axf *.out);;"
                                    "srec文件(*.srec *.s19 *.s28 *.s37 *.mot)"));
    QCOMPARE(addressDialogs, name.endsWith(QLatin1String(".bin")) ? 1 : 0);
    QCOMPARE(m_messages.Texts(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!message.isEmpty()) {
        QCOMPARE(m_messages.entries.front().caption, QStringLiteral("错误"));
        QCOMPARE(m_messages.entries.front().icon, MessageIcon::Error);
    }
    CTarvexDlg& w = *rig->window;
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->isEnabled(), loaded);
    QCOMPARE(rig->PathBox()->text(), loaded ? path : QString());
    QCOMPARE(w.FilePath(), loaded ? path : QString());
    QCOMPARE(w.FileName(), loaded ? name : QString());
    if (loaded) {
        QCOMPARE(w.Image().length, 18u);
        QCOMPARE(w.Image().loadAddress, loadAddress);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(w.Image().data), 18), Pattern(18));
    } else {
        QCOMPARE(w.Image().length, 0u);
    }
}

void TestApp::failedLoadKeepsLoadedImage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("dialogAccepts");

    QByteArray bad = HexFile(0x08000000, Pattern(40));
    bad.replace(":00000001FF", ":00000001FE");
    QTest::newRow("hex failing its checksum") << "broken.hex" << bad << true;
    QTest::newRow("bin, address cancelled") << "other.bin" << Pattern(64) << false;
    QTest::newRow("unsupported type") << "other.txt" << Pattern(64) << true;
}

void TestApp::failedLoadKeepsLoadedImage() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, dialogAccepts);

    auto rig = MakeRig(std::nullopt);
    const QString good = WriteFile("good.hex", HexFile(0x08000000, Pattern(18)));
    LoadThroughOpen(*rig, good);
    QCOMPARE(rig->window->Image().length, 18u);

    InstallModalRunner([&](QDialog& dialog) {
        dialogAccepts ? dialog.accept() : dialog.reject();
        return dialog.result();
    });
    LoadThroughOpen(*rig, WriteFile(name, content));

    CTarvexDlg& w = *rig->window;
    QCOMPARE(w.FilePath(), good);
    QCOMPARE(w.FileName(), QStringLiteral("good.hex"));
    QCOMPARE(rig->PathBox()->text(), good);
    QVERIFY(rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
    QCOMPARE(w.Image().length, 18u);
    QCOMPARE(w.Image().loadAddress, 0x08000000u);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(w.Image().data), 18), Pattern(18));
}

void TestApp::dropFiles_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<uint32_t>("loadAddress");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("actions");  // what the drag source allows

    const int copy = Qt::CopyAction;
    QTest::newRow("hex") << QStringList{"drop.hex"} << true << 0x08000000u << QString() << copy;
    // A source that also allows a move gets a copy: the file stays where it is.
    QTest::newRow("copy or move: copied") << QStringList{"drop.hex"} << true << 0x08000000u
                                          << QString() << int(Qt::CopyAction | Qt::MoveAction);
    QTest::newRow("move only: refused")
        << QStringList{"drop.hex"} << false << 0u << QString() << int(Qt::MoveAction);
    QTest::newRow("bin asks for the address")
        << QStringList{"drop.bin"} << true << 0x08010000u << QString() << copy;
    // A dropped name without a dot is its own extension.
    QTest::newRow("file named hex")
        << QStringList{"hex"} << true << 0x08000000u << QString() << copy;
    QTest::newRow("S-records") << QStringList{"drop.srec"} << true << 0x08000000u << QString()
                               << copy;
    QTest::newRow("other extension") << QStringList{"drop.txt"} << false << 0u
                                     << QString::fromUtf8(MSG_UNSUPPORTED_TYPE) << copy;
    QTest::newRow("two files") << QStringList{"drop.hex", "drop.bin"} << false << 0u << QString()
                               << copy;
}

void TestApp::dropFiles() {
    QFETCH(QStringList, names);
    QFETCH(bool, loaded);
    QFETCH(uint32_t, loadAddress);
    QFETCH(QString, message);
    QFETCH(int, actions);
    const bool copyAllowed = (actions & Qt::CopyAction) != 0;

    QList<QUrl> urls;
    for (const QString& name : names) {
        const QByteArray content = name.endsWith(QLatin1String(".bin"))   ? Pattern(18)
                                   : name.endsWith(QLatin1String(".txt")) ? QByteArray("notes\n")
                                   : name.endsWith(QLatin1String(".srec"))
                                       ? SrecFile(0x08000000, Pattern(18))
                                       : HexFile(0x08000000, Pattern(18));
        urls << QUrl::fromLocalFile(WriteFile(name, content));
    }
    auto rig = MakeRig(std::nullopt);
    InstallModalRunner([](QDialog& dialog) {
        auto* edit = Control<QLineEdit>(dialog, ids::IDC_START_ADDRESS);
        edit->setText(QStringLiteral("08010000"));
        dialog.accept();
        return dialog.result();
    });

    QMimeData mime;
    mime.setUrls(urls);
    const QPointF at(rig->window->width() / 2, rig->window->height() / 2);
    const Qt::DropActions allowed(actions);
    QDragEnterEvent enter(at.toPoint(), allowed, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig->window.get(), &enter);
    QCOMPARE(enter.isAccepted(), copyAllowed);
    QDragMoveEvent move(at.toPoint(), allowed, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig->window.get(), &move);
    QCOMPARE(move.isAccepted(), copyAllowed);
    QDropEvent drop(at, allowed, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig->window.get(), &drop);
    QCOMPARE(drop.isAccepted(), copyAllowed);
    if (copyAllowed) {
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }
    QCoreApplication::sendPostedEvents();

    CTarvexDlg& w = *rig->window;
    QCOMPARE(m_messages.Texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->isEnabled(), loaded);
    const QString path = urls.front().toLocalFile();
    QCOMPARE(rig->PathBox()->text(), loaded ? path : QString());
    QCOMPARE(w.FileName(), loaded ? names.front() : QString());
    QCOMPARE(w.Image().length, loaded ? 18u : 0u);
    QCOMPARE(w.Image().loadAddress, loadAddress);
}

void TestApp::typedCharacters_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("hexShown");
    QTest::addColumn<QString>("digitsShown");

    QTest::newRow("letters g x and blank dropped") << "gx ab"
                                                   << "AB"
                                                   << "";
    QTest::newRow("mixed case") << "dEad0Beef"
                                << "DEAD0BEEF"
                                << "0";
    QTest::newRow("backspace") << "12\b3"
                               << "13"
                               << "13";
    QTest::newRow("prefix and sign") << "0x-1f"
                                     << "01F"
                                     << "01";
}

void TestApp::typedCharacters() {
    QFETCH(QString, typed);
    QFETCH(QString, hexShown);
    QFETCH(QString, digitsShown);

    CAddressDlg address;
    address.show();
    auto* hex = Control<QLineEdit>(address, ids::IDC_START_ADDRESS);
    hex->clear();
    QTest::keyClicks(hex, typed);
    QCOMPARE(hex->text(), hexShown);

    // A Ctrl chord types nothing: Ctrl+A selects all, which C then replaces.
    QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(hex, Qt::Key_C);
    QCOMPARE(hex->text(), QStringLiteral("C"));

    RollingCodeSettings rolling;
    COptionsDlg options(rolling);
    options.show();
    auto* initial = Control<QLineEdit>(options, ids::IDC_ROLLING_INITIAL);
    Control<QCheckBox>(options, ids::IDC_ROLLING_ENABLE)->click();
    initial->clear();
    QTest::keyClicks(initial, typed);
    QCOMPARE(initial->text(), digitsShown);
}

void TestApp::addressDialog_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint32_t>("address");

    QTest::newRow("proposal") << "08000000" << true << 0x08000000u;
    QTest::newRow("seven digits") << "8004000" << true << 0x08004000u;
    QTest::newRow("empty keeps the proposal") << "" << true << 0x08000000u;
    QTest::newRow("0x prefix") << "0x10" << true << 0x10u;
    QTest::newRow("no number keeps the proposal") << "zz" << true << 0x08000000u;
    QTest::newRow("eight digits") << "FFFFFFFF" << true << 0xFFFFFFFFu;
    QTest::newRow("nine characters") << "123456789" << false << 0x08000000u;
}

void TestApp::addressDialog() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(uint32_t, address);

    CAddressDlg dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("起始地址"));
    auto* edit = Control<QLineEdit>(dialog, ids::IDC_START_ADDRESS);
    QCOMPARE(edit->text(), QStringLiteral("08000000"));
    // Pasted text reaches the box unfiltered; OK decides.
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);

    QCOMPARE(dialog.isVisible(), !accepted);
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : 0);
    QCOMPARE(dialog.Address(), address);
    if (accepted) {
        QVERIFY(m_messages.entries.isEmpty());
    } else {
        QCOMPARE(m_messages.Texts(), QStringList{QString::fromUtf8(MSG_ADDRESS_RANGE)});
        QCOMPARE(m_messages.entries.front().caption, QStringLiteral("信息"));
        QCOMPARE(m_messages.entries.front().icon, MessageIcon::Exclamation);
        QCOMPARE(m_messages.entries.front().owner, &dialog);
    }
}

// ---- rolling-code options -------------------------------------------------

void TestApp::optionsDialogDefaults() {
    RollingCodeSettings rolling;
    COptionsDlg dialog(rolling);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("选项"));
    auto* enable = Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE);
    QCOMPARE(enable->text(), QStringLiteral("使能"));
    QVERIFY(!enable->isChecked());
    QCOMPARE(Control<QLineEdit>(dialog, ids::IDC_ROLLING_ADDRESS)->text(),
             QStringLiteral("08004000"));
    QCOMPARE(Control<QLineEdit>(dialog, ids::IDC_ROLLING_INITIAL)->text(), QStringLiteral("0"));
    QCOMPARE(Control<QLineEdit>(dialog, ids::IDC_ROLLING_STEP)->text(), QStringLiteral("1"));
    auto* width = Control<QComboBox>(dialog, ids::IDC_ROLLING_WIDTH);
    auto* order = Control<QComboBox>(dialog, ids::IDC_ROLLING_ORDER);
    QCOMPARE(width->count(), 4);
    QCOMPARE(width->currentText(), QStringLiteral("4 字节"));
    QCOMPARE(order->count(), 2);
    QCOMPARE(order->currentText(), QStringLiteral("小端模式"));
    QCOMPARE(order->itemText(1), QStringLiteral("大端模式"));

    const QList<int> five = {ids::IDC_ROLLING_ADDRESS, ids::IDC_ROLLING_INITIAL,
                             ids::IDC_ROLLING_STEP, ids::IDC_ROLLING_WIDTH, ids::IDC_ROLLING_ORDER};
    for (int id : five) {
        QVERIFY2(!Control<QWidget>(dialog, id)->isEnabled(), qPrintable(QString::number(id)));
    }
    QTest::mouseClick(enable, Qt::LeftButton);
    for (int id : five) {
        QVERIFY2(Control<QWidget>(dialog, id)->isEnabled(), qPrintable(QString::number(id)));
    }
    QTest::mouseClick(enable, Qt::LeftButton);
    for (int id : five) {
        QVERIFY2(!Control<QWidget>(dialog, id)->isEnabled(), qPrintable(QString::number(id)));
    }
    QCOMPARE(Control<QLineEdit>(dialog, ids::IDC_ROLLING_ADDRESS)->text(),
             QStringLiteral("08004000"));
}

void TestApp::optionsDialogConfirm_data() {
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint32_t>("storedAddress");
    QTest::addColumn<int>("storedFormat");

    const QString align = QString::fromUtf8(MSG_ROLLING_ALIGNMENT);
    const QString range = QString::fromUtf8(MSG_ROLLING_ADDRESS_RANGE);
    QTest::newRow("misaligned") << true << "8004001"
                                << "0"
                                << "1" << 3 << 0 << align << 0u << 0;
    QTest::newRow("nine characters") << true << "123456789"
                                     << "0"
                                     << "1" << 3 << 0 << range << 0u << 0;
    QTest::newRow("disabled still checked") << false << "8004002"
                                            << "0"
                                            << "1" << 3 << 0 << align << 0u << 0;
    QTest::newRow("1 Byte big-endian") << true << "20000000"
                                       << "100"
                                       << "2" << 0 << 1 << QString() << 0x20000000u << 0x04;
    QTest::newRow("3 Byte little-endian") << true << "8004000"
                                          << "5"
                                          << "1" << 2 << 0 << QString() << 0x08004000u << 0x02;
    QTest::newRow("4 Byte big-endian") << true << "FFFFFFFC"
                                       << "0"
                                       << "1" << 3 << 1 << QString() << 0xFFFFFFFCu << 0x07;
    QTest::newRow("empty address is 0") << true << ""
                                        << "0"
                                        << "1" << 3 << 0 << QString() << 0u << 0x03;
    QTest::newRow("disabled stores flags 0") << false << "8004000"
                                             << "7"
                                             << "3" << 1 << 0 << QString() << 0x08004000u << 0x01;
}

void TestApp::optionsDialogConfirm() {
    QFETCH(bool, enable);
    QFETCH(QString, address);
    QFETCH(QString, initial);
    QFETCH(QString, step);
    QFETCH(int, width);
    QFETCH(int, order);
    QFETCH(QString, message);
    QFETCH(uint32_t, storedAddress);
    QFETCH(int, storedFormat);

    RollingCodeSettings rolling;
    COptionsDlg dialog(rolling);
    dialog.show();
    if (enable) {
        QTest::mouseClick(Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE), Qt::LeftButton);
    }
    Control<QLineEdit>(dialog, ids::IDC_ROLLING_ADDRESS)->setText(address);
    Control<QLineEdit>(dialog, ids::IDC_ROLLING_INITIAL)->setText(initial);
    Control<QLineEdit>(dialog, ids::IDC_ROLLING_STEP)->setText(step);
    Control<QComboBox>(dialog, ids::IDC_ROLLING_WIDTH)->setCurrentIndex(width);
    Control<QComboBox>(dialog, ids::IDC_ROLLING_ORDER)->setCurrentIndex(order);
    QTest::mouseClick(Control<QPushButton>(dialog, ids::IDOK), Qt::LeftButton);

    if (!message.isEmpty()) {
        QCOMPARE(m_messages.Texts(), QStringList{message});
        QCOMPARE(m_messages.entries.front().caption, QStringLiteral("信息"));
        QCOMPARE(m_messages.entries.front().icon, MessageIcon::Exclamation);
        QVERIFY(dialog.isVisible());
        QVERIFY(rolling == RollingCodeSettings{});
        return;
    }
    QVERIFY(m_messages.entries.isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(rolling.flags, uint16_t(enable ? 1 : 0));
    QCOMPARE(rolling.address, storedAddress);
    QCOMPARE(rolling.initialValue, initial.toInt());
    QCOMPARE(rolling.step, step.toInt());
    QCOMPARE(int(rolling.format), storedFormat);
}

void TestApp::optionsCancelAfterRefusalStoresNothing() {
    RollingCodeSettings rolling;
    rolling.address = 0x08001000;
    COptionsDlg dialog(rolling);
    dialog.show();
    QTest::mouseClick(Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE), Qt::LeftButton);
    Control<QLineEdit>(dialog, ids::IDC_ROLLING_ADDRESS)->setText(QStringLiteral("8004002"));
    Control<QLineEdit>(dialog, ids::IDC_ROLLING_STEP)->setText(QStringLiteral("9"));
    QTest::mouseClick(Control<QPushButton>(dialog, ids::IDOK), Qt::LeftButton);
    QCOMPARE(m_messages.Texts(), QStringList{QString::fromUtf8(MSG_ROLLING_ALIGNMENT)});
    QVERIFY(dialog.isVisible());
    QTest::mouseClick(Control<QPushButton>(dialog, ids::IDCANCEL), Qt::LeftButton);

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    RollingCodeSettings expected;
    expected.address = 0x08001000;
    QVERIFY(rolling == expected);
}

void TestApp::optionsThroughMenu() {
    auto rig = MakeRig(std::nullopt);
    int opened = 0;
    bool reopenedShowsStored = false;
    InstallModalRunner([&](QDialog& dialog) {
        ++opened;
        dialog.show();
        auto* enable = Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE);
        if (opened == 1) {
            QTest::mouseClick(enable, Qt::LeftButton);
            Control<QLineEdit>(dialog, ids::IDC_ROLLING_INITIAL)->setText(QStringLiteral("42"));
            QTest::mouseClick(Control<QPushButton>(dialog, ids::IDOK), Qt::LeftButton);
        } else {
            reopenedShowsStored =
                enable->isChecked() &&
                Control<QLineEdit>(dialog, ids::IDC_ROLLING_INITIAL)->text() == "42" &&
                Control<QWidget>(dialog, ids::IDC_ROLLING_STEP)->isEnabled();
            dialog.reject();
        }
        return dialog.result();
    });
    Command(*rig->window, ids::ID_TOOLS_OPTIONS)->trigger();
    QCOMPARE(opened, 1);
    QCOMPARE(rig->window->Rolling().flags, uint16_t(1));
    QCOMPARE(rig->window->Rolling().initialValue, 42);
    Command(*rig->window, ids::ID_TOOLS_OPTIONS)->trigger();
    QCOMPARE(opened, 2);
    QVERIFY(reopenedShowsStored);
    QCOMPARE(rig->window->Rolling().initialValue, 42);
}

// ---- job options panel ----------------------------------------------------

void TestApp::readProtectClearsLock() {
    auto rig = MakeRig(std::nullopt);
    QCheckBox* lock = rig->Check(ids::IDC_LOCK_CHIP);
    QCheckBox* protect = rig->Check(ids::IDC_READ_PROTECT);
    lock->setChecked(true);
    QTest::mouseClick(protect, Qt::LeftButton);
    QVERIFY(protect->isChecked());
    QVERIFY(!lock->isChecked());
    lock->setChecked(true);
    QTest::mouseClick(protect, Qt::LeftButton);
    QVERIFY(!protect->isChecked());
    QVERIFY(!lock->isChecked());
    QVERIFY(m_messages.entries.isEmpty());
}

void TestApp::lockChipQuestion_data() {
    QTest::addColumn<bool>("lockBefore");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("lockAfter");
    QTest::addColumn<bool>("protectAfter");

    QTest::newRow("checking, Yes") << false << true << true << true << false;
    QTest::newRow("checking, No") << false << false << true << false << true;
    QTest::newRow("clearing asks nothing") << true << true << false << false << true;
}

void TestApp::lockChipQuestion() {
    QFETCH(bool, lockBefore);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, lockAfter);
    QFETCH(bool, protectAfter);

    auto rig = MakeRig(std::nullopt);
    QCheckBox* lock = rig->Check(ids::IDC_LOCK_CHIP);
    QCheckBox* protect = rig->Check(ids::IDC_READ_PROTECT);
    protect->setChecked(true);
    lock->setChecked(lockBefore);
    m_messages.answer = answer;
    lock->click();  // the box is hidden; its handler stays

    QCOMPARE(m_messages.entries.size(), asked ? 1 : 0);
    if (asked) {
        const MessageRecorder::Entry& e = m_messages.entries.front();
        QCOMPARE(e.text, QStringLiteral("锁死芯片后,将不能恢复!"));
        QCOMPARE(e.caption, QStringLiteral("Tarvex"));
        QCOMPARE(e.icon, MessageIcon::Question);
        QCOMPARE(e.buttons, MessageButtons::YesNo);
    }
    QCOMPARE(lock->isChecked(), lockAfter);
    QCOMPARE(protect->isChecked(), protectAfter);
}

void TestApp::countLimit() {
    auto rig = MakeRig(std::nullopt);
    QCheckBox* limit = rig->Check(ids::IDC_COUNT_LIMIT);
    auto* count = Control<QLineEdit>(*rig->window, ids::IDC_COUNT);
    QTest::mouseClick(limit, Qt::LeftButton);
    QVERIFY(count->isEnabled());
    QCOMPARE(count->text(), QStringLiteral("0"));
    count->clear();
    QTest::keyClicks(count, "2x5");
    QCOMPARE(count->text(), QStringLiteral("25"));
    QTest::mouseClick(limit, Qt::LeftButton);
    QVERIFY(!count->isEnabled());
    QCOMPARE(count->text(), QStringLiteral("25"));
}

// ---- download -------------------------------------------------------------

void TestApp::download_data() {
    QTest::addColumn<bool>("fullErase");
    QTest::addColumn<bool>("limit");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("series");
    QTest::addColumn<bool>("enableRolling");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("countRow");
    QTest::addColumn<QString>("seriesRow");
    QTest::addColumn<QString>("optionsRow");

    QTest::newRow("panel at its defaults")
        << false << false << "0" << 0 << false << "|校验数据|擦除扇区"
        << "---"
        << "STM32F0XX"
        << "---";
    QTest::newRow("full erase, limit 7, STM32L1XX, rolling code")
        << true << true << "7" << 6 << true << "|校验数据|擦除全片|编程次数"
        << "7"
        << "STM32L1XX"
        << "地址:0x8004000 起始:0 数值:0 步进:1 序列号:0 … 6";
    QTest::newRow("count kept while the limit is off")
        << false << false << "12" << 4 << false << "|校验数据|擦除扇区"
        << "---"
        << "STM32F4XX"
        << "---";
}

void TestApp::download() {
    QFETCH(bool, fullErase);
    QFETCH(bool, limit);
    QFETCH(QString, count);
    QFETCH(int, series);
    QFETCH(bool, enableRolling);
    QFETCH(QString, settings);
    QFETCH(QString, countRow);
    QFETCH(QString, seriesRow);
    QFETCH(QString, optionsRow);

    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    if (fullErase) {
        QTest::mouseClick(Control<QRadioButton>(w, ids::IDC_FULL_ERASE), Qt::LeftButton);
    }
    if (limit) {
        QTest::mouseClick(rig->Check(ids::IDC_COUNT_LIMIT), Qt::LeftButton);
    }
    Control<QLineEdit>(w, ids::IDC_COUNT)->setText(count);
    Control<QComboBox>(w, ids::IDC_SERIES)->setCurrentIndex(series);
    if (enableRolling) {
        InstallModalRunner([](QDialog& dialog) {
            Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE)->click();
            Control<QPushButton>(dialog, ids::IDOK)->click();
            return dialog.result();
        });
        w.OnOptions();
        QCOMPARE(w.Rolling().flags, uint16_t(1));
    }

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    // While it runs, button 4 cancels it rather than starting another.
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->text(), QStringLiteral("取消"));
    QVERIFY(!rig->Button(ids::IDC_OPEN)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->text(), QStringLiteral("编程..."));

    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("信息"));
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Information);
    QCOMPARE(m_messages.entries.front().owner, &w);
    QCOMPARE(rig->View()->rowCount(), 9);
    QCOMPARE(rig->View()->item(0, 0)->text(), QStringLiteral("名称"));
    QCOMPARE(rig->Row("名称"), QStringLiteral("app.hex"));
    QCOMPARE(rig->Row("类型"), seriesRow);
    QCOMPARE(rig->Row("设置"), settings);
    QCOMPARE(rig->Row("次数"), countRow);
    QCOMPARE(rig->Row("已编"), limit ? QStringLiteral("0") : QStringLiteral("---"));
    QCOMPARE(rig->Row("地址"), QStringLiteral("0x08000000"));
    QCOMPARE(rig->Row("长度"), QStringLiteral("20"));
    QVERIFY(QRegularExpression(QStringLiteral("^20\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                .match(rig->Row("时间"))
                .hasMatch());
    QCOMPARE(rig->Row("选项"), optionsRow);

    auto* progress = Control<QProgressBar>(w, ids::IDC_PROGRESS);
    QCOMPARE(progress->maximum(), 20);
    QCOMPARE(progress->value(), 20);
    QVERIFY(rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
    QVERIFY(rig->Button(ids::IDC_OPEN)->isEnabled());
    // The image went into storage padded with 0xFF to whole words.
    const std::vector<uint8_t> storage = rig->programmer->Storage();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(storage.data()), 18), Pattern(18));
    QCOMPARE(storage[18], uint8_t(0xFF));
    QCOMPARE(storage[19], uint8_t(0xFF));
    QCOMPARE(int(storage[STORE_JOB_RECORD + 4]), count.toInt());
    QCOMPARE(w.Image().length, 18u);
}

void TestApp::downloadFailure_data() {
    QTest::addColumn<SimFaultKind>("kind");
    QTest::addColumn<int>("exchange");  // counted from the download's first
    QTest::addColumn<QString>("message");
    // What the view shows afterwards: the stored job's name as read again,
    // or, once the old job is gone and the new one is not whole, that.
    QTest::addColumn<QString>("name");

    const QString none = QStringLiteral("<no row 名称>");
    // Exchanges of an 18-byte image: job-area erase, image erase, record,
    // name, one chunk, CRC, record read, name read.
    QTest::newRow("job area erase write") << SimFaultKind::Write << 1 << "数据下载失败 错误码:01"
                                          << "a.hex";
    QTest::newRow("record refused")
        << SimFaultKind::Status << 3 << "数据下载失败 错误码:09,编程器中已没有完整的作业" << none;
    QTest::newRow("chunk response lost")
        << SimFaultKind::Read << 5 << "数据下载失败 错误码:14,编程器中已没有完整的作业" << none;
    QTest::newRow("CRC differs") << SimFaultKind::Crc << 6
                                 << "数据校验错误,编程器中已没有完整的作业" << none;
    QTest::newRow("name read back lost") << SimFaultKind::Read << 8 << "数据上传失败 错误码:21"
                                         << "app.hex";
}

void TestApp::downloadFailure() {
    QFETCH(SimFaultKind, kind);
    QFETCH(int, exchange);
    QFETCH(QString, message);
    QFETCH(QString, name);

    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 2); });
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(rig->Row("名称"), QStringLiteral("a.hex"));
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    rig->programmer->AddFault({kind, rig->programmer->ExchangeCount() + uint64_t(exchange)});
    const uint64_t before = rig->programmer->ExchangeCount();
    uint64_t atMessage = 0;
    m_messages.onShow = [&](const MessageRecorder::Entry&) {
        atMessage = rig->programmer->ExchangeCount();
    };

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig->window->IsBusy(), kJobWaitMs);

    QCOMPARE(m_messages.Texts(), QStringList{message});
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("错误"));
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Error);
    // The job stopped at its failure, and button 4 is back after every ending.
    QCOMPARE(atMessage, before + uint64_t(exchange));
    QVERIFY(rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
    QVERIFY(rig->Button(ids::IDC_OPEN)->isEnabled());
    // The view tells what the programmer holds now, not what it held before.
    QCOMPARE(rig->Row("名称"), name);
    if (name.startsWith(QLatin1Char('<'))) {
        QCOMPARE(rig->Row("作业"), QStringLiteral("编程器中已没有完整的作业"));
    }
}

void TestApp::downloadRefusesOversizedImage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // The reason names the real limit, the storage below the job area.
    QTest::newRow("over the storage map")
        << "big.bin" << QByteArray(int(STORE_IMAGE_MAX) + 1, '\x5A') << "2088960";
    QTest::newRow("over the whole storage")
        << "huge.bin" << QByteArray(int(IMAGE_STORAGE_SIZE) + 1, '\x5A') << "2088960";
    QTest::newRow("empty BIN") << "empty.bin" << QByteArray() << QString::fromUtf8(MSG_IMAGE_EMPTY);
    QTest::newRow("HEX of only its end-of-file record")
        << "eof.hex" << QByteArray(":00000001FF\n") << QString::fromUtf8(MSG_IMAGE_EMPTY);
}

void TestApp::downloadRefusesOversizedImage() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    InstallModalRunner([](QDialog& dialog) {
        dialog.accept();
        return dialog.result();
    });
    const uint64_t before = rig->programmer->ExchangeCount();
    // Refused at load, where the user is, not at 编程.
    LoadThroughOpen(*rig, WriteFile(name, content));
    QCOMPARE(m_messages.Texts().size(), 1);
    const QStringList lines = m_messages.Texts().front().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("加载文件失败"));
    QVERIFY2(lines[1].contains(message), qPrintable(lines[1]));
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("错误"));
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Error);
    QVERIFY(!rig->window->ImageLoaded());
    QVERIFY(rig->PathBox()->text().isEmpty());
    QVERIFY(!rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
    QVERIFY(!Command(*rig->window, ids::ID_TOOLS_BATCH)->isEnabled());
    QCOMPARE(rig->programmer->ExchangeCount(), before);
}

// A toolchain's ELF output often has no extension; its content names its
// type, and the window downloads what it loaded.
void TestApp::downloadElfNamedByContent() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    QFile elf(QStringLiteral(TARVEX_TEST_DATA "/cortexm/app.elf"));
    QVERIFY(elf.open(QIODevice::ReadOnly));
    QFile bin(QStringLiteral(TARVEX_TEST_DATA "/cortexm/app.bin"));
    QVERIFY(bin.open(QIODevice::ReadOnly));
    const QByteArray image = bin.readAll();
    LoadThroughOpen(*rig, WriteFile("firmware", elf.readAll()));
    QCOMPARE(m_messages.Texts(), QStringList());
    QCOMPARE(w.Image().length, uint32_t(image.size()));

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    QCOMPARE(rig->Row("名称"), QStringLiteral("firmware"));
    QCOMPARE(rig->Row("地址"), QStringLiteral("0x08000000"));
    QCOMPARE(rig->Row("长度"), QString::number(image.size()));
    const std::vector<uint8_t> storage = rig->programmer->Storage();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(storage.data()), image.size()), image);
}

void TestApp::downloadWithoutProgrammer() {
    auto rig = MakeRig(std::nullopt);
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("数据下载失败 错误码:01")});
    QVERIFY(rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
}

// ---- firmware update ------------------------------------------------------

void TestApp::progressText_data() {
    QTest::addColumn<uint>("position");
    QTest::addColumn<uint>("total");
    QTest::addColumn<qint64>("remainingMs");
    QTest::addColumn<QString>("text");

    QTest::newRow("start, time unknown") << 0u << 1004u << qint64(-1) << "0%";
    QTest::newRow("minutes and seconds") << 45u << 100u << qint64(62000) << "45%  剩余 1:02";
    QTest::newRow("part of a second counts as one") << 10u << 100u << qint64(1) << "10%  剩余 0:01";
    QTest::newRow("hours") << 1u << 3u << qint64(3723000) << "33%  剩余 1:02:03";
    QTest::newRow("done shows no time") << 1004u << 1004u << qint64(0) << "100%";
    QTest::newRow("empty job") << 0u << 0u << qint64(-1) << "100%";
}

void TestApp::progressText() {
    QFETCH(uint, position);
    QFETCH(uint, total);
    QFETCH(qint64, remainingMs);
    QFETCH(QString, text);
    QCOMPARE(ProgressText(position, total, remainingMs), text);
}

void TestApp::downloadCancel() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("long.hex", HexFile(0x08000000, Pattern(64 * 1024))));
    rig->programmer->SetLatencyMicroseconds(2000);
    QPushButton* button = rig->Button(ids::IDC_DOWNLOAD);
    auto* readout = w.findChild<QLabel*>(QStringLiteral("progressText"));
    QVERIFY(readout);

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    QCOMPARE(button->text(), QStringLiteral("取消"));
    QVERIFY(button->isEnabled());
    // The time left shows once the job has run a moment.
    QTRY_VERIFY(readout->text().contains(QStringLiteral("剩余")));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);

    QCOMPARE(m_messages.Texts(), QStringList{QString::fromUtf8(MSG_DOWNLOAD_CANCELLED)});
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("信息"));
    // The view no longer shows the job the cancel erased.
    QCOMPARE(rig->View()->rowCount(), 1);
    QCOMPARE(rig->Row("作业"), QStringLiteral("编程器中已没有完整的作业"));
    QCOMPARE(button->text(), QStringLiteral("编程..."));
    QVERIFY(button->isEnabled());
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QVERIFY(exchanges < 7 + 2048);
    QVERIFY(rig->window->Link()->IsOpen());

    // The link serves the next job at once.
    m_messages.entries.clear();
    rig->programmer->SetLatencyMicroseconds(0);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    QCOMPARE(rig->Row("长度"), QStringLiteral("65536"));
    QCOMPARE(readout->text(), QStringLiteral("100%"));
}

void TestApp::firmwareUpdate_data() {
    QTest::addColumn<uint32_t>("firmwareWord");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("eraseFault");  // 0: none; else a SimFaultKind + 1
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("label");
    QTest::addColumn<uint32_t>("firmwareAfter");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("whole");  // the programmer holds the carried image already

    const QString done = QString::fromUtf8(MSG_FIRMWARE_DONE);
    const QString current = QString::fromUtf8(MSG_FIRMWARE_CURRENT);
    const uint32_t w = CarriedFirmware().Version();
    const auto label = [](uint32_t word) {
        return QStringLiteral("固件版本:") + QString::fromStdString(FormatVersion(word));
    };
    const QString carried = label(w);
    const QString older = label(w - 1);
    QTest::newRow("older firmware is replaced")
        << w - 1 << true << 0 << QStringList{done} << carried << w << true << false;
    QTest::newRow("current firmware, No")
        << w << false << 0 << QStringList{current} << carried << w << false << true;
    QTest::newRow("current firmware, Yes")
        << w << true << 0 << QStringList{current, done} << carried << w << true << true;
    QTest::newRow("half-written firmware is updated without the question")
        << w << false << 0 << QStringList{QString::fromUtf8(MSG_FIRMWARE_INCOMPLETE), done}
        << carried << w << true << false;
    QTest::newRow("erase refused") << w - 1 << true << int(SimFaultKind::Status) + 1
                                   << QStringList{QStringLiteral("固件更新失败 错误码:03")} << older
                                   << w - 1 << false << false;
}

void TestApp::firmwareUpdate() {
    QFETCH(uint32_t, firmwareWord);
    QFETCH(bool, answer);
    QFETCH(int, eraseFault);
    QFETCH(QStringList, messages);
    QFETCH(QString, label);
    QFETCH(uint32_t, firmwareAfter);
    QFETCH(bool, written);
    QFETCH(bool, whole);

    auto rig = MakeRig(0x1002, [&](SimProgrammer& p) {
        if (whole) {
            const FirmwareImage carried = CarriedFirmware();
            p.WriteFirmwareArea(0, std::vector<uint8_t>(carried.data, carried.data + carried.size));
        }
        p.SetFirmwareVersionWord(firmwareWord);
    });
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(rig->window->FirmwareVersion(), firmwareWord);
    if (eraseFault != 0) {
        rig->programmer->AddFault(
            {SimFaultKind(eraseFault - 1), rig->programmer->ExchangeCount() + 1});
    }
    m_messages.answer = answer;
    const FirmwareImage image = CarriedFirmware();
    const uint32_t lastChunk = (image.size - 1) / DATA_CHUNK * DATA_CHUNK;
    // A finished update's bar stands at its end.
    const bool ok = messages.contains(QString::fromUtf8(MSG_FIRMWARE_DONE));

    bool ran = false;
    QString problem;
    InstallModalRunner([&](QDialog& dialog) {
        auto* firmware = qobject_cast<CFirmwareDlg*>(&dialog);
        if (!firmware) {
            problem = QStringLiteral("not the firmware dialog");
            return int(QDialog::Rejected);
        }
        ran = true;
        dialog.show();
        auto* text = Control<QLabel>(dialog, ids::IDC_FIRMWARE_LABEL);
        auto* update = Control<QPushButton>(dialog, ids::IDC_UPDATE_FIRMWARE);
        auto* progress = Control<QProgressBar>(dialog, ids::IDC_FIRMWARE_PROGRESS);
        if (dialog.windowTitle() != QStringLiteral("固件") ||
            update->text() != QStringLiteral("更新固件") ||
            text->text() !=
                QStringLiteral("固件版本:") + QString::fromStdString(FormatVersion(firmwareWord))) {
            problem = QStringLiteral("opened as: ") + text->text();
            return int(QDialog::Rejected);
        }
        QTest::mouseClick(update, Qt::LeftButton);
        // Disabled by the click itself, before the worker has run.
        if (update->isEnabled()) {
            problem = QStringLiteral("button 3 enabled after the click");
        }
        if (!QTest::qWaitFor([&] { return !firmware->Updating(); }, kJobWaitMs)) {
            problem = QStringLiteral("update did not end");
        } else if (!update->isEnabled() || text->text() != label) {
            problem = QStringLiteral("after the update: ") + text->text();
        } else if (written && (progress->maximum() != int(image.size) ||
                               progress->value() != (ok ? int(image.size) : int(lastChunk)))) {
            problem =
                QStringLiteral("progress %1 of %2").arg(progress->value()).arg(progress->maximum());
        }
        QTest::mouseClick(Control<QPushButton>(dialog, ids::IDCANCEL), Qt::LeftButton);
        return dialog.result();
    });
    auto* help = rig->window->findChild<QMenu*>(QStringLiteral("menuHelp"));
    emit help->aboutToShow();
    Command(*rig->window, ids::ID_HELP_FIRMWARE)->trigger();

    QVERIFY(ran);
    QCOMPARE(problem, QString());
    QCOMPARE(m_messages.Texts(), messages);
    for (const MessageRecorder::Entry& e : m_messages.entries) {
        const bool question = e.text == QString::fromUtf8(MSG_FIRMWARE_CURRENT);
        const bool failure = e.icon == MessageIcon::Error;
        QCOMPARE(e.caption, question  ? QStringLiteral("提示")
                            : failure ? QStringLiteral("错误")
                                      : QStringLiteral("信息"));
        QCOMPARE(e.ownerName, ids::ControlName(ids::IDD_FIRMWARE));
    }
    QCOMPARE(rig->window->FirmwareVersion(), firmwareAfter);
    QCOMPARE(rig->programmer->FirmwareVersionWord(),
             written ? CarriedFirmware().Version() : firmwareWord);
    if (written) {
        const FirmwareImage carried = CarriedFirmware();
        QVERIFY(std::equal(carried.data, carried.data + carried.size,
                           rig->programmer->FirmwareArea().begin()));
    }
    QVERIFY(!rig->window->IsBusy());
}

void TestApp::firmwareDialogStaysOpenWhileUpdating() {
    auto rig = MakeRig(
        0x1002, [](SimProgrammer& p) { p.SetFirmwareVersionWord(CarriedFirmware().Version()); });
    QTRY_VERIFY(!rig->window->IsBusy());
    CFirmwareDlg dialog(*rig->window);
    dialog.show();
    auto* update = Control<QPushButton>(dialog, ids::IDC_UPDATE_FIRMWARE);
    bool stayedOpen = false;
    bool windowBusy = false;
    bool cancelDisabled = false;
    // The question comes while the worker waits: the moment to try closing.
    m_messages.answer = false;
    m_messages.onShow = [&](const MessageRecorder::Entry&) {
        dialog.reject();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::mouseClick(Control<QPushButton>(dialog, ids::IDCANCEL), Qt::LeftButton);
        dialog.close();
        stayedOpen = dialog.isVisible() && dialog.Updating();
        windowBusy = rig->window->IsBusy();
        cancelDisabled = !Control<QPushButton>(dialog, ids::IDCANCEL)->isEnabled();
    };
    QTest::mouseClick(update, Qt::LeftButton);
    QTRY_VERIFY(!dialog.Updating());
    QVERIFY(stayedOpen);
    QVERIFY(windowBusy);
    QVERIFY(cancelDisabled);
    QVERIFY(update->isEnabled());
    QVERIFY(Control<QPushButton>(dialog, ids::IDCANCEL)->isEnabled());
    QVERIFY(!rig->window->IsBusy());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
}

// ---- jobs and the rest of the window --------------------------------------

void TestApp::runningJobRefusesInputs() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    const QString first = WriteFile("first.hex", HexFile(0x08000000, Pattern(4096)));
    LoadThroughOpen(*rig, first);
    rig->programmer->SetLatencyMicroseconds(20000);

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    QVERIFY(w.IsBusy());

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
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->text(), QStringLiteral("取消"));
    QVERIFY(!Command(w, ids::ID_FILE_OPEN)->isEnabled());
    QVERIFY(!Command(w, ids::ID_TOOLS_OPTIONS)->isEnabled());
    QTest::mouseClick(rig->Button(ids::IDC_OPEN), Qt::LeftButton);
    Command(w, ids::ID_FILE_OPEN)->trigger();
    w.OnOpenFile();
    w.OnOptions();
    w.OnFirmware();
    w.OnDownload();
    auto* help = w.findChild<QMenu*>(QStringLiteral("menuHelp"));
    emit help->aboutToShow();
    QVERIFY(!Command(w, ids::ID_HELP_FIRMWARE)->isEnabled());

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(WriteFile("third.hex", HexFile(0x08000000, Pattern(8))))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    QVERIFY(!enter.isAccepted());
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
    struct Presenter : JobSink {
        std::atomic<uint32_t> shown{0};
        void SetProgressRange(uint32_t) override {}
        void SetProgress(uint32_t position) override { shown = position; }
        bool ShowMessage(const std::string&, MessageKind) override { return true; }
    } presenter;
    QObject owner;
    JobRunner runner(&owner);
    uint32_t shownAtEnd = 0;
    bool ended = false;
    runner.Start(
        std::make_shared<ProgrammerSession>(std::string(), nullptr), presenter,
        [&presenter](ProgrammerLink&, JobSink& sink, const CancelToken&) {
            sink.SetProgress(1);
            // The first position is on screen; the last comes within the same frame.
            while (presenter.shown != 1) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            sink.SetProgress(2);
        },
        [&] {
            shownAtEnd = presenter.shown;
            ended = true;
        });
    QTRY_VERIFY(ended);
    QCOMPARE(shownAtEnd, 2u);
}

void TestApp::closingWhileJobRuns() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("long.hex", HexFile(0x08000000, Pattern(4096))));
    rig->programmer->SetLatencyMicroseconds(5000);
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    const std::shared_ptr<ProgrammerLink> link = w.Link();

    QVERIFY(w.close());

    // Returned with the worker gone: the link closed under it, no box shown.
    QVERIFY(!w.IsBusy());
    QVERIFY(!w.isVisible());
    QVERIFY(!link->IsOpen());
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QCoreApplication::processEvents();
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
    // Only the question before closing; nothing from the job.
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("正在编程,确定要退出吗?")});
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
    CTarvexDlg& w = *rig->window;
    // A connect read only reads: closing then asks nothing.
    {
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
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    rig->programmer->AddFault({SimFaultKind::Status, rig->programmer->ExchangeCount() + 2});
    bool closed = false;
    m_messages.onShow = [&](const MessageRecorder::Entry& entry) {
        // The worker waits for this box while the window closes.
        if (entry.caption == QStringLiteral("错误")) {
            closed = rig->window->close();
        }
    };
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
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
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    // The cable comes out at the record write.
    rig->programmer->AddFault({SimFaultKind::Unplug, rig->programmer->ExchangeCount() + 3});
    auto second = std::make_shared<SimProgrammer>(0x1001);
    SeedJob(*second, 5);
    QString pathWhileWaiting;
    bool busyWhileWaiting = false;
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

    QTRY_COMPARE(rig->View()->rowCount(), 9);
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(m_messages.Texts(),
             QStringList{QStringLiteral("数据下载失败 错误码:07,编程器中已没有完整的作业")});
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
    QTest::newRow("no programmer") << 0u << "版本:0.00";
    QTest::newRow("0x0108") << 0x0108u << "版本:1.08";
    QTest::newRow("0x1000") << 0x1000u << "版本:10.00";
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
    QCOMPARE(qAlpha(icon.pixel(1, 1)), 0);

    QTest::mouseClick(Control<QPushButton>(dialog, ids::IDOK), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
}

void TestApp::aboutThroughMenu() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    QString shown;
    InstallModalRunner([&](QDialog& dialog) {
        if (auto* line = Control<QLabel>(dialog, ids::IDC_VERSION_LINE)) {
            shown = line->text();
        }
        return int(QDialog::Accepted);
    });
    Command(*rig->window, ids::ID_HELP_ABOUT)->trigger();
    QCOMPARE(shown, QStringLiteral("版本:10.02"));
}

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
                if (c == QColor(Qt::red)) {
                    ++red;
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
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("界面语言将在下次启动时更改。")});
    // Nothing changes before the next start.
    QCOMPARE(rig->Button(ids::IDC_OPEN)->text(), QStringLiteral("打开..."));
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
    for (QDialog* dialog :
         std::initializer_list<QDialog*>{&about, &manual, &options, &address, &firmware, &batch}) {
        CollectTexts(*dialog, texts);
    }
    // And the boxes: a question, a refusal, a numbered failure.
    m_messages.answer = false;
    w.findChild<QCheckBox*>(ids::ControlName(ids::IDC_LOCK_CHIP))->setChecked(true);
    w.OnLockChip();
    Control<QLineEdit>(options, ids::IDC_ROLLING_ADDRESS)->setText(QStringLiteral("1"));
    options.accept();
    // The batch dialog's read of the window's programmer holds its session.
    QTRY_VERIFY_WITH_TIMEOUT(!w.Session()->Busy(), kJobWaitMs);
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
        QStringLiteral("\\b(Tarvex|STM32[FL]\\dXX|GND|SWCLK|SWDIO|LED|hex|bin|HEX|MB|"
                       "elf|axf|out|srec|mot|demo|app|English|Qt|sim|dev|hidraw)\\b"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    QStringList untranslated;
    for (const QString& text : std::as_const(texts)) {
        if (english) {
            if (!text.startsWith(QStringLiteral("中文")) && text.contains(han)) {
                untranslated << text;
            }
        } else if (QString(text).remove(kept).contains(word)) {
            untranslated << text;
        }
    }
    untranslated.removeDuplicates();
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral(" | "))));
    QVERIFY(texts.size() > 100);
}

QTEST_MAIN(TestApp)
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
    bool driven = false;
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
        QCOMPARE(start->text(), QStringLiteral("停止"));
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
                 QStringLiteral("数据下载失败 错误码:12,编程器中已没有完整的作业"));
        const QString pulled = BatchCell(*dialog, 2, CBatchDlg::COL_RESULT);
        QVERIFY2(pulled.startsWith(QStringLiteral("数据下载失败 错误码:1")) &&
                     pulled.endsWith(QStringLiteral(" (已拔出)")),
                 qPrintable(pulled));
        QCOMPARE(BatchCell(*dialog, 3, CBatchDlg::COL_RESULT), QStringLiteral("文件数据下载完毕"));
        QCOMPARE(BatchCell(*dialog, 0, CBatchDlg::COL_JOB), QStringLiteral("line.hex"));
        QCOMPARE(Control<QLabel>(*dialog, ids::IDC_BATCH_NOTE)->text(),
                 QStringLiteral("2 台成功, 2 台失败"));
        driven = true;
        dialog->reject();
    };
    InstallModalRunner([&](QDialog& d) {
        if (auto* dialog = qobject_cast<CBatchDlg*>(&d)) {
            drive(dialog);
        }
        return 0;
    });
    batch->trigger();
    InstallModalRunner({});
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
    // A fresh programmer leaves the series list without a selection: stored as 0xFF.
    QCOMPARE(download["series"].toInt(), 0xFF);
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
