#include "cli/cli_options.h"

#include "device/open_programmers.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>

#include "image/image_file.h"
#include "platform/paths.h"

namespace tarvex::cli {

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), AsciiLower);
    return text;
}

bool IsHexDigit(char c) {
    const char l = AsciiLower(c);
    return (c >= '0' && c <= '9') || (l >= 'a' && l <= 'f');
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Digits with an optional sign; the dialogs' fields are signed 32-bit.
bool IsDecimalText(const std::string& text) {
    const size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return AllDigits(text.substr(start));
}

// The value of IsDecimalText text, or nullopt when it is beyond 64 bits (and
// so beyond any field): such a number is out of range, never cut.
std::optional<int64_t> DecimalValue(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    const size_t first = std::min(text.find_first_not_of('0', start), text.size());
    if (text.size() - first > 18) {
        return std::nullopt;
    }
    const int64_t magnitude = first == text.size() ? 0 : std::stoll(text.substr(first));
    return negative ? -magnitude : magnitude;
}

constexpr const char* kInt32Range = "-2147483648..2147483647";

// A 32-bit hexadecimal option: an optional "0x" and up to 8 hexadecimal
// digits; more digits is `rangeMessage`, anything else is no number.
std::optional<uint32_t> ParseHexOption(const std::string& option, const std::string& text,
                                       const char* rangeMessage, std::string& error) {
    const bool prefixed = text.size() >= 2 && text[0] == '0' && AsciiLower(text[1]) == 'x';
    const std::string digits = prefixed ? text.substr(2) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
        error = option + ": not a hexadecimal number: " + Quoted(text);
        return std::nullopt;
    }
    if (digits.size() > 8) {
        error = rangeMessage;
        return std::nullopt;
    }
    return uint32_t(std::stoul(digits, nullptr, 16));
}

std::optional<uint32_t> ParseUnsigned(const std::string& option, const std::string& text,
                                      uint64_t max, std::string& error) {
    if (!AllDigits(text) || text.size() > 19) {
        error = option + ": not a number: " + Quoted(text);
        return std::nullopt;
    }
    const uint64_t value = std::stoull(text);
    if (value > max) {
        error = option + ": " + text + " is too large";
        return std::nullopt;
    }
    return uint32_t(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t cut = text.find(separator, start);
        parts.push_back(text.substr(start, cut - start));
        if (cut == std::string::npos) {
            return parts;
        }
        start = cut + 1;
    }
}

// ADDR,INITIAL,STEP,WIDTH,ORDER as the options dialog takes them.
std::optional<RollingCodeSettings> ParseRolling(const std::string& text, std::string& error) {
    const std::vector<std::string> fields = Split(text, ',');
    if (fields.size() != 5) {
        error = "--rolling: expected ADDR,INITIAL,STEP,WIDTH,ORDER, got " + Quoted(text);
        return std::nullopt;
    }
    RollingCodeSettings rolling;
    const std::optional<uint32_t> address =
        ParseHexOption("--rolling ADDR", fields[0], MSG_ROLLING_ADDRESS_RANGE, error);
    if (!address) {
        return std::nullopt;
    }
    if ((*address & 3) != 0) {
        error = MSG_ROLLING_ADDRESS_ALIGN;
        return std::nullopt;
    }
    if (!IsDecimalText(fields[1])) {
        error = "--rolling INITIAL: not a decimal number: " + Quoted(fields[1]);
        return std::nullopt;
    }
    if (!IsDecimalText(fields[2])) {
        error = "--rolling STEP: not a decimal number: " + Quoted(fields[2]);
        return std::nullopt;
    }
    if (fields[3].size() != 1 || fields[3][0] < '1' || fields[3][0] > '4') {
        error = "--rolling WIDTH: 1, 2, 3 or 4 bytes, got " + Quoted(fields[3]);
        return std::nullopt;
    }
    const std::string order = Lower(fields[4]);
    if (order != "le" && order != "be") {
        error = "--rolling ORDER: le or be, got " + Quoted(fields[4]);
        return std::nullopt;
    }
    const int width = fields[3][0] - '0';
    const std::optional<int64_t> initial = DecimalValue(fields[1]);
    const std::optional<int64_t> step = DecimalValue(fields[2]);
    const RollingValueProblem problem = !initial ? RollingValueProblem::InitialOutOfRange
                                        : !step  ? RollingValueProblem::StepOutOfRange
                                                 : CheckRollingValues(*initial, *step, width);
    switch (problem) {
        case RollingValueProblem::None:
            break;
        case RollingValueProblem::InitialOutOfRange:
            error = "--rolling INITIAL: " + fields[1] + " is outside " + kInt32Range;
            return std::nullopt;
        case RollingValueProblem::StepOutOfRange:
            error = "--rolling STEP: " + fields[2] + " is outside " + kInt32Range;
            return std::nullopt;
        case RollingValueProblem::InitialTooWide:
            error = "--rolling INITIAL: " + fields[1] + " does not fit " + fields[3] +
                    (width == 1 ? " byte" : " bytes") + " (0.." +
                    std::to_string(RollingCodeMax(width)) + ")";
            return std::nullopt;
    }
    rolling.flags = ROLLING_ENABLED;
    rolling.address = *address;
    rolling.initialValue = int32_t(*initial);
    rolling.step = int32_t(*step);
    rolling.format = uint8_t((order == "be" ? 4 : 0) + (width - 1));
    return rolling;
}

