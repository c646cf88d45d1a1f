// The window at a production desk: what was loaded, recent files, what the
// command line opens, keys, and the small texts that must tell the truth.

#include <QDesktopServices>

#include "app/loaded_info.h"
#include "app/recent_files.h"
#include "job/job_file.h"
#include "test_app.h"

namespace {

// A job file pinned to `image` with a rolling code from `next` on, `count`
// chips a download.
bool WriteJob(const QString& jobPath, const QString& image, int64_t next, int count) {
    // Clears away a file left at this path, so the job is written to a free name. The result is
    // ignored because there is usually nothing to remove.
    QFile::remove(jobPath);
    JobFile job;
    std::string error;
    // The image file must already exist here, so callers write it first. On failure the error text
    // is dropped and the caller's QVERIFY reports the false.
    if (!PinImage(jobPath.toStdString(), image.toStdString(), job, error)) {
        return false;
    }
    job.series = 0;
    job.options.verify = true;
    job.options.countLimit = true;
    job.options.countText = std::to_string(count);
    job.rolling.flags = ROLLING_ENABLED;
    job.rolling.address = 0x0807FF00;
    // The first value and the next serial are the same number, so the job starts as one that has
    // not programmed a chip yet. `next` has to fit in 32 signed bits, though the parameter is
    // wider.
    job.rolling.initialValue = int32_t(next);
    job.nextSerial = next;
    return WriteNewJobFile(jobPath.toStdString(), job, error);
}

// Reads the list back from the menu itself, in menu order, which the tests expect to be newest
// first. Items whose object name does not start with "recent" are passed over, and separators are
// turned to '/' so that the paths compare equal to those the tests built.
QStringList RecentEntries(CTarvexDlg& w) {
    QStringList paths;
    for (QAction* a : w.findChild<QMenu*>(QStringLiteral("menuRecent"))->actions()) {
        if (a->objectName().startsWith(QLatin1String("recent"))) {
            paths << QDir::fromNativeSeparators(a->data().toString());
        }
    }
    return paths;
}

// Indexes count from 0 but the object names from 1, so index 1 finds "recent2", the second entry.
QAction* RecentEntry(CTarvexDlg& w, int index) {
    return w.findChild<QAction*>(QStringLiteral("recent%1").arg(index + 1));
}

// Receives the URLs the window hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    // setUrlHandler finds this slot by the string "open", so renaming it here alone would still
    // compile but no URL would arrive.
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

// Values in each row must follow the order of the columns. The second row also needs padding: 1003
// bytes take one more to make 251 words, and its last address is 0x08010000 + 1003 - 1 =
// 0x080103EA.
void TestApp::loadedInfoShowsWhatDownloads_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");
    QTest::addColumn<uint32_t>("first");
    QTest::addColumn<int>("length");
    // 18 bytes: the CRC is of the image padded with 0xFF to 20.
    QTest::newRow("hex, not whole words")
        << "info.hex" << HexFile(0x08000000, Pattern(18)) << "HEX" << 0x08000000u << 18;
    QTest::newRow("srec elsewhere")
        << "info.srec" << SrecFile(0x08010000, Pattern(1003)) << "SREC" << 0x08010000u << 1003;
}

