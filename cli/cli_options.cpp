#include "cli/cli_options.h"
#include "cli/option_values.h"

#include "device/open_programmers.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "image/image_file.h"
#include "platform/paths.h"

namespace tarvex::cli {

namespace {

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
    std::vector<std::string> simPlug;
    std::string watchCount;
    bool readProtect = false;
    bool noVerify = false;
    std::vector<std::string> words;  // a job command's files
};

constexpr const char* kGlobalNote =
    "Global options may stand before or after the command.\n"
    "Every download, verify and firmware update appends one JSON line to the job log\n"
    "(default $XDG_STATE_HOME/tarvex/jobs.jsonl, else ~/.local/state/tarvex/jobs.jsonl).\n"
    "Exit codes: 0 done, 1 bad arguments or a failed job, 2 a file that does not load\n"
    "(serials: a ledger that is missing or unreadable), 3 no programmer found,\n"
    "4 serials found overlapping ranges, 130 stopped by Ctrl+C, SIGINT, SIGTERM or\n"
    "SIGHUP (each programmer stops after its current exchange; a second one ends the\n"
    "program at once).\n"
    "\n"
    "Every serial number handed out is recorded in the serial ledger before the first\n"
    "programmer is written (default $XDG_STATE_HOME/tarvex/ledger.sqlite, else\n"
    "~/.local/state/tarvex/ledger.sqlite; sim-ledger.sqlite with --simulate; --ledger PATH).\n"
    "\n"
    "Kept jobs and issued serial numbers (tarvex-cli serials --help, job --help):\n"
    "  serials [--ledger PATH] [--json]   the ranges recorded, newest first, and overlaps\n"
    "  ledger import LOG...   take job-log lines into the ledger\n"
    "  job new FILE.tarvexjob IMAGE [download options]   keep a job as a file\n"
    "  job show FILE.tarvexjob [--json]   the job and where its next serials start\n"
    "  job repin FILE.tarvexjob [IMAGE]   take a changed image on purpose\n"
    "  download --job FILE.tarvexjob [--all|--device PATH ...]   run a kept job\n"
    "\n"
    "Station: download FILE|--job FILE.tarvexjob --watch [--watch-count N] prepares every\n"
    "programmer plugged in, once per plug; --simulate --sim-plug SCHEDULE plugs simulated\n"
    "ones in and out (e.g. sim:0@0s-5s,sim:1@2s-,sim:2@1s-3s,4s-+20).";

constexpr Command kCommands[] = {
    Command::Image, Command::Info,   Command::Download, Command::FirmwareUpdate,
    Command::List,  Command::Verify, Command::Job,      Command::Serials, Command::Ledger};
constexpr JobAction kJobActions[] = {JobAction::New, JobAction::Show, JobAction::Repin};

std::optional<Command> CommandNamed(const std::string& name) {
    for (Command c : kCommands) {
        if (name == CommandName(c)) {
            return c;
        }
    }
    return std::nullopt;
}

std::optional<JobAction> JobActionNamed(const std::string& name) {
    for (JobAction a : kJobActions) {
        if (name == JobActionName(a)) {
            return a;
        }
    }
    return std::nullopt;
}

// The command (or the job's action) the line names, as far as CLI11 got.
CLI::App* Chosen(const CLI::App& app) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? nullptr : chosen.front();
}

// --simulate, --sim-*, --log and --no-log: checked where the window checks them.
bool FinishSimAndLog(const CLI::App& app, const RawOptions& raw, CliOptions& o,
                     std::string& error) {
    const auto given = [&app](const char* name, const std::string& text) {
        return app.count(name) > 0 ? std::optional<std::string>(text) : std::nullopt;
    };
    SimOptionTexts texts;
    texts.simulate = o.simulate;
    texts.version = given("--sim-version", raw.simVersion);
    texts.storage = given("--sim-storage", o.simStorage);
    texts.count = given("--sim-count", raw.simCount);
    texts.latencyUs = given("--sim-latency-us", raw.simLatency);
    texts.faults = raw.simFaults;
    texts.plug = raw.simPlug;
    texts.log = given("--log", o.log);
    texts.noLog = o.noLog;
    const SimOptionsChecked checked = CheckSimOptions(texts);
    if (!checked.Ok()) {
        error = checked.error;
        return false;
    }
    o.simVersion = checked.setup.version;
    o.simCount = checked.setup.count;
    o.simLatencyUs = checked.setup.latencyUs;
    o.simFaults = checked.setup.faults;
    o.simPlug = checked.setup.plug;
    return true;
}

