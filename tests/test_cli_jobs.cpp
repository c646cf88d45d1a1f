// The command line's job files and issued serial numbers: `job new`, `job
// show`, `job repin` and `serials`, driven through RunCli as a user types them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli_in_process.h"
#include "download/owed_outcomes.h"
#include "job/job_file.h"
#include "job/job_log.h"
#include "ledger/ledger.h"
#include "platform/paths.h"
#include "test_support.h"

using namespace tarvex;
using namespace tarvex::cli;
using namespace tarvex::testing;
using tarvex::testing::TempDir;
using tarvex::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so a test starts with its own directory,
// its own copy of the image and no job file. The non-ASCII file names make the runs that take
// these paths carry UTF-8 from the command line down to the file system.
class CliJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The image is copied out of the shared test data because tests change it: NewShowRepin
        // appends a record and DownloadThroughAJobFile overwrites it. Working on the original
        // would break later tests.
        m_image = m_dir.File("固件.hex");
        fs::copy_file(PathFromUtf8(std::string(TARVEX_TEST_DATA) + "/hex_app.hex"),
                      PathFromUtf8(m_image));
        // This sets the path only. The file must not exist yet, since `job new` refuses a path
        // that is taken and NewRefusesAPlanThatWouldRepeat checks that the file stays absent.
        m_job = m_dir.File("产线.tarvexjob");
    }

    TempDir m_dir;
    std::string m_image;
    std::string m_job;
};

}  // namespace

TEST_F(CliJobs, NewShowRepin) {
    // The five parts of --rolling are address, first value, step, width in bytes and byte order.
    // Here that is 1 at 0x08004000 in steps of 1, so 1000 chips use 1 + 999 × 1 = 1000 as the last
    // number, the range the output has to show.
    const CliRun made = Cli({"job", "new", m_job, m_image, "--series", "STM32F1XX", "--count",
                             "1000", "--rolling", "08004000,1,1,4,le", "--read-protect"});
    ASSERT_EQ(made.code, EXIT_DONE) << made.err;
    EXPECT_TRUE(Has(made.out, "1 … 1000")) << made.out;

    std::string error;
    const auto job = ReadJobFile(m_job, error);
    ASSERT_TRUE(job) << error;
    // The command was given the full path, yet the file holds the bare name, because the image
    // lies in the same folder as the job file.
    EXPECT_EQ(job->imagePath, "固件.hex");
    // The job file's structure holds the series as a number, while the JSON of `job show` further
    // down gives its name. Both are checked, so the two forms cannot drift apart.
    EXPECT_EQ(job->series, 1);
    EXPECT_TRUE(job->options.readProtect);
    EXPECT_EQ(job->CountLimit(), 1000);
    // Nothing has been downloaded yet, so the next serial is still the rolling code's first value.
    EXPECT_EQ(job->nextSerial, 1);
    // No --address was given, and a HEX file carries its own addresses, so the job keeps none.
    EXPECT_EQ(job->binAddress, std::nullopt);

    // Made once: a second `job new` would start the numbers over.
    const std::string saved = ReadText(m_job);
    // Series and count differ from the first call on purpose. Had the refused command written
    // anything, the comparison of the file's text below would show it.
    const CliRun again =
        Cli({"job", "new", m_job, m_image, "--series", "STM32F0XX", "--count", "5"});
    EXPECT_EQ(again.code, EXIT_FAILED);
    EXPECT_TRUE(Has(again.err, "exists already")) << again.err;
    EXPECT_EQ(ReadText(m_job), saved);

    const CliRun shown = Cli({"--json", "job", "show", m_job});
    ASSERT_EQ(shown.code, EXIT_DONE) << shown.err;
    const nlohmann::json json = nlohmann::json::parse(shown.out);
    EXPECT_EQ(json["image_matches"], true);
    EXPECT_EQ(json["job"]["next_serial"], 1);
    EXPECT_EQ(json["job"]["series"], "STM32F1XX");

    // The appended text is an Intel HEX end-of-file record, which carries no data. The file's
    // bytes differ all the same, and that alone has to count as a changed image.
    std::ofstream(PathFromUtf8(m_image), std::ios::app) << ":00000001FF\n";
    const CliRun changed = Cli({"job", "show", m_job});
    EXPECT_TRUE(Has(changed.out, "the image changed since the job was saved")) << changed.out;

    // Repinning accepts the image as it is now. The job is then read back from disk and its pin
    // checked directly, so the proof does not rest on the command's own "matches".
    const CliRun repinned = Cli({"job", "repin", m_job});
    ASSERT_EQ(repinned.code, EXIT_DONE) << repinned.err;
    EXPECT_TRUE(Has(repinned.out, "matches")) << repinned.out;
    const auto after = ReadJobFile(m_job, error);
    ASSERT_TRUE(after) << error;
    // The check is given the job file's path as well as its contents, as the image path stored in
    // the job is just a file name.
    EXPECT_TRUE(CheckImagePin(m_job, *after, error)) << error;
}

