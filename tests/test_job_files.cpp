// Job files as the command line writes and rewrites them: every file written
// reads back, whatever the image's type; other tools' members come back as
// they were written; and files are replaced through short temporaries that a
// killed run's successor clears away.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli_in_process.h"
#include "job/job_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "test_support.h"

using namespace tarvex;
using namespace tarvex::cli;
using namespace tarvex::testing;
using tarvex::testing::TempDir;
using tarvex::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name) {
    return std::string(TARVEX_TEST_DATA) + "/cortexm/" + name;
}

class JobFileImages : public ::testing::Test {
  protected:
    // A copy of a fixture under `name`, in the job's folder.
    std::string Image(const std::string& fixture, const std::string& name) {
        const std::string path = m_dir.File(name);
        fs::copy_file(PathFromUtf8(Fixture(fixture)), PathFromUtf8(path),
                      fs::copy_options::overwrite_existing);
        return path;
    }

    // Whether every command that takes a job file takes this one.
    void ExpectReadable(const std::string& where) {
        std::string error;
        const auto job = ReadJobFile(m_job, error);
        EXPECT_TRUE(job) << where << ": " << error;
        EXPECT_TRUE(ReserveSerials(m_job, 1, error)) << where << ": " << error;
        EXPECT_EQ(Cli({"job", "show", m_job}).code, EXIT_DONE) << where;
    }

    TempDir m_dir;
    std::string m_job = m_dir.File("line.tarvexjob");
};

}  // namespace

// The reader takes the image by its content, then its name, as `job new` does.
TEST_F(JobFileImages, NewJobOfEveryTypeReadsBack) {
    const struct {
        const char* fixture;
        const char* name;
        std::vector<std::string> options;
        std::optional<uint32_t> binAddress;
    } rows[] = {
        {"app.hex", "app.hex", {}, std::nullopt},
        {"app.elf", "app.elf", {}, std::nullopt},
        {"app.elf", "app.axf", {}, std::nullopt},
        {"app.srec", "app.srec", {}, std::nullopt},
        {"app.s19", "app.s19", {}, std::nullopt},
        {"app.s37", "app.mot", {}, std::nullopt},
        {"app.srec", "firmware", {}, std::nullopt},  // no extension: the content tells
        {"app.bin", "app.bin", {"--address", "08004000"}, 0x08004000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(PathFromUtf8(m_job));
        const std::string image = Image(row.fixture, row.name);
        std::vector<std::string> args{"job", "new", m_job, image};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const CliRun made = Cli(args);
        ASSERT_EQ(made.code, EXIT_DONE) << made.err;
        ExpectReadable(row.name);
        std::string error;
        EXPECT_EQ(ReadJobFile(m_job, error).value_or(JobFile{}).binAddress, row.binAddress);
    }
}

// A new image for a job is taken only when the job then still reads.
TEST_F(JobFileImages, RepinWritesOnlyAJobThatReadsBack) {
    const std::string hex = Image("app.hex", "app.hex");
    const std::string bin = Image("app.bin", "app.bin");
    const std::string other = Image("app.bin", "other.bin");
    const std::string elf = Image("app.elf", "app.elf");
    ASSERT_EQ(Cli({"job", "new", m_job, hex}).code, EXIT_DONE);
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool taken;
        const char* inError;
        std::optional<uint32_t> binAddress;  // after the step
    } steps[] = {
        {"HEX to BIN without an address", {bin}, false, "--address", std::nullopt},
        {"HEX to BIN with one", {bin, "--address", "0x08010000"}, true, "", 0x08010000},
        {"BIN to BIN keeps the address", {other}, true, "", 0x08010000},
        {"BIN to ELF with an address",
         {elf, "--address", "08000000"},
         false,
         "only for a BIN",
         0x08010000},
        {"a bad address", {bin, "--address", "123456789"}, false, "--address", 0x08010000},
        {"BIN back to HEX", {hex}, true, "", std::nullopt},
        {"the job's own image again", {}, true, "", std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = ReadText(m_job);
        std::vector<std::string> args{"job", "repin", m_job};
        args.insert(args.end(), step.args.begin(), step.args.end());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.code == EXIT_DONE, step.taken) << run.err;
        if (!step.taken) {
            EXPECT_TRUE(Has(run.err, step.inError)) << run.err;
            EXPECT_EQ(ReadText(m_job), before);
        }
        ExpectReadable(step.name);
        std::string error;
        EXPECT_EQ(ReadJobFile(m_job, error).value_or(JobFile{}).binAddress, step.binAddress)
            << error;
    }
}

