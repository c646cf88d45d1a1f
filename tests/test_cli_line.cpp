// tarvex-cli on several programmers, verify, the job log and the JSON shape
// of every command.
#include <chrono>
#include <cstring>
#include <map>

#include "job/sha256.h"
#include "ledger/ledger.h"
#include "test_cli.h"

namespace {

// A row of a table shows by its name in GoogleTest's messages.
template <typename Row>
requires requires(const Row& row) {
    // The constraint limits the printer to types with a member called name. Without it the
    // template would offer itself for other types declared in this namespace as well.
    row.name;
}
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the same unnamed
// namespace as the row types of the tables below.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// A BIN file of `size` bytes, each `seed` plus its offset.
std::string MakeBin(const TempDir& dir, const std::string& name, int size, int seed) {
    std::string bytes;
    for (int i = 0; i < size; ++i) {
        // The value wraps at 256, so a longer file repeats its pattern: 4096 bytes hold the same
        // 256 bytes 16 times. Two files of equal size and different seeds differ in each byte,
        // which the "other content" case of verify builds on.
        bytes += char(seed + i);
    }
    WriteFile(dir.File(name), bytes);
    return dir.File(name);
}

// The lines of a job log; one that is no JSON object stands as {"unparsed": line}.
std::vector<Json> LogLines(const std::string& path) {
    std::vector<Json> lines;
    // A log that does not exist gives an empty list, not an error, so a test can count the lines
    // of a file before anything has written to it.
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            continue;
        }
        // Parsing is told not to throw. A damaged line turns into an object with the text under
        // "unparsed", so the test can show the line itself in its failure message.
        Json entry = Json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object()) {
            entry = Json{{"unparsed", line}};
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

// Hashes the file as it is at the time of the call. LogHashesTheBytesLoaded depends on this: it
// calls the function before and after the file is replaced.
std::string Sha256Hex(const std::string& path) {
    return Sha256OfFile(path);
}

std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    // A value that is no object yields an empty list, so that a comparison with the expected keys
    // fails with a readable message.
    if (object.is_object()) {
        for (const auto& item : object.items()) {
            keys.push_back(item.key());
        }
    }
    return keys;
}

// A date and time as ISO 8601 writes them (seconds and their fraction, and
// the zone, may be left out), and one that the calendar and the clock have.
bool IsIsoTime(const std::string& text) {
    // The one reading position, shared by both helpers below. They move it past what they accept,
    // and the text is valid only if it ends up at the very end.
    size_t at = 0;
    // `width` digits at `at`, as a number; -1 when they are not there.
    const auto digits = [&text, &at](size_t width) {
        int value = 0;
        // Stops at the first character that is no digit and leaves the position there. The caller
        // sees -1, and the final check turns this into a refusal.
        for (size_t end = at + width; at < end; ++at) {
            if (at >= text.size() || text[at] < '0' || text[at] > '9') {
                return -1;
            }
            value = value * 10 + (text[at] - '0');
        }
        return value;
    };
    // Consumes the character only if it is the one asked for, so a failed try costs nothing and
    // another character can be tried at the same place.
    const auto next = [&text, &at](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    const int year = digits(4);
    // A missing separator makes the field -1 without reading digits. The fields after it go on
    // being tried, which does no harm, because a single negative value is enough to refuse the
    // text at the end.
    const int month = next('-') ? digits(2) : -1;
    const int day = next('-') ? digits(2) : -1;
    const int hour = next('T') ? digits(2) : -1;
    const int minute = next(':') ? digits(2) : -1;
    int second = 0;
    // Without a second colon the seconds count as 0, so "2024-05-01T10:00" is accepted. A fraction
    // is looked for only after seconds.
    if (next(':')) {
        second = digits(2);
        // A fraction has one digit at least.
        if (next('.')) {
            if (digits(1) < 0) {
                return false;
            }
            // The loop takes the remaining digits of the fraction one at a time. It ends at the
            // first other character, which is left for the zone.
            while (digits(1) >= 0) {
            }
        }
    }
    int zoneHours = 0;
    int zoneMinutes = 0;
    // Z is tried first and means an offset of zero; with neither Z nor a sign the offset stays
    // zero too. The sign itself is not kept, since just the size of the offset is checked.
    if (!next('Z') && (next('+') || next('-'))) {
        zoneHours = digits(2);
        // The result is ignored because the colon is optional: +08:00 and +0800 both pass.
        next(':');
        zoneMinutes = digits(2);
    }
    // This has to come before the date is built: a -1 converted to unsigned would no longer be
    // recognisable as a missing field. Text left over after the zone is refused here as well.
    if (at != text.size() || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 ||
        second < 0 || zoneHours < 0 || zoneMinutes < 0) {
        return false;
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(unsigned(month)),
                                           std::chrono::day(unsigned(day))};
    // The calendar type knows the length of each month, so 2023-02-29 is refused and 2024-02-29 is
    // not. Seconds stop at 59, and the zone's hours at 14.
    return date.ok() && hour < 24 && minute < 60 && second < 60 && zoneHours <= 14 &&
           zoneMinutes < 60;
}

}  // namespace

