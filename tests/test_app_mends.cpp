// The window's mends: what it shows is what it programs, its inputs are
// refused rather than cut, it speaks one language, and it tells the truth
// about what the programmer holds after every job.

#include "test_app.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTimer>

#include "app/core_text.h"

namespace {

// Matches a single character of the Han script, so one leftover Chinese character is enough to
// find an untranslated text. The expression is compiled once, on first use.
const QRegularExpression& Han() {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return han;
}

// English words in a Chinese text, names and marks that stay as they are aside.
bool HasEnglishWords(const QString& text) {
    // The word edges work next to Chinese only because \w covers ASCII letters alone by default:
    // in "HEX校验" an edge lies between X and 校. With Unicode properties switched on, HEX would no
    // longer be removed there.
    static const QRegularExpression kept(
        QStringLiteral("\\b(HEX|ELF|ARM|S-record|MB|STM32[FL]\\dXX)\\b"));
    // Two letters or more make a word, so a single letter used as a mark or unit does not count.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    // remove() changes the string it is called on, hence the copy.
    return QString(text).remove(kept).contains(word);
}

// Why a file did not load, each reason the window tells by itself.
constexpr LoadFailure CORE_LOAD_FAILURES[] = {
    LoadFailure::Missing,          LoadFailure::PermissionDenied,
    LoadFailure::NotRegular,       LoadFailure::TooLarge,
    LoadFailure::ReadError,        LoadFailure::HexFormat,
    LoadFailure::HexChecksum,      LoadFailure::BelowLoadAddress,
    LoadFailure::OverCapacity,     LoadFailure::SrecFormat,
    LoadFailure::SrecChecksum,     LoadFailure::SrecCount,
    LoadFailure::ElfNotElf,        LoadFailure::Elf64,
    LoadFailure::ElfBigEndian,     LoadFailure::ElfHeader,
    LoadFailure::ElfNotExecutable, LoadFailure::ElfNotArm,
    LoadFailure::ElfOutsideFile,   LoadFailure::ElfNoLoadable,
    LoadFailure::ElfOverlap,       LoadFailure::PastAddressSpace,
    LoadFailure::SrecOverlap,
};

}  // namespace

// ---- what it shows is what it programs -------------------------------------

void TestApp::pathBoxShowsWhatIsProgrammed() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    const QString path = WriteFile("app.hex", HexFile(0x08000000, Pattern(18)));
    LoadThroughOpen(*rig, path);
    QLineEdit* box = rig->PathBox();
    QVERIFY(box->isReadOnly());
    box->setFocus();
    box->end(false);
    QTest::keyClicks(box, QStringLiteral("x.hex"));
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->text(), path);

    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig->window->IsBusy(), kJobWaitMs);
    QCOMPARE(rig->Row("名称"), QStringLiteral("app.hex"));
}

// ---- the rolling-code dialog refuses what cannot work --------------------

