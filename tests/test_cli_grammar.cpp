// One grammar for every command: global options before or after any
// command, job and serials included; the refusals keep their words; the
// simulator's options checked once.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_options.h"
#include "cli_in_process.h"
#include "job/job_file.h"
#include "job/job_log.h"
#include "platform/paths.h"
#include "sim/sim_options.h"
#include "test_support.h"

using namespace tarvex;
using namespace tarvex::cli;
using namespace tarvex::testing;
using tarvex::testing::TempDir;
using tarvex::testing::WriteFile;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Searching backwards from position 0 can match only at the very start of the text, so the rest is
// not scanned. A text shorter than the prefix gives npos and so false.
bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// Sets up one image, job file, job log and ledger in a temporary folder, which the argument lines
// of the tests then name. GoogleTest builds a new fixture object for each test, so SetUp prepares
// these files again each time and no test depends on what another one left in them.
class CliGrammar : public ::testing::Test {
  protected:
    // The order matters: job new reads the image and ledger import reads the log, so both files
    // are written before the commands run. A failed ASSERT in here makes GoogleTest skip the test
    // body, so no test goes on with half of its files.
    void SetUp() override {
        m_image = m_dir.File("app.hex");
        // The tests work on a copy, so the shared test data stays out of their reach. Paths are
        // kept as UTF-8 strings because they also go into argument lines; PathFromUtf8 converts
        // them for the filesystem calls.
        fs::copy_file(PathFromUtf8(std::string(TARVEX_TEST_DATA) + "/hex_app.hex"),
                      PathFromUtf8(m_image));
        m_job = m_dir.File("line.tarvexjob");
        m_log = m_dir.File("jobs.jsonl");
        // One successful download, enough for the ledger to have something to import. Its rolling
        // code is switched on and starts at 1, and the serial range worked out from it travels
        // with the record.
        JobLogEntry e;
        e.kind = "download";
        e.time = "2024-05-01T10:00:00+08:00";
        e.device = "sim:0";
        e.file = "app.hex";
        e.ok = true;
        RollingCodeSettings rolling;
        rolling.flags = ROLLING_ENABLED;
        rolling.initialValue = 1;
        e.serials = SerialRangeOf(rolling, 10);
        // The newline ends the record, as a JSON Lines file holds one JSON value per line.
        WriteFile(m_log, JobLogLine(e) + "\n");
        m_ledger = m_dir.File("ledger.sqlite");
        // The fixture is made with the tool's own commands, so a fault in ledger import or job new
        // shows up here first, in all tests of this fixture.
        ASSERT_EQ(Cli({"ledger", "import", m_log, "--ledger", m_ledger}).code, EXIT_DONE);
        ASSERT_EQ(Cli({"job", "new", m_job, m_image, "--count", "10"}).code, EXIT_DONE);
    }

    TempDir m_dir;
    std::string m_image;
    std::string m_job;
    std::string m_ledger;
    std::string m_log;
};

}  // namespace