// Builds the expected label text without help from the window, compares it with the label, then
// downloads and checks the log line against the same CRC and address. This ties what the operator
// reads to what is recorded.
void TestApp::loadedInfoShowsWhatDownloads() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    QFETCH(uint32_t, first);
    QFETCH(int, length);

    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("jobs.jsonl"));
    // The log is set before the download, so that the download's line lands in this test's own
    // folder and is the only one there.
    w.SetJobLog(JobLog(logPath.toStdString()));
    auto* info = w.findChild<QLabel*>(QStringLiteral("loadedInfo"));
    QVERIFY(info->text().isEmpty());
    LoadThroughOpen(*rig, WriteFile(name, content));

    // The reference CRC, bit by bit over the padded bytes.
    QByteArray padded = Pattern(length);
    // The outer % 4 matters when the length is already whole words: 18 gives 2 and 1003 gives 1,
    // but 20 would give 4 without it and a needless word would enter the CRC.
    padded.append(QByteArray((4 - length % 4) % 4, char(0xFF)));
    const uint32_t crc = crc32_words_bitwise(reinterpret_cast<const uint8_t*>(padded.constData()),
                                             uint32_t(padded.size() / 4));
    // The upper-casing covers the digits and leaves the prefix alone, giving 0x0800001A and not
    // 0X0800001A.
    const auto hex = [](uint32_t v) {
        return QStringLiteral("0x") +
               QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
    };
    // The range is inclusive, so 18 bytes from 0x08000000 end at 0x08000011. The length shown is
    // that of the file, 18, although the CRC beside it covers the 20 padded bytes.
    const QString expected = QStringLiteral("%1 %2–%3 · %4 字节 · CRC-32 %5")
                                 .arg(type, hex(first), hex(first + uint32_t(length) - 1))
                                 .arg(length)
                                 .arg(hex(crc));
    QCOMPARE(info->text(), expected);
    // A label cuts off text wider than itself, so the text must also fit, not just be right.
    QVERIFY(info->fontMetrics().horizontalAdvance(info->text()) <= info->width());

    // The download records the same CRC.
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    const QList<QJsonObject> lines = LogLines(logPath);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0]["ok"].toBool());
    // JSON numbers are read as doubles, which hold any 32-bit value exactly. toInt() would give
    // its default for a CRC of 0x80000000 or more.
    QCOMPARE(uint32_t(lines[0]["crc32"].toDouble()), crc);
    QCOMPARE(uint32_t(lines[0]["load_address"].toDouble()), first);
}

void TestApp::loadedInfoFollowsTheJobsSerials() {
    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    const QString image =
        WriteFile(QStringLiteral("serials.hex"), HexFile(0x08000000, Pattern(64)));
    const QString jobPath = m_dir.filePath(QStringLiteral("serials.tarvexjob"));
    // Starting at 11 with five chips, the title must run to 11 + 5 - 1 = 15, and after one
    // download from 16 to 20.
    QVERIFY(WriteJob(jobPath, image, 11, 5));
    QVERIFY(w.OpenJobFile(jobPath));
    QVERIFY2(m_messages.entries.isEmpty(), qPrintable(m_messages.Texts().join('|')));
    auto* info = w.findChild<QLabel*>(QStringLiteral("loadedInfo"));
    QGroupBox* group = nullptr;
    // The group is found by position, as the box whose rectangle encloses the label. geometry() is
    // relative to the parent, so this holds as long as the label and the box share one.
    for (QGroupBox* box : w.findChildren<QGroupBox*>()) {
        if (box->geometry().contains(info->geometry())) {
            group = box;
        }
    }
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("作业 serials.tarvexjob · 下一序列号 11 … 15"));
    // Each download moves the job on, and the title with it.
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(group->title(), QStringLiteral("作业 serials.tarvexjob · 下一序列号 16 … 20"));
    QVERIFY(group->fontMetrics().horizontalAdvance(group->title()) < group->width());
    // 64 bytes from 0x08000000 end at 0x0800003F. The label goes on describing the image while the
    // serials move on in the title.
    QVERIFY(info->text().startsWith(QStringLiteral("HEX 0x08000000–0x0800003F")));
    // An image opened by itself closes the job.
    LoadThroughOpen(*rig, image);
    QCOMPARE(group->title(), QStringLiteral("文件"));
    QCOMPARE(info->text(), info->toolTip());
}

