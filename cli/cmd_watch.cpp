// download --watch: a station that waits for programmers and prepares each
// one plugged in, once until it is unplugged and plugged in again. Who is new
// and the tally are the Station's; this loop feeds it the device events, and
// the programmers waiting at one moment go into one download run, whose
// numbers the ledger records as any download's. Without a job file a moving
// code starts each run past the previous one's range (the station's cursor);
// with one, the job file and the ledger's cursor move it on.
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/cli_support.h"
#include "job/station.h"
#include "platform/interrupt.h"
#include "sim/sim_backend.h"

namespace tarvex::cli::detail {

namespace {

// How often the loop looks at a stop request, and enumerates where the
// backend reports no arrivals.
constexpr auto kWake = std::chrono::milliseconds(100);
constexpr auto kPoll = std::chrono::milliseconds(500);

// The station's backend lent to one download, with the calls of all of them
// in turn: an open and its reason belong together, and the platform keeps
// only the last reason.
class LentBackend : public DeviceBackend {
  public:
    LentBackend(DeviceBackend& inner, std::mutex& mutex) : m_inner(inner), m_mutex(mutex) {}

    std::vector<DeviceInfo> Enumerate() override {
        std::lock_guard lock(m_mutex);
        return m_inner.Enumerate();
    }
    std::unique_ptr<Transport> Open(const std::string& path) override {
        std::lock_guard lock(m_mutex);
        std::unique_ptr<Transport> transport = m_inner.Open(path);
        m_error = transport ? std::string() : m_inner.OpenError();
        m_wantsUdevRule = !transport && m_inner.OpenWantsUdevRule();
        return transport;
    }
    std::string OpenError() const override { return m_error; }
    bool OpenWantsUdevRule() const override { return m_wantsUdevRule; }