std::optional<uint8_t> ParseSeries(const std::string& text, std::string& error) {
    if (AllDigits(text) && text.size() == 1 && text[0] - '0' < SERIES_COUNT) {
        return uint8_t(text[0] - '0');
    }
    for (int i = 0; i < SERIES_COUNT; ++i) {
        if (Lower(text) == Lower(SERIES_NAMES[size_t(i)])) {
            return uint8_t(i);
        }
    }
    error = "--series: " + Quoted(text) + " is none of STM32F0XX..STM32F4XX, STM32L0XX, " +
            "STM32L1XX or 0.." + std::to_string(SERIES_COUNT - 1);
    return std::nullopt;
}

// Option texts as CLI11 collected them, checked afterwards so that each rule
// gives its own message.
struct RawOptions {
    std::string address;
    std::string series;
    std::string count;
    std::string rolling;
    std::string simVersion;
    std::string simLatency;
    std::string simCount;
    std::vector<std::string> simFaults;
    bool readProtect = false;
    bool noVerify = false;
};

constexpr const char* kGlobalNote =
    "Global options may stand before or after the command.\n"
    "Every download, verify and firmware update appends one JSON line to the job log\n"
    "(default $XDG_STATE_HOME/tarvex/jobs.jsonl, else ~/.local/state/tarvex/jobs.jsonl).\n"
    "Exit codes: 0 done, 1 bad arguments or a failed job, 2 a file that does not load\n"
    "(serials: a job log that is missing or unreadable), 3 no programmer found,\n"
    "4 serials found overlapping ranges, 130 stopped by Ctrl+C, SIGINT, SIGTERM or\n"
    "SIGHUP (each programmer stops after its current exchange; a second one ends the\n"
    "program at once).\n"
    "\n"
    "Kept jobs and issued serial numbers (tarvex-cli serials --help, job --help):\n"
    "  serials [--log FILE] [--json]   the serial ranges issued, newest first, and overlaps\n"
    "  job new FILE.tarvexjob IMAGE [download options]   keep a job as a file\n"
    "  job show FILE.tarvexjob [--json]   the job and where its next serials start\n"
    "  job repin FILE.tarvexjob [IMAGE]   take a changed image on purpose\n"
    "  download --job FILE.tarvexjob [--all|--device PATH ...]   run a kept job";

