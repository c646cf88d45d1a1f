// The window with file and folder names of any script, as a user of a
// Chinese Windows has them (under wine this runs in code page 936), and the
// settings it keeps: under its own name, creating no stray key.
#include "test_app.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The settings an earlier version kept for `application`: is there a registry
// key or a file? Looked at from the parent, which opening would not create.
bool OldSettingsThere(const QString& application) {
    const QString old = QString::fromUtf8(APP_OLD_REGISTRY_KEY);
#ifdef _WIN32
    QSettings software(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
    software.beginGroup(old);
    return software.childGroups().contains(application, Qt::CaseInsensitive);
#else
    return QFileInfo::exists(
        QSettings(QSettings::NativeFormat, QSettings::UserScope, old, application).fileName());
#endif
}

}  // namespace

class TestAppPaths : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void jobRoundTripInAnyScript_data();
    void jobRoundTripInAnyScript();
    void unopenablePathIsAMessage_data();
    void unopenablePathIsAMessage();
    void startCreatesNoStrayKey();
    void oldSettingsMovedThenRemoved();

  private:
    QTemporaryDir m_dir;
    MessageRecorder m_messages;
};

void TestAppPaths::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("tarvex-test-paths"));
    QCoreApplication::setApplicationName(QStringLiteral("test_app_paths"));
    QVERIFY(m_dir.isValid());
#ifdef _WIN32
    // The run under wine asks for a Chinese Windows's code page; without it
    // these cases would prove nothing of it.
    const QByteArray expected = qgetenv("TARVEX_EXPECT_ACP");
    if (!expected.isEmpty()) {
        QCOMPARE(GetACP(), UINT(expected.toUInt()));
    }
#endif
}

void TestAppPaths::init() {
    m_messages = MessageRecorder();
    InstallMessageBoxService(&m_messages);
}

void TestAppPaths::cleanup() {
    InstallMessageBoxService(nullptr);
    InstallOpenFileChooser({});
    InstallSaveFileChooser({});
    QSettings().clear();
}

void TestAppPaths::jobRoundTripInAnyScript_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("job");
    QTest::newRow("Chinese folder and names") << "产线"
                                              << "固件.hex"
                                              << "产线";
    QTest::newRow("a Chinese user's desktop") << "Users/张三/Desktop"
                                              << "程序.hex"
                                              << "作业";
    // Letters that code page 936 lacks, and a name that 1252 holds but
    // UTF-8 does not take as it is.
    QTest::newRow("outside the code page") << "Ørsted"
                                           << "café.hex"
                                           << "línea";
}

// Opened, downloaded, saved as a job, reopened in a fresh window and
// downloaded again, every name as it was given.
void TestAppPaths::jobRoundTripInAnyScript() {
    QFETCH(QString, folder);
    QFETCH(QString, image);
    QFETCH(QString, job);
    QVERIFY(QDir(m_dir.path()).mkpath(folder));
    const QString dir = m_dir.filePath(folder);
    const QString imagePath = dir + QLatin1Char('/') + image;
    const QString jobPath = dir + QLatin1Char('/') + job + QStringLiteral(".tarvexjob");
    const QString logPath = dir + QStringLiteral("/日志.jsonl");
    QFile file(imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = Pattern(256);
    file.write(HexFile(0x08000000, bytes));
    file.close();

    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    CTarvexDlg& w = *rig->window;
    w.SetJobLog(JobLog(logPath.toStdString()));
    InstallOpenFileChooser([&](QWidget*, const QString&) { return imagePath; });
    w.OnOpenFile();
    QVERIFY2(m_messages.entries.isEmpty(), qPrintable(m_messages.Texts().join('|')));
    QVERIFY(w.ImageLoaded());
    QCOMPARE(w.FileName(), image);
    ChooseSeries(w);
    QTest::mouseClick(rig->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    QVERIFY(HoldsWholeImage(*rig->programmer, bytes));

    InstallSaveFileChooser([&](QWidget*, const QString&) { return dir + QLatin1Char('/') + job; });
    w.findChild<QAction*>(QStringLiteral("actionSaveJob"))->trigger();
    QCOMPARE(m_messages.entries.size(), 1);
    QVERIFY(QFile::exists(jobPath));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvex - ") + job + QStringLiteral(".tarvexjob"));

    m_messages.entries.clear();
    auto other = MakeRig(0x1002);
    QTRY_VERIFY(!other->window->IsBusy());
    CTarvexDlg& v = *other->window;
    v.SetJobLog(JobLog(logPath.toStdString()));
    InstallOpenFileChooser([&](QWidget*, const QString&) { return jobPath; });
    v.findChild<QAction*>(QStringLiteral("actionOpenJob"))->trigger();
    QVERIFY2(m_messages.entries.isEmpty(), qPrintable(m_messages.Texts().join('|')));
    QCOMPARE(QDir::fromNativeSeparators(v.FilePath()), imagePath);
    QCOMPARE(v.JobFilePath(), jobPath);
    QTest::mouseClick(other->Button(ids::IDC_DOWNLOAD), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!v.IsBusy(), kJobWaitMs);
    QCOMPARE(m_messages.Texts(), QStringList{QStringLiteral("文件数据下载完毕")});
    QVERIFY(HoldsWholeImage(*other->programmer, bytes));

    const QList<QJsonObject> lines = LogLines(logPath);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0]["ok"].toBool());
    QVERIFY(lines[1]["ok"].toBool());
    QCOMPARE(lines[1]["job_file"].toString(), jobPath);
}

