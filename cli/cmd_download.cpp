// download: one plan for every programmer it names (the file's checks, the
// serial numbers, a kept job's reservation), the job log's issued ranges
// checked, then the download on each programmer's session.
#include <algorithm>
#include <iostream>

#include "cli/cli_support.h"
#include "job/job_file.h"
#include "download/download_run.h"
#include "download/run_ledger.h"
#include "ledger/ledger_rules.h"

namespace tarvex::cli::detail {

namespace {

constexpr const char* MSG_LOCK_CHIP_QUESTION = "锁死芯片后,将不能恢复!";

}  // namespace

bool ConfirmLockChip(const CliOptions& o, const Console& console, Report& report) {
    if (!o.panel.lockChip || o.yes) {
        return true;
    }
    if (!console.stdinIsTerminal) {
        const std::string refusal = std::string("--lock-chip: ") + MSG_LOCK_CHIP_QUESTION +
                                    " (the target cannot be restored; no terminal to ask on: "
                                    "run with --yes to confirm)";
        report.Refuse(refusal);
        if (!o.json) {
            console.err << refusal << '\n';
        }
        return false;
    }
    console.err << MSG_LOCK_CHIP_QUESTION << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(console.in, answer)) {
        console.err << '\n';
    }
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") {
        return true;
    }
    report.Refuse("download cancelled");
    console.err << "download cancelled\n";
    return false;
}