bool Finish(CLI::App& app, const RawOptions& raw, CliOptions& o, std::string& error) {
    if (app.got_subcommand("image")) {
        o.command = Command::Image;
    } else if (app.got_subcommand("info")) {
        o.command = Command::Info;
    } else if (app.got_subcommand("download")) {
        o.command = Command::Download;
    } else if (app.got_subcommand("list")) {
        o.command = Command::List;
    } else if (app.got_subcommand("verify")) {
        o.command = Command::Verify;
    } else {
        o.command = Command::FirmwareUpdate;
    }

    for (const char* simOnly :
         {"--sim-version", "--sim-storage", "--sim-latency-us", "--sim-fault", "--sim-count"}) {
        if (app.count(simOnly) > 0 && !o.simulate) {
            error = std::string(simOnly) + " needs --simulate";
            return false;
        }
    }
    if (app.count("--sim-version") > 0) {
        const auto version = ParseHexOption("--sim-version", raw.simVersion,
                                            "--sim-version: at most 8 hexadecimal digits", error);
        if (!version) {
            return false;
        }
        o.simVersion = *version;
    }
    if (app.count("--sim-latency-us") > 0) {
        const auto latency = ParseUnsigned("--sim-latency-us", raw.simLatency,
                                           std::numeric_limits<uint32_t>::max(), error);
        if (!latency) {
            return false;
        }
        o.simLatencyUs = *latency;
    }
    if (app.count("--sim-count") > 0) {
        const auto count = ParseUnsigned("--sim-count", raw.simCount, 64, error);
        if (!count) {
            return false;
        }
        if (*count == 0) {
            error = "--sim-count: at least 1 simulated programmer";
            return false;
        }
        o.simCount = *count;
    }
    for (const std::string& text : raw.simFaults) {
        const auto fault = ParseSimFault(text, error);
        if (!fault) {
            return false;
        }
        if (fault->device && *fault->device >= o.simCount) {
            error = "--sim-fault: no simulated programmer " + std::to_string(*fault->device) +
                    " (--sim-count " + std::to_string(o.simCount) + " counts from 0)";
            return false;
        }
        o.simFaults.push_back(*fault);
    }
    if (app.count("--log") > 0 && o.log.empty()) {
        error = "--log: no file named (--no-log keeps no log)";
        return false;
    }
    if (o.noLog && !o.log.empty()) {
        error = "--log and --no-log exclude each other";
        return false;
    }
    if (o.all && !o.devices.empty()) {
        error = "--all and --device exclude each other";
        return false;
    }
    // Two jobs on one programmer would mix their answers.
    if (const std::string duplicate = DuplicateSelection(o.devices); !duplicate.empty()) {
        error = "--device: " + duplicate;
        return false;
    }

    if (o.command == Command::Image || o.command == Command::Download ||
        o.command == Command::Verify) {
        if (app.get_subcommands().front()->count("--address") > 0) {
            // HEX, S-record and ELF files carry their own addresses; an
            // ignored option would let a mistake through.
            const ImageType type = ImageTypeFromExtension(ExtensionOfName(FileNameOfPath(o.file)));
            if (type != ImageType::Bin && type != ImageType::Unsupported) {
                error = std::string("--address: only for a BIN file; a ") + ImageTypeName(type) +
                        " file carries its own addresses";
                return false;
            }
            const auto address = ParseHexOption("--address", raw.address, MSG_ADDRESS_RANGE, error);
            if (!address) {
                return false;
            }
            o.binAddress = *address;
        }
    }
    if (o.command != Command::Download) {
        return true;
    }
    CLI::App* download = app.get_subcommand("download");
    if (!o.jobFile.empty()) {
        // The job file holds the image and every option; a second source
        // would leave it unclear which one counts.
        if (!o.file.empty()) {
            error = "--job: the job file names the image; give no FILE with it";
            return false;
        }
        for (const char* name :
             {"--address", "--series", "--read-protect", "--no-verify", "--restart", "--full-erase",
              "--count", "--lock-chip", "--rolling"}) {
            if (download->count(name) > 0) {
                error = std::string("--job: the job file holds the download options; ") + name +
                        " cannot be given with it (make a new job with tarvex-cli job new)";
                return false;
            }
        }
        return true;
    }
    if (o.file.empty()) {
        error = "download: FILE is required (or --job FILE.tarvexjob)";
        return false;
    }

    if (raw.readProtect && o.panel.lockChip) {
        error =
            "--read-protect and --lock-chip exclude each other: locking the chip clears read "
            "protection";
        return false;
    }
    o.panel.readProtect = raw.readProtect;
    o.panel.verify = !raw.noVerify;
    if (download->count("--count") > 0) {
        if (!AllDigits(raw.count)) {
            error = "--count: not a number: " + Quoted(raw.count);
            return false;
        }
        // The field is signed 32-bit.
        const std::optional<int64_t> count = DecimalValue(raw.count);
        if (!count || *count > std::numeric_limits<int32_t>::max()) {
            error = "--count: " + raw.count + " is above 2147483647";
            return false;
        }
        o.panel.countLimit = true;
        o.panel.countText = raw.count;
    }
    if (download->count("--series") > 0) {
        const auto series = ParseSeries(raw.series, error);
        if (!series) {
            return false;
        }
        o.series = *series;
        o.seriesGiven = true;
    }
    if (download->count("--rolling") > 0) {
        const auto rolling = ParseRolling(raw.rolling, error);
        if (!rolling) {
            return false;
        }
        o.rolling = *rolling;
    }
    return true;
}

}  // namespace

