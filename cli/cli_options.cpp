/*
 * Turns the argument list into a ParseOutcome: run with checked options, print help, or refuse
 * with a message. ParseCommandLine builds the grammar, lets CLI11 fill CliOptions and RawOptions,
 * then calls Finish, which applies the shared checks and after them those of the chosen command.
 * The Finish functions return false at the first fault and leave its message in the outcome's
 * text, so one fault is reported at a time. The options live inside the outcome, so a refused line
 * still carries what was filled before the fault.
 */
#include "cli/cli_options.h"
#include "cli/cli_grammar.h"
#include "cli/option_values.h"

#include "device/open_programmers.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "image/image_file.h"
#include "ledger/station_name.h"
#include "platform/paths.h"

namespace tarvex::cli {

namespace {

// CommandNamed finds nothing outside this table, and Finish dereferences its result. A new command
// therefore needs an entry here as well as a name in CommandName and a subcommand in the grammar.
constexpr Command kCommands[] = {
    Command::Image,  Command::Info, Command::Download, Command::FirmwareUpdate, Command::List,
    Command::Verify, Command::Job,  Command::Serials,  Command::Ledger};
constexpr JobAction kJobActions[] = {JobAction::New, JobAction::Show, JobAction::Repin};

// Searches by way of CommandName, so a command's spelling is not repeated for the way back. The
// match is exact, including case.
std::optional<Command> CommandNamed(const std::string& name) {
    for (Command c : kCommands) {
        if (name == CommandName(c)) {
            return c;
        }
    }
    return std::nullopt;
}

// Works like CommandNamed; an action left out of kJobActions would give nullopt, which FinishJob
// does not expect.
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
    // CLI11 returns the subcommands met on the line here, not all registered ones. Each level that
    // has subcommands allows one at most, so the first is the only one. The list is also usable
    // after a failed parse, which DescribeRefused relies on.
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? nullptr : chosen.front();
}

// --simulate, --sim-*, --log and --no-log: checked where the window checks them.
bool FinishSimAndLog(const CLI::App& app, const RawOptions& raw, CliOptions& o,
                     std::string& error) {
    // Keeps an option left out apart from one given with an empty text: without --log the check
    // sees nullopt, with --log "" it sees an empty string and can judge it.
    const auto given = [&app](const char* name, const std::string& text) {
        return app.count(name) > 0 ? std::optional<std::string>(text) : std::nullopt;
    };
    SimOptionTexts texts;
    texts.simulate = o.simulate;
    texts.version = given("--sim-version", raw.simVersion);
    texts.storage = given("--sim-storage", o.simStorage);
    texts.count = given("--sim-count", raw.simCount);
    texts.latencyUs = given("--sim-latency-us", raw.simLatency);
    // The two lists need no such wrapping, since an empty list already means that the option was
    // not given.
    texts.faults = raw.simFaults;
    texts.plug = raw.simPlug;
    texts.log = given("--log", o.log);
    texts.noLog = o.noLog;
    const SimOptionsChecked checked = CheckSimOptions(texts);
    if (!checked.Ok()) {
        error = checked.error;
        return false;
    }
    // Copied after the whole set has passed, so a refused line leaves these fields at their
    // initial values instead of half filled.
    o.simVersion = checked.setup.version;
    o.simCount = checked.setup.count;
    o.simLatencyUs = checked.setup.latencyUs;
    o.simFaults = checked.setup.faults;
    o.simPlug = checked.setup.plug;
    return true;
}

// Changes nothing in the options. DuplicateSelection returns the text to show, and an empty one
// when no programmer is selected twice.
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

// --station: the name as the window takes it too.
bool FinishStation(const CLI::App& app, const CliOptions& o, std::string& error) {
    // Without this return an omitted option would be judged as if its initial text had been typed.
    if (app.count("--station") == 0) {
        return true;
    }
    std::string why;
    // Each fault supplies the end of one sentence that first states the whole rule, so a name of
    // three blanks gives "...not only spaces; this one is only spaces". A new fault needs a case
    // here, or the sentence would stop after "this one".
    switch (CheckStationName(o.station)) {
        case StationNameFault::None:
            return true;
        case StationNameFault::Empty:
            why = "is empty";
            break;
        case StationNameFault::TooLong:
            why = "has more characters";
            break;
        case StationNameFault::Control:
            why = "holds a control character";
            break;
        case StationNameFault::OnlySpaces:
            why = "is only spaces";
            break;
        case StationNameFault::NotUtf8:
            why = "is not UTF-8 text";
            break;
    }
    error = "--station: a station's name is 1 to " + std::to_string(STATION_NAME_MAX) +
            " characters, without control characters, not only spaces; this one " + why;
    return false;
}

// --address of the command that loads `o.file`.
bool FinishAddress(const CLI::App& command, const RawOptions& raw, CliOptions& o,
                   std::string& error) {
    // `command` must be one that registered --address, because CLI11 throws when asked to count an
    // option it does not know. For a job that is the action, not "job" itself.
    if (command.count("--address") == 0) {
        return true;
    }
    // HEX, S-record and ELF files carry their own addresses; an ignored
    // option would let a mistake through.
    const ImageType type = ImageTypeFromExtension(ExtensionOfName(FileNameOfPath(o.file)));
    // The name alone decides here; the file is not opened. "fw.hex" is refused, while "fw.bin" and
    // a name with an unknown extension go on, as the latter does not rule out a BIN file.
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
    // --lock-chip was bound straight to the panel during the parse, while --read-protect is still
    // in `raw`, so the two are compared before the panel takes the second.
    if (raw.readProtect && o.panel.lockChip) {
        error =
            "--read-protect and --lock-chip exclude each other: locking the chip clears read "
            "protection";
        return false;
    }
    o.panel.readProtect = raw.readProtect;
    o.panel.verify = !raw.noVerify;
    // The count remains text in the panel, and countLimit says that it applies. Both are set after
    // CheckCount has accepted the text, so an invalid count does not switch the limit on.
    if (command.count("--count") > 0) {
        if (!CheckCount(raw.count, error)) {
            return false;
        }
        o.panel.countLimit = true;
        o.panel.countText = raw.count;
    }
    // seriesGiven is kept beside the value because the value alone could not tell a chosen series
    // from the initial one.
    if (command.count("--series") > 0) {
        const auto series = ParseSeries(raw.series, error);
        if (!series) {
            return false;
        }
        o.series = *series;
        o.seriesGiven = true;
    }
    // Without the option o.rolling keeps its initial value. FinishWatch reads its flags and step,
    // so this has to run first.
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
        // The limit of ten digits comes before any conversion, so std::stoull cannot overflow and
        // throw: 9999999999 still fits 64 bits and is then refused by the 32-bit limit. 4294967295
        // is the highest count accepted. Leading zeros count as digits, so ten characters such as
        // 0000000005 give 5, but eleven are refused.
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
    // --device is not refused: with --watch it narrows the station to the programmers named.
    if (o.all) {
        error = "--watch takes every programmer plugged in; --all cannot be given with it";
        return false;
    }
    // Each programmer of a station gets a range of its own, so that a moving
    // code needs the count that sets the ranges apart; a job file reserves
    // them from its own.
    if (o.jobFile.empty() && (o.rolling.flags & ROLLING_ENABLED) != 0 && o.rolling.step != 0 &&
        !o.panel.countLimit) {
        // A step of 0 does not lead here: such a code does not move, so there are no ranges to
        // keep apart and no count is needed.
        error = "--watch: a rolling code with step " + std::to_string(o.rolling.step) +
                " on every programmer plugged in needs --count: without one their serial "
                "numbers cannot be kept apart";
        return false;
    }
    return true;
}

// Takes one of two forms: a file with its options on the line, or a job file that brings both. The
// second skips FinishAddress and FinishPanel, as there is nothing on the line for them to convert.
bool FinishDownload(const CLI::App& download, const RawOptions& raw, CliOptions& o,
                    std::string& error) {
    if (o.jobFile.empty()) {
        if (o.file.empty()) {
            error = "download: FILE is required (or --job FILE.tarvexjob)";
            return false;
        }
        // The chain stops at the first failure, so a later check cannot overwrite the message.
        // FinishWatch stands last because it needs the rolling code and the count limit that
        // FinishPanel stores.
        return FinishAddress(download, raw, o, error) && FinishPanel(download, raw, o, error) &&
               FinishWatch(download, raw, o, error);
    }
    // The job file holds the image and every option; a second source would
    // leave it unclear which one counts.
    if (!o.file.empty()) {
        error = "--job: the job file names the image; give no FILE with it";
        return false;
    }
    // Asks whether each option was typed, not what it holds, so one that repeats a default is
    // refused too. The list has to match AddDownloadOptions plus --address; a name the grammar no
    // longer registers would make the count throw. --yes, --allow-overlap and the watch options
    // are absent because they may accompany a job.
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
    // Also serves refused lines, where the action may be missing; the job fields then stay as they
    // were.
    const CLI::App* action = Chosen(job);
    if (action == nullptr) {
        return;
    }
    o.jobAction = JobActionNamed(action->get_name());
    // Read from the option itself and not from raw.words: CLI11 collects the words first and fills
    // the bound variables later, so after a parse error the bound list may still be empty. The
    // first word is the job file for every action.
    const std::vector<std::string>& words = action->get_option("FILES")->results();
    if (!words.empty()) {
        o.jobPath = words.front();
    }
}

// `usage` starts out true, so a missing action or a wrong number of words is reported as a matter
// of form. New and repin clear it once the number of words is right, so that a bad address or
// series does not count as one.
bool FinishJob(const CLI::App& job, const RawOptions& raw, CliOptions& o, ParseOutcome& out) {
    const CLI::App* action = Chosen(job);
    out.usage = true;
    if (action == nullptr) {
        out.text = raw.words.empty() ? "job: expected new, show or repin"
                                     : "job: unknown action " + raw.words.front();
        return false;
    }
    const size_t n = raw.words.size();
    // The action has a value here: Finish called NameJob before, and a null action has already
    // returned above.
    switch (*o.jobAction) {
        case JobAction::New:
            if (n != 2) {
                out.text = "job new: expected FILE.tarvexjob IMAGE";
                return false;
            }
            out.usage = false;
            // Must precede FinishAddress, which reads the extension from o.file to decide whether
            // --address fits.
            o.file = raw.words[1];
            return FinishAddress(*action, raw, o, out.text) &&
                   FinishPanel(*action, raw, o, out.text);
        case JobAction::Show:
            // Leaves `usage` true even on success; ParseCommandLine clears it for every line that
            // will run.
            out.text = n == 1 ? "" : "job show: expected one FILE.tarvexjob";
            return n == 1;
        case JobAction::Repin:
            if (n < 1 || n > 2) {
                out.text = "job repin: expected FILE.tarvexjob [IMAGE] [--address ADDR]";
                return false;
            }
            out.usage = false;
            // An empty name stands for a repin without IMAGE, so "job repin a.tarvexjob" passes
            // with one word.
            o.file = n == 2 ? raw.words[1] : std::string();
            if (action->count("--address") > 0) {
                // An address that does not parse leaves the optional empty, so the same field
                // serves as the result of the check. Without the option it stays empty as well,
                // but the line is accepted.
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
    // Both dereferences rest on the grammar: the parse fails without a command, and each
    // registered name is found through kCommands.
    const CLI::App& command = *Chosen(app);
    o.command = *CommandNamed(command.get_name());
    // Done before the shared checks, so that a job line refused for, say, --all with --device
    // still tells which action and file it was about.
    if (o.command == Command::Job) {
        NameJob(command, o);
    }
    if (!FinishSimAndLog(app, raw, o, out.text) || !FinishSelection(o, out.text) ||
        !FinishStation(app, o, out.text)) {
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
            o.ledgerAction = Chosen(command) && Chosen(command)->get_name() == "init"
                                 ? LedgerAction::Init
                                 : LedgerAction::Import;
            return true;
        case Command::Info:
        case Command::FirmwareUpdate:
        case Command::List:
        case Command::Serials:
            return true;
    }
    return false;
}

// What a refused line says, as far as the parser got: the command, --json,
// and for a job its action and file.
void DescribeRefused(const CLI::App& app, const std::vector<std::string>& args,
                     ParseOutcome& outcome) {
    // Looked up in the raw arguments because the parse may have failed before the bound flag was
    // set: "info --bogus --json" is still answered as JSON.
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

// These strings are also the subcommand names that Finish gets back from CLI11. The empty string
// after the switch matches none of them.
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
        case LedgerAction::Init:
            return "init";
    }
    return "";
}

// The same spelling rule applies as for CommandName: each text must be the name of a subcommand of
// "job".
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

// Compares field by field, with the panel written out in a lambda. A field added to CliOptions or
// PanelOptions has to be added here by hand, otherwise two option sets that differ in it compare
// equal.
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
           ledger == other.ledger && station == other.station &&
           ledgerAction == other.ledgerAction && ledgerFiles == other.ledgerFiles;
}

// The outcome starts as a refusal and becomes Help or Run on the paths that earn it, so an early
// return needs to set little more than the message. `raw` and the outcome are declared before the
// app because the grammar binds references to them.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
    ParseOutcome outcome;
    CliOptions& o = outcome.options;
    RawOptions raw;

