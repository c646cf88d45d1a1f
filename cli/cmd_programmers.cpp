// The commands that work on programmers: info, verify, firmware-update and
// list (download has a file of its own). Each runs its job on every
// programmer it names through that programmer's session, so one programmer
// and many take one path, and a stop request cancels them all alike.
#include <algorithm>
#include <iostream>

#include "cli/cli_support.h"
#include "download/run_ledger.h"
#include "firmware/firmware_log.h"
#include "platform/interrupt.h"

namespace tarvex::cli::detail {

// outcomes must hold an entry for each target, in the same order. extra may be shorter or empty.
// With two of three successful and "prepared" as done, the last line reads "2 of 3 programmers
// prepared, 1 failed".
void PrintSummary(const Console& console, const std::vector<Target>& targets,
                  const std::vector<JobOutcome>& outcomes, const char* done,
                  const std::vector<std::string>& extra) {
    size_t ok = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        ok += outcomes[i].ok ? 1 : 0;
        console.out << Safe(targets[i].path) << "  " << (outcomes[i].ok ? "ok" : "FAILED") << "  "
                    << Safe(outcomes[i].message);
        if (i < extra.size() && !extra[i].empty()) {
            console.out << "  " << extra[i];
        }
        console.out << '\n';
    }
    console.out << ok << " of " << targets.size() << " programmers " << done;
    if (ok != targets.size()) {
        console.out << ", " << targets.size() - ok << " failed";
    }
    console.out << '\n';
}

// An empty list counts as success. The commands here call it only after Open has found something
// to work on.
bool AllOk(const std::vector<JobOutcome>& outcomes) {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const JobOutcome& o) { return o.ok; });
}

// Under the job's own message, which names the step: what USB reported.
void PrintUsbError(const CliOptions& o, const Target& target, const JobOutcome& outcome,
                   const Console& console) {
    // A programmer that did not open has no link to ask. With several programmers the line would
    // not say whose error it is, and with --json the text is left out.
    if (!outcome.ok && target.session && !o.json && !Several(o)) {
        if (const std::string text = target.session->Link()->ErrorText(); !text.empty()) {
            console.err << "USB: " << text << '\n';
        }
    }
}

int FinishRun(Programmers& programmers, int exitCode, const Console& console, Report& report) {
    const int code = programmers.Set().Finish(exitCode, console);
    // A stop that came when every job had already finished stopped nothing.
    if (code != EXIT_DONE && StopRequests::Process().Requested()) {
        report.Refuse(MSG_INTERRUPTED);
        return tarvex::EXIT_INTERRUPTED;
    }
    return code;
}