TEST_F(CliJobs, NewRefusesAPlanThatWouldRepeat) {
    // Each row breaks one rule: a moving code without a count; 300 numbers from 1 in one byte,
    // which would reach 300 where 255 is the most; an address the image already fills; a negative
    // first value; a count that is no number. The text is the part of the error that identifies
    // the rule.
    const struct {
        std::vector<std::string> options;
        const char* inError;
    } cases[] = {
        {{"--rolling", "08004000,1,1,4,le"}, "needs a count limit"},
        {{"--count", "300", "--rolling", "08004000,1,1,1,le"}, "0 … 255"},
        {{"--count", "10", "--rolling", "08000010,1,1,4,le"}, "overwrite"},
        {{"--count", "10", "--rolling", "08004000,-1,1,4,le"}, "does not fit 4 bytes"},
        {{"--count", "x"}, "--count"},
    };
    // The base arguments are valid on their own, so a refusal comes from the options the row adds.
    for (const auto& c : cases) {
        std::vector<std::string> args{"job", "new", m_job, m_image, "--series", "STM32F0XX"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun run = Cli(args);
        EXPECT_NE(run.code, EXIT_DONE) << c.inError;
        EXPECT_TRUE(Has(run.err, c.inError)) << c.inError << ": " << run.err;
        // A refusal must leave no job file. The loop relies on this too: a file left by one row
        // would make the next one fail with "exists already" and hide the rule being tested.
        EXPECT_FALSE(fs::exists(PathFromUtf8(m_job))) << c.inError;
    }
    const CliRun missing =
        Cli({"job", "new", m_job, m_dir.File("无.hex"), "--series", "STM32F0XX", "--count", "5"});
    // An image that cannot be loaded has its own exit code, apart from the one for refused
    // arguments, so scripts can tell the two apart.
    EXPECT_EQ(missing.code, EXIT_LOAD_FAILED);
    EXPECT_FALSE(fs::exists(PathFromUtf8(m_job)));
    EXPECT_EQ(Cli({"job", "frobnicate", m_job}).code, EXIT_FAILED);
}

TEST_F(CliJobs, SerialsListsTheLedgersRangesAndMarksOverlaps) {
    // The ledger's folder does not exist at this point. Listing reports the missing ledger as a
    // load failure; the import further down is the command that creates it.
    const std::string ledger = m_dir.File("账本/ledger.sqlite");
    const CliRun missing = Cli({"serials", "--ledger", ledger});
    EXPECT_EQ(missing.code, EXIT_LOAD_FAILED);
    EXPECT_TRUE(Has(missing.err, "there is no ledger at")) << missing.err;

    // Builds one log line as a finished download would leave it. Address, step and width keep the
    // defaults of RollingCodeSettings, which is why the listing below is expected to say
    // 0x08004000 and 4 bytes.
    auto entry = [](const char* time, const char* device, int32_t first) {
        JobLogEntry e;
        e.kind = "download";
        e.time = time;
        e.device = device;
        e.file = "固件.hex";
        e.ok = true;
        RollingCodeSettings rolling;
        rolling.flags = ROLLING_ENABLED;
        rolling.initialValue = first;
        // With 1000 numbers the last is the first plus 999, so the three entries cover 1 … 1000,
        // 1001 … 2000 and 1501 … 2500. The last two share 1501 … 2000, the one overlap the test
        // looks for.
        e.serials = SerialRangeOf(rolling, 1000);
        return JobLogLine(e) + "\n";
    };
    const std::string log = m_dir.File("日志/jobs.jsonl");
    fs::create_directories(PathFromUtf8(m_dir.File("日志")));
    // The unreadable text is the third line of the file, which is where the 3 in the error message
    // and in "unreadable_lines" comes from. Lines are counted from 1, and the valid entry after it
    // must still be taken in.
    WriteFile(log, entry("2024-05-01T10:00:00+08:00", "sim:0", 1) +
                       entry("2024-05-01T10:00:01+08:00", "sim:1", 1001) + "garbage\n" +
                       entry("2024-05-02T09:00:00+08:00", "sim:0", 1501));
    // Taken in with the line it could not read named; again, nothing twice.
    const CliRun imported = Cli({"ledger", "import", log, "--ledger", ledger});
    // The exit code reports the bad line although the three good ranges were recorded: one
    // unreadable line neither stops the import nor goes unnoticed.
    EXPECT_EQ(imported.code, EXIT_LOAD_FAILED) << imported.err;
    EXPECT_TRUE(Has(imported.err, "lines that could not be read: 3")) << imported.err;
    EXPECT_TRUE(Has(imported.out, "3 ranges recorded")) << imported.out;
    // Importing the same log a second time has to find the three ranges known and add none,
    // otherwise each repeat would turn up as overlaps. The bad line is reported again.
    const CliRun again = Cli({"ledger", "import", log, "--ledger", ledger, "--json"});
    const nlohmann::json second = nlohmann::json::parse(again.out);
    EXPECT_EQ(second["logs"][0]["recorded"], 0) << again.out;
    EXPECT_EQ(second["logs"][0]["known"], 3) << again.out;
    EXPECT_EQ(second["logs"][0]["unreadable_lines"], nlohmann::json::array({3})) << again.out;

    const CliRun text = Cli({"serials", "--ledger", ledger});
    // Overlaps have their own exit code, although the listing itself worked.
    ASSERT_EQ(text.code, EXIT_OVERLAPS) << text.err;
    EXPECT_TRUE(Has(text.out, "rolling code at 0x08004000, 4 bytes:")) << text.out;
    // The order follows the time of the jobs: the range of 2 May has to stand before those of 1
    // May.
    EXPECT_LT(text.out.find("1501 … 2500"), text.out.find("1 … 1000")) << "newest first";
    EXPECT_TRUE(Has(text.out, "OVERLAP with earlier range")) << text.out;
    EXPECT_TRUE(Has(text.out, "3 ranges, 1 overlap\n")) << text.out;

    // The same options are given on the other side of the command here, so both positions are
    // covered.
    const CliRun json = Cli({"--ledger", ledger, "serials", "--json"});
    ASSERT_EQ(json.code, EXIT_OVERLAPS) << json.err;
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["ok"], false);
    EXPECT_EQ(parsed["overlaps"], 1);
    const nlohmann::json& ranges = parsed["ranges"];
    ASSERT_EQ(ranges.size(), 3u) << json.out;
    EXPECT_EQ(ranges[0]["first"], 1501);
    ASSERT_EQ(ranges[0]["overlaps"].size(), 1u) << json.out;
    // The overlap is attached to the later range and names the earlier one by its id. The reported
    // value is the first number both hold: 1501 … 2500 against 1001 … 2000 gives 1501.
    EXPECT_EQ(ranges[0]["overlaps"][0]["range"], ranges[1]["id"]);
    EXPECT_EQ(ranges[0]["overlaps"][0]["value"], 1501);
    // The oldest range, 1 … 1000, collides with nothing and shows an empty array, not null.
    EXPECT_EQ(ranges[2]["overlaps"], nlohmann::json::array());
    EXPECT_EQ(ranges[2]["imported"], true);
}

