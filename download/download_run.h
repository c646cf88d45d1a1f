#pragma once

// One download run, whichever front end starts it (the window's 编程, a row
// of the batch, the command line's download): the plan and its one padded
// copy of the image, the series rule, one connect-time read per programmer,
// the serial numbers recorded in the ledger before any programmer is
// written, the download itself, and each programmer's job-log line and
// outcome in the ledger.
//
// The front end gathers the inputs, then runs Prepare(k) for every
// programmer k on that programmer's own worker, all at once, and Finish on
// its own thread once every Prepare has returned. The workers meet once:
// after every connect-time read, the last one to arrive reserves the
// numbers of all that take some (one call to the ledger, under the job
// file's lock when there is one); then each downloads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "job/download_plan.h"
#include "job/job_file.h"
#include "job/job_log.h"
#include "job/production.h"
#include "ledger/ledger.h"

namespace tarvex {

// What a run asks of its user before it records anything.
struct RunQuestion {
    enum class Kind {
        AllowOverlap,  // the ranges repeat recorded ones: record them anyway?
        ReserveToEnd,  // a moving 4-byte code without a count limit: every number to its end?
    };
    Kind kind = Kind::AllowOverlap;
    std::string message;                    // the ledger's words, for AllowOverlap
    std::vector<LedgerConflict> conflicts;  // the earlier ranges, newest first
    SerialRange first;                      // the first programmer's range
};
// Answers on the worker that reserves; `sink` is that programmer's, for a
// front end that asks through its message boxes. True: go on.
using RunAsk = std::function<bool(const RunQuestion& question, JobSink& sink)>;

struct RunRequest {
    PlanImage image;
    DownloadOptions options;    // options.reserved is the run's own business
    bool strictSeries = false;  // a series a fixed programmer cannot take is an error
    // The programmers in the run's order (ProgrammerOrder): the k-th of those
    // that take serial numbers gets the k-th range.
    std::vector<std::string> programmers;
    // Who each one is across plugs (DeviceInfo::identity), beside
    // `programmers`; missing or empty where unknown.
    std::vector<std::string> identities;
    std::string station;  // empty: this computer's name
    // Where the numbers are recorded; opened only when the run hands some out.
    std::function<LedgerOpen()> openLedger;
    bool allowOverlap = false;  // record over earlier ranges on purpose, unasked
    RunAsk ask;                 // none: every question is answered No
    // A job file's settings as the front end shows them, checked under its lock.
    JobFileCheck jobCheck;
    // Polled while a lock is awaited: true ends the run with nothing reserved.
    std::function<bool()> stopped;
    std::function<JobTime()> clock = LocalJobTime;
};

enum class RunRefusal {
    None,
    Image,     // empty or too large
    Serials,   // the serial plan or the code's slot in the image
    JobFile,   // the job file could not be read, locked, checked or written
    Ledger,    // the ledger refused or could not record the ranges
    Declined,  // the user said no to a question
    Stopped,   // a stop came before anything was reserved
};

struct RunStatus {
    RunRefusal refusal = RunRefusal::None;
    std::string message;  // one line, as the core says it
    Message text;         // the same, as a value
    SerialRefusal serialRefusal = SerialRefusal::None;
    LedgerError ledgerError = LedgerError::None;
    std::vector<LedgerConflict> conflicts;  // why an overlap was refused
    bool jobFileChanged = false;            // refused by RunRequest::jobCheck

