#include "download/download_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include "download/owed_outcomes.h"
#include "download/run_ledger.h"
#include "job/job_file_update.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

bool Moving(const RollingCodeSettings& rolling) {
    return (rolling.flags & ROLLING_ENABLED) != 0 && rolling.step != 0;
}

// The outcome the ledger keeps of a programmer's job, and whether the
// programmer may hold the range now: after success, or when a failure came
// once the new record could be stored and the job area could not be erased
// again.
RangeOutcome LedgerOutcomeOf(const ProgrammerRun& run, bool& mayHold) {
    const PrepareResult& p = run.prepared;
    if (run.outcome.ok) {
        mayHold = true;
        return RangeOutcome::Prepared;
    }
    mayHold = p.downloadRan && p.download.outcome.holds == JobHolds::Incomplete;
    return !p.downloadRan || p.download.Cancelled() ? RangeOutcome::Cancelled
                                                    : RangeOutcome::Failed;
}

// Where the next line of `log` starts at the earliest.
uint64_t LogSize(const JobLog& log) {
    std::error_code ec;
    const uintmax_t size =
        log.Enabled() ? std::filesystem::file_size(PathFromUtf8(log.Path()), ec) : 0;
    return ec ? 0 : uint64_t(size);
}

// A programmer's outcome when the run as a whole did not go ahead.
JobOutcome RunOutcome(const RunStatus& status) {
    const OutcomeKind kind = status.refusal == RunRefusal::Declined  ? OutcomeKind::Declined
                             : status.refusal == RunRefusal::Stopped ? OutcomeKind::NotStarted
                                                                     : OutcomeKind::Refused;
    return JobOutcome::Of(kind, status.text);
}

}  // namespace

DownloadRun::DownloadRun(RunRequest request) : m_request(std::move(request)) {
    m_results.resize(m_request.programmers.size());
    m_takes.assign(m_results.size(), false);
    for (size_t k = 0; k < m_results.size(); ++k) {
        m_results[k].device = m_request.programmers[k];
        if (k < m_request.identities.size()) {
            m_results[k].identity = m_request.identities[k];
        }
    }
    m_waiting = m_results.size();
    DownloadOptions options = m_request.options;
    options.reserved.reset();
    // The plan for as many programmers as the run names, so that a plan
    // they cannot share is refused before any of them is read.
    DownloadPlanResult planned =
        PlanDownload(m_request.image, options, std::max(1, int(m_request.programmers.size())));
    if (!planned.Ok()) {
        m_status.serialRefusal = planned.serialRefusal;
        Refuse(planned.refusal == PlanRefusal::Serials ? RunRefusal::Serials : RunRefusal::Image,
               planned.text);
        return;
    }
    m_plan = std::move(planned.plan);
    m_plan->inputs.clock = m_request.clock;
}

DownloadRun::~DownloadRun() = default;

bool DownloadRun::Refuse(RunRefusal refusal, std::string message) {
    return Refuse(refusal, Message::Free(std::move(message)));
}

bool DownloadRun::Refuse(RunRefusal refusal, Message text) {
    m_status.refusal = refusal;
    m_status.message = Render(text);
    m_status.text = std::move(text);
    return false;
}

std::string DownloadRun::LedgerLocation() const {
    return m_ledger ? m_ledger->Location() : std::string();
}

void DownloadRun::Absent(size_t k, std::string error) {
    std::lock_guard lock(m_mutex);
    m_results[k].outcome = JobOutcome::Free(OutcomeKind::Failed, std::move(error));
    --m_waiting;
}