namespace {

// The kept job a download runs, taken into the options: its image, address,
// series, panel and rolling code.
std::optional<JobFile> TakeJobFile(CliOptions& o, const Console& console, Report& report) {
    std::string error;
    std::optional<JobFile> job = ReadJobFile(o.jobFile, error);
    if (!job) {
        report.Refuse(error);
        if (!o.json) {
            console.err << Safe(error) << '\n';
        }
        return std::nullopt;
    }
    o.file = JobImagePath(o.jobFile, *job);
    o.binAddress = job->binAddress.value_or(DEFAULT_LOAD_ADDRESS);
    o.panel = job->options;
    o.rolling = job->rolling;
    o.seriesGiven = job->series.has_value();
    o.series = job->series.value_or(0);
    return job;
}

int RefusePlan(const CliOptions& o, const RunStatus& status, const Console& console,
               Report& report) {
    report.Refuse(status.message);
    if (!o.json) {
        console.err << Safe(status.message) << '\n';
    }
    // An image that cannot be sent is the file's fault; a serial plan the options'.
    return status.refusal == RunRefusal::Serials ? EXIT_FAILED : EXIT_LOAD_FAILED;
}

bool Stopping() {
    return StopRequests::Process().Requested();
}

// The earlier ranges a programmer's serial numbers repeat, as its result
// shows them.
Json OverlapsJson(const std::vector<LedgerConflict>& conflicts) {
    Json list = Json::array();
    for (const LedgerConflict& c : conflicts) {
        const LedgerRange& e = c.earlier;
        list.push_back(Json{{"ledger_range", e.id},
                            {"time", e.time},
                            {"station", e.station},
                            {"device", e.programmer},
                            {"file", e.file},
                            {"text", SerialRangeText(e.range)},
                            {"value", c.value ? Json(*c.value) : Json()},
                            {"other_order", c.otherOrder}});
    }
    return list;
}

// Said once, however many programmers were refused for want of a series.
void SaySeriesNeeded(const CliOptions& o, const std::vector<PrepareResult>& results,
                     const Console& console) {
    if (o.json || std::none_of(results.begin(), results.end(), [](const PrepareResult& r) {
            return r.seriesRefusal == SeriesRefusal::NoneNamed;
        })) {
        return;
    }
    std::string names;
    for (const char* name : SERIES_NAMES) {
        names += names.empty() ? name : std::string(", ") + name;
    }
    console.err << "--series is needed: no series was given and the programmer's stored job "
                   "names none (nothing was written); one of "
                << names << '\n';
}

// What the command line answers when the run asks: an overlap only with
// --allow-overlap (said as a warning); a code reserved to its end is said.
RunAsk CliAnswers(const CliOptions& o, const Console& console) {
    return [&o, &console](const RunQuestion& q, JobSink&) {
        if (q.kind == RunQuestion::Kind::ReserveToEnd) {
            if (!o.json) {
                console.err << "note: no count limit: every serial number from "
                            << SerialRangeText(q.first)
                            << " is reserved to the end of its range\n";
            }
            return true;
        }
        if (o.allowOverlap && !o.json) {
            console.err << "warning: " << Safe(q.message) << '\n';
        }
        return o.allowOverlap;
    };
}

// A run refused at its reservation: said, with what to do about an overlap.
int RefuseRun(const CliOptions& o, const RunStatus& status, const Console& console,
              Report& report) {
    const bool overlap = status.ledgerError == LedgerError::Overlap;
    report.Refuse(overlap ? status.message + " (--allow-overlap downloads anyway)" : status.message);
    if (!o.json) {
        console.err << Safe(status.message) << '\n';
        if (overlap) {
            console.err << "refused: these serial numbers were issued before; --allow-overlap "
                           "downloads anyway\n";
        }
    }
    return EXIT_FAILED;
}

// One programmer's result: its line in --json, its rows and range as text.
void ReportProgrammer(const CliOptions& o, const Console& console, const Target& target,
                      const ProgrammerRun& run, bool several, Report& report,
                      std::vector<std::string>& rangeTexts) {
    const PrepareResult& r = run.prepared;
    const std::optional<SerialRange>& range = run.range;
    const bool writesNone = run.writesNone && (o.rolling.flags & ROLLING_ENABLED) != 0;
    rangeTexts.push_back(range        ? "serials " + SerialRangeText(*range)
                         : writesNone ? "writes no serial numbers"
                                      : "");
    const Rows rows =
        r.download.jobShown ? ViewRows(r.download.name, r.download.record, r.read.version) : Rows{};
    Json item = DownloadResultJson(target.path, run.outcome, r, rows, target.Exchanges());
    item["identity"] = OrNull(target.identity);
    item["serials"] = range ? SerialRangeJsonValue(*range) : Json();
    if (range) {
        item["overlaps"] = OverlapsJson(run.overlaps);
    }
    report.AddResult(std::move(item));
    if (!o.json && !several) {
        PrintRows(console.out, rows);
        if (range) {
            console.out << "serials: " << SerialRangeText(*range) << '\n';
        } else if (writesNone) {
            console.out << "serials: none, this programmer does not write serial numbers\n";
        }
    }
}

// The file loaded and checked (against its job file's pin too), and the
// run's request made from the options; the exit code when refused.
std::optional<int> MakeRequest(CliOptions& o, const Console& console, Report& report,
                               std::optional<LoadedFile>& file, RunRequest& request,
                               std::string& importNote) {
    std::optional<JobFile> job;
    if (!o.jobFile.empty()) {
        job = TakeJobFile(o, console, report);
        if (!job) {
            return EXIT_FAILED;
        }
    }
    file = LoadFile(o, console, report);
    if (!file) {
        return EXIT_LOAD_FAILED;
    }
    if (std::string error;
        job && !ImageMatchesPin(*job, o.file, file->sha256, file->fileSize, error)) {
        report.Refuse(error);
        if (!o.json) {
            console.err << Safe(error) << "; tarvex-cli job repin takes it on purpose\n";
        }
        return EXIT_LOAD_FAILED;
    }
    request.image = {file->data(), file->length, file->loadAddress, o.file, file->sha256};
    request.options.panel = o.panel;
    request.options.rolling = o.rolling;
    request.options.series = o.seriesGiven ? std::optional<uint8_t>(o.series) : std::nullopt;
    request.options.jobFile = o.jobFile;
    request.strictSeries = true;
    request.allowOverlap = o.allowOverlap;
    request.ask = CliAnswers(o, console);
    request.stopped = Stopping;
    request.openLedger = [&o, &importNote] {
        RunLedgerOpen opened = OpenRunLedger(o.ledger, o.simulate, true);
        importNote = opened.imported;
        return std::move(opened.opened);
    };
    // What the file alone decides, before any programmer is opened.
    const DownloadRun alone(request);
    if (!alone.Status().Ok()) {
        return RefusePlan(o, alone.Status(), console, report);
    }
    if (!ConfirmLockChip(o, console, report)) {
        return EXIT_FAILED;
    }
    return std::nullopt;
}

// What the run as a whole has to say once its programmers are done: the
// default ledger's first import, the overlaps allowed, a refusal, a series
// needed.
void SayRunNotes(const CliOptions& o, const DownloadRun& run, const std::string& importNote,
                 const Console& console, Report& report) {
    if (!importNote.empty() && !o.json) {
        console.err << Safe(importNote) << '\n';
    }
    // Recorded over earlier ranges on purpose: said, a few of them.
    if (!o.json) {
        size_t said = 0;
        for (const ProgrammerRun& r : run.Results()) {
            for (const LedgerConflict& c : r.overlaps) {
                if (said++ < 5 && r.range) {
                    console.err << "warning: " << Safe(ConflictMessage(*r.range, c)) << '\n';
                }
            }
        }
        if (said > 5) {
            console.err << "warning: … and " << said - 5 << " more\n";
        }
    }
    if (!run.Status().Ok() && run.Status().refusal != RunRefusal::Stopped) {
        // Refused before any programmer was written: the reason once.
        RefuseRun(o, run.Status(), console, report);
    }
    std::vector<PrepareResult> prepared;
    for (const ProgrammerRun& r : run.Results()) {
        prepared.push_back(r.prepared);
    }
    SaySeriesNeeded(o, prepared, console);
}

// Each programmer's state saved (a save that fails fails it, before its
// log line), the run finished, and each result reported.
int ReportRun(const CliOptions& o, const Console& console, Programmers& programmers,
              DownloadRun& run, Report& report) {
    std::vector<Target>& targets = programmers.Targets();
    std::vector<JobOutcome> saved;
    for (size_t i = 0; i < targets.size(); ++i) {
        JobOutcome outcome = run.Results()[i].outcome;
        if (targets[i].session) {
            PrintUsbError(o, targets[i], outcome, console);
            programmers.Set().SaveFor(targets[i].path, outcome, console);
            run.Settle(i, outcome);
        }
        saved.push_back(outcome);
    }
    report.Top()["ledger"] = OrNull(run.LedgerLocation());
    std::string logError;
    run.Finish(LogFor(o), &logError);
    if (!logError.empty()) {
        console.err << "job log: " << logError << " (the job itself is not affected)\n";
    }
    std::vector<std::string> rangeTexts;
    for (size_t i = 0; i < targets.size(); ++i) {
        const ProgrammerRun& shown = run.Results()[i];
        if (!shown.outcomeError.empty() && !o.json) {
            console.err << "serial ledger: " << Safe(shown.outcomeError)
                        << " (the outcome was not recorded; its range stays used up)\n";
        }
        ReportProgrammer(o, console, targets[i], shown, programmers.Several(), report, rangeTexts);
    }
    if (!o.json && programmers.Several()) {
        PrintSummary(console, targets, saved, "prepared", rangeTexts);
    }
    return FinishRun(programmers, AllOk(saved) ? EXIT_DONE : EXIT_FAILED, console, report);
}

}  // namespace

