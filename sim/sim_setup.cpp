/*
 * Turns the simulator's command-line options into simulated programmers and a timed plug schedule.
 * ParseSimFault and ParseSimPlug check the text and leave a ready message in `error` when they
 * refuse it. SimulatedProgrammers::Open then builds one SimState per programmer, which locks the
 * state file, loads it and applies version, latency and faults. MakeBackend hands those same
 * shared programmers to a backend, so a later Save sees what was done to them through it. Open has
 * to come before MakeBackend, IndexOf and Save, which work from the lists it fills.
 */
#include "sim/sim_setup.h"

#include <algorithm>
#include <filesystem>

#include "platform/file_ops.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

// Refuses empty text, signs and spaces, which std::stoul would throw on or let through. Callers
// limit the length as well, so that the conversion that follows cannot go out of range.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

// "crc:3@1" splits at the colon into the kind crc and "3@1", then at the @ into count 3 and device
// 1. Without an @ the device stays unset, which SimState::Open takes to mean every programmer.
std::optional<SimFaultOption> ParseSimFault(const std::string& text, std::string& error) {
    static const std::pair<const char*, SimFaultKind> kinds[] = {
        {"write", SimFaultKind::Write},   {"read", SimFaultKind::Read},
        {"status", SimFaultKind::Status}, {"crc", SimFaultKind::Crc},
        {"unplug", SimFaultKind::Unplug},
    };
    const size_t colon = text.find(':');
    const std::string kindText = colon == std::string::npos ? text : text.substr(0, colon);
    const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                   [&](const auto& k) { return kindText == k.first; });
    // A missing colon is refused even when the word alone names a kind, as in "crc".
    if (colon == std::string::npos || kind == std::end(kinds)) {
        error =
            "--sim-fault: expected KIND:N[@INDEX] with KIND write, read, status, crc or "
            "unplug, got " +
            Quoted(text);
        return std::nullopt;
    }
    std::string count = text.substr(colon + 1);
    std::optional<uint32_t> device;
    if (const size_t at = count.find('@'); at != std::string::npos) {
        const std::string index = count.substr(at + 1);
        // Nine digits give at most 999999999, which fits uint32_t. "write:5@" has an empty index
        // and is refused here too.
        if (!AllDigits(index) || index.size() > 9) {
            error = "--sim-fault: INDEX names a simulated programmer from 0, got " + Quoted(index);
            return std::nullopt;
        }
        device = uint32_t(std::stoul(index));
        count.resize(at);
    }
    // Eighteen digits stay below the limit of uint64_t. The order of the tests matters: stoull
    // runs only on text already known to be a short number.
    if (!AllDigits(count) || count.size() > 18 || std::stoull(count) == 0) {
        error = "--sim-fault: N counts exchanges from 1, got " + Quoted(count);
        return std::nullopt;
    }
    return SimFaultOption{kind->second, std::stoull(count), device};
}

