#include "job/programmer_session.h"

#include <utility>

namespace tarvex {

ProgrammerSession::ProgrammerSession(std::string path, std::shared_ptr<ProgrammerLink> link)
    : m_path(std::move(path)),
      m_link(link ? std::move(link) : std::make_shared<ProgrammerLink>(nullptr)),
      m_cancel(std::make_shared<CancelToken>()) {}

// The worker uses `this`, so it must be joined before the members go; Abort first keeps that wait
// short.
ProgrammerSession::~ProgrammerSession() {
    Abort();
    Wait();
}

bool ProgrammerSession::Run(Job job, JobSink& sink, Finished finished) {
    if (m_closed.load() || m_busy.exchange(true)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    // The previous worker has finished its job; its thread only has to be joined.
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_cancel = std::make_shared<CancelToken>();
    if (m_closed.load()) {
        m_cancel->m_flag = true;
    }
    m_worker = std::thread(
        [this, job = std::move(job), &sink, finished = std::move(finished), cancel = m_cancel] {
            const JobOutcome outcome = job(*m_link, sink, *cancel);
            if (finished) {
                finished(outcome, cancel->Requested());
            }
            m_busy = false;
        });
    return true;
}

void ProgrammerSession::Cancel() {
    std::shared_ptr<CancelToken> cancel;
    {
        std::lock_guard lock(m_mutex);
        cancel = m_cancel;
    }
    cancel->m_flag = true;
}

void ProgrammerSession::Abort() {
    m_closed = true;
    Cancel();
    m_link->Close();
}

void ProgrammerSession::Wait() {
    std::thread worker;
    {
        std::lock_guard lock(m_mutex);
        // Moved out so that the join runs without the mutex, which a `finished` callback may need
        // for SetVersions or Cancel.
        worker = std::move(m_worker);
    }
    if (worker.joinable()) {
        worker.join();
    }
}

}  // namespace tarvex