namespace {

// Reports nothing: list shows what a read got, not its message boxes.
class QuietSink : public JobSink {
  public:
    void SetProgressRange(uint32_t) override {}
    void SetProgress(uint32_t) override {}
    bool ShowMessage(const Message&, MessageKind) override { return false; }
};

// The part of a verify's log entry that the file gives.
JobLogEntry VerifyLogEntry(const CliOptions& o, const LoadedFile& file) {
    // Holds only what is the same for each programmer. RunVerify copies it and fills in the
    // device, the values read, the result and the message.
    JobLogEntry entry;
    entry.kind = "verify";
    // Taken once, before the programmers are opened, so the log lines of one run carry the same
    // time.
    entry.time = JobLogTimeNow();
    entry.file = o.file;
    entry.sha256 = file.sha256;
    entry.loadAddress = file.loadAddress;
    entry.length = file.padded;
    // The checksum runs over 4-byte words including the 0xFF padding: a padded length of 1024
    // gives 256 words. It therefore belongs to the padded length stored just above, not to the
    // file's own length.
    entry.crc = crc32_words(file.data(), file.padded / 4);
    return entry;
}

// What a programmer's read was back with: the used count it reported, and
// the ledger range that count was recorded against (0: none).
struct InfoCameBack {
    std::optional<UsedReport> report;
    int64_t range = 0;
};

// A programmer back from the line: its count goes against its range in the ledger.
InfoCameBack RecordInfoCameBack(const CliOptions& o, const Console& console, const Target& target,
                                const ConnectReadResult& read) {
    InfoCameBack back;
    back.report = read.outcome.ok ? UsedReportOf(target.identity, read) : std::nullopt;
    if (back.report) {
        std::string error;
        back.range = RecordCameBack(o.ledger, o.simulate, *back.report, error);
        if (!error.empty() && !o.json) {
            console.err << "serial ledger: " << Safe(error)
                        << " (what it programmed was not recorded)\n";
        }
    }
    return back;
}

// The rows info shows of a programmer: its stored job's, then the firmware check's.
Rows InfoRows(const ConnectReadResult& read, const std::optional<InfoFirmwareCheck>& check) {
    Rows rows = read.jobRead ? ViewRows(read.name, read.record, read.version) : Rows{};
    if (check) {
        const Rows checkRows = FirmwareCheckRows(*check);
        rows.insert(rows.end(), checkRows.begin(), checkRows.end());
    }
    return rows;
}

// One programmer's info as text; with several, under a heading of its own.
void PrintInfo(const Console& console, const Target& target, const ConnectReadResult& read,
               const JobOutcome& outcome, const Rows& rows, const InfoCameBack& back,
               bool several) {
    if (several) {
        console.out << "== " << Safe(target.path) << '\n';
        if (!outcome.ok) {
            console.out << "error: " << Safe(outcome.message) << '\n';
            return;
        }
    } else if (!read.outcome.ok) {
        return;
    }
    console.out << "version: " << FormatVersion(read.version) << '\n';
    if (IsExtendedVersion(read.version)) {
        console.out << "firmware version: " << FormatVersion(read.firmwareVersion) << '\n';
    }
    if (!target.identity.empty()) {
        console.out << "identity: " << Safe(target.identity) << '\n';
    }
    PrintRows(console.out, rows);
    if (back.report && back.range != 0) {
        console.out << "serial ledger: " << back.report->used
                    << " programmed from the range starting at " << back.report->first
                    << ", recorded\n";
    }
}

// One programmer's read once every job has ended: its outcome saved, its
// result entry, the count it came back with recorded, its text.
void ReportInfo(const CliOptions& o, const Console& console, Programmers& programmers,
                const Target& target, const ConnectReadResult& read, JobOutcome& outcome,
                const std::optional<InfoFirmwareCheck>& check, Report& report) {
    const bool several = programmers.Several();
    if (target.session) {
        if (!several && !outcome.ok && !o.json && check == std::nullopt && read.outcome.ok) {
            // A failed firmware check says why on its own line.
            console.err << outcome.message << '\n';
        }
        PrintUsbError(o, target, outcome, console);
        programmers.Set().SaveFor(target.path, outcome, console);
    } else {
        outcome = JobOutcome::Free(OutcomeKind::Failed, target.error);
    }
    const Rows rows = InfoRows(read, check);
    Json item = InfoResult(target.path, outcome, read, rows, check, target.Exchanges());
    item["identity"] = OrNull(target.identity);
    const InfoCameBack back = RecordInfoCameBack(o, console, target, read);
    item["came_back"] = CameBackJson(back.report, back.range);
    report.AddResult(std::move(item));
    if (!o.json) {
        PrintInfo(console, target, read, outcome, rows, back, several);
    }
}

}  // namespace

int RunInfo(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
            Report& report) {
    Programmers programmers;
    if (const std::optional<int> stop = programmers.Open(o, console, hardware, report)) {
        return *stop;
    }
    std::vector<Target>& targets = programmers.Targets();
    std::vector<ConnectReadResult> reads(targets.size());
    std::vector<JobOutcome> outcomes(targets.size());
    std::vector<std::optional<InfoFirmwareCheck>> checks(targets.size());
    programmers.RunEach(
        o, console, [&](size_t i, ProgrammerLink& link, JobSink& sink, const CancelToken& cancel) {
            reads[i] = ConnectReadThread(link, sink, cancel.Flag());
            outcomes[i] = reads[i].outcome;
            if (reads[i].cancelled) {
                outcomes[i] = JobOutcome::Free(OutcomeKind::NotStarted, MSG_INTERRUPTED);
            }
            if (outcomes[i].ok && o.checkFirmware) {
                std::string error;
                checks[i] = CheckFirmwareForInfo(link, reads[i], error);
                if (!checks[i]) {
                    outcomes[i] = JobOutcome::Free(OutcomeKind::Failed, error);
                }
            }
            return outcomes[i];
        });
    for (size_t i = 0; i < targets.size(); ++i) {
        ReportInfo(o, console, programmers, targets[i], reads[i], outcomes[i], checks[i], report);
    }
    return FinishRun(programmers, AllOk(outcomes) ? EXIT_DONE : EXIT_FAILED, console, report);
}

