// The firmware dialog: its progress readout and the update.
#include "test_app.h"

// ---- firmware update ------------------------------------------------------

void TestApp::progressText_data() {
    QTest::addColumn<uint>("position");
    QTest::addColumn<uint>("total");
    QTest::addColumn<qint64>("remainingMs");
    QTest::addColumn<QString>("text");

    // A remaining time of -1 stands for one not known yet, so the text is the percentage alone.
    QTest::newRow("start, time unknown") << 0u << 1004u << qint64(-1) << "0%";
    // 62000 ms is 62 s, shown as 1:02 with the seconds padded to two digits.
    QTest::newRow("minutes and seconds") << 45u << 100u << qint64(62000) << "45%  剩余 1:02";
    // Rounded up: 1 ms left still reads 0:01, so a running job does not claim that no time is
    // left.
    QTest::newRow("part of a second counts as one") << 10u << 100u << qint64(1) << "10%  剩余 0:01";
    // One of three is cut to 33%. 3723000 ms is 3723 s, or 3600 + 2 * 60 + 3, and the minutes are
    // padded too once hours are shown.
    QTest::newRow("hours") << 1u << 3u << qint64(3723000) << "33%  剩余 1:02:03";
    QTest::newRow("done shows no time") << 1004u << 1004u << qint64(0) << "100%";
    // A total of 0 counts as complete and must not be used as a divisor.
    QTest::newRow("empty job") << 0u << 0u << qint64(-1) << "100%";
}

void TestApp::progressText() {
    QFETCH(uint, position);
    QFETCH(uint, total);
    QFETCH(qint64, remainingMs);
    QFETCH(QString, text);
    QCOMPARE(ProgressText(position, total, remainingMs), text);
}

// Starts a 64 KiB download, cancels it with the same button that started it, then runs the
// download again in the same window. The second run shows that a cancel leaves neither the link
// nor the window in a state that blocks the next job.
void TestApp::downloadCancel() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    LoadThroughOpen(*rig, WriteFile("long.hex", HexFile(0x08000000, Pattern(64 * 1024))));
    // Slows the simulated programmer so that the job is still running when the checks below look
    // at it. At full speed it could end before the second click, which would then start a download
    // instead of cancelling one.
    rig->programmer->SetLatencyMicroseconds(2000);
    QPushButton* button = rig->Button(ids::IDC_DOWNLOAD);
    auto* readout = w.findChild<QLabel*>(QStringLiteral("progressText"));
    QVERIFY(readout);

    QTest::mouseClick(button, Qt::LeftButton);
    // Waits until the bar has moved, so that the cancel lands in the middle of the transfer and
    // not ahead of it.
    QTRY_VERIFY(Control<QProgressBar>(w, ids::IDC_PROGRESS)->value() > 0);
    QCOMPARE(button->text(), QStringLiteral("取消(&C)"));
    QVERIFY(button->isEnabled());
    // The time left shows once the job has run a moment.
    QTRY_VERIFY(readout->text().contains(QStringLiteral("剩余")));
    // While the job runs, this button is the cancel. It has to go disabled within the click
    // itself, so the next line checks it without waiting; the job ends later, when the worker has
    // noticed the request.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);

    // The cancel is the only message: no failure and no completion may be reported beside it.
    QCOMPARE(m_messages.Texts(),
             QStringList{QString::fromStdString(JobAreaMessage(MSG_CANCELLED, true))});
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("信息"));
    // The view no longer shows the job the cancel erased.
    QCOMPARE(rig->View()->rowCount(), 1);
    QCOMPARE(rig->Row("作业"), QStringLiteral("作业区已擦除,编程器中没有作业"));
    QCOMPARE(button->text(), QStringLiteral("编程(&P)..."));
    QVERIFY(button->isEnabled());
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QVERIFY(exchanges < 7 + 2048);
    // A cancel ends the job, not the connection.
    QVERIFY(rig->window->Link()->IsOpen());

    // The link serves the next job at once.
    m_messages.entries.clear();
    // Full speed again, as this run is meant to reach its end.
    rig->programmer->SetLatencyMicroseconds(0);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    // 64 * 1024 bytes, the whole file and not just what the cancelled run had left to send.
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
    // The rows are built from the carried image's own version, so they stay right when that image
    // is replaced: w is current and w - 1 is older.
    const uint32_t w = CarriedFirmware().Version();
    const auto label = [](uint32_t word) {
        return QStringLiteral("固件版本:") + QString::fromStdString(FormatVersion(word));
    };
    const QString carried = label(w);
    const QString older = label(w - 1);
    // No question is expected here. The answer would matter only if one were asked, and the
    // message list would then no longer match.
    QTest::newRow("older firmware is replaced")
        << w - 1 << true << 0 << QStringList{done} << carried << w << true << false;
    QTest::newRow("current firmware, No")
        << w << false << 0 << QStringList{current} << carried << w << false << true;
    QTest::newRow("current firmware, Yes")
        << w << true << 0 << QStringList{current, done} << carried << w << true << true;
    // The version word is already current but the area does not hold the image. The answer is No,
    // so the update can only go through if the dialog does not ask.
    QTest::newRow("half-written firmware is updated without the question")
        << w << false << 0 << QStringList{QString::fromUtf8(MSG_FIRMWARE_INCOMPLETE), done}
        << carried << w << true << false;
    // The kind is stored plus one because 0 means no fault. The refused erase must leave the old
    // version in the label, in the window and in the programmer.
    QTest::newRow("erase refused") << w - 1 << true << int(SimFaultKind::Status) + 1
                                   << QStringList{QStringLiteral("固件更新失败 错误码:03")} << older
                                   << w - 1 << false << false;
}

