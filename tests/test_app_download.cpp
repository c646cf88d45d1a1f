// The window's files and downloads: opening and dropping images, the
// rolling-code options, the job options panel and the download itself.
#include "test_app.h"

// ---- opening and dropping files -------------------------------------------

void TestApp::openFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("typedAddress");  // null: the dialog is cancelled
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<uint32_t>("loadAddress");
    QTest::addColumn<QString>("message");

    // Pattern(18) is deliberately not a whole number of words. The checks here expect the window
    // to keep the length at 18, while the download test below relies on the same size to see
    // padding up to 20.
    const QByteArray hex = HexFile(0x08000000, Pattern(18));
    QByteArray badHex = hex;
    badHex[badHex.indexOf("\r\n:10") - 1] = 'F';  // spoils a checksum
    QTest::newRow("hex") << "app.hex" << hex << QString() << true << 0x08000000u << QString();
    QTest::newRow("hex in upper case") << "Test.HEX" << HexFile(0x08004000, Pattern(18))
                                       << QString() << true << 0x08004000u << QString();
    QTest::newRow("bin at a typed address")
        << "image.bin" << Pattern(18) << "8004000" << true << 0x08004000u << QString();
    // An empty string is not a null one: "" clears the box and presses OK, which must fall back to
    // 0x08000000, while QString() in the next row makes the runner cancel the dialog. The test
    // separates the two with isNull, so isEmpty would not do there.
    QTest::newRow("bin with an empty address")
        << "image.bin" << Pattern(18) << "" << true << 0x08000000u << QString();
    // Cancelling is the user's own choice, so nothing is loaded and no message is expected, unlike
    // the unsupported type and the bad checksum, which both raise an error box.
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

// Presses the real open button with both dialogs replaced: the chooser returns the prepared path
// and records the filter it was given, and the modal runner plays the user in the address dialog.
// The outcome is then read from the window's controls and from its image, so that the two cannot
// disagree unnoticed.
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
    // The callback captures by reference, so filter and path have to be declared before it and
    // stay alive while the click below runs.
    InstallOpenFileChooser([&](QWidget*, const QString& f) {
        filter = f;
        return path;
    });
    int addressDialogs = 0;
    InstallModalRunner([&](QDialog& dialog) {
        auto* address = qobject_cast<CAddressDlg*>(&dialog);
        // A dialog of another type is rejected without being counted, so it cannot pass for the
        // address question in the comparison of addressDialogs.
        if (!address) {
            return int(QDialog::Rejected);
        }
        ++addressDialogs;
        dialog.show();
        auto* edit = Control<QLineEdit>(dialog, ids::IDC_START_ADDRESS);
        // QCOMPARE returns without a value when it fails, so it cannot stand in a lambda that
        // returns int. A wrong proposal is instead turned into a cancel, and the test then fails
        // further down because nothing was loaded.
        if (edit->text() != QStringLiteral("08000000") || typedAddress.isNull()) {
            dialog.reject();
        } else {
            // The box opens with the proposed address in it. Without clearing, the typed digits
            // would be added to that text rather than replace it. Key clicks, unlike setText, also
            // pass through the box's own key handling.
            edit->clear();
            QTest::keyClicks(edit, typedAddress);
            QTest::mouseClick(Control<QPushButton>(dialog, ids::IDOK), Qt::LeftButton);
        }
        return dialog.result();
    });

    QTest::mouseClick(rig->Button(ids::IDC_OPEN), Qt::LeftButton);

    QCOMPARE(filter, QStringLiteral("映像文件(*.hex *.bin *.elf *.axf *.out *.srec *.s19 *.s28 "
                                    "*.s37 *.mot);;所有文件(*);;hex文件(*.hex);;"
                                    "bin文件(*.bin);;elf文件(*.elf *.axf *.out);;"
                                    "srec文件(*.srec *.s19 *.s28 *.s37 *.mot)"));
    // The question belongs to raw binaries, which carry no address of their own. HEX and S-record
    // files bring theirs, so a dialog for them would be as wrong as a missing one for a .bin file.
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
    // The image data is compared only on success, where 18 bytes are known to be there. On failure
    // the length of 0 is the whole check, and the data pointer is left alone.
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

    // The damage sits in the end-of-file record, whose checksum FF becomes FE, so the data records
    // ahead of it are still good. A loader that stored data as it parsed would by then have
    // replaced the old image. The 40 bytes also differ from the 18 of the good file, which makes
    // such a leak visible in the length.
    QByteArray bad = HexFile(0x08000000, Pattern(40));
    bad.replace(":00000001FF", ":00000001FE");
    QTest::newRow("hex failing its checksum") << "broken.hex" << bad << true;
    QTest::newRow("bin, address cancelled") << "other.bin" << Pattern(64) << false;
    QTest::newRow("unsupported type") << "other.txt" << Pattern(64) << true;
}