int RunVerify(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
              Report& report) {
    std::optional<LoadedFile> file = LoadFile(o, console, report);
    if (!file) {
        return EXIT_LOAD_FAILED;
    }
    const JobLogEntry fileEntry = VerifyLogEntry(o, *file);
    Programmers programmers;
    if (const std::optional<int> stop = programmers.Open(o, console, hardware, report)) {
        return *stop;
    }
    std::vector<Target>& targets = programmers.Targets();
    const JobLog log = LogFor(o);
    std::vector<VerifyResult> results(targets.size());
    std::vector<std::string> logErrors(targets.size());
    programmers.RunEach(
        o, console, [&](size_t i, ProgrammerLink& link, JobSink& sink, const CancelToken&) {
            results[i] = VerifyJob(link, file->data(), file->length, file->loadAddress, sink);
            JobLogEntry entry = fileEntry;
            entry.device = targets[i].path;
            FillReadLogEntry(entry, results[i].read);
            entry.ok = results[i].verdict == VerifyVerdict::Match;
            entry.message = results[i].message;
            log.Append(entry, logErrors[i]);
            return JobOutcome::Free(entry.ok ? OutcomeKind::Done : OutcomeKind::Failed,
                                    entry.message);
        });
    for (const std::string& error : logErrors) {
        if (!error.empty()) {
            console.err << "job log: " << error << " (the check itself is not affected)\n";
            break;
        }
    }
    static const char* const kVerdicts[] = {"match",        "no_job",        "other_address",
                                            "other_length", "other_content", "failed"};
    std::vector<JobOutcome> outcomes;
    const uint32_t fileCrc = crc32_words(file->data(), file->padded / 4);
    for (size_t i = 0; i < targets.size(); ++i) {
        const VerifyResult& r = results[i];
        const bool opened = targets[i].session != nullptr;
        JobOutcome outcome = JobOutcome::Free(
            opened && r.verdict == VerifyVerdict::Match ? OutcomeKind::Done : OutcomeKind::Failed,
            opened ? r.message : targets[i].error);
        if (opened) {
            programmers.Set().SaveFor(targets[i].path, outcome, console);
        }
        outcomes.push_back(outcome);
        // An erased record's all-ones are no address or length.
        const bool recordRead = opened && r.read.jobRead && r.read.record[0] == JOB_RECORD_MARK;
        Json item = ResultSkeleton(Command::Verify);
        item["device"] = targets[i].path;
        item["identity"] = OrNull(targets[i].identity);
        item["ok"] = outcome.ok;
        item["verdict"] = kVerdicts[opened ? int(r.verdict) : int(VerifyVerdict::Failed)];
        item["message"] = OrNull(outcome.message);
        item["version"] = OrNull(opened && r.read.versionRead, r.read.version);
        item["firmware_version"] = opened ? FirmwareVersionJson(r.read) : Json();
        item["stored_address"] = OrNull(recordRead, r.storedAddress);
        item["stored_length"] = OrNull(recordRead, r.storedLength);
        item["stored_crc32"] = OrNull(r.storedCrc.has_value(), r.storedCrc.value_or(0));
        item["file_crc32"] = fileCrc;
        const std::optional<uint64_t> exchanges = targets[i].Exchanges();
        item["exchanges"] = exchanges ? Json(*exchanges) : Json();
        report.AddResult(std::move(item));
    }
    if (o.json) {
        // The report says it all.
    } else if (programmers.Several()) {
        PrintSummary(console, targets, outcomes, "match");
    } else {
        (outcomes.front().ok ? console.out : console.err) << Safe(outcomes.front().message) << '\n';
    }
    return FinishRun(programmers, AllOk(outcomes) ? EXIT_DONE : EXIT_FAILED, console, report);
}

