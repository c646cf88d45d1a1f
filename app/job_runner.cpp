#include "app/job_runner.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarvex {

namespace {

constexpr std::chrono::milliseconds kProgressFrame{16};

}  // namespace

// What a worker hands over to the owner's thread. Every call travels through
// `calls` under `mutex`, so the handover is plain standard synchronisation;
// the owner's event loop is only woken to drain it.
struct JobSinkState {
    using Call = std::function<void(JobSink&)>;

    std::mutex mutex;
    std::condition_variable changed;  // an answer came, the job ended, or the owner left
    // The owner is closing: nothing is presented any more. Not a way to stop
    // the job; that is the session's.
    bool detached = false;
    bool ended = false;
    std::deque<Call> calls;
    std::atomic<uint32_t> progress{0};
    std::atomic<bool> progressPending{false};
    std::chrono::steady_clock::time_point lastProgress{};  // owner's thread only

    bool Detached() {
        std::lock_guard lock(mutex);
        return detached;
    }
};

// Lives on the owner's thread and carries out the calls a worker queued.
class JobMailbox : public QObject {
    Q_OBJECT
  public:
    JobMailbox(QObject* owner, std::shared_ptr<JobSinkState> state, JobSink& presenter)
        : QObject(owner), m_state(std::move(state)), m_presenter(presenter) {}

    // From the worker.
    void Queue(JobSinkState::Call call) {
        bool wake = false;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->detached) {
                return;
            }
            wake = m_state->calls.empty();
            m_state->calls.push_back(std::move(call));
        }
        if (wake) {
            QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
        }
    }

    // One call at a time: a call may open a message box whose event loop
    // drains the next ones, in order.
    Q_INVOKABLE void Drain() {
        for (;;) {
            JobSinkState::Call call;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->detached || m_state->calls.empty()) {
                    return;
                }
                call = std::move(m_state->calls.front());
                m_state->calls.pop_front();
            }
            call(m_presenter);
        }
    }

    // On the owner's thread: at most one progress update per screen refresh;
    // one that comes sooner waits for the rest of the frame.
    void ApplyProgress() {
        using Clock = std::chrono::steady_clock;
        const auto wait = m_state->lastProgress + kProgressFrame - Clock::now();
        if (wait > Clock::duration::zero()) {
            QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(wait), this, [this] {
                if (!m_state->Detached()) {
                    ApplyProgress();
                }
            });
            return;
        }
        if (!m_state->progressPending.exchange(false)) {
            return;  // flushed meanwhile
        }
        m_state->lastProgress = Clock::now();
        m_presenter.SetProgress(m_state->progress);
    }

    // The job has ended: its last position shows now, not a frame later.
    void FlushProgress() {
        if (m_state->progressPending.exchange(false)) {
            m_presenter.SetProgress(m_state->progress);
        }
    }

  private:
    std::shared_ptr<JobSinkState> m_state;
    JobSink& m_presenter;
};

namespace {

class MarshallingSink : public JobSink {
  public:
    MarshallingSink(JobMailbox* mailbox, std::shared_ptr<JobSinkState> state)
        : m_mailbox(mailbox), m_state(std::move(state)) {}

    void SetProgressRange(uint32_t high) override {
        m_mailbox->Queue([high](JobSink& p) { p.SetProgressRange(high); });
    }

    void SetProgress(uint32_t position) override {
        m_state->progress = position;
        // While an update waits to be shown, it shows the latest position.
        if (m_state->progressPending.exchange(true)) {
            return;
        }
        m_mailbox->Queue([mailbox = m_mailbox](JobSink&) { mailbox->ApplyProgress(); });
    }

    bool ShowMessage(const Message& message, MessageKind kind) override {
        struct Reply {
            bool done = false;
            bool answer = false;
        };
        auto reply = std::make_shared<Reply>();
        m_mailbox->Queue([state = m_state, reply, message, kind](JobSink& p) {
            const bool answer = p.ShowMessage(message, kind);
            {
                std::lock_guard lock(state->mutex);
                reply->answer = answer;
                reply->done = true;
            }
            state->changed.notify_all();
        });
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return reply->done || m_state->detached; });
        return reply->done && reply->answer;
    }

    void VersionRead(uint32_t version) override {
        m_mailbox->Queue([version](JobSink& p) { p.VersionRead(version); });
    }
    void FirmwareVersionRead(uint32_t firmwareVersion) override {
        m_mailbox->Queue([firmwareVersion](JobSink& p) { p.FirmwareVersionRead(firmwareVersion); });
    }
    void SelectSeries(uint8_t series) override {
        m_mailbox->Queue([series](JobSink& p) { p.SelectSeries(series); });
    }
    void ShowJob(const std::string& name, const RecordAsRead& record) override {
        m_mailbox->Queue([name, record](JobSink& p) { p.ShowJob(name, record); });
    }

  private:
    JobMailbox* m_mailbox;
    std::shared_ptr<JobSinkState> m_state;
};

}  // namespace

JobRunner::JobRunner(QObject* owner, std::shared_ptr<ProgrammerSession> session)
    : m_owner(owner), m_session(std::move(session)) {}

JobRunner::~JobRunner() {
    Detach();
}

bool JobRunner::Start(JobSink& presenter, Work work, std::function<void()> finished) {
    if (Running() || !m_session || m_session->Busy() || m_session->Closed()) {
        return false;
    }
    auto state = std::make_shared<JobSinkState>();
    auto* mailbox = new JobMailbox(m_owner, state, presenter);
    // Kept by the job itself: the session's worker may outlive this call by far.
    auto sink = std::make_shared<MarshallingSink>(mailbox, state);
    const bool started = m_session->Run(
        [work = std::move(work), sink](ProgrammerLink& link, JobSink& s,
                                       const CancelToken& cancel) {
            work(link, s, cancel);
            return JobOutcome{};
        },
        *sink,
        [this, mailbox, state](const JobOutcome&, bool) {
            {
                std::lock_guard lock(state->mutex);
                state->ended = true;
            }
            state->changed.notify_all();
            // Queued behind everything the job reported, so it is carried out
            // last. A detached job's mailbox carries out nothing more, so this
            // always reaps the job that queued it.
            mailbox->Queue([this](JobSink&) { Reap(); });
        });
    if (!started) {
        mailbox->deleteLater();
        return false;
    }
    m_state = std::move(state);
    m_sink = std::move(sink);
    m_mailbox = mailbox;
    m_presenter = &presenter;
    m_finished = std::move(finished);
    return true;
}

void JobRunner::Reap() {
    if (!Running()) {
        return;
    }
    // The job has returned; its worker is joined so that the session is idle
    // for whatever `finished` starts next.
    m_session->Wait();
    m_mailbox->FlushProgress();
    Release();
    std::function<void()> finished = std::move(m_finished);
    m_finished = nullptr;
    // Last: it may let this runner go.
    if (finished) {
        finished();
    }
}

void JobRunner::Detach(std::chrono::milliseconds grace) {
    if (!Running()) {
        return;
    }
    bool ended = false;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->detached = true;
        m_state->changed.notify_all();
        ended = m_state->changed.wait_for(lock, grace, [this] { return m_state->ended; });
    }
    if (!ended) {
        m_session->Abort();
    }
    m_session->Wait();
    Release();
    m_finished = nullptr;
}

void JobRunner::Release() {
    // Later: this may run inside the mailbox's own Drain.
    m_mailbox->deleteLater();
    m_mailbox = nullptr;
    m_presenter = nullptr;
    m_state.reset();
    m_sink.reset();
}

}  // namespace tarvex

#include "job_runner.moc"