// Loads a good image, then tries a second file that must fail in one of three ways, and checks
// that path, name, button, length, address and bytes are still those of the first. A load has to
// succeed completely before it may replace what the window holds.
void TestApp::failedLoadKeepsLoadedImage() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, dialogAccepts);

    auto rig = MakeRig(std::nullopt);
    // The good file is a HEX file, which asks for no address, so it can be loaded before this test
    // installs its modal runner. The checks after the second load compare against this path.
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
    // The download button has to stay enabled, because the earlier image is still loaded and can
    // still be downloaded after the failed attempt.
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
    // Nothing is loaded and no message is expected here. The refusal is made through the drag
    // events themselves, which stay unaccepted when the source does not offer a copy.
    QTest::newRow("move only: refused")
        << QStringList{"drop.hex"} << false << 0u << QString() << int(Qt::MoveAction);
    // The expected address is 0x08010000, the value the test's modal runner enters, and not the
    // proposed 0x08000000. The row would fail if the dialog were skipped and the proposal used.
    QTest::newRow("bin asks for the address")
        << QStringList{"drop.bin"} << true << 0x08010000u << QString() << copy;
    // A dropped name without a dot is its own extension.
    QTest::newRow("file named hex")
        << QStringList{"hex"} << true << 0x08000000u << QString() << copy;
    QTest::newRow("S-records") << QStringList{"drop.srec"} << true << 0x08000000u << QString()
                               << copy;
    QTest::newRow("other extension") << QStringList{"drop.txt"} << false << 0u
                                     << QString::fromUtf8(MSG_UNSUPPORTED_TYPE) << copy;
    // Two files are accepted as a drag, since a copy is allowed, yet the drop loads neither of
    // them and shows no message. The acceptance checks follow the allowed actions and not the
    // number of files.
    QTest::newRow("two files") << QStringList{"drop.hex", "drop.bin"} << false << 0u << QString()
                               << copy;
}