// Four programmers in parallel; one refuses a write, one is pulled out during
// the image. Each gets its own result, and only those two fail.
TEST(CliLine, ProductionLine) {
    TempDir dir;
    // 256 bytes in 8 chunks makes 32 bytes a chunk. The exchange numbers of the faults and the
    // totals checked below are built on this size.
    const std::string bin = MakeBin(dir, "app.bin", 256, 1);  // 8 chunks
    // A fault is written as kind, exchange number and programmer. On a fresh programmer exchanges
    // 1 to 5 read its state and 6 to 9 prepare the job, so sim:1 fails just before the image,
    // while exchange 12 on sim:2 is the third of the eight chunks.
    const Args sim{"--simulate",    "--sim-count",           "4",
                   "--sim-storage", dir.File("programmers"), "--sim-fault",
                   "write:9@1",     "--sim-fault",           "unplug:12@2"};
    // Copies the first five arguments, up to and including the storage path. An argument put in
    // front of the faults means adjusting this number, or the later runs would lose the path or
    // bring a fault along.
    const Args stored(sim.begin(), sim.begin() + 5);  // the same programmers, without faults
    const CliRun run = Cli(sim + Args{"download", "--series", "STM32F0XX", bin, "--all", "--json"});
    EXPECT_EQ(run.code, EXIT_FAILED);
    const Json o = run.Parsed();
    EXPECT_EQ(o.at("ok"), false);
    EXPECT_TRUE(o.at("error").is_null());
    const Json results = o.at("results");
    ASSERT_EQ(ArraySize(results), 4u) << run.out;
    const std::vector<std::string> messages{"文件数据下载完毕", "数据下载失败 错误码:10" + kCleared,
                                            "数据下载失败 错误码:13" + kNotWhole,
                                            "文件数据下载完毕"};
    // Three states: null where the job succeeded and nothing was cleared, true where the erase
    // after the failure got through, false where it was tried on a programmer that was already
    // gone.
    const std::vector<Json> cleared{nullptr, true, false, nullptr};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("sim:" + std::to_string(i));
        const Json& r = results[i];
        const bool ok = i == 0 || i == 3;
        EXPECT_EQ(r.at("device"), "sim:" + std::to_string(i));
        EXPECT_EQ(r.at("message"), messages[i]);
        EXPECT_EQ(r.at("ok"), ok);
        EXPECT_EQ(r.at("job_complete"), ok);
        EXPECT_EQ(r.at("job_area_cleared"), cleared[i]);
        EXPECT_EQ(ArraySize(r.at("rows")), ok ? 9u : 0u);
    }
    // Connect read (5 on a fresh programmer), 4 before the image, 8 chunks, CRC, read back 2.
    EXPECT_EQ(results[0].at("exchanges"), 5 + 4 + 8 + 1 + 2);
    // The two that failed try to erase the job area once more.
    EXPECT_EQ(results[1].at("exchanges"), 9 + 1);
    // The erase attempt counts as an exchange even though the programmer no longer answers, hence
    // 12 + 1.
    EXPECT_EQ(results[2].at("exchanges"), 12 + 1);

    // Each kept its own state: the two that failed do not hold the image; the
    // one still reached holds no job at all.
    const CliRun check = Cli(stored + Args{"verify", bin, "--all", "--json"});
    EXPECT_EQ(check.code, EXIT_FAILED);
    const Json verdicts = check.Parsed().at("results");
    ASSERT_EQ(ArraySize(verdicts), 4u) << check.out;
    // The verdicts follow from where each run stopped. sim:1 had its job area erased, so it has no
    // job; sim:2 vanished in the middle of the image, so a job is described there whose content is
    // incomplete.
    EXPECT_EQ(verdicts[0].at("verdict"), "match");
    EXPECT_EQ(verdicts[1].at("verdict"), "no_job");
    EXPECT_EQ(verdicts[2].at("verdict"), "other_content");
    EXPECT_EQ(verdicts[3].at("verdict"), "match");

    // The two picked by path, without faults now: all prepared.
    const CliRun again = Cli(stored + Args{"--device", "sim:1", "--device", "SIM:2", "download",
                                           "--series", "STM32F0XX", bin, "--json"});
    // The second programmer was named "SIM:2" in capitals, so this also shows that case does not
    // matter in a device path.
    EXPECT_EQ(again.code, EXIT_DONE);
    EXPECT_EQ(ArraySize(again.Parsed().at("results")), 2u);
    // With the two repaired, the same verify that failed before now succeeds on the four together.
    EXPECT_EQ(Cli(stored + Args{"verify", bin, "--all"}).code, EXIT_DONE);

    // info --all and list name each programmer's job.
    const Json infos = Cli(stored + Args{"info", "--all", "--json"}).Parsed().at("results");
    EXPECT_EQ(ArraySize(infos), 4u);
    for (const Json& info : infos) {
        EXPECT_EQ(Row(info, "名称"), "app.bin");
    }
    const CliRun list = Cli(stored + Args{"list"});
    EXPECT_EQ(Count(list.out, "job \"app.bin\""), 4) << list.out;

    // None of the named ones present.
    EXPECT_EQ(Cli(stored + Args{"--device", "sim:7", "--device", "sim:8", "download", "--series",
                                "STM32F0XX", bin})
                  .code,
              EXIT_NO_PROGRAMMER);
}

// Without --json: live lines on a terminal, then one line per programmer and a summary.
TEST(CliLine, ProductionLineText) {
    TempDir dir;
    const std::string bin = MakeBin(dir, "app.bin", 64, 7);
    // The final argument makes Cli behave as if on a terminal, which brings out the live lines on
    // standard error. The fault hits just the middle one of the three programmers.
    const CliRun run = Cli({"--simulate", "--sim-count", "3", "--sim-fault", "status:7@1",
                            "--no-log", "download", "--series", "STM32F0XX", bin, "--all"},
                           true);
    EXPECT_EQ(run.code, EXIT_FAILED);
    // The text is compared in full, so none of the live drawing, its escape sequences included,
    // may end up on standard output.
    EXPECT_EQ(run.out,
              "sim:0  ok  文件数据下载完毕\n"
              "sim:1  FAILED  数据下载失败 错误码:06,编程器中已没有完整的作业\n"
              "sim:2  ok  文件数据下载完毕\n"
              "2 of 3 programmers prepared, 1 failed\n");
    // The live lines end showing every result.
    const size_t at = run.err.rfind("\x1b[3A");
    const std::string last = at == std::string::npos ? run.err : run.err.substr(at);
    EXPECT_TRUE(Contains(last, "sim:1") && Contains(last, "数据下载失败 错误码:06") &&
                Count(last, "100% 文件数据下载完毕") == 2)
        << run.err;
}

namespace {

// One row of the verify table. An empty `stored` means that no download comes first, and an empty
// `fault` that the programmer answers normally. The message is only the beginning of the expected
// text.
struct VerifyCase {
    const char* name;
    std::string stored;   // what was downloaded: a, b (longer), c (other bytes)
    std::string address;  // its BIN address
    std::string fault;    // during verify
    int code;
    std::string verdict;
    std::string message;
};

class CliVerify : public ::testing::TestWithParam<VerifyCase> {};

// verify reads the job and asks for one CRC; it writes nothing.
TEST_P(CliVerify, ComparesAndChangesNothing) {
    const VerifyCase& c = GetParam();
    TempDir dir;
    // The sizes are not multiples of 4 on purpose. The lengths compared are the padded ones: 99
    // becomes 100 and 101 becomes 104, the figures in the "other length" row. The third file has
    // the size of the first, so that only its content can give it away.
    const std::string a = MakeBin(dir, "a.bin", 99, 3);
    const std::map<std::string, std::string> files{
        {"a", a}, {"b", MakeBin(dir, "b.bin", 101, 3)}, {"c", MakeBin(dir, "c.bin", 99, 4)}};
    const std::string state = dir.File("p.state");
    const Args sim{"--simulate", "--sim-storage", state, "--no-log"};
    // Without a download there is no state file: verify must not make one.
    std::string bytes;
    if (!c.stored.empty()) {
        ASSERT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", files.at(c.stored),
                                 "--address", c.address})
                      .code,
                  EXIT_DONE);
        // The state is kept from before the verify and compared byte for byte afterwards.
        bytes = ReadAll(state);
        ASSERT_NE(bytes, "<unreadable>");
    }

    // No --address is passed, so the file is taken at the default load address. That is why a job
    // stored at 0x08004000 is reported as having another address although its bytes are the same.
    Args args = sim + Args{"verify", a, "--json"};
    if (!c.fault.empty()) {
        args = args + Args{"--sim-fault", c.fault};
    }
    const CliRun run = Cli(args);
    EXPECT_EQ(run.code, c.code);
    const Json o = run.Result();
    EXPECT_EQ(o.at("verdict"), c.verdict);
    // Only the beginning is compared, because some messages go on with details such as the CRC
    // values.
    EXPECT_TRUE(StartsWith(Str(o.at("message")), c.message)) << run.out;
    EXPECT_EQ(o.at("ok"), c.code == EXIT_DONE);
    // The file's CRC is expected in each case, also without a stored job or when the programmer
    // stops answering, because it comes from the file alone.
    EXPECT_EQ(o.at("file_crc32"), LoadedByCore(a, DEFAULT_LOAD_ADDRESS).crc);

    if (c.stored.empty()) {
        EXPECT_FALSE(Exists(state)) << "verify made a state file";
    } else {
        const std::string after = ReadAll(state);
        // An unreadable file is ruled out first, so that a failure to read cannot pass for a
        // comparison.
        ASSERT_NE(after, "<unreadable>");
        EXPECT_TRUE(after == bytes) << "verify changed the programmer";
    }

    // The text form says the same on one line.
    const CliRun text = Cli(sim + Args{"verify", a});
    // The text run is made without the fault. In the row that has one the programmer holds the
    // right image, so this second verify has to succeed.
    EXPECT_EQ(text.code, c.fault.empty() ? c.code : EXIT_DONE);
    if (c.fault.empty()) {
        // The result line goes to standard output when the image matches and to standard error
        // otherwise.
        EXPECT_TRUE(StartsWith(c.code == EXIT_DONE ? text.out : text.err, c.message)) << text.err;
    }
}

