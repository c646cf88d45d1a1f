#include "sim/sim_setup.h"

#include <algorithm>
#include <filesystem>

#include "platform/file_ops.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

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
        if (!AllDigits(index) || index.size() > 9) {
            error = "--sim-fault: INDEX names a simulated programmer from 0, got " + Quoted(index);
            return std::nullopt;
        }
        device = uint32_t(std::stoul(index));
        count.resize(at);
    }
    if (!AllDigits(count) || count.size() > 18 || std::stoull(count) == 0) {
        error = "--sim-fault: N counts exchanges from 1, got " + Quoted(count);
        return std::nullopt;
    }
    return SimFaultOption{kind->second, std::stoull(count), device};
}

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
    const std::filesystem::path storage = PathFromUtf8(setup.storage);
    std::error_code ec;
    if (setup.count == 1 && !std::filesystem::is_directory(storage, ec)) {
        return setup.storage;
    }
    return Utf8FromPath(storage / ("sim-" + std::to_string(index) + ".state"));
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
    m_saved = true;
    m_baseline = m_sim->StateDigest();
    return true;
}

bool SimulatedProgrammers::Open(const SimSetup& setup, bool changes, std::string& error) {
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

bool SimulatedProgrammers::Save(size_t index, std::string& error) {
    return m_states[index]->Save(error);
}

}  // namespace tarvex
