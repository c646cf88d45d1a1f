// tarvex-cli over a job whose folder and files have names of any script, as a
// separate process (under wine in code page 936, as a Chinese Windows has it):
// saved, opened, downloaded, reopened and downloaded again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "run_program.h"

#ifdef _WIN32
#include <windows.h>
#endif

using tarvex::PathFromUtf8;
using tarvex::Utf8FromPath;

namespace {

std::string CliPath() {
    std::string path = TARVEX_CLI_PATH;
#ifdef _WIN32
    // The build names the program by its Linux path; wine's drive Z: is "/".
    if (!path.empty() && path[0] == '/') {
        // Only a path with a leading slash is changed, so "/build/tarvex-cli" becomes
        // "Z:/build/tarvex-cli" while a path that already has a drive letter is kept.
        path = "Z:" + path;
    }
#endif
    return path;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct NamesCase {
    const char* name;
    const char* folder;
    const char* image;
    const char* job;
};

class CliPaths : public ::testing::TestWithParam<NamesCase> {
  protected:
    void SetUp() override {
#ifdef _WIN32
        // Checked only when the variable is set. A mismatch ends SetUp before any folder is made
        // and skips the test body; TearDown still runs, with m_root empty.
        if (const char* acp = std::getenv("TARVEX_EXPECT_ACP")) {
            ASSERT_EQ(GetACP(), UINT(std::stoul(acp)));
        }
#endif
        std::random_device random;
        m_root = std::filesystem::temp_directory_path() /
                 PathFromUtf8("tarvex paths " + std::to_string(random()));
        m_dir = m_root / PathFromUtf8(GetParam().folder);
        // Makes m_root and every level below it, as a case's folder may be nested:
        // "Users/张三/Desktop" needs three.
        std::filesystem::create_directories(m_dir);
        std::filesystem::copy_file(PathFromUtf8(TARVEX_TEST_DATA "/hex_app.hex"),
                                   m_dir / PathFromUtf8(GetParam().image));
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a file that can't be removed from throwing out of
        // TearDown.
        std::filesystem::remove_all(m_root, ec);
    }

    std::string File(const std::string& name) const {
        return Utf8FromPath(m_dir / PathFromUtf8(name));
    }

    ProgramRun Cli(const std::vector<std::string>& args) const {
        return RunProgram(CliPath(), args, m_root);
    }

    std::filesystem::path m_root;
    std::filesystem::path m_dir;
};

TEST_P(CliPaths, JobSavedDownloadedAndReopened) {
    const std::string image = File(GetParam().image);
    const std::string job = File(GetParam().job);
    const std::string state = File("编程器.state");
    const std::string log = File("日志.jsonl");

    const ProgramRun made = Cli({"job", "new", job, image, "--series", "STM32F1XX", "--count", "10",
                                 "--rolling", "08004000,1,1,4,le"});
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_TRUE(std::filesystem::exists(PathFromUtf8(job)));

    // Each pass is a new process, so the second one gets 11 … 20 only if the first wrote the
    // advanced number back to the job file. With ten numbers a run from 1, two runs leave 21 as
    // the next serial.
    for (const char* range : {"1 … 10", "11 … 20"}) {
        const ProgramRun download =
            Cli({"--simulate", "--sim-storage", state, "--log", log, "download", "--job", job});
        ASSERT_EQ(download.code, 0) << download.err;
        EXPECT_TRUE(Has(download.out, "文件数据下载完毕\n")) << download.out;
        EXPECT_TRUE(Has(download.out, range)) << download.out;
    }

    const ProgramRun shown = Cli({"--json", "job", "show", job});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_TRUE(Has(shown.out, "\"image_matches\":true")) << shown.out;
    EXPECT_TRUE(Has(shown.out, "\"next_serial\":21")) << shown.out;

    // The programmer's state, reopened by a new process, holds the image.
    const ProgramRun info = Cli({"--simulate", "--sim-storage", state, "info"});
    ASSERT_EQ(info.code, 0) << info.err;
    // The closing newline makes the match reach the end of the name, so one cut short or followed
    // by stray bytes fails.
    EXPECT_TRUE(Has(info.out, std::string("名称: ") + GetParam().image + "\n")) << info.out;

    std::ifstream in(PathFromUtf8(log), std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_TRUE(Has(line, "\"ok\":true")) << line;
    }
    // The loop above passes over a log that doesn't exist, so this count is what proves the file
    // was written under its Chinese name: one line for each download.
    EXPECT_EQ(lines, 2);
}

// The first two cases use characters that code page 936 has. "Ø" in the third has no place there,
// so a path that went through the ANSI code page would lose it. The first field becomes the test's
// name and so must be ASCII letters or digits, and unique.
INSTANTIATE_TEST_SUITE_P(
    Names, CliPaths,
    ::testing::Values(NamesCase{"ChineseFolderAndNames", "产线", "固件.hex", "产线.tarvexjob"},
                      NamesCase{"ChineseUsersDesktop", "Users/张三/Desktop", "程序.hex",
                                "作业.tarvexjob"},
                      NamesCase{"OutsideTheCodePage", "Ørsted", "café.hex", "línea.tarvexjob"}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

}  // namespace
