// Appending one whole line to a file that several runs share.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <mutex>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "platform/log_append.h"
#include "platform/paths.h"

namespace tarvex {

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error) {
    const std::filesystem::path file = PathFromUtf8(path);
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        // An existing folder is fine; any other trouble shows at the open.
    }
    // Workers of one run append at the same time; the file lock below keeps
    // other runs out, this keeps the threads of this one apart.
    static std::mutex appending;
    std::lock_guard guard(appending);
#ifdef _WIN32
    const int fd = _wopen(file.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
#else
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The end is read, written to and, after a failed write, cut back under
    // one lock, so that no other appender's line lands in between.
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED whole{};
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    const long long size = _lseeki64(fd, 0, SEEK_END);
#else
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    const long long size = ::lseek(fd, 0, SEEK_END);
#endif
    bool lineFeedFirst = false;
    if (size > 0) {
        // A file that does not end in a line feed (written by something
        // else) would glue this line to its last one.
        char last = '\n';
#ifdef _WIN32
        lineFeedFirst = _lseeki64(fd, size - 1, SEEK_SET) == size - 1 && _read(fd, &last, 1) == 1 &&
                        last != '\n';
#else
        lineFeedFirst = ::pread(fd, &last, 1, off_t(size - 1)) == 1 && last != '\n';
#endif
    }
    std::string text;
    text.reserve(line.size() + 2);
    if (lineFeedFirst) {
        text.push_back('\n');
    }
    text.append(line);
    text.push_back('\n');
    // One write per line: O_APPEND places it whole at the end.
#ifdef _WIN32
    const long written = _write(fd, text.data(), unsigned(text.size()));
#else
    const ssize_t written = ::write(fd, text.data(), text.size());
#endif
    const int writeErrno = errno;
    bool ok = static_cast<long long>(written) == static_cast<long long>(text.size());
    if (!ok) {
        error = "cannot write " + path + ": " +
                (written < 0 ? std::strerror(writeErrno) : std::string("short write"));
        // A line goes in whole or not at all: a fragment would spoil the
        // next line too.
        if (size >= 0 && written > 0) {
#ifdef _WIN32
            const bool cut = _chsize_s(fd, size) == 0;
#else
            const bool cut = ::ftruncate(fd, off_t(size)) == 0;
#endif
            if (!cut) {
                error += "; a part of the line is left at the end";
            }
        }
    }
#ifdef _WIN32
    if (locked) {
        OVERLAPPED again{};
        UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &again);
    }
    _close(fd);
#else
    if (locked) {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
#endif
    return ok;
}

}  // namespace tarvex