TEST_F(JobFileImages, WriteRefusesAJobThatWouldNotReadBack) {
    JobFile job;
    std::string error;
    ASSERT_TRUE(PinImage(m_job, Image("app.bin", "app.bin"), job, error)) << error;
    EXPECT_FALSE(WriteNewJobFile(m_job, job, error));
    EXPECT_TRUE(Has(error, "\"bin_address\" is needed")) << error;
    EXPECT_FALSE(fs::exists(PathFromUtf8(m_job)));
    job.binAddress = 0x08000000;
    EXPECT_TRUE(WriteNewJobFile(m_job, job, error)) << error;
}

#ifndef _WIN32
// Only POSIX names can hold bytes that are no UTF-8.
TEST_F(JobFileImages, ImageNameThatIsNotUtf8IsRefused) {
    const std::string odd = Image("app.hex", "fw\xB9\xCC.hex");  // GBK, not UTF-8
    const CliRun made = Cli({"job", "new", m_job, odd});
    EXPECT_NE(made.code, EXIT_DONE);
    EXPECT_TRUE(Has(made.err, "not valid UTF-8")) << made.err;
    EXPECT_FALSE(fs::exists(PathFromUtf8(m_job)));

    ASSERT_EQ(Cli({"job", "new", m_job, Image("app.hex", "app.hex")}).code, EXIT_DONE);
    const std::string before = ReadText(m_job);
    const CliRun repinned = Cli({"job", "repin", m_job, odd});
    EXPECT_NE(repinned.code, EXIT_DONE);
    EXPECT_TRUE(Has(repinned.err, "not valid UTF-8")) << repinned.err;
    EXPECT_EQ(ReadText(m_job), before);
}
#endif

// ---- other tools' members

namespace {

class KeptMembers : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string image = m_dir.File("app.hex");
        fs::copy_file(PathFromUtf8(Fixture("app.hex")), PathFromUtf8(image));
        ASSERT_EQ(
            Cli({"job", "new", m_job, image, "--count", "10", "--rolling", "0807FF00,1,1,4,le"})
                .code,
            EXIT_DONE);
        m_made = ReadText(m_job);
    }

    // The file as made, with `members` added at the top, after "format".
    std::string WithMembers(const std::string& members) const {
        std::string text = m_made;
        const size_t at = text.find('\n') + 1;
        return text.insert(at, "  " + members + ",\n");
    }

    TempDir m_dir;
    std::string m_job = m_dir.File("line.tarvexjob");
    std::string m_made;
};

}  // namespace

TEST_F(KeptMembers, NumbersComeBackAsWritten) {
    const std::vector<std::string> numbers = {
        "123456789012345678901234567890", "1E5", "-0", "0.1000", "2.5e-3", "-9223372036854775809",
        "18446744073709551615",           "42"};
    std::string members = "\"station\": {\"numbers\": [";
    for (size_t i = 0; i < numbers.size(); ++i) {
        members += (i ? ", " : "") + numbers[i];
    }
    members += "], \"big\": 123456789012345678901234567890}, \"scale\": 1E5";
    WriteFile(m_job, WithMembers(members));

    std::string error;
    ASSERT_TRUE(ReserveSerials(m_job, 2, error)) << error;
    ASSERT_EQ(Cli({"job", "repin", m_job}).code, EXIT_DONE);
    const std::string after = ReadText(m_job);
    for (const std::string& number : numbers) {
        EXPECT_TRUE(Has(after, " " + number + ",\n") || Has(after, " " + number + "\n"))
            << number << "\n"
            << after;
    }
    EXPECT_TRUE(Has(after, "\"big\": 123456789012345678901234567890\n")) << after;
    EXPECT_TRUE(Has(after, "\"scale\": 1E5,")) << after;
    EXPECT_TRUE(Has(after, "\"next_serial\": 21\n")) << after;

    // Tarvex's own numbers are whole numbers, however they are written.
    const struct {
        const char* next;
        bool taken;
    } own[] = {{"1E1", false}, {"10.0", false}, {"-0", true}, {"7", true}};
    for (const auto& row : own) {
        std::string text = m_made;
        text.replace(text.find("\"next_serial\": 1\n"), 17,
                     std::string("\"next_serial\": ") + row.next + "\n");
        WriteFile(m_job, text);
        EXPECT_EQ(ReadJobFile(m_job, error).has_value(), row.taken) << row.next << ": " << error;
        if (!row.taken) {
            EXPECT_TRUE(Has(error, "\"next_serial\" must be a whole number")) << error;
        }
    }
}