bool FinishSelection(const CliOptions& o, std::string& error) {
    if (o.all && !o.devices.empty()) {
        error = "--all and --device exclude each other";
        return false;
    }
    // Two jobs on one programmer would mix their answers.
    if (const std::string duplicate = DuplicateSelection(o.devices); !duplicate.empty()) {
        error = "--device: " + duplicate;
        return false;
    }
    return true;
}

// --address of the command that loads `o.file`.
bool FinishAddress(const CLI::App& command, const RawOptions& raw, CliOptions& o,
                   std::string& error) {
    if (command.count("--address") == 0) {
        return true;
    }
    // HEX, S-record and ELF files carry their own addresses; an ignored
    // option would let a mistake through.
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
    return true;
}

// The download options a download and a kept job share.
bool FinishPanel(const CLI::App& command, const RawOptions& raw, CliOptions& o,
                 std::string& error) {
    if (raw.readProtect && o.panel.lockChip) {
        error =
            "--read-protect and --lock-chip exclude each other: locking the chip clears read "
            "protection";
        return false;
    }
    o.panel.readProtect = raw.readProtect;
    o.panel.verify = !raw.noVerify;
    if (command.count("--count") > 0) {
        if (!CheckCount(raw.count, error)) {
            return false;
        }
        o.panel.countLimit = true;
        o.panel.countText = raw.count;
    }
    if (command.count("--series") > 0) {
        const auto series = ParseSeries(raw.series, error);
        if (!series) {
            return false;
        }
        o.series = *series;
        o.seriesGiven = true;
    }
    if (command.count("--rolling") > 0) {
        const auto rolling = ParseRolling(raw.rolling, error);
        if (!rolling) {
            return false;
        }
        o.rolling = *rolling;
    }
    return true;
}

// --watch and --watch-count, once the download's own options hold.
bool FinishWatch(const CLI::App& download, const RawOptions& raw, CliOptions& o,
                 std::string& error) {
    if (download.count("--watch-count") > 0) {
        if (!o.watch) {
            error = "--watch-count needs --watch";
            return false;
        }
        const bool digits = !raw.watchCount.empty() && raw.watchCount.size() <= 10 &&
                            std::all_of(raw.watchCount.begin(), raw.watchCount.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoull(raw.watchCount) == 0 ||
            std::stoull(raw.watchCount) > 0xFFFFFFFFull) {
            error = "--watch-count: N counts programmers from 1, got '" + raw.watchCount + "'";
            return false;
        }
        o.watchCount = uint32_t(std::stoull(raw.watchCount));
    }
    if (!o.watch) {
        return true;
    }
    if (o.all) {
        error = "--watch takes every programmer plugged in; --all cannot be given with it";
        return false;
    }
    // Each programmer of a station gets a range of its own, so that a moving
    // code needs the count that sets the ranges apart; a job file reserves
    // them from its own.
    if (o.jobFile.empty() && (o.rolling.flags & ROLLING_ENABLED) != 0 && o.rolling.step != 0 &&
        !o.panel.countLimit) {
        error = "--watch: a rolling code with step " + std::to_string(o.rolling.step) +
                " on every programmer plugged in needs --count: without one their serial "
                "numbers cannot be kept apart";
        return false;
    }
    return true;
}

bool FinishDownload(const CLI::App& download, const RawOptions& raw, CliOptions& o,
                    std::string& error) {
    if (o.jobFile.empty()) {
        if (o.file.empty()) {
            error = "download: FILE is required (or --job FILE.tarvexjob)";
            return false;
        }
        return FinishAddress(download, raw, o, error) && FinishPanel(download, raw, o, error) &&
               FinishWatch(download, raw, o, error);
    }
    // The job file holds the image and every option; a second source would
    // leave it unclear which one counts.
    if (!o.file.empty()) {
        error = "--job: the job file names the image; give no FILE with it";
        return false;
    }
    for (const char* name : {"--address", "--series", "--read-protect", "--no-verify", "--restart",
                             "--full-erase", "--count", "--lock-chip", "--rolling"}) {
        if (download.count(name) > 0) {
            error = std::string("--job: the job file holds the download options; ") + name +
                    " cannot be given with it (make a new job with tarvex-cli job new)";
            return false;
        }
    }
    return FinishWatch(download, raw, o, error);
}

// The action and the job file a job line names, as far as CLI11 got.
void NameJob(const CLI::App& job, CliOptions& o) {
    const CLI::App* action = Chosen(job);
    if (action == nullptr) {
        return;
    }
    o.jobAction = JobActionNamed(action->get_name());
    const std::vector<std::string>& words = action->get_option("FILES")->results();
    if (!words.empty()) {
        o.jobPath = words.front();
    }
}