const ProgrammerRun& DownloadRun::Prepare(size_t k, ProgrammerLink& link, JobSink& sink,
                                          const std::atomic<bool>* cancel,
                                          const ConnectReadResult* fresh) {
    ProgrammerRun& run = m_results[k];
    PrepareResult& p = run.prepared;
    run.present = true;
    const auto stopped = [cancel] { return cancel != nullptr && cancel->load(); };
    const auto notStarted = [&]() -> const ProgrammerRun& {
        p.outcome = DownloadOutcome(OutcomeKind::NotStarted, JobHolds::OldJob);
        run.outcome = p.outcome;
        sink.ShowMessage(p.outcome.text, MessageKind::Completion);
        return run;
    };
    if (!m_status.Ok()) {
        Arrive(k, false, sink, cancel);
        p.outcome = RunOutcome(m_status);
        run.outcome = p.outcome;
        return run;
    }
    if (fresh != nullptr) {
        p.read = *fresh;
    } else {
        p.read = ConnectReadThread(link, sink, cancel);
    }
    if (!p.read.cancelled && p.read.outcome.ok) {
        run.cameBack = UsedReportOf(run.identity, p.read);
    }
    bool takes = false;
    std::optional<SeriesDecision> series;
    if (!p.read.cancelled && p.read.outcome.ok) {
        series = SeriesForDownload(p.read, m_request.options.series, m_request.strictSeries);
        const bool older = p.read.versionRead && !IsExtendedVersion(p.read.version);
        takes = series->series.has_value() && !older;
        run.writesNone = series->series.has_value() && older;
    }
    Arrive(k, takes && !stopped(), sink, cancel);
    if (p.read.cancelled) {
        return notStarted();
    }
    if (!p.read.outcome.ok) {
        p.outcome = p.read.outcome;
        run.outcome = p.outcome;
        return run;
    }
    if (!series->series) {
        p.seriesRefusal = series->refusal;
        p.outcome = JobOutcome::Of(OutcomeKind::Refused, series->text);
        run.outcome = p.outcome;
        sink.ShowMessage(series->text, MessageKind::Error);
        return run;
    }
    // Stopped before anything was reserved: left as it was, as any stop
    // before the first write leaves a programmer.
    if (m_status.refusal == RunRefusal::Stopped) {
        return notStarted();
    }
    if (!m_status.Ok()) {
        p.outcome = RunOutcome(m_status);
        run.outcome = p.outcome;
        return run;
    }
    if (takes && !m_takes[k]) {
        return notStarted();  // it left the meeting when stopped
    }
    p.series = *series->series;
    if (stopped()) {
        return notStarted();
    }
    // A programmer that takes no numbers writes the code as given.
    const RollingCodeSettings rolling =
        run.slot >= 0 ? m_plan->RollingFor(run.slot) : m_request.options.rolling;
    p.downloadRan = true;
    p.download = DownloadJob(link, m_plan->inputs, p.series, rolling, cancel, sink);
    p.outcome = p.download.outcome;
    run.outcome = p.outcome;
    return run;
}