  private:
    DeviceBackend& m_inner;
    std::mutex& m_mutex;
    std::string m_error;
    bool m_wantsUdevRule = false;
};

// What one programmer's preparation came to.
struct Prepared {
    Station::Seen seen;
    int code = EXIT_FAILED;
    Json item;  // its result entry
};

// One run of the station: the programmers handed out together, prepared as
// one download run, and where its serial numbers start.
struct GroupRun {
    uint64_t id = 0;
    std::vector<Station::Seen> seen;
    std::optional<SerialCursor::Lease> lease;
    std::vector<Prepared> each;  // one per programmer, once it ran
    std::optional<int64_t> pastLast;
    std::string error;  // a refusal apart from the programmers (the file, the plan, the job file)
    std::string said;   // what the run wrote on stderr
};

// Where the value after `range`'s last one lies.
int64_t PastLast(const SerialRange& range) {
    return int64_t(range.first) + range.count.value_or(1) * int64_t(range.step);
}

// One run on the group's programmers alone: the download the setup holds,
// its console quiet (the station prints the lines), the station's backend lent.
void RunGroup(DownloadSetup& setup, GroupRun& group, DeviceBackend& backend,
              std::mutex& backendMutex) {
    CliOptions one = setup.o;
    one.watch = false;
    one.watchCount.reset();
    one.all = false;
    one.devices.clear();
    std::vector<std::string> paths;
    for (const Station::Seen& seen : group.seen) {
        paths.push_back(seen.path);
    }
    for (size_t k : ProgrammerOrder(paths, false)) {
        one.devices.push_back(paths[k]);
    }
    one.simulate = false;  // the station's backend is lent, simulated or not
    one.simPlug.clear();
    one.trace = false;  // the station's backend traces, when asked
    RunRequest request = setup.request;
    if (group.lease) {
        request.options.rolling.initialValue = int32_t(group.lease->first);
    }
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    const Console quiet{out, err, in};
    Report report(Command::Download);
    Programmers programmers;
    int code = EXIT_FAILED;
    DownloadDone done;
    if (const std::optional<int> stop = programmers.Open(
            one, quiet,
            [&backend, &backendMutex] {
                return std::make_unique<LentBackend>(backend, backendMutex);
            },
            report)) {
        code = *stop;
    } else {
        done = DownloadOn(setup, std::move(request), programmers, quiet, report);
        code = FinishRun(programmers, done.code, quiet, report);
    }
    group.said = err.str();
    for (const std::optional<SerialRange>& range : done.ranges) {
        if (range) {
            group.pastLast = PastLast(*range);  // in the run's order: the last is furthest on
        }
    }
    const Json& top = report.Top();
    const Json& results = top["results"];
    const std::string refusal = top["error"].is_string() ? top["error"].get<std::string>() : "";
    for (const Station::Seen& seen : group.seen) {
        Prepared prepared;
        prepared.seen = seen;
        prepared.code = code;
        for (const Json& item : results) {
            if (item["device"].is_string() &&
                SameDevicePath(item["device"].get<std::string>(), seen.path)) {
                prepared.item = item;
            }
        }
        if (prepared.item.is_null()) {
            // Nothing reached the programmer.
            prepared.item = ResultSkeleton(Command::Download);
            prepared.item["device"] = seen.path;
            prepared.item["identity"] = OrNull(seen.identity);
            prepared.item["ok"] = false;
            prepared.item["message"] = OrNull(refusal);
        }
        group.each.push_back(std::move(prepared));
    }
    // Gone before it was opened, or stopped: the programmers' own end. Any
    // other refusal before a programmer would refuse every one alike.
    if (results.empty() && code != EXIT_NO_PROGRAMMER && code != tarvex::EXIT_INTERRUPTED) {
        group.error = refusal.empty() ? "the download was refused" : refusal;
    }
}

std::string TallyText(const Station::Tally& t) {
    return std::to_string(t.prepared) + " prepared, " + std::to_string(t.failed) + " failed, " +
           std::to_string(t.waiting) + " waiting";
}

Json TallyJson(const Station::Tally& t) {
    return Json{{"prepared", t.prepared}, {"failed", t.failed}, {"waiting", t.waiting}};
}

// The line of one programmer, text or JSON.
void PrintPrepared(const CliOptions& o, const Console& console, Json item,
                   const Station::Tally& tally) {
    if (o.json) {
        item["tally"] = TallyJson(tally);
        console.out << item.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
        return;
    }
    const auto text = [&item](const char* key) {
        return item[key].is_string() ? item[key].get<std::string>() : std::string();
    };
    console.out << Safe(text("device"));
    if (!text("identity").empty()) {
        console.out << "  " << Safe(text("identity"));
    }
    console.out << "  " << (item["ok"].get<bool>() ? "ok" : "FAILED") << "  "
                << Safe(text("message"));
    if (item["serials"].is_object()) {
        console.out << "  serials " << item["serials"]["text"].get<std::string>();
    }
    console.out << "  (" << TallyText(tally) << ")" << std::endl;
}

// What refuses every programmer alike is said before the station waits:
// the download's own setup, quiet but for the --lock-chip question.
std::optional<int> SetUpStation(const CliOptions& o, const Console& console, Report& report,
                                DownloadSetup& setup) {
    CliOptions quiet = o;
    quiet.json = true;
    const std::optional<int> code = SetUpDownload(quiet, console, report, setup);
    if (!code) {
        setup.o.yes = true;  // --lock-chip was confirmed once, before the first
        return std::nullopt;
    }
    if (!o.json) {
        const Json& top = report.Top();
        if (top["error"].is_string()) {
            console.err << Safe(top["error"].get<std::string>()) << '\n';
        }
        if (top["reason"].is_string()) {
            console.err << Safe(top["reason"].get<std::string>()) << '\n';
        }
    }
    return code;
}

// The station's own cursor, for a moving code that no job file keeps.
std::optional<SerialCursor> CursorFor(const CliOptions& o) {
    if (!o.jobFile.empty() || (o.rolling.flags & ROLLING_ENABLED) == 0 || o.rolling.step == 0) {
        return std::nullopt;
    }
    const int64_t count = ParseDecimalSaturating(o.panel.countText);
    return SerialCursor(o.rolling.initialValue, count * o.rolling.step);
}

// The station at work: the device events and the ended runs that other
// threads hand over, the runs under way, and what stops the station.
class StationLoop {
  public:
    StationLoop(const CliOptions& o, const Console& console, DownloadSetup& setup, DeviceSet& set)
        : m_o(o),
          m_console(console),
          m_setup(setup),
          m_set(set),
          m_cursor(CursorFor(setup.o)),
          m_enumerating(set.Backend(), m_backendMutex),
          m_station(o.watchCount) {}

