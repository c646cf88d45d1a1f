#pragma once

#include <filesystem>
#include <string>

namespace tarvex {

// The program keeps every path as UTF-8 text; these turn one into the
// platform's own (wide characters on Windows, where the narrow calls would
// take the ANSI code page and lose Chinese names) and back.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// Where the file name part of a path starts: after its last folder separator
// ('\\' and '/' on Windows, '/' only elsewhere, where a '\\' is part of a
// name), or 0.
size_t FileNameStart(const std::string& path);

// Moves `from` over `to` in one step, replacing `to` when it exists.
bool ReplaceFileWith(const std::filesystem::path& from, const std::filesystem::path& to);

// The per-user directory for the program's own state and logs, not created:
// %LOCALAPPDATA%\tarvex on Windows, $XDG_STATE_HOME/tarvex or
// ~/.local/state/tarvex elsewhere. Empty when the environment names no home.
std::filesystem::path UserStateDirectory();

// Whether file names are told apart by the case of their letters, as the
// platform's file systems do by default (Windows: no).
bool FileNamesHaveCase();

#ifdef _WIN32
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
#endif

}  // namespace tarvex
