// download --watch: a station that waits for programmers and prepares each
// one plugged in, once until it is unplugged and plugged in again. Who is new
// and the tally are the Station's; this loop feeds it the device events and
// runs each programmer's download through PrepareOne.
#include <condition_variable>
#include <deque>
#include <iostream>
#include <limits>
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

// What one programmer's download came to.
struct Prepared {
    Station::Seen seen;
    uint64_t k = 0;  // the k-th preparation of the station, from 0
    int code = EXIT_FAILED;
    Json item;          // its result entry
    std::string error;  // a refusal apart from the programmer (the file, the plan, the job file)
    std::string said;   // what the download wrote on stderr
};

// The station's options for one programmer: the download of the command line
// on that programmer alone, its k-th (for a rolling code without a job file,
// whose ranges follow one another as a batch's do). None, with `error`, when
// programmer k's numbers no longer fit.
std::optional<CliOptions> OptionsFor(const CliOptions& o, const std::string& path, uint64_t k,
                                     std::string& error) {
    CliOptions one = o;
    one.watch = false;
    one.watchCount.reset();
    one.all = false;
    one.devices = {path};
    one.simulate = false;  // the station's backend is lent, simulated or not
    one.simPlug.clear();
    one.trace = false;  // the station's backend traces, when asked
    one.json = true;    // the station prints the lines
    one.yes = true;     // --lock-chip was confirmed once, before the first
    if (o.jobFile.empty() && (o.rolling.flags & ROLLING_ENABLED) != 0 && o.rolling.step != 0) {
        const int64_t count = ParseDecimalSaturating(o.panel.countText);
        const int64_t first = int64_t(o.rolling.initialValue) + int64_t(k) * count * o.rolling.step;
        if (first < std::numeric_limits<int32_t>::min() ||
            first > std::numeric_limits<int32_t>::max()) {
            error = "the serial numbers of programmer " + std::to_string(k + 1) +
                    " would start at " + std::to_string(first) +
                    ", beyond the job record's 32-bit field";
            return std::nullopt;
        }
        one.rolling.initialValue = int32_t(first);
    }
    return one;
}

// One programmer's download: today the command line's own download, narrowed
// to this programmer; its refusals and its result as --json has them.
Prepared PrepareOne(const CliOptions& o, const Station::Seen& seen, uint64_t k,
                    DeviceBackend& backend, std::mutex& backendMutex) {
    Prepared result;
    result.seen = seen;
    result.k = k;
    Report report(Command::Download);
    std::string error;
    if (const std::optional<CliOptions> one = OptionsFor(o, seen.path, k, error)) {
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        const Console quiet{out, err, in};
        result.code = RunDownload(
            *one, quiet,
            [&backend, &backendMutex] {
                return std::make_unique<LentBackend>(backend, backendMutex);
            },
            report);
        result.said = err.str();
    } else {
        report.Refuse(error);
    }
    const Json& top = report.Top();
    const Json& results = top["results"];
    if (!results.empty()) {
        result.item = results.front();
        return result;
    }
    // Nothing reached the programmer.
    const std::string refusal = top["error"].is_string() ? top["error"].get<std::string>() : "";
    result.item = ResultSkeleton(Command::Download);
    result.item["device"] = seen.path;
    result.item["identity"] = OrNull(seen.identity);
    result.item["ok"] = false;
    result.item["message"] = OrNull(refusal);
    // Gone before it was opened, or stopped: the programmer's own end. Any
    // other refusal would refuse every programmer alike.
    if (result.code != EXIT_NO_PROGRAMMER && result.code != tarvex::EXIT_INTERRUPTED) {
        result.error = refusal.empty() ? "the download was refused" : refusal;
    }
    return result;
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

// The pre-flight: the download over no programmer at all checks what the
// file, the job file and the plan decide alone, and asks about --lock-chip,
// as for one programmer. Its exit code says "no programmer" when they hold.
std::optional<int> CheckBeforeWaiting(const CliOptions& o, const Console& console, Report& report) {
    CliOptions dry = o;
    dry.watch = false;
    dry.watchCount.reset();
    dry.devices.clear();
    dry.simulate = false;
    dry.simPlug.clear();
    dry.trace = false;
    dry.json = true;  // nothing printed but the --lock-chip question
    Report dryReport(Command::Download);
    const int code = RunDownload(
        dry, console, [] { return std::make_unique<SimDeviceBackend>(); }, dryReport);
    const Json& top = dryReport.Top();
    for (const char* key : {"file", "reason", "line"}) {
        report.Top()[key] = top[key];
    }
    if (code == EXIT_NO_PROGRAMMER) {
        return std::nullopt;
    }
    const std::string error = top["error"].is_string() ? top["error"].get<std::string>() : "";
    report.Refuse(error);
    if (!o.json) {
        console.err << Safe(error) << '\n';
        if (top["reason"].is_string()) {
            console.err << Safe(top["reason"].get<std::string>()) << '\n';
        }
    }
    return code;
}

}  // namespace

