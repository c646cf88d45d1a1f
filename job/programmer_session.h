#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "job/jobs.h"
#include "link/link.h"

namespace tarvex {

// How a job learns that it should stop. A job checks it between exchanges, so
// a cancelled job ends with the link in step and says what the programmer now
// holds; an aborted job also has its link closed under it (the exchange in
// flight fails at once).
class CancelToken {
  public:
    bool Requested() const { return m_flag.load(std::memory_order_relaxed); }
    // For jobs that take a plain flag (DownloadInputs::cancel).
    const std::atomic<bool>* Flag() const { return &m_flag; }

  private:
    friend class ProgrammerSession;
    std::atomic<bool> m_flag{false};
};

// One programmer: its link, its version words, whether a job runs on it, and
// the worker thread that runs its jobs, one at a time. Every front end goes
// through a session, so "may a job start now?" and "how is it stopped?" have
// one answer each.
class ProgrammerSession {
  public:
    // A job over the session's link. What it reports goes to `sink` (from the
    // worker thread); it checks `cancel` between exchanges.
    using Job =
        std::function<JobOutcome(ProgrammerLink& link, JobSink& sink, const CancelToken& cancel)>;
    // Runs on the worker once the job has returned, before the session is idle
    // again. `cancelled`: a cancel was asked for while the job ran.
    using Finished = std::function<void(const JobOutcome& outcome, bool cancelled)>;

    // `link` may be null: the session then holds a closed link, on which every
    // job fails at its first exchange.
    ProgrammerSession(std::string path, std::shared_ptr<ProgrammerLink> link);
    // Aborts a running job and waits for its worker.
    ~ProgrammerSession();
    ProgrammerSession(const ProgrammerSession&) = delete;
    ProgrammerSession& operator=(const ProgrammerSession&) = delete;

    const std::string& Path() const { return m_path; }
    const std::shared_ptr<ProgrammerLink>& Link() const { return m_link; }

    // From Run until `finished` has returned.
    bool Busy() const { return m_busy.load(); }

    // Starts `job` on the worker. Refused (false, nothing started) while a job
    // runs or once the session is closed. `sink` must outlive the job.
    bool Run(Job job, JobSink& sink, Finished finished = {});

    // Asks the running job to stop after the exchange in flight. Safe from
    // any thread; does nothing when idle.
    void Cancel();
    // Cancel, and close the link: for a removed programmer or a closing
    // window. No job can run on the session afterwards.
    void Abort();
    bool Closed() const { return m_closed.load(); }

    // Waits until the running job (if any) has finished.
    void Wait();

  private:
    const std::string m_path;
    const std::shared_ptr<ProgrammerLink> m_link;
    mutable std::mutex m_mutex;  // the thread handle
    std::thread m_worker;
    std::shared_ptr<CancelToken> m_cancel;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_closed{false};
};

}  // namespace tarvex
