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
    std::condition_variable answered;
    bool stopping = false;
    std::deque<Call> calls;
    std::atomic<uint32_t> progress{0};
    std::atomic<bool> progressPending{false};
    std::chrono::steady_clock::time_point lastProgress{};  // owner's thread only

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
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
            if (m_state->stopping) {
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
                if (m_state->stopping || m_state->calls.empty()) {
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
                if (!m_state->Stopping()) {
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

    bool ShowMessage(const std::string& text, MessageKind kind) override {
        struct Reply {
            bool done = false;
            bool answer = false;
        };
        auto reply = std::make_shared<Reply>();
        m_mailbox->Queue([state = m_state, reply, text, kind](JobSink& p) {
            const bool answer = p.ShowMessage(text, kind);
            {
                std::lock_guard lock(state->mutex);
                reply->answer = answer;
                reply->done = true;
            }
            state->answered.notify_all();
        });
        std::unique_lock lock(m_state->mutex);
        m_state->answered.wait(lock, [&] { return reply->done || m_state->stopping; });
        return reply->done && reply->answer;
    }

    void VersionRead(uint32_t version) override {
        m_mailbox->Queue([version](JobSink& p) { p.VersionRead(version); });
    }
    void FirmwareVersionRead(uint32_t firmwareVersion) override {
        m_mailbox->Queue([firmwareVersion](JobSink& p) { p.FirmwareVersionRead(firmwareVersion); });
    }
    void HideLockChip() override {
        m_mailbox->Queue([](JobSink& p) { p.HideLockChip(); });
    }
    void SelectSeries(uint8_t series) override {
        m_mailbox->Queue([series](JobSink& p) { p.SelectSeries(series); });
    }
    void ShowJob(const std::string& name, const RecordAsRead& record) override {
        m_mailbox->Queue([name, record](JobSink& p) { p.ShowJob(name, record); });
    }
    void SetButtonEnabled(bool enabled) override {
        m_mailbox->Queue([enabled](JobSink& p) { p.SetButtonEnabled(enabled); });
    }

  private:
    JobMailbox* m_mailbox;
    std::shared_ptr<JobSinkState> m_state;
};

}  // namespace

JobRunner::JobRunner(QObject* owner) : m_owner(owner) {}

JobRunner::~JobRunner() {
    Stop();
}

void JobRunner::Start(std::shared_ptr<ProgrammerLink> link, JobSink& presenter, Work work,
                      std::function<void()> finished) {
    if (Running()) {
        return;
    }
    m_link = link ? std::move(link) : std::make_shared<ProgrammerLink>(nullptr);
    m_state = std::make_shared<JobSinkState>();
    m_finished = std::move(finished);
    m_mailbox = new JobMailbox(m_owner, m_state, presenter);
    const uint64_t generation = ++m_generation;
    JobMailbox* mailbox = m_mailbox;
    m_thread = std::thread(
        [this, generation, mailbox, state = m_state, link = m_link, work = std::move(work)] {
            MarshallingSink sink(mailbox, state);
            work(*link, sink);
            // Queued behind everything the job reported, so it is carried out last.
            mailbox->Queue([this, generation](JobSink&) { Reap(generation); });
        });
}

void JobRunner::Reap(uint64_t generation) {
    if (generation != m_generation || !m_thread.joinable()) {
        return;
    }
    m_thread.join();
    m_mailbox->FlushProgress();
    Release();
    if (auto finished = std::move(m_finished)) {
        m_finished = nullptr;
        finished();
    }
}

void JobRunner::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->answered.notify_all();
    m_link->Close();
    m_thread.join();
    Release();
    m_finished = nullptr;
}

void JobRunner::Release() {
    // Later: this may run inside the mailbox's own Drain.
    m_mailbox->deleteLater();
    m_mailbox = nullptr;
    m_link.reset();
    m_state.reset();
}

}  // namespace tarvex

#include "job_runner.moc"