namespace {

// "250ms", "2s": milliseconds.
std::optional<uint64_t> ParsePlugTime(const std::string& text) {
    // ms is tried first, since "250ms" ends in s too. A lone "ms" is too short for it, is taken as
    // seconds with the digits "m", and so is refused below.
    const bool ms = text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0;
    const bool s = !ms && text.size() > 1 && text.back() == 's';
    const std::string digits = text.substr(0, text.size() - (ms ? 2 : s ? 1 : 0));
    // Ten digits times 1000 stay below 10^13, so the product in the return cannot overflow.
    if ((!ms && !s) || !AllDigits(digits) || digits.size() > 10) {
        return std::nullopt;
    }
    return std::stoull(digits) * (ms ? 1 : 1000);
}

// Used in messages: 2000 becomes "2s", while 2500 stays "2500ms" because it is no whole number of
// seconds.
std::string PlugTimeText(uint64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

// One interval: FROM-[TO][+USED].
std::optional<SimPlugInterval> ParsePlugInterval(const std::string& part, std::string& error) {
    const auto refuse = [&error](const std::string& why) {
        error = "--sim-plug: " + why;
        return std::nullopt;
    };
    const size_t dash = part.find('-');
    if (dash == std::string::npos) {
        return refuse(
            "expected an interval FROM-[TO][+USED] (times such as 250ms or 2s), "
            "got " +
            Quoted(part));
    }
    SimPlugInterval interval;
    std::string to = part.substr(dash + 1);
    // +USED comes off first, so that TO is left alone: "4s-+20" gives 20 used chips and an empty
    // TO, which means an interval without an end.
    if (const size_t plus = to.find('+'); plus != std::string::npos) {
        const std::string used = to.substr(plus + 1);
        if (!AllDigits(used) || used.size() > 10 || std::stoull(used) > 0x7FFFFFFFull) {
            return refuse("+USED counts chips, 0 to 2147483647, got " + Quoted(used));
        }
        interval.used = uint32_t(std::stoull(used));
        to.resize(plus);
    }
    const std::string from = part.substr(0, dash);
    const std::optional<uint64_t> arrive = ParsePlugTime(from);
    if (!arrive) {
        return refuse("a time is a whole number of ms or s (250ms, 2s), got " + Quoted(from));
    }
    interval.arriveMs = *arrive;
    if (!to.empty()) {
        interval.leaveMs = ParsePlugTime(to);
        if (!interval.leaveMs) {
            return refuse("a time is a whole number of ms or s (250ms, 2s), got " + Quoted(to));
        }
        // Equal times are refused too, so an interval that has an end lasts at least 1 ms.
        if (*interval.leaveMs <= interval.arriveMs) {
            return refuse(Quoted(part) + " leaves before it arrives");
        }
    }
    return interval;
}

}  // namespace

// A part with an @ opens a new entry; a part without one adds an interval to the latest entry.
// Each interval is compared only with the one before it in its entry, which is enough because they
// must come in time order.
std::optional<std::vector<SimPlugEntry>> ParseSimPlug(const std::string& text, std::string& error) {
    const auto refuse = [&error](const std::string& why) {
        error = "--sim-plug: " + why;
        return std::nullopt;
    };
    std::vector<SimPlugEntry> entries;
    size_t start = 0;
    // The <= lets an empty text or a trailing comma yield one empty part, which is then refused
    // instead of ignored. After the last part, start is size + 1 and the loop ends.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        std::string part = text.substr(start, comma - start);
        start = comma + 1;
        if (const size_t at = part.find('@'); at != std::string::npos) {
            std::string name = part.substr(0, at);
            if (name.rfind("sim:", 0) == 0) {
                name.erase(0, 4);
            }
            if (!AllDigits(name) || name.size() > 9) {
                return refuse(
                    "expected [sim:]INDEX@FROM-[TO], INDEX a simulated programmer "
                    "from 0, got " +
                    Quoted(part));
            }
            const auto device = uint32_t(std::stoul(name));
            // Numbers are compared, not text, so "sim:1" and "01" are the same programmer.
            for (const SimPlugEntry& entry : entries) {
                if (entry.device == device) {
                    return refuse("sim:" + name +
                                  " is named twice; give all its intervals after one INDEX@");
                }
            }
            entries.push_back({device, {}});
            part.erase(0, at + 1);
        } else if (entries.empty()) {
            return refuse("expected [sim:]INDEX@FROM-[TO] first, got " + Quoted(part));
        }
        std::optional<SimPlugInterval> interval = ParsePlugInterval(part, error);
        if (!interval) {
            return std::nullopt;
        }
        SimPlugEntry& entry = entries.back();
        if (!entry.intervals.empty()) {
            const SimPlugInterval& last = entry.intervals.back();
            // An interval without an end must be the last one of its programmer.
            if (!last.leaveMs) {
                return refuse("sim:" + std::to_string(entry.device) + " stays plugged in from " +
                              PlugTimeText(last.arriveMs) + " on; it cannot arrive again at " +
                              PlugTimeText(interval->arriveMs));
            }
            // Arriving at the very moment of leaving is accepted: 0s-2s,2s-4s passes, 0s-2s,1s-4s
            // does not.
            if (interval->arriveMs < *last.leaveMs) {
                return refuse("sim:" + std::to_string(entry.device) + " arrives at " +
                              PlugTimeText(interval->arriveMs) + ", before it leaves at " +
                              PlugTimeText(*last.leaveMs));
            }
        }
        entry.intervals.push_back(*interval);
    }
    return entries;
}

struct SimState::Lock {
    FileLock lock;
};

std::string SimDevicePath(size_t index) {
    return "sim:" + std::to_string(index);
}