// Writes the named files, sends the enter, move and drop events straight to the window, and
// compares the result with the row. No real drag takes place, so the row fully decides which
// actions the source offers.
void TestApp::dropFiles() {
    QFETCH(QStringList, names);
    QFETCH(bool, loaded);
    QFETCH(uint32_t, loadAddress);
    QFETCH(QString, message);
    QFETCH(int, actions);
    const bool copyAllowed = (actions & Qt::CopyAction) != 0;

    QList<QUrl> urls;
    for (const QString& name : names) {
        // The content follows the extension, and whatever matches none of the three gets HEX text.
        // That includes the file named "hex" without a dot, which has to hold valid HEX for its
        // row to load.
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

    // The three events keep a pointer to the mime data and do not own it, so it has to outlive all
    // of them. The same object serves the whole sequence, as it would in a real drag.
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
    // The action is compared only where the event was accepted. For a source that allows both copy
    // and move, the window has to choose the copy itself, because a move would permit the source
    // to delete its file after the drop.
    if (copyAllowed) {
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }
    // Runs events posted during the drop, so that work the window may have put off until after the
    // event is finished before the state below is read.
    QCoreApplication::sendPostedEvents();

    CTarvexDlg& w = *rig->window;
    QCOMPARE(m_messages.Texts(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->isEnabled(), loaded);
    const QString path = urls.front().toLocalFile();
    QCOMPARE(rig->PathBox()->text(), loaded ? path : QString());
    QCOMPARE(w.FileName(), loaded ? names.front() : QString());
    QCOMPARE(w.Image().length, loaded ? 18u : 0u);
    // Rows that load nothing expect address 0 along with length 0, so an address left behind by a
    // refused drop would show up here.
    QCOMPARE(w.Image().loadAddress, loadAddress);
}

void TestApp::typedCharacters_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("hexShown");
    QTest::addColumn<QString>("digitsShown");

    QTest::newRow("letters g x and blank dropped") << "gx ab"
                                                   << "AB"
                                                   << "";
    // The hexadecimal box keeps nine characters, one more than a 32-bit address can have. Typing
    // filters characters and does not limit the value; the length is judged at OK, as the address
    // dialog test shows. In the decimal box just the 0 survives.
    QTest::newRow("mixed case") << "dEad0Beef"
                                << "DEAD0BEEF"
                                << "0";
    // Typing 1, 2, backspace, 3 has to give 13. A filter that let nothing but digits through would
    // swallow the backspace and leave 123.
    QTest::newRow("backspace") << "12\b3"
                               << "13"
                               << "13";
    // The x and the minus sign are dropped and the digits around them stay: "0x-1f" becomes 01F in
    // the address box and 01 in the decimal box, where f is no digit either.
    QTest::newRow("prefix and sign") << "0x-1f"
                                     << "01F"
                                     << "01";
}

// Types the same keys into two boxes with different filters: the address box, which takes
// hexadecimal digits and shows them in upper case, and the initial value of the rolling code,
// which takes decimal digits.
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
    // The rolling-code fields start disabled, and a disabled widget ignores key events. Without
    // this click the box would stay empty, and the first row, which expects an empty text, would
    // pass for the wrong reason.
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
    // Text that holds no number is accepted and the proposal is kept, exactly as for an empty box.
    // A refusal is reserved for text that is too long, as in the last row.
    QTest::newRow("no number keeps the proposal") << "zz" << true << 0x08000000u;
    QTest::newRow("eight digits") << "FFFFFFFF" << true << 0xFFFFFFFFu;
    // The dialog stays open, and its address is still the proposal 0x08000000, not a value cut
    // down to 32 bits such as 0x23456789.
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
    // Return in the edit box stands for OK, so this also checks that the dialog reacts to the key
    // without a click on the button.
    QTest::keyClick(edit, Qt::Key_Return);

    QCOMPARE(dialog.isVisible(), !accepted);
    // A refused dialog has not been finished, so its result is still the initial 0. That is also
    // the value of Rejected, which is why the visibility is checked separately above.
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : 0);
    QCOMPARE(dialog.Address(), address);
    if (accepted) {
        QVERIFY(m_messages.entries.isEmpty());
    } else {
        QCOMPARE(m_messages.Texts(), QStringList{QString::fromUtf8(MSG_ADDRESS_RANGE)});
        QCOMPARE(m_messages.entries.front().caption, QStringLiteral("信息"));
        QCOMPARE(m_messages.entries.front().icon, MessageIcon::Exclamation);
        // The message must belong to the dialog and not to the main window, so that the box
        // appears over the dialog the user is about to correct.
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
    // The id is printed on failure, since the same check runs for five controls and the bare
    // condition would not tell which one failed.
    for (int id : five) {
        QVERIFY2(!Control<QWidget>(dialog, id)->isEnabled(), qPrintable(QString::number(id)));
    }
    QTest::mouseClick(enable, Qt::LeftButton);
    for (int id : five) {
        QVERIFY2(Control<QWidget>(dialog, id)->isEnabled(), qPrintable(QString::number(id)));
    }
    // A second click has to disable the fields again and leave their contents alone. The address
    // compared afterwards must still read 08004000.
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
    // The stored format combines both lists: the width index sits in the low two bits and the
    // order index adds 4. One byte big-endian is 0 + 4 = 0x04, three bytes little-endian is 2 + 0
    // = 0x02, and four bytes big-endian is 3 + 4 = 0x07.
    QTest::addColumn<int>("storedFormat");

    const QString align = QString::fromUtf8(MSG_ROLLING_ALIGNMENT);
    const QString range = QString::fromUtf8(MSG_ROLLING_ADDRESS_RANGE);
    QTest::newRow("misaligned") << true << "8004001"
                                << "0"
                                << "1" << 3 << 0 << align << 0u << 0;
    QTest::newRow("nine characters") << true << "123456789"
                                     << "0"
                                     << "1" << 3 << 0 << range << 0u << 0;
    // The address is checked even with the rolling code switched off. 0x8004002 is even but no
    // multiple of four, so this row also shows that an alignment of two is not enough.
    QTest::newRow("disabled still checked") << false << "8004002"
                                            << "0"
                                            << "1" << 3 << 0 << align << 0u << 0;
    QTest::newRow("1 Byte big-endian") << true << "20000000"
                                       << "100"
                                       << "2" << 0 << 1 << QString() << 0x20000000u << 0x04;
    QTest::newRow("3 Byte little-endian") << true << "8004000"
                                          << "5"
                                          << "1" << 2 << 0 << QString() << 0x08004000u << 0x02;
    // 0xFFFFFFFC is the highest multiple of four in 32 bits, and a four-byte value there ends
    // exactly at 0xFFFFFFFF. It guards against a range check that overflows when it adds the
    // width.
    QTest::newRow("4 Byte big-endian") << true << "FFFFFFFC"
                                       << "0"
                                       << "1" << 3 << 1 << QString() << 0xFFFFFFFCu << 0x07;
    // Here an empty address means 0, while the address dialog keeps its proposal for an empty box.
    // The two dialogs must not be made to share one rule by accident.
    QTest::newRow("empty address is 0") << true << ""
                                        << "0"
                                        << "1" << 3 << 0 << QString() << 0u << 0x03;
    // Switching the rolling code off clears the flag and nothing else: address, initial value,
    // step and format are still stored, so the user finds them again after switching it back on.
    QTest::newRow("disabled stores flags 0") << false << "8004000"
                                             << "7"
                                             << "3" << 1 << 0 << QString() << 0x08004000u << 0x01;
}

