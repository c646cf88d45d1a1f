#include "platform/file_ops.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include "platform/windows_api.h"

#include <atomic>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/paths.h"

namespace tarvex {

namespace {

namespace fs = std::filesystem;

fs::path FsPath(const std::string& utf8) {
    return PathFromUtf8(utf8);
}

std::string Utf8(const fs::path& path) {
    return Utf8FromPath(path);
}

void SetError(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
}

// A link may point at a file that does not exist yet: the file is then made
// where the link points, so the link keeps working.
fs::path ResolveFsPath(const fs::path& path) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec)) {
            return p;
        }
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) {
            return p;
        }
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p;
}

// Temporaries get a short name of their own, not one made from the
// target's: a target name near the file system's 255-byte limit leaves no
// room for more. The name is recognisable, so that those a killed run left
// behind can be cleared away.
constexpr char TEMP_PREFIX[] = ".tarvex-";
constexpr char TEMP_SUFFIX[] = ".tmp";
constexpr size_t TEMP_UNIQUE = 6;  // the characters between them
// Younger than this, a temporary may be a live run's between its last write
// and its rename.
constexpr auto STALE_TEMP_AGE = std::chrono::minutes(1);

fs::path TemporaryFolder(const fs::path& target) {
    fs::path dir = target.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

bool IsTemporaryName(const std::string& name) {
    const size_t prefix = sizeof TEMP_PREFIX - 1;
    const size_t suffix = sizeof TEMP_SUFFIX - 1;
    if (name.size() != prefix + TEMP_UNIQUE + suffix || name.compare(0, prefix, TEMP_PREFIX) != 0 ||
        name.compare(prefix + TEMP_UNIQUE, suffix, TEMP_SUFFIX) != 0) {
        return false;
    }
    return std::all_of(name.begin() + prefix, name.begin() + prefix + TEMP_UNIQUE,
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool RemoveIfUnheld(const fs::path& path);

// Removes the temporaries in `dir` that a run killed while writing left
// behind: old, and held by no writer.
void RemoveStaleTemporaries(const fs::path& dir) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!IsTemporaryName(Utf8(it->path().filename()))) {
            continue;
        }
        std::error_code timeError;
        const auto written = fs::last_write_time(it->path(), timeError);
        if (!timeError && now - written >= STALE_TEMP_AGE) {
            RemoveIfUnheld(it->path());
        }
    }
}

}  // namespace

std::string ResolveLinks(const std::string& path) {
    return Utf8(ResolveFsPath(FsPath(path)));
}

#ifdef _WIN32

namespace {

std::string SystemMessage(DWORD code) {
    return std::system_category().message(int(code));
}

}  // namespace