TEST_F(KeptMembers, MemberNamedTwiceIsRefused) {
    const struct {
        std::string members;
        const char* inError;  // empty: accepted
    } rows[] = {
        {"\"next_serial\": 500", "\"next_serial\" appears more than once"},
        {"\"note\": 1, \"note\": 2", "\"note\" appears more than once"},
        {"\"station\": {\"line\": 1, \"line\": 2}", "\"station.line\" appears more than once"},
        {"\"log\": [{\"at\": 1}, {\"at\": 2, \"at\": 3}]", "\"log[1].at\" appears more than once"},
        // One name in two objects is two members.
        {"\"station\": {\"path\": \"a\", \"size\": 1}, \"other\": {\"path\": \"b\"}", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.members);
        WriteFile(m_job, WithMembers(row.members));
        const std::string before = ReadText(m_job);
        std::string error;
        const bool accepted = *row.inError == '\0';
        EXPECT_EQ(ReadJobFile(m_job, error).has_value(), accepted) << error;
        EXPECT_EQ(ReserveSerials(m_job, 1, error).has_value(), accepted) << error;
        if (!accepted) {
            EXPECT_TRUE(Has(error, row.inError)) << error;
            EXPECT_EQ(error.rfind(m_job, 0), 0u) << error;
            EXPECT_EQ(ReadText(m_job), before);
        }
    }
}

// ---- replacing a file

namespace {

void Age(const std::string& path, std::chrono::minutes age) {
    fs::last_write_time(PathFromUtf8(path), fs::file_time_type::clock::now() - age);
}

}  // namespace

// The temporary's name does not grow with the target's, so a name of the
// longest length a file system allows can still be replaced.
TEST(ReplaceFile, NamesUpToTheLimit) {
    TempDir dir;
    for (const size_t length : {size_t(243), size_t(244), size_t(250), size_t(255)}) {
        SCOPED_TRACE(length);
        const std::string path = dir.File(std::string(length - 4, 'n') + ".bin");
        for (const char* text : {"one", "two"}) {
            std::string error;
            ASSERT_TRUE(ReplaceFileContents(path, {{text, 3}}, &error)) << error;
            EXPECT_EQ(ReadText(path), text);
        }
    }
#ifndef _WIN32
    // A job file's lock is the file itself here, so a job file of 255 bytes works.
    const std::string image = dir.File("app.hex");
    fs::copy_file(PathFromUtf8(Fixture("app.hex")), PathFromUtf8(image));
    const std::string job = dir.File(std::string(245, 'j') + ".tarvexjob");
    ASSERT_EQ(
        Cli({"job", "new", job, image, "--count", "5", "--rolling", "0807FF00,1,1,4,le"}).code,
        EXIT_DONE);
    std::string error;
    EXPECT_TRUE(ReserveSerials(job, 1, error)) << error;
#endif
    // Nothing is left behind.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(Utf8FromPath(entry.path().filename()).find(".tarvex-"), std::string::npos)
            << Utf8FromPath(entry.path());
    }
}

// What a killed run left is cleared by the next write in its folder; a live
// run's temporary and files that only look alike are not.
TEST(ReplaceFile, StaleTemporariesAreRemoved) {
    TempDir dir;
    const std::string stale = dir.File(".tarvex-Ab12cD.tmp");
    const std::string fresh = dir.File(".tarvex-Zz9999.tmp");
    const std::string held = dir.File(".tarvex-held00.tmp");
    const std::string unlike = dir.File(".tarvex-notes.txt");
    const std::string longer = dir.File(".tarvex-Ab12cDe.tmp");
    const std::string mine = dir.File("notes.tmp");
    for (const std::string& path : {stale, fresh, held, unlike, longer, mine}) {
        WriteFile(path, "x");
        if (path != fresh) {
            Age(path, std::chrono::minutes(90));
        }
    }
#ifdef _WIN32
    // A writer holds its temporary open, without letting it be deleted.
    std::ofstream writer(PathFromUtf8(held), std::ios::app);
#else
    // A writer holds its temporary's lock.
    FileLock writer;
    std::string lockError;
    ASSERT_EQ(writer.Acquire(held, true, &lockError), FileLock::Result::Locked) << lockError;
#endif
    std::string error;
    ASSERT_TRUE(ReplaceFileContents(dir.File("state.bin"), {{"abc", 3}}, &error)) << error;
    EXPECT_FALSE(fs::exists(PathFromUtf8(stale)));
    for (const std::string& path : {fresh, held, unlike, longer, mine}) {
        EXPECT_TRUE(fs::exists(PathFromUtf8(path))) << path;
    }
}