int RunWatch(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
             Report& report) {
    report.Top()["job_file"] = OrNull(o.jobFile);
    if (const std::optional<int> refused = CheckBeforeWaiting(o, console, report)) {
        return *refused;
    }
    DeviceSet set;
    if (!set.Create(o, console, hardware, report)) {
        return EXIT_FAILED;
    }
    std::mutex backendMutex;
    LentBackend enumerating(set.Backend(), backendMutex);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<DeviceEvent> events;
    std::deque<Prepared> finished;
    std::map<uint64_t, std::thread> workers;  // by the k they were started with

    std::unique_ptr<DeviceEvents> watcher = set.Backend().CreateEvents();
    const bool hotPlug = watcher && watcher->Start([&](const DeviceEvent& event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(event);
        }
        wake.notify_all();
    });

    const auto present = [&] {
        std::vector<Station::Seen> list;
        for (const DeviceInfo& info : enumerating.Enumerate()) {
            const bool chosen = o.devices.empty() || std::any_of(o.devices.begin(), o.devices.end(),
                                                                 [&](const std::string& n) {
                                                                     return DeviceNamed(info, n);
                                                                 });
            if (IsProgrammer(info) && chosen) {
                list.push_back(
                    {info.identity.empty() ? info.path : info.identity, info.path, info.identity});
            }
        }
        return list;
    };

    Station station(o.watchCount);
    station.Attached(present());
    if (!o.json) {
        console.err << "waiting for programmers; Ctrl+C ends"
                    << (o.watchCount ? ", or " + std::to_string(*o.watchCount) + " handled" : "")
                    << '\n';
    }
    StopRequests& stops = StopRequests::Process();
    std::string fatal;
    int fatalCode = EXIT_DONE;
    bool cutShort = false;
    uint64_t started = 0;
    auto lastPoll = std::chrono::steady_clock::now();
    for (;;) {
        if (!stops.Requested() && fatal.empty()) {
            while (const std::optional<Station::Seen> seen = station.Next()) {
                const uint64_t k = started++;
                workers.emplace(k, std::thread([&, seen = *seen, k] {
                                    Prepared done =
                                        PrepareOne(o, seen, k, set.Backend(), backendMutex);
                                    {
                                        std::lock_guard lock(mutex);
                                        finished.push_back(std::move(done));
                                    }
                                    wake.notify_all();
                                }));
            }
        }
        if (station.Done() || ((stops.Requested() || !fatal.empty()) && station.InFlight() == 0)) {
            break;
        }
        std::deque<DeviceEvent> seenEvents;
        std::deque<Prepared> ended;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, kWake, [&] { return !events.empty() || !finished.empty(); });
            seenEvents.swap(events);
            ended.swap(finished);
        }
        bool look = !seenEvents.empty();
        for (const DeviceEvent& event : seenEvents) {
            if (event.action != DeviceEvent::Action::Removal) {
                continue;
            }
            for (const Station::Seen& seen : station.AttachedNow()) {
                if (SameDevicePath(seen.path, event.path)) {
                    station.Removed(seen.key);
                }
            }
        }
        if (!hotPlug && std::chrono::steady_clock::now() - lastPoll >= kPoll) {
            look = true;
        }
        if (look) {
            station.Attached(present());
            lastPoll = std::chrono::steady_clock::now();
        }
        for (Prepared& done : ended) {
            workers[done.k].join();
            workers.erase(done.k);
            if (!done.said.empty()) {
                console.err << done.said;
            }
            JobOutcome outcome = JobOutcome::Free(
                done.item["ok"].get<bool>() ? OutcomeKind::Done : OutcomeKind::Failed,
                done.item["message"].is_string() ? done.item["message"].get<std::string>()
                                                 : std::string());
            // A save that fails fails the programmer, as in a plain download.
            set.SaveAgain(done.seen.path, outcome, console);
            if (!outcome.ok && done.item["ok"].get<bool>()) {
                done.item["ok"] = false;
                done.item["message"] = outcome.message;
            }
            station.Finished(done.seen.key, outcome.ok);
            cutShort = cutShort || done.code == tarvex::EXIT_INTERRUPTED;
            if (!done.error.empty() && fatal.empty()) {
                fatal = done.error;
                fatalCode = done.code;
            }
            PrintPrepared(o, console, std::move(done.item), station.Counts());
        }
    }
    if (watcher) {
        watcher->Stop();
    }
    for (auto& [k, worker] : workers) {
        worker.join();  // none: the loop ends once every preparation has
    }

    const Station::Tally tally = station.Counts();
    report.Top()["tally"] = TallyJson(tally);
    if (!o.json) {
        console.out << "station: " << TallyText(tally) << '\n';
    }
    int code = EXIT_DONE;
    if (!fatal.empty()) {
        report.Refuse(fatal);
        if (!o.json) {
            console.err << "station stopped: " << Safe(fatal) << '\n';
        }
        code = fatalCode == EXIT_DONE ? EXIT_FAILED : fatalCode;
    } else if (cutShort) {
        report.Refuse(MSG_INTERRUPTED);
        code = tarvex::EXIT_INTERRUPTED;
    } else if (tally.failed > 0) {
        code = EXIT_FAILED;
    }
    return set.Finish(code, console);
}

}  // namespace tarvex::cli::detail
