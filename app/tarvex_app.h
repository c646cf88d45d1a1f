#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/device_backend.h"
#include "sim/sim_programmer.h"
#include "sim/sim_setup.h"

namespace tarvex {

// The settings' home: organisation and application name.
inline constexpr const char* APP_ORGANIZATION = "Tarvex";
// Where earlier versions kept them: the application wizard's placeholder.
inline constexpr const char* APP_OLD_REGISTRY_KEY = "应用程序向导生成的本地应用程序";
inline constexpr const char* SIM_DEVICE_PATH = "sim:0";

struct AppOptions {
    bool simulate = false;
    uint32_t simVersion = SimProgrammer::DEFAULT_VERSION;
    uint32_t simCount = 1;  // simulated programmers sim:0 .. sim:N-1
    QString log;            // the job log; empty: the default place
    bool noLog = false;
    QString ledger;      // the serial ledger; empty: the default one
    QString screenshot;  // save a picture of the window there, then quit
    QString job;         // --job: a job file to open at start
    QString open;        // FILE: an image or a job file to open at start
    // --sim-storage: the simulated programmers' state, kept across runs (a
    // file for one programmer, else a folder of files); empty: none.
    QString simStorage;
    bool simVersionSet = false;             // --sim-version given: it overrides a stored one
    std::vector<SimFaultOption> simFaults;  // --sim-fault, as the command line takes it
    std::vector<SimPlugEntry> simPlug;      // --sim-plug: when each one is plugged in and out
    uint32_t simLatencyUs = 0;              // --sim-latency-us: each answer that much later
    QString language;  // --lang: "zh" or "en"; empty: the stored choice or the system's
};

// Parses the program's arguments (argv[0] first), after the toolkit has taken
// its own. False with `error` set when they make no sense.
bool ParseAppOptions(const QStringList& arguments, AppOptions& options, QString& error);

// What the program can do before the toolkit starts, which needs a display:
// print help or version (0), or say in one line that there is no display and
// where the command line is (1). No value: go on and start the window.
std::optional<int> RunWithoutDisplay(const QStringList& arguments);

// Whether the toolkit can be expected to find a display: it has been told a
// platform, or a desktop session's variables are set.
bool DisplayAvailable(const QStringList& arguments);

// Whether the user named the toolkit's platform (option or QT_QPA_PLATFORM).
bool PlatformChosen(const QStringList& arguments);

// Says in one line that no display can be had and points to tarvex-cli;
// `displaySet` when a display was named but cannot be opened. Returns the
// exit code.
int ReportNoDisplay(const QStringList& arguments, bool displaySet);

// The HID devices the window works with: one simulated programmer for
// --simulate; otherwise what `hardware` makes (the machine's own devices).
std::unique_ptr<DeviceBackend> CreateDeviceBackend(const AppOptions& options,
                                                   const DeviceBackendFactory& hardware);

// Takes the settings an earlier version kept under its placeholder name, when
// ours hold none yet, and removes them; creates nothing when there are none.
void MoveOldSettings();

// Gives the demo's programmer a stored job to show.
void SeedDemoJob(SimProgrammer& programmer);

// The application object: sets up the toolkit and runs the main window until
// it closes.
class CTarvexApp : public QApplication {
    Q_OBJECT
  public:
    CTarvexApp(int& argc, char** argv);

    // Runs the main window modally; the program ends when it returns.
    // `hardware` makes the backend used without --simulate.
    int InitInstance(const AppOptions& options, const DeviceBackendFactory& hardware);
};

}  // namespace tarvex
