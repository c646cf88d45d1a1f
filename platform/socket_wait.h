#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvex {

enum class SocketWait { Ready, TimedOut, Failed };

// Waits until `socket` (a connected socket's descriptor, as a network
// library hands it out) can be read, or written with `forWrite`, for at most
// `timeout`.
SocketWait WaitForSocket(int64_t socket, bool forWrite, std::chrono::milliseconds timeout);

// A file path as a C library of the system takes it: UTF-8 unchanged on
// Linux; on Windows the ANSI code page (empty when the path cannot be
// written in it), for libraries that open files with the narrow calls.
std::string NarrowSystemPath(const std::string& utf8);

}  // namespace tarvex