    CLI::App app{"tarvex-cli: prepares a Tarvex USB offline programmer for STM32 chips.",
                 "tarvex-cli"};
    // Demands exactly one command. Chosen and Finish build on that when they take the first
    // subcommand without a further check.
    app.require_subcommand(1);
    // Global options may stand after the command, in every command.
    app.fallthrough();
    // The same options on every system; on Windows "/name" stays a file name.
    app.allow_windows_style_options(false);
    app.footer(GLOBAL_NOTE);
    // The commands are added after the settings above because a CLI11 subcommand copies them from
    // its parent at the moment it is created. Added earlier, "info" would not pass --simulate up
    // to the app.
    AddGlobalOptions(app, o, raw);
    AddProgrammerCommands(app, o, raw);
    AddJobCommands(app, o, raw);

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // CLI11 reports help and version by exception too, and both types derive from ParseError, so
    // their handlers must stand before the general one; otherwise --help would be treated as a
    // refused line.
    try {
        app.parse(std::move(reversed));
    } catch (const CLI::CallForVersion& e) {
        outcome.kind = ParseOutcome::Kind::Help;
        outcome.text = std::string(e.what()) + "\n";
        outcome.exitCode = 0;
        return outcome;
    } catch (const CLI::CallForHelp&) {
        outcome.kind = ParseOutcome::Kind::Help;
        // CLI11 passes this on to the subcommand that was met on the line, so "download --help"
        // shows the help of download and not the global one.
        outcome.text = app.help();
        outcome.exitCode = 0;
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.text = e.what();
        DescribeRefused(app, args, outcome);
        return outcome;
    }
    // The parse is complete at this point, so the bound json flag and the command can be read from
    // the options, without the search DescribeRefused makes. The message is already in the
    // outcome.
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
