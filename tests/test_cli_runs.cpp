// tarvex-cli as a user runs it: a separate process, arguments and file names
// in Chinese, the simulated programmer. On Windows this runs under wine and
// proves the Unicode command line, the wide paths and the UTF-8 output.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/firmware_update.h"
#include "image/image_buffer.h"
#include "image/image_file.h"
#include "job/jobs.h"
#include "platform/paths.h"
#include "run_program.h"

#ifndef _WIN32
#include <signal.h>

#include "child_process.h"
#endif

using tarvex::PathFromUtf8;
using tarvex::Utf8FromPath;

namespace {

std::string CliPath() {
    std::string path = TARVEX_CLI_PATH;
#ifdef _WIN32
    // The build names the program by its Linux path; wine's drive Z: is "/".
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
#endif
    return path;
}

class CliRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() /
                PathFromUtf8("tarvex 测试 " + std::to_string(random()));
        std::filesystem::create_directories(m_dir);
        const std::filesystem::path data = PathFromUtf8(TARVEX_TEST_DATA);
        std::filesystem::copy_file(data / "hex_app.hex", m_dir / PathFromUtf8("固件.hex"));
        std::filesystem::copy_file(data / "bin_app.bin", m_dir / PathFromUtf8("程序.bin"));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::string File(const std::string& name) const {
        return Utf8FromPath(m_dir / PathFromUtf8(name));
    }

    ProgramRun Cli(const std::vector<std::string>& args) const {
        return RunProgram(CliPath(), args, m_dir);
    }

    // Exchanges of a connect-time read of the default simulated programmer.
    int ConnectReadExchanges() const {
        const ProgramRun run = Cli({"--simulate", "info", "--json"});
        const std::string key = "\"exchanges\":";
        size_t at = run.out.find(key);
        EXPECT_NE(at, std::string::npos) << run.out;
        if (at == std::string::npos) {
            return 0;
        }
        at = run.out.find_first_not_of(' ', at + key.size());
        const size_t end = run.out.find_first_not_of("0123456789", at);
        EXPECT_GT(end, at) << run.out;
        return end > at ? std::stoi(run.out.substr(at, end - at)) : 0;
    }

    std::filesystem::path m_dir;
};

std::string Crc(const std::string& path, const std::string& extension, uint32_t address) {
    auto storage = std::make_unique<tarvex::ImageStorage>();
    tarvex::ImageBuffer& image = storage->image();
    const tarvex::LoadOutcome outcome = tarvex::LoadImageFile(path, extension, address, image);
    EXPECT_TRUE(outcome.ok) << path;
    const uint32_t padded = tarvex::PaddedLength(image.length);
    std::fill(image.data + image.length, image.data + padded, uint8_t(0xFF));
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", tarvex::crc32_words(image.data, padded / 4));
    return text;
}

}  // namespace

TEST_F(CliRuns, ImageOfFilesWithChineseNames) {
    const struct {
        const char* name;
        std::vector<std::string> extra;
        const char* type;
        const char* address;
        uint32_t loadAddress;
    } rows[] = {
        {"固件.hex", {}, "hex", "0x08000000", 0x08000000},
        {"程序.bin", {"--address", "08004000"}, "bin", "0x08004000", 0x08004000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"image", File(row.name)};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("file: " + File(row.name) + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string("type: ") + row.type + "\n"), std::string::npos);
        EXPECT_NE(run.out.find(std::string("load address: ") + row.address + "\n"),
                  std::string::npos);
        const std::string extension = std::string(row.type);
        EXPECT_NE(run.out.find("crc32: " + Crc(File(row.name), extension, row.loadAddress) + "\n"),
                  std::string::npos)
            << run.out;
    }
}

