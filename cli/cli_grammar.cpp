/*
 * Registers the command line with CLI11: options on the top-level app, then one subcommand per
 * command, with nested ones for ledger and job. Registering reads no argument. CLI11 keeps
 * references to the fields of CliOptions and RawOptions and fills them during the parse, so both
 * objects must outlive the app's use. A value CLI11 can store as it stands is bound to CliOptions;
 * a text that needs a rule or a message of its own waits in RawOptions for the checks in
 * cli_options.cpp. Those checks look options and commands up by the names spelled here, so a
 * renaming has to be made in both places.
 */
#include "cli/cli_grammar.h"

#include "cli/option_values.h"

namespace tarvex::cli {

// ParseCommandLine sets this as the app's footer, so it ends the top-level help. The header's
// extern declaration gives the pointer external linkage; a const at namespace scope would
// otherwise be local to this file. Codes 0 to 4 repeat the EXIT_ constants of cli_commands.h by
// hand, so a change to one of them must be made here too.
const char* const GLOBAL_NOTE =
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

// These options belong to the app itself. They also work after a command, as in "info --simulate",
// because a command hands an option it does not know up to its parent.
void AddGlobalOptions(CLI::App& app, CliOptions& o, RawOptions& raw) {
    // CLI11 answers --version by throwing CallForVersion out of the parse, which ParseCommandLine
    // catches; the other options on the line are then not checked.
    app.set_version_flag("--version", std::string("tarvex-cli ") + TARVEX_VERSION);
    app.add_flag("--simulate", o.simulate, "Use a simulated programmer instead of USB");
    // The number arrives as text so that CheckSimOptions can judge it and word the message.
    // Binding it to a numeric field would let CLI11 refuse a bad value in its own terms.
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
    // An option bound to a vector would by default go on taking the words that follow it. With
    // extra arguments off, each occurrence takes one value, and a second fault needs a second
    // --sim-fault.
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
    // One value per occurrence matters here because a positional may follow: in "download --device
    // A fw.hex" the file name stays free for FILE instead of becoming a second device. Repeated
    // entries and a combination with --all are refused later by FinishSelection.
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
    app.add_option("--station", o.station,
                   "The name the serial ledger records this station's serial numbers under "
                   "(download, --watch, ledger import): 1 to 64 characters, no control "
                   "characters, not only spaces; default this computer's name")
        ->type_name("NAME");
    // AddJson registers the same flag on the commands, bound to the same field, so "--json info"
    // and "info --json" have one effect while the flag also shows in each command's own help.
    app.add_flag("--json", o.json, "Print the result as JSON");
}

// Besides the flag this sets the footer. A subcommand copies its parent's footer when it is
// created, so without the line here a command's help would end with the whole of GLOBAL_NOTE.
// Setting a footer replaces the earlier one, so a command that wants another must set it after
// this call.
static void AddJson(CLI::App* command, CliOptions& o) {
    command->add_flag("--json", o.json, "Print the result as one JSON object");
    command->footer("Global options (--simulate, --trace, ...): see tarvex-cli --help.");
}

// The commands that use this share raw.address. That is sound because one command runs per line,
// and FinishAddress asks the chosen command whether the option was given.
static void AddAddress(CLI::App* command, RawOptions& raw) {
    command
        ->add_option("--address", raw.address,
                     "Start address of a BIN file, hexadecimal (default 08000000)")
        ->type_name("HEX");
}

// `required` is false for download, where --job may take the place of the file. CLI11 cannot
// express that choice here, so FinishDownload asks for one of the two.
static void AddFile(CLI::App* command, CliOptions& o, bool required) {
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

// Shares o.all between the commands that can work on several programmers; FinishSelection refuses
// it next to --device, and FinishWatch next to --watch.
static void AddAll(CLI::App* command, CliOptions& o) {
    command->add_flag("--all", o.all, "Every attached programmer, in parallel");
}

// What a download writes besides the image; a kept job takes the same.
static void AddDownloadOptions(CLI::App* command, CliOptions& o, RawOptions& raw) {
    // The options differ in where they land. --restart, --full-erase and --lock-chip go straight
    // into o.panel, while the others wait in `raw` until FinishPanel has checked or converted
    // them. An option added here must also join the list in FinishDownload, or it would pass
    // unnoticed next to --job.
    command
        ->add_option("--series", raw.series,
                     "Target series: STM32F0XX ... STM32L1XX, or its index 0-6; without "
                     "it, the series of the programmer's stored job, else the download is "
                     "refused; a programmer older than 10.00 is fixed to its own")
        ->type_name("NAME|INDEX");
    command->add_flag("--read-protect", raw.readProtect, "Read-protect the target");
    // Kept in `raw` because the panel stores the opposite sense; FinishPanel turns it round.
    command->add_flag("--no-verify", raw.noVerify, "Do not verify the target");
    command->add_flag("--restart", o.panel.restart, "Restart and run the target afterwards");
    command->add_flag("--full-erase", o.panel.fullErase, "Erase the whole chip, not sectors");
    command->add_option("--count", raw.count, "Program at most N targets")->type_name("N");
    command->add_flag("--lock-chip", o.panel.lockChip,
                      "Lock the target for good (asks first; --yes without a terminal)");
    // No delimiter is set, so the five comma-separated parts stay one string, which ParseRolling
    // takes apart. Spaces after the commas would make the shell pass several arguments unless the
    // value is quoted.
    command
        ->add_option("--rolling", raw.rolling,
                     "Rolling code ADDR,INITIAL,STEP,WIDTH,ORDER: hex address (4-aligned), "
                     "decimal initial value and step, width 1-4 bytes, order le|be")
        ->type_name("ADDR,INITIAL,STEP,WIDTH,ORDER");
}

// Each command name must equal what CommandName returns for a value listed in kCommands, since
// Finish turns the chosen name back into a Command and uses the result without testing it. Several
// commands bind the same field, such as o.file; the one command allowed per line keeps them from
// overwriting each other.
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
    // Registered here and not in AddDownloadOptions, so "job new" does not offer it, and it may be
    // combined with --job, which the shared options may not.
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
    // Stays text until FinishWatch has checked its digits, its range and that --watch is there
    // too.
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
    // Shares o.yes with download, where it confirms --lock-chip; what it confirms depends on the
    // command that runs.
    firmware->add_flag("--yes", o.yes, "Update even when the firmware is already the newest");
    AddJson(firmware, o);
}

// The top-level names follow the same rule as in AddProgrammerCommands, and the names of the job's
// actions must likewise equal those of JobActionName, because FinishJob uses the action found by
// name without testing it.
void AddJobCommands(CLI::App& app, CliOptions& o, RawOptions& raw) {
    CLI::App* serials = app.add_subcommand(
        "serials",
        "List the serial-number ranges the serial ledger (--ledger PATH, else the default) "
        "holds, by rolling address and width, newest first; overlapping ranges are marked "
        "(allowed ones as allowed). Exit code 2 when the ledger is missing or cannot be read, "
        "4 when ranges overlap");
    AddJson(serials, o);

    CLI::App* ledger = app.add_subcommand("ledger", "Work on the serial ledger");
    // Exactly one action is demanded, so a bare "ledger" fails in the parse and Finish can take
    // whatever is not "init" as an import.
    ledger->require_subcommand(1);
    AddJson(ledger, o);
    CLI::App* import = ledger->add_subcommand(
        "import",
        "Take the serial ranges of job-log lines (every format Tarvex has written) into the "
        "ledger; lines already taken are passed over. Exit code 2 when a log cannot be read "
        "or has lines that could not be read (their numbers are listed)");
    import->add_option("LOG", o.ledgerFiles, "Job logs")->required()->type_name("LOG...");
    AddJson(import, o);
    CLI::App* init = ledger->add_subcommand(
        "init",
        "Make the shared ledger's schema on a PostgreSQL server (postgresql://USER@HOST/DB or "
        "host=... dbname=...; else --ledger); again on one that has it, nothing; a newer one is "
        "refused. The password comes from PGPASSWORD or the pgpass file, never from a stored "
        "location");
    // Goes into the same list as the logs of import, but holds one entry at most. None is accepted
    // too, since --ledger can name the server instead.
    init->add_option("LOCATION", o.ledgerFiles, "The server's connection URI")
        ->type_name("URI")
        ->expected(0, 1);
    AddJson(init, o);

    CLI::App* job = app.add_subcommand("job", "Keep a job as a file, show it, take a new image");
    // Zero actions are let through on purpose: a bare "job" and "job frob" then both survive the
    // parse, and FinishJob answers them with its own text, the second one naming "frob" from
    // raw.words.
    job->require_subcommand(0, 1);
    // A word that names no action, said as such rather than as an extra.
    job->add_option("ACTION", raw.words)->type_name("")->group("");
    AddJson(job, o);
    // Set after AddJson, whose footer it replaces; in the other order "job --help" would lose the
    // usage text.
    job->footer(MSG_JOB_USAGE);
    // FILES takes any number of words, so that a wrong count reaches FinishJob and gets the
    // message of its action. NameJob looks the option up as "FILES"; CLI11 throws when that name
    // is not registered.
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
    // Fills the same raw.address as AddAddress, but FinishJob hands it to ParseRepinAddress and
    // not to FinishAddress, so it is not held against the image's extension. That also suits a
    // repin without IMAGE, where there is no name to look at.
    repin
        ->add_option("--address", raw.address,
                     "Start address of a BIN image the job did not have, hexadecimal")
        ->type_name("ADDR")
        ->expected(0, 1);  // a missing value is said in the command's own words
    AddJson(repin, o);
}

}  // namespace tarvex::cli
