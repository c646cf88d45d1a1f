#include "app/tarvex_app.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include "app/device_watcher.h"
#include "app/dialog_units.h"
#include "app/pictures.h"
#include "app/tarvex_dlg.h"
#include "app/ui_services.h"
#include "job/job_record.h"
#include "link/protocol.h"
#include "sim/sim_backend.h"

namespace tarvex {

bool ParseAppOptions(const QStringList& arguments, AppOptions& options, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prepares the offline programmer."));
    parser.addHelpOption();
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Work with a simulated programmer."));
    const QCommandLineOption simVersion(
        QStringLiteral("sim-version"),
        QStringLiteral("Version word of the simulated programmer, hexadecimal."),
        QStringLiteral("HEX"), QStringLiteral("1002"));
    const QCommandLineOption simCount(
        QStringLiteral("sim-count"),
        QStringLiteral("Number of simulated programmers, sim:0 .. sim:N-1 (default 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append the job log to FILE instead of the "
                                                "default place."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption noLog(QStringLiteral("no-log"), QStringLiteral("Keep no job log."));
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Save a picture of the window and quit."),
                                  QStringLiteral("FILE"));
    screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({simulate, simVersion, simCount, log, noLog, screenshot});
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp();  // exits
    }
    bool ok = false;
    const uint32_t version = parser.value(simVersion).toUInt(&ok, 16);
    if (!ok) {
        error = QStringLiteral("--sim-version takes a hexadecimal number: %1")
                    .arg(parser.value(simVersion));
        return false;
    }
    const uint32_t count = parser.value(simCount).toUInt(&ok);
    if (!ok || count == 0 || count > 64) {
        error = QStringLiteral("--sim-count takes a number from 1 to 64: %1")
                    .arg(parser.value(simCount));
        return false;
    }
    if (parser.isSet(log) && parser.isSet(noLog)) {
        error = QStringLiteral("--log and --no-log exclude each other");
        return false;
    }
    options.simCount = count;
    options.log = parser.value(log);
    options.noLog = parser.isSet(noLog);
    options.simulate = parser.isSet(simulate);
    options.simVersion = version;
    options.screenshot = parser.value(screenshot);
    return true;
}

std::unique_ptr<DeviceBackend> CreateDeviceBackend(const AppOptions& options,
                                                   const DeviceBackendFactory& hardware) {
    if (!options.simulate) {
        std::unique_ptr<DeviceBackend> backend = hardware ? hardware() : nullptr;
        // No devices at all rather than no window.
        return backend ? std::move(backend) : std::make_unique<SimDeviceBackend>();
    }
    auto backend = std::make_unique<SimDeviceBackend>();
    for (uint32_t i = 0; i < options.simCount; ++i) {
        auto programmer = std::make_shared<SimProgrammer>(options.simVersion);
        programmer->SetRecording(false);  // the request log is for tests
        SeedDemoJob(*programmer);
        backend->Plug({"sim:" + std::to_string(i), PROGRAMMER_VID, PROGRAMMER_PID},
                      std::move(programmer));
    }
    return backend;
}

void SeedDemoJob(SimProgrammer& programmer) {
    // The job a previous download might have left: 4 KB of 0xFF at 0x08000000.
    const EncodedJobName name = EncodeJobName("demo.hex");
    const JobRecord record = BuildJobRecord(name.length, 1, JOB_FLAG_VERIFY, 0, 0x08000000, 4096,
                                            {2026, 1, 2, 9, 30, 0}, RollingCodeSettings{});
    const JobRecordBytes bytes = EncodeJobRecord(record);
    programmer.WriteStorage(STORE_JOB_RECORD, {bytes.begin(), bytes.end()});
    programmer.WriteStorage(STORE_JOB_NAME, {name.bytes.begin(), name.bytes.begin() + name.length});
}

CTarvexApp::CTarvexApp(int& argc, char** argv) : QApplication(argc, argv) {
    // The settings' home; the tool itself stores nothing there.
    setOrganizationName(QString::fromUtf8(APP_REGISTRY_KEY));
    setApplicationName(QString::fromLatin1(APP_TITLE));
    setFont(DialogFont(9));
    setWindowIcon(ChipIcon());
    // The interface is Chinese whatever the system's language: so are the
    // toolkit's own buttons and dialogs.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(translator);
    }
}

int CTarvexApp::InitInstance(const AppOptions& options, const DeviceBackendFactory& hardware) {
    std::unique_ptr<DeviceBackend> backend = CreateDeviceBackend(options, hardware);
    // Started before the window searches, so that no arrival falls between;
    // events reach the window through the event loop, once it runs.
    DeviceWatcher watcher(*backend);
    if (!watcher.Start()) {
        Messages().Show({nullptr, QStringLiteral("RegisterDeviceNotification   failed"),
                         QString::fromLatin1(APP_TITLE), MessageIcon::None, MessageButtons::Ok});
    }
    CTarvexDlg window(*backend);
    if (!options.noLog) {
        window.SetJobLog(JobLog(options.log.isEmpty()
                                    ? DefaultJobLogPath()
                                    : QFile::encodeName(options.log).toStdString()));
    }
    QObject::connect(&watcher, &DeviceWatcher::arrived, &window, &CTarvexDlg::OnDeviceArrival);
    QObject::connect(&watcher, &DeviceWatcher::removed, &window, &CTarvexDlg::OnDeviceRemoval);
    if (!options.screenshot.isEmpty()) {
        const QString file = options.screenshot;
        // Taken once the connect read has filled the window.
        auto* poll = new QTimer(&window);
        poll->setInterval(100);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, file] {
            if (window.IsBusy()) {
                return;
            }
            poll->stop();
            window.grab().save(file);
            window.close();
        });
        poll->start();
    }
    window.exec();
    return 0;
}

}  // namespace tarvex