// One row for each verdict. In the last one the fault is placed on exchange 5, the CRC request, so
// the reads before it succeed and the message has to name the step that failed.
INSTANTIATE_TEST_SUITE_P(
    Table, CliVerify,
    ::testing::Values(VerifyCase{"match", "a", "08000000", "", EXIT_DONE, "match",
                                 "the programmer holds this image"},
                      VerifyCase{"no job", "", "", "", EXIT_FAILED, "no_job", "no job stored"},
                      VerifyCase{"other address", "a", "0x08004000", "", EXIT_FAILED,
                                 "other_address",
                                 "other load address: stored 0x08004000, file 0x08000000"},
                      VerifyCase{"other length", "b", "08000000", "", EXIT_FAILED, "other_length",
                                 "other length: stored 104, file 100"},
                      VerifyCase{"other content", "c", "08000000", "", EXIT_FAILED, "other_content",
                                 "other content: stored CRC "},
                      VerifyCase{"programmer stops answering", "a", "08000000", "read:5",
                                 EXIT_FAILED, "failed", "CRC request failed: read of exchange 5"}),
    RowName{});

}  // namespace

// With several programmers each state file is locked, saved only when its
// programmer changed, and a save that fails fails only that programmer.
TEST(CliLine, SimStorageOfSeveralProgrammers) {
    TempDir dir;
    // With several simulated programmers the storage path is a folder with one state file each;
    // with a single one, as in the verify tests, the path is the file itself.
    const std::string folder = dir.File("line");
    const std::string state0 = folder + "/sim-0.state";
    const std::string state1 = folder + "/sim-1.state";
    const std::string log = dir.File("jobs.jsonl");
    const Args sim{"--simulate", "--sim-count", "2", "--sim-storage", folder, "--log", log};
    const std::string bin = MakeBin(dir, "app.bin", 64, 5);

    // Reading changes nothing: no state file is left.
    EXPECT_EQ(Cli(sim + Args{"info", "--all"}).code, EXIT_DONE);
    EXPECT_EQ(Cli(sim + Args{"info", "--all", "--check-firmware", "--json"}).code, EXIT_DONE);
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});

    // Only the programmer that was prepared gets its file.
    EXPECT_EQ(Cli(sim + Args{"--device", "sim:1", "download", "--series", "STM32F0XX", bin}).code,
              EXIT_DONE);
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"sim-1.state"});
    EXPECT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", bin, "--all"}).code, EXIT_DONE);
    // These two values are the baseline for the rest of the test: verify, info, the run that finds
    // a file in use and the run whose save fails must each leave both files as they are here.
    const std::string saved0 = Identity(state0);
    const std::string saved1 = Identity(state1);
    EXPECT_TRUE(saved0 != "<missing>" && saved1 != "<missing>");
    EXPECT_EQ(Cli(sim + Args{"verify", bin, "--all"}).code, EXIT_DONE);
    EXPECT_EQ(Cli(sim + Args{"info", "--all"}).code, EXIT_DONE);
    EXPECT_EQ(Identity(state0), saved0);
    EXPECT_EQ(Identity(state1), saved1);

    {
        // Another run holds one programmer's file: the batch changes nothing.
        FileLock other;
        // The lock is held by the test itself and is released at the end of the block, before the
        // next run needs the files.
        ASSERT_EQ(other.Acquire(state1, false, nullptr), FileLock::Result::Locked);
        const CliRun busy = Cli(sim + Args{"download", "--series", "STM32F0XX", bin, "--all"});
        EXPECT_EQ(busy.code, EXIT_FAILED);
        EXPECT_TRUE(Contains(busy.err, "sim-1.state is in use by another run")) << busy.err;
        // The file of sim:0 was free, yet it is unchanged too: the locks are needed before work
        // starts on either programmer.
        EXPECT_EQ(Identity(state0), saved0);
        EXPECT_EQ(Identity(state1), saved1);
    }

    // sim:0 is prepared but its file cannot be written; sim:1 refuses its
    // first exchange and so changes nothing. Both fail, each for its reason.
    std::error_code ec;
    // The earlier runs wrote to this log as well. Removing it leaves just the lines of the next
    // run to be counted; the error code keeps a failure from throwing.
    fs::remove(PathFromUtf8(log), ec);
    CliRun full;
    {
        // The limit makes the save of the state file fail, while the much shorter log lines still
        // fit. It ends with the block, so the checks that follow run without it; the result is
        // declared outside for that reason.
        FileSizeLimit limit(1024 * 1024);
        // The series differs from that of the stored job, so sim:0 really has a change to save.
        // The fault on the first exchange stops sim:1 before it changes anything.
        full = Cli(sim + Args{"--sim-fault", "write:1@1", "download", dir.File("app.bin"), "--all",
                              "--json", "--series", "STM32F1XX"});
    }
    EXPECT_EQ(full.code, EXIT_FAILED);
    const Json results = full.Parsed().at("results");
    ASSERT_EQ(ArraySize(results), 2u) << full.out;
    EXPECT_EQ(results[0].at("ok"), false);
    // The download itself went through on sim:0, but its result is turned into a failure with the
    // storage error as message, since the new state was not kept.
    EXPECT_TRUE(StartsWith(Str(results[0].at("message")), "--sim-storage: ")) << full.out;
    EXPECT_EQ(results[1].at("ok"), false);
    EXPECT_FALSE(StartsWith(Str(results[1].at("message")), "--sim-storage: ")) << full.out;
    EXPECT_EQ(Identity(state0), saved0);
    EXPECT_EQ(Identity(state1), saved1);
    // Beside the two old files nothing may remain, so a save that breaks off has to clean up
    // whatever it had begun to write.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"sim-0.state", "sim-1.state"}));
    // The log says what the run said, the failed save included.
    ASSERT_TRUE(Exists(log));
    std::vector<std::string> lines;
    for (const Json& entry : LogLines(log)) {
        ASSERT_FALSE(entry.contains("unparsed")) << Str(entry.at("unparsed"));
        lines.push_back(Str(entry.at("device")) + (entry.at("ok") == true ? " ok" : " failed"));
        if (entry.at("device") == "sim:0") {
            EXPECT_TRUE(StartsWith(Str(entry.at("message")), "--sim-storage: ")) << entry.dump();
        }
    }
    // The programmers work in parallel and write their lines as they finish, so the order is not
    // fixed and the list is sorted before it is compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"sim:0 failed", "sim:1 failed"}));
}

