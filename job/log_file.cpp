// The job log's platform calls, kept in one place: the default folder and the
// appending write.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "job/job_log.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::string DefaultJobLogPath() {
    // Read as wide text on Windows: a user name in Chinese would not survive
    // the ANSI code page.
    const std::filesystem::path directory = UserStateDirectory();
    return directory.empty() ? std::string() : Utf8FromPath(directory / "jobs.jsonl");
}

bool AppendLogLine(const std::string& path, const std::string& line, std::string& error) {
    const std::filesystem::path file = Utf8Path(path);
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        // An existing folder is fine; any other trouble shows at the open.
    }
    const std::string text = line + "\n";
#ifdef _WIN32
    const int fd = _wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // One write per line: O_APPEND places each one whole at the end.
#ifdef _WIN32
    const long written = _write(fd, text.data(), unsigned(text.size()));
    _close(fd);
#else
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
#endif
    if (static_cast<long long>(written) != static_cast<long long>(text.size())) {
        error = "cannot write " + path + ": " +
                (written < 0 ? std::strerror(errno) : std::string("short write"));
        return false;
    }
    return true;
}

}  // namespace tarvex
