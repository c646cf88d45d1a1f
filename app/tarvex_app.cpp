#include "app/tarvex_app.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/core_path.h"
#include "app/device_watcher.h"
#include "app/dialog_units.h"
#include "app/language.h"
#include "app/pictures.h"
#include "app/tarvex_dlg.h"
#include "app/ui_services.h"
#include "job/job_record.h"
#include "ledger/ledger.h"
#include "ledger/station_name.h"
#include "link/protocol.h"
#include "platform/display.h"
#include "sim/sim_backend.h"
#include "sim/sim_options.h"
#include "sim/sim_setup.h"

namespace tarvex {

namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption simulate{QStringLiteral("simulate"),
                                QStringLiteral("Work with a simulated programmer.")};
    QCommandLineOption simVersion{
        QStringLiteral("sim-version"),
        QStringLiteral("Version word of the simulated programmer, hexadecimal."),
        QStringLiteral("HEX"), QStringLiteral("1002")};
    QCommandLineOption simCount{
        QStringLiteral("sim-count"),
        QStringLiteral("Number of simulated programmers, sim:0 .. sim:N-1 (default 1)."),
        QStringLiteral("N"), QStringLiteral("1")};
    QCommandLineOption simStorage{
        QStringLiteral("sim-storage"),
        QStringLiteral("Keep the simulated programmers' state in PATH across runs (a file for "
                       "one programmer, else a folder)."),
        QStringLiteral("PATH")};
    QCommandLineOption simFault{
        QStringLiteral("sim-fault"),
        QStringLiteral("Make the simulated programmers fail: KIND (write, read, status, crc or "
                       "unplug) at exchange N, on programmer INDEX only if given. Repeatable."),
        QStringLiteral("KIND:N[@INDEX]")};
    QCommandLineOption simPlug{
        QStringLiteral("sim-plug"),
        QStringLiteral("Plug the simulated programmers in and out on a schedule, e.g. "
                       "sim:0@0s-5s,sim:1@2s-,sim:2@1s-3s,4s-+20 (+USED: it comes back having "
                       "programmed USED chips). Repeatable."),
        QString::fromLatin1(SIM_PLUG_SYNTAX)};
    QCommandLineOption simLatency{
        QStringLiteral("sim-latency-us"),
        QStringLiteral("Each answer of the simulated programmers comes US microseconds late."),
        QStringLiteral("US")};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("Append the job log to FILE instead of the "
                                          "default place."),
                           QStringLiteral("FILE")};
    QCommandLineOption noLog{QStringLiteral("no-log"), QStringLiteral("Keep no job log.")};
    QCommandLineOption ledger{
        QStringLiteral("ledger"),
        QStringLiteral("Record serial numbers in the serial ledger PATH instead of the default "
                       "one."),
        QStringLiteral("PATH")};
    QCommandLineOption language{
        QStringLiteral("lang"),
        QStringLiteral("Language of the window: zh or en (default: as chosen in the Tools "
                       "menu, else the system's)."),
        QStringLiteral("LANG")};
    QCommandLineOption job{QStringLiteral("job"),
                           QStringLiteral("Open the job file FILE (*.tarvexjob) at start."),
                           QStringLiteral("FILE")};
    QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("Save a picture of the window and quit."),
                                  QStringLiteral("FILE")};

    Parser() {
        parser.setApplicationDescription(
            QStringLiteral("Prepares the Tarvex USB offline programmer for STM32 chips.\n"
                           "Without a display, use tarvex-cli."));
        parser.addHelpOption();
        parser.addVersionOption();
        screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOptions({simulate, simVersion, simCount, simStorage, simFault, simPlug,
                           simLatency, log, noLog, ledger, language, job, screenshot});
        parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QStringLiteral("An image or a job file (*.tarvexjob) to open at start."),
            QStringLiteral("[FILE]"));
    }
};

// Runs `action` once the window has no job (and `ready`, when given, says
// so), looking every `intervalMs`.
void WhenIdle(CTarvexDlg& window, int intervalMs, std::function<void()> action,
              std::function<bool()> ready = {}) {
    auto* poll = new QTimer(&window);
    poll->setInterval(intervalMs);
    QObject::connect(poll, &QTimer::timeout, &window,
                     [&window, poll, action = std::move(action), ready = std::move(ready)] {
                         if (window.IsBusy() || (ready && !ready())) {
                             return;
                         }
                         poll->stop();
                         poll->deleteLater();
                         action();
                     });
    poll->start();
}

