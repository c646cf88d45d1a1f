#pragma once

#include <functional>
#include <memory>

namespace tarvex {

// Turns the console's stop requests (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C,
// Ctrl+Break and closing the console) into a cancel. The first request calls
// `onFirst` on a thread of the watcher's own, so it may take locks; a second
// request ends the process at once with exit code 130. The handlers are in
// place from construction to destruction; one watcher at a time.
class InterruptWatcher {
  public:
    explicit InterruptWatcher(std::function<void()> onFirst);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // Whether a stop was requested since construction.
    bool Interrupted() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

inline constexpr int EXIT_INTERRUPTED = 130;

}  // namespace tarvex