TEST(CliLine, JobLog) {
    TempDir dir;
    const std::string bin = MakeBin(dir, "应用.bin", 40, 9);
    const std::string log = dir.File("logs/jobs.jsonl");
    const Args sim{"--simulate", "--sim-storage", dir.File("p.state")};
    // The address of the rolling code lacks its leading zero, and the load address has the 0x
    // prefix. Both are read as hexadecimal, as the numbers in the log show further down.
    EXPECT_EQ(Cli(sim + Args{"--log", log, "download", bin, "--series", "STM32F2XX", "--count",
                             "12", "--rolling", "8001000,5,2,2,be", "--address", "0x08002000"})
                  .code,
              EXIT_DONE);
    EXPECT_EQ(Cli(sim + Args{"--log", log, "verify", bin, "--address", "8002000"}).code, EXIT_DONE);
    EXPECT_EQ(Cli(sim + Args{"--log", log, "firmware-update", "--yes"}).code, EXIT_DONE);
    // Naming a log and asking for none contradict each other, so the command is refused.
    EXPECT_EQ(Cli(sim + Args{"--log", log, "--no-log", "info"}).code, EXIT_FAILED);
    // The job is stored at 0x08002000, but this verify takes the file at the default address and
    // so fails. With --no-log it leaves no trace either.
    EXPECT_EQ(Cli(sim + Args{"--no-log", "verify", bin}).code, EXIT_FAILED);

    const std::vector<Json> lines = LogLines(log);
    // Three lines for five commands: the download, the first verify and the firmware update. The
    // last two wrote nothing.
    ASSERT_EQ(lines.size(), 3u);
    const Json& download = lines[0];
    // The full set of members is compared, so adding one to the log or dropping one has to be a
    // deliberate change here too.
    EXPECT_EQ(
        Keys(download),
        (std::vector<std::string>{
            "count_limit", "crc32",  "device",       "file",    "firmware_version", "identity",
            "kind",        "ledger", "ledger_range", "length",  "load_address",     "may_hold",
            "message",     "ok",     "options",      "outcome", "rolling",          "serials",
            "series",      "sha256", "time",         "version"}));
    // Its range in the simulator's own ledger, and its outcome, which reached it.
    EXPECT_EQ(download.at("ledger"), DefaultLedgerPath(true));
    // The first range in this ledger, so the number also shows that the test does not share the
    // ledger with others.
    EXPECT_EQ(download.at("ledger_range"), 1);
    EXPECT_EQ(download.at("outcome"), "prepared");
    EXPECT_EQ(download.at("may_hold"), true);
    // The serial numbers this programmer was given: 5, 7, ..., 27.
    const Json serials = download.at("serials");
    EXPECT_EQ(serials.at("address"), 0x08001000);
    EXPECT_EQ(serials.at("width"), 2);
    EXPECT_EQ(serials.at("order"), "be");
    EXPECT_EQ(serials.at("step"), 2);
    EXPECT_EQ(serials.at("first"), 5);
    // Twelve numbers in steps of 2 from 5: 5 + 11 × 2 = 27. The field is the last number given
    // out, not the next free one.
    EXPECT_EQ(serials.at("last"), 27);
    EXPECT_EQ(serials.at("count"), 12);
    EXPECT_EQ(download.at("kind"), "download");
    EXPECT_EQ(download.at("device"), "sim:0");
    EXPECT_EQ(download.at("identity"), "SIM00000");
    EXPECT_EQ(download.at("version"), 0x1002);
    EXPECT_EQ(download.at("firmware_version"), 0x0107);
    EXPECT_EQ(download.at("file"), bin);
    EXPECT_EQ(download.at("sha256"), Sha256Hex(bin));
    EXPECT_EQ(download.at("load_address"), 0x08002000);
    EXPECT_EQ(download.at("length"), 40);
    // The expected CRC comes from the core's own loader at the same address, not from a fixed
    // figure, so the test files can change without it.
    EXPECT_EQ(download.at("crc32"), LoadedByCore(bin, 0x08002000).crc);
    EXPECT_EQ(download.at("series"), "STM32F2XX");
    EXPECT_EQ(download.at("options").at("flags"), 0x12);
    EXPECT_EQ(download.at("count_limit"), 12);
    EXPECT_EQ(download.at("rolling"), (Json{{"enabled", true},
                                            {"address", 0x08001000},
                                            {"initial", 5},
                                            {"step", 2},
                                            {"width", 2},
                                            {"order", "be"}}));
    EXPECT_EQ(download.at("ok"), true);
    EXPECT_EQ(download.at("message"), "文件数据下载完毕");
    EXPECT_TRUE(IsIsoTime(Str(download.at("time")))) << download.at("time");

    EXPECT_EQ(lines[1].at("kind"), "verify");
    EXPECT_EQ(lines[1].at("ok"), true);
    EXPECT_EQ(lines[1].at("sha256"), Sha256Hex(bin));
    const FirmwareImage firmware = CarriedFirmware();
    // The update takes its bytes from the firmware built into the program, so the expected hash is
    // worked out over that memory and not over a file.
    Sha256 firmwareHash;
    firmwareHash.Update(firmware.data, firmware.size);
    EXPECT_EQ(lines[2].at("kind"), "firmware-update");
    EXPECT_EQ(lines[2].at("ok"), true);
    EXPECT_EQ(lines[2].at("length"), firmware.size);
    EXPECT_EQ(lines[2].at("sha256"), Sha256::Hex(firmwareHash.Finish()));

    // Without --log: the default place, under $XDG_STATE_HOME.
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    // The variable has to be set for the test. Building a string from a null pointer is undefined,
    // hence the check that stops here.
    ASSERT_NE(stateHome, nullptr);
    const std::string fallback = std::string(stateHome) + "/tarvex/jobs.jsonl";
    // Other tests may have used the default log already, so the number of lines is compared with
    // the one from before and not with a fixed figure.
    const size_t had = LogLines(fallback).size();
    EXPECT_EQ(Cli(sim + Args{"verify", bin, "--address", "8002000"}).code, EXIT_DONE);
    EXPECT_EQ(LogLines(fallback).size(), had + 1);

    // A log that cannot be written is reported and fails nothing.
    const CliRun blocked =
        Cli(sim + Args{"--log", PathOf(dir), "verify", bin, "--address", "8002000"});
    EXPECT_EQ(blocked.code, EXIT_DONE);
    EXPECT_TRUE(StartsWith(blocked.err, "job log: cannot open " + PathOf(dir))) << blocked.err;
}