// Each line names its command with global options on either side; each runs,
// and with --json gives its command's one object.
TEST_F(CliGrammar, GlobalOptionsStandBeforeOrAfterEveryCommand) {
    // Just two paths at this point. The two job new rows write the files, and the checks after the
    // loop read them back to see which options arrived.
    const std::string made = m_dir.File("made.tarvexjob");
    const std::string other = m_dir.File("other.tarvexjob");
    // The arguments stand without the program name and without --json, which the loop adds. The
    // last four fields are what the parser must make of them; the action stays empty for commands
    // other than job. Rows run in order on the same files: ledger import, for one, repeats the
    // import SetUp has already made into the same ledger, and must still succeed.
    const struct {
        const char* name;
        std::vector<std::string> args;
        Command command;
        std::optional<JobAction> action;
        bool simulate;
        bool trace;
    } cases[] = {
        {"--simulate before job show",
         {"--simulate", "job", "show", m_job},
         Command::Job,
         JobAction::Show,
         true,
         false},
        {"--simulate --trace after job show",
         {"job", "show", m_job, "--simulate", "--trace"},
         Command::Job,
         JobAction::Show,
         true,
         true},
        {"global options between job and its action",
         {"job", "--trace", "show", m_job},
         Command::Job,
         JobAction::Show,
         false,
         true},
        {"--simulate --sim-count before job new",
         {"--simulate", "--sim-count", "2", "job", "new", made, m_image, "--series", "STM32F1XX"},
         Command::Job,
         JobAction::New,
         true,
         false},
        {"--trace after job new's download options",
         {"job", "new", other, m_image, "--full-erase", "--trace", "--count", "5"},
         Command::Job,
         JobAction::New,
         false,
         true},
        {"--simulate before job repin",
         {"--simulate", "job", "repin", m_job},
         Command::Job,
         JobAction::Repin,
         true,
         false},
        {"--trace before serials",
         {"--trace", "serials", "--ledger", m_ledger},
         Command::Serials,
         std::nullopt,
         false,
         true},
        {"--trace --simulate after serials",
         {"serials", "--ledger", m_ledger, "--trace", "--simulate"},
         Command::Serials,
         std::nullopt,
         true,
         true},
        {"--ledger after ledger import",
         {"ledger", "import", m_log, "--trace", "--ledger", m_ledger},
         Command::Ledger,
         std::nullopt,
         false,
         true},
        {"--simulate before download",
         {"--simulate", "--no-log", "download", m_image, "--series", "STM32F0XX"},
         Command::Download,
         std::nullopt,
         true,
         false},
        {"--simulate after download",
         {"download", m_image, "--series", "STM32F0XX", "--simulate", "--no-log", "--trace"},
         Command::Download,
         std::nullopt,
         true,
         true},
        {"--simulate before info",
         {"--simulate", "info"},
         Command::Info,
         std::nullopt,
         true,
         false},
        {"--simulate --trace after info",
         {"info", "--simulate", "--trace"},
         Command::Info,
         std::nullopt,
         true,
         true},
    };
    // Each row is checked twice: first the parser alone, to see that the global options landed in
    // the right fields wherever they stood, then a whole run, to see that the command really works
    // with them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseOutcome parsed = ParseCommandLine(c.args);
        // ASSERT leaves the whole test, not just this row: without a runnable parse the options
        // below would mean nothing.
        ASSERT_EQ(parsed.kind, ParseOutcome::Kind::Run) << parsed.text;
        EXPECT_EQ(parsed.options.command, c.command);
        EXPECT_EQ(parsed.options.jobAction, c.action);
        EXPECT_EQ(parsed.options.simulate, c.simulate);
        EXPECT_EQ(parsed.options.trace, c.trace);

        // The job files made above exist now: --json makes the next ones.
        std::vector<std::string> args = c.args;
        if (c.action == JobAction::New) {
            // The job file is the word right after "new". In the row that starts with --simulate
            // --sim-count 2 job new, "new" has index 4, so args[5] is removed. Removing a file
            // that does not exist is no error, so this also holds on a first run.
            fs::remove(
                PathFromUtf8(args[std::find(args.begin(), args.end(), "new") - args.begin() + 1]));
        }
        // Added last, so --json too is tried after the command and its own options, for instance
        // behind --count 5.
        args.push_back("--json");
        const CliRun run = Cli(args);
        EXPECT_EQ(run.code, EXIT_DONE) << run.out << run.err;
        // With exceptions turned off, text that is not JSON gives a discarded value. That is no
        // object, so the next check fails and prints the output instead of the parser throwing.
        const Json json = Json::parse(run.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << run.out << run.err;
        EXPECT_EQ(json["command"], CommandName(c.command));
        EXPECT_EQ(json["ok"], true) << run.out;
    }
    // job new took the download's options, not a guess at them.
    std::string error;
    // Written by the row that puts --simulate --sim-count 2 in front of job new. Its --series
    // STM32F1XX must come back from the file as series 1, so the global options have not displaced
    // the command's own.
    const auto job = ReadJobFile(made, error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->series, 1);
    // Here --trace stood between --full-erase and --count 5. Both must have reached the job file,
    // the one before the global option and the one after it.
    const auto second = ReadJobFile(other, error);
    ASSERT_TRUE(second) << error;
    EXPECT_TRUE(second->options.fullErase);
    EXPECT_EQ(second->CountLimit(), 5);
}

