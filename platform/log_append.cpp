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

namespace {

// A file open for appending and, when the platform grants it, locked for
// writing until closed: the platform's calls for each step, in one place.
class AppendFile {
  public:
    explicit AppendFile(const std::filesystem::path& file) {
#ifdef _WIN32
        m_fd = _wopen(file.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
#else
        m_fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile() {
        if (m_fd < 0) {
            return;
        }
#ifdef _WIN32
        if (m_locked) {
            OVERLAPPED again{};
            UnlockFileEx(m_handle, 0, MAXDWORD, MAXDWORD, &again);
        }
        _close(m_fd);
#else
        if (m_locked) {
            ::flock(m_fd, LOCK_UN);
        }
        ::close(m_fd);
#endif
    }

    bool IsOpen() const {
        return m_fd >= 0;
    }

    // The whole file, exclusively; an append without the lock still goes
    // in one write.
    void Lock() {
#ifdef _WIN32
        m_handle = reinterpret_cast<HANDLE>(_get_osfhandle(m_fd));
        OVERLAPPED whole{};
        m_locked = LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
#else
        m_locked = ::flock(m_fd, LOCK_EX) == 0;
#endif
    }

    // The size, or below 0 when it cannot be told.
    long long Size() {
#ifdef _WIN32
        return _lseeki64(m_fd, 0, SEEK_END);
#else
        return ::lseek(m_fd, 0, SEEK_END);
#endif
    }

    // Whether the last of `size` bytes could be read and is no line feed.
    bool LastIsNotLineFeed(long long size) {
        char last = '\n';
#ifdef _WIN32
        return _lseeki64(m_fd, size - 1, SEEK_SET) == size - 1 && _read(m_fd, &last, 1) == 1 &&
               last != '\n';
#else
        return ::pread(m_fd, &last, 1, off_t(size - 1)) == 1 && last != '\n';
#endif
    }

    // The bytes written, or below 0 with `writeErrno` set.
    long long Write(const std::string& text, int& writeErrno) {
#ifdef _WIN32
        const long written = _write(m_fd, text.data(), unsigned(text.size()));
#else
        const ssize_t written = ::write(m_fd, text.data(), text.size());
#endif
        writeErrno = errno;
        return static_cast<long long>(written);
    }

    bool CutTo(long long size) {
#ifdef _WIN32
        return _chsize_s(m_fd, size) == 0;
#else
        return ::ftruncate(m_fd, off_t(size)) == 0;
#endif
    }

  private:
    int m_fd = -1;
    bool m_locked = false;
#ifdef _WIN32
    HANDLE m_handle = nullptr;
#endif
};

}  // namespace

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
    AppendFile out(file);
    if (!out.IsOpen()) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The end is read, written to and, after a failed write, cut back under
    // one lock, so that no other appender's line lands in between.
    out.Lock();
    const long long size = out.Size();
    // A file that does not end in a line feed (written by something else)
    // would glue this line to its last one.
    const bool lineFeedFirst = size > 0 && out.LastIsNotLineFeed(size);
    std::string text;
    text.reserve(line.size() + 2);
    if (lineFeedFirst) {
        text.push_back('\n');
    }
    text.append(line);
    text.push_back('\n');
    // One write per line: O_APPEND places it whole at the end.
    int writeErrno = 0;
    const long long written = out.Write(text, writeErrno);
    const bool ok = written == static_cast<long long>(text.size());
    if (!ok) {
        error = "cannot write " + path + ": " +
                (written < 0 ? std::strerror(writeErrno) : std::string("short write"));
        // A line goes in whole or not at all: a fragment would spoil the
        // next line too.
        if (size >= 0 && written > 0 && !out.CutTo(size)) {
            error += "; a part of the line is left at the end";
        }
    }
    return ok;
}

}  // namespace tarvex