// An ELF file (here with a name that says nothing) lists the segments it
// contributed; other types have none to list.
TEST_F(CliRuns, ImageListsElfSegments) {
    std::filesystem::copy_file(PathFromUtf8(TARVEX_TEST_DATA "/cortexm/app.elf"),
                               m_dir / PathFromUtf8("固件"));
    const std::string segments =
        "segment: 0x08000000 236\n"
        "segment: 0x080000ec 108\n"
        "segment: 0x08000800 16\n";
    const ProgramRun verbose = Cli({"image", File("固件"), "--verbose"});
    EXPECT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_NE(verbose.out.find("type: elf\nload address: 0x08000000\nlength: 2064\n"),
              std::string::npos)
        << verbose.out;
    EXPECT_NE(verbose.out.find("crc32: 0x214d65ed\n" + segments), std::string::npos) << verbose.out;

    const ProgramRun plain = Cli({"image", File("固件")});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out.find("segment:"), std::string::npos) << plain.out;

    const ProgramRun json = Cli({"image", File("固件"), "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find("\"segments\":[{\"address\":134217728,\"length\":236},"
                            "{\"address\":134217964,\"length\":108},"
                            "{\"address\":134219776,\"length\":16}]"),
              std::string::npos)
        << json.out;

    const ProgramRun hex = Cli({"image", File("固件.hex"), "--verbose", "--json"});
    EXPECT_EQ(hex.code, 0) << hex.err;
    // One shape per command: a HEX file has no segments to list.
    EXPECT_NE(hex.out.find("\"segments\":null"), std::string::npos) << hex.out;
}

TEST_F(CliRuns, MissingChineseFileDoesNotLoad) {
    const ProgramRun run = Cli({"image", File("没有.hex")});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, std::string(tarvex::MSG_LOAD_FAILED) + "\nfile not found\n");
}

TEST_F(CliRuns, DownloadThenInfoThroughSimStorage) {
    const std::string state = File("编程器.state");
    const ProgramRun download = Cli({"--simulate", "--sim-storage", state, "download",
                                     File("固件.hex"), "--series", "STM32F1XX"});
    ASSERT_EQ(download.code, 0) << download.err;
    EXPECT_NE(download.out.find("文件数据下载完毕\n"), std::string::npos) << download.out;
    EXPECT_NE(download.out.find("名称: 固件.hex\n"), std::string::npos) << download.out;
    EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(state)));

    // A new process, a new simulated programmer: only the state file carries the job.
    const ProgramRun info = Cli({"--simulate", "--sim-storage", state, "info"});
    ASSERT_EQ(info.code, 0) << info.err;
    for (const char* line : {"名称: 固件.hex\n", "类型: STM32F1XX\n", "地址: 0x08000000\n",
                             "长度: 56\n", "设置: |校验数据|擦除扇区\n"}) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    }

    // Without the state file a run starts from an erased programmer.
    const ProgramRun fresh = Cli({"--simulate", "info"});
    EXPECT_EQ(fresh.code, 0);
    EXPECT_EQ(fresh.out.find("固件.hex"), std::string::npos) << fresh.out;
}

