#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "job/job_sink.h"
#include "link/link.h"

namespace tarvex {

struct JobSinkState;
class JobMailbox;

// Runs one job at a time on a worker thread. The job reports through a sink
// that carries every call over to the owner's thread and hands it to the
// owner's `presenter` there: results and progress queued (progress at most
// once per screen refresh), message boxes waited for. No widget is touched
// from the worker.
class JobRunner {
  public:
    using Work = std::function<void(ProgrammerLink& link, JobSink& sink)>;

    // `owner` lives on the GUI thread and outlives the runner's jobs.
    explicit JobRunner(QObject* owner);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts `work` over `link` (none: a closed link, so the job fails at its
    // first exchange). `finished` runs on the owner's thread after the worker
    // has ended and every call it made has been presented.
    void Start(std::shared_ptr<ProgrammerLink> link, JobSink& presenter, Work work,
               std::function<void()> finished);

    // From Start until `finished` runs.
    bool Running() const { return m_thread.joinable(); }

    // The link of the running job, or nullptr.
    const std::shared_ptr<ProgrammerLink>& Link() const { return m_link; }

    // For a closing owner: the job's link is closed, its message boxes are
    // answered at once without being shown, and the worker is waited for.
    // `finished` is not called; nothing of the job is presented afterwards.
    void Stop();

  private:
    void Reap(uint64_t generation);
    void Release();

    QObject* m_owner;
    std::thread m_thread;
    std::shared_ptr<ProgrammerLink> m_link;
    std::shared_ptr<JobSinkState> m_state;
    JobMailbox* m_mailbox = nullptr;
    std::function<void()> m_finished;
    uint64_t m_generation = 0;
};

}  // namespace tarvex
