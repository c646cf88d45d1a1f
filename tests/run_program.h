/*
 * Starts a child process with empty input and its two output streams sent to files, waits for it
 * to end, then reads the files back. Windows needs one quoted command line for CreateProcessW,
 * while the other branch passes an argument array to posix_spawn. The file names in `scratch` are
 * fixed, so runs that share a folder must follow one another.
 */
#pragma once

// Runs a program with arguments given as UTF-8 and collects its exit code and
// output, on Linux and on Windows alike (wide command line there, so Chinese
// arguments arrive as they are).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "platform/paths.h"

struct ProgramRun {
    // Stays -1 when the program could not be started; on POSIX it is also the result of a child
    // ended by a signal.
    int code = -1;
    std::string out;  // line ends as "\n" on every platform
    std::string err;
};

namespace detail {

// Drops each carriage return, also one that stands alone, and gives an empty string when the file
// cannot be opened.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    std::string plain;
    for (char c : s) {
        if (c != '\r') {
            plain += c;
        }
    }
    return plain;
}

}  // namespace detail

// Output goes through files in `scratch` so that nothing can fill a pipe.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& scratch) {
    const std::filesystem::path outPath = scratch / "stdout.txt";
    const std::filesystem::path errPath = scratch / "stderr.txt";
    ProgramRun run;
#ifdef _WIN32
    std::wstring commandLine;
    auto quote = [&commandLine](const std::string& arg) {
        // The quoting rules that CommandLineToArgvW undoes.
        const std::wstring wide = tarvex::WideFromUtf8(arg);
        commandLine += L'"';
        size_t backslashes = 0;
        for (wchar_t c : wide) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes are special only before a quote. For a\"b one is pending, so 1 * 2 + 1 =
            // 3 are written before the quote; for a\b the single one is written unchanged.
            commandLine.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            commandLine += c;
        }
        // The closing quote follows, so trailing backslashes are doubled: an argument ending in
        // one gets two, and the quote still ends the argument.
        commandLine.append(backslashes * 2, L'\\');
        commandLine += L'"';
        commandLine += L' ';
    };
    quote(program);
    for (const std::string& arg : args) {
        quote(arg);
    }
    // The TRUE makes the three handles inheritable; the child receives them only because
    // CreateProcessW is also told to inherit.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring wideProgram = tarvex::WideFromUtf8(program);
    // CreateProcessW may write into the command line, hence data() on a mutable string.
    if (CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        run.code = int(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The array borrows the strings' own buffers, so `program` and `args` must outlive the spawn
    // call. It starts with the program and ends with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so `program` has to be a usable path.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
#endif
    run.out = detail::ReadAll(outPath);
    run.err = detail::ReadAll(errPath);
    return run;
}