// Follows the list through two windows in turn. The expected order at each step depends on what
// was opened just before, so steps cannot be moved or dropped without reworking the indexes below.
void TestApp::recentFilesKeptAcrossStarts() {
    const QString image = WriteFile(QStringLiteral("recent.hex"), HexFile(0x08000000, Pattern(18)));
    const QString jobPath = m_dir.filePath(QStringLiteral("recent.tarvexjob"));
    QVERIFY(WriteJob(jobPath, image, 1, 10));
    {
        auto rig = MakeRig(std::nullopt);
        // The test needs an empty stored list to begin with. The inner block destroys this first
        // window before the second is made, so what the second shows must have been stored.
        QCOMPARE(RecentEntries(*rig->window), QStringList());
        LoadThroughOpen(*rig, image);
        QVERIFY(rig->window->OpenJobFile(jobPath));
        // Opened again: moved to the top, kept once.
        LoadThroughOpen(*rig, image);
        QCOMPARE(RecentEntries(*rig->window), QStringList({image, jobPath}));
    }
    // The next start has them, and each opens what it names.
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    QCOMPARE(RecentEntries(w), QStringList({image, jobPath}));
    // The list is image, job, so index 1 is the job. Opening it moves it to the top, and its
    // pinned image does not climb above it.
    RecentEntry(w, 1)->trigger();
    QVERIFY2(m_messages.entries.isEmpty(), qPrintable(m_messages.Texts().join('|')));
    QCOMPARE(w.JobFilePath(), jobPath);
    QCOMPARE(RecentEntries(w), QStringList({jobPath, image}));
    // The same index now names the image, because the job has just moved up. Opening it puts the
    // list back to image, job.
    RecentEntry(w, 1)->trigger();
    QVERIFY(w.JobFilePath().isEmpty());
    QCOMPARE(QDir::fromNativeSeparators(w.FilePath()), image);

    // A file gone since: said, and taken off the list; the window keeps its image.
    QVERIFY(QFile::remove(jobPath));
    // Index 1 is the job once more, now without its file. The message count of 1 relies on nothing
    // having been reported earlier in the test.
    RecentEntry(w, 1)->trigger();
    QCOMPARE(m_messages.entries.size(), 1);
    QVERIFY(m_messages.entries[0].text.contains(QDir::toNativeSeparators(jobPath)));
    QCOMPARE(RecentEntries(w), QStringList{image});
    QCOMPARE(QDir::fromNativeSeparators(w.FilePath()), image);

    // At most the newest eight.
    QStringList opened;
    // Ten files go in, many0 to many9, and each is prepended so that `opened` is newest first like
    // the menu. The first eight, many9 to many2, must remain; many1, many0 and the earlier image
    // fall off the end.
    for (int i = 0; i < RECENT_FILES_MAX + 2; ++i) {
        opened.prepend(
            WriteFile(QStringLiteral("many%1.hex").arg(i), HexFile(0x08000000, Pattern(8))));
        LoadThroughOpen(*rig, opened.front());
    }
    QCOMPARE(RecentEntries(w), opened.mid(0, RECENT_FILES_MAX));
    w.findChild<QAction*>(QStringLiteral("actionClearRecent"))->trigger();
    QCOMPARE(RecentEntries(w), QStringList());
    // A further window starts empty too, so clearing reached the stored list and not just the open
    // menu.
    QCOMPARE(RecentEntries(*MakeRig(std::nullopt)->window), QStringList());
}

// The name has two dots on purpose: just the last extension may be replaced. Cutting at the first
// dot would propose board.tarvexjob and lose the "v2".
void TestApp::saveJobProposesImageName() {
    auto rig = MakeRig(std::nullopt);
    const QString image =
        WriteFile(QStringLiteral("board.v2.hex"), HexFile(0x08000000, Pattern(18)));
    LoadThroughOpen(*rig, image);
    QString proposed;
    InstallProposingSaveFileChooser([&](QWidget*, const QString&, const QString& path) {
        proposed = path;
        // An empty path is what Qt's own file dialog returns on Cancel, so the test looks at the
        // proposal without choosing a file.
        return QString();
    });
    // A failing QCOMPARE returns from the function at once, so the chooser is put back by a guard.
    // It runs before `proposed` is destroyed, which the installed lambda refers to.
    const auto restore = qScopeGuard([] { InstallProposingSaveFileChooser({}); });
    rig->window->findChild<QAction*>(QStringLiteral("actionSaveJob"))->trigger();
    QCOMPARE(QDir::fromNativeSeparators(proposed),
             m_dir.filePath(QStringLiteral("board.v2.tarvexjob")));
}