void TestApp::optionsRefuseWhatCannotWork_data() {
    // The rows sit on both sides of each limit. The largest initial value is what the width can
    // hold, 255 for 1 byte or 16777215 for 3, but for 4 bytes it stops at 2147483647 because the
    // value is stored as a signed 32-bit number.
    QTest::addColumn<bool>("enable");
    QTest::addColumn<int>("width");  // entry of the width list: bytes - 1
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("answer");      // to a question
    QTest::addColumn<QString>("message");  // empty: none
    QTest::addColumn<bool>("stored");

    const QString zeroStep = QStringLiteral("步进为0时,每个芯片都将写入相同的滚码。是否继续?");
    QTest::newRow("initial past int32")
        << true << 3 << "2147483648"
        << "1" << true << "滚码初值范围 0-2147483647 (宽度4字节)" << false;
    QTest::newRow("initial at int32's end") << true << 3 << "2147483647"
                                            << "1" << true << "" << true;
    // This number does not fit in 64 bits either, so a failed conversion must be reported as out
    // of range and not be taken for 0 or a cut-off value.
    QTest::newRow("initial of 20 digits")
        << true << 3 << "99999999999999999999"
        << "1" << true << "滚码初值范围 0-2147483647 (宽度4字节)" << false;
    QTest::newRow("initial wider than 1 byte")
        << true << 0 << "256"
        << "1" << true << "滚码初值范围 0-255 (宽度1字节)" << false;
    QTest::newRow("initial wider than 3 bytes")
        << true << 2 << "16777216"
        << "1" << true << "滚码初值范围 0-16777215 (宽度3字节)" << false;
    // 65535 is 2^16 - 1, the last value that 2 bytes hold, so it must pass without a message.
    QTest::newRow("initial fills 2 bytes") << true << 1 << "65535"
                                           << "1" << true << "" << true;
    // Switching the rolling code off does not excuse a bad number: 300 does not fit in 1 byte and
    // is refused all the same.
    QTest::newRow("checked while disabled too")
        << false << 0 << "300"
        << "1" << true << "滚码初值范围 0-255 (宽度1字节)" << false;
    QTest::newRow("step past int32")
        << true << 3 << "0"
        << "2147483648" << true << "滚码步进范围 0-2147483647" << false;
    // The two rows for step 0 differ only in the answer: No keeps the dialog open with nothing
    // stored, Yes stores the settings.
    QTest::newRow("step 0, No") << true << 3 << "5"
                                << "0" << false << zeroStep << false;
    QTest::newRow("step 0, Yes") << true << 3 << "5"
                                 << "0" << true << zeroStep << true;
    // With the rolling code off, a step of 0 has no effect on any chip, so there is nothing to
    // ask.
    QTest::newRow("step 0 while disabled asks nothing") << false << 3 << "5"
                                                        << "0" << true << "" << true;
}

// Fills the dialog as a row says, presses OK once and checks three things together: the message,
// whether the dialog closed and what reached the settings object.
void TestApp::optionsRefuseWhatCannotWork() {
    QFETCH(bool, enable);
    QFETCH(int, width);
    QFETCH(QString, initial);
    QFETCH(QString, step);
    QFETCH(bool, answer);
    QFETCH(QString, message);
    QFETCH(bool, stored);

    RollingCodeSettings rolling;
    COptionsDlg dialog(rolling);
    dialog.show();
    if (enable) {
        QTest::mouseClick(Control<QCheckBox>(dialog, ids::IDC_ROLLING_ENABLE), Qt::LeftButton);
    }
    // setText() works on disabled fields too, so rows with the rolling code off can still place
    // their numbers.
    Control<QLineEdit>(dialog, ids::IDC_ROLLING_INITIAL)->setText(initial);
    Control<QLineEdit>(dialog, ids::IDC_ROLLING_STEP)->setText(step);
    Control<QComboBox>(dialog, ids::IDC_ROLLING_WIDTH)->setCurrentIndex(width);
    m_messages.answer = answer;
    QTest::mouseClick(Control<QPushButton>(dialog, ids::IDOK), Qt::LeftButton);

    // The whole list is compared, so a second message or an unexpected one fails as well.
    QCOMPARE(m_messages.Texts(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!message.isEmpty()) {
        const MessageRecorder::Entry& e = m_messages.entries.front();
        const bool question = e.buttons == MessageButtons::YesNo;
        QCOMPARE(e.icon, question ? MessageIcon::Question : MessageIcon::Exclamation);
        // Every chip with one code is a choice made on purpose, never by Enter.
        QCOMPARE(e.defaultNo, question);
        QCOMPARE(e.owner, &dialog);
    }
    // A refusal leaves the dialog open for correction; only accepted input closes it.
    QCOMPARE(dialog.isVisible(), !stored);
    if (!stored) {
        // After a refusal the settings must still equal a fresh object: no field may be stored
        // before all of them have passed.
        QVERIFY(rolling == RollingCodeSettings{});
        return;
    }
    // Only accepted rows get here, so both numbers are at most 2147483647 and the casts lose
    // nothing.
    QCOMPARE(rolling.initialValue, int32_t(initial.toLongLong()));
    QCOMPARE(rolling.step, int32_t(step.toLongLong()));
    // The low two bits of the format hold the width's list index, 0 to 3 for 1 to 4 bytes; the
    // mask drops the other flags.
    QCOMPARE(rolling.format & 3, width);
}

// ---- load failures say why ------------------------------------------------

void TestApp::loadFailureSaysWhy_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // empty name: no file at all
    QTest::addColumn<QString>("message");

    const QByteArray good = HexRecord(0x00, 0, Pattern(16));
    QByteArray badSum = HexRecord(0x00, 0x10, Pattern(16));
    // Changes the last digit before the line's end, which belongs to the checksum. A '0' becomes
    // '1' and anything else becomes '0', so the digit differs whatever it was.
    badSum[badSum.indexOf('\r') - 1] = badSum[badSum.indexOf('\r') - 1] == '0' ? '1' : '0';
    const QByteArray broken = good + badSum + HexRecord(0x01, 0, {});
    const QByteArray noEnd = good;

    QTest::newRow("missing, Chinese") << false << "" << QByteArray() << "加载文件失败\n文件不存在";
    QTest::newRow("missing, English")
        << true << "" << QByteArray() << "The file could not be loaded\nfile not found";
    QTest::newRow("checksum, Chinese")
        << false << "sum.hex" << broken << "加载文件失败\nHEX校验和错误,第2行";
    QTest::newRow("checksum, English")
        << true << "sum.hex" << broken
        << "The file could not be loaded\nHEX checksum error at line 2";
    QTest::newRow("no end record, English")
        << true << "noend.hex" << noEnd
        << "The file could not be loaded\nHEX format error: no end-of-file record";
    // A lone end record is valid HEX, so this is refused for lack of data and not for its format.
    QTest::newRow("empty image, English")
        << true << "empty.hex" << HexRecord(0x01, 0, {})
        << "The file could not be loaded\nThe file holds no data; there is nothing to download";
}

