/*
 * Counts stop requests in one process-wide counter; the first is passed to the callback, a second
 * ends the process. On Windows the system calls the handler on a separate thread, so the callback
 * runs right there. Elsewhere the signal handler only writes a byte to a pipe, and a thread
 * reading the other end runs the callback. Handlers get no context argument, so the counter and
 * the pointer or descriptor they need are globals, which limits the process to one watcher at a
 * time.
 */
#include "platform/interrupt.h"

#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace tarvex {

namespace {

std::atomic<int> g_requests{0};

}  // namespace

#ifdef _WIN32

struct InterruptWatcher::Impl {
    std::function<void()> onFirst;
};

namespace {

std::atomic<InterruptWatcher::Impl*> g_watcher{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // fetch_add returns the count before this request: 0 for the first, 1 or more for a later one,
    // which exits even while the callback is still running.
    if (g_requests.fetch_add(1) > 0) {
        ExitProcess(EXIT_INTERRUPTED);
    }
    // Windows runs this handler on a thread of its own.
    if (InterruptWatcher::Impl* impl = g_watcher.load()) {
        impl->onFirst();
    }
    return TRUE;
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onFirst)
    : m_impl(std::make_unique<Impl>(Impl{std::move(onFirst)})) {
    // Counter and pointer are set before the handler is registered, so the earliest request
    // already counts as the first and finds its callback.
    g_requests = 0;
    g_watcher = m_impl.get();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_watcher = nullptr;
}

#else

struct InterruptWatcher::Impl {
    std::function<void()> onFirst;
    int pipe[2] = {-1, -1};
    std::thread thread;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    struct sigaction oldHup {};
};

namespace {

std::atomic<int> g_pipeWrite{-1};

// Only async-signal-safe calls here: the watcher thread does the work.
void OnSignal(int) {
    if (g_requests.fetch_add(1) > 0) {
        _exit(EXIT_INTERRUPTED);
    }
    const int fd = g_pipeWrite.load();
    if (fd >= 0) {
        const char byte = 'i';
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onFirst)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->onFirst = std::move(onFirst);
    g_requests = 0;
    if (pipe(m_impl->pipe) != 0) {
        return;  // no watcher: a signal then ends the process as before
    }
    // Close-on-exec keeps programs started later from inheriting the pipe ends.
    fcntl(m_impl->pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(m_impl->pipe[1], F_SETFD, FD_CLOEXEC);
    g_pipeWrite = m_impl->pipe[1];
    Impl* impl = m_impl.get();
    m_impl->thread = std::thread([impl] {
        char byte = 0;
        while (read(impl->pipe[0], &byte, 1) == 1) {
            // The destructor sends 'q' and the handler 'i'; the pipe keeps their order, so a
            // request written before the quit byte still gets its callback.
            if (byte == 'q') {
                return;
            }
            impl->onFirst();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_impl->oldInt);
    sigaction(SIGTERM, &action, &m_impl->oldTerm);
    // A closed terminal or a lost SSH link ends the run as cleanly as a kill.
    sigaction(SIGHUP, &action, &m_impl->oldHup);
}

InterruptWatcher::~InterruptWatcher() {
    // No thread means the constructor stopped at the pipe, before it replaced any signal handler,
    // so there is nothing to restore.
    if (!m_impl->thread.joinable()) {
        return;
    }
    // The old handlers return first, then the thread is told to quit and joined; the descriptors
    // it reads are closed last.
    sigaction(SIGINT, &m_impl->oldInt, nullptr);
    sigaction(SIGTERM, &m_impl->oldTerm, nullptr);
    sigaction(SIGHUP, &m_impl->oldHup, nullptr);
    g_pipeWrite = -1;
    const char quit = 'q';
    [[maybe_unused]] const ssize_t n = write(m_impl->pipe[1], &quit, 1);
    m_impl->thread.join();
    close(m_impl->pipe[0]);
    close(m_impl->pipe[1]);
}

#endif

bool InterruptWatcher::Interrupted() const {
    return g_requests.load() > 0;
}

}  // namespace tarvex