// An outcome owed to the ledger since an earlier job (its range reserved,
// its line in the job log, the index naming it) is recorded by the next
// download before it reserves, and said: a line on stderr, or the count in
// the JSON.
TEST_F(CliJobs, DownloadRecordsTheOutcomeOwedFirst) {
    // Both output forms go through the same story. The directory is made anew in each pass, so the
    // second starts with an empty ledger in which 1 … 10 and 11 … 20 are free again.
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        TempDir dir;
        const std::string ledger = dir.File("ledger.sqlite");
        const std::string log = dir.File("jobs.jsonl");
        // This describes the earlier job. With the count of 10 below, its range is 1 … 10.
        RollingCodeSettings rolling;
        rolling.flags = ROLLING_ENABLED;
        rolling.address = 0x08004000;
        rolling.initialValue = 1;
        rolling.step = 1;
        rolling.format = 3;
        ReserveRequest request;
        request.run.time = "2024-05-01T10:00:00+08:00";
        request.run.file = m_image;
        request.rolling = rolling;
        request.countLimit = 10;
        request.programmers = {"sim:0"};
        int64_t id = 0;
        {
            // The test reserves the range through the ledger's own interface, as a job that never
            // got to record its outcome would have. The block ends this use of the ledger before
            // the command opens it, and just the id is carried out.
            LedgerOpen opened = OpenLedger(ledger);
            ASSERT_TRUE(opened.ledger) << opened.status.message;
            const Reservation r = opened.ledger->Reserve(request);
            ASSERT_TRUE(r.Ok()) << r.status.message;
            id = r.ranges.at(0).id;
        }
        JobLogEntry e;
        e.kind = "download";
        e.time = request.run.time;
        e.device = "sim:0";
        e.serials = SerialRangeOf(rolling, 10);
        // The log line is where the outcome survives. It names the ledger, the range's id,
        // "failed" and false for may_hold, and the listing at the end must show exactly these two
        // values on that range.
        e.ledger = JobLogEntry::LedgerPart{LedgerKey(ledger), id, "failed", false};
        WriteFile(log, JobLogLine(e) + "\n");
        std::string error;
        // The index entry ties ledger, log file and range id together so that a later run can find
        // the line. OwedOutcomesPath() takes no argument, so both passes go through the same
        // index, and the ledger key in the entry tells their debts apart.
        ASSERT_TRUE(AddOwedOutcome(OwedOutcomesPath(), {LedgerKey(ledger), log, id, 0}, error))
            << error;

        // The new download starts at 11, just past the 1 … 10 already reserved. A lower start
        // would be refused as a repeat, and the run would not reach EXIT_DONE.
        std::vector<std::string> args{"--simulate",
                                      "--log",
                                      log,
                                      "--ledger",
                                      ledger,
                                      "download",
                                      m_image,
                                      "--series",
                                      "STM32F1XX",
                                      "--count",
                                      "10",
                                      "--rolling",
                                      "08004000,11,1,4,le"};
        if (json) {
            args.push_back("--json");
        }
        const CliRun run = Cli(args);
        ASSERT_EQ(run.code, EXIT_DONE) << run.out << run.err;
        if (json) {
            // "late_outcomes" counts the settled debt of the earlier job, while the fields of the
            // result speak of this download: its own outcome reached the ledger, so nothing is
            // owed for it.
            const nlohmann::json report = nlohmann::json::parse(run.out);
            EXPECT_EQ(report["late_outcomes"], 1) << run.out;
            EXPECT_EQ(report["results"][0]["outcome_recorded"], true) << run.out;
            EXPECT_EQ(report["results"][0]["outcome_owed"], nullptr) << run.out;
        } else {
            EXPECT_TRUE(Has(run.err, "recorded 1 outcome of earlier jobs from the job log"))
                << run.err;
        }
        // A later command finds nothing left to settle. The ranges come newest first, so index 1
        // is the earlier job with the outcome from the log and index 0 is the download just made.
        const nlohmann::json listed =
            nlohmann::json::parse(Cli({"--ledger", ledger, "serials", "--json"}).out);
        EXPECT_EQ(listed["late_outcomes"], 0);
        ASSERT_EQ(listed["ranges"].size(), 2u);
        EXPECT_EQ(listed["ranges"][1]["id"], id);
        EXPECT_EQ(listed["ranges"][1]["outcome"], "failed");
        EXPECT_EQ(listed["ranges"][1]["may_hold"], false);
        EXPECT_EQ(listed["ranges"][0]["outcome"], "prepared");
    }
}

