/*
 * Converts between the program's UTF-8 path text and the platform's paths, and holds the file
 * operations and locations that differ by platform. On Windows both conversions go through
 * WideFromUtf8 and Utf8FromWide, which measure the result first and then fill it; elsewhere the
 * bytes pass through unchanged. The functions keep no state between calls.
 */
#include "platform/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tarvex {

size_t FileNameStart(const std::string& path) {
#ifdef _WIN32
    const size_t cut = path.find_last_of("\\/");
#else
    const size_t cut = path.rfind('/');
#endif
    // For "/a/b.txt" the last separator is at 2, so the name starts at 3. A path ending in a
    // separator gives its own length, an empty name.
    return cut == std::string::npos ? 0 : cut + 1;
}

#ifdef _WIN32

// Through the platform's converter, which puts U+FFFD for what it cannot
// convert: the library's own conversion throws on such text, and a name that
// cannot be opened must be a message, never the end of the program.
std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(WideFromUtf8(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

std::wstring WideFromUtf8(const std::string& utf8) {
    // The converter treats a length of 0 as an error, so empty text is answered before it is
    // asked.
    if (utf8.empty()) {
        return {};
    }
    // Without a buffer the call only returns the length needed. The input length is passed
    // explicitly, so no terminator is counted or written; a result of 0 means failure and leaves
    // the text empty.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    }
    return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    // Measured because the lengths differ: a common Chinese character is one wide unit but three
    // bytes in UTF-8.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(size_t(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr,
                            nullptr);
    }
    return utf8;
}

// No flag allows copying, so a move to another volume fails instead of becoming a copy and a
// delete, which would not be one step.
bool ReplaceFileWith(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename() on Windows refuses to replace an existing file.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::filesystem::path UserStateDirectory() {
    // Read through the wide call so that a user folder with a Chinese name survives; an unset or
    // empty variable falls through to the profile folder.
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0') {
        return std::filesystem::path(local) / L"tarvex";
    }
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE");
        profile != nullptr && *profile != L'\0') {
        return std::filesystem::path(profile) / L"AppData" / L"Local" / L"tarvex";
    }
    return {};
}

bool FileNamesHaveCase() {
    return false;
}

#else

// Paths are bytes here: nothing to convert.
std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return path.native();
}

bool ReplaceFileWith(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::filesystem::path UserStateDirectory() {
    // Only an absolute value is taken: a relative one would move the state with the current
    // directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        return std::filesystem::path(state) / "tarvex";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".local" / "state" / "tarvex";
    }
    return {};
}

bool FileNamesHaveCase() {
    return true;
}

#endif

}  // namespace tarvex