    // Waits for programmers and prepares them until the count is handled, a
    // stop is asked for or a run is refused; every run has ended on return.
    void Run();
    // The tally said and recorded, and the station's exit code.
    int Finish(Report& report);

  private:
    void Listen();
    std::vector<Station::Seen> Present();
    void StartWaiting();
    void Wait(std::deque<DeviceEvent>& events, std::deque<GroupRun>& ended);
    void Look(const std::deque<DeviceEvent>& events);
    void Collect(GroupRun& done);
    void Settle(Prepared& one);

    const CliOptions& m_o;
    const Console& m_console;
    DownloadSetup& m_setup;
    DeviceSet& m_set;
    std::optional<SerialCursor> m_cursor;
    std::mutex m_backendMutex;
    LentBackend m_enumerating;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<DeviceEvent> m_events;
    std::deque<GroupRun> m_finished;
    std::map<uint64_t, std::thread> m_workers;  // by the group they run
    std::unique_ptr<DeviceEvents> m_watcher;
    bool m_hotPlug = false;

    Station m_station;
    std::string m_fatal;
    int m_fatalCode = EXIT_DONE;
    bool m_cutShort = false;
    uint64_t m_started = 0;
    std::chrono::steady_clock::time_point m_lastPoll;
};

void StationLoop::Run() {
    Listen();
    m_station.Attached(Present());
    if (!m_o.json) {
        m_console.err << "waiting for programmers; Ctrl+C ends"
                      << (m_o.watchCount ? ", or " + std::to_string(*m_o.watchCount) + " handled"
                                         : "")
                      << '\n';
    }
    StopRequests& stops = StopRequests::Process();
    m_lastPoll = std::chrono::steady_clock::now();
    for (;;) {
        if (!stops.Requested() && m_fatal.empty()) {
            StartWaiting();
        }
        if (m_station.Done() ||
            ((stops.Requested() || !m_fatal.empty()) && m_station.InFlight() == 0)) {
            break;
        }
        std::deque<DeviceEvent> seenEvents;
        std::deque<GroupRun> ended;
        Wait(seenEvents, ended);
        Look(seenEvents);
        for (GroupRun& done : ended) {
            Collect(done);
        }
    }
    if (m_watcher) {
        m_watcher->Stop();
    }
    for (auto& [id, worker] : m_workers) {
        worker.join();  // none: the loop ends once every run has
    }
}

// Hot-plug events, where the backend reports them, handed to the loop.
void StationLoop::Listen() {
    m_watcher = m_set.Backend().CreateEvents();
    m_hotPlug = m_watcher && m_watcher->Start([this](const DeviceEvent& event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }
        m_wake.notify_all();
    });
}

// The programmers attached now, of those the command line chose.
std::vector<Station::Seen> StationLoop::Present() {
    std::vector<Station::Seen> list;
    for (const DeviceInfo& info : m_enumerating.Enumerate()) {
        const bool chosen = m_o.devices.empty() ||
                            std::any_of(m_o.devices.begin(), m_o.devices.end(),
                                        [&](const std::string& n) { return DeviceNamed(info, n); });
        if (IsProgrammer(info) && chosen) {
            list.push_back(
                {info.identity.empty() ? info.path : info.identity, info.path, info.identity});
        }
    }
    return list;
}

// Every programmer waiting now goes into one run, on a thread of its own.
void StationLoop::StartWaiting() {
    GroupRun group;
    while (const std::optional<Station::Seen> seen = m_station.Next()) {
        group.seen.push_back(*seen);
    }
    if (group.seen.empty()) {
        return;
    }
    group.id = m_started++;
    if (m_cursor) {
        group.lease = m_cursor->Take(group.seen.size());
    }
    const uint64_t id = group.id;
    m_workers.emplace(id, std::thread([this, group = std::move(group)]() mutable {
                          RunGroup(m_setup, group, m_set.Backend(), m_backendMutex);
                          {
                              std::lock_guard lock(m_mutex);
                              m_finished.push_back(std::move(group));
                          }
                          m_wake.notify_all();
                      }));
}

// Waits a moment for device events or ended runs, and takes what came.
void StationLoop::Wait(std::deque<DeviceEvent>& events, std::deque<GroupRun>& ended) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, kWake, [&] { return !m_events.empty() || !m_finished.empty(); });
    events.swap(m_events);
    ended.swap(m_finished);
}

