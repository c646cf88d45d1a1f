/*
 * Waits on a single socket through the platform's poll call, and separately turns a UTF-8 path
 * into the narrow form that C libraries open files with. The two functions are independent and
 * keep no state.
 */
#include "platform/socket_wait.h"

#ifdef _WIN32
// Before <windows.h>, which would bring the older winsock.h.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include "platform/paths.h"
#include "platform/windows_api.h"
#else
#include <poll.h>

#include <cerrno>
#endif

namespace tarvex {

SocketWait WaitForSocket(int64_t socket, bool forWrite, std::chrono::milliseconds timeout) {
    // A negative timeout would make poll wait without limit, so a deadline already passed, say -5
    // ms, becomes 0: one check, no waiting.
    const int ms = int(timeout.count() < 0 ? 0 : timeout.count());
#ifdef _WIN32
    WSAPOLLFD fd{};
    fd.fd = SOCKET(socket);
    fd.events = forWrite ? POLLWRNORM : POLLRDNORM;
    const int rc = WSAPoll(&fd, 1, ms);
    if (rc < 0) {
        return SocketWait::Failed;
    }
    return rc == 0 ? SocketWait::TimedOut : SocketWait::Ready;
#else
    pollfd fd{};
    fd.fd = int(socket);
    fd.events = forWrite ? POLLOUT : POLLIN;
    int rc = 0;
    do {
        rc = poll(&fd, 1, ms);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        return SocketWait::Failed;
    }
    // An error or hang-up is for the caller's next read or write to report.
    return rc == 0 ? SocketWait::TimedOut : SocketWait::Ready;
#endif
}

std::string NarrowSystemPath(const std::string& utf8) {
#ifdef _WIN32
    const std::wstring wide = WideFromUtf8(utf8);
    if (wide.empty()) {
        return {};
    }
    // Set when a character does not exist in the code page. Best-fit mapping is switched off
    // below, since a similar-looking letter put in its place would name a different file.
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                         int(wide.size()), nullptr, 0, nullptr, &lost);
    if (size <= 0 || lost) {
        return {};
    }
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), out.data(),
                        size, nullptr, &lost);
    return lost ? std::string() : out;
#else
    return utf8;
#endif
}

}  // namespace tarvex
