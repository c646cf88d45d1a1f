#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "job/job_sink.h"
#include "job/programmer_session.h"

namespace tarvex {

struct JobSinkState;
class JobMailbox;

// The Qt side of a ProgrammerSession: a job runs on the session's worker and
// reports through a sink that carries every call over to the owner's thread
// and hands it to the owner's `presenter` there: results and progress queued
// (progress at most once per screen refresh), message boxes waited for. No
// widget is touched from the worker. Stopping a job is the session's business
// (Cancel, Abort); the runner only presents.
class JobRunner {
  public:
    using Work =
        std::function<void(ProgrammerLink& link, JobSink& sink, const CancelToken& cancel)>;

    // `owner` lives on the GUI thread and outlives the runner's jobs.
    explicit JobRunner(QObject* owner);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts `work` on `session`. `finished` runs on the owner's thread after
    // the job has ended and every call it made has been presented. False,
    // nothing started, when this runner or the session is busy or closed.
    bool Start(std::shared_ptr<ProgrammerSession> session, JobSink& presenter, Work work,
               std::function<void()> finished);

    // From Start until `finished` runs.
    bool Running() const { return m_session != nullptr; }

    // The session of the running job, or nullptr.
    const std::shared_ptr<ProgrammerSession>& Session() const { return m_session; }

    // For a closing owner, once it has cancelled or aborted the session's
    // job: nothing of the job is presented any more (its message boxes are
    // answered No without being shown), `finished` is not called, and the
    // job is waited for, up to `grace`. A job still running then has its
    // session aborted, so the exchange in flight ends at once.
    void Detach(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  private:
    void Reap(uint64_t generation);
    void Release();

    QObject* m_owner;
    std::shared_ptr<ProgrammerSession> m_session;
    std::shared_ptr<JobSinkState> m_state;
    std::shared_ptr<JobSink> m_sink;
    JobMailbox* m_mailbox = nullptr;
    std::function<void()> m_finished;
    uint64_t m_generation = 0;
    uint64_t m_job = 0;  // the session's number of the running job
};

}  // namespace tarvex