// The simulated programmers the options ask for, as the command line builds them.
SimSetup SimSetupOf(const AppOptions& options) {
    SimSetup setup;
    setup.count = options.simCount;
    if (options.simVersionSet || options.simStorage.isEmpty()) {
        setup.version = options.simVersion;
    }
    setup.storage = CorePath(options.simStorage);
    setup.faults = options.simFaults;
    setup.plug = options.simPlug;
    setup.latencyUs = options.simLatencyUs;
    return setup;
}

QString VersionLine() {
    return QStringLiteral("tarvex %1").arg(QStringLiteral(TARVEX_VERSION));
}

// What QSettings names a registry key by, where it is not a file.
inline constexpr QLatin1StringView REGISTRY_USER_ROOT("\\HKEY_CURRENT_USER\\");

QString OldSettingsName(const QString& application) {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromUtf8(APP_OLD_REGISTRY_KEY), application)
        .fileName();
}

// Whether an earlier version left settings for `application`. Looked at from
// the parent key: the registry creates a key that is opened to be read, and
// every start would leave an empty one behind.
bool OldSettingsPresent(const QString& application) {
    const QString name = OldSettingsName(application);
    if (!name.startsWith(REGISTRY_USER_ROOT)) {
        return QFileInfo::exists(name);
    }
    QSettings software(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
    software.beginGroup(QString::fromUtf8(APP_OLD_REGISTRY_KEY));
    return software.childGroups().contains(application, Qt::CaseInsensitive);
}

// Removes them, and their placeholder's key or folder once it is empty.
void RemoveOldSettings(const QString& application) {
    const QString old = QString::fromUtf8(APP_OLD_REGISTRY_KEY);
    const QString name = OldSettingsName(application);
    {
        // In the registry the key itself goes once the object does.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, old, application);
        settings.clear();
    }
    if (!name.startsWith(REGISTRY_USER_ROOT)) {
        QFile::remove(name);
        QDir().rmdir(QFileInfo(name).absolutePath());
        return;
    }
    QSettings software(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
    software.beginGroup(old);
    const bool empty = software.childGroups().isEmpty() && software.childKeys().isEmpty();
    software.endGroup();
    if (empty) {
        software.remove(old);
    }
}

// The simulated programmer's version word and count, and the options that
// exclude each other or take one of a few words; false with `error` on the
// first refused.
bool CheckPlainOptions(const Parser& p, uint32_t& version, uint32_t& count, QString& error) {
    bool ok = false;
    version = p.parser.value(p.simVersion).toUInt(&ok, 16);
    if (!ok) {
        error = QStringLiteral("--sim-version takes a hexadecimal number: %1")
                    .arg(p.parser.value(p.simVersion));
        return false;
    }
    count = p.parser.value(p.simCount).toUInt(&ok);
    if (!ok || count == 0 || count > 64) {
        error = QStringLiteral("--sim-count takes a number from 1 to 64: %1")
                    .arg(p.parser.value(p.simCount));
        return false;
    }
    if (p.parser.isSet(p.log) && p.parser.isSet(p.noLog)) {
        error = QStringLiteral("--log and --no-log exclude each other");
        return false;
    }
    const QString language = p.parser.value(p.language);
    if (p.parser.isSet(p.language) && language != QLatin1String("zh") &&
        language != QLatin1String("en")) {
        error = QStringLiteral("--lang takes zh or en: %1").arg(language);
        return false;
    }
    const QStringList files = p.parser.positionalArguments();
    if (files.size() > 1) {
        error = QStringLiteral("one file at a time: %1").arg(files.join(QLatin1Char(' ')));
        return false;
    }
    if (!files.isEmpty() && p.parser.isSet(p.job)) {
        error = QStringLiteral("--job and FILE exclude each other");
        return false;
    }
    return true;
}

// The --sim-fault options, each on one of the `count` simulated programmers;
// false with `error` on the first refused.
bool ParseSimFaults(const Parser& p, uint32_t count, std::vector<SimFaultOption>& faults,
                    QString& error) {
    for (const QString& text : p.parser.values(p.simFault)) {
        std::string why;
        const std::optional<SimFaultOption> fault = ParseSimFault(text.toStdString(), why);
        if (!fault) {
            error = QString::fromStdString(why);
            return false;
        }
        if (fault->device && *fault->device >= count) {
            error = QStringLiteral(
                        "--sim-fault: no simulated programmer %1 (--sim-count %2 "
                        "counts from 0)")
                        .arg(*fault->device)
                        .arg(count);
            return false;
        }
        faults.push_back(*fault);
    }
    return true;
}

// The plug schedule and the latency as the command line takes them, with its
// words, into `options` with the count they make; false with `error` when refused.
bool TakeSimSchedule(const Parser& p, uint32_t count, AppOptions& options, QString& error) {
    SimOptionTexts texts;
    texts.simulate = p.parser.isSet(p.simulate);
    if (p.parser.isSet(p.simCount)) {
        texts.count = p.parser.value(p.simCount).toStdString();
    }
    if (p.parser.isSet(p.simLatency)) {
        texts.latencyUs = p.parser.value(p.simLatency).toStdString();
    }
    for (const QString& text : p.parser.values(p.simPlug)) {
        texts.plug.push_back(text.toStdString());
    }
    if (!texts.plug.empty() || texts.latencyUs) {
        const SimOptionsChecked checked = CheckSimOptions(texts);
        if (!checked.Ok()) {
            error = QString::fromStdString(checked.error);
            return false;
        }
        options.simPlug = checked.setup.plug;
        options.simLatencyUs = checked.setup.latencyUs;
        options.simCount = checked.setup.count;  // as many as the schedule names
    } else {
        options.simCount = count;
    }
    return true;
}

// The station's name chosen in 工具 → 序列号记录; empty (the computer's) for
// none, and for one edited into the settings by hand that may not stand.
std::string StoredStationName() {
    const std::string name =
        QSettings().value(QString::fromLatin1(STATION_SETTING)).toString().toStdString();
    return CheckStationName(name) == StationNameFault::None ? name : std::string();
}

}  // namespace

bool ParseAppOptions(const QStringList& arguments, AppOptions& options, QString& error) {
    Parser p;
    if (!p.parser.parse(arguments)) {
        error = p.parser.errorText();
        return false;
    }
    uint32_t version = 0;
    uint32_t count = 0;
    if (!CheckPlainOptions(p, version, count, error)) {
        return false;
    }
    std::vector<SimFaultOption> faults;
    if (!ParseSimFaults(p, count, faults, error) || !TakeSimSchedule(p, count, options, error)) {
        return false;
    }
    const QStringList files = p.parser.positionalArguments();
    options.simFaults = std::move(faults);
    options.log = p.parser.value(p.log);
    options.noLog = p.parser.isSet(p.noLog);
    options.ledger = p.parser.value(p.ledger);
    options.simulate = p.parser.isSet(p.simulate);
    options.simVersion = version;
    options.screenshot = p.parser.value(p.screenshot);
    options.job = p.parser.value(p.job);
    options.open = files.isEmpty() ? QString() : files.front();
    options.simStorage = p.parser.value(p.simStorage);
    options.simVersionSet = p.parser.isSet(p.simVersion);
    options.language = p.parser.value(p.language);
    return true;
}

// Returns an exit code when the run is finished, or nothing when the application may be started.
// Help and version are answered before the display is looked for, so they work on a machine
// without one.
std::optional<int> RunWithoutDisplay(const QStringList& arguments) {
    // The toolkit's own options (-platform, ...) are not known here yet, so
    // only what is recognised counts; the full check follows once it runs.
    Parser p;
    p.parser.parse(arguments);
    if (p.parser.isSet(QStringLiteral("help")) || p.parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot name the program.
        QString help = p.parser.helpText();
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("tarvex"));
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (p.parser.isSet(QStringLiteral("version"))) {
        std::fprintf(stdout, "%s\n", qPrintable(VersionLine()));
        return 0;
    }
    if (DisplayAvailable(arguments)) {
        return std::nullopt;
    }
    return ReportNoDisplay(arguments, false);
}

int ReportNoDisplay(const QStringList& arguments, bool displaySet) {
    Parser p;
    p.parser.parse(arguments);
    // No application object here to name the settings.
    QString stored =
        QSettings(QString::fromLatin1(APP_ORGANIZATION), QString::fromLatin1(APP_TITLE))
            .value(QString::fromLatin1(LANGUAGE_SETTING))
            .toString();
    if (stored.isEmpty() && OldSettingsPresent(QString::fromLatin1(APP_TITLE))) {
        stored = QSettings(QString::fromUtf8(APP_OLD_REGISTRY_KEY), QString::fromLatin1(APP_TITLE))
                     .value(QString::fromLatin1(LANGUAGE_SETTING))
                     .toString();
    }
    const UiLanguage language =
        ChooseLanguage(p.parser.value(p.language), stored, SystemLanguageName());
    const bool chinese = language == UiLanguage::Chinese;
    const char* text =
        displaySet
            ? (chinese ? "tarvex: 无法打开图形显示(DISPLAY 或 WAYLAND_DISPLAY 所指的显示无法连接);"
                         "命令行请使用 tarvex-cli"
                       : "tarvex: the graphical display named by DISPLAY or WAYLAND_DISPLAY "
                         "cannot be opened; on the command line, use tarvex-cli")
            : (chinese ? "tarvex: 没有可用的图形显示(DISPLAY 和 WAYLAND_DISPLAY 都未设置);"
                         "命令行请使用 tarvex-cli"
                       : "tarvex: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is "
                         "set); on the command line, use tarvex-cli");
    std::fprintf(stderr, "%s\n", text);
    return 1;
}

// An environment variable that is set but empty counts as no choice. DisplayAvailable trusts a
// chosen platform without looking for a display, since platforms such as "offscreen" need none.
bool PlatformChosen(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("-platform")) ||
           arguments.contains(QStringLiteral("--platform")) ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

bool DisplayAvailable(const QStringList& arguments) {
    if (PlatformChosen(arguments)) {
        return true;
    }
    // Without one the toolkit would abort.
    return DesktopSessionNamed();
}

std::unique_ptr<DeviceBackend> CreateDeviceBackend(const AppOptions& options,
                                                   const DeviceBackendFactory& hardware) {
    if (!options.simulate) {
        // The factory itself may be empty, and one that exists may still return null; both lead to
        // the same fallback.
        std::unique_ptr<DeviceBackend> backend = hardware ? hardware() : nullptr;
        // No devices at all rather than no window.
        return backend ? std::move(backend) : std::make_unique<SimDeviceBackend>();
    }
    // Without storage each starts afresh, holding the demo's job.
    AppOptions fresh = options;
    // Cleared on a copy, leaving the caller's options alone. An empty path also makes SimSetupOf
    // pass on the version even when it is just the default.
    fresh.simStorage.clear();
    SimulatedProgrammers sims;
    std::string error;
    sims.Open(SimSetupOf(fresh), true, error);  // nothing to load: cannot fail
    for (size_t i = 0; i < sims.Count(); ++i) {
        SeedDemoJob(*sims.Programmer(i));
    }
    return sims.MakeBackend();
}

void MoveOldSettings() {
    const QString application = QCoreApplication::applicationName();
    if (!OldSettingsPresent(application)) {
        return;
    }
    QSettings ours;
    if (ours.allKeys().isEmpty()) {
        const QSettings old(QString::fromUtf8(APP_OLD_REGISTRY_KEY), application);
        for (const QString& key : old.allKeys()) {
            ours.setValue(key, old.value(key));
        }
        ours.sync();
    }
    RemoveOldSettings(application);
}

// Writes the job record and the file name in their encoded form, the two storage entries that
// together describe a job. The record carries the name's length, so both must come from the same
// EncodedJobName.
void SeedDemoJob(SimProgrammer& programmer) {
    // The job a previous download might have left: 4 KB of 0xFF at 0x08000000.
    const EncodedJobName name = EncodeJobName("demo.hex");
    const JobRecord record = BuildJobRecord(name.length, 1, JOB_FLAG_VERIFY, 0, 0x08000000, 4096,
                                            {2026, 1, 2, 9, 30, 0}, RollingCodeSettings{});
    const JobRecordBytes bytes = EncodeJobRecord(record);
    programmer.WriteStorage(STORE_JOB_RECORD, {bytes.begin(), bytes.end()});
    // Takes the first name.length bytes of the buffer and leaves out the rest.
    programmer.WriteStorage(STORE_JOB_NAME, {name.bytes.begin(), name.bytes.begin() + name.length});
}

CTarvexApp::CTarvexApp(int& argc, char** argv) : QApplication(argc, argv) {
    // The names come first: a QSettings made without arguments, as in MoveOldSettings and
    // InitInstance, finds its location through them.
    setOrganizationName(QString::fromLatin1(APP_ORGANIZATION));
    setApplicationName(QString::fromLatin1(APP_TITLE));
    MoveOldSettings();
    setFont(DialogFont(9));
    // Group boxes as the dialog resources draw them: the title sits on the
    // frame's top line, so the controls placed inside clear the frame.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
    setApplicationVersion(QStringLiteral(TARVEX_VERSION));
    setWindowIcon(ChipIcon());
}

int CTarvexApp::InitInstance(const AppOptions& options, const DeviceBackendFactory& hardware) {
    // The toolkit's own buttons and dialogs follow the window's language too.
    InstallLanguage(ChooseLanguage(
        options.language, QSettings().value(QString::fromLatin1(LANGUAGE_SETTING)).toString(),
        SystemLanguageName()));
    // With --sim-storage the simulated programmers are the stored ones, each
    // state file locked while the window runs and written back if it changed.
    SimulatedProgrammers stored;
    std::unique_ptr<DeviceBackend> backend;
    if (options.simulate && !options.simStorage.isEmpty()) {
        std::string error;
        if (!stored.Open(SimSetupOf(options), true, error)) {
            ShowFailure(nullptr, QString::fromStdString(error));
            return 1;
        }
        backend = stored.MakeBackend();
    } else {
        backend = CreateDeviceBackend(options, hardware);
    }
    const auto saveStored = qScopeGuard([&stored] {
        for (size_t i = 0; i < stored.Count(); ++i) {
            std::string error;
            if (!stored.Save(i, error)) {
                ShowFailure(nullptr, QString::fromStdString(error));
            }
        }
    });
    // Started before the window searches, so that no arrival falls between;
    // events reach the window through the event loop, once it runs.
    DeviceWatcher watcher(*backend);
    if (!watcher.Start()) {
        Messages().Show({nullptr, QStringLiteral("RegisterDeviceNotification   failed"),
                         QString::fromLatin1(APP_TITLE), MessageIcon::None, MessageButtons::Ok});
    }
    CTarvexDlg window(*backend);
    // --ledger for this start, else the one chosen in 工具 → 序列号记录 (not for
    // simulated programmers, which keep their own).
    QString ledger = options.ledger;
    if (ledger.isEmpty() && !options.simulate) {
        ledger = QSettings().value(QString::fromLatin1(LEDGER_SETTING)).toString();
    }
    window.SetLedger(CorePath(ledger), options.simulate);
    window.SetStationName(StoredStationName());
    if (!options.noLog) {
        window.SetJobLog(
            JobLog(options.log.isEmpty() ? DefaultJobLogPath() : CorePath(options.log)));
    }
    // What the command line names opens once the connect read has chosen the
    // series, so that a job's stands; the picture waits for it.
    auto opening = std::make_shared<bool>(!options.job.isEmpty() || !options.open.isEmpty());
    if (*opening) {
        QTimer::singleShot(0, &window, [&window, options, opening] {
            WhenIdle(window, 50, [&window, options, opening] {
                if (!options.job.isEmpty()) {
                    window.OpenJobFile(options.job);
                } else {
                    window.OpenPath(options.open);
                }
                *opening = false;
            });
        });
    }
    QObject::connect(&watcher, &DeviceWatcher::arrived, &window, &CTarvexDlg::OnDeviceArrival);
    QObject::connect(&watcher, &DeviceWatcher::removed, &window, &CTarvexDlg::OnDeviceRemoval);
    if (!options.screenshot.isEmpty()) {
        const QString file = options.screenshot;
        // Taken once the connect read has filled the window.
        WhenIdle(
            window, 100,
            [&window, file] {
                window.grab().save(file);
                window.close();
            },
            [opening] { return !*opening; });
    }
    window.exec();
    return 0;
}

}  // namespace tarvex