    bool Ok() const { return refusal == RunRefusal::None; }
};

// What became of one programmer.
struct ProgrammerRun {
    std::string device;
    std::string identity;  // empty when unknown
    bool present = false;  // it opened and Prepare ran for it
    PrepareResult prepared;
    // Its serial numbers, as recorded in the ledger; none when the code is
    // off, for a programmer of the older kind (it writes none) and for one
    // that took no part in the reservation.
    std::optional<SerialRange> range;
    bool writesNone = false;               // of the older kind, so it writes no serial numbers
    int64_t rangeId = 0;                   // in the ledger; 0 without one
    int slot = -1;                         // its place among those that take numbers
    std::vector<LedgerConflict> overlaps;  // the earlier ranges it repeats, allowed
    JobOutcome outcome;
    JobLogEntry entry;  // its job-log line, once Finish has built it
    // Whether its outcome reached the ledger; why not when it did not, and
    // whether it is owed to the ledger, written from its job-log line at
    // the station's next contact with it.
    bool outcomeRecorded = false;
    std::string outcomeError;
    bool outcomeOwed = false;
    // Come back to the station holding a job with a rolling code: what it
    // had programmed from its earlier range, and the range in the ledger that
    // this went against (0: none found there).
    std::optional<UsedReport> cameBack;
    int64_t cameBackRange = 0;
};

class DownloadRun {
  public:
    // Checks what the file alone decides and pads the image once for every
    // programmer; Status() says when nothing may run.
    explicit DownloadRun(RunRequest request);
    ~DownloadRun();
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    const RunStatus& Status() const { return m_status; }
    size_t Size() const { return m_results.size(); }
    const DownloadPlan* Plan() const { return m_plan ? &*m_plan : nullptr; }

    // A programmer that did not open takes no part. Only before any Prepare.
    void Absent(size_t k, std::string error);

    // On programmer k's own worker: the connect-time read (none when `fresh`
    // is given: the front end's own read of this programmer, just made), the
    // series, the meeting where the numbers are reserved, the download.
    // `cancel` is polled between exchanges and while the others are awaited.
    const ProgrammerRun& Prepare(size_t k, ProgrammerLink& link, JobSink& sink,
                                 const std::atomic<bool>* cancel,
                                 const ConnectReadResult* fresh = nullptr);

    // The front end's last word on a programmer's outcome before Finish
    // (its simulated state could not be saved, say).
    void Settle(size_t k, JobOutcome outcome) { m_results[k].outcome = std::move(outcome); }

    // Once every Prepare has returned: each programmer's log line built and
    // appended to `log` (an error in `logError`, the first), and its outcome
    // added to its range in the ledger.
    void Finish(const JobLog& log, std::string* logError = nullptr);

    const std::vector<ProgrammerRun>& Results() const { return m_results; }
    // Where the job file's next run starts now; none without a job file.
    std::optional<int64_t> NextSerial() const { return m_nextSerial; }
    // Whether the numbers were reserved to the end of the code's range.
    bool ReservedToEnd() const { return m_toEnd; }
    // The ledger the numbers went to ("" when none was opened).
    std::string LedgerLocation() const;

  private:
    void Arrive(size_t k, bool takesNumbers, JobSink& sink, const std::atomic<bool>* cancel);
    void Reserve(JobSink& sink);
    bool ReserveInLedger(ReserveRequest& request, JobSink& sink, Reservation& out);
    void RecordCameBack();
    // A programmer's outcome to the ledger, after its line is in the log.
    void TellLedger(ProgrammerRun& run, const JobLog& log, bool logged, uint64_t offset);
    // An outcome the ledger could not take, kept in the index of those owed.
    void KeepOwed(ProgrammerRun& run, const JobLogEntry& entry, const JobLog& log, bool logged,
                  uint64_t offset);
    bool Refuse(RunRefusal refusal, std::string message);
    bool Refuse(RunRefusal refusal, Message text);

    RunRequest m_request;
    RunStatus m_status;
    std::optional<DownloadPlan> m_plan;
    std::vector<ProgrammerRun> m_results;
    std::unique_ptr<Ledger> m_ledger;
    LedgerStatus m_ledgerAway;  // why the ledger could not be reached at the end, once it could not
    std::optional<int64_t> m_nextSerial;
    bool m_toEnd = false;
    bool m_cameBackRecorded = false;
    std::string m_time;  // the run's, once it is reserved

    // The meeting of the workers.
    std::mutex m_mutex;
    std::condition_variable m_met;
    size_t m_waiting = 0;       // programmers whose read has not arrived
    std::vector<bool> m_takes;  // per programmer: takes serial numbers
    bool m_reserving = false;
    bool m_reserved = false;  // the meeting is over, refused or not
};

}  // namespace tarvex