void TestApp::loadFailureSaysWhy() {
    QFETCH(bool, english);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    InstallLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
    // A failed check returns from the test at once; the guard puts Chinese back even then, so
    // later tests do not run in English.
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });

    auto rig = MakeRig(std::nullopt);
    // An empty name leads to a path at which this test writes nothing, which gives the
    // missing-file case.
    const QString path =
        name.isEmpty() ? m_dir.filePath(QStringLiteral("gone.hex")) : WriteFile(name, content);
    LoadThroughOpen(*rig, path);
    QCOMPARE(m_messages.Texts(), QStringList{message});
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Error);
    QCOMPARE(m_messages.entries.front().caption,
             english ? QStringLiteral("Error") : QStringLiteral("错误"));
    // A failed load must leave no image behind, and with no image there is nothing the download
    // button could program.
    QVERIFY(!rig->window->ImageLoaded());
    QVERIFY(!rig->Button(ids::IDC_DOWNLOAD)->isEnabled());
}

// ---- one language at a time -----------------------------------------------

// The window renders the core's values with the table's column of its
// language; none is left Chinese in the English window, and the Chinese
// window keeps the core's words, with no English in them.
void TestApp::coreTextsTranslated() {
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });
    std::vector<Message> shown;
    for (const MessageRow& row : MESSAGE_TABLE) {
        if (row.id == MessageId::None || IsNumbered(row.id) ||
            std::string_view(row.chinese).find('%') != std::string_view::npos) {
            continue;
        }
        shown.push_back(Message::Of(row.id));
    }
    for (MessageId prefix : {MessageId::VersionReadFailed, MessageId::UploadFailed,
                             MessageId::DownloadFailed, MessageId::FirmwareUpdateFailed}) {
        shown.push_back(Message::Numbered(prefix, 7));
    }
    for (MessageId tail : {MessageId::TailNoCompleteJob, MessageId::TailJobAreaCleared,
                           MessageId::TailJobNotWhole}) {
        shown.push_back(Message::Numbered(MessageId::DownloadFailed, 13, tail));
        shown.push_back(Message::Of(MessageId::CrcMismatch, tail));
        shown.push_back(Message::Of(MessageId::Cancelled, tail));
    }
    RecordAsRead record{};
    record[0] = JOB_RECORD_MARK;
    record[3] = 0x3F;  // every option
    record[26] = ROLLING_ENABLED;

    InstallLanguage(UiLanguage::English);
    QStringList chinese;
    for (const Message& message : shown) {
        if (CoreText(message).contains(Han())) {
            chinese << CoreText(message);
        }
    }
    for (const JobViewRow& row : JobViewRows("a.hex", record, 0x1002, WindowLanguage())) {
        for (const std::string& text : {row.label, row.value}) {
            if (QString::fromStdString(text).contains(Han())) {
                chinese << QString::fromStdString(text);
            }
        }
    }
    QCOMPARE(CoreText(Message::Numbered(MessageId::DownloadFailed, 7)),
             QStringLiteral("Data download failed, error code 07"));
    QCOMPARE(
        CoreText(Message::Numbered(MessageId::DownloadFailed, 9, MessageId::TailNoCompleteJob)),
        QStringLiteral("Data download failed, error code 09. The programmer now holds no "
                       "complete job."));
    for (LoadFailure failure : CORE_LOAD_FAILURES) {
        const QString reason = LoadFailureReason(failure, 12);
        if (reason.contains(Han()) || !reason.contains(QLatin1String("12"))) {
            chinese << reason;
        }
    }
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(QStringLiteral(" | "))));

    InstallLanguage(UiLanguage::Chinese);
    QStringList english;
    for (const Message& message : shown) {
        if (CoreText(message) != QString::fromStdString(Render(message))) {
            english << CoreText(message);
        }
    }
    for (const JobViewRow& row : JobViewRows("a.hex", record, 0x1002, WindowLanguage())) {
        // The name is the file's own.
        const std::string text =
            row.labelId == MessageId::ViewName ? row.label : row.label + row.value;
        if (HasEnglishWords(QString::fromStdString(text))) {
            english << QString::fromStdString(text);
        }
    }
    for (LoadFailure failure : CORE_LOAD_FAILURES) {
        const QString reason = LoadFailureReason(failure, 12);
        if (HasEnglishWords(reason) || reason.isEmpty()) {
            english << reason;
        }
    }
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QStringLiteral(" | "))));
}

