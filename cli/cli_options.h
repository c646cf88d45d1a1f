#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "job/job_record.h"
#include "job/jobs.h"
#include "sim/sim_programmer.h"

namespace tarvex::cli {

inline constexpr const char* MSG_ROLLING_ADDRESS_RANGE = "滚码地址范围 0x00000000-0xFFFFFFFF";
inline constexpr const char* MSG_ROLLING_ADDRESS_ALIGN = "滚码地址必须4字节对齐";

enum class Command { Image, Info, Download, FirmwareUpdate, List };

struct FaultOption {
    SimFaultKind kind = SimFaultKind::Write;
    uint64_t exchange = 0;
    bool operator==(const FaultOption&) const = default;
};

// Everything one invocation asks for, already checked.
struct CliOptions {
    Command command = Command::Info;
    bool json = false;

    // Which programmer, and what to do with it.
    bool simulate = false;
    std::optional<uint32_t> simVersion;  // unset: the stored state's, else the default
    std::string simStorage;
    uint32_t simLatencyUs = 0;
    std::vector<FaultOption> simFaults;
    bool trace = false;
    std::string device;  // --device: this programmer instead of the first one found

    // image, download
    std::string file;
    uint32_t binAddress = DEFAULT_LOAD_ADDRESS;
    std::string output;  // image --output

    // download
    PanelOptions panel;
    uint8_t series = 0;
    bool seriesGiven = false;
    RollingCodeSettings rolling;

    // info
    bool checkFirmware = false;

    // firmware-update
    bool yes = false;

    bool operator==(const CliOptions& other) const;
};

struct ParseOutcome {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Error;
    CliOptions options;
    std::string text;  // the help text, or the error message
    int exitCode = 1;
};

// `args` without the program name.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

}  // namespace tarvex::cli