// Fills in the dialog from the row, presses OK and takes one of two paths. A refusal must show its
// message, keep the dialog open and leave the settings untouched; an acceptance must close it and
// write every field to the settings object passed to the constructor.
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
    // setText and setCurrentIndex also work on disabled controls and do not pass through the key
    // filter. That lets the rows with the rolling code off, and the one with nine characters, set
    // the fields directly.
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
        // The settings have to equal a default object as a whole. A dialog that wrote its fields
        // one at a time and stopped at the bad address would fail here.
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
    // An address other than the default makes the final comparison tell two mistakes apart from
    // success: storing the refused input, and resetting the settings to their defaults on cancel.
    rolling.address = 0x08001000;
    COptionsDlg dialog(rolling);
    dialog.show();
    QTest::mouseClick(Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE), Qt::LeftButton);
    Control<QLineEdit>(dialog, ids::IDC_ROLLING_ADDRESS)->setText(QStringLiteral("8004002"));
    // A step of 9 is a valid value entered next to a bad address. It must be thrown away with the
    // rest when the dialog is cancelled.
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

// Opens the dialog twice through the menu action. The first visit enables the rolling code and
// stores 42; the second must show what the window kept and is then cancelled, which must not
// change it.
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
            // The findings are kept in a flag and verified after the trigger, because a failing
            // QVERIFY could not return from this lambda, which has to give the dialog's result.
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
    // A click on read protection has to clear the lock in both directions, on checking and on
    // unchecking. setChecked prepares the lock without emitting clicked, and the empty message
    // list at the end confirms that no question was asked on the way.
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

    // The two boxes exclude each other when the user confirms: Yes keeps the lock and clears read
    // protection. No takes the lock back and leaves read protection as it was.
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
    // The answer has to be set before the click, since the recorder replies while the click is
    // still being handled.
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
    // Switching the limit off disables the box and keeps its text, so the number is back when the
    // limit is switched on again. The download test covers what such a leftover count means for a
    // job.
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
    // The serial range in the last column follows from the limit: starting at 0 with step 1, seven
    // chips take the numbers 0 to 6, that is 0 + (7 - 1) * 1.
    QTest::newRow("full erase, limit 7, STM32L1XX, rolling code")
        << true << true << "7" << 6 << true << "|校验数据|擦除全片|编程次数"
        << "7"
        << "STM32L1XX"
        << "地址:0x8004000 起始:0 数值:0 步进:1 序列号:0 … 6";
    // With the limit off the view shows no count, yet the 12 left in the box is still written to
    // the job record, as the check on the stored byte proves.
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
    // Waits until the window has finished the work it starts with a programmer attached, so that
    // the click on the download button starts a job and does not cancel one.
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
            // Enabling is enough here. The other fields keep their defaults, and those are the
            // values the expected options row spells out.
            Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE)->click();
            Control<QPushButton>(dialog, ids::IDOK)->click();
            return dialog.result();
        });
        w.OnOptions();
        QCOMPARE(w.Rolling().flags, uint16_t(1));
    }

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    // While it runs, button 4 cancels it rather than starting another.
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->text(), QStringLiteral("取消(&C)"));
    QVERIFY(!rig->Button(ids::IDC_OPEN)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(rig->Button(ids::IDC_DOWNLOAD)->text(), QStringLiteral("编程(&P)..."));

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
    // 18 bytes are rounded up to whole 32-bit words, which gives 20. The progress bar below counts
    // the same padded length, not the file's.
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
    // One byte of the record is compared, so a count used in the rows has to stay below 256 for
    // this check to hold.
    QCOMPARE(int(storage[STORE_JOB_RECORD + 4]), count.toInt());
    // The padding must not find its way back into the window's own image, or a second download
    // would start from a changed length.
    QCOMPARE(w.Image().length, 18u);
}

