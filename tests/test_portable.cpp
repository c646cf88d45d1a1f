// The core as the Windows build must prove it: files with Chinese names, the
// CRC, whole jobs against the simulated programmer, the simulator's state
// file; on Windows also the Win32 HID transport against a double of the
// driver and the device-event window. Runs on Linux and under wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "firmware/firmware_update.h"
#include "image/image_buffer.h"
#include "image/image_file.h"
#include "job/jobs.h"
#include "link/link.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/text_forms.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a folder of its own whose name holds Chinese characters and a blank, so every
// path the tests use has to survive the conversion between UTF-8 and the platform's form. Names go
// in and paths come out as UTF-8, as the code under test takes them.
class ChineseFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps test runs at the same time out of each other's folders.
        // PathFromUtf8 is needed because Windows reads a narrow string in a path by its code page,
        // not as UTF-8.
        m_dir = fs::temp_directory_path() / PathFromUtf8("固件 测试 " + std::to_string(random()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error code form does not throw, so a folder that cannot be removed, for instance
        // because a file in it is still open on Windows, does not fail the test.
        fs::remove_all(m_dir, ec);
    }

    // A file in the test's folder, by its UTF-8 name; returns its UTF-8 path.
    std::string Write(const std::string& name, const std::string& content) const {
        // Binary mode keeps Windows from turning each "\n" into "\r\n", which would change the
        // .BIN content. The stream closes as the function returns, so the file is complete before
        // the caller opens it.
        std::ofstream out(m_dir / PathFromUtf8(name), std::ios::binary);
        out << content;
        return Utf8FromPath(m_dir / PathFromUtf8(name));
    }
    // Gives the path without creating anything, so it also serves for files that must be missing
    // or that the code under test creates.
    std::string PathOf(const std::string& name) const {
        return Utf8FromPath(m_dir / PathFromUtf8(name));
    }

    fs::path m_dir;
};

}  // namespace

// A hex file brings its own address: 0x0800 shifted up 16 bits plus 0x0010 gives 0x08000010. A
// binary file has none and takes the address handed to the loader.
TEST_F(ChineseFiles, LoadHexAndBin) {
    // Extended address 0x0800, then 4 bytes at 0x0010 and the end.
    const std::string hex =
        ":020000040800F2\n"
        ":0400100001020304E2\n"
        ":00000001FF\n";
    // The broken row differs from the good data line only in its checksum. The bytes 04 00 10 00
    // 01 02 03 04 add up to 0x1E, so the line must end in E2; E3 has to be refused. The .BIN
    // content is built with an explicit length because it holds a zero byte, where a C string
    // would end.
    const struct {
        const char* name;
        std::string content;
        const char* extension;
        bool ok;
        uint32_t loadAddress;
        Bytes bytes;
    } rows[] = {
        {"固件.hex", hex, "hex", true, 0x08000010, {1, 2, 3, 4}},
        {"程序 (二).BIN",
         std::string("\x55\xAA\x00\xFF\x7E", 5),
         "BIN",
         true,
         0x08004000,
         {0x55, 0xAA, 0x00, 0xFF, 0x7E}},
        {"坏的.hex", ":0400100001020304E3\n:00000001FF\n", "hex", false, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Write(row.name, row.content);
        auto storage = std::make_unique<ImageStorage>();
        ImageBuffer& image = storage->image();
        const LoadOutcome outcome = LoadImageFile(path, row.extension, 0x08004000, image);
        ASSERT_EQ(outcome.ok, row.ok) << outcome.message;
        // A refused file is checked for its message only; what the buffer holds afterwards is left
        // open.
        if (!row.ok) {
            EXPECT_EQ(outcome.message, MSG_LOAD_FAILED);
            continue;
        }
        EXPECT_EQ(image.loadAddress, row.loadAddress);
        EXPECT_EQ(Bytes(image.data, image.data + image.length), row.bytes);
    }
}

TEST_F(ChineseFiles, MissingFilesDoNotLoad) {
    for (const char* name : {"没有.hex", "没有.bin"}) {
        SCOPED_TRACE(name);
        auto storage = std::make_unique<ImageStorage>();
        const LoadOutcome outcome =
            LoadImageFile(PathOf(name), ExtensionOfName(name), 0x08000000, storage->image());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, MSG_LOAD_FAILED);
    }
}

