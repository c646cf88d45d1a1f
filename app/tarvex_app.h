#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "device/device_backend.h"
#include "sim/sim_programmer.h"

namespace tarvex {

inline constexpr const char* APP_REGISTRY_KEY = "应用程序向导生成的本地应用程序";
inline constexpr const char* SIM_DEVICE_PATH = "sim:0";

struct AppOptions {
    bool simulate = false;
    uint32_t simVersion = SimProgrammer::DEFAULT_VERSION;
    uint32_t simCount = 1;  // simulated programmers sim:0 .. sim:N-1
    QString log;            // the job log; empty: the default place
    bool noLog = false;
    QString screenshot;  // save a picture of the window there, then quit
};

// Parses the program's arguments (argv[0] first). False with `error` set when
// they make no sense; help and version end the program inside.
bool ParseAppOptions(const QStringList& arguments, AppOptions& options, QString& error);

// The HID devices the window works with: one simulated programmer for
// --simulate; otherwise what `hardware` makes (the machine's own devices).
std::unique_ptr<DeviceBackend> CreateDeviceBackend(const AppOptions& options,
                                                   const DeviceBackendFactory& hardware);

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
