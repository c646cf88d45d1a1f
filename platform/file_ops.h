#pragma once

// The few file operations that differ between platforms: the tool's files are
// replaced as a whole, never rewritten in place, and a state file shared by
// several runs is locked while one run uses it. Paths are UTF-8.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tarvex {

// The file a path stands for, symbolic links followed; the path itself when it
// does not exist (or when its links cannot be followed).
std::string ResolveLinks(const std::string& path);

// The file exists and may not be written: no write permission bit, or no
// write access for this process.
bool IsReadOnlyFile(const std::string& path);

struct FilePart {
    const void* data = nullptr;
    size_t size = 0;
};

// Reads the whole file into `text`. The handle is never inherited by a child
// process started meanwhile: on Windows a file that any process holds open
// cannot be replaced, so a handle leaked into a long-running child would make
// every later ReplaceFileContents of it fail.
bool ReadFileContents(const std::string& path, std::string& text);

// Writes `parts` one after another into a new temporary file beside the file
// `path` resolves to, then puts it in that file's place in one step, keeping
// the old file's permissions. On any failure the old file stays as it was,
// the temporary is removed and `error` says what failed.
bool ReplaceFileContents(const std::string& path, const std::vector<FilePart>& parts,
                         std::string* error);

// An exclusive lock on a file for as long as the object lives. The file is
// created (empty) when it does not exist.
class FileLock {
  public:
    enum class Result { Locked, Busy, Failed };

    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Locks the file `path` resolves to without waiting: Busy when another
    // holder has it. `readOnly` opens the file for reading only (a read-only
    // file can still be locked then).
    Result Acquire(const std::string& path, bool readOnly, std::string* error);
    // Acquire, tried again while another holder has it, for up to `wait` or
    // until `stopped` says so; Busy then.
    Result AcquireWithin(const std::string& path, bool readOnly, std::chrono::milliseconds wait,
                         std::string* error, const std::function<bool()>& stopped = {});

    // Whether Acquire made the file.
    bool Created() const { return m_created; }
    // Removes the file while still holding the lock, then releases it.
    void RemoveAndRelease();
    void Release();
    bool Held() const;

  private:
    std::string m_path;
    bool m_created = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace tarvex
