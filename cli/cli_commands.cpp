/*
 * Runs a parsed command line and words its outcome, either as text or as one JSON object. RunCli
 * parses the arguments, lets job, serials and ledger leave early, and sends the other commands
 * through RunCommand with a shared Report. The Report starts with its command's keys at null; the
 * handlers fill in what they learn, and RunCli prints it once at the end if --json was given.
 * LoadFile turns a named file into a padded image for the handlers, and the helpers in detail
 * build the per-programmer objects. Handlers return the exit code, and ok in the JSON is derived
 * from that code alone.
 */
#include "cli/cli_commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/cmd_job.h"
#include "device/open_programmers.h"
#include "firmware/firmware_log.h"
#include "firmware/firmware_update.h"
#include "image/image_file.h"
#include "job/jobs.h"
#include "job/production.h"
#include "job/sha256.h"
#include "link/tracing_transport.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "sim/sim_backend.h"
#include "sim/sim_setup.h"

namespace tarvex::cli {

namespace detail {

// Flattens the job view into label and value pairs, so that the text output and the JSON rows are
// made from the same list and cannot differ in wording.
Rows ViewRows(const std::string& name, const RecordAsRead& record, uint32_t version) {
    Rows rows;
    for (const JobViewRow& row : JobViewRows(name, record, version)) {
        rows.emplace_back(row.label, row.value);
    }
    return rows;
}

// Only the value passes through Safe; the label is written as it stands, so a label must not be
// built from text read out of a device or a file.
void PrintRows(std::ostream& out, const Rows& rows) {
    for (const auto& [label, value] : rows) {
        out << label << ": " << Safe(value) << '\n';
    }
}

// For text bound for a terminal. The JSON path does not use it: there the serializer does the
// escaping.
std::string Safe(const std::string& text) {
    return TerminalSafe(text);
}

// Sets every key of the command to null up front, so a script finds the same keys however early
// the run ends and can read null as "not reached". ok starts as false, so a report is a failure
// until Text says otherwise.
Report::Report(std::optional<Command> command) {
    m_top["command"] = command ? Json(CommandName(*command)) : Json();
    m_top["ok"] = false;
    m_top["error"] = nullptr;
    // With no command recognised, the object stays at three keys: command null, ok false, error
    // null until Refuse fills it.
    if (!command) {
        return;
    }
    switch (*command) {
        case Command::Image:
            for (const char* key : {"file", "type", "load_address", "length", "padded_length",
                                    "crc32", "reason", "line", "segments"}) {
                m_top[key] = nullptr;
            }
            break;
        case Command::Download:
        case Command::Verify:
            for (const char* key : {"file", "reason", "line"}) {
                m_top[key] = nullptr;
            }
            // Verify shares the file keys and the results with Download, but these belong to a
            // download alone.
            if (*command == Command::Download) {
                m_top["job_file"] = nullptr;
                m_top["ledger"] = nullptr;
                m_top["late_outcomes"] = nullptr;
                m_top["tally"] = nullptr;  // --watch: the station's counts
            }
            // An empty array, not null: a run refused before it handled a programmer still gives a
            // list that a script can loop over.
            m_top["results"] = Json::array();
            break;
        case Command::Info:
        case Command::FirmwareUpdate:
        case Command::List:
            m_top["results"] = Json::array();
            break;
        case Command::Job:
            for (const char* key :
                 {"action", "job_file", "reason", "line", "job", "image_resolved", "image_matches",
                  "image_problem", "next_range", "ledger_next_serial"}) {
                m_top[key] = nullptr;
            }
            break;
        case Command::Serials:
            for (const char* key :
                 {"ledger", "late_outcomes", "ranges", "overlaps", "allowed_overlaps"}) {
                m_top[key] = nullptr;
            }
            break;
        case Command::Ledger:
            for (const char* key : {"action", "ledger", "logs", "created", "version"}) {
                m_top[key] = nullptr;
            }
            break;
    }
}

// The first refusal wins. A later call leaves the error as it is, so the first cause is not hidden
// by what followed from it.
void Report::Refuse(const std::string& error) {
    if (m_top["error"].is_null()) {
        m_top["error"] = error;
    }
}

// Appends to results, so it is for the commands whose branch in the constructor made that key an
// array.
void Report::AddResult(Json item) {
    m_top["results"].push_back(std::move(item));
}

// Settles ok, overwriting the false set by the constructor, and so has to come after the outcome
// is known. The indent of -1 gives compact JSON, which keeps the report on one line because line
// breaks inside strings are escaped.
std::string Report::Text(bool ok) {
    m_top["ok"] = ok;
    // Names that are not UTF-8 still give JSON that parses.
    return m_top.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One programmer's entry for results, with each key of its command at null. The builders then set
// what they know and leave the rest, so entries of one command have the same keys whether they
// succeeded or failed.
Json ResultSkeleton(Command command) {
    static const std::vector<const char*> kInfo = {
        "device",           "identity",       "ok",   "message",   "version",
        "firmware_version", "firmware_check", "rows", "exchanges", "came_back"};
    static const std::vector<const char*> kDownload = {
        "device",    "identity",         "ok",           "message",
        "version",   "firmware_version", "job_complete", "job_area_cleared",
        "rows",      "exchanges",        "serials",      "overlaps",
        "came_back", "outcome_recorded", "outcome_owed"};
    static const std::vector<const char*> kVerify = {
        "device",           "identity",       "ok",
        "verdict",          "message",        "version",
        "firmware_version", "stored_address", "stored_length",
        "stored_crc32",     "file_crc32",     "exchanges"};
    static const std::vector<const char*> kFirmware = {
        "device", "identity", "ok", "message", "version", "firmware_version", "exchanges"};
    static const std::vector<const char*> kList = {"device",  "identity", "ok",      "openable",
                                                   "message", "version",  "job_name"};
    static const std::vector<const char*> kNone;
    // Commands without per-programmer results take the empty list and get an empty object.
    const std::vector<const char*>& keys = command == Command::Info             ? kInfo
                                           : command == Command::Download       ? kDownload
                                           : command == Command::Verify         ? kVerify
                                           : command == Command::FirmwareUpdate ? kFirmware
                                           : command == Command::List           ? kList
                                                                                : kNone;
    Json item = Json::object();
    for (const char* key : keys) {
        item[key] = nullptr;
    }
    return item;
}

// Presence is passed separately because 0 can be a real value: OrNull(true, 0) gives 0,
// OrNull(false, 0) gives null.
Json OrNull(bool present, uint32_t value) {
    return present ? Json(value) : Json();
}

Json FirmwareVersionJson(const ConnectReadResult& read) {
    // An older programmer has no firmware word: the read's 0 is no version.
    return OrNull(read.firmwareVersionRead && IsExtendedVersion(read.version),
                  read.firmwareVersion);
}

// Here emptiness itself means absent, so a script sees null rather than "".
Json OrNull(const std::string& text) {
    return text.empty() ? Json() : Json(text);
}

// Each row becomes a two-element array instead of an object member, which keeps the order of the
// rows and lets a label occur twice. No rows give [], which differs from the null used when no job
// was read.
Json RowsJson(const Rows& rows) {
    Json list = Json::array();
    for (const auto& [label, value] : rows) {
        list.push_back(Json::array({label, value}));
    }
    return list;
}

}  // namespace detail

namespace {

using namespace detail;

}  // namespace

// Loads the file, pads it and, where needed, hashes it. A failure is fully reported here, in the
// Report and, without --json, on err; a caller that gets nullopt has only to return its exit code.
std::optional<LoadedFile> detail::LoadFile(const CliOptions& o, const Console& console,
                                           Report& report) {
    // Held by pointer so that it can be handed to the LoadedFile at the end without the image
    // being copied or moved in memory.
    auto storage = std::make_unique<ImageStorage>();
    ImageBuffer& image = storage->image();
    // The digest is of the bytes loaded, taken as they are read: the file may
    // be replaced while the programmers work.
    Sha256 sha;
    // Counts only what the observer sees, so it stays 0 when no digest is taken.
    uint64_t fileSize = 0;
    // Captures locals by reference and is passed on by address, so it is good only for the load
    // call below.
    const FileBytesObserver hash = [&sha, &fileSize](const uint8_t* data, size_t size) {
        sha.Update(data, size);
        fileSize += size;
    };
    // Only what a log line or a job file's pin needs: hashing costs as much
    // as reading a large HEX file.
    const bool digest = o.command != Command::Image && (!o.noLog || !o.jobFile.empty());
    // The type is chosen from the extension of the file name. A null observer turns the hashing
    // off.
    const LoadOutcome outcome = LoadImageFile(o.file, ExtensionOfName(FileNameOfPath(o.file)),
                                              o.binAddress, image, digest ? &hash : nullptr);
    Json& top = report.Top();
    top["file"] = o.file;
    if (!outcome.ok) {
        // The window's message first, as scripts match it; the reason below it.
        const std::string reason = LoadFailureText(outcome.failure, outcome.line);
        report.Refuse(outcome.message);
        top["reason"] = OrNull(reason);
        top["line"] = OrNull(outcome.line > 0, outcome.line);
        if (!o.json) {
            console.err << outcome.message << '\n';
            if (!reason.empty()) {
                console.err << reason << '\n';
            }
        }
        return std::nullopt;
    }
    LoadedFile file;
    file.type = outcome.type;
    file.loadAddress = image.loadAddress;
    file.length = image.length;
    // The image is brought up to whole 4-byte words: a length of 5 gives 8, and the three bytes
    // behind the image are set to 0xFF below. length keeps the real size of 5.
    file.padded = PaddedLength(image.length);
    file.segments = outcome.segments;
    if (digest) {
        // Reached only after a successful load, so a file that broke off halfway never gets a
        // digest.
        file.sha256 = Sha256::Hex(sha.Finish());
    }
    // The size of the file as read, not of the image: for a HEX file the text is larger than the
    // bytes it describes.
    file.fileSize = fileSize;
    // The storage has room behind any image it holds, up to a whole word.
    std::fill(image.data + file.length, image.data + file.padded, uint8_t(0xFF));
    file.storage = std::move(storage);
    return file;
}

namespace {

// Describes an image without any programmer, and writes it out as binary if an output was named.
int RunImage(const CliOptions& o, const Console& console, Report& report) {
    const std::optional<LoadedFile> file = LoadFile(o, console, report);
    if (!file) {
        return EXIT_LOAD_FAILED;
    }
    const uint32_t padded = file->padded;
    // Taken over the padded words, filler included: a 5-byte image is summed as two words. The
    // output file gets the same padded bytes, so this CRC belongs to that file too.
    const uint32_t crc = crc32_words(file->data(), padded / 4);
    const char* type = ImageTypeName(file->type);
    const bool segments = file->type == ImageType::Elf;
    Json& top = report.Top();
    top["type"] = type;
    top["load_address"] = file->loadAddress;
    top["length"] = file->length;
    top["padded_length"] = padded;
    top["crc32"] = crc;
    // What each loadable segment of an ELF file contributed; null for other types.
    Json list = nullptr;
    if (segments) {
        list = Json::array();
        for (const ImageSegment& segment : file->segments) {
            list.push_back({{"address", segment.address}, {"length", segment.length}});
        }
    }
    top["segments"] = std::move(list);
    // A failed write leaves the previous file as it was.
    std::string writeError;
    // The report is filled in before the write, so with --json a failed write still gives the
    // image's details beside the error. The text output has not started yet and shows the error
    // alone.
    if (!o.output.empty() &&
        !ReplaceFileContents(o.output, {{file->data(), padded}}, &writeError)) {
        report.Refuse(writeError);
        if (!o.json) {
            console.err << Safe(writeError) << '\n';
        }
        return EXIT_FAILED;
    }
    if (!o.json) {
        console.out << "file: " << Safe(o.file) << '\n'
                    << "type: " << type << '\n'
                    << "load address: " << Hex32(file->loadAddress) << '\n'
                    << "length: " << file->length << '\n'
                    << "padded length: " << padded << '\n'
                    << "crc32: " << Hex32(crc) << '\n';
        // Text lists the segments only when verbose; the JSON has them for every ELF file.
        if (segments && o.verbose) {
            for (const ImageSegment& segment : file->segments) {
                console.out << "segment: " << Hex32(segment.address) << ' ' << segment.length
                            << '\n';
            }
        }
    }
    return EXIT_DONE;
}

}  // namespace

// Compares the programmer's firmware with the carried one. On nullopt, error says why; the caller
// must already have read the version, since both the first test and the verdict rest on it.
std::optional<InfoFirmwareCheck> detail::CheckFirmwareForInfo(ProgrammerLink& link,
                                                              const ConnectReadResult& read,
                                                              std::string& error) {
    // Refused before anything is sent over the link.
    if (!IsExtendedVersion(read.version)) {
        error = "programmer version " + FormatVersion(read.version) +
                " has no firmware to check (needs " + FormatVersion(EXTENDED_VERSION) +
                " or later)";
        return std::nullopt;
    }
    link.BeginJob();
    InfoFirmwareCheck result;
    result.check = CheckFirmware(link, CarriedFirmware());
    // Without a completed exchange there is no CRC to judge, so this ends with an error instead of
    // a verdict.
    if (result.check.exchange != ExchangeResult::Done) {
        error = FailureMessage("固件校验失败", FailurePoint(1, result.check.exchange));
        return std::nullopt;
    }
    // The verdict needs both halves: the CRC check alone cannot tell an older firmware from a
    // half-written one of the same version.
    result.verdict = JudgeFirmware(read.firmwareVersion, CarriedFirmware(), result.check);
    return result;
}

// Words the verdict against the carried version and adds both CRCs whatever the verdict. The
// programmer's own version is not in these rows.
Rows detail::FirmwareCheckRows(const InfoFirmwareCheck& info) {
    const std::string carried = FormatVersion(CarriedFirmware().Version());
    std::string verdict;
    // Has no default, so a verdict added to the enum needs a case here or its row comes out blank.
    switch (info.verdict) {
        case FirmwareVerdict::Matches:
            verdict = "matches the carried firmware " + carried;
            break;
        case FirmwareVerdict::Incomplete:
            verdict = "incomplete: the version of the carried firmware " + carried +
                      ", another CRC (an update cut short)";
            break;
        case FirmwareVerdict::Newer:
            verdict = "newer than the carried firmware " + carried;
            break;
        case FirmwareVerdict::Older:
            verdict = "older than the carried firmware " + carried;
            break;
        case FirmwareVerdict::NoVersion:
            verdict = "no firmware version; differs from the carried firmware " + carried;
            break;
    }
    return {{"firmware check", verdict},
            {"firmware crc32", Hex32(info.check.programmerCrc)},
            {"carried crc32", Hex32(info.check.imageCrc)}};
}

// Builds one entry of info's results. What was not read becomes null, and came_back is left at the
// skeleton's null.
Json detail::InfoResult(const std::string& device, const JobOutcome& outcome,
                        const ConnectReadResult& read, const Rows& rows,
                        const std::optional<InfoFirmwareCheck>& check,
                        std::optional<uint64_t> exchanges) {
    Json item = ResultSkeleton(Command::Info);
    item["device"] = device;
    item["ok"] = outcome.ok;
    item["message"] = OrNull(outcome.message);
    item["version"] = OrNull(read.versionRead, read.version);
    item["firmware_version"] = FirmwareVersionJson(read);
    item["firmware_check"] = check ? Json(FirmwareVerdictName(check->verdict)) : Json();
    // null means the job was not read; a job that was read but shows nothing gives [].
    item["rows"] = read.jobRead ? RowsJson(rows) : Json();
    item["exchanges"] = exchanges ? Json(*exchanges) : Json();
    return item;
}

// Builds one entry of download's results. The keys for serials, overlaps, came_back and the
// recorded or owed outcome are not set here and stay null unless the caller fills them.
Json detail::DownloadResultJson(const std::string& device, const JobOutcome& outcome,
                                const PrepareResult& result, const Rows& rows,
                                std::optional<uint64_t> exchanges) {
    Json item = ResultSkeleton(Command::Download);
    item["device"] = device;
    item["ok"] = outcome.ok;
    item["message"] = OrNull(outcome.message);
    item["version"] = OrNull(result.read.versionRead, result.read.version);
    item["firmware_version"] = FirmwareVersionJson(result.read);
    // Three states: true, false, and null when the download did not run or cannot tell. The test
    // below asks whether there is an answer, so an answer of false is written as false, not null.
    const std::optional<bool> complete =
        result.downloadRan ? result.download.JobComplete() : std::nullopt;
    item["job_complete"] = complete ? Json(*complete) : Json();
    const std::optional<bool> cleared =
        result.downloadRan ? result.download.JobAreaCleared() : std::nullopt;
    item["job_area_cleared"] = cleared ? Json(*cleared) : Json();
    item["rows"] = result.download.jobShown ? RowsJson(rows) : Json();
    item["exchanges"] = exchanges ? Json(*exchanges) : Json();
    return item;
}

namespace {

int RunCommand(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
               Report& report) {
    // Job, Serials and Ledger are handled in RunCli before this point; they are named here only to
    // complete the switch, and would end as EXIT_FAILED.
    switch (o.command) {
        case Command::List:
            return RunList(o, console, hardware, report);
        case Command::Image:
            return RunImage(o, console, report);
        case Command::Info:
            return RunInfo(o, console, hardware, report);
        case Command::Download:
            return o.watch ? RunWatch(o, console, hardware, report)
                           : RunDownload(o, console, hardware, report);
        case Command::Verify:
            return RunVerify(o, console, hardware, report);
        case Command::FirmwareUpdate:
            return RunFirmwareUpdate(o, console, hardware, report);
        case Command::Job:
        case Command::Serials:
        case Command::Ledger:
            break;
    }
    return EXIT_FAILED;
}

// A refused line: the message, or with --json the command's object saying it.
int RefuseLine(const ParseOutcome& parsed, const Console& console) {
    if (!parsed.json) {
        console.err << parsed.text << '\n'
                    << (parsed.usage ? MSG_JOB_USAGE : "Run with --help for more information.\n");
        return parsed.exitCode;
    }
    // parsed.command may be empty when the line was refused before a command was recognised; the
    // report then has just its three basic keys.
    Report report(parsed.command);
    report.Refuse(parsed.text);
    // The action and path may have been parsed before the refusal, so they are passed on to the
    // script; an action not yet known stays null.
    if (parsed.command == Command::Job) {
        const CliOptions& o = parsed.options;
        report.Top()["action"] = o.jobAction ? Json(JobActionName(*o.jobAction)) : Json();
        report.Top()["job_file"] = OrNull(o.jobPath);
    }
    // Goes to out, not err, so a script reads a refusal from the same stream as a result.
    console.out << report.Text(false) << '\n';
    return parsed.exitCode;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, const Console& console,
           const DeviceBackendFactory& hardware) {
    const ParseOutcome parsed = ParseCommandLine(args);
    switch (parsed.kind) {
        case ParseOutcome::Kind::Help:
            console.out << parsed.text;
            return parsed.exitCode;
        case ParseOutcome::Kind::Error:
            return RefuseLine(parsed, console);
        case ParseOutcome::Kind::Run:
            break;
    }
    const CliOptions& o = parsed.options;
    // None of these reaches a programmer: nothing for a stop request to stop.
    if (o.command == Command::Job) {
        return RunJob(o, console);
    }
    if (o.command == Command::Serials) {
        return RunSerials(o, console);
    }
    if (o.command == Command::Ledger) {
        return RunLedger(o, console);
    }
    // Every outcome of a --json run, refusals included, is this one object.
    Report report(o.command);
    // The first stop request cancels every session; the run then ends as
    // usual, each programmer saying where it stopped, and exits with 130.
    StopRequests::Process().Reset();
    // Made after the Reset above, so a stop request caught by this watcher cannot be wiped by it.
    // It lives until RunCli returns, which covers the whole command and the printing of its
    // report.
    std::optional<InterruptWatcher> watcher;
    if (console.watchInterrupts) {
        watcher.emplace([] { StopRequests::Process().CancelAll(); });
    }
    const int code = RunCommand(o, console, hardware, report);
    if (o.json) {
        // ok is true for EXIT_DONE alone; a stopped run, with its 130, reports false.
        console.out << report.Text(code == EXIT_DONE) << '\n';
    }
    return code;
}

// Names only the three streams, so watchInterrupts keeps the default that Console gives it.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::istream& in, const DeviceBackendFactory& hardware) {
    return RunCli(args, Console{out, err, in}, hardware);
}

}  // namespace tarvex::cli