namespace {

// What a firmware update's run got: the connect read, the update when it
// ran, and why not when the programmer takes none.
struct FirmwareRun {
    ConnectReadResult read;
    FirmwareUpdateResult result;
    bool updateRan = false;  // the update exchanged anything
    std::string refusal;
    bool declined = false;  // its question had no terminal to be answered on
};

FirmwareRun RunFirmwareJob(const CliOptions& o, const Console& console, Programmers& programmers) {
    FirmwareRun run;
    const std::vector<bool> declined = programmers.RunEach(
        o, console, [&](size_t, ProgrammerLink& link, JobSink& sink, const CancelToken& cancel) {
            ConnectReadResult& read = run.read;
            read = ConnectReadThread(link, sink, cancel.Flag());
            if (read.cancelled) {
                read.outcome = JobOutcome::Of(OutcomeKind::NotStarted,
                                              Message::Of(MessageId::FirmwareNotStarted));
                sink.ShowMessage(read.outcome.text, MessageKind::Completion);
                return read.outcome;
            }
            if (!read.outcome.ok) {
                return read.outcome;
            }
            // The window offers the update only to programmers of the newer kind.
            if (!IsExtendedVersion(read.version)) {
                run.refusal = "programmer version " + FormatVersion(read.version) +
                              " takes no firmware update (needs " +
                              FormatVersion(EXTENDED_VERSION) + " or later)";
                return JobOutcome::Free(OutcomeKind::Refused, run.refusal);
            }
            const uint64_t before = link.ExchangeCount();
            run.result =
                FirmwareUpdate(link, CarriedFirmware(), read.firmwareVersion, sink, cancel.Flag());
            run.updateRan = link.ExchangeCount() > before;
            return run.result.outcome;
        });
    run.declined = !declined.empty() && declined.front();
    return run;
}

// The run's outcome as the user gets it, said on the terminal when the job
// did not say it itself; `firmwareVersion` is the version the programmer was
// last seen with.
JobOutcome FirmwareOutcome(const CliOptions& o, const Console& console, const FirmwareRun& run,
                           std::optional<uint32_t>& firmwareVersion) {
    const ConnectReadResult& read = run.read;
    if (read.firmwareVersionRead && IsExtendedVersion(read.version)) {
        firmwareVersion = read.firmwareVersion;
    }
    if (!read.outcome.ok) {
        // What the read got before it failed is still what the programmer said.
        return read.outcome;
    }
    if (!run.refusal.empty()) {
        if (!o.json) {
            console.err << run.refusal << '\n';
        }
        return JobOutcome::Free(OutcomeKind::Refused, run.refusal);
    }
    const FirmwareUpdateResult& result = run.result;
    JobOutcome outcome = result.outcome;
    firmwareVersion = result.firmwareVersion;
    if (outcome.kind == OutcomeKind::Declined) {
        const std::string question =
            result.newer
                ? "the programmer's firmware " + FormatVersion(read.firmwareVersion) +
                      " is newer than the carried " + FormatVersion(CarriedFirmware().Version()) +
                      "; " + MSG_FIRMWARE_CURRENT
                : std::string(MSG_FIRMWARE_CURRENT);
        outcome = JobOutcome::Free(
            OutcomeKind::Declined,
            run.declined ? question + " (no terminal to answer on: run with --yes to update anyway)"
                         : std::string("firmware update cancelled"));
        if (!o.json) {
            console.err << outcome.message << '\n';
        }
    }
    return outcome;
}

}  // namespace