// ---- the job view after every job on the window's programmer ---------------

void TestApp::jobViewAfterBatch_data() {
    QTest::addColumn<int>("fault");  // exchange of the batch that fails; 0: none
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    // The batch's list reads each programmer when it opens, its job reads it
    // again (version, firmware version, record, name each time), then erases
    // twice, writes the record and the name, then the chunk.
    QTest::newRow("whole") << 0 << "app.hex"
                           << "文件数据下载完毕";
    QTest::newRow("cut short in the image")
        << 13 << "<no row 名称>"
        << "数据下载失败 错误码:14,作业区已擦除,编程器中没有作业";
}

void TestApp::jobViewAfterBatch() {
    QFETCH(int, fault);
    QFETCH(QString, name);
    QFETCH(QString, result);
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 2); });
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    QCOMPARE(rig->Row("名称"), QStringLiteral("a.hex"));
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    if (fault != 0) {
        rig->programmer->AddFault(
            {SimFaultKind::Read, rig->programmer->ExchangeCount() + uint64_t(fault)});
    }
    QString rowResult;
    QString rowJob;
    InstallModalRunner([&](QDialog& d) {
        auto* dialog = qobject_cast<CBatchDlg*>(&d);
        if (dialog == nullptr) {
            return 0;
        }
        auto* start = Control<QPushButton>(*dialog, ids::IDC_BATCH_START);
        if (!QTest::qWaitFor([&] { return start->isEnabled(); }, kJobWaitMs)) {
            return 0;
        }
        QTest::mouseClick(start, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !dialog->Running(); }, kJobWaitMs)) {
            return 0;
        }
        auto* list = Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST);
        rowResult = list->item(0, CBatchDlg::COL_RESULT)->text();
        rowJob = list->item(0, CBatchDlg::COL_JOB)->text();
        dialog->reject();
        return 0;
    });
    w.OnBatch();
    InstallModalRunner({});
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);

    QCOMPARE(rowResult, result);
    QCOMPARE(rig->Row("名称"), name);
    if (fault != 0) {
        QCOMPARE(rowJob, QStringLiteral("(无)"));
        QCOMPARE(rig->Row("作业"), QStringLiteral("作业区已擦除,编程器中没有作业"));
    }
    QVERIFY(m_messages.entries.isEmpty());
}

