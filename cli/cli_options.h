#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "job/job_record.h"
#include "job/jobs.h"
#include "sim/sim_options.h"
#include "sim/sim_setup.h"

namespace tarvex::cli {

inline constexpr const char* MSG_ROLLING_ADDRESS_RANGE = "滚码地址范围 0x00000000-0xFFFFFFFF";
inline constexpr const char* MSG_ROLLING_ADDRESS_ALIGN = "滚码地址必须4字节对齐";

enum class Command { Image, Info, Download, FirmwareUpdate, List, Verify, Job, Serials, Ledger };

// job new, show, repin: what is done with a kept job.
enum class JobAction { New, Show, Repin };

// ledger import, init: what is done with the serial ledger.
enum class LedgerAction { Import, Init };

inline constexpr const char* MSG_JOB_USAGE =
    "Usage:\n"
    "  tarvex-cli job new FILE.tarvexjob IMAGE [download options]\n"
    "      Keep a job as a file: the image (pinned by SHA-256 and size) and the\n"
    "      download options (--series, --count, --rolling, --address, ...).\n"
    "  tarvex-cli job show FILE.tarvexjob [--json]\n"
    "      The job, whether its image is still the one saved, and where the\n"
    "      next run's serial numbers start.\n"
    "  tarvex-cli job repin FILE.tarvexjob [IMAGE] [--address ADDR]\n"
    "      Take the image as it is now (or another one) for the job, on purpose;\n"
    "      a BIN image that the job did not have needs its start address.\n";

using FaultOption = SimFaultOption;

// Everything one invocation asks for, already checked.
struct CliOptions {
    Command command = Command::Info;
    bool json = false;

    // Which programmer, and what to do with it.
    bool simulate = false;
    std::optional<uint32_t> simVersion;  // unset: the stored state's, else the default
    std::string simStorage;              // a file for one programmer, else a folder of state files
    uint32_t simCount = 1;
    uint32_t simLatencyUs = 0;
    std::vector<FaultOption> simFaults;
    std::vector<SimPlugEntry> simPlug;  // --sim-plug: when each is plugged in and out
    bool trace = false;
    std::vector<std::string> devices;  // --device: these programmers instead of the first one
    bool all = false;                  // --all: every attached programmer

    // The job log: `log` when given, else the default place; none with --no-log.
    std::string log;
    bool noLog = false;
    // The serial ledger: `ledger` when given, else the default one (the
    // simulator's own with --simulate). --no-log never changes it.
    std::string ledger;
    // --station: the name the ledger records this station's ranges under
    // (runs and ledger import); empty: this computer's name.
    std::string station;

    // image, download, verify
    std::string file;
    uint32_t binAddress = DEFAULT_LOAD_ADDRESS;
    std::string output;    // image --output
    bool verbose = false;  // image --verbose: an ELF file's segments too

    // download
    PanelOptions panel;
    uint8_t series = 0;
    bool seriesGiven = false;
    RollingCodeSettings rolling;

    std::string jobFile;        // --job: the kept job this download runs
    bool allowOverlap = false;  // serial numbers that repeat issued ones are no refusal
    // --watch: a station that prepares every programmer plugged in, once per
    // plug, until stopped or `watchCount` programmers were handled.
    bool watch = false;
    std::optional<uint32_t> watchCount;

    // info
    bool checkFirmware = false;

    // firmware-update, download --lock-chip
    bool yes = false;

    // job: the action and its FILE.tarvexjob; `file` is the image of new and
    // repin. serials reads `log`.
    std::optional<JobAction> jobAction;
    std::string jobPath;
    std::optional<uint32_t> repinAddress;

    // ledger: the action and its words (import: job logs; init: the location).
    std::optional<LedgerAction> ledgerAction;
    std::vector<std::string> ledgerFiles;

    bool operator==(const CliOptions& other) const;
};

struct ParseOutcome {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Error;
    CliOptions options;
    std::string text;  // the help text, or the error message
    int exitCode = 1;
    // For a refused line: whether --json was asked for, and the command named,
    // so that the refusal is reported in that command's JSON shape.
    bool json = false;
    std::optional<Command> command;
    bool usage = false;  // the job commands' usage belongs under the message
};

// "image", "info", ...: the command's name on the command line.
const char* CommandName(Command command);
const char* JobActionName(JobAction action);
const char* LedgerActionName(LedgerAction action);

// `args` without the program name.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

}  // namespace tarvex::cli