void TestApp::commandLineOpensWhatItNames() {
    // One file, image or job; not two, nor beside --job.
    AppOptions options;
    QString error;
    // The test never creates x.tarvexjob: parsing keeps the name as text, and opening it is a
    // separate step, tried further down through OpenPath.
    QVERIFY(ParseAppOptions({"tarvex", "--simulate", "x.tarvexjob"}, options, error));
    QCOMPARE(options.open, QStringLiteral("x.tarvexjob"));
    QVERIFY(!ParseAppOptions({"tarvex", "a.hex", "b.hex"}, options, error));
    QVERIFY(!ParseAppOptions({"tarvex", "--job", "x.tarvexjob", "a.hex"}, options, error));

    const QString image = WriteFile(QStringLiteral("given.hex"), HexFile(0x08000000, Pattern(18)));
    const QString jobPath = m_dir.filePath(QStringLiteral("given.tarvexjob"));
    QVERIFY(WriteJob(jobPath, image, 1, 10));
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    // By the extension, in any case.
    // Another name: on Windows GIVEN.TARVEXJOB is given.tarvexjob.
    const QString upper = m_dir.filePath(QStringLiteral("UPPER.TARVEXJOB"));
    // QFile::copy does not overwrite, so this fails if the folder already holds a file of that
    // name.
    QVERIFY(QFile::copy(jobPath, upper));
    QVERIFY(w.OpenPath(upper));
    QCOMPARE(w.JobFilePath(), upper);
    // Opening an image after the job must also let go of the job, hence the check that the job
    // path is empty.
    QVERIFY(w.OpenPath(image));
    QVERIFY(w.JobFilePath().isEmpty());
    QCOMPARE(QDir::fromNativeSeparators(w.FilePath()), image);
    QVERIFY2(m_messages.entries.isEmpty(), qPrintable(m_messages.Texts().join('|')));
}

void TestApp::keysOpenAndProgram() {
    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    ChooseSeries(w);
    QAction* open = Command(w, ids::ID_FILE_OPEN);
    auto* program = w.findChild<QAction*>(QStringLiteral("actionDownload"));
    QCOMPARE(open->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(program->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    // The buttons' tooltips name the keys their menu items show.
    QVERIFY(rig->Button(ids::IDC_OPEN)
                ->toolTip()
                .contains(open->shortcut().toString(QKeySequence::NativeText)));
    QVERIFY(rig->Button(ids::IDC_DOWNLOAD)
                ->toolTip()
                .contains(program->shortcut().toString(QKeySequence::NativeText)));
    QVERIFY(!program->isEnabled());  // nothing loaded

    // Shortcuts act in the active window, so key presses sent before activation could be lost.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    int chooserRuns = 0;
    const QString image = WriteFile(QStringLiteral("keys.hex"), HexFile(0x08000000, Pattern(18)));
    // Stands in for the file dialog, which would otherwise block the test, and counts its runs to
    // show how often a key reached the open command.
    InstallOpenFileChooser([&](QWidget*, const QString&) {
        ++chooserRuns;
        return image;
    });
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(chooserRuns, 1);
    QVERIFY(w.ImageLoaded());

    // From the open button, one Tab reaches 编程.
    rig->Button(ids::IDC_OPEN)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), rig->Button(ids::IDC_DOWNLOAD));
    // Enter there neither downloads nor opens a file in its place.
    const uint64_t exchanges = rig->programmer->ExchangeCount();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QTest::qWait(50);
    QVERIFY(!w.IsBusy());
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);
    QCOMPARE(chooserRuns, 1);
    // Enter on any other control never downloads either.
    for (QWidget* control : w.findChildren<QWidget*>()) {
        // Leaves out controls the user could not reach with Tab, and the download button, which
        // was tried above. chooserRuns is not compared after this loop, so Enter may still open a
        // file from another control.
        if (!control->isVisible() || !control->isEnabled() ||
            (control->focusPolicy() & Qt::TabFocus) == 0 ||
            control == rig->Button(ids::IDC_DOWNLOAD)) {
            continue;
        }
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Return);
        QVERIFY2(!w.IsBusy(), qPrintable(control->objectName()));
    }
    QCOMPARE(rig->programmer->ExchangeCount(), exchanges);

    // The key downloads, and does not cancel the download it started.
    QVERIFY(program->isEnabled());
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    // Checked right after the key press with no wait, so the download must start within the key
    // event. The action is disabled meanwhile, which keeps a repeated Ctrl+P from acting on the
    // running download.
    QVERIFY(w.IsDownloading());
    QVERIFY(!program->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
}