// ---- keys -----------------------------------------------------------------

void TestApp::tabLeavesJobView() {
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedJob(p, 2); });
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    // Keyboard focus goes only to an active window, so the checks below mean nothing until the
    // activation has come through.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    rig->View()->setFocus();
    QTRY_VERIFY(rig->View()->hasFocus());
    // A table takes Tab by default to step from cell to cell, which would trap the keyboard inside
    // the job view.
    QTest::keyClick(rig->View(), Qt::Key_Tab);
    QVERIFY(!rig->View()->hasFocus());
    // Round the window once: every enabled, visible control takes the focus.
    QSet<QString> reached;
    // Twenty steps are more than the stops checked below, and the set drops repeats, so going
    // round more than once does no harm.
    for (int i = 0; i < 20; ++i) {
        if (QWidget* focus = QApplication::focusWidget()) {
            reached << focus->objectName();
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (int id :
         {ids::IDC_OPEN, ids::IDC_DEVICE, ids::IDC_SERIES, ids::IDC_PATH, ids::IDC_JOB_VIEW,
          ids::IDC_READ_PROTECT, ids::IDC_VERIFY, ids::IDC_RESTART, ids::IDC_COUNT_LIMIT}) {
        QVERIFY2(reached.contains(ids::ControlName(id)), qPrintable(ids::ControlName(id)));
    }
    // The erase mode is one stop; its arrow keys choose.
    QVERIFY(reached.contains(ids::ControlName(ids::IDC_FULL_ERASE)) ||
            reached.contains(ids::ControlName(ids::IDC_SECTOR_ERASE)));
}

void TestApp::menuMnemonics_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

void TestApp::menuMnemonics() {
    QFETCH(bool, english);
    // The language is set before the window is built, so its menus are made with the texts of that
    // language.
    InstallLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });
    auto rig = MakeRig(std::nullopt);
    // Captures the character behind the ampersand, the letter that picks the item: "&Open" gives
    // O.
    static const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
    for (QMenu* menu : rig->window->findChildren<QMenu*>()) {
        if (!menu->objectName().startsWith(QLatin1String("menu"))) {
            continue;  // the toolkit's own, such as the menu bar's overflow
        }
        // The list starts afresh for each menu: a letter must be unique within its menu but may be
        // used again in another.
        QStringList letters;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator()) {
                continue;
            }
            const QRegularExpressionMatch m = mnemonic.match(item->text());
            QVERIFY2(m.hasMatch(), qPrintable(item->text()));
            // Mnemonics ignore case, so o and O would clash; upper case makes them equal here.
            const QString letter = m.captured(1).toUpper();
            QVERIFY2(!letters.contains(letter), qPrintable(menu->objectName() + ": " + letter));
            letters << letter;
        }
    }
}