int RunDownload(const CliOptions& given, const Console& console,
                const DeviceBackendFactory& hardware, Report& report) {
    CliOptions o = given;
    report.Top()["job_file"] = OrNull(o.jobFile);
    std::optional<LoadedFile> file;
    RunRequest request;
    std::string importNote;
    if (const std::optional<int> refused =
            MakeRequest(o, console, report, file, request, importNote)) {
        return *refused;
    }
    Programmers programmers;
    if (const std::optional<int> stop = programmers.Open(o, console, hardware, report)) {
        return *stop;
    }
    std::vector<Target>& targets = programmers.Targets();
    for (const Target& t : targets) {
        request.programmers.push_back(t.path);
    }
    DownloadRun run(std::move(request));
    if (!run.Status().Ok()) {
        return FinishRun(programmers, RefusePlan(o, run.Status(), console, report), console,
                         report);
    }
    file->storage.reset();  // the run holds the one copy the programmers share
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].session) {
            run.Absent(i, targets[i].error);
        }
    }
    programmers.RunEach(
        o, console, [&](size_t i, ProgrammerLink& link, JobSink& sink, const CancelToken& cancel) {
            return run.Prepare(i, link, sink, cancel.Flag()).outcome;
        });
    SayRunNotes(o, run, importNote, console, report);
    return ReportRun(o, console, programmers, run, report);
}

}  // namespace tarvex::cli::detail