void TestApp::downloadFailure_data() {
    QTest::addColumn<SimFaultKind>("kind");
    QTest::addColumn<int>("exchange");  // counted from the download's first
    QTest::addColumn<QString>("message");
    // What the view shows afterwards: the stored job's name as read again,
    // or, once the old job is gone and the new one is not whole, what the
    // programmer holds instead.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("held");
    QTest::addColumn<int>("sent");  // exchanges before the box

    const QString none = QStringLiteral("<no row 名称>");
    // Exchanges of an 18-byte image: job-area erase, image erase, record,
    // name, one chunk, CRC, record read, name read.
    const QString noJob = QStringLiteral("编程器中已没有完整的作业");
    const QString cleared = QStringLiteral("作业区已擦除,编程器中没有作业");
    // The first exchange fails before anything was erased, so the old job is still whole: the view
    // shows a.hex again and the message says nothing about a lost job.
    QTest::newRow("job area erase write") << SimFaultKind::Write << 1 << "数据下载失败 错误码:01"
                                          << "a.hex" << QString() << 1;
    // By the second exchange the old job area is gone, but no part of the new record exists yet.
    // The download stops after exactly 2 exchanges without a further erase, and the view reports
    // that no complete job is held.
    QTest::newRow("image erase refused")
        << SimFaultKind::Status << 2 << "数据下载失败 错误码:06," + noJob << none << noJob << 2;
    // From the record write on the job area is erased again before the box.
    QTest::newRow("record refused")
        << SimFaultKind::Status << 3 << "数据下载失败 错误码:09," + cleared << none << cleared << 4;
    QTest::newRow("chunk response lost")
        << SimFaultKind::Read << 5 << "数据下载失败 错误码:14," + cleared << none << cleared << 6;
    QTest::newRow("CRC differs") << SimFaultKind::Crc << 6 << "数据校验错误," + cleared << none
                                 << cleared << 7;
    // The job was written and its CRC matched before the read-back failed, so nothing is erased.
    // The view has to show the new name, app.hex, despite the error box.
    QTest::newRow("name read back lost") << SimFaultKind::Read << 8 << "数据上传失败 错误码:21"
                                         << "app.hex" << QString() << 8;
}

