// Every test of a GoogleTest program starts with a state folder of its own,
// so that the job log and the serial ledger of one test (and of the
// programs it starts) never meet another's, nor the user's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

class StateHome : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        std::error_code ec;
#ifdef _WIN32
        const int pid = _getpid();
#else
        const int pid = int(::getpid());
#endif
        m_dir = fs::temp_directory_path(ec) /
                ("tarvex-state-" + std::to_string(pid) + "-" + std::to_string(++m_count));
        fs::remove_all(m_dir, ec);
        fs::create_directories(m_dir, ec);
#ifdef _WIN32
        _wputenv_s(L"LOCALAPPDATA", m_dir.wstring().c_str());
#else
        ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
#endif
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

  private:
    fs::path m_dir;
    int m_count = 0;
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StateHome);
    return true;
}();

}  // namespace