void TestAppPaths::unopenablePathIsAMessage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("job");
    QTest::newRow("missing image") << "缺失/固件.hex" << false;
    QTest::newRow("missing job") << "缺失/产线.tarvexjob" << true;
    QTest::newRow("missing image outside the code page") << "Ørsted/crème.hex" << false;
}

// A name that cannot be opened is said so, and the window stays.
void TestAppPaths::unopenablePathIsAMessage() {
    QFETCH(QString, name);
    QFETCH(bool, job);
    const QString path = m_dir.filePath(name);
    auto rig = MakeRig(0x1002);
    QTRY_VERIFY(!rig->window->IsBusy());
    InstallOpenFileChooser([&](QWidget*, const QString&) { return path; });
    if (job) {
        rig->window->findChild<QAction*>(QStringLiteral("actionOpenJob"))->trigger();
    } else {
        rig->window->OnOpenFile();
    }
    QCOMPARE(m_messages.entries.size(), 1);
    QVERIFY2(job ? m_messages.entries[0].text.startsWith(QStringLiteral("无法打开作业"))
                 : m_messages.entries[0].text == QStringLiteral("加载文件失败\n文件不存在"),
             qPrintable(m_messages.entries[0].text));
    QVERIFY(!rig->window->ImageLoaded());
    QVERIFY(rig->window->isVisible());
}

// A start without an earlier version's settings leaves none behind.
void TestAppPaths::startCreatesNoStrayKey() {
    const QString application = QCoreApplication::applicationName();
    {
        // What a run of another build may have left.
        QSettings old(QString::fromUtf8(APP_OLD_REGISTRY_KEY), application);
        old.clear();
    }
    QFile::remove(QSettings(QString::fromUtf8(APP_OLD_REGISTRY_KEY), application).fileName());
    QVERIFY(!OldSettingsThere(application));
    MoveOldSettings();
    QVERIFY(!OldSettingsThere(application));
}

// An earlier version's settings are taken over once and then removed.
void TestAppPaths::oldSettingsMovedThenRemoved() {
    const QString application = QCoreApplication::applicationName();
    {
        QSettings old(QString::fromUtf8(APP_OLD_REGISTRY_KEY), application);
        old.setValue(QStringLiteral("ui/language"), QStringLiteral("en"));
        old.sync();
    }
    QVERIFY(OldSettingsThere(application));
    MoveOldSettings();
    QCOMPARE(QSettings().value(QStringLiteral("ui/language")).toString(), QStringLiteral("en"));
    QVERIFY(!OldSettingsThere(application));
}

QTEST_MAIN(TestAppPaths)
#include "test_app_paths.moc"