// Eight workers append at once: eight whole lines.
TEST(CliLine, JobLogInParallel) {
    TempDir dir;
    // At 32 bytes a chunk this is 128 chunks for each programmer, enough work for the eight to
    // overlap.
    const std::string bin = MakeBin(dir, "app.bin", 4096, 2);
    const std::string log = dir.File("jobs.jsonl");
    const CliRun run = Cli({"--simulate", "--sim-count", "8", "--log", log, "download", "--series",
                            "STM32F0XX", bin, "--all"});
    EXPECT_EQ(run.code, EXIT_DONE);
    std::vector<std::string> devices;
    // Two writes running into each other would leave a line that does not parse, and a lost or
    // doubled line would change the list of devices. The comparison below catches both.
    for (const Json& line : LogLines(log)) {
        ASSERT_FALSE(line.contains("unparsed")) << Str(line.at("unparsed"));
        devices.push_back(Str(line.at("device")));
    }
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<std::string>{"sim:0", "sim:1", "sim:2", "sim:3", "sim:4",
                                                 "sim:5", "sim:6", "sim:7"}));
}

// The version was read before the record read failed: that is what is reported.
TEST(CliLine, FirmwareVersionAfterFailedRead) {
    // The fault is placed on the third read, after the version has been read. A failure there must
    // not throw away what is already known, so the result carries both the error and the version.
    const CliRun run = Cli({"--simulate", "--sim-fault", "read:3", "firmware-update", "--json"});
    EXPECT_EQ(run.code, EXIT_FAILED);
    const Json o = run.Result();
    EXPECT_EQ(o.at("message"), "数据上传失败 错误码:02");
    EXPECT_EQ(o.at("firmware_version"), SimProgrammer::DEFAULT_FIRMWARE_VERSION);
}

namespace {

// One row is one way of being asked: with or without --yes, with or without a terminal to answer
// on, and what stands ready on standard input.
struct LockCase {
    const char* name;
    bool yes;
    bool terminal;
    std::string answer;
    int code;
};

class CliLockChipConfirmation : public ::testing::TestWithParam<LockCase> {};

// Each row makes two runs: the download, and then an info on the same storage that shows whether
// anything reached the programmer.
TEST_P(CliLockChipConfirmation, IsAskedOrRefusedBeforeAnyExchange) {
    const LockCase& c = GetParam();
    TempDir dir;
    // The simulated programmer's state has to live in a file, as the second run could not
    // otherwise see what the first one did.
    const Args sim{"--simulate", "--sim-storage", dir.File("p.state"), "--no-log"};
    Args args =
        sim + Args{"download", "--series", "STM32F0XX", kData + "/bin_app.bin", "--lock-chip"};
    if (c.yes) {
        args.push_back("--yes");
    }
    const CliRun run = Cli(args, false, c.terminal, c.answer);
    EXPECT_EQ(run.code, c.code);
    // The warning belongs to the question, so it is expected exactly where there is a terminal to
    // answer on.
    EXPECT_EQ(StartsWith(run.err, "锁死芯片后,将不能恢复!"), c.terminal) << run.err;
    // Where nobody can be asked, the message has to name the option that gives the consent in
    // advance.
    if (!c.terminal && !c.yes) {
        EXPECT_TRUE(Contains(run.err, "--yes")) << run.err;
    }
    // Refused: nothing reached the programmer, which still holds no job.
    const Json info = Cli(sim + Args{"info", "--json"}).Result();
    if (c.code == EXIT_DONE) {
        // The setting is read back from the stored job, so this covers the whole way from the
        // option to the programmer.
        EXPECT_TRUE(Contains(Row(info, "设置"), "|锁死芯片")) << Row(info, "设置");
    } else {
        EXPECT_EQ(Row(info, "作业"), "编程器中没有作业");
    }
}

// The second row has a "y" waiting, but not on a terminal, and that must not count as consent. The
// last one shows that an input that ends without an answer means no.
INSTANTIATE_TEST_SUITE_P(
    Table, CliLockChipConfirmation,
    ::testing::Values(LockCase{"--yes", true, false, "", EXIT_DONE},
                      LockCase{"no terminal, no --yes", false, false, "y\n", EXIT_FAILED},
                      LockCase{"terminal, yes", false, true, "y\n", EXIT_DONE},
                      LockCase{"terminal, no", false, true, "n\n", EXIT_FAILED},
                      LockCase{"terminal, end of input", false, true, "", EXIT_FAILED}),
    RowName{});

}  // namespace

// Without --series a download keeps the series of the job the programmer
// holds; with none stored it is refused, and the programmer keeps nothing new.
TEST(CliLine, SeriesKeptFromStoredJob) {
    TempDir dir;
    const Args sim{"--simulate", "--sim-storage", dir.File("p.state"), "--no-log"};
    const std::string bin = kData + "/bin_app.bin";
    // The programmer is fresh, so there is no stored job to take the series from.
    const CliRun refused = Cli(sim + Args{"download", bin});
    EXPECT_EQ(refused.code, EXIT_FAILED);
    EXPECT_TRUE(Contains(refused.err, "--series is needed")) << refused.err;
    // The message must list the possible names; one near the end of them stands for the list.
    EXPECT_TRUE(Contains(refused.err, "STM32L1XX")) << refused.err;
    EXPECT_EQ(Row(Cli(sim + Args{"info", "--json"}).Result(), "作业"), "编程器中没有作业");
    // The series may be given as a number too: 3 stands for STM32F3XX. The next download gives
    // none and must find this one again.
    EXPECT_EQ(Row(Cli(sim + Args{"download", bin, "--series", "3", "--json"}).Result(), "类型"),
              "STM32F3XX");
    EXPECT_EQ(Row(Cli(sim + Args{"download", bin, "--json"}).Result(), "类型"), "STM32F3XX");
    EXPECT_EQ(
        Row(Cli(sim + Args{"--json", "download", bin, "--series", "STM32L0XX"}).Result(), "类型"),
        "STM32L0XX");
    // After the stored series was replaced by STM32L0XX, a further download without one must keep
    // the new series and not the first.
    EXPECT_EQ(Cli(sim + Args{"download", bin}).code, EXIT_DONE);
    EXPECT_EQ(Row(Cli(sim + Args{"info", "--json"}).Result(), "类型"), "STM32L0XX");
}

