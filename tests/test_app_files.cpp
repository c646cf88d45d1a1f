// The window's ways in for files: the types it names, the open dialog's
// filters and a job file dropped on it.

#include "test_app.h"

#include <QTimer>

namespace {

const QRegularExpression& Han() {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return han;
}

// A drop of one local file on the window, as the toolkit delivers it.
void DropOn(QWidget& window, const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPointF at(window.width() / 2, window.height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    QCoreApplication::sendPostedEvents();
}

}  // namespace

void TestApp::unsupportedTypeNamesEveryType_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

// The refusal and the dialog's first filter name every type a reader takes.
void TestApp::unsupportedTypeNamesEveryType() {
    QFETCH(bool, english);
    const auto restore = qScopeGuard([] { InstallLanguage(UiLanguage::Chinese); });
    InstallLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
    const QString notes = WriteFile(QStringLiteral("notes.txt"), "notes\n");
    auto rig = MakeRig(std::nullopt);
    QString filter;
    InstallOpenFileChooser([&](QWidget*, const QString& f) {
        filter = f;
        return notes;
    });
    rig->window->OnOpenFile();
    QCOMPARE(m_messages.entries.size(), 1);
    const QString message = m_messages.entries.front().text;
    const QString first = filter.section(QStringLiteral(";;"), 0, 0);
    for (const ImageExtension& known : IMAGE_EXTENSIONS) {
        const QString extension = QString::fromLatin1(known.extension);
        QVERIFY2(message.contains(QLatin1Char('.') + extension), qPrintable(message));
        QVERIFY2(first.contains(QStringLiteral("*.") + extension), qPrintable(first));
    }
    QCOMPARE(message.contains(Han()), !english);
    QCOMPARE(first.contains(Han()), !english);
    QVERIFY(!rig->window->ImageLoaded());
}

// The filter last used comes back at the next open, in either language.
void TestApp::openDialogRemembersFilter() {
    const auto restore = qScopeGuard([] {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
        InstallLanguage(UiLanguage::Chinese);
    });
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    const QString file =
        WriteFile(QStringLiteral("remembered.srec"), SrecFile(0x08000000, Pattern(18)));
    const QString srecPatterns = QStringLiteral("*.srec *.s19 *.s28 *.s37 *.mot");
    auto rig = MakeRig(std::nullopt);

    // Drives the next open dialog: notes the filter it starts with, then
    // either picks the S-record filter and the file or cancels. The dialog
    // is ended with done(), which always closes it: accept() may wait on the
    // dialog's own view of the folder, and a dialog left open would hang the
    // test instead of failing it.
    QString startFilter;
    bool pick = true;
    int ticks = 0;
    bool gaveUp = false;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        QFileDialog* dialog = nullptr;
        for (QFileDialog* candidate : rig->window->findChildren<QFileDialog*>()) {
            if (candidate->isVisible()) {
                dialog = candidate;
            }
        }
        if (dialog == nullptr) {
            return;
        }
        if (++ticks > 500) {
            gaveUp = true;
            static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
            return;
        }
        startFilter = dialog->selectedNameFilter();
        if (!pick) {
            static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
            return;
        }
        for (const QString& entry : dialog->nameFilters()) {
            if (entry.endsWith(QLatin1Char('(') + srecPatterns + QLatin1Char(')'))) {
                dialog->selectNameFilter(entry);
            }
        }
        // Typed, as a user may: the dialog's own selection follows its view of
        // the folder, which it loads in the background.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->setText(file);
        } else {
            dialog->selectFile(file);
        }
        if (dialog->selectedFiles().value(0) != file) {
            return;  // not taken yet: tried again at the next tick
        }
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
    poll.start();
    rig->window->OnOpenFile();
    QVERIFY(!gaveUp);
    QVERIFY(rig->window->ImageLoaded());
    QVERIFY2(startFilter.startsWith(QStringLiteral("映像文件")), qPrintable(startFilter));

    pick = false;
    rig->window->OnOpenFile();
    QCOMPARE(startFilter, QStringLiteral("srec文件(") + srecPatterns + QLatin1Char(')'));
    InstallLanguage(UiLanguage::English);
    rig->window->OnOpenFile();
    poll.stop();
    QCOMPARE(startFilter, QStringLiteral("S-record files(") + srecPatterns + QLatin1Char(')'));
}

void TestApp::droppedJobFileOpensTheJob() {
    const QString image =
        WriteFile(QStringLiteral("dropped.hex"), HexFile(0x08000000, Pattern(18)));
    const QString jobPath = m_dir.filePath(QStringLiteral("dropped.tarvexjob"));
    QFile::remove(jobPath);
    JobFile job;
    std::string error;
    QVERIFY2(PinImage(jobPath.toStdString(), image.toStdString(), job, error), error.c_str());
    job.options.readProtect = true;
    job.options.verify = true;
    QVERIFY2(WriteNewJobFile(jobPath.toStdString(), job, error), error.c_str());

    auto rig = MakeRig(std::nullopt);
    CTarvexDlg& w = *rig->window;
    DropOn(w, jobPath);
    QVERIFY2(m_messages.entries.isEmpty(), qPrintable(m_messages.Texts().join('|')));
    QVERIFY(w.ImageLoaded());
    QCOMPARE(QDir::fromNativeSeparators(w.FilePath()), image);
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvex - dropped.tarvexjob"));
    QVERIFY(Control<QCheckBox>(w, ids::IDC_READ_PROTECT)->isChecked());
}
