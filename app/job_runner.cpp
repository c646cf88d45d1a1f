#include "app/job_runner.h"

#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvex {

struct JobSinkState {
    std::mutex mutex;
    std::condition_variable answered;
    bool stopping = false;
    std::atomic<uint32_t> progress{0};
    std::atomic<bool> progressPending{false};
    std::chrono::steady_clock::time_point lastProgress{};  // owner's thread only

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

namespace {

constexpr std::chrono::milliseconds kProgressFrame{16};

class MarshallingSink : public JobSink {
  public:
    MarshallingSink(QObject* owner, JobSink& presenter, std::shared_ptr<JobSinkState> state)
        : m_owner(owner), m_presenter(&presenter), m_state(std::move(state)) {}

    void SetProgressRange(uint32_t high) override {
        Post([high](JobSink& p) { p.SetProgressRange(high); });
    }

    void SetProgress(uint32_t position) override {
        m_state->progress = position;
        // While an update waits to be shown, it shows the latest position.
        if (m_state->progressPending.exchange(true)) {
            return;
        }
        Post([state = m_state, owner = m_owner](JobSink& p) { ApplyProgress(state, owner, p); });
    }

    bool ShowMessage(const std::string& text, MessageKind kind) override {
        struct Reply {
            bool done = false;
            bool answer = false;
        };
        auto reply = std::make_shared<Reply>();
        if (m_state->Stopping()) {
            return false;
        }
        QMetaObject::invokeMethod(
            m_owner,
            [state = m_state, presenter = m_presenter, reply, text, kind] {
                const bool answer = !state->Stopping() && presenter->ShowMessage(text, kind);
                {
                    std::lock_guard lock(state->mutex);
                    reply->answer = answer;
                    reply->done = true;
                }
                state->answered.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(m_state->mutex);
        m_state->answered.wait(lock, [&] { return reply->done || m_state->stopping; });
        return reply->done && reply->answer;
    }

    void VersionRead(uint32_t version) override {
        Post([version](JobSink& p) { p.VersionRead(version); });
    }
    void FirmwareVersionRead(uint32_t firmwareVersion) override {
        Post([firmwareVersion](JobSink& p) { p.FirmwareVersionRead(firmwareVersion); });
    }
    void HideLockChip() override {
        Post([](JobSink& p) { p.HideLockChip(); });
    }
    void SelectSeries(uint8_t series) override {
        Post([series](JobSink& p) { p.SelectSeries(series); });
    }
    void ShowJob(const std::string& name, const RecordAsRead& record) override {
        Post([name, record](JobSink& p) { p.ShowJob(name, record); });
    }
    void SetButtonEnabled(bool enabled) override {
        Post([enabled](JobSink& p) { p.SetButtonEnabled(enabled); });
    }

  private:
    // On the owner's thread: at most one progress update per screen refresh;
    // one that comes sooner waits for the rest of the frame.
    static void ApplyProgress(const std::shared_ptr<JobSinkState>& state, QObject* owner,
                              JobSink& presenter) {
        using Clock = std::chrono::steady_clock;
        const auto wait = state->lastProgress + kProgressFrame - Clock::now();
        if (wait > Clock::duration::zero()) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
            QTimer::singleShot(ms, owner, [state, owner, presenter = &presenter] {
                if (!state->Stopping()) {
                    ApplyProgress(state, owner, *presenter);
                }
            });
            return;
        }
        state->lastProgress = Clock::now();
        state->progressPending = false;
        presenter.SetProgress(state->progress);
    }

    template <typename F>
    void Post(F call) {
        QMetaObject::invokeMethod(
            m_owner,
            [state = m_state, presenter = m_presenter, call = std::move(call)] {
                if (!state->Stopping()) {
                    call(*presenter);
                }
            },
            Qt::QueuedConnection);
    }

    QObject* m_owner;
    JobSink* m_presenter;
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
    const uint64_t generation = ++m_generation;
    auto sink = std::make_shared<MarshallingSink>(m_owner, presenter, m_state);
    m_thread = std::thread([this, generation, link = m_link, sink, work = std::move(work)] {
        work(*link, *sink);
        // Queued behind everything the job posted, so it is presented last.
        QMetaObject::invokeMethod(
            m_owner, [this, generation] { Reap(generation); }, Qt::QueuedConnection);
    });
}

void JobRunner::Reap(uint64_t generation) {
    if (generation != m_generation || !m_thread.joinable()) {
        return;
    }
    m_thread.join();
    m_link.reset();
    m_state.reset();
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
    m_link.reset();
    m_state.reset();
    m_finished = nullptr;
}

}  // namespace tarvex
