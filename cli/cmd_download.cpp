// download: one plan for every programmer it names (the file's checks, the
// serial numbers, a kept job's reservation), the job log's issued ranges
// checked, then the download on each programmer's session.
#include <algorithm>
#include <iostream>

#include "cli/cli_support.h"
#include "job/job_file.h"
#include "job/serials.h"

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

// The ranges the job log shows as issued, when a download's serial numbers
// are to be checked against them; none when there is nothing to check. A log
// that cannot be read is a warning.
std::optional<IssuedRanges> ReadIssued(const CliOptions& o, const Console& console) {
    const JobLog log = LogFor(o);
    if (!log.Enabled() || (o.rolling.flags & ROLLING_ENABLED) == 0) {
        return std::nullopt;
    }
    IssuedRanges issued = ReadIssuedRanges(log.Path());
    if (!issued.warning.empty()) {
        console.err << "job log: " << Safe(issued.warning)
                    << " (serial numbers not checked against it)\n";
    }
    return issued;
}

// Refuses a plan whose serial numbers repeat ones issued at the same address
// and width, unless --allow-overlap; then `allowed` holds, per programmer,
// the earlier ranges it repeats.
bool RefuseOverlaps(const CliOptions& o, const DownloadPlan& plan, const IssuedRanges& issued,
                    const Console& console, Report& report,
                    std::vector<std::vector<OverlapHit>>& allowed) {
    std::vector<std::string> messages;
    allowed.assign(size_t(plan.Programmers()), {});
    for (int k = 0; k < plan.Programmers(); ++k) {
        const std::optional<SerialRange> range = plan.RangeFor(k);
        if (!range || !plan.serials.enabled) {
            continue;
        }
        for (OverlapHit& hit : FindOverlaps(issued.ranges, *range)) {
            messages.push_back(OverlapMessage(*range, hit));
            allowed[size_t(k)].push_back(std::move(hit));
        }
    }
    if (messages.empty()) {
        return false;
    }
    constexpr size_t kShown = 5;
    const auto print = [&](const char* prefix) {
        for (size_t i = 0; i < messages.size() && i < kShown; ++i) {
            console.err << prefix << Safe(messages[i]) << '\n';
        }
        if (messages.size() > kShown) {
            console.err << prefix << "… and " << messages.size() - kShown << " more\n";
        }
    };
    if (o.allowOverlap) {
        if (!o.json) {
            print("warning: ");
        }
        return false;
    }
    allowed.clear();
    report.Refuse(messages.front() + " (--allow-overlap downloads anyway)");
    if (!o.json) {
        print("");
        console.err << "refused: these serial numbers were issued before; --allow-overlap "
                       "downloads anyway\n";
    }
    return true;
}

int RefusePlan(const CliOptions& o, const DownloadPlanResult& result, const Console& console,
               Report& report) {
    report.Refuse(result.message);
    if (!o.json) {
        console.err << Safe(result.message) << '\n';
    }
    // An image that cannot be sent is the file's fault; a serial plan the options'.
    return result.refusal == PlanRefusal::Serials ? EXIT_FAILED : EXIT_LOAD_FAILED;
}

bool Stopping() {
    return StopRequests::Process().Requested();
}

