/*
 * Turns a setup into simulated programmers and carries their state from one run to the next.
 * SimulatedProgrammers::Open derives a state path for each index and gives it to a SimState, which
 * locks the file, loads it, notes a digest as baseline and then applies version, latency and
 * faults. SimState::Save compares the current digest with that baseline to decide whether to
 * write.
 */
#include "sim/sim_setup.h"

#include <filesystem>

#include "platform/file_ops.h"

namespace tarvex {

namespace {

// Goes through char8_t so that the bytes are read as UTF-8 on every platform; a path built from a
// narrow string on Windows would use the active code page.
std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

struct SimState::Lock {
    FileLock lock;
};

std::string SimDevicePath(size_t index) {
    return "sim:" + std::to_string(index);
}

std::string SimStatePath(const SimSetup& setup, uint32_t index) {
    if (setup.storage.empty()) {
        return {};
    }
    const std::filesystem::path storage = PathOf(setup.storage);
    std::error_code ec;
    // A lone programmer whose storage is an existing folder gets sim-0.state inside it. A path
    // that does not exist yet is no directory, so it is taken as the file itself.
    if (setup.count == 1 && !std::filesystem::is_directory(storage, ec)) {
        return setup.storage;
    }
    const std::u8string file = (storage / ("sim-" + std::to_string(index) + ".state")).u8string();
    return std::string(file.begin(), file.end());
}

SimState::SimState() : m_lock(std::make_unique<Lock>()) {}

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
        // The lock comes before the size check and the load, so both see a file this run already
        // holds.
        switch (m_lock->lock.Acquire(m_path, readOnly, &why)) {
            case FileLock::Result::Locked:
                break;
            case FileLock::Result::Busy:
                return refuse(m_path + " is in use by another run; try again when it has ended");
            case FileLock::Result::Failed:
                return refuse(why);
        }
        std::error_code ec;
        // When the size cannot be read, Load is still tried, and its text in `why` becomes the
        // reported error.
        const auto size = std::filesystem::file_size(PathOf(m_path), ec);
        // Empty: made by this lock, or by a run that changed nothing.
        if ((ec || size != 0) && !sim->Load(m_path, &why)) {
            return refuse(why);
        }
    }
    // Taken after the load but before the version override, so the baseline stands for what the
    // file holds, not for what the options make of it.
    m_baseline = sim->StateDigest();
    if (setup.version) {
        sim->SetVersion(*setup.version);
    }
    sim->SetLatencyMicroseconds(setup.latencyUs);
    for (const SimFaultOption& fault : setup.faults) {
        // A fault without a device goes to each programmer; one with device 1 is added only when
        // index is 1.
        if (!fault.device || *fault.device == index) {
            sim->AddFault({fault.kind, fault.exchange});
        }
    }
    m_sim = sim;
    return sim;
}

bool SimState::Save(std::string& error) {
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
    // Keeps the destructor from removing a file that this run created and has since filled.
    m_saved = true;
    m_baseline = m_sim->StateDigest();
    return true;
}

bool SimulatedProgrammers::Open(const SimSetup& setup, bool changes, std::string& error) {
    if (!setup.storage.empty() && setup.count > 1) {
        std::error_code ec;
        std::filesystem::create_directories(PathOf(setup.storage), ec);
    }
    for (uint32_t i = 0; i < setup.count; ++i) {
        auto state = std::make_unique<SimState>();
        auto sim = state->Open(setup, i, SimStatePath(setup, i), changes, error);
        if (!sim) {
            return false;
        }
        // Both lists grow together, so one index names the same programmer in m_states and m_sims;
        // Save and MakeBackend depend on that.
        m_states.push_back(std::move(state));
        m_sims.push_back(std::move(sim));
    }
    return true;
}

std::unique_ptr<SimDeviceBackend> SimulatedProgrammers::MakeBackend() const {
    auto backend = std::make_unique<SimDeviceBackend>();
    for (size_t i = 0; i < m_sims.size(); ++i) {
        backend->Plug({SimDevicePath(i), PROGRAMMER_VID, PROGRAMMER_PID}, m_sims[i]);
    }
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

// The index is not checked: it must be below Count(), as an index from IndexOf is.
bool SimulatedProgrammers::Save(size_t index, std::string& error) {
    return m_states[index]->Save(error);
}

}  // namespace tarvex