namespace {

// The serial ranges of a --json download, in the order of its results.
std::vector<std::string> RangesOf(const CliRun& run) {
    std::vector<std::string> ranges;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    // A result without serial numbers becomes "none" instead of being skipped, so that position n
    // of the list still belongs to result n.
    for (const auto& result : report["results"]) {
        ranges.push_back(result["serials"].is_null()
                             ? std::string("none")
                             : result["serials"]["text"].get<std::string>());
    }
    return ranges;
}

}  // namespace

TEST_F(CliJobs, SeveralProgrammersGetDisjointRanges) {
    const std::vector<std::string> sim{"--simulate", "--sim-count", "3", "--no-log"};
    const std::vector<std::string> rolling{"--count", "1000", "--rolling", "08004000,1,1,4,le",
                                           "--json"};
    // The image stands between the options and the devices come after it; the devices vary from
    // call to call while the programmers and the numbering stay the same.
    const auto run = [&](std::vector<std::string> devices) {
        std::vector<std::string> args = sim;
        args.insert(args.end(), {"download", "--series", "STM32F0XX", m_image});
        args.insert(args.end(), devices.begin(), devices.end());
        args.insert(args.end(), rolling.begin(), rolling.end());
        return Cli(args);
    };
    // --all: by device path; --device: in the order given.
    const CliRun all = run({"--all"});
    ASSERT_EQ(all.code, EXIT_DONE) << all.out;
    // The programmers get consecutive blocks of the count limit: programmer k starts at 1 + k ×
    // 1000, hence 1, 1001 and 2001. No two chips can receive the same number, whichever programmer
    // they sit on.
    EXPECT_EQ(RangesOf(all), (std::vector<std::string>{"1 … 1000", "1001 … 2000", "2001 … 3000"}));
    // Another ledger: the same numbers again would be refused in this one.
    const CliRun named =
        run({"--device", "sim:2", "--device", "sim:0", "--ledger", m_dir.File("other.sqlite")});
    ASSERT_EQ(named.code, EXIT_DONE) << named.out;
    // Here sim:2 is named first and so gets 1 … 1000. The two checks that follow make sure the
    // results stand in that order as well, since the ranges alone do not say whose they are.
    EXPECT_EQ(RangesOf(named), (std::vector<std::string>{"1 … 1000", "1001 … 2000"}));
    EXPECT_TRUE(Has(named.out, R"("device":"sim:2")")) << named.out;
    EXPECT_LT(named.out.find("sim:2"), named.out.find("sim:0"));

    // Each programmer's record holds its own first value.
    EXPECT_TRUE(Has(all.out, "起始:2001 数值:2001")) << all.out;

    // A moving code on several programmers needs a count limit; nothing is sent.
    const CliRun unbounded =
        Cli({"--simulate", "--sim-count", "2", "--no-log", "download", "--series", "STM32F0XX",
             m_image, "--all", "--rolling", "08004000,1,1,4,le"});
    // Without a limit there is no block size from which a second programmer's first number could
    // be worked out, so the whole run is refused and standard output stays empty.
    EXPECT_EQ(unbounded.code, EXIT_FAILED);
    EXPECT_TRUE(Has(unbounded.err, "needs a count limit")) << unbounded.err;
    EXPECT_EQ(unbounded.out, "");
    // One programmer may run without one: every number to the end of the
    // code's range is reserved for it, and said so.
    const std::string fresh = m_dir.File("fresh.sqlite");
    // A fresh ledger is needed because the default one already holds 1 … 3000 from the first run,
    // and starting at 1 again would be refused there.
    const CliRun one = Cli({"--simulate", "--no-log", "--ledger", fresh, "download", "--series",
                            "STM32F0XX", m_image, "--rolling", "08004000,1,1,4,le"});
    EXPECT_EQ(one.code, EXIT_DONE) << one.err;
    EXPECT_TRUE(Has(one.out, "serials: 1, 2, … (no limit)\n")) << one.out;
    EXPECT_TRUE(Has(one.err, "reserved to the end of its range")) << one.err;
    // So nothing after it at that address and width is handed out again.
    const CliRun after =
        Cli({"--simulate", "--no-log", "--ledger", fresh, "download", "--series", "STM32F0XX",
             m_image, "--count", "5", "--rolling", "08004000,70000,1,4,le"});
    // No chip has been given 70000, but the unlimited job before it reserved everything from 1 on,
    // so five numbers from there collide with it.
    EXPECT_EQ(after.code, EXIT_FAILED);
    EXPECT_TRUE(Has(after.err, "repeat 1, 2, …")) << after.err;
}