namespace {

using Names = std::vector<std::string>;

// The keys of each command's object and of its results, as docs/cli-json.md
// gives them.
Names TopKeys(const std::string& command) {
    // The three members that each object has, also when no command could be recognised. An image
    // has no results member, as it involves no programmer; the last line covers the commands that
    // add nothing but their results.
    const Names common{"command", "ok", "error"};
    if (command == "image") {
        return common + Names{"file",  "type",   "load_address", "length",  "padded_length",
                              "crc32", "reason", "line",         "segments"};
    }
    if (command == "download") {
        return common + Names{"file",   "reason",        "line",  "job_file",
                              "ledger", "late_outcomes", "tally", "results"};
    }
    if (command == "verify") {
        return common + Names{"file", "reason", "line", "results"};
    }
    if (command.empty()) {
        return common;
    }
    return common + Names{"results"};
}

Names ResultKeys(const std::string& command) {
    // The same keys are required of a failed result as of a good one, so a reader of the JSON can
    // rely on a member being there and finds null where it does not apply.
    if (command == "info") {
        return {"device",           "identity",       "ok",   "message",   "version",
                "firmware_version", "firmware_check", "rows", "exchanges", "came_back"};
    }
    if (command == "download") {
        return {"device",    "identity",         "ok",           "message",
                "version",   "firmware_version", "job_complete", "job_area_cleared",
                "rows",      "exchanges",        "serials",      "overlaps",
                "came_back", "outcome_recorded", "outcome_owed"};
    }
    if (command == "verify") {
        return {"device",           "identity",       "ok",
                "verdict",          "message",        "version",
                "firmware_version", "stored_address", "stored_length",
                "stored_crc32",     "file_crc32",     "exchanges"};
    }
    if (command == "firmware-update") {
        return {"device", "identity", "ok", "message", "version", "firmware_version", "exchanges"};
    }
    if (command == "list") {
        return {"device", "identity", "ok", "openable", "message", "version", "job_name"};
    }
    return {};
}

Names Sorted(Names list) {
    // The list is taken by value, so the caller's own stays in its order.
    std::sort(list.begin(), list.end());
    return list;
}

// No field may carry a stand-in for "not there": all ones or a 32-bit -1.
bool HasStandIn(const Json& value) {
    if (value.is_number()) {
        // 4294967295 is 0xFFFFFFFF, the value that -1 takes on in an unsigned 32-bit field. The
        // search goes down through arrays and objects, so a placeholder deep inside a result is
        // found as well.
        return value == 4294967295LL;
    }
    if (value.is_array() || value.is_object()) {
        for (const Json& v : value) {
            if (HasStandIn(v)) {
                return true;
            }
        }
    }
    return false;
}

// Files the table's argument lines name under "%F/", made in each case's own
// folder.
constexpr const char* kFiles = "%F/";

// A refused command and a failed programmer are different things: `refused` means that the command
// as a whole has an error, while a failure on one programmer leaves "error" null and shows in its
// result.
struct ContractCase {
    const char* name;
    Args args;  // --json is added
    int code;
    std::string command;  // empty: none could be read
    int results;          // -1: the command has none
    bool refused;         // "error" is set
};

class CliJsonContract : public ::testing::TestWithParam<ContractCase> {};

// Every outcome of every command: one object on stdout, the documented keys
// and nothing else, null where there is nothing to say.
TEST_P(CliJsonContract, OneObjectOfTheDocumentedKeys) {
    const ContractCase& c = GetParam();
    TempDir files;
    WriteFile(files.File("empty.bin"), {});
    // Not a valid state file, for the row in which --sim-storage has to be refused before a
    // programmer is reached.
    WriteFile(files.File("garbage.state"), "not a programmer's state");
    Args args;
    for (const std::string& arg : c.args) {
        // The table is written before the temporary folder exists, so paths stand in it with a
        // marker that is replaced here. Other arguments pass unchanged.
        args.push_back(StartsWith(arg, kFiles) ? files.File(arg.substr(std::strlen(kFiles))) : arg);
    }
    const CliRun run = Cli(args + Args{"--json"});
    EXPECT_EQ(run.code, c.code);
    // One line break in all, and the next check puts it at the end: the object stands on a single
    // line, so output can be read line by line.
    EXPECT_EQ(Count(run.out, "\n"), 1) << run.out;
    EXPECT_TRUE(EndsWith(run.out, "\n")) << run.out;
    const Json o = run.Parsed();
    ASSERT_FALSE(o.is_discarded()) << run.out;
    ASSERT_TRUE(o.is_object()) << run.out;
    // Both sides are sorted, as the order of members is no part of the agreement. An additional
    // key fails the test just like a missing one.
    EXPECT_EQ(Sorted(Keys(o)), Sorted(TopKeys(c.command)));
    // When no command was recognised the member is still there, but null.
    EXPECT_EQ(o.at("command"), c.command.empty() ? Json() : Json(c.command));
    EXPECT_EQ(o.at("ok"), c.code == EXIT_DONE);
    EXPECT_EQ(o.at("error").is_string(), c.refused) << run.out;
    EXPECT_TRUE(o.at("error").is_string() || o.at("error").is_null()) << run.out;
    if (c.results >= 0) {
        const Json& list = o.at("results");
        EXPECT_EQ(ArraySize(list), size_t(c.results)) << run.out;
        for (const Json& item : list) {
            EXPECT_EQ(Sorted(Keys(item)), Sorted(ResultKeys(c.command)));
        }
    }
    EXPECT_FALSE(HasStandIn(o)) << run.out;
    // An older programmer has no firmware version word, so null is required. The rows are
    // recognised by the version argument, and each of them has one result, so the first can be
    // looked at.
    if (std::find(args.begin(), args.end(), "0102") != args.end()) {
        EXPECT_TRUE(o.at("results").at(0).at("firmware_version").is_null()) << run.out;
    }
}

const std::string kHex = kData + "/hex_app.hex";
const Args kSim{"--simulate"};
const Args kTwo{"--simulate", "--sim-count", "2"};
// The test body looks for the literal "0102" to pick out these rows. Changing the version only
// here would silently drop the check for a null firmware version.
const Args kOlder{"--simulate", "--sim-version", "0102"};

// Rows with one or two results and no error are runs that reached the programmers, failed or not;
// rows with no results and an error were refused or found none. The refused count, 2147483648, is
// one more than a signed 32-bit number can hold.
INSTANTIATE_TEST_SUITE_P(
    Table, CliJsonContract,
    ::testing::Values(
        ContractCase{"image", {"image", kHex}, EXIT_DONE, "image", -1, false},
        ContractCase{"image of a missing file",
                     {"image", "%F/none.hex"},
                     EXIT_LOAD_FAILED,
                     "image",
                     -1,
                     true},
        ContractCase{"info", kSim + Args{"info"}, EXIT_DONE, "info", 1, false},
        ContractCase{"info, older programmer: no firmware word", kOlder + Args{"info"}, EXIT_DONE,
                     "info", 1, false},
        ContractCase{"info --check-firmware on an older programmer",
                     kOlder + Args{"info", "--check-firmware"}, EXIT_FAILED, "info", 1, false},
        ContractCase{"info, two programmers", kTwo + Args{"info", "--all"}, EXIT_DONE, "info", 2,
                     false},
        ContractCase{"info, no programmer", {"info"}, EXIT_NO_PROGRAMMER, "info", 0, true},
        ContractCase{"info, a missing --device", kSim + Args{"--device", "sim:5", "info"},
                     EXIT_NO_PROGRAMMER, "info", 0, true},
        ContractCase{"info, unreadable --sim-storage",
                     kSim + Args{"--sim-storage", "%F/garbage.state", "info"}, EXIT_FAILED, "info",
                     0, true},
        ContractCase{"download", kSim + Args{"download", "--series", "STM32F0XX", kHex}, EXIT_DONE,
                     "download", 1, false},
        ContractCase{"download, older programmer: no firmware word",
                     kOlder + Args{"download", kHex}, EXIT_DONE, "download", 1, false},
        ContractCase{"download, no series to store", kSim + Args{"download", kHex}, EXIT_FAILED,
                     "download", 1, false},
        ContractCase{
            "download failing in the image",
            kSim + Args{"--sim-fault", "read:12", "download", "--series", "STM32F0XX", kHex},
            EXIT_FAILED, "download", 1, false},
        ContractCase{"download, two programmers, one failing",
                     kTwo + Args{"--sim-fault", "write:9@1", "download", "--series", "STM32F0XX",
                                 kHex, "--all"},
                     EXIT_FAILED, "download", 2, false},
        ContractCase{"download of a missing file",
                     kSim + Args{"download", "--series", "STM32F0XX", "%F/none.bin"},
                     EXIT_LOAD_FAILED, "download", 0, true},
        ContractCase{"download of an empty image",
                     kSim + Args{"download", "--series", "STM32F0XX", "%F/empty.bin"},
                     EXIT_LOAD_FAILED, "download", 0, true},
        ContractCase{"download --lock-chip without --yes",
                     kSim + Args{"download", "--series", "STM32F0XX", kHex, "--lock-chip"},
                     EXIT_FAILED, "download", 0, true},
        ContractCase{"download, no programmer",
                     {"download", "--series", "STM32F0XX", kHex},
                     EXIT_NO_PROGRAMMER,
                     "download",
                     0,
                     true},
        ContractCase{
            "download, value refused",
            kSim + Args{"download", "--series", "STM32F0XX", kHex, "--count", "2147483648"},
            EXIT_FAILED, "download", 0, true},
        ContractCase{"verify, no job stored", kSim + Args{"verify", kHex}, EXIT_FAILED, "verify", 1,
                     false},
        ContractCase{"verify, two programmers", kTwo + Args{"verify", kHex, "--all"}, EXIT_FAILED,
                     "verify", 2, false},
        ContractCase{"firmware-update", kSim + Args{"firmware-update", "--yes"}, EXIT_DONE,
                     "firmware-update", 1, false},
        ContractCase{"firmware-update on an older programmer",
                     kOlder + Args{"firmware-update", "--yes"}, EXIT_FAILED, "firmware-update", 1,
                     false},
        ContractCase{"firmware-update, no programmer",
                     {"firmware-update"},
                     EXIT_NO_PROGRAMMER,
                     "firmware-update",
                     0,
                     true},
        ContractCase{"list", kTwo + Args{"list"}, EXIT_DONE, "list", 2, false},
        ContractCase{"list, no programmer", {"list"}, EXIT_NO_PROGRAMMER, "list", 0, true},
        ContractCase{"no command", {"bogus"}, EXIT_FAILED, "", -1, true}),
    RowName{});

}  // namespace