// Starts with a job already in the programmer, plants one fault in the coming download and checks
// three things: the message, how many exchanges ran before it, and what the view says the
// programmer holds afterwards.
void TestApp::downloadFailure() {
    QFETCH(SimFaultKind, kind);
    QFETCH(int, exchange);
    QFETCH(QString, message);
    QFETCH(QString, name);
    QFETCH(QString, held);
    QFETCH(int, sent);

    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 2); });
    QTRY_VERIFY(!rig->window->IsBusy());
    QCOMPARE(rig->Row("名称"), QStringLiteral("a.hex"));
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    // The fault's position is absolute, counted over the whole life of the simulated programmer.
    // Exchange 1 of the download is therefore the present count plus 1, and the fault has to be
    // added after the window has gone idle, or its own reads would shift the position.
    rig->programmer->AddFault({kind, rig->programmer->ExchangeCount() + uint64_t(exchange)});
    const uint64_t before = rig->programmer->ExchangeCount();
    uint64_t atMessage = 0;
    // The count is taken at the moment the box appears. Taken after the job it would include the
    // exchanges the window makes later to read the stored job again for the view.
    m_messages.onShow = [&](const MessageRecorder::Entry&) {
        atMessage = rig->programmer->ExchangeCount();
    };

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig->window->IsBusy(), kJobWaitMs);

    QCOMPARE(m_messages.Texts(), QStringList{message});
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("错误"));
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Error);
    // The job stopped at its failure, and button 4 is back after every ending.
    QCOMPARE(atMessage, before + uint64_t(sent));
    QVERIFY(rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
    QVERIFY(rig->Button(ids::IDC_OPEN)->isEnabled());
    // The view tells what the programmer holds now, not what it held before.
    QCOMPARE(rig->Row("名称"), name);
    if (!held.isEmpty()) {
        QCOMPARE(rig->Row("作业"), held);
    }
}

// The English window shows the value the download reported in the table's
// English words: the box, its caption and what the view says is held.
void TestApp::downloadFailureInEnglish() {
    // The language is installed before the window is created. The guard restores Chinese even when
    // a comparison returns early, and because it is declared before the rig, the window is
    // destroyed first.
    InstallLanguage(UiLanguage::English);
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 2); });
    QTRY_VERIFY(!rig->window->IsBusy());
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    // This is the same fault as the row for a refused image erase, the second exchange of the
    // download, so both languages are checked against one outcome.
    rig->programmer->AddFault({SimFaultKind::Status, rig->programmer->ExchangeCount() + 2});

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig->window->IsBusy(), kJobWaitMs);

    QCOMPARE(m_messages.Texts(),
             QStringList{QStringLiteral("Data download failed, error code 06. The programmer "
                                        "now holds no complete job.")});
    QCOMPARE(m_messages.entries.front().caption, QStringLiteral("Error"));
    QCOMPARE(rig->Row("Job"), QStringLiteral("The programmer holds no complete job"));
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
    // This file is valid HEX with a correct checksum but carries no data, so it has to be refused
    // for being empty and not as a format error.
    QTest::newRow("HEX of only its end-of-file record")
        << "eof.hex" << QByteArray(":00000001FF\n") << QString::fromUtf8(MSG_IMAGE_EMPTY);
}