TEST_F(CliJobs, IssuedRangesAreNotHandedOutAgain) {
    const std::string log = m_dir.File("jobs.jsonl");
    // Each call asks for 100 numbers in two bytes, so a start of n covers n … n + 99. The extra
    // arguments are added at the end.
    const auto download = [&](const std::string& initial, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--simulate",
                                      "--log",
                                      log,
                                      "download",
                                      "--series",
                                      "STM32F0XX",
                                      m_image,
                                      "--count",
                                      "100",
                                      "--rolling",
                                      "08004000," + initial + ",1,2,le"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    };
    ASSERT_EQ(download("1").code, EXIT_DONE);
    // 51 … 150 repeats 51 … 100: refused, naming the earlier job.
    const CliRun again = download("51");
    EXPECT_EQ(again.code, EXIT_FAILED);
    EXPECT_TRUE(Has(again.err, "repeat 1 … 100")) << again.err;
    EXPECT_TRUE(Has(again.err, "固件.hex at station")) << again.err;
    EXPECT_TRUE(Has(again.err, "on programmer sim:0")) << again.err;
    // --no-log keeps no log; the ledger refuses all the same.
    EXPECT_EQ(download("51", {"--no-log"}).code, EXIT_FAILED);
    // This looks at the earlier refusal again: its message has to point to the option that lets
    // the user go ahead regardless.
    EXPECT_TRUE(Has(again.err, "--allow-overlap")) << again.err;
    // Past it: fine. And with --allow-overlap a warning only.
    EXPECT_EQ(download("101").code, EXIT_DONE);
    // 51 … 150 now repeats numbers of two earlier jobs, 1 … 100 and 101 … 200. The option turns
    // the refusal into a warning, and the job still runs.
    const CliRun allowed = download("51", {"--allow-overlap"});
    EXPECT_EQ(allowed.code, EXIT_DONE) << allowed.err;
    EXPECT_TRUE(Has(allowed.err, "warning: serial numbers 51 … 150")) << allowed.err;
    // Another width is another sequence.
    EXPECT_EQ(Cli({"--simulate", "--log", log, "download", "--series", "STM32F0XX", m_image,
                   "--count", "100", "--rolling", "08004000,1,1,4,le"})
                  .code,
              EXIT_DONE);
    // A log that cannot be written fails nothing: the ledger holds the range.
    const std::string folder = m_dir.File("a folder");
    // A directory given as the log path cannot be opened for writing, which makes the failure
    // certain without touching permissions.
    fs::create_directories(PathFromUtf8(folder));
    const CliRun unwritable =
        Cli({"--simulate", "--log", folder, "download", "--series", "STM32F0XX", m_image, "--count",
             "10", "--rolling", "08004000,5000,1,2,le"});
    EXPECT_EQ(unwritable.code, EXIT_DONE) << unwritable.err;
    EXPECT_TRUE(Has(unwritable.err, "job log: cannot open")) << unwritable.err;
    // The listing names no ledger, so it reads the simulator's default one, which the downloads
    // above used too. Ten numbers from 5000 end at 5009.
    const CliRun listed = Cli({"--simulate", "serials"});
    EXPECT_TRUE(Has(listed.out, "5000 … 5009")) << listed.out;
}