// The refusals of the job commands say what they said, on stderr (the
// usage under those that ask for other words) or as the job's object.
TEST_F(CliGrammar, JobRefusalsKeepTheirWords) {
    // The message is the start of the expected text, since usage or further detail may follow it.
    // An unknown action counts as none named: for "frobnicate" the JSON action is null, while a
    // known action is reported even when its arguments are refused.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
        bool usage;
        const char* action;  // in the JSON; null when none was named
    } cases[] = {
        {"no action", {"job"}, "job: expected new, show or repin", true, nullptr},
        {"unknown action", {"job", "frobnicate"}, "job: unknown action frobnicate", true, nullptr},
        {"show without a file",
         {"job", "show"},
         "job show: expected one FILE.tarvexjob",
         true,
         "show"},
        {"show of two files",
         {"job", "show", m_job, m_job},
         "job show: expected one FILE.tarvexjob",
         true,
         "show"},
        {"new without an image",
         {"--simulate", "job", "new", m_job},
         "job new: expected FILE.tarvexjob IMAGE",
         true,
         "new"},
        {"repin without a file",
         {"job", "repin"},
         "job repin: expected FILE.tarvexjob [IMAGE] [--address ADDR]",
         true,
         "repin"},
        {"repin address not hexadecimal",
         {"job", "repin", m_job, "--address", "zz"},
         "--address: not a hexadecimal number: \"zz\"",
         false,
         "repin"},
        {"repin, --address without a value",
         {"job", "repin", m_job, "--address"},
         "--address: expected ADDR",
         false,
         "repin"},
        {"new, count refused as download refuses it",
         {"job", "new", m_dir.File("x.tarvexjob"), m_image, "--count", "12a"},
         "--count: not a number: '12a'",
         false,
         "new"},
        {"new, address with a HEX image",
         {"job", "new", m_dir.File("x.tarvexjob"), m_image, "--address", "8000000"},
         "--address: only for a BIN file",
         false,
         "new"},
        {"new, a download's run option",
         {"job", "new", m_dir.File("x.tarvexjob"), m_image, "--job", m_job},
         "The following argument was not expected",
         false,
         "new"},
        {"a simulator option without --simulate",
         {"--sim-count", "2", "job", "show", m_job},
         "--sim-count needs --simulate",
         false,
         "show"},
    };
    // Each refusal is run as plain text and again with --json. The exit code and the message must
    // agree; only the stream and the form differ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.code, EXIT_FAILED);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_TRUE(StartsWith(run.err, c.message)) << run.err;
        // This usage line stands for the whole usage text. Comparing the two truth values catches
        // both mistakes: usage missing where it is wanted, and usage printed where the message
        // alone should stand. None of the messages contains the line, so they cannot match by
        // accident.
        EXPECT_EQ(run.err.find("tarvex-cli job repin FILE.tarvexjob") != std::string::npos, c.usage)
            << run.err;

        std::vector<std::string> args = c.args;
        // In the row that ends in --address without a value, --json now follows that option. The
        // expected message stays the same, so --json must not be taken as the address.
        args.push_back("--json");
        const CliRun json = Cli(args);
        EXPECT_EQ(json.code, EXIT_FAILED);
        // With --json the refusal goes to stdout as the command's object, and stderr stays empty,
        // so a caller has a single place to read.
        EXPECT_TRUE(json.err.empty()) << json.err;
        const Json object = Json::parse(json.out, nullptr, false);
        ASSERT_TRUE(object.is_object()) << json.out;
        EXPECT_EQ(object["command"], "job");
        EXPECT_EQ(object["ok"], false);
        EXPECT_TRUE(StartsWith(object["error"].get<std::string>(), c.message)) << json.out;
        // A default Json is null, so a row without an action needs a JSON null here, not an empty
        // string.
        EXPECT_EQ(object["action"], c.action == nullptr ? Json() : Json(c.action));
    }
    // Several refused job new rows name this file. One look after the loop covers them all, as a
    // file made by any of them would still be there: a refused command must leave no job file
    // behind.
    EXPECT_FALSE(fs::exists(PathFromUtf8(m_dir.File("x.tarvexjob"))));
}

// Help must work with a global option in front of the command, end with the success code and go to
// stdout. The job help shows the form of job new, while job new's own help lists the download
// options it accepts.
TEST_F(CliGrammar, HelpOfJobAndSerials) {
    const CliRun job = Cli({"--simulate", "job", "--help"});
    EXPECT_EQ(job.code, EXIT_DONE);
    EXPECT_NE(job.out.find("tarvex-cli job new FILE.tarvexjob IMAGE"), std::string::npos)
        << job.out;
    const CliRun jobNew = Cli({"job", "new", "--help"});
    EXPECT_EQ(jobNew.code, EXIT_DONE);
    for (const char* option : {"--series", "--rolling", "--count", "--address", "--lock-chip"}) {
        EXPECT_NE(jobNew.out.find(option), std::string::npos) << option << "\n" << jobNew.out;
    }
    const CliRun serials = Cli({"--trace", "serials", "--help"});
    EXPECT_EQ(serials.code, EXIT_DONE);
    EXPECT_NE(serials.out.find("overlapping ranges are marked"), std::string::npos) << serials.out;
}