// The removals the platform reported; then who is attached, looked at after
// any event, and now and then where the backend reports none.
void StationLoop::Look(const std::deque<DeviceEvent>& events) {
    bool look = !events.empty();
    for (const DeviceEvent& event : events) {
        if (event.action != DeviceEvent::Action::Removal) {
            continue;
        }
        for (const Station::Seen& seen : m_station.AttachedNow()) {
            if (SameDevicePath(seen.path, event.path)) {
                m_station.Removed(seen.key);
            }
        }
    }
    if (!m_hotPlug && std::chrono::steady_clock::now() - m_lastPoll >= kPoll) {
        look = true;
    }
    if (look) {
        m_station.Attached(Present());
        m_lastPoll = std::chrono::steady_clock::now();
    }
}

// An ended run: its thread joined, its numbers' lease given back, what it
// said passed on, a refusal kept to stop the station, each programmer settled.
void StationLoop::Collect(GroupRun& done) {
    m_workers[done.id].join();
    m_workers.erase(done.id);
    if (m_cursor && done.lease) {
        m_cursor->Return(*done.lease, done.pastLast);
    }
    if (!done.said.empty()) {
        m_console.err << done.said;
    }
    if (!done.error.empty() && m_fatal.empty()) {
        m_fatal = done.error;
        m_fatalCode = done.each.empty() ? EXIT_FAILED : done.each.front().code;
    }
    for (Prepared& one : done.each) {
        Settle(one);
    }
}

// One programmer of an ended run: its outcome saved, counted and printed.
void StationLoop::Settle(Prepared& one) {
    JobOutcome outcome = JobOutcome::Free(
        one.item["ok"].get<bool>() ? OutcomeKind::Done : OutcomeKind::Failed,
        one.item["message"].is_string() ? one.item["message"].get<std::string>() : std::string());
    // A save that fails fails the programmer, as in a plain download.
    m_set.SaveAgain(one.seen.path, outcome, m_console);
    if (!outcome.ok && one.item["ok"].get<bool>()) {
        one.item["ok"] = false;
        one.item["message"] = outcome.message;
    }
    m_station.Finished(one.seen.key, outcome.ok);
    m_cutShort = m_cutShort || one.code == tarvex::EXIT_INTERRUPTED;
    PrintPrepared(m_o, m_console, std::move(one.item), m_station.Counts());
}

int StationLoop::Finish(Report& report) {
    const Station::Tally tally = m_station.Counts();
    report.Top()["tally"] = TallyJson(tally);
    if (!m_o.json) {
        m_console.out << "station: " << TallyText(tally) << '\n';
    }
    int code = EXIT_DONE;
    if (!m_fatal.empty()) {
        report.Refuse(m_fatal);
        if (!m_o.json) {
            m_console.err << "station stopped: " << Safe(m_fatal) << '\n';
        }
        code = m_fatalCode == EXIT_DONE ? EXIT_FAILED : m_fatalCode;
    } else if (m_cutShort) {
        report.Refuse(MSG_INTERRUPTED);
        code = tarvex::EXIT_INTERRUPTED;
    } else if (tally.failed > 0) {
        code = EXIT_FAILED;
    }
    return m_set.Finish(code, m_console);
}

}  // namespace

int RunWatch(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
             Report& report) {
    report.Top()["job_file"] = OrNull(o.jobFile);
    DownloadSetup setup;
    if (const std::optional<int> refused = SetUpStation(o, console, report, setup)) {
        return *refused;
    }
    DeviceSet set;
    if (!set.Create(o, console, hardware, report)) {
        return EXIT_FAILED;
    }
    StationLoop station(o, console, setup, set);
    station.Run();
    return station.Finish(report);
}

}  // namespace tarvex::cli::detail