// The hex and digit fields refuse only the characters they filter: pasting,
// selecting all and undoing work as in any edit box.
void TestApp::hexFieldsTakeEditChords() {
    CAddressDlg address;
    address.show();
    auto* hex = Control<QLineEdit>(address, ids::IDC_START_ADDRESS);
    hex->clear();
    // The filter works character by character: 0, 1, f and 9 stay, while x, the dash and both z
    // are dropped, and f becomes upper case. The 0 of the prefix remains, hence 01F9.
    QGuiApplication::clipboard()->setText(QStringLiteral("0x1f-zz9"));
    QTest::keyClick(hex, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(hex->text(), QStringLiteral("01F9"));
    // A single undo takes back the whole paste, so filtering must not leave steps of its own in
    // the history.
    QTest::keyClick(hex, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(hex->text(), QString());
    QTest::keyClicks(hex, QStringLiteral("12"));
    // A is a hex digit too, so the field must tell Ctrl+A from a typed A; otherwise the chord
    // would add a digit instead of selecting.
    QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(hex->selectedText(), QStringLiteral("12"));
    // The selection is still in place, so the typed digit replaces both characters instead of
    // being added to them.
    QTest::keyClick(hex, Qt::Key_B);
    QCOMPARE(hex->text(), QStringLiteral("B"));

    RollingCodeSettings rolling;
    COptionsDlg options(rolling);
    options.show();
    // The initial value can be edited only while the rolling code is on, and key events do not
    // reach a disabled field.
    QTest::mouseClick(Control<QCheckBox>(options, ids::IDC_ROLLING_ENABLE), Qt::LeftButton);
    auto* digits = Control<QLineEdit>(options, ids::IDC_ROLLING_INITIAL);
    digits->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("1 234-x5"));
    QTest::keyClick(digits, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(digits->text(), QStringLiteral("12345"));
    // Text that comes in any other way is filtered too.
    digits->insert(QStringLiteral("6a7"));
    // insert() goes past the key and paste handling, yet the letter is still dropped: 12345
    // followed by 6 and 7.
    QCOMPARE(digits->text(), QStringLiteral("1234567"));
}

void TestApp::focusLeavesDownloadAfterSuccess() {
    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QPushButton* download = rig->Button(ids::IDC_DOWNLOAD);
    download->setFocus();
    QTRY_VERIFY(download->hasFocus());
    QTest::keyClick(download, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    QVERIFY(!download->hasFocus());

    // Enter closed the box; the Space after it starts nothing.
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    InstallOpenFileChooser([](QWidget*, const QString&) { return QString(); });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::qWait(50);
    QVERIFY(!w.IsBusy());
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
}

// ---- boxes and the bar ----------------------------------------------------

// Button 4 reads 编程 again while the job's last box is still up.
void TestApp::downloadButtonBackAtJobEnd() {
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    ChooseSeries(*rig->window);
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    QString textAtBox;
    m_messages.onShow = [&](const MessageRecorder::Entry&) {
        textAtBox = rig->Button(ids::IDC_DOWNLOAD)->text();
    };
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig->window->IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.entries.size(), 1);
    QCOMPARE(m_messages.entries.front().icon, MessageIcon::Information);
    QCOMPARE(textAtBox, QStringLiteral("编程(&P)..."));
}

void TestApp::loadResetsProgress() {
    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);
    LoadThroughOpen(*rig, WriteFile("app.hex", HexFile(0x08000000, Pattern(18))));
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    auto* bar = Control<QProgressBar>(w, ids::IDC_PROGRESS);
    auto* readout = w.findChild<QLabel*>(QStringLiteral("progressText"));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(readout->text(), QStringLiteral("100%"));

    LoadThroughOpen(*rig, WriteFile("other.hex", HexFile(0x08000000, Pattern(40))));
    QCOMPARE(bar->value(), bar->minimum());
    QVERIFY(readout->text().isEmpty());
}

// The open dialog itself: it starts where the last file came from, with the
// two kinds the tool loads as its first filter.
void TestApp::openDialogStartsInLastFolder() {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("app.hex"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(HexFile(0x08000000, Pattern(18)));
    out.close();
    auto rig = MakeRig(std::nullopt);
    LoadThroughOpen(*rig, file);
    QVERIFY(rig->window->ImageLoaded());

    QString startFolder;
    QString filter;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        startFolder = dialog->directory().absolutePath();
        filter = dialog->selectedNameFilter();
        dialog->reject();
    });
    poll.start();
    rig->window->OnOpenFile();
    poll.stop();
    QCOMPARE(startFolder, QDir(folder.path()).absolutePath());
    QCOMPARE(filter, QStringLiteral(
                         "映像文件(*.hex *.bin *.elf *.axf *.out *.srec *.s19 *.s28 *.s37 *.mot)"));
}

