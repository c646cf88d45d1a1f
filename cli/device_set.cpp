// The programmers of one command: the backend (simulated or the system's,
// traced when asked), one session per programmer, and the stop requests
// that cancel them.
#include <algorithm>
#include <iostream>
#include <mutex>

#include "cli/cli_support.h"
#include "cli/progress.h"
#include "link/tracing_transport.h"

namespace tarvex::cli::detail {

namespace {

// Hands every report that passes to `out`, whichever backend opened it.
class TracingBackend : public DeviceBackend {
  public:
    // `named`: each line starts with the programmer's path, for runs on
    // several programmers whose lines interleave.
    TracingBackend(std::unique_ptr<DeviceBackend> inner,
                   std::function<void(const std::string&)> out, bool named)
        : m_inner(std::move(inner)), m_out(std::move(out)), m_named(named) {}

    std::vector<DeviceInfo> Enumerate() override { return m_inner->Enumerate(); }

    // A failed open stays a null pointer and is not wrapped, so callers can test the result as
    // they would without tracing and then ask OpenError, which also goes to the inner backend.
    std::unique_ptr<Transport> Open(const std::string& path) override {
        auto transport = m_inner->Open(path);
        if (!transport) {
            return nullptr;
        }
        if (!m_named) {
            return std::make_unique<TracingTransport>(std::move(transport), m_out);
        }
        // Built once and captured by value, because the transport goes on using the lambda after
        // this method has returned.
        const std::string prefix = Safe(path) + " ";
        return std::make_unique<TracingTransport>(
            std::move(transport),
            [out = m_out, prefix](const std::string& line) { out(prefix + line); });
    }

    std::string OpenError() const override { return m_inner->OpenError(); }
    bool OpenWantsUdevRule() const override { return m_inner->OpenWantsUdevRule(); }
    std::unique_ptr<DeviceEvents> CreateEvents() override { return m_inner->CreateEvents(); }