void DownloadRun::Arrive(size_t k, bool takesNumbers, JobSink& sink,
                         const std::atomic<bool>* cancel) {
    std::unique_lock lock(m_mutex);
    m_takes[k] = takesNumbers;
    if (--m_waiting == 0) {
        m_reserving = true;
        Reserve(sink);
        m_reserving = false;
        m_reserved = true;
        m_met.notify_all();
        return;
    }
    // A stop while the others are still reading lets this one leave with
    // nothing reserved for it; once the reservation runs it is waited for.
    while (!m_reserved) {
        if (!m_reserving && cancel != nullptr && cancel->load() && m_takes[k]) {
            m_takes[k] = false;
        }
        m_met.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void DownloadRun::Reserve(JobSink& sink) {
    if (!m_status.Ok()) {
        return;
    }
    m_time = JobLogTimeNow();
    m_plan->fileEntry.time = m_time;
    std::vector<size_t> takers;
    for (size_t k = 0; k < m_takes.size(); ++k) {
        if (m_takes[k]) {
            takers.push_back(k);
        }
    }
    const RollingCodeSettings& rolling = m_request.options.rolling;
    if ((rolling.flags & ROLLING_ENABLED) == 0 || takers.empty()) {
        return;  // nobody gets a number: nothing to record
    }
    ReserveRequest request;
    request.run.time = m_time;
    request.run.station = m_request.station;
    request.run.file = m_request.image.path;
    request.run.sha256 = m_request.image.sha256;
    request.run.jobFile = m_request.options.jobFile;
    request.run.allowOverlap = m_request.allowOverlap;
    request.rolling = rolling;
    request.countLimit = CountLimitOf(m_request.options.panel);
    for (size_t k : takers) {
        request.programmers.push_back(m_results[k].device);
        request.identities.push_back(m_results[k].identity);
    }
    if (m_request.stopped && m_request.stopped()) {
        Refuse(RunRefusal::Stopped, "stopped before the serial numbers were reserved");
        return;
    }
    LedgerOpen opened = m_request.openLedger
                            ? m_request.openLedger()
                            : LedgerOpen{nullptr, {LedgerError::Missing, "no serial ledger"}};
    if (!opened.ledger) {
        m_status.ledgerError = opened.status.error;
        Refuse(RunRefusal::Ledger, opened.status.message);
        return;
    }
    m_ledger = std::move(opened.ledger);
    // Before this run's own ranges, so that none of them is taken for one
    // a programmer came back with.
    RecordCameBack();

    Reservation reservation;
    if (m_request.options.jobFile.empty()) {
        if (!ReserveInLedger(request, sink, reservation)) {
            return;
        }
    } else {
        // The job file's lock is held across the ledger's transaction, so
        // that its next_serial and the ledger's cursor move on together.
        bool reserved = false;
        std::string error;
        const bool done = UpdateJobFile(
            m_request.options.jobFile, JOB_FILE_LOCK_WAIT, error,
            [&](JobFile& job, std::string& why) -> std::optional<JobFileChange> {
                if (m_request.jobCheck && !m_request.jobCheck(job, why)) {
                    m_status.jobFileChanged = true;
                    return std::nullopt;
                }
                request.rolling = job.rolling;
                request.countLimit = job.CountLimit();
                if (Moving(job.rolling) && !job.CountLimit()) {
                    why = m_request.options.jobFile + ": a rolling code with step " +
                          std::to_string(job.rolling.step) +
                          " in a job file needs a count limit, so that the next run can start "
                          "past this one";
                    return std::nullopt;
                }
                const bool identified = job.id.empty();
                if (identified) {
                    job.id = NewJobId();
                }
                request.run.jobId = job.id;
                request.jobNextSerial = job.nextSerial;
                if (!ReserveInLedger(request, sink, reservation)) {
                    return JobFileChange::None;  // refused, with the status set
                }
                reserved = true;
                if (reservation.nextSerial) {
                    job.nextSerial = *reservation.nextSerial;
                }
                m_nextSerial = job.nextSerial;
                return identified || reservation.nextSerial ? JobFileChange::Write
                                                            : JobFileChange::None;
            },
            m_request.stopped);
        if (!done && m_status.Ok()) {
            const bool stopped = m_request.stopped && m_request.stopped();
            Refuse(stopped ? RunRefusal::Stopped : RunRefusal::JobFile, error);
        }
        if (!done || !reserved) {
            if (reserved) {
                // The ledger holds the ranges; the file could not follow.
                // They stay used up, and the next run starts past them.
                for (const ReservedRange& r : reservation.ranges) {
                    m_ledger->RecordOutcome(r.id, RangeOutcome::Cancelled, false);
                }
            }
            return;
        }
    }
    m_toEnd = reservation.toEnd;
    m_plan->serials = reservation.plan;
    m_plan->inputs.rolling = reservation.plan.RollingFor(0);
    for (size_t i = 0; i < takers.size(); ++i) {
        ProgrammerRun& run = m_results[takers[i]];
        run.slot = int(i);
        run.range = m_plan->RangeFor(int(i));
        if (i < reservation.ranges.size()) {
            run.rangeId = reservation.ranges[i].id;
            for (const LedgerConflict& c : reservation.ranges[i].overlaps) {
                run.overlaps.push_back(c);
            }
        }
    }
}

bool DownloadRun::ReserveInLedger(ReserveRequest& request, JobSink& sink, Reservation& out) {
    const SerialRange first = SerialRangeOf(request.rolling, request.countLimit);
    if (Moving(request.rolling) && !request.countLimit && first.width == 4) {
        RunQuestion question;
        question.kind = RunQuestion::Kind::ReserveToEnd;
        question.first = first;
        if (!m_request.ask || !m_request.ask(question, sink)) {
            return Refuse(RunRefusal::Declined, "not reserved: no count limit");
        }
    }
    out = m_ledger->Reserve(request);
    if (out.status.error == LedgerError::Overlap && !request.run.allowOverlap && m_request.ask) {
        RunQuestion question;
        question.kind = RunQuestion::Kind::AllowOverlap;
        question.message = out.status.message;
        question.conflicts = out.conflicts;
        question.first = out.plan.enabled ? out.plan.RangeFor(0) : first;
        if (m_request.ask(question, sink)) {
            request.run.allowOverlap = true;
            out = m_ledger->Reserve(request);
        } else {
            m_status.conflicts = out.conflicts;
            m_status.ledgerError = out.status.error;
            return Refuse(RunRefusal::Declined, out.status.message);
        }
    }
    if (!out.Ok()) {
        m_status.conflicts = out.conflicts;
        m_status.ledgerError = out.status.error;
        const bool serials = out.status.error == LedgerError::Serials ||
                             out.status.error == LedgerError::Unbounded ||
                             out.status.error == LedgerError::UsedUp;
        return Refuse(serials ? RunRefusal::Serials : RunRefusal::Ledger, out.status.message);
    }
    return true;
}

void DownloadRun::RecordCameBack() {
    m_cameBackRecorded = true;
    for (ProgrammerRun& run : m_results) {
        if (run.cameBack) {
            // Traceability only: a count that cannot be recorded fails no download.
            m_ledger->RecordUsed(*run.cameBack, run.cameBackRange);
        }
    }
}

void DownloadRun::Finish(const JobLog& log, std::string* logError) {
    if (!m_plan) {
        return;
    }
    if (!m_cameBackRecorded && m_request.openLedger &&
        std::any_of(m_results.begin(), m_results.end(),
                    [](const ProgrammerRun& r) { return r.cameBack.has_value(); })) {
        if (!m_ledger) {
            m_ledger = m_request.openLedger().ledger;
        }
        if (m_ledger) {
            RecordCameBack();
        }
    }
    if (m_time.empty()) {
        m_plan->fileEntry.time = JobLogTimeNow();
    }
    for (ProgrammerRun& run : m_results) {
        if (!run.present) {
            continue;
        }
        const PrepareResult& p = run.prepared;
        // Built where every download's line is: the file, the options, the
        // programmer's own first value and range, what its read got, the
        // series it was written with.
        JobLogEntry entry = LogEntryFor(
            *m_plan, std::max(run.slot, 0), run.device, p.read,
            p.downloadRan ? std::optional<uint8_t>(p.series) : std::nullopt, run.outcome);
        if (run.slot < 0) {
            // It took no numbers: it wrote the code as given, and claims none.
            entry.rolling = m_plan->fileEntry.rolling;
            entry.serials.reset();
        }
        entry.identity = run.identity;
        for (const LedgerConflict& c : run.overlaps) {
            entry.overlaps.push_back({c.earlier.id, c.earlier.time, c.earlier.station,
                                      c.earlier.programmer, c.earlier.file, c.earlier.range,
                                      c.value.value_or(0)});
        }
        if (m_ledger && run.rangeId != 0) {
            bool mayHold = false;
            const RangeOutcome outcome = LedgerOutcomeOf(run, mayHold);
            entry.ledger = JobLogEntry::LedgerPart{LedgerKey(m_ledger->Location()), run.rangeId,
                                                   RangeOutcomeName(outcome), mayHold};
        }
        // The line first: whatever the ledger does next, the job is logged.
        // A run refused before anything was written (or declined) leaves
        // the log as it was: nothing happened to tell of.
        const bool refused = !m_status.Ok() && !p.downloadRan;
        const uint64_t offset = entry.ledger ? LogSize(log) : 0;
        std::string error;
        const bool logged = !refused && log.Append(entry, error);
        if (!refused && !logged && logError && logError->empty()) {
            *logError = error;
        }
        run.entry = std::move(entry);
        if (run.entry.ledger) {
            TellLedger(run, log, logged, offset);
        }
    }
}

void DownloadRun::TellLedger(ProgrammerRun& run, const JobLog& log, bool logged, uint64_t offset) {
    // A ledger that could not be reached for one programmer is not waited
    // for again for the next: their outcomes are owed alike.
    LedgerStatus status = m_ledgerAway;
    if (status.Ok()) {
        status = RecordLoggedOutcome(*m_ledger, run.entry);
        if (status.error == LedgerError::Connection) {
            m_ledgerAway = status;
        }
    } else {
        status.message = "outcome not recorded (range " + std::to_string(run.rangeId) +
                         " stays reserved): the ledger could not be reached for an earlier "
                         "programmer of this run";
    }
    run.outcomeRecorded = status.Ok();
    run.outcomeError = status.message;
    // One it could not take is owed to it, from the line, until the next
    // contact with it.
    if (StillOwed(status)) {
        KeepOwed(run, run.entry, log, logged, offset);
    }
}

void DownloadRun::KeepOwed(ProgrammerRun& run, const JobLogEntry& entry, const JobLog& log,
                           bool logged, uint64_t offset) {
    std::string why = !log.Enabled() ? "no job log is kept"
                      : !logged      ? "its job-log line could not be written"
                                     : std::string();
    if (why.empty() &&
        AddOwedOutcome(OwedOutcomesPath(),
                       {entry.ledger->location, log.Path(), run.rangeId, offset}, why)) {
        run.outcomeOwed = true;
        return;
    }
    run.outcomeError += "; not kept for later: " + why;
}

}  // namespace tarvex
