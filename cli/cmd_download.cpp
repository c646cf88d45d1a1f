// download: one plan for every programmer it names (the file's checks, the
// serial numbers, a kept job's reservation), the job log's issued ranges
// checked, then the download on each programmer's session.
#include <algorithm>
#include <iostream>

#include "cli/cli_support.h"
#include "download/download_run.h"
#include "download/run_ledger.h"
#include "job/job_file.h"
#include "ledger/ledger_rules.h"

namespace tarvex::cli::detail {

namespace {

// The warning that locking cannot be undone, used both as the question on the terminal and inside
// the refusal given when there is nobody to ask.
constexpr const char* MSG_LOCK_CHIP_QUESTION = "锁死芯片后,将不能恢复!";

}  // namespace

// Looks at the panel options, not at where they came from, so a kept job that locks the chip is
// asked about as well: TakeJobFile has replaced the panel by then. RunDownload calls this before
// it opens a programmer or reserves serial numbers, so a "no" costs neither.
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
    // Asked on stderr, which keeps the prompt out of the JSON object on standard output. No
    // newline ends the prompt, hence the flush before the read blocks.
    console.err << MSG_LOCK_CHIP_QUESTION << " [y/N] " << std::flush;
    std::string answer;
    // At the end of the input the answer stays empty, which counts as a no below; the newline ends
    // the prompt's line before the next message.
    if (!std::getline(console.in, answer)) {
        console.err << '\n';
    }
    // Only these four spellings agree. An empty line, "Yes" or " y" cancels.
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") {
        return true;
    }
    report.Refuse("download cancelled");
    console.err << "download cancelled\n";
    return false;
}