void TestApp::downloadRefusesOversizedImage() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    // The BIN rows ask for an address first. Accepting the proposal lets the load go on to the
    // size check; a cancel would end it without the message under test.
    InstallModalRunner([](QDialog& dialog) {
        dialog.accept();
        return dialog.result();
    });
    const uint64_t before = rig->programmer->ExchangeCount();
    // Refused at load, where the user is, not at 编程.
    LoadThroughOpen(*rig, WriteFile(name, content));
    QCOMPARE(m_messages.Texts().size(), 1);
    // The message has two lines, a fixed first one and the reason below it. The reason is searched
    // for the expected text and not compared whole, so its other wording may change.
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
    // An unchanged count proves that the image was judged without a single exchange with the
    // programmer.
    QCOMPARE(rig->programmer->ExchangeCount(), before);
}

// A toolchain's ELF output often has no extension; its content names its
// type, and the window downloads what it loaded.
void TestApp::downloadElfNamedByContent() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    CTarvexDlg& w = *rig->window;
    QFile elf(QStringLiteral(TARVEX_TEST_DATA "/cortexm/app.elf"));
    QVERIFY(elf.open(QIODevice::ReadOnly));
    QFile bin(QStringLiteral(TARVEX_TEST_DATA "/cortexm/app.bin"));
    QVERIFY(bin.open(QIODevice::ReadOnly));
    // The flat binary beside the ELF file is the reference: the loaded length and the bytes that
    // end up in storage are both compared with it.
    const QByteArray image = bin.readAll();
    LoadThroughOpen(*rig, WriteFile("firmware", elf.readAll()));
    QCOMPARE(m_messages.Texts(), QStringList());
    QCOMPARE(w.Image().length, uint32_t(image.size()));

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    QCOMPARE(rig->Row("名称"), QStringLiteral("firmware"));
    QCOMPARE(rig->Row("地址"), QStringLiteral("0x08000000"));
    // The row shows the padded length, so this comparison needs the reference file's size to be a
    // multiple of four.
    QCOMPARE(rig->Row("长度"), QString::number(image.size()));
    const std::vector<uint8_t> storage = rig->programmer->Storage();
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(storage.data()), image.size()), image);
}

// Presses download with a fully prepared job but no programmer attached. The user must get that
// one message, and the attempt must leave no trace: no line in the log and no serial number used
// up.
void TestApp::downloadWithoutProgrammer() {
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("jobs.jsonl");
    w.SetJobLog(JobLog(logPath.toStdString()));
    // Through a job file, whose numbers must stay unused.
    const QString image = WriteFile("app.hex", HexFile(0x08000000, Pattern(18)));
    const QString jobPath = m_dir.filePath("none.tarvexjob");
    // Starts with no file at this path, so the job read back at the end is the one written here.
    QFile::remove(jobPath);
    JobFile job;
    std::string error;
    QVERIFY2(PinImage(jobPath.toStdString(), image.toStdString(), job, error), error.c_str());
    // These fields are set after PinImage, which takes the job by reference, and before the file
    // is written. The rolling code and the count limit make this a job that would use up serial
    // numbers if it ran.
    job.rolling.flags = ROLLING_ENABLED;
    job.rolling.address = 0x0807FF00;
    job.options.countLimit = true;
    job.options.countText = "10";
    job.nextSerial = 100;
    QVERIFY2(WriteNewJobFile(jobPath.toStdString(), job, error), error.c_str());
    QVERIFY(w.OpenJobFile(jobPath));
    // Said first, before the series is asked for (none is chosen here).
    Control<QComboBox>(w, ids::IDC_SERIES)->setCurrentIndex(-1);
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("未找到编程器")});
    QVERIFY(rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
    QVERIFY(LogLines(logPath).isEmpty());
    // The job is read again from disk, not from the window. Had numbers been reserved before the
    // programmer was looked for, the file would hold a next serial other than 100.
    const std::optional<JobFile> after = ReadJobFile(jobPath.toStdString(), error);
    QVERIFY2(after, error.c_str());
    QCOMPARE(after->nextSerial, int64_t(100));
}