// Opens the dialog through the help menu with a modal runner in place of its own event loop. The
// runner clicks through the update and notes the first things that differ in `problem`, because
// QVERIFY and QCOMPARE return without a value and so cannot be used in a lambda that returns int.
// The verdict is given after the menu command has returned.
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
        // Set separately from the area above, which is what lets a row pair the current version
        // with an area that lacks the image.
        p.SetFirmwareVersionWord(firmwareWord);
    });
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(rig->window->FirmwareVersion(), firmwareWord);
    // The fault is placed one past the exchanges made so far, so it must be added after the window
    // has finished connecting. Added earlier, it would hit the connection and not the update.
    if (eraseFault != 0) {
        rig->programmer->AddFault(
            {SimFaultKind(eraseFault - 1), rig->programmer->ExchangeCount() + 1});
    }
    m_messages.answer = answer;
    const FirmwareImage image = CarriedFirmware();
    // Offset at which the last chunk starts. Taking one off first matters when the size is an
    // exact multiple: with chunks of 32, for example, a size of 96 gives 95 / 32 * 32 = 64, not
    // 96, and a size of 100 gives 96.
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
        // Without this flag a menu command that opened nothing would leave `problem` empty and
        // pass.
        ran = true;
        // The runner replaces the modal loop, so the dialog has to be shown here.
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
        // Runs the event loop while waiting, which lets the worker's results reach the dialog.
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
    // The menu is never really opened, so its signal is sent by hand, giving the window the chance
    // to bring the entries up to date before one is triggered.
    emit help->aboutToShow();
    Command(*rig->window, ids::ID_HELP_FIRMWARE)->trigger();

    QVERIFY(ran);
    QCOMPARE(problem, QString());
    QCOMPARE(m_messages.Texts(), messages);
    for (const MessageRecorder::Entry& e : m_messages.entries) {
        // The question is known by its text and a failure by its icon; what remains is plain
        // information. The caption has to follow from that.
        const bool question = e.text == QString::fromUtf8(MSG_FIRMWARE_CURRENT);
        const bool failure = e.icon == MessageIcon::Error;
        QCOMPARE(e.caption, question  ? QStringLiteral("提示")
                            : failure ? QStringLiteral("错误")
                                      : QStringLiteral("信息"));
        // The messages belong to the firmware dialog, not to the main window behind it.
        QCOMPARE(e.ownerName, ids::ControlName(ids::IDD_FIRMWARE));
    }
    QCOMPARE(rig->window->FirmwareVersion(), firmwareAfter);
    // Read from the programmer itself, so a window that only changed its own display would not
    // pass.
    QCOMPARE(rig->programmer->FirmwareVersionWord(),
             written ? CarriedFirmware().Version() : firmwareWord);
    if (written) {
        const FirmwareImage carried = CarriedFirmware();
        QVERIFY(std::equal(carried.data, carried.data + carried.size,
                           rig->programmer->FirmwareArea().begin()));
    }
    QVERIFY(!rig->window->IsBusy());
}

// Tries to close the dialog in several ways during an update, then once more after it. The
// attempts are made from inside a message, when the update is known to be under way, and the
// results are kept in flags that are checked once the update has ended.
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
        // Each of these reaches the dialog by a different route: a direct call, the Escape key,
        // the cancel button and the window's close. Blocking only the button would leave the
        // others open.
        dialog.reject();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::mouseClick(Control<QPushButton>(dialog, ids::IDCANCEL), Qt::LeftButton);
        dialog.close();
        // Both are needed: the dialog must still be visible, and the update must not have been
        // dropped to keep it so.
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
    // The same key that was refused during the update closes the dialog now.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
}