Json CameBackJson(const std::optional<UsedReport>& report, int64_t rangeId) {
    if (!report) {
        return Json();
    }
    return Json{{"used", report->used},
                {"first", report->first},
                {"ledger_range", rangeId != 0 ? Json(rangeId) : Json()}};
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
    // JobNew stores an address only for a BIN image, so a job without one is normal and gets the
    // default here.
    o.binAddress = job->binAddress.value_or(DEFAULT_LOAD_ADDRESS);
    o.panel = job->options;
    o.rolling = job->rolling;
    // Remembers whether the job names a series at all. Without it, the 0 put into o.series on the
    // next line would pass for a chosen series.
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
                            << SerialRangeText(q.first) << " is reserved to the end of its range\n";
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
    report.Refuse(overlap ? status.message + " (--allow-overlap downloads anyway)"
                          : status.message);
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
    item["came_back"] = CameBackJson(run.cameBack, run.cameBackRange);
    if (run.rangeId != 0) {
        item["outcome_recorded"] = run.outcomeRecorded;
        item["outcome_owed"] = run.outcomeRecorded ? Json() : Json(run.outcomeOwed);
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

// The notes of opening the ledger (the default job log taken into a new
// one, outcomes owed to it recorded), each said once.
void SayImportNote(DownloadSetup& setup, const Console& console) {
    if (setup.o.json) {
        return;
    }
    std::lock_guard lock(setup.noteMutex);
    if (!setup.importNote.empty()) {
        console.err << Safe(setup.importNote) << '\n';
        setup.importNote.clear();
    }
    if (!setup.lateNote.empty()) {
        console.err << Safe(setup.lateNote) << '\n';
        setup.lateNote.clear();
    }
}

// Ranges recorded over earlier ones on purpose: said, a few of them.
void SayOverlapsRecorded(const CliOptions& o, const DownloadRun& run, const Console& console) {
    if (o.json) {
        return;
    }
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

// Each opened programmer's outcome saved and settled in the run, before its
// log line: a save that fails fails the programmer.
std::vector<JobOutcome> SaveEach(const CliOptions& o, DownloadRun& run, Programmers& programmers,
                                 const Console& console) {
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
    return saved;
}

}  // namespace

std::optional<int> SetUpDownload(const CliOptions& given, const Console& console, Report& report,
                                 DownloadSetup& setup) {
    setup.o = given;
    CliOptions& o = setup.o;
    report.Top()["job_file"] = OrNull(o.jobFile);
    if (!o.jobFile.empty()) {
        setup.job = TakeJobFile(o, console, report);
        if (!setup.job) {
            return EXIT_FAILED;
        }
        // A job that names its ledger is recorded there, on every station.
        if (const std::string& named = setup.job->ledger; !named.empty()) {
            if (o.ledger.empty()) {
                o.ledger = named;
            } else if (RedactedLocation(o.ledger) != named) {
                const std::string error = "the job file names the ledger " + named + "; --ledger " +
                                          RedactedLocation(o.ledger) +
                                          " would record its numbers elsewhere";
                report.Refuse(error);
                if (!o.json) {
                    console.err << Safe(error) << '\n';
                }
                return EXIT_FAILED;
            }
        }
    }
    setup.file = LoadFile(o, console, report);
    if (!setup.file) {
        return EXIT_LOAD_FAILED;
    }
    const LoadedFile& file = *setup.file;
    if (std::string error;
        setup.job && !ImageMatchesPin(*setup.job, o.file, file.sha256, file.fileSize, error)) {
        report.Refuse(error);
        if (!o.json) {
            console.err << Safe(error) << "; tarvex-cli job repin takes it on purpose\n";
        }
        return EXIT_LOAD_FAILED;
    }
    RunRequest& request = setup.request;
    request.image = {file.data(), file.length, file.loadAddress, o.file, file.sha256};
    request.options.panel = o.panel;
    request.options.rolling = o.rolling;
    request.options.series = o.seriesGiven ? std::optional<uint8_t>(o.series) : std::nullopt;
    request.options.jobFile = o.jobFile;
    request.strictSeries = true;
    request.allowOverlap = o.allowOverlap;
    request.station = o.station;
    request.ask = CliAnswers(o, console);
    request.stopped = Stopping;
    request.openLedger = [&setup] {
        RunLedgerOpen opened = OpenRunLedger(setup.o.ledger, setup.o.simulate, true);
        std::lock_guard lock(setup.noteMutex);
        if (!opened.imported.empty()) {
            setup.importNote = opened.imported;
        }
        if (!opened.passwordNote.empty()) {
            setup.importNote = "note: " + opened.passwordNote;
        }
        setup.lateNote = opened.late.note;
        setup.lateOutcomes += opened.late.written;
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

DownloadDone DownloadOn(DownloadSetup& setup, RunRequest request, Programmers& programmers,
                        const Console& console, Report& report) {
    const CliOptions& o = setup.o;
    DownloadDone done;
    std::vector<Target>& targets = programmers.Targets();
    for (const Target& t : targets) {
        request.programmers.push_back(t.path);
        request.identities.push_back(t.identity);
    }
    DownloadRun run(std::move(request));
    done.ranges.resize(targets.size());
    if (!run.Status().Ok()) {
        done.code = RefusePlan(o, run.Status(), console, report);
        return done;
    }
    if (!o.watch) {
        setup.file->storage.reset();  // the run holds the one copy the programmers share
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].session) {
            run.Absent(i, targets[i].error);
        }
    }
    programmers.RunEach(
        o, console, [&](size_t i, ProgrammerLink& link, JobSink& sink, const CancelToken& cancel) {
            return run.Prepare(i, link, sink, cancel.Flag()).outcome;
        });
    SayImportNote(setup, console);
    SayOverlapsRecorded(o, run, console);
    if (!run.Status().Ok() && run.Status().refusal != RunRefusal::Stopped) {
        // Refused before any programmer was written: the reason once.
        RefuseRun(o, run.Status(), console, report);
    }
    std::vector<PrepareResult> prepared;
    for (const ProgrammerRun& r : run.Results()) {
        prepared.push_back(r.prepared);
    }
    SaySeriesNeeded(o, prepared, console);

    const std::vector<JobOutcome> saved = SaveEach(o, run, programmers, console);
    report.Top()["ledger"] = OrNull(run.LedgerLocation());
    {
        std::lock_guard lock(setup.noteMutex);
        report.Top()["late_outcomes"] =
            run.LedgerLocation().empty() ? Json() : Json(setup.lateOutcomes);
    }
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
                        << (shown.outcomeOwed
                                ? " (the outcome was not recorded; its range stays reserved until "
                                  "the next contact with the ledger records it from the job log)\n"
                                : " (the outcome was not recorded; its range stays used up)\n");
        }
        ReportProgrammer(o, console, targets[i], shown, programmers.Several(), report, rangeTexts);
        done.ranges[i] = shown.range;
    }
    if (!o.json && programmers.Several()) {
        PrintSummary(console, targets, saved, "prepared", rangeTexts);
    }
    done.code = AllOk(saved) ? EXIT_DONE : EXIT_FAILED;
    return done;
}

int RunDownload(const CliOptions& given, const Console& console,
                const DeviceBackendFactory& hardware, Report& report) {
    DownloadSetup setup;
    if (const std::optional<int> refused = SetUpDownload(given, console, report, setup)) {
        return *refused;
    }
    Programmers programmers;
    if (const std::optional<int> stop = programmers.Open(setup.o, console, hardware, report)) {
        return *stop;
    }
    const DownloadDone done = DownloadOn(setup, setup.request, programmers, console, report);
    return FinishRun(programmers, done.code, console, report);
}

}  // namespace tarvex::cli::detail