// crc32_words counts 32-bit words, starts from 0xFFFFFFFF and applies no final inversion. That is
// why a word of all ones gives 0: it cancels the start value, and zero stays zero through the
// remaining steps.
TEST(Crc, CheckValues) {
    const struct {
        const char* name;
        std::string bytes;
        uint32_t crc;
    } rows[] = {
        {"no words", "", 0xFFFFFFFF},
        {"zero word", std::string(4, '\0'), 0xC704DD7B},
        {"all ones", std::string(4, '\xFF'), 0x00000000},
        {"abcd", "abcd", 0xA62F1C36},
        {"abcdefgh", "abcdefgh", 0x18C4859C},
        {"01..08", "\x01\x02\x03\x04\x05\x06\x07\x08", 0xA3141BDA},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The image storage gives no alignment guarantee to a caller's pointer.
        const std::string shifted = "\x5A" + row.bytes;
        // Stepping over the added 0x5A puts the data one byte past the start of the string's
        // buffer, so code that relied on word alignment would be exercised here.
        const auto* data = reinterpret_cast<const uint8_t*>(shifted.data()) + 1;
        // Bytes become words: the 8 bytes of "abcdefgh" make 2. The row lengths must be multiples
        // of 4, as the division would drop a remainder.
        EXPECT_EQ(crc32_words(data, uint32_t(row.bytes.size() / 4)), row.crc);
    }
}