  private:
    std::unique_ptr<DeviceBackend> m_inner;
    std::function<void(const std::string&)> m_out;
    bool m_named;
};

SimSetup SimSetupOf(const CliOptions& o) {
    SimSetup setup;
    setup.count = o.simCount;
    setup.version = o.simVersion;
    setup.storage = o.simStorage;
    setup.latencyUs = o.simLatencyUs;
    setup.faults = o.simFaults;
    setup.plug = o.simPlug;
    return setup;
}

}  // namespace

bool Several(const CliOptions& o) {
    return o.all || o.devices.size() > 1 || o.watch;
}

DeviceSet::DeviceSet() = default;
DeviceSet::~DeviceSet() = default;

// Must succeed before the backend is used. False means that the simulated programmers could not be
// opened, with the reason already in the report and, without JSON, on stderr.
bool DeviceSet::Create(const CliOptions& o, const Console& console,
                       const DeviceBackendFactory& hardware, Report& report) {
    if (o.simulate) {
        const bool changes = o.command == Command::Download || o.command == Command::FirmwareUpdate;
        std::string error;
        if (!m_sims.Open(SimSetupOf(o), changes, error)) {
            report.Refuse(error);
            if (!o.json) {
                console.err << Safe(error) << '\n';
            }
            return false;
        }
        // SaveOne indexes this by simulated programmer, so it gets its size as soon as their
        // number is known.
        m_settled.assign(m_sims.Count(), false);
        m_backend = m_sims.MakeBackend();
    } else {
        // The factory may be an empty function, and calling that would throw.
        m_backend = hardware ? hardware() : nullptr;
        // No factory, no devices: the run says that no programmer was found.
        if (!m_backend) {
            m_backend = std::make_unique<SimDeviceBackend>();
        }
    }
    if (o.trace) {
        // Programmers of one run trace at the same time: one whole line each.
        auto lock = std::make_shared<std::mutex>();
        // The lambda can be copied into several transports, and a mutex cannot be copied; the
        // shared pointer gives all copies the same one. The console is held by reference and must
        // outlive the backend and its transports.
        m_backend = std::make_unique<TracingBackend>(
            std::move(m_backend),
            [&console, lock](const std::string& line) {
                std::lock_guard guard(*lock);
                console.err << line << '\n';
            },
            Several(o));
    }
    return true;
}

// Saves one programmer as soon as its job is over; a path that is not a simulated programmer's has
// no index and is passed over.
void DeviceSet::SaveFor(const std::string& path, JobOutcome& outcome, const Console& console) {
    if (const std::optional<size_t> index = m_sims.IndexOf(path)) {
        SaveOne(*index, outcome, console);
    }
}

void DeviceSet::SaveAgain(const std::string& path, JobOutcome& outcome, const Console& console) {
    if (const std::optional<size_t> index = m_sims.IndexOf(path)) {
        m_settled[*index] = false;
        SaveOne(*index, outcome, console);
    }
}

// Picks up the programmers that no SaveFor call reached, as SaveOne skips those already settled.
void DeviceSet::SaveAll(JobOutcome& outcome, const Console& console) {
    for (size_t i = 0; i < m_sims.Count(); ++i) {
        SaveOne(i, outcome, console);
    }
}

void DeviceSet::SaveOne(size_t index, JobOutcome& outcome, const Console& console) {
    // Once per programmer: a failed save is reported once, not again at the end.
    if (m_settled[index]) {
        return;
    }
    m_settled[index] = true;
    std::string error;
    if (m_sims.Save(index, error)) {
        return;
    }
    console.err << error << '\n';
    // The job's own message, if it failed, stays the message.
    if (outcome.ok) {
        outcome = JobOutcome::Free(OutcomeKind::Failed, error);
    }
}

// The simulated programmers keep whatever the run left, failed jobs included.
int DeviceSet::Finish(int exitCode, const Console& console) {
    JobOutcome outcome =
        JobOutcome::Of(exitCode == EXIT_DONE ? OutcomeKind::Done : OutcomeKind::Failed, {});
    SaveAll(outcome, console);
    return exitCode == EXIT_DONE && !outcome.ok ? EXIT_FAILED : exitCode;
}

// One instance for the whole process, created on first use.
StopRequests& StopRequests::Process() {
    static StopRequests requests;
    return requests;
}

// Clears the request only; registered sessions stay registered. Without it an earlier request
// would cancel the jobs of the next RunEach.
void StopRequests::Reset() {
    std::lock_guard lock(m_mutex);
    m_requested = false;
}

// Keeps the bare address and owns nothing, so Remove must be called before the session is
// destroyed.
void StopRequests::Add(ProgrammerSession& session) {
    std::lock_guard lock(m_mutex);
    m_sessions.push_back(&session);
}

void StopRequests::Remove(ProgrammerSession& session) {
    std::lock_guard lock(m_mutex);
    std::erase(m_sessions, &session);
}

// The lock is held through the loop, so Remove has to wait and no session in the list can be taken
// out and destroyed while it is being cancelled.
void StopRequests::CancelAll() {
    std::lock_guard lock(m_mutex);
    m_requested = true;
    for (ProgrammerSession* session : m_sessions) {
        session->Cancel();
    }
}

bool StopRequests::Requested() const {
    std::lock_guard lock(m_mutex);
    return m_requested;
}

// Without a session there is no count at all, which differs from a count of 0 on a programmer that
// did open.
std::optional<uint64_t> Target::Exchanges() const {
    return session ? std::optional<uint64_t>(session->Link()->ExchangeCount()) : std::nullopt;
}

std::optional<int> Programmers::Open(const CliOptions& o, const Console& console,
                                     const DeviceBackendFactory& hardware, Report& report) {
    if (!m_set.Create(o, console, hardware, report)) {
        return EXIT_FAILED;
    }
    m_several = detail::Several(o);
    OpenedProgrammers opened = OpenProgrammers(m_set.Backend(), {o.all, o.devices});
    // One programmer asked for: nothing to work on unless it opened.
    const bool single = !m_several;
    if (opened.noneFound || (single && !opened.programmers.front().link)) {
        std::string missing = opened.error;
        if (missing.empty()) {
            missing = single && !opened.programmers.empty() ? opened.programmers.front().error
                                                            : MSG_NO_PROGRAMMER;
        }
        report.Refuse(missing);
        if (!o.json) {
            console.err << Safe(missing) << '\n';
        }
        return m_set.Finish(EXIT_NO_PROGRAMMER, console);
    }
    for (OpenedProgrammer& p : opened.programmers) {
        Target target;
        target.path = p.path;
        target.identity = p.identity;
        target.error = p.error;
        if (p.link) {
            target.session = std::make_unique<ProgrammerSession>(p.path, std::move(p.link));
        }
        m_targets.push_back(std::move(target));
    }
    return std::nullopt;
}

// Starts the job on every open target, then waits for all of them. The result has one entry per
// target, in target order: true where a question was declined without anyone being asked.
std::vector<bool> Programmers::RunEach(const CliOptions& o, const Console& console,
                                       const Job& job) {
    std::vector<std::string> paths;
    std::vector<std::string> results;
    for (const Target& t : m_targets) {
        paths.push_back(t.path);
        // The error of a programmer that did not open is its result from the start, so its line on
        // the board explains why it never moves.
        results.push_back(t.error);
    }
    // Bars need a terminal. Trace lines go to stderr as well and would break up the drawing, and
    // JSON for several programmers does without bars.
    const bool live = console.stderrIsTerminal && !o.trace && !(o.json && m_several);
    ProgressBoard board(console, paths, results, live, m_several);
    std::vector<std::unique_ptr<ProgrammerSink>> sinks;
    // All sinks exist before the first job starts, and each is allocated separately, so the
    // references given to the sessions stay valid as the vector grows.
    for (size_t i = 0; i < m_targets.size(); ++i) {
        sinks.push_back(
            std::make_unique<ProgrammerSink>(board, i, console, o.json, o.yes, m_several));
    }
    StopRequests& stops = StopRequests::Process();
    for (size_t i = 0; i < m_targets.size(); ++i) {
        ProgrammerSession* session = m_targets[i].session.get();
        if (session == nullptr) {
            continue;
        }
        stops.Add(*session);
        // `i` is copied because the loop moves on while the job runs; `job` can be a reference
        // because this method waits for every session before it returns.
        session->Run([&job, i](ProgrammerLink& link, JobSink& sink,
                               const CancelToken& cancel) { return job(i, link, sink, cancel); },
                     *sinks[i]);
        // A request that came between Add and Run found no job to cancel.
        if (stops.Requested()) {
            session->Cancel();
        }
    }
    // Waiting is a loop of its own: done in the loop above, it would run the programmers one after
    // another. Remove comes after Wait, so a job can be cancelled until it ends.
    for (Target& t : m_targets) {
        if (t.session) {
            t.session->Wait();
            stops.Remove(*t.session);
        }
    }
    // Read only after all the waits, because the running jobs set these flags through their sinks.
    std::vector<bool> declined;
    for (const auto& sink : sinks) {
        declined.push_back(sink->DeclinedUnasked());
    }
    return declined;
}

// `noLog` wins even when a log path is given as well.
JobLog LogFor(const CliOptions& o) {
    if (o.noLog) {
        return JobLog();
    }
    return JobLog(o.log.empty() ? DefaultJobLogPath() : o.log);
}

// A failed append is reported and goes no further: nothing is returned, so it cannot change the
// job's result.
void WriteLog(const JobLog& log, const JobLogEntry& entry, const Console& console) {
    std::string error;
    if (!log.Append(entry, error)) {
        console.err << "job log: " << error << " (the job itself is not affected)\n";
    }
}

}  // namespace tarvex::cli::detail