bool FinishJob(const CLI::App& job, const RawOptions& raw, CliOptions& o, ParseOutcome& out) {
    const CLI::App* action = Chosen(job);
    out.usage = true;
    if (action == nullptr) {
        out.text = raw.words.empty() ? "job: expected new, show or repin"
                                     : "job: unknown action " + raw.words.front();
        return false;
    }
    const size_t n = raw.words.size();
    switch (*o.jobAction) {
        case JobAction::New:
            if (n != 2) {
                out.text = "job new: expected FILE.tarvexjob IMAGE";
                return false;
            }
            out.usage = false;
            o.file = raw.words[1];
            return FinishAddress(*action, raw, o, out.text) &&
                   FinishPanel(*action, raw, o, out.text);
        case JobAction::Show:
            out.text = n == 1 ? "" : "job show: expected one FILE.tarvexjob";
            return n == 1;
        case JobAction::Repin:
            if (n < 1 || n > 2) {
                out.text = "job repin: expected FILE.tarvexjob [IMAGE] [--address ADDR]";
                return false;
            }
            out.usage = false;
            o.file = n == 2 ? raw.words[1] : std::string();
            if (action->count("--address") > 0) {
                o.repinAddress = ParseRepinAddress(raw.address, out.text);
                return o.repinAddress.has_value();
            }
            return true;
    }
    return false;
}

// The checks of what CLI11 could not check itself: the options every command
// shares, then the command's own.
bool Finish(const CLI::App& app, const RawOptions& raw, CliOptions& o, ParseOutcome& out) {
    const CLI::App& command = *Chosen(app);
    o.command = *CommandNamed(command.get_name());
    if (o.command == Command::Job) {
        NameJob(command, o);
    }
    if (!FinishSimAndLog(app, raw, o, out.text) || !FinishSelection(o, out.text)) {
        return false;
    }
    switch (o.command) {
        case Command::Image:
        case Command::Verify:
            return FinishAddress(command, raw, o, out.text);
        case Command::Download:
            return FinishDownload(command, raw, o, out.text);
        case Command::Job:
            return FinishJob(command, raw, o, out);
        case Command::Ledger:
            o.ledgerAction = LedgerAction::Import;
            return true;
        case Command::Info:
        case Command::FirmwareUpdate:
        case Command::List:
        case Command::Serials:
            return true;
    }
    return false;
}

void AddGlobalOptions(CLI::App& app, CliOptions& o, RawOptions& raw) {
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
    app.add_option("--sim-plug", raw.simPlug,
                   std::string("When the simulated programmers are plugged in and out: ") +
                       SIM_PLUG_SYNTAX +
                       ", e.g. sim:0@0s-5s,sim:1@2s-,sim:2@1s-3s,4s-+20: sim:INDEX arrives at "
                       "FROM and leaves at TO (times from the start of the run, in ms or s; no "
                       "TO: it stays), again for each further interval; +USED: it comes back "
                       "having programmed USED chips (its 已编 and rolling current value moved "
                       "on). Programmers it does not name stay plugged in; without --sim-count "
                       "it attaches sim:0 up to the highest INDEX named")
        ->allow_extra_args(false)
        ->type_name("SCHEDULE");
    app.add_flag("--trace", o.trace, "Print every report on stderr ('> ' sent, '< ' received)");
    app.add_option("--device", o.devices,
                   "Use the programmer at PATH, or the one of that IDENTITY (its USB serial "
                   "number, else usb:BUS-PORTS; see the list command), instead of the first "
                   "one; repeat it to prepare several at once (with --watch: only these)")
        ->allow_extra_args(false)
        ->type_name("PATH|IDENTITY");
    app.add_option("--log", o.log,
                   "Append the job log to FILE instead of the default place (serials: read it)")
        ->type_name("FILE");
    app.add_flag("--no-log", o.noLog, "Keep no job log (the serial ledger is kept all the same)");
    app.add_option("--ledger", o.ledger,
                   "The serial ledger to record and read serial numbers in, instead of the "
                   "default one")
        ->type_name("PATH");
    app.add_flag("--json", o.json, "Print the result as JSON");
}

void AddJson(CLI::App* command, CliOptions& o) {
    command->add_flag("--json", o.json, "Print the result as one JSON object");
    command->footer("Global options (--simulate, --trace, ...): see tarvex-cli --help.");
}