int RunFirmwareUpdate(const CliOptions& o, const Console& console,
                      const DeviceBackendFactory& hardware, Report& report) {
    if (Several(o)) {
        const std::string refusal = "firmware-update: one programmer at a time (one --device)";
        report.Refuse(refusal);
        if (!o.json) {
            console.err << refusal << '\n';
        }
        return EXIT_FAILED;
    }
    Programmers programmers;
    if (const std::optional<int> stop = programmers.Open(o, console, hardware, report)) {
        return *stop;
    }
    Target& target = programmers.Targets().front();
    const FirmwareRun run = RunFirmwareJob(o, console, programmers);
    std::optional<uint32_t> firmwareVersion;
    JobOutcome outcome = FirmwareOutcome(o, console, run, firmwareVersion);
    PrintUsbError(o, target, outcome, console);
    programmers.Set().SaveAll(outcome, console);
    // A run that never started the update (no connect read, a programmer that
    // takes none, a declined question) wrote nothing worth a line; a stop is
    // logged wherever it came, as a download's is.
    if (run.updateRan || StopRequests::Process().Requested()) {
        WriteLog(
            LogFor(o),
            FirmwareLogEntry(target.path, CarriedFirmware(), run.read, outcome.ok, outcome.message),
            console);
    }
    Json item = ResultSkeleton(Command::FirmwareUpdate);
    item["device"] = target.path;
    item["identity"] = OrNull(target.identity);
    item["ok"] = outcome.ok;
    item["message"] = OrNull(outcome.message);
    item["version"] = OrNull(run.read.versionRead, run.read.version);
    item["firmware_version"] = firmwareVersion ? Json(*firmwareVersion) : Json();
    item["exchanges"] = target.Exchanges() ? Json(*target.Exchanges()) : Json();
    report.AddResult(std::move(item));
    return FinishRun(programmers, outcome.ok ? EXIT_DONE : EXIT_FAILED, console, report);
}

// Every attached programmer with its version word and stored job name, or why
// it cannot be used.
int RunList(const CliOptions& given, const Console& console, const DeviceBackendFactory& hardware,
            Report& report) {
    CliOptions o = given;
    o.all = true;
    o.devices.clear();
    Programmers programmers;
    if (const std::optional<int> stop = programmers.Open(o, console, hardware, report)) {
        return *stop;
    }
    std::vector<Target>& targets = programmers.Targets();
    std::vector<ConnectReadResult> reads(targets.size());
    // List shows what a read got, not its message boxes nor its progress.
    CliOptions quiet = o;
    quiet.json = true;
    quiet.trace = true;
    programmers.RunEach(quiet, console,
                        [&](size_t i, ProgrammerLink& link, JobSink&, const CancelToken&) {
                            QuietSink sink;
                            reads[i] = ConnectReadThread(link, sink);
                            return reads[i].outcome;
                        });
    for (size_t i = 0; i < targets.size(); ++i) {
        const ConnectReadResult& read = reads[i];
        const bool opened = targets[i].session != nullptr;
        const bool hasJob = read.jobRead && read.record[0] == JOB_RECORD_MARK;
        Json item = ResultSkeleton(Command::List);
        item["device"] = targets[i].path;
        item["identity"] = OrNull(targets[i].identity);
        item["ok"] = opened && read.versionRead;
        item["openable"] = opened;
        item["message"] = !opened             ? Json(targets[i].error)
                          : !read.versionRead ? Json("version not readable")
                                              : Json();
        item["version"] = OrNull(read.versionRead, read.version);
        item["job_name"] = hasJob ? Json(read.name) : Json();
        report.AddResult(std::move(item));
        if (o.json) {
            continue;
        }
        // Who it is beside where it is: the path renumbers on every plug.
        const std::string path =
            Safe(targets[i].path) +
            (targets[i].identity.empty() ? "" : "  " + Safe(targets[i].identity));
        if (!opened) {
            console.out << path << "  " << targets[i].error << '\n';
        } else if (!read.versionRead) {
            console.out << path << "  version not readable\n";
        } else {
            console.out << path << "  version " << FormatVersion(read.version) << "  job ";
            if (!read.jobRead) {
                console.out << "not readable\n";
            } else if (!hasJob) {
                console.out << "none\n";
            } else {
                console.out << '"' << Safe(read.name) << "\"\n";
            }
        }
    }
    return FinishRun(programmers, EXIT_DONE, console, report);
}

}  // namespace tarvex::cli::detail