void TestApp::settingsUnderOurName_data() {
    // The organisation is the folder name the settings lie under. Both rows expect the same
    // Chinese message, since the choice must be found under either name.
    QTest::addColumn<QString>("organisation");
    QTest::addColumn<QString>("err");
    QTest::newRow("ours") << "Tarvex"
                          << "tarvex: 没有可用的图形显示(DISPLAY 和 WAYLAND_DISPLAY 都未设置);"
                             "命令行请使用 tarvex-cli\n";
    // What an earlier version stored still counts.
    QTest::newRow("the earlier placeholder")
        << "应用程序向导生成的本地应用程序"
        << "tarvex: 没有可用的图形显示(DISPLAY 和 WAYLAND_DISPLAY 都未设置);"
           "命令行请使用 tarvex-cli\n";
}

// The stored language choice is read from our organisation's settings.
void TestApp::settingsUnderOurName() {
    // Starts the real program without a display: it then prints one message and exits, and the
    // language of that message shows whether the stored choice was read.
    QFETCH(QString, organisation);
    QFETCH(QString, err);
#ifdef Q_OS_WIN
    // The started window reports its language on the missing display, which
    // Windows never lacks (and its settings live in the registry there).
    QSKIP("Windows always has its desktop: no display to miss");
#endif
    QTemporaryDir config;
    QVERIFY(QDir(config.path()).mkpath(organisation));
    // On Unix the settings lie in a folder named after the organisation, in a file named after the
    // application, below the configuration directory.
    QFile conf(config.filePath(organisation + QStringLiteral("/Tarvex.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[ui]\nlanguage=zh\n");
    conf.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a display the program has to stop with its message. A platform setting left in place
    // could let it start all the same, and LANGUAGE could outweigh the locale set below.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE"}) {
        env.remove(QString::fromLatin1(name));
    }
    // The locale is not Chinese, so a Chinese message can only come from the settings file; its
    // UTF-8 encoding lets the text through intact.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Points the program at the temporary folder, so the user's own settings neither affect the
    // result nor get changed.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TARVEX_GUI_PATH), QStringList());
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), err);
}

// ---- the job view's size --------------------------------------------------

void TestApp::jobViewShowsNineRows_data() {
    QTest::addColumn<double>("scale");
    QTest::newRow("100 %") << 1.0;
    QTest::newRow("125 %") << 1.25;
}

// All nine rows of a job without scrolling, and a client area that a
// 1366×768 screen at 125 % holds (680 pixels).
void TestApp::jobViewShowsNineRows() {
    QFETCH(double, scale);
    // The scale this process was started with, 1.0 if the variable is not set. It decides whether
    // the row can run here or needs a child process.
    const double running = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                               ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                               : 1.0;
    if (!qFuzzyCompare(scale, running)) {
        // The toolkit takes its scale at start: the case runs in a process of its own.
#ifdef Q_OS_WIN
        QSKIP("the child process needs the offscreen platform, which the Windows kit lacks");
#endif
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child finds its scale equal to the row's and goes straight to the checks, so it does
        // not start another process.
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(env);
        // Qt Test takes "function:row" as an argument, so the child runs just this one row and not
        // the whole suite.
        process.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("jobViewShowsNineRows:") + QString::fromUtf8(QTest::currentDataTag())});
        QVERIFY(process.waitForFinished(60000));
        // The child's output becomes the failure text; without it only the exit code would be
        // known.
        QVERIFY2(process.exitCode() == 0, process.readAllStandardOutput().constData());
        return;
    }
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) { SeedDemoJob(p); });
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    QTableWidget* view = rig->View();
    QCOMPARE(view->rowCount(), 9);
    // Lets pending layout and resize events take effect before anything is measured.
    QCoreApplication::processEvents();
    // A scroll bar whose maximum is 0 has nowhere to go: all rows fit.
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
    // Row 8 is the ninth, counting from 0. A rectangle's bottom is its last pixel inside, so it
    // must be strictly less than the height.
    const QRect last = view->visualItemRect(view->item(8, 1));
    QVERIFY2(
        last.bottom() < view->viewport()->height(),
        qPrintable(QStringLiteral("%1 %2").arg(last.bottom()).arg(view->viewport()->height())));
    // Qt measures the window in logical pixels; the ratio turns them into those of the screen. The
    // limit follows the scale: 680 at 1.25, and 680 / 1.25 = 544 at 1.0, with half a pixel allowed
    // for rounding.
    const double devicePixels = w.height() * w.devicePixelRatioF();
    QVERIFY2(devicePixels <= 680.0 * scale / 1.25 + 0.5 || devicePixels <= 544 * scale,
             qPrintable(QString::number(devicePixels)));
}

