/*
 * Runs a program through posix_spawn with stdout and stderr sent to two files in a scratch folder,
 * which WaitForErr polls and Wait reads once the child has ended. A child can be reaped only once,
 * so whichever of the two collects its status keeps it in m_status and sets m_reaped for the other
 * and for the destructor.
 */
#pragma once

// tarvex-cli started in the background on POSIX systems, for tests that
// signal it while it runs.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

// tarvex-cli started in the background, its output going to files that the
// test reads while it runs.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::filesystem::path& scratch)
        : m_out(scratch / "child-out.txt"), m_err(scratch / "child-err.txt") {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        // These pointers lead into the strings of `all`, which must stay alive and unchanged until
        // posix_spawn returns.
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        m_started =
            posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // The test for m_pid > 0 matters: kill with -1 would signal every process the user may
        // signal.
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_started; }

    // Waits until stderr holds `text` (or the child has ended).
    bool WaitForErr(const std::string& text) {
        // 6000 rounds of 10 ms give up after about a minute.
        for (int i = 0; i < 6000; ++i) {
            if (detail::ReadAll(m_err).find(text) != std::string::npos) {
                return true;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                m_status = status;
                // Reads once more, since the child may have written the text between the last read
                // and its end.
                return detail::ReadAll(m_err).find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Signal(int signal) { ::kill(m_pid, signal); }

    ProgramRun Wait() {
        if (!m_reaped) {
            ::waitpid(m_pid, &m_status, 0);
            m_reaped = true;
        }
        ProgramRun run;
        // A death by signal becomes 128 plus its number, as in shells: SIGINT, 2, gives 130.
        run.code = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
        run.out = detail::ReadAll(m_out);
        run.err = detail::ReadAll(m_err);
        return run;
    }

  private:
    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_reaped = false;
    int m_status = 0;
};