bool IsReadOnlyFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(ResolveFsPath(FsPath(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool ReadFileContents(const std::string& path, std::string& text) {
    // No security attributes: not inheritable, unlike the C runtime's opens.
    HANDLE h = CreateFileW(FsPath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::string contents;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        contents.append(buffer, got);
    }
    CloseHandle(h);
    if (ok) {
        text = std::move(contents);
    }
    return ok;
}

namespace {

// Opened without sharing, a live run's temporary cannot be deleted.
bool RemoveIfUnheld(const fs::path& path) {
    return DeleteFileW(path.c_str()) != 0;
}

// Six letters and digits from the process, a counter and the clock; a name
// that is taken is simply tried again.
std::string UniqueTemporaryPart(unsigned count) {
    static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t x = (uint64_t(GetCurrentProcessId()) << 32) ^
                 (uint64_t(count) * 0x9E3779B97F4A7C15ull) ^ uint64_t(GetTickCount64());
    std::string part;
    for (size_t i = 0; i < TEMP_UNIQUE; ++i) {
        x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
        part += kChars[(x >> 40) % 36];
    }
    return part;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::vector<FilePart>& parts,
                         std::string* error) {
    static std::atomic<unsigned> counter{0};
    const fs::path target = ResolveFsPath(FsPath(path));
    RemoveStaleTemporaries(TemporaryFolder(target));
    HANDLE h = INVALID_HANDLE_VALUE;
    fs::path temp;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = TemporaryFolder(target) /
               FsPath(TEMP_PREFIX + UniqueTemporaryPart(counter++) + TEMP_SUFFIX);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        SetError(error, "cannot create a temporary file beside " + Utf8(target) + ": " +
                            SystemMessage(GetLastError()));
        return false;
    }
    bool ok = true;
    DWORD failure = 0;
    for (const FilePart& part : parts) {
        const char* p = static_cast<const char*>(part.data);
        size_t left = part.size;
        while (ok && left > 0) {
            const DWORD want = DWORD(left > 0x40000000 ? 0x40000000 : left);
            DWORD written = 0;
            if (!WriteFile(h, p, want, &written, nullptr) || written == 0) {
                failure = GetLastError();
                ok = false;
            }
            p += written;
            left -= written;
        }
    }
    CloseHandle(h);
    // Another process that has the file open for a moment (a second run
    // reading it before it takes the lock, a virus scanner) makes Windows
    // refuse the replace; it is tried again for up to two seconds.
    for (int attempt = 0; ok; ++attempt) {
        if (MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            break;
        }
        failure = GetLastError();
        if ((failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION) ||
            attempt >= 100) {
            ok = false;
            break;
        }
        Sleep(20);
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        SetError(error, "cannot write " + Utf8(target) + ": " + SystemMessage(failure));
    }
    return ok;
}

FileLock::~FileLock() {
    Release();
}

bool FileLock::Held() const {
    return m_handle != nullptr;
}

void FileLock::Release() {
    if (m_handle != nullptr) {
        CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
}

void FileLock::RemoveAndRelease() {
    if (m_handle != nullptr) {
        DeleteFileW(FsPath(m_path).c_str());
    }
    Release();
}

FileLock::Result FileLock::Acquire(const std::string& path, bool readOnly, std::string* error) {
    Release();
    const fs::path target = ResolveFsPath(FsPath(path));
    m_path = Utf8(target);
    // Windows will not rename over a file that any handle holds open, and the
    // holder replaces the state file by a rename. So the lock is a companion
    // file opened without sharing, which goes away when its handle closes.
    fs::path lockPath = target;
    lockPath += L".lock";
    HANDLE h = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Access denied: the last holder's companion is still being deleted.
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) {
            return Result::Busy;
        }
        SetError(error, "cannot lock " + m_path + ": " + SystemMessage(code));
        return Result::Failed;
    }
    bool created = false;
    if (!readOnly) {
        HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            CloseHandle(h);
            SetError(error, "cannot open " + m_path + ": " + SystemMessage(code));
            return Result::Failed;
        }
        created = GetLastError() != ERROR_ALREADY_EXISTS;
        CloseHandle(file);
    }
    m_handle = h;
    m_created = created;
    return Result::Locked;
}

#else

namespace {

std::string ErrnoMessage(int code) {
    return std::strerror(code);
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A writer holds its temporary's lock until it is done with it.
bool RemoveIfUnheld(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    bool removed = false;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
        removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace

bool IsReadOnlyFile(const std::string& path) {
    const std::string target = ResolveLinks(path);
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        return false;
    }
    // The permission bits count for root too, who passes every access test.
    return (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0;
}

bool ReadFileContents(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string contents;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        contents.append(buffer, size_t(n));
    }
    ::close(fd);
    if (ok) {
        text = std::move(contents);
    }
    return ok;
}

bool ReplaceFileContents(const std::string& path, const std::vector<FilePart>& parts,
                         std::string* error) {
    const std::string target = ResolveLinks(path);
    const fs::path folder = TemporaryFolder(FsPath(target));
    RemoveStaleTemporaries(folder);
    std::string temp = Utf8(folder / FsPath(std::string(TEMP_PREFIX) + "XXXXXX" + TEMP_SUFFIX));
    const int fd = ::mkostemps(temp.data(), int(sizeof TEMP_SUFFIX - 1), O_CLOEXEC);
    if (fd < 0) {
        SetError(error,
                 "cannot create a temporary file beside " + target + ": " + ErrnoMessage(errno));
        return false;
    }
    // Held until the rename, so that no other run takes it for a dead one's.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    struct stat st;
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
    bool ok = ::fchmod(fd, mode) == 0;
    for (size_t i = 0; ok && i < parts.size(); ++i) {
        ok = WriteAll(fd, parts[i].data, parts[i].size);
    }
    // No fsync: it would double the time of a small image write, and the
    // failures that matter here (a full disk, a killed process) leave the old
    // file in place without it.
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        failure = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        failure = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        SetError(error, "cannot write " + target + ": " + ErrnoMessage(failure));
    }
    return ok;
}

FileLock::~FileLock() {
    Release();
}

bool FileLock::Held() const {
    return m_fd >= 0;
}

void FileLock::Release() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void FileLock::RemoveAndRelease() {
    if (m_fd >= 0) {
        ::unlink(m_path.c_str());
    }
    Release();
}

FileLock::Result FileLock::Acquire(const std::string& path, bool readOnly, std::string* error) {
    Release();
    m_path = ResolveLinks(path);
    for (int attempt = 0; attempt < 10; ++attempt) {
        bool created = false;
        // Without O_NONBLOCK a FIFO's open would wait for a writer, past any stop.
        int fd = ::open(m_path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT && !readOnly) {
            fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
        }
        if (fd < 0) {
            SetError(error, "cannot open " + m_path + ": " + ErrnoMessage(errno));
            return Result::Failed;
        }
        // A FIFO, a device or a folder holds no state and no job, and reading
        // one could wait forever.
        if (struct stat opened; ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            SetError(error, m_path + " is not a regular file");
            return Result::Failed;
        }
        // flock, not fcntl: its lock belongs to this open file, so a second
        // open in the same process is refused as another process would be.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK) {
                return Result::Busy;
            }
            SetError(error, "cannot lock " + m_path + ": " + ErrnoMessage(code));
            return Result::Failed;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_fd = fd;
            m_created = created;
            return Result::Locked;
        }
        // Replaced or removed by the run that held it: lock the new one.
        ::close(fd);
    }
    SetError(error, "cannot lock " + m_path + ": it keeps being replaced");
    return Result::Failed;
}

#endif

FileLock::Result FileLock::AcquireWithin(const std::string& path, bool readOnly,
                                         std::chrono::milliseconds wait, std::string* error,
                                         const std::function<bool()>& stopped) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const Result result = Acquire(path, readOnly, error);
        if (result != Result::Busy || (stopped && stopped()) ||
            std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tarvex