// Two stations on one ledger are told apart by the names they are given,
// before or after the command, and so is a job log taken in; a name that may
// not stand is refused before anything is recorded.
TEST_F(CliJobs, StationsNamedOnOneLedger) {
    const std::string ledger = m_dir.File("账本.sqlite");
    // The station can be put before the fixed arguments or after them. Each call reserves ten
    // numbers, so the starts 1 and 11 lie side by side without touching.
    const auto download = [&](std::vector<std::string> before, const char* initial,
                              std::vector<std::string> after) {
        const std::vector<std::string> run{
            "--simulate", "--no-log", "--ledger",  ledger,
            "download",   m_image,    "--series",  "STM32F0XX",
            "--count",    "10",       "--rolling", std::string("08004000,") + initial + ",1,4,le"};
        std::vector<std::string> args = before;
        args.insert(args.end(), run.begin(), run.end());
        args.insert(args.end(), after.begin(), after.end());
        return Cli(args);
    };
    const CliRun first = download({"--station", "线体-1"}, "1", {});
    ASSERT_EQ(first.code, EXIT_DONE) << first.err;
    const CliRun second = download({}, "11", {"--station", "line 2"});
    ASSERT_EQ(second.code, EXIT_DONE) << second.err;
    // Three blanks would meet a limit of 1 to 64 by length alone, so blanks do not count as a
    // name. That 21 is absent from the final listing shows the refusal came before the
    // reservation.
    const CliRun blank = download({"--station", "   "}, "21", {});
    EXPECT_EQ(blank.code, EXIT_FAILED);
    EXPECT_TRUE(Has(blank.err, "--station: a station's name is 1 to 64 characters")) << blank.err;

    // The logged job carries no station of its own, so the name has to come from --station of the
    // import. Its range, 1001 … 1010, is far from 1 … 20; an overlap would change the exit code of
    // `serials`.
    JobLogEntry e;
    e.kind = "download";
    e.time = "2024-05-01T10:00:00+08:00";
    e.device = "sim:0";
    e.file = "固件.hex";
    e.ok = true;
    RollingCodeSettings rolling;
    rolling.flags = ROLLING_ENABLED;
    rolling.address = 0x08004000;
    rolling.initialValue = 1001;
    e.serials = SerialRangeOf(rolling, 10);
    const std::string log = m_dir.File("jobs.jsonl");
    WriteFile(log, JobLogLine(e) + "\n");
    const CliRun imported = Cli({"ledger", "import", log, "--ledger", ledger, "--station", "旧线"});
    ASSERT_EQ(imported.code, EXIT_DONE) << imported.err;

    const CliRun listed = Cli({"serials", "--ledger", ledger, "--json"});
    ASSERT_EQ(listed.code, EXIT_DONE) << listed.err;
    std::map<int64_t, std::string> stations;  // by first serial number
    const nlohmann::json parsed = nlohmann::json::parse(listed.out);
    for (const auto& r : parsed["ranges"]) {
        stations[r["first"].get<int64_t>()] = r["station"].get<std::string>();
    }
    // Comparing the whole map also catches ranges that should not be there, such as one from the
    // refused run.
    EXPECT_EQ(stations,
              (std::map<int64_t, std::string>{{1, "线体-1"}, {11, "line 2"}, {1001, "旧线"}}))
        << listed.out;
}