// The earlier ranges a programmer's serial numbers repeat, as its result
// shows them.
Json OverlapsJson(const std::vector<OverlapHit>& hits) {
    Json list = Json::array();
    for (const OverlapHit& hit : hits) {
        const IssuedRange& e = hit.earlier;
        list.push_back(Json{{"line", e.line},
                            {"time", e.time},
                            {"device", e.device},
                            {"file", e.file},
                            {"text", SerialRangeText(e.range)},
                            {"value", hit.value}});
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

}  // namespace

int RunDownload(const CliOptions& given, const Console& console,
                const DeviceBackendFactory& hardware, Report& report) {
    CliOptions o = given;
    report.Top()["job_file"] = OrNull(o.jobFile);
    std::optional<JobFile> job;
    if (!o.jobFile.empty()) {
        job = TakeJobFile(o, console, report);
        if (!job) {
            return EXIT_FAILED;
        }
    }
    std::optional<LoadedFile> file = LoadFile(o, console, report);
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
    const PlanImage image{file->data(), file->length, file->loadAddress, o.file, file->sha256};
    DownloadOptions options;
    options.panel = o.panel;
    options.rolling = o.rolling;
    options.series = o.seriesGiven ? std::optional<uint8_t>(o.series) : std::nullopt;
    options.jobFile = o.jobFile;
    // What the file alone decides, before any programmer is opened.
    if (const DownloadPlanResult alone = PlanDownload(image, options, 1); !alone.Ok()) {
        return RefusePlan(o, alone, console, report);
    }
    if (!ConfirmLockChip(o, console, report)) {
        return EXIT_FAILED;
    }
    Programmers programmers;
    if (const std::optional<int> stop = programmers.Open(o, console, hardware, report)) {
        return *stop;
    }
    // Read before any number is reserved, so that a stop while it is read
    // (or while the job file's lock is awaited) leaves every number unused.
    const std::optional<IssuedRanges> issued = ReadIssued(o, console);
    if (Stopping()) {
        return FinishRun(programmers, EXIT_FAILED, console, report);
    }
    std::vector<Target>& targets = programmers.Targets();
    // Programmer k: the k-th that opened, in the stable order.
    std::vector<int> kOf(targets.size(), -1);
    int opened = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].session) {
            kOf[i] = opened++;
        }
    }
    std::optional<SerialReservation> reserved;
    if (job) {
        // Used up from here on, unless a stop comes before any programmer is written.
        std::string error;
        reserved = ReserveSerials(o.jobFile, opened, error, JOB_FILE_LOCK_WAIT, {}, Stopping);
        if (!reserved && Stopping()) {
            return FinishRun(programmers, EXIT_FAILED, console, report);
        }
        if (!reserved) {
            report.Refuse(error);
            if (!o.json) {
                console.err << Safe(error) << '\n';
            }
            return FinishRun(programmers, EXIT_FAILED, console, report);
        }
        options.reserved = reserved->plan;
    }
    DownloadPlanResult planned = PlanDownload(image, options, opened);
    if (!planned.Ok()) {
        return FinishRun(programmers, RefusePlan(o, planned, console, report), console, report);
    }
    const DownloadPlan& plan = *planned.plan;
    file->storage.reset();  // the plan holds the one copy the programmers share
    std::vector<std::vector<OverlapHit>> overlaps;
    if (issued && RefuseOverlaps(o, plan, *issued, console, report, overlaps)) {
        return FinishRun(programmers, EXIT_FAILED, console, report);
    }

    std::vector<PrepareResult> results(targets.size());
    programmers.RunEach(
        o, console, [&](size_t i, ProgrammerLink& link, JobSink& sink, const CancelToken& cancel) {
            results[i] = PrepareProgrammer(link, plan.inputs, plan.series, true,
                                           plan.RollingFor(kOf[i]), cancel.Flag(), sink);
            return results[i].outcome;
        });

    SaySeriesNeeded(o, results, console);

    // Stopped before any download began (during the connect reads): the job
    // file's numbers are given back, and no line claims them.
    bool released = false;
    if (reserved && Stopping() &&
        std::none_of(results.begin(), results.end(),
                     [](const PrepareResult& r) { return r.downloadRan; })) {
        std::string error;
        released = ReleaseSerials(o.jobFile, *reserved, error);
        if (!released && !error.empty()) {
            console.err << Safe(error) << " (its serial numbers stay used up)\n";
        }
    }

    const JobLog log = LogFor(o);
    bool logFailed = false;
    std::vector<JobOutcome> outcomes;
    std::vector<std::string> rangeTexts;
    for (size_t i = 0; i < targets.size(); ++i) {
        const PrepareResult& r = results[i];
        JobOutcome outcome = r.outcome;
        std::optional<SerialRange> range;
        bool writesNone = false;  // it was planned a range that it does not write
        if (targets[i].session) {
            PrintUsbError(o, targets[i], outcome, console);
            // Saved before its log line: a save that fails fails the programmer.
            programmers.Set().SaveFor(targets[i].path, outcome, console);
            JobLogEntry entry = LogEntryFor(
                plan, kOf[i], targets[i].path, r.read,
                r.downloadRan ? std::optional<uint8_t>(r.series) : std::nullopt, outcome);
            if (size_t(kOf[i]) < overlaps.size()) {
                for (const OverlapHit& hit : overlaps[size_t(kOf[i])]) {
                    entry.overlaps.push_back({hit.earlier.line, hit.earlier.time,
                                              hit.earlier.device, hit.earlier.file,
                                              hit.earlier.range, hit.value});
                }
            }
            if (released) {
                entry.serials.reset();
            }
            // None where the programmer writes no serial numbers, as the log has it.
            range = entry.serials;
            writesNone = plan.RangeFor(kOf[i]) && !range;
            if (std::string error; !log.Append(entry, error) && !logFailed) {
                console.err << "job log: " << error << " (the job itself is not affected)\n";
                logFailed = true;
            }
        } else {
            outcome = {false, targets[i].error};
        }
        outcomes.push_back(outcome);
        rangeTexts.push_back(range        ? "serials " + SerialRangeText(*range)
                             : writesNone ? "writes no serial numbers"
                                          : "");
        const Rows rows = r.download.jobShown
                              ? ViewRows(r.download.name, r.download.record, r.read.version)
                              : Rows{};
        Json item = DownloadResultJson(targets[i].path, outcome, r, rows, targets[i].Exchanges());
        item["identity"] = OrNull(targets[i].identity);
        item["serials"] = range ? SerialRangeJsonValue(*range) : Json();
        // Checked: the earlier ranges this one repeats, [] for none.
        if (range && issued && kOf[i] >= 0) {
            item["overlaps"] = size_t(kOf[i]) < overlaps.size()
                                   ? OverlapsJson(overlaps[size_t(kOf[i])])
                                   : Json::array();
        }
        report.AddResult(std::move(item));
        if (!o.json && !programmers.Several()) {
            PrintRows(console.out, rows);
            if (range) {
                console.out << "serials: " << SerialRangeText(*range) << '\n';
            } else if (writesNone) {
                console.out << "serials: none, this programmer does not write serial numbers\n";
            }
        }
    }
    if (!o.json && programmers.Several()) {
        PrintSummary(console, targets, outcomes, "prepared", rangeTexts);
    }
    return FinishRun(programmers, AllOk(outcomes) ? EXIT_DONE : EXIT_FAILED, console, report);
}

}  // namespace tarvex::cli::detail
