#pragma once

// The simulated programmers a front end offers (--simulate, --sim-count,
// --sim-storage, --sim-fault, --sim-version, --sim-latency-us): built in one
// place so that the window and the command line offer the same ones, each
// with its state file kept across runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_backend.h"
#include "sim/sim_programmer.h"

namespace tarvex {

// A fault for the simulated programmers: every one, or only `device`.
struct SimFaultOption {
    SimFaultKind kind = SimFaultKind::Write;
    uint64_t exchange = 0;
    std::optional<uint32_t> device;  // KIND:N@INDEX: only simulated programmer INDEX
    bool operator==(const SimFaultOption&) const = default;
};

// "KIND:N[@INDEX]" as --sim-fault takes it: KIND write, read, status, crc or
// unplug, at exchange N (from 1), on simulated programmer INDEX only or else
// on each. None, with `error`, for anything else.
std::optional<SimFaultOption> ParseSimFault(const std::string& text, std::string& error);

// One stretch of time that a simulated programmer is plugged in, in
// milliseconds from the start of the run.
struct SimPlugInterval {
    uint64_t arriveMs = 0;
    std::optional<uint64_t> leaveMs;  // none: it stays to the end
    // Chips it programmed on the line before it arrives: it comes back with
    // its programmed count and rolling current value moved on by as many.
    uint32_t used = 0;
    bool operator==(const SimPlugInterval&) const = default;
};

struct SimPlugEntry {
    uint32_t device = 0;                     // sim:INDEX
    std::vector<SimPlugInterval> intervals;  // in order, none overlapping
    bool operator==(const SimPlugEntry&) const = default;
};

// The syntax --sim-plug takes, for help texts.
inline constexpr const char* SIM_PLUG_SYNTAX =
    "[sim:]INDEX@FROM-[TO][+USED][,FROM-[TO][+USED]...],...";

// --sim-plug: "[sim:]INDEX@FROM-[TO][+USED]" for each programmer named, more
// intervals of the same programmer after a comma, the next programmer after
// a comma too: "sim:0@0s-5s,sim:1@2s-,sim:2@1s-3s,4s-+20". FROM and TO are
// times from the start of the run with their unit, ms or s ("250ms", "2s");
// no TO: plugged in to the end. +USED: it comes back having programmed USED
// chips. None, with `error`, for anything else.
std::optional<std::vector<SimPlugEntry>> ParseSimPlug(const std::string& text, std::string& error);

struct SimSetup {
    uint32_t count = 1;
    std::optional<uint32_t> version;  // unset: the stored state's, else the default
    std::string storage;              // a file for one programmer, else a folder of state files
    uint32_t latencyUs = 0;
    std::vector<SimFaultOption> faults;
    // When the programmers named here are plugged in and out; the others
    // stay plugged in. Empty: every one is plugged in throughout.
    std::vector<SimPlugEntry> plug;
};

// "sim:INDEX": the path of simulated programmer `index`.
std::string SimDevicePath(size_t index);
// "SIM000INDEX": the USB serial number it reports, and so its identity.
std::string SimSerialNumber(size_t index);

// The state file of simulated programmer `index`: the storage itself for a
// lone programmer, else one file per programmer in that folder; empty without
// storage.
std::string SimStatePath(const SimSetup& setup, uint32_t index);

// One simulated programmer with the state its file keeps. The file stays
// locked while the object lives, so that two runs on one file cannot lose
// each other's job, and it is written back only when the programmer changed.
class SimState {
  public:
    SimState();
    ~SimState();
    SimState(const SimState&) = delete;
    SimState& operator=(const SimState&) = delete;

    // Programmer `index` with its state file `path` (none when empty), or
    // nullptr with `error` when its state cannot be had: unreadable, in use by
    // another run, read-only while `changes` (the run may change it).
    std::shared_ptr<SimProgrammer> Open(const SimSetup& setup, uint32_t index,
                                        const std::string& path, bool changes, std::string& error);
    // Saves what changed since Open or the last save; false with `error`.
    bool Save(std::string& error);

  private:
    struct Lock;
    std::unique_ptr<Lock> m_lock;
    std::string m_path;
    std::shared_ptr<SimProgrammer> m_sim;
    uint64_t m_baseline = 0;
    bool m_saved = false;
};

// Every simulated programmer of a setup, sim:0 .. sim:N-1, with their states.
class SimulatedProgrammers {
  public:
    // False with `error` when one programmer's state cannot be had.
    bool Open(const SimSetup& setup, bool changes, std::string& error);
    size_t Count() const { return m_sims.size(); }
    const std::shared_ptr<SimProgrammer>& Programmer(size_t index) const { return m_sims[index]; }
    // A backend with every programmer plugged in as a programmer, or as the
    // setup's plug schedule has them from now on.
    std::unique_ptr<SimDeviceBackend> MakeBackend() const;
    // The index of the programmer at `path`, if it is one of these.
    std::optional<size_t> IndexOf(const std::string& path) const;
    // Saves programmer `index`'s state when it changed; false with `error`.
    bool Save(size_t index, std::string& error);

  private:
    std::vector<std::unique_ptr<SimState>> m_states;
    std::vector<std::shared_ptr<SimProgrammer>> m_sims;
    std::vector<SimPlugEntry> m_plug;
};

}  // namespace tarvex
