#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

#include "job/job_sink.h"
#include "job/programmer_session.h"

namespace tarvex {

struct JobSinkState;
class JobMailbox;

// The Qt side of one ProgrammerSession, and the only way a window or dialog
// runs a job on it: one runner per session, shared by whoever uses that
// programmer, so that "is a job running on it?" has one answer. A job runs on
// the session's worker and reports through a sink that carries every call
// over to the owner's thread and hands it to the `presenter` given for that
// job: results and progress queued (progress at most once per screen
// refresh), message boxes waited for. No widget is touched from the worker.
// Stopping a job is the session's business (Cancel, Abort); the runner only
// presents.
class JobRunner {
  public:
    using Work =
        std::function<void(ProgrammerLink& link, JobSink& sink, const CancelToken& cancel)>;

    // `owner` lives on the GUI thread and outlives the runner's jobs.
    JobRunner(QObject* owner, std::shared_ptr<ProgrammerSession> session);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts `work` on the session, presented to `presenter`, which must stay
    // until `finished` has run or the runner is detached. `finished` runs on
    // the owner's thread after the job has ended and every call it made has
    // been presented; it may start the next job, or let the runner go. False,
    // nothing started, while a job runs or once the session is closed.
    bool Start(JobSink& presenter, Work work, std::function<void()> finished);

    // From Start until `finished` runs.
    bool Running() const { return m_state != nullptr; }
    // The running job is presented to `presenter`: whoever shares this
    // runner knows its own job from another's.
    bool Presents(const JobSink& presenter) const { return Running() && m_presenter == &presenter; }

    const std::shared_ptr<ProgrammerSession>& Session() const { return m_session; }

    // For a closing owner, once it has cancelled or aborted the session's
    // job: nothing of the job is presented any more (its message boxes are
    // answered No without being shown), `finished` is not called, and the
    // job is waited for, up to `grace`. A job still running then has its
    // session aborted, so the exchange in flight ends at once.
    void Detach(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  private:
    void Reap();
    void Release();

    QObject* m_owner;
    const std::shared_ptr<ProgrammerSession> m_session;
    // The running job's; none while idle.
    std::shared_ptr<JobSinkState> m_state;
    std::shared_ptr<JobSink> m_sink;
    JobMailbox* m_mailbox = nullptr;
    const JobSink* m_presenter = nullptr;
    std::function<void()> m_finished;
};

}  // namespace tarvex