void AddAddress(CLI::App* command, RawOptions& raw) {
    command
        ->add_option("--address", raw.address,
                     "Start address of a BIN file, hexadecimal (default 08000000)")
        ->type_name("HEX");
}

void AddFile(CLI::App* command, CliOptions& o, bool required) {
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
}

void AddAll(CLI::App* command, CliOptions& o) {
    command->add_flag("--all", o.all, "Every attached programmer, in parallel");
}

// What a download writes besides the image; a kept job takes the same.
void AddDownloadOptions(CLI::App* command, CliOptions& o, RawOptions& raw) {
    command
        ->add_option("--series", raw.series,
                     "Target series: STM32F0XX ... STM32L1XX, or its index 0-6; without "
                     "it, the series of the programmer's stored job, else the download is "
                     "refused; a programmer older than 10.00 is fixed to its own")
        ->type_name("NAME|INDEX");
    command->add_flag("--read-protect", raw.readProtect, "Read-protect the target");
    command->add_flag("--no-verify", raw.noVerify, "Do not verify the target");
    command->add_flag("--restart", o.panel.restart, "Restart and run the target afterwards");
    command->add_flag("--full-erase", o.panel.fullErase, "Erase the whole chip, not sectors");
    command->add_option("--count", raw.count, "Program at most N targets")->type_name("N");
    command->add_flag("--lock-chip", o.panel.lockChip,
                      "Lock the target for good (asks first; --yes without a terminal)");
    command
        ->add_option("--rolling", raw.rolling,
                     "Rolling code ADDR,INITIAL,STEP,WIDTH,ORDER: hex address (4-aligned), "
                     "decimal initial value and step, width 1-4 bytes, order le|be")
        ->type_name("ADDR,INITIAL,STEP,WIDTH,ORDER");
}

void AddProgrammerCommands(CLI::App& app, CliOptions& o, RawOptions& raw) {
    CLI::App* image =
        app.add_subcommand("image", "Load a file and print its address, length and CRC");
    AddFile(image, o, true);
    AddAddress(image, raw);
    image->add_option("--output", o.output, "Write the padded image bytes to OUT.bin")
        ->type_name("OUT.bin");
    image->add_flag("--verbose", o.verbose,
                    "Also list the segments an ELF file contributed (address, length)");
    AddJson(image, o);

    CLI::App* info = app.add_subcommand("info", "Read the programmer's version and stored job");
    info->add_flag("--check-firmware", o.checkFirmware,
                   "Compare the programmer's firmware with the carried image by its CRC");
    AddAll(info, o);
    AddJson(info, o);

    CLI::App* download =
        app.add_subcommand("download", "Write a file and its job to the programmer");
    AddFile(download, o, false);
    AddAddress(download, raw);
    AddAll(download, o);
    download
        ->add_option("--job", o.jobFile,
                     "Run the job kept in FILE.tarvexjob (tarvex-cli job new): its image, "
                     "options and the next serial numbers; no FILE or download options then")
        ->type_name("FILE.tarvexjob");
    download->add_flag("--allow-overlap", o.allowOverlap,
                       "Download even when the serial numbers overlap a range the job log "
                       "shows as issued at the same address and width");
    AddDownloadOptions(download, o, raw);
    download->add_flag("--yes", o.yes, "Confirm --lock-chip without asking");
    download->add_flag("--watch", o.watch,
                       "Station: wait for programmers and prepare each one plugged in, once "
                       "until it is unplugged and plugged in again (a failed one too), until "
                       "Ctrl+C or --watch-count; one line per programmer with the tally (with "
                       "--json one object per line, then the summary)");
    download
        ->add_option("--watch-count", raw.watchCount,
                     "With --watch: end once N programmers were handled (prepared or "
                     "failed)")
        ->type_name("N");
    AddJson(download, o);

    CLI::App* verify = app.add_subcommand(
        "verify", "Check that the programmer holds exactly this file's image; writes nothing");
    AddFile(verify, o, true);
    AddAddress(verify, raw);
    AddAll(verify, o);
    AddJson(verify, o);

    CLI::App* list =
        app.add_subcommand("list", "List the attached programmers and whether they can be opened");
    AddJson(list, o);

    CLI::App* firmware =
        app.add_subcommand("firmware-update", "Write the carried firmware into the programmer");
    firmware->add_flag("--yes", o.yes, "Update even when the firmware is already the newest");
    AddJson(firmware, o);
}