// An upgrade forgets nothing: the default ledger, made at its first use,
// takes the default job log in, lines of before the "serials" member too;
// a range the log says another ledger holds (a server's) stays there.
TEST_F(CliJobs, FirstUseOfTheDefaultLedgerTakesTheLogIn) {
    const std::string log = DefaultJobLogPath();  // in this test's own state folder
    fs::create_directories(PathFromUtf8(log).parent_path());
    // A line as written before ranges were logged: its range from rolling and count.
    WriteFile(log, R"({"time":"2024-05-01T10:00:00+08:00","kind":"download","device":"sim:0",)"
                   R"("file":"old.hex","options":{"flags":18,"read_protect":false,"verify":true,)"
                   R"("restart":false,"full_erase":false,"count_limit":true,"lock_chip":false},)"
                   R"("count_limit":100,"rolling":{"enabled":true,)"
                   R"("address":134234112,"initial":1,"step":1,"width":4,"order":"le"},"ok":true})"
                   "\n"
                   R"({"time":"2026-11-02T10:00:00+08:00","kind":"download","device":"sim:0",)"
                   R"("file":"new.hex","serials":{"address":134234112,"width":4,"order":"le",)"
                   R"("step":1,"first":2001,"last":2010,"count":10},)"
                   R"("ledger":"postgresql://tarvex@plant.example/tarvex","ledger_range":7,)"
                   R"("outcome":"prepared","may_hold":true,"ok":true})"
                   "\n");
    // 134234112 in the log is 0x08004000, the address used here, and initial 1 with a count of 100
    // gives 1 … 100. The new job would use 50 … 59 and is refused, which proves the old line was
    // taken in before the reservation was checked.
    const CliRun again = Cli({"--simulate", "--no-log", "download", "--series", "STM32F0XX",
                              m_image, "--count", "10", "--rolling", "08004000,50,1,4,le"});
    EXPECT_EQ(again.code, EXIT_FAILED) << again.out;
    EXPECT_TRUE(Has(again.err, "took the job log")) << again.err;
    EXPECT_TRUE(Has(again.err, "1 ranges recorded in other ledgers left there")) << again.err;
    EXPECT_TRUE(Has(again.err, "repeat 1 … 100")) << again.err;
    const CliRun listed = Cli({"--simulate", "serials", "--json"});
    ASSERT_EQ(listed.code, EXIT_DONE) << listed.err;
    const nlohmann::json ranges = nlohmann::json::parse(listed.out)["ranges"];
    // One range is the right number for two reasons: the range 2001 … 2010 belongs to the other
    // ledger, and the refused download reserved nothing.
    ASSERT_EQ(ranges.size(), 1u) << listed.out;
    EXPECT_EQ(ranges[0]["first"], 1);
    // Past it: fine, and the import is not made twice.
    const CliRun past = Cli({"--simulate", "--no-log", "download", "--series", "STM32F0XX", m_image,
                             "--count", "10", "--rolling", "08004000,101,1,4,le"});
    EXPECT_EQ(past.code, EXIT_DONE) << past.err;
    // The import goes with the creation of the ledger. A second run finds the ledger there and
    // must not read the log again.
    EXPECT_FALSE(Has(past.err, "took the job log")) << past.err;
}

// A job file written before jobs had an id gets one at its next download,
// and keeps it.
TEST_F(CliJobs, OlderJobFileGetsAnIdAtItsNextUse) {
    ASSERT_EQ(Cli({"job", "new", m_job, m_image, "--series", "STM32F0XX", "--count", "10",
                   "--rolling", "08004000,1,1,4,le"})
                  .code,
              EXIT_DONE);
    std::string error;
    const std::string id = ReadJobFile(m_job, error)->id;
    EXPECT_EQ(id.size(), 36u) << id;
    std::string text = ReadText(m_job);
    // The job file is indented JSON, so the member stands on a line of its own. The search
    // includes the two spaces before it to start at the beginning of that line.
    const size_t at = text.find("  \"id\"");
    ASSERT_NE(at, std::string::npos) << text;
    // The length runs up to and including the line break, so the member disappears together with
    // its comma and the text remains valid JSON.
    text.erase(at, text.find('\n', at) + 1 - at);
    WriteFile(m_job, text);
    ASSERT_TRUE(ReadJobFile(m_job, error)->id.empty()) << text;
    ASSERT_EQ(Cli({"--simulate", "--no-log", "download", "--job", m_job}).code, EXIT_DONE);
    const std::string given = ReadJobFile(m_job, error)->id;
    EXPECT_EQ(given.size(), 36u) << ReadText(m_job);
    // The new id has to differ from the one removed: it is made afresh, not recovered from
    // elsewhere.
    EXPECT_NE(given, id);
    ASSERT_EQ(Cli({"--simulate", "--no-log", "download", "--job", m_job}).code, EXIT_DONE);
    EXPECT_EQ(ReadJobFile(m_job, error)->id, given);
    // Two downloads of ten numbers each on one programmer used 1 … 10 and 11 … 20. The second one
    // kept the id that the first had given.
    EXPECT_EQ(ReadJobFile(m_job, error)->nextSerial, 21);
}