TEST_F(CliRuns, EverySimulatedFaultGivesItsMessage) {
    const int connect = ConnectReadExchanges();
    ASSERT_GT(connect, 0);
    const int chunks = 2;  // 56 bytes of hex_app.hex in 32-byte chunks
    const struct {
        const char* kind;
        int exchange;
        const char* message;
    } rows[] = {
        {"write", 1, "版本信息读取失败 错误码:01"},
        {"write", connect + 1, "数据下载失败 错误码:01"},
        // From the image erase on the programmer is left without a whole job.
        {"read", connect + 2, "数据下载失败 错误码:05,编程器中已没有完整的作业"},
        // From the record write on the job area is erased again, if it can be.
        {"status", connect + 3, "数据下载失败 错误码:09,作业区已擦除,编程器中没有作业"},
        {"unplug", connect + 5,
         "数据下载失败 错误码:13,编程器中的作业可能看似完整,实际并不完整,必须重新下载"},
        {"crc", connect + 5 + chunks, "数据校验错误,作业区已擦除,编程器中没有作业"},
    };
    for (const auto& row : rows) {
        const std::string fault = std::string(row.kind) + ":" + std::to_string(row.exchange);
        SCOPED_TRACE(fault);
        const ProgramRun run = Cli({"--simulate", "--sim-fault", fault, "download", "--series",
                                    "STM32F0XX", File("固件.hex")});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, std::string(row.message) + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(CliRuns, FirmwareUpdate) {
    const ProgramRun run = Cli({"--simulate", "firmware-update", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "固件更新完成\n");
}

#ifdef _WIN32
// The Win32 enumeration runs for real: wine has HID devices but never a
// programmer. (On Linux `list` would open a programmer that happens to be
// attached, which tests never do.)
TEST_F(CliRuns, ListWithoutProgrammer) {
    const ProgramRun run = Cli({"list"});
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.err,
              "no programmer found (USB 0484:1001, or no access to it); --simulate uses a "
              "simulated one\n");
}
#endif

#ifndef _WIN32
// Ctrl+C, SIGINT and SIGTERM: the first cancels every programmer's job after
// its current exchange, the second ends the program at once.
namespace {

std::vector<std::string> LogLines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::istringstream text(detail::ReadAll(log));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> FileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(Utf8FromPath(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class CliStops : public CliRuns {
  protected:
    void SetUp() override {
        CliRuns::SetUp();
        // 64 KB: 2048 chunks, long enough to be stopped in the middle.
        std::vector<char> bytes(64 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = char(i * 7 + 1);
        }
        std::ofstream(m_dir / "big.bin", std::ios::binary).write(bytes.data(), bytes.size());
        m_states = m_dir / "states";
        m_log = m_dir / "jobs.jsonl";
    }

    // A download of big.bin on `count` simulated programmers kept in states/.
    std::vector<std::string> Download(int count, int latencyUs) const {
        std::vector<std::string> args{"--simulate",
                                      "--sim-count",
                                      std::to_string(count),
                                      "--sim-storage",
                                      Utf8FromPath(m_states),
                                      "--sim-latency-us",
                                      std::to_string(latencyUs),
                                      "--log",
                                      Utf8FromPath(m_log),
                                      "--trace",
                                      "download",
                                      "--series",
                                      "STM32F0XX",
                                      Utf8FromPath(m_dir / "big.bin")};
        if (count > 1) {
            args.push_back("--all");
        }
        return args;
    }

    std::filesystem::path m_states;
    std::filesystem::path m_log;
};

TEST_F(CliStops, FirstSignalCancelsEveryProgrammerCleanly) {
    const char* const kCancelledCleared = "下载已取消,作业区已擦除,编程器中没有作业";
    const struct {
        const char* name;
        int signal;
        int count;
        int latencyUs;
        const char* waitFor;  // on stderr from every programmer, before the signal
        const char* message;
        bool jobGone;
    } rows[] = {
        // The connect-time read is under way: the stored job is left alone.
        {"SIGINT before the download", SIGINT, 1, 100000, "> 00 20",
         tarvex::MSG_DOWNLOAD_NOT_STARTED, false},
        // The new record has gone out: the job area is erased again.
        {"SIGINT while downloading", SIGINT, 1, 1000, "> 00 12", kCancelledCleared, true},
        {"SIGTERM while downloading on three", SIGTERM, 3, 1000, "> 00 12", kCancelledCleared,
         true},
        // A closed terminal or a lost SSH link.
        {"SIGHUP while downloading", SIGHUP, 1, 1000, "> 00 12", kCancelledCleared, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(m_states);
        std::filesystem::remove(m_log);
        // A folder, so that one programmer's state goes into it too.
        std::filesystem::create_directories(m_states);
        // Every programmer holds a job first.
        const std::vector<std::string> prepare = {"--simulate",
                                                  "--sim-count",
                                                  std::to_string(row.count),
                                                  "--sim-storage",
                                                  Utf8FromPath(m_states),
                                                  "--no-log",
                                                  "download",
                                                  "--series",
                                                  "STM32F0XX",
                                                  File("固件.hex"),
                                                  "--all"};
        ASSERT_EQ(Cli(prepare).code, 0);

        Child child(CliPath(), Download(row.count, row.latencyUs), m_dir);
        ASSERT_TRUE(child.Started());
        if (row.count == 1) {
            ASSERT_TRUE(child.WaitForErr(row.waitFor));
        }
        // The programmers run side by side, each at its own pace.
        for (int i = 0; row.count > 1 && i < row.count; ++i) {
            ASSERT_TRUE(child.WaitForErr("sim:" + std::to_string(i) + " " + row.waitFor));
        }
        child.Signal(row.signal);
        const ProgramRun run = child.Wait();
        EXPECT_EQ(run.code, 130) << run.err;
        // Each programmer says where it stopped, and its log line says the same.
        if (row.count == 1) {
            EXPECT_NE(run.out.find(row.message), std::string::npos) << run.out;
        } else {
            for (int i = 0; i < row.count; ++i) {
                EXPECT_NE(run.out.find("sim:" + std::to_string(i) + "  FAILED  " + row.message),
                          std::string::npos)
                    << run.out;
            }
        }
        const std::vector<std::string> lines = LogLines(m_log);
        ASSERT_EQ(lines.size(), size_t(row.count));
        for (std::string line : lines) {
            line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
            EXPECT_NE(line.find("\"ok\":false"), std::string::npos) << line;
            EXPECT_NE(line.find(row.message), std::string::npos) << line;
        }
        // The state files are all there is: saved whole, nothing temporary left.
        std::vector<std::string> expected;
        for (int i = 0; i < row.count; ++i) {
            expected.push_back("sim-" + std::to_string(i) + ".state");
        }
        EXPECT_EQ(FileNames(m_states), expected);
        // What they hold is what each programmer was told.
        const ProgramRun info = Cli({"--simulate", "--sim-count", std::to_string(row.count),
                                     "--sim-storage", Utf8FromPath(m_states), "info", "--all"});
        EXPECT_EQ(info.out.find("名称: 固件.hex") == std::string::npos, row.jobGone) << info.out;
    }
}

TEST_F(CliStops, FirstSignalCancelsAFirmwareUpdate) {
    Child child(CliPath(),
                {"--simulate", "--sim-storage", Utf8FromPath(m_dir / "p.state"), "--sim-latency-us",
                 "1000", "--log", Utf8FromPath(m_log), "--trace", "firmware-update", "--yes"},
                m_dir);
    ASSERT_TRUE(child.Started());
    // The firmware area is erased and its first chunk written.
    ASSERT_TRUE(child.WaitForErr("> 00 32"));
    child.Signal(SIGINT);
    const ProgramRun run = child.Wait();
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_NE(run.out.find(tarvex::MSG_FIRMWARE_CANCELLED), std::string::npos) << run.out;
    const std::vector<std::string> lines = LogLines(m_log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(tarvex::MSG_FIRMWARE_CANCELLED), std::string::npos) << lines[0];
    EXPECT_TRUE(std::filesystem::exists(m_dir / "p.state"));
}

TEST_F(CliStops, SecondSignalEndsAtOnce) {
    // Half a second of latency per exchange. Stopped once the new record is
    // on its way, the graceful end waits for that exchange and then erases the
    // job area again (a whole exchange more) before it writes the log line;
    // ended at once, there is none.
    Child child(CliPath(), Download(1, 500000), m_dir);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForErr("> 00 12"));
    child.Signal(SIGINT);
    // Apart, so that the two are not merged into one pending signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child.Signal(SIGINT);
    const ProgramRun run = child.Wait();
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_TRUE(LogLines(m_log).empty());
}
#endif