// The checks a front end makes of the simulator's and the job log's options.
TEST(SimOptions, CheckedOnce) {
    // Starts from texts with --simulate given and lets the row change what it needs, so a row
    // shows just what sets it apart. Rows about a missing --simulate switch it off again.
    const auto texts = [](auto fill) {
        SimOptionTexts t;
        t.simulate = true;
        fill(t);
        return t;
    };
    const struct {
        const char* name;
        SimOptionTexts texts;
        const char* error;  // its start; null when the texts hold
    } cases[] = {
        {"nothing given", texts([](SimOptionTexts&) {}), nullptr},
        {"every value at its limit", texts([](SimOptionTexts& t) {
             // The highest values still accepted: eight hexadecimal digits, with the 0x not
             // counted among them, 64 programmers, and 4294967295, the largest 32-bit number.
             // Programmers count from 0, so the fault at 63 hits the last of the 64.
             t.version = "0xFFFFFFFF";
             t.count = "64";
             t.latencyUs = "4294967295";
             t.faults = {"write:3@63", "crc:1"};
             t.storage = "state";
             t.log = "jobs.jsonl";
         }),
         nullptr},
        {"count without --simulate", texts([](SimOptionTexts& t) {
             t.simulate = false;
             t.count = "2";
         }),
         "--sim-count needs --simulate"},
        {"storage without --simulate", texts([](SimOptionTexts& t) {
             t.simulate = false;
             t.storage = "";
         }),
         "--sim-storage needs --simulate"},
        {"version first among the sim-only", texts([](SimOptionTexts& t) {
             // Two options lack --simulate here, but one error is reported. It names the version
             // although the count is filled in first, so the order of the checks decides, not the
             // order of the assignments.
             t.simulate = false;
             t.count = "2";
             t.version = "1002";
         }),
         "--sim-version needs --simulate"},
        {"version of 9 digits", texts([](SimOptionTexts& t) { t.version = "100000000"; }),
         "--sim-version: at most 8 hexadecimal digits"},
        {"version not hexadecimal", texts([](SimOptionTexts& t) { t.version = "10G2"; }),
         "--sim-version: not a hexadecimal number: '10G2'"},
        {"no programmer", texts([](SimOptionTexts& t) { t.count = "0"; }),
         "--sim-count: at least 1 simulated programmer"},
        {"65 programmers", texts([](SimOptionTexts& t) { t.count = "65"; }),
         "--sim-count: 65 is too large"},
        {"latency beyond 32 bits", texts([](SimOptionTexts& t) { t.latencyUs = "4294967296"; }),
         "--sim-latency-us: 4294967296 is too large"},
        {"fault beyond the count", texts([](SimOptionTexts& t) {
             // A count of 2 gives programmers 0 and 1, so a fault at 2 is the first one out of
             // range.
             t.count = "2";
             t.faults = {"write:3@2"};
         }),
         "--sim-fault: no simulated programmer 2 (--sim-count 2 counts from 0)"},
        {"fault of no kind", texts([](SimOptionTexts& t) { t.faults = {"jam:3"}; }),
         "--sim-fault: expected"},
        {"log of no name", texts([](SimOptionTexts& t) { t.log = ""; }), "--log: no file named"},
        {"log and no log", texts([](SimOptionTexts& t) {
             t.log = "x";
             t.noLog = true;
         }),
         "--log and --no-log exclude each other"},
    };
    // A null error means the texts must pass; otherwise the error must begin with the given text,
    // which lets a row such as the unknown fault kind leave out the rest of the wording.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SimOptionsChecked checked = CheckSimOptions(c.texts);
        if (c.error == nullptr) {
            EXPECT_TRUE(checked.Ok()) << checked.error;
        } else {
            EXPECT_TRUE(StartsWith(checked.error, c.error)) << checked.error;
        }
    }
    // Passing is not enough: the values must also arrive converted. This and the check of cases[0]
    // below pick their rows by position, so a new row belongs after the first two, or the indexes
    // must move with them.
    const SimOptionsChecked all = CheckSimOptions(cases[1].texts);
    EXPECT_TRUE(all.simulate);
    EXPECT_EQ(all.setup.version, 0xFFFFFFFFu);
    EXPECT_EQ(all.setup.count, 64u);
    EXPECT_EQ(all.setup.latencyUs, 4294967295u);
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(all.setup.faults.size(), 2u);
    // The part after the @ in "write:3@63" becomes the device index.
    EXPECT_EQ(all.setup.faults[0].device, 63u);
    EXPECT_EQ(all.setup.storage, "state");
    EXPECT_EQ(all.log, "jobs.jsonl");
    // With just --simulate given, the version stays unset rather than turning into a number, and
    // the count falls back to one programmer.
    const SimOptionsChecked none = CheckSimOptions(cases[0].texts);
    EXPECT_EQ(none.setup.version, std::nullopt);
    EXPECT_EQ(none.setup.count, 1u);
}