TEST_F(CliJobs, DownloadThroughAJobFile) {
    ASSERT_EQ(Cli({"job", "new", m_job, m_image, "--series", "STM32F0XX", "--count", "1000",
                   "--rolling", "08004000,1,1,4,le"})
                  .code,
              EXIT_DONE);
    const std::string log = m_dir.File("jobs.jsonl");
    const std::vector<std::string> line{"--simulate", "--sim-count", "3", "--log", log};
    // Series, count and rolling code are not passed, as they come from the job file. The callers
    // add just the choice of programmers or, to provoke a refusal, a download option.
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = line;
        args.insert(args.end(), {"download", "--job", m_job, "--json"});
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    };
    const CliRun first = run({"--all"});
    ASSERT_EQ(first.code, EXIT_DONE) << first.out << first.err;
    EXPECT_EQ(RangesOf(first),
              (std::vector<std::string>{"1 … 1000", "1001 … 2000", "2001 … 3000"}));
    EXPECT_EQ(nlohmann::json::parse(first.out)["job_file"], m_job);
    // A copy of the job file made now, before the next run moves the file on.
    const std::string copy = m_dir.File("副本.tarvexjob");
    // At this moment the file's next serial is 3001, after three programmers with 1000 numbers
    // each. The copy shares the original's id, which is how the ledger can tell that both are the
    // same job.
    fs::copy_file(PathFromUtf8(m_job), PathFromUtf8(copy));
    // The next run starts past every range of the first, also on fewer programmers.
    const CliRun second = run({"--device", "sim:1"});
    ASSERT_EQ(second.code, EXIT_DONE) << second.out << second.err;
    EXPECT_EQ(RangesOf(second), (std::vector<std::string>{"3001 … 4000"}));
    std::string error;
    EXPECT_EQ(ReadJobFile(m_job, error)->nextSerial, 4001);
    // The copy still says 3001; the ledger knows its job is further on, and
    // its next run starts there.
    EXPECT_EQ(ReadJobFile(copy, error)->nextSerial, 3001);
    const CliRun shown = Cli({"--simulate", "job", "show", copy});
    EXPECT_TRUE(Has(shown.out, "next serial: 4001 (by the serial ledger; the file says 3001)"))
        << shown.out;
    // Run without a log, so that the log's line count below stays at four: three programmers in
    // the first run and one in the second.
    const CliRun fromCopy = Cli({"--simulate", "--no-log", "download", "--job", copy, "--json"});
    ASSERT_EQ(fromCopy.code, EXIT_DONE) << fromCopy.out << fromCopy.err;
    EXPECT_EQ(RangesOf(fromCopy), (std::vector<std::string>{"4001 … 5000"}));
    // The log names the job file on every line.
    std::istringstream lines(ReadText(log));
    int count = 0;
    for (std::string text; std::getline(lines, text); ++count) {
        EXPECT_EQ(nlohmann::json::parse(text)["job_file"], m_job) << text;
    }
    EXPECT_EQ(count, 4);

    // Options beside a job file are refused: the file holds them.
    const CliRun mixed = run({"--all", "--count", "5"});
    EXPECT_EQ(mixed.code, EXIT_FAILED);
    EXPECT_TRUE(Has(mixed.out, "the job file holds the download options")) << mixed.out;

    // A changed image is refused before anything is sent or reserved.
    WriteFile(m_image, ":00000001FF\n");
    // The image now holds just the end record, which no longer matches the pin in the job file.
    const CliRun changed = run({"--all"});
    EXPECT_EQ(changed.code, EXIT_LOAD_FAILED);
    EXPECT_TRUE(Has(changed.out, "the image changed since the job was saved")) << changed.out;
    // The file still says 4001: the copy's run moved the copy and the ledger on, and neither of
    // the two refused runs touched this file.
    EXPECT_EQ(ReadJobFile(m_job, error)->nextSerial, 4001);
}

TEST_F(CliJobs, HelpNamesTheJobCommands) {
    const CliRun help = Cli({"--help"});
    EXPECT_EQ(help.code, EXIT_DONE);
    // Each part is looked up on its own, so a failure names the part that is absent from the help
    // text.
    for (const char* part :
         {"serials [--ledger PATH]", "ledger import LOG", "job new FILE.tarvexjob IMAGE",
          "download --job FILE.tarvexjob", "130"}) {
        EXPECT_TRUE(Has(help.out, part)) << part << "\n" << help.out;
    }
}