void AddJobCommands(CLI::App& app, CliOptions& o, RawOptions& raw) {
    CLI::App* serials = app.add_subcommand(
        "serials",
        "List the serial-number ranges the serial ledger (--ledger PATH, else the default) "
        "holds, by rolling address and width, newest first; overlapping ranges are marked "
        "(allowed ones as allowed). Exit code 2 when the ledger is missing or cannot be read, "
        "4 when ranges overlap");
    AddJson(serials, o);

    CLI::App* ledger = app.add_subcommand("ledger", "Work on the serial ledger");
    ledger->require_subcommand(1);
    AddJson(ledger, o);
    CLI::App* import = ledger->add_subcommand(
        "import",
        "Take the serial ranges of job-log lines (every format Tarvex has written) into the "
        "ledger; lines already taken are passed over. Exit code 2 when a log cannot be read "
        "or has lines that could not be read (their numbers are listed)");
    import->add_option("LOG", o.ledgerFiles, "Job logs")->required()->type_name("LOG...");
    AddJson(import, o);

    CLI::App* job = app.add_subcommand("job", "Keep a job as a file, show it, take a new image");
    job->require_subcommand(0, 1);
    // A word that names no action, said as such rather than as an extra.
    job->add_option("ACTION", raw.words)->type_name("")->group("");
    AddJson(job, o);
    job->footer(MSG_JOB_USAGE);
    const auto files = [&raw](CLI::App* action, const char* names) {
        action->add_option("FILES", raw.words, names)->type_name("");
        action->footer(MSG_JOB_USAGE);
    };
    CLI::App* jobNew = job->add_subcommand("new", "Keep a job as a file");
    files(jobNew, "FILE.tarvexjob IMAGE");
    AddAddress(jobNew, raw);
    AddDownloadOptions(jobNew, o, raw);
    AddJson(jobNew, o);
    CLI::App* show = job->add_subcommand("show", "The job and where its next serials start");
    files(show, "FILE.tarvexjob");
    AddJson(show, o);
    CLI::App* repin = job->add_subcommand("repin", "Take a changed image for the job on purpose");
    files(repin, "FILE.tarvexjob [IMAGE]");
    repin
        ->add_option("--address", raw.address,
                     "Start address of a BIN image the job did not have, hexadecimal")
        ->type_name("ADDR")
        ->expected(0, 1);  // a missing value is said in the command's own words
    AddJson(repin, o);
}

// What a refused line says, as far as the parser got: the command, --json,
// and for a job its action and file.
void DescribeRefused(const CLI::App& app, const std::vector<std::string>& args,
                     ParseOutcome& outcome) {
    outcome.json = std::find(args.begin(), args.end(), "--json") != args.end();
    const CLI::App* command = Chosen(app);
    if (command == nullptr) {
        return;
    }
    outcome.command = CommandNamed(command->get_name());
    if (outcome.command == Command::Job) {
        NameJob(*command, outcome.options);
    }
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
        case Command::Job:
            return "job";
        case Command::Serials:
            return "serials";
        case Command::Ledger:
            return "ledger";
    }
    return "";
}

const char* LedgerActionName(LedgerAction action) {
    switch (action) {
        case LedgerAction::Import:
            return "import";
    }
    return "";
}

const char* JobActionName(JobAction action) {
    switch (action) {
        case JobAction::New:
            return "new";
        case JobAction::Show:
            return "show";
        case JobAction::Repin:
            return "repin";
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
           allowOverlap == other.allowOverlap && simPlug == other.simPlug && watch == other.watch &&
           watchCount == other.watchCount && jobAction == other.jobAction &&
           jobPath == other.jobPath && repinAddress == other.repinAddress &&
           ledger == other.ledger && ledgerAction == other.ledgerAction &&
           ledgerFiles == other.ledgerFiles;
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
    ParseOutcome outcome;
    CliOptions& o = outcome.options;
    RawOptions raw;

    CLI::App app{"tarvex-cli: prepares a Tarvex USB offline programmer for STM32 chips.",
                 "tarvex-cli"};
    app.require_subcommand(1);
    // Global options may stand after the command, in every command.
    app.fallthrough();
    // The same options on every system; on Windows "/name" stays a file name.
    app.allow_windows_style_options(false);
    app.footer(kGlobalNote);
    AddGlobalOptions(app, o, raw);
    AddProgrammerCommands(app, o, raw);
    AddJobCommands(app, o, raw);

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
        DescribeRefused(app, args, outcome);
        return outcome;
    }
    if (!Finish(app, raw, o, outcome)) {
        outcome.json = o.json;
        outcome.command = o.command;
        return outcome;
    }
    outcome.kind = ParseOutcome::Kind::Run;
    outcome.exitCode = 0;
    outcome.usage = false;
    return outcome;
}

}  // namespace tarvex::cli