void TestApp::mnemonicsOnEveryControl_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

// Collects the texts that carry an Alt letter and requires each to have one that no other uses.
// Run in both languages, since a translation brings its own letters.
void TestApp::mnemonicsOnEveryControl() {
    QFETCH(bool, english);
    // The language is installed before the window is made, so that its texts are built in it. The
    // guard returns to Chinese, which the other tests compare against, even when a check fails.
    InstallLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    static const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
    // The menu titles take Alt and their letter.
    QStringList letters = {"F", "T", "H"};
    QStringList texts;
    for (QAbstractButton* button : w.findChildren<QAbstractButton*>()) {
        // The window's own; not the toolkit's, such as the menu bar's overflow.
        if (button->objectName().startsWith(QLatin1String("id"))) {
            texts << button->text();
        }
    }
    // The download button's other face.
    texts << QCoreApplication::translate("tarvex::CTarvexDlg", "取消(&C)");
    for (QLabel* label : w.findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) {
            texts << label->text();
        }
    }
    // Ten buttons, the download's other face and two labels of lists.
    QCOMPARE(texts.size(), 10 + 1 + 2);
    for (const QString& text : std::as_const(texts)) {
        const QRegularExpressionMatch m = mnemonic.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        // Compared in upper case, because Alt with a letter does not tell cases apart: "&c" and
        // "&C" would clash.
        const QString letter = m.captured(1).toUpper();
        QVERIFY2(!letters.contains(letter), qPrintable(text));
        letters << letter;
    }
}

void TestApp::aboutAndFirmwareSayTheirVersions() {
    CAboutDlg about(0x1002);
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("programVersion"))->text(),
             QStringLiteral("Tarvex 版本:") + QStringLiteral(TARVEX_VERSION));
    // The version's hex digits are shown as they stand, high byte then low byte: 0x1002 reads
    // 10.02.
    QCOMPARE(Control<QLabel>(about, ids::IDC_VERSION_LINE)->text(),
             QStringLiteral("编程器版本:10.02"));

    auto rig = MakeRig(0x1002);
    CTarvexDlg& w = *rig->window;
    QTRY_VERIFY(!w.IsBusy());
    CFirmwareDlg dialog(w);
    dialog.show();
    // Taken from the firmware the program carries, so the expected text changes along with it.
    const QString carried = QString::fromStdString(FormatVersion(CarriedFirmware().Version()));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("carriedFirmware"))->text(),
             QStringLiteral("将写入:") + carried);
    QTest::mouseClick(Control<QPushButton>(dialog, ids::IDC_UPDATE_FIRMWARE), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Updating(), kJobWaitMs);
    QVERIFY2(m_messages.Texts().contains(QStringLiteral("固件更新完成")),
             qPrintable(m_messages.Texts().join('|')));
    auto* bar = Control<QProgressBar>(dialog, ids::IDC_FIRMWARE_PROGRESS);
    // Compared with the bar's own maximum, so the check does not depend on the scale the bar
    // counts in.
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("progressText"))->text(),
             QStringLiteral("100%"));
}