// Reports, job files and messages compare these bytes: eight digits always,
// the digits' case by variant, the prefix in lower case in both.
TEST(TextForms, HexCaseWidthAndQuotes) {
    const struct {
        uint32_t value;
        const char* lower;
        const char* upper;
    } rows[] = {
        {0, "0x00000000", "0x00000000"},
        {0xABC, "0x00000abc", "0x00000ABC"},
        {0x0800ABCD, "0x0800abcd", "0x0800ABCD"},
        {0xFFFFFFFF, "0xffffffff", "0xFFFFFFFF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lower);
        EXPECT_EQ(Hex32(row.value), row.lower);
        EXPECT_EQ(Hex32Upper(row.value), row.upper);
    }
    EXPECT_EQ(Quoted("a b"), "'a b'");
    EXPECT_EQ(Quoted(""), "''");
    EXPECT_EQ(DoubleQuoted("image.path"), "\"image.path\"");
    // The length is given because of the zero byte inside: two characters in, four out with the
    // quotes. A version that went through a C string would stop at the zero.
    EXPECT_EQ(DoubleQuoted(std::string("\0x", 2)), std::string("\"\0x\"", 4));
}

// Runs a full cycle on one simulated programmer: download, a second connection that reads the job
// back, then a firmware update. The shared pointer keeps the programmer's storage while the links
// come and go.
TEST(SimulatedProgrammer, DownloadConnectReadAndFirmwareUpdate) {
    auto sim = std::make_shared<SimProgrammer>();
    // 1001 is not a multiple of 4 on purpose: the job has to pad it to 1004.
    Bytes image(1001);
    for (size_t i = 0; i < image.size(); ++i) {
        // 7 has no factor in common with 256, so the values 3, 10, 17 and so on repeat only after
        // 256 bytes, and a shifted or swapped piece of the image shows.
        image[i] = uint8_t(i * 7 + 3);
    }
    {
        // The inner scope ends this link before the second one is opened below.
        ProgrammerLink link(SimProgrammer::Connect(sim));
        RecordingSink sink;
        const ConnectReadResult read = ConnectReadThread(link, sink);
        ASSERT_TRUE(read.outcome.ok) << read.outcome.message;

        DownloadInputs inputs;
        inputs.image = image;
        inputs.loadAddress = 0x08004000;
        inputs.fileName = "固件.hex";
        inputs.series = 1;
        inputs.version = read.version;
        inputs.clock = [] { return JobTime{2024, 2, 29, 13, 14, 15}; };
        const DownloadResult result = DownloadJob(link, inputs, sink);
        ASSERT_TRUE(result.outcome.ok) << result.outcome.message;
        EXPECT_EQ(result.outcome.message, MSG_DOWNLOAD_DONE);
        EXPECT_EQ(result.name, "固件.hex");
    }
    // The programmer holds the padded image and the name in GBK.
    const Bytes storage = sim->Storage();
    Bytes padded = image;
    // Three bytes of 0xFF fill the image up to 1004, the length the view must show further down.
    padded.resize(PaddedLength(uint32_t(image.size())), 0xFF);
    EXPECT_TRUE(std::equal(padded.begin(), padded.end(), storage.begin()));
    const Bytes gbkName = {0xB9, 0xCC, 0xBC, 0xFE, '.', 'h', 'e', 'x', 0};
    EXPECT_TRUE(std::equal(gbkName.begin(), gbkName.end(), storage.begin() + STORE_JOB_NAME));

    // A new connection reads the job back as the window shows it.
    ProgrammerLink link(SimProgrammer::Connect(sim));
    RecordingSink sink;
    const ConnectReadResult read = ConnectReadThread(link, sink);
    ASSERT_TRUE(read.outcome.ok) << read.outcome.message;
    ASSERT_TRUE(read.jobRead);
    EXPECT_EQ(read.name, "固件.hex");
    const std::vector<JobViewRow> rows = JobViewRows(read.name, read.record, read.version);
    std::vector<std::string> texts;
    for (const JobViewRow& row : rows) {
        texts.push_back(row.label + "=" + row.value);
    }
    for (const char* expected : {"名称=固件.hex", "类型=STM32F1XX", "地址=0x08004000", "长度=1004",
                                 "时间=2024/02/29 13:14:15"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }

    const FirmwareImage firmware = CarriedFirmware();
    const FirmwareUpdateResult update = FirmwareUpdate(link, firmware, read.firmwareVersion, sink);
    ASSERT_TRUE(update.outcome.ok) << update.outcome.message;
    EXPECT_EQ(update.outcome.message, MSG_FIRMWARE_DONE);
    const Bytes area = sim->FirmwareArea();
    // The size is asserted first because std::equal would read past the end of a shorter area.
    ASSERT_GE(area.size(), firmware.size);
    EXPECT_TRUE(std::equal(firmware.data, firmware.data + firmware.size, area.begin()));
    EXPECT_EQ(sim->FirmwareVersionWord(), firmware.Version());
}

TEST_F(ChineseFiles, SimStateFileKeepsTheProgrammer) {
    const std::string state = PathOf("编程器 状态.state");
    SimProgrammer first;
    first.SetVersion(0x1005);
    first.WriteStorage(STORE_JOB_NAME, {0xB9, 0xCC, 0xBC, 0xFE, 0});
    ASSERT_TRUE(first.Save(state));
    // Saving again replaces the file that is there.
    first.WriteStorage(0, {1, 2, 3, 4});
    ASSERT_TRUE(first.Save(state));

    // This one starts from its own defaults, so the version and storage compared below can only
    // have come from the file.
    SimProgrammer second;
    std::string error;
    ASSERT_TRUE(second.Load(state, &error)) << error;
    EXPECT_EQ(second.Version(), 0x1005u);
    EXPECT_EQ(second.Storage(), first.Storage());
    // No file with ".tmp" added to the state file's name may be left once Save has returned.
    EXPECT_FALSE(fs::exists(PathFromUtf8(state + ".tmp")));
}

// The run that holds a state file replaces it when it saves; a second run is
// kept out until the first lets go.
TEST_F(ChineseFiles, LockedStateFileIsReplacedByItsHolderOnly) {
    const std::string state = PathOf("编程器.state");
    FileLock held;
    std::string error;
    ASSERT_EQ(held.Acquire(state, false, &error), FileLock::Result::Locked) << error;
    EXPECT_TRUE(held.Created());

    FileLock other;
    EXPECT_EQ(other.Acquire(state, false, &error), FileLock::Result::Busy);

    SimProgrammer sim;
    sim.WriteStorage(0, {1, 2, 3, 4});
    ASSERT_TRUE(sim.Save(state, &error)) << error;
    // The first save replaces the file that Acquire created, the second the file that the first
    // save left. Both must work while the lock is held.
    ASSERT_TRUE(sim.Save(state, &error)) << error;
    SimProgrammer back;
    ASSERT_TRUE(back.Load(state, &error)) << error;
    EXPECT_EQ(back.Storage(), sim.Storage());

    held.Release();
    ASSERT_EQ(other.Acquire(state, false, &error), FileLock::Result::Locked) << error;
    // The file already exists by now, so the second holder must not report having created it.
    EXPECT_FALSE(other.Created());
}

// Points the platform's own variable at a directory with Chinese characters, asks for the state
// directory, and puts the variable back before checking, so that later tests in this process see
// the old environment.
TEST(UserStateDirectory, TarvexInTheUsersOwnDirectory) {
#ifdef _WIN32
    const char* variable = "LOCALAPPDATA";
    const std::string base = "C:\\用户\\某人\\AppData\\Local";
    const std::wstring wideVariable = WideFromUtf8(variable);
    const wchar_t* old = _wgetenv(wideVariable.c_str());
    // The value is copied before the variable is changed, as the pointer may no longer be valid
    // after that.
    const std::wstring saved = old ? old : L"";
    _wputenv_s(wideVariable.c_str(), WideFromUtf8(base).c_str());
    const std::string expected = base + "\\tarvex";
#else
    const char* variable = "XDG_STATE_HOME";
    const std::string base = "/home/某人/.local/state";
    const char* old = std::getenv(variable);
    const std::string saved = old ? old : "";
    setenv(variable, base.c_str(), 1);
    const std::string expected = base + "/tarvex";
#endif
    const std::string directory = Utf8FromPath(UserStateDirectory());
#ifdef _WIN32
    _wputenv_s(wideVariable.c_str(), saved.c_str());
#else
    // old is only tested against null here; its text comes from saved, since setenv may have
    // invalidated what it pointed to. A variable that was not set is removed again instead of
    // being left empty.
    if (old) {
        setenv(variable, saved.c_str(), 1);
    } else {
        unsetenv(variable);
    }
#endif
    EXPECT_EQ(directory, expected);
}
