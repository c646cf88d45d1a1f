#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "device/device_backend.h"
#include "sim/sim_programmer.h"

namespace tarvex::cli {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;  // bad arguments, a failed job
constexpr int EXIT_LOAD_FAILED = 2;
constexpr int EXIT_NO_PROGRAMMER = 3;
// serials: the log holds ranges that share a serial number.
constexpr int EXIT_OVERLAPS = 4;

inline constexpr const char* MSG_NO_PROGRAMMER =
    "no programmer found (USB 0484:1001, or no access to it); --simulate uses a simulated one";

// Where a run prints and reads. The terminal flags decide the progress bar
// (stderr) and whether a question may be asked (stdin).
struct Console {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool stderrIsTerminal = false;
    bool stdinIsTerminal = false;
    // Ctrl+C, SIGINT and SIGTERM cancel the run's jobs (the program); tests
    // that run commands in their own process leave the signals alone.
    bool watchInterrupts = false;
};

// Runs one command line (`args` without the program name); returns the exit
// code. `hardware` makes the backend used without --simulate: the machine's
// USB HID devices in the program, simulated or empty ones in tests.
int RunCli(const std::vector<std::string>& args, const Console& console,
           const DeviceBackendFactory& hardware);
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::istream& in, const DeviceBackendFactory& hardware);

}  // namespace tarvex::cli