// With a first value of 2000000000, a step of 7 and 1000000 chips, the last serial is 2000000000 +
// 999999 * 7 = 2006999993. That still fits in 32 signed bits and makes the text too long for its
// column.
void TestApp::jobViewSerialsWhole() {
    // A stored job with a rolling code whose range is long.
    auto rig = MakeRig(0x1002, [](SimProgrammer& p) {
        RollingCodeSettings rolling;
        rolling.flags = ROLLING_ENABLED;
        rolling.address = 0x0807FF00;
        rolling.initialValue = 2000000000;
        rolling.step = 7;
        const EncodedJobName name = EncodeJobName("long.hex");
        const JobRecord record =
            BuildJobRecord(name.length, 1, JOB_FLAG_VERIFY | JOB_FLAG_COUNT_LIMIT, 1000000,
                           0x08000000, 4096, {2026, 1, 2, 9, 30, 0}, rolling);
        const JobRecordBytes bytes = EncodeJobRecord(record);
        // Stored in the setup callback, because the test never asks the window to read the
        // programmer again.
        p.WriteStorage(STORE_JOB_RECORD, {bytes.begin(), bytes.end()});
        // Stores the first `length` bytes of the encoded name, not the whole buffer.
        p.WriteStorage(STORE_JOB_NAME, {name.bytes.begin(), name.bytes.begin() + name.length});
    });
    QTRY_VERIFY(!rig->window->IsBusy());
    QTableWidget* view = rig->View();
    // If no row held the range, the loop would pass without testing it; this flag makes that a
    // failure.
    bool seen = false;
    for (int i = 0; i < view->rowCount(); ++i) {
        QTableWidgetItem* value = view->item(i, 1);
        QCOMPARE(value->toolTip(), value->text());
        if (value->text().contains(QStringLiteral("2000000000 … 2006999993"))) {
            seen = true;
            // Longer than its column: the tooltip is what shows it whole.
            QVERIFY(view->fontMetrics().horizontalAdvance(value->text()) > view->columnWidth(1));
        }
    }
    QVERIFY(seen);
}

void TestApp::recordsFolderNamedAndOpened() {
    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    QTemporaryDir state;
    // The tarvex folder does not exist yet under the temporary one, which lets the test see
    // whether the command makes it.
    const QString log = state.filePath(QStringLiteral("tarvex/jobs.jsonl"));
    const QString ledger = state.filePath(QStringLiteral("tarvex/ledger.sqlite"));
    w.SetJobLog(JobLog(log.toStdString()));
    w.SetLedger(ledger.toStdString(), false);
    auto* item = w.findChild<QAction*>(QStringLiteral("actionRecordsFolder"));
    QVERIFY(item->isEnabled());
    QVERIFY(item->toolTip().contains(QDir::toNativeSeparators(log)));
    QVERIFY(item->toolTip().contains(QDir::toNativeSeparators(ledger)));

    UrlCatcher catcher;
    // Sends file URLs to the catcher, so no file manager opens during the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // The handler points to a local object, so it must be removed before that object goes. Being
    // declared after the catcher, the guard runs first.
    const auto restore =
        qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    item->trigger();
    // Made before the first job wrote there, so that there is a folder to show.
    QCOMPARE(catcher.urls,
             QList<QUrl>{QUrl::fromLocalFile(state.filePath(QStringLiteral("tarvex")))});
    QVERIFY(QFileInfo(state.filePath(QStringLiteral("tarvex"))).isDir());
    QVERIFY(m_messages.entries.isEmpty());

    // Without a job log the ledger's folder is the one.
    w.SetJobLog(JobLog());
    QCOMPARE(w.RecordsFolder(), QFileInfo(ledger).absolutePath());
    QVERIFY(item->toolTip().contains(QStringLiteral("不记录")));
}

#include "test_app_desk.moc"