// Control bytes in a stored job name or a file name never reach the terminal raw.
TEST(CliLine, NamesShownSafely) {
    TempDir dir;
    // The name holds an escape sequence that clears the screen, a carriage return and a line feed.
    // Printed as it is, it could wipe the screen or fake lines of output.
    const std::string name = "a\x1b[2Jb\rc\nd.bin";
    const std::string path = dir.File(name);
    ASSERT_TRUE(fs::copy_file(PathFromUtf8(kData + "/bin_app.bin"), PathFromUtf8(path)));
    // Each control byte appears as \x and two lower-case hex digits, so the carriage return before
    // the c becomes \x0d. The other characters stay as they are.
    const std::string shown = "a\\x1b[2Jb\\x0dc\\x0ad.bin";
    const Args sim{"--simulate", "--sim-storage", dir.File("programmer.state"), "--no-log"};

    const CliRun download = Cli(sim + Args{"download", "--series", "STM32F0XX", path});
    EXPECT_EQ(download.code, EXIT_DONE);
    const CliRun info = Cli(sim + Args{"info"});
    const CliRun list = Cli(sim + Args{"list"});
    const CliRun image = Cli({"image", path});
    // The four ways by which the name reaches the user: from the file during a download and with
    // image, and from the stored job with info and list.
    for (const CliRun* run : {&download, &info, &list, &image}) {
        EXPECT_TRUE(!Contains(run->out, "\x1b") && !Contains(run->out, "\r") &&
                    !Contains(run->err, "\x1b"))
            << run->out;
        EXPECT_TRUE(Contains(run->out, shown)) << run->out;
    }
    EXPECT_TRUE(Contains(download.out, "名称: " + shown + "\n")) << download.out;
    // JSON escapes by its own rules: the name comes back whole.
    EXPECT_EQ(Row(Cli(sim + Args{"info", "--json"}).Result(), "名称"), name);
}

