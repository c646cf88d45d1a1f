/*
 * Handles the program's text at its edges: arguments come in as UTF-8, and stored text goes out
 * with its control characters spelled in hex. The Windows and POSIX halves define the same
 * functions, while TerminalSafe is shared and works on bytes alone.
 */
#include "platform/console.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <io.h>
// clang-format on

#include <cstdio>

#include "platform/paths.h"
#else
#include <unistd.h>
#endif

#include <cstdint>

namespace tarvex {

#ifdef _WIN32

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Falls back to the narrow arguments; with argc 0 there is no program name to skip, and
        // argv + 1 would lie past the end.
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(Utf8FromWide(wide[i]));
    }
    // CommandLineToArgvW returns one block for the whole array, freed only after each string has
    // been converted.
    LocalFree(wide);
    return args;
}

void UseUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

bool StdinIsTerminal() {
    // _isatty promises just a nonzero value for a terminal, so the test is against 0, not 1.
    return _isatty(_fileno(stdin)) != 0;
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

#else

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseUtf8Console() {}

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

#endif

std::string TerminalSafe(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    const auto escape = [&](uint8_t byte) {
        safe += "\\x";
        safe += kDigits[byte >> 4];
        safe += kDigits[byte & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t byte = uint8_t(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            // ESC, 0x1B, comes out as the four characters \x1b; newline and tab are below 0x20 too
            // and are escaped likewise.
            escape(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
                   uint8_t(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: CSI (U+009B) alone starts an escape sequence.
            escape(byte);
            // Steps over the second byte, so the loop does not visit it again: C2 9B becomes
            // \xc2\x9b, while C2 A9 is copied unchanged.
            escape(uint8_t(text[++i]));
        } else {
            safe += char(byte);
        }
    }
    return safe;
}

}  // namespace tarvex