std::string SimSerialNumber(size_t index) {
    std::string digits = std::to_string(index);
    // Pads to five digits, so 7 gives SIM00007. The comparison guards the unsigned subtraction,
    // which would wrap for an index of six digits or more; such an index is kept whole.
    return "SIM" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

std::string SimStatePath(const SimSetup& setup, uint32_t index) {
    if (setup.storage.empty()) {
        return {};
    }
    const std::filesystem::path storage = PathFromUtf8(setup.storage);
    std::error_code ec;
    // A lone programmer given an existing folder gets its file inside it; any other path, even one
    // that does not exist yet, is the state file itself.
    if (setup.count == 1 && !std::filesystem::is_directory(storage, ec)) {
        return setup.storage;
    }
    return Utf8FromPath(storage / ("sim-" + std::to_string(index) + ".state"));
}

SimState::SimState() : m_lock(std::make_unique<Lock>()) {}

// Defined here, where Lock is a complete type, because destroying the unique_ptr to it needs that.
SimState::~SimState() {
    // A file made only to be locked holds nothing worth keeping.
    if (m_lock->lock.Created() && !m_saved) {
        m_lock->lock.RemoveAndRelease();
    }
}

std::shared_ptr<SimProgrammer> SimState::Open(const SimSetup& setup, uint32_t index,
                                              const std::string& path, bool changes,
                                              std::string& error) {
    m_path = path;
    auto sim = std::make_shared<SimProgrammer>();
    sim->SetRecording(false);  // the request log is for tests
    if (!m_path.empty()) {
        const auto refuse = [&error](const std::string& text) {
            error = "--sim-storage: " + text;
            return nullptr;
        };
        const bool readOnly = IsReadOnlyFile(m_path);
        if (readOnly && changes) {
            return refuse(m_path + " is read-only, and this command changes the programmer");
        }
        std::string why;
        // The lock is taken before the size is read and the state loaded, so that another run
        // holding the file is noticed before its state is used.
        switch (m_lock->lock.Acquire(m_path, readOnly, &why)) {
            case FileLock::Result::Locked:
                break;
            case FileLock::Result::Busy:
                return refuse(m_path + " is in use by another run; try again when it has ended");
            case FileLock::Result::Failed:
                return refuse(why);
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(PathFromUtf8(m_path), ec);
        // Empty: made by this lock, or by a run that changed nothing.
        if ((ec || size != 0) && !sim->Load(m_path, &why)) {
            return refuse(why);
        }
    }
    // Taken before the options below are applied, so whatever they change in the digest counts as
    // a change that Save has to write.
    m_baseline = sim->StateDigest();
    if (setup.version) {
        sim->SetVersion(*setup.version);
    }
    sim->SetLatencyMicroseconds(setup.latencyUs);
    for (const SimFaultOption& fault : setup.faults) {
        if (!fault.device || *fault.device == index) {
            sim->AddFault({fault.kind, fault.exchange});
        }
    }
    m_sim = sim;
    return sim;
}

bool SimState::Save(std::string& error) {
    // Without a state file there is nothing to keep, which counts as success.
    if (!m_sim || m_path.empty()) {
        return true;
    }
    if (m_sim->StateDigest() == m_baseline) {
        if (m_lock->lock.Created() && !m_saved) {
            m_lock->lock.RemoveAndRelease();
        }
        return true;
    }
    if (!m_sim->Save(m_path, &error)) {
        error = "--sim-storage: " + error;
        return false;
    }
    // Reached only after a successful write. A failed one leaves the old baseline, so the next
    // call sees the change again and retries.
    m_saved = true;
    m_baseline = m_sim->StateDigest();
    return true;
}

bool SimulatedProgrammers::Open(const SimSetup& setup, bool changes, std::string& error) {
    // No folder is made for a lone programmer: its storage may name the file itself, and a folder
    // at that path would make SimStatePath choose a file inside it.
    if (!setup.storage.empty() && setup.count > 1) {
        std::error_code ec;
        std::filesystem::create_directories(PathFromUtf8(setup.storage), ec);
    }
    for (uint32_t i = 0; i < setup.count; ++i) {
        auto state = std::make_unique<SimState>();
        auto sim = state->Open(setup, i, SimStatePath(setup, i), changes, error);
        if (!sim) {
            return false;
        }
        // Both lists grow together, so one index means the same programmer in m_states and m_sims.
        m_states.push_back(std::move(state));
        m_sims.push_back(std::move(sim));
    }
    m_plug = setup.plug;
    return true;
}

std::unique_ptr<SimDeviceBackend> SimulatedProgrammers::MakeBackend() const {
    auto backend = std::make_unique<SimDeviceBackend>();
    std::vector<SimDeviceBackend::TimedPlug> schedule;
    for (size_t i = 0; i < m_sims.size(); ++i) {
        const DeviceInfo info{SimDevicePath(i), PROGRAMMER_VID, PROGRAMMER_PID, SimSerialNumber(i)};
        const auto entry = std::find_if(m_plug.begin(), m_plug.end(),
                                        [i](const SimPlugEntry& e) { return e.device == i; });
        // A programmer the plug option does not name arrives at time 0 and has no leaving event.
        if (entry == m_plug.end()) {
            schedule.push_back({0, true, info, m_sims[i], 0});
            continue;
        }
        // "2@1s-3s,4s-+20" gives three events for sim:2: in at 1000, out at 3000, in at 4000 with
        // 20 used. The schedule is grouped by programmer, not sorted by time across them.
        for (const SimPlugInterval& interval : entry->intervals) {
            schedule.push_back({interval.arriveMs, true, info, m_sims[i], interval.used});
            if (interval.leaveMs) {
                schedule.push_back({*interval.leaveMs, false, info, m_sims[i], 0});
            }
        }
    }
    backend->Follow(std::move(schedule));
    return backend;
}

std::optional<size_t> SimulatedProgrammers::IndexOf(const std::string& path) const {
    for (size_t i = 0; i < m_sims.size(); ++i) {
        if (SameDevicePath(path, SimDevicePath(i))) {
            return i;
        }
    }
    return std::nullopt;
}

// `index` must be below Count(); it is not checked.
bool SimulatedProgrammers::Save(size_t index, std::string& error) {
    return m_states[index]->Save(error);
}

}  // namespace tarvex