const char* CommandName(Command command) {
    switch (command) {
        case Command::Image:
            return "image";
        case Command::Info:
            return "info";
        case Command::Download:
            return "download";
        case Command::FirmwareUpdate:
            return "firmware-update";
        case Command::List:
            return "list";
        case Command::Verify:
            return "verify";
    }
    return "";
}

bool CliOptions::operator==(const CliOptions& other) const {
    const auto panelEqual = [](const PanelOptions& a, const PanelOptions& b) {
        return a.readProtect == b.readProtect && a.verify == b.verify && a.restart == b.restart &&
               a.fullErase == b.fullErase && a.countLimit == b.countLimit &&
               a.lockChip == b.lockChip && a.countText == b.countText;
    };
    return command == other.command && json == other.json && simulate == other.simulate &&
           simVersion == other.simVersion && simStorage == other.simStorage &&
           simCount == other.simCount && simLatencyUs == other.simLatencyUs &&
           simFaults == other.simFaults && trace == other.trace && devices == other.devices &&
           all == other.all && log == other.log && noLog == other.noLog && file == other.file &&
           binAddress == other.binAddress && output == other.output && verbose == other.verbose &&
           panelEqual(panel, other.panel) && series == other.series &&
           seriesGiven == other.seriesGiven && rolling == other.rolling && yes == other.yes &&
           checkFirmware == other.checkFirmware && jobFile == other.jobFile &&
           allowOverlap == other.allowOverlap;
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
    ParseOutcome outcome;
    CliOptions& o = outcome.options;
    RawOptions raw;

    CLI::App app{"tarvex-cli: prepares a Tarvex USB offline programmer for STM32 chips.",
                 "tarvex-cli"};
    app.require_subcommand(1);
    app.fallthrough();
    // The same options on every system; on Windows "/name" stays a file name.
    app.allow_windows_style_options(false);
    app.footer(kGlobalNote);
    app.set_version_flag("--version", std::string("tarvex-cli ") + TARVEX_VERSION);
    app.add_flag("--simulate", o.simulate, "Use a simulated programmer instead of USB");
    app.add_option("--sim-version", raw.simVersion,
                   "Version word of the simulated programmer, hexadecimal (default 1002, or "
                   "what --sim-storage holds)")
        ->type_name("HEX");
    app.add_option("--sim-storage", o.simStorage,
                   "Load the simulated programmer from FILE if it exists; save it back at the "
                   "end when the run changed it (FILE is locked while the run lasts). With "
                   "--sim-count above 1, or when it is a folder: one state file per programmer "
                   "in that folder")
        ->type_name("FILE|DIR");
    app.add_option("--sim-count", raw.simCount,
                   "Attach N independent simulated programmers, sim:0 .. sim:N-1 (default 1, "
                   "at most 64)")
        ->type_name("N");
    app.add_option("--sim-latency-us", raw.simLatency, "Answer delay of the simulated programmer")
        ->type_name("N");
    app.add_option("--sim-fault", raw.simFaults,
                   "KIND:N[@INDEX], KIND write|read|status|crc|unplug: fault at exchange N of "
                   "this run (counted from 1 as --trace shows them), on simulated programmer "
                   "INDEX only or else on each; repeatable")
        ->allow_extra_args(false)
        ->type_name("KIND:N[@INDEX]");
    app.add_flag("--trace", o.trace, "Print every report on stderr ('> ' sent, '< ' received)");
    app.add_option("--device", o.devices,
                   "Use the programmer at PATH (see the list command) instead of the first one; "
                   "repeat it to prepare several at once")
        ->allow_extra_args(false)
        ->type_name("PATH");
    app.add_option("--log", o.log, "Append the job log to FILE instead of the default place")
        ->type_name("FILE");
    app.add_flag("--no-log", o.noLog, "Keep no job log");
    app.add_flag("--json", o.json, "Print the result as JSON");

    const auto addJson = [&](CLI::App* command) {
        command->add_flag("--json", o.json, "Print the result as one JSON object");
        command->footer("Global options (--simulate, --trace, ...): see tarvex-cli --help.");
    };
    const auto addFile = [&](CLI::App* command, bool required = true) {
        CLI::Option* file =
            command
                ->add_option("FILE", o.file,
                             "An Intel HEX, BIN, ELF (.elf .axf .out) or S-record (.srec .s19 "
                             ".s28 .s37 .mot) file; its first bytes, else its extension, tell "
                             "which")
                ->type_name("");
        if (required) {
            file->required();
        }
        command
            ->add_option("--address", raw.address,
                         "Start address of a BIN file, hexadecimal (default 08000000)")
            ->type_name("HEX");
    };

    CLI::App* image =
        app.add_subcommand("image", "Load a file and print its address, length and CRC");
    addFile(image);
    image->add_option("--output", o.output, "Write the padded image bytes to OUT.bin")
        ->type_name("OUT.bin");
    image->add_flag("--verbose", o.verbose,
                    "Also list the segments an ELF file contributed (address, length)");
    addJson(image);

    const auto addAll = [&](CLI::App* command) {
        command->add_flag("--all", o.all, "Every attached programmer, in parallel");
    };

    CLI::App* info = app.add_subcommand("info", "Read the programmer's version and stored job");
    info->add_flag("--check-firmware", o.checkFirmware,
                   "Compare the programmer's firmware with the carried image by its CRC");
    addAll(info);
    addJson(info);

    CLI::App* download =
        app.add_subcommand("download", "Write a file and its job to the programmer");
    addFile(download, false);
    addAll(download);
    download
        ->add_option("--job", o.jobFile,
                     "Run the job kept in FILE.tarvexjob (tarvex-cli job new): its image, "
                     "options and the next serial numbers; no FILE or download options then")
        ->type_name("FILE.tarvexjob");
    download->add_flag("--allow-overlap", o.allowOverlap,
                       "Download even when the serial numbers overlap a range the job log "
                       "shows as issued at the same address and width");
    download
        ->add_option("--series", raw.series,
                     "Target series: STM32F0XX (default) ... STM32L1XX, or its index 0-6; "
                     "a programmer older than 10.00 is fixed to its own")
        ->type_name("NAME|INDEX");
    download->add_flag("--read-protect", raw.readProtect, "Read-protect the target");
    download->add_flag("--no-verify", raw.noVerify, "Do not verify the target");
    download->add_flag("--restart", o.panel.restart, "Restart and run the target afterwards");
    download->add_flag("--full-erase", o.panel.fullErase, "Erase the whole chip, not sectors");
    download->add_option("--count", raw.count, "Program at most N targets")->type_name("N");
    download->add_flag("--lock-chip", o.panel.lockChip,
                       "Lock the target for good (asks first; --yes without a terminal)");
    download->add_flag("--yes", o.yes, "Confirm --lock-chip without asking");
    download
        ->add_option("--rolling", raw.rolling,
                     "Rolling code ADDR,INITIAL,STEP,WIDTH,ORDER: hex address (4-aligned), "
                     "decimal initial value and step, width 1-4 bytes, order le|be")
        ->type_name("ADDR,INITIAL,STEP,WIDTH,ORDER");
    addJson(download);

    CLI::App* verify = app.add_subcommand(
        "verify", "Check that the programmer holds exactly this file's image; writes nothing");
    addFile(verify);
    addAll(verify);
    addJson(verify);

    CLI::App* list =
        app.add_subcommand("list", "List the attached programmers and whether they can be opened");
    addJson(list);

    CLI::App* firmware =
        app.add_subcommand("firmware-update", "Write the carried firmware into the programmer");
    firmware->add_flag("--yes", o.yes, "Update even when the firmware is already the newest");
    addJson(firmware);

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(std::move(reversed));
    } catch (const CLI::CallForVersion& e) {
        outcome.kind = ParseOutcome::Kind::Help;
        outcome.text = std::string(e.what()) + "\n";
        outcome.exitCode = 0;
        return outcome;
    } catch (const CLI::CallForHelp&) {
        outcome.kind = ParseOutcome::Kind::Help;
        outcome.text = app.help();
        outcome.exitCode = 0;
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.text = e.what();
        // What the line says, as far as it can be read without the parser.
        for (const std::string& arg : args) {
            outcome.json = outcome.json || arg == "--json";
            for (Command c : {Command::Image, Command::Info, Command::Download,
                              Command::FirmwareUpdate, Command::List, Command::Verify}) {
                if (!outcome.command && arg == CommandName(c)) {
                    outcome.command = c;
                }
            }
        }
        return outcome;
    }
    if (!Finish(app, raw, o, outcome.text)) {
        outcome.json = o.json;
        outcome.command = o.command;
        return outcome;
    }
    outcome.kind = ParseOutcome::Kind::Run;
    outcome.exitCode = 0;
    return outcome;
}

}  // namespace tarvex::cli