// In English, where the labels are longer, no label runs into its field.
void TestApp::optionLabelsClearOfFields() {
    InstallLanguage(UiLanguage::English);
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });
    RollingCodeSettings rolling;
    COptionsDlg dialog(rolling);
    dialog.show();
    int checked = 0;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            continue;
        }
        // The serial range labels no field; it shows whole.
        if (label->objectName() == QStringLiteral("serialRange")) {
            // The text's width in its own font is compared with the label's, since a label that is
            // too narrow simply cuts the text off.
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->text()));
            continue;
        }
        // The field to the label's right on its line.
        QWidget* field = nullptr;
        // Looks for an edit or combo box that starts to the right and overlaps the label in
        // height, and keeps the leftmost. The rectangles are relative to the parent widget, so
        // labels and fields have to share one parent.
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            const QRect g = w->geometry();
            if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) &&
                g.left() > label->geometry().left() && g.top() < label->geometry().bottom() &&
                g.bottom() > label->geometry().top() &&
                (!field || g.left() < field->geometry().left())) {
                field = w;
            }
        }
        QVERIFY2(field, qPrintable(label->text()));
        // Where the text ends, not the label. For a label at 10, 80 wide with 50 of text, that is
        // 60 when aligned left; aligned right, the 30 spare pixels come on top and it is 90.
        const int textRight =
            label->geometry().left() + label->fontMetrics().horizontalAdvance(label->text()) +
            (label->alignment() & Qt::AlignRight
                 ? label->width() - label->fontMetrics().horizontalAdvance(label->text())
                 : 0);
        // Two conditions: at least 2 pixels before the field, and a label wide enough to show its
        // whole text.
        QVERIFY2(textRight + 2 <= field->geometry().left() &&
                     label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->text()));
        ++checked;
    }
    // Keeps the loop from passing without having measured anything; a label added to or taken from
    // the dialog changes this number.
    QCOMPARE(checked, 5);
}

// ---- the batch's rows -------------------------------------------------------

void TestApp::batchRowsShowPercentAndTimeLeft() {
    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);
    LoadThroughOpen(*rig, WriteFile("long.hex", HexFile(0x08000000, Pattern(32 * 1024))));
    rig->programmer->SetLatencyMicroseconds(1500);
    QStringList seen;
    InstallModalRunner([&](QDialog& d) {
        auto* dialog = qobject_cast<CBatchDlg*>(&d);
        if (dialog == nullptr) {
            return 0;
        }
        auto* start = Control<QPushButton>(*dialog, ids::IDC_BATCH_START);
        if (!QTest::qWaitFor([&] { return start->isEnabled(); }, kJobWaitMs)) {
            return 0;
        }
        QTest::mouseClick(start, Qt::LeftButton);
        auto* list = Control<QTableWidget>(*dialog, ids::IDC_BATCH_LIST);
        auto* bar = qobject_cast<QProgressBar*>(list->cellWidget(0, CBatchDlg::COL_PROGRESS));
        const bool ended = QTest::qWaitFor(
            [&] {
                if (seen.isEmpty() || seen.last() != bar->text()) {
                    seen << bar->text();
                }
                return !dialog->Running();
            },
            kJobWaitMs * 3);
        seen << (ended ? bar->text() : QStringLiteral("did not end"));
        dialog->reject();
        return 0;
    });
    w.OnBatch();
    InstallModalRunner({});
    QVERIFY2(std::any_of(seen.begin(), seen.end(),
                         [](const QString& t) {
                             return QRegularExpression(QStringLiteral("^\\d+%  剩余 \\d+:\\d\\d$"))
                                 .match(t)
                                 .hasMatch();
                         }),
             qPrintable(seen.join(QLatin1Char('|'))));
    QCOMPARE(seen.last(), QStringLiteral("100%"));
}
