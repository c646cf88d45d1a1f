#pragma once

// Small pieces the GoogleTest suites share: a folder of their own that goes
// away with the test, and waiting for another thread to reach a state.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/paths.h"

namespace tarvex::testing {

// A new, empty folder under the system's temporary folder, removed on exit.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            m_path = base / ("tarvex-test-" + std::to_string(random()) + std::to_string(random()));
            if (std::filesystem::create_directory(m_path)) {
                break;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The path of `name` in the folder, as the core's UTF-8 text.
    std::string File(const std::string& name) const {
        return Utf8FromPath(m_path / PathFromUtf8(name));
    }

  private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(PathFromUtf8(path), std::ios::binary);
    out << content;
}

// Polls `done` until it holds or `limit` passes; true if it held.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tarvex::testing