namespace {

// A row is the firmware version word the simulated programmer reports; the carried firmware stays
// the same.
struct NewerCase {
    const char* name;
    uint32_t word;
};

class CliNewerFirmware : public ::testing::TestWithParam<NewerCase> {};

// Another build has another CRC: it is asked about, never taken for an update
// cut short and replaced unasked.
TEST_P(CliNewerFirmware, NeverReplacedUnasked) {
    const uint32_t word = GetParam().word;
    // The programmer is shared and outlives the single run. Each command gets a new backend with
    // the same programmer plugged in, so what one run changes is visible to the next and to the
    // test.
    auto sim = std::make_shared<SimProgrammer>();
    sim->SetFirmwareVersionWord(word);
    // A copy of the firmware as it was, against which both refusals are compared.
    const std::vector<uint8_t> area = sim->FirmwareArea();
    const auto backend = [&] {
        auto b = std::make_unique<SimDeviceBackend>();
        b->Plug({"sim:newer", PROGRAMMER_VID, PROGRAMMER_PID}, sim);
        return b;
    };
    const std::string version = FormatVersion(word);

    // Looking is no failure: a newer firmware gives EXIT_DONE with "newer" as the result.
    const CliRun check = CliWith(backend, {"info", "--check-firmware", "--json"});
    EXPECT_EQ(check.code, EXIT_DONE);
    EXPECT_EQ(check.Result().at("firmware_check"), "newer");
    EXPECT_TRUE(
        StartsWith(Row(check.Result(), "firmware check"), "newer than the carried firmware"))
        << check.out;

    // Without a terminal there is no one to ask, so the update is refused with the reason and the
    // option that allows it, and standard output stays empty.
    const CliRun unasked = CliWith(backend, {"firmware-update"});
    EXPECT_EQ(unasked.code, EXIT_FAILED);
    EXPECT_TRUE(Contains(unasked.err, version + " is newer than the carried") &&
                Contains(unasked.err, "--yes"))
        << unasked.err;
    EXPECT_EQ(unasked.out, "");
    EXPECT_TRUE(sim->FirmwareArea() == area);
    // The same question on a terminal, answered with no. The firmware area must again be
    // untouched.
    const CliRun declined = CliWith(backend, {"firmware-update"}, false, true, "n\n");
    EXPECT_EQ(declined.code, EXIT_FAILED);
    EXPECT_TRUE(Contains(declined.err, std::string(MSG_FIRMWARE_CURRENT) + " [y/N]"))
        << declined.err;
    EXPECT_TRUE(sim->FirmwareArea() == area);

    const CliRun confirmed = CliWith(backend, {"firmware-update", "--yes"});
    EXPECT_EQ(confirmed.code, EXIT_DONE);
    // With consent the carried firmware is written even though it is the older one, so a
    // deliberate step back is possible.
    EXPECT_EQ(sim->FirmwareVersionWord(), CarriedFirmware().Version());
}

std::vector<NewerCase> NewerCases() {
    // The versions are derived from the carried one, so the rows remain newer when the firmware is
    // replaced. For a carried 0x0108 they are 0x0109 and, with the low byte dropped and 0x0100
    // added, 0x0200.
    const uint32_t carried = CarriedFirmware().Version();
    return {
        {"one build newer", carried + 1},
        // 2.00 beside the stand-in's 1.08; the next major version of any carried one.
        {"next major version", (carried & 0xFF00u) + 0x0100u},
        {"F.FF", 0x0FFFu},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, CliNewerFirmware, ::testing::ValuesIn(NewerCases()), RowName{});

}  // namespace

// hidapi's or the system's own words, not a guess.
TEST(CliLine, OpenErrorReachesTheUser) {
    const auto backend = [] {
        auto b = std::make_unique<SimDeviceBackend>();
        // The final false plugs in a programmer that is found but cannot be opened.
        b->Plug({"/dev/hidraw7", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>(),
                false);
        return b;
    };
    const std::string said = std::string("cannot open: Permission denied; ") + MSG_UDEV_HINT;
    const CliRun list = CliWith(backend, {"list"});
    // The list still shows the device and puts the reason beside it, on standard output.
    EXPECT_EQ(list.out, "/dev/hidraw7  " + said + "\n");
    // Once named by its path and once as the only one present: both ways must give the same
    // message and the same exit code.
    for (const Args& args : {Args{"--device", "/dev/hidraw7", "info"}, Args{"info"}}) {
        SCOPED_TRACE(args.front());
        const CliRun info = CliWith(backend, args);
        EXPECT_EQ(info.code, EXIT_NO_PROGRAMMER);
        EXPECT_EQ(info.err, "/dev/hidraw7: " + said + "\n");
    }
    const CliRun all = CliWith(backend, {"info", "--all", "--json"});
    // With --all the error belongs to the programmer's own result instead of standard error.
    EXPECT_EQ(all.Result().at("message"), said);
}

// With several programmers the trace lines interleave: each names its own.
TEST(CliLine, TraceNamesTheProgrammer) {
    const CliRun run =
        Cli({"--simulate", "--sim-count", "2", "--trace", "--no-log", "info", "--all"});
    EXPECT_EQ(run.code, EXIT_DONE);
    const std::vector<std::string> lines = run.ErrLines();
    // An empty trace would let the loop below pass without checking a line, so it is ruled out
    // first.
    EXPECT_FALSE(lines.empty());
    int perProgrammer[2] = {0, 0};
    for (const std::string& line : lines) {
        // "sim:0 " or "sim:1 " before the line as one programmer has it.
        ASSERT_TRUE(StartsWith(line, "sim:") && line.size() > 6 &&
                    (line[4] == '0' || line[4] == '1') && line[5] == ' ' &&
                    IsReportLine(line.substr(6)))
            << line;
        // The digit after "sim:" is the index. The assertion before it has allowed just 0 and 1,
        // which keeps the access inside the array.
        ++perProgrammer[line[4] - '0'];
    }
    // Two fresh programmers asked the same thing exchange the same number of reports, so a line
    // with the wrong name would upset the balance.
    EXPECT_EQ(perProgrammer[0], perProgrammer[1]);
    // One programmer: the lines stay as they were.
    EXPECT_TRUE(StartsWith(LineAt(Cli({"--simulate", "--trace", "info"}).ErrLines(), 0), "> "));
}

TEST(CliLine, HelpNamesTheLimits) {
    // The number in the help text and the limit actually applied are checked together: 65, one
    // past it, is refused.
    const CliRun help = Cli({"--help"});
    EXPECT_TRUE(Contains(help.out, "at most 64")) << help.out;
    EXPECT_EQ(Cli({"--simulate", "--sim-count", "65", "info"}).code, EXIT_FAILED);
}

// The log describes the bytes that were written, even when the file is
// replaced while the programmers are being opened.
TEST(CliLine, LogHashesTheBytesLoaded) {
    TempDir dir;
    const std::string bin = MakeBin(dir, "app.bin", 256, 3);
    // The hash is taken before the run, while the file still has the content that will be loaded.
    const std::string loadedHash = Sha256Hex(bin);
    const std::string log = dir.File("jobs.jsonl");
    const auto replacing = [&] {
        // The backend is made after the image was read, so this is the moment to swap the file: 64
        // other bytes in place of the 256.
        WriteFile(bin, std::string(64, 'R'));
        auto b = std::make_unique<SimDeviceBackend>();
        b->Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>());
        return b;
    };
    const CliRun run = CliWith(replacing, {"--log", log, "download", "--series", "STM32F0XX", bin});
    EXPECT_EQ(run.code, EXIT_DONE);
    // Makes sure the swap took place. Without it the two checks of the log would prove nothing.
    EXPECT_NE(Sha256Hex(bin), loadedHash);
    const std::vector<Json> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("sha256"), loadedHash);
    // The length, too, is that of the bytes loaded, 256, and not the 64 that are in the file by
    // now.
    EXPECT_EQ(lines[0].at("length"), 256);
}
