// tarvex-cli: the argument lines it takes and refuses, and each command against
// the simulated programmer, in-process and (for a few lines) as a process.
#include "test_cli.h"

#include "run_program.h"

namespace tarvex::cli {

// GoogleTest calls this through argument-dependent lookup when EXPECT_EQ on two CliOptions fails,
// so it has to stand in tarvex::cli and not in the anonymous namespace below. It only shapes the
// failure message. Whether two lines parse alike is decided by the options' own comparison, so a
// difference in a field not written here still fails the test.
void PrintTo(const CliOptions& o, std::ostream* os) {
    std::ostream& s = *os;
    s << "command=" << int(o.command) << " json=" << o.json << " simulate=" << o.simulate
      << " simVersion=" << (o.simVersion ? std::to_string(*o.simVersion) : "-")
      << " simStorage=" << o.simStorage << " latency=" << o.simLatencyUs << " faults=";
    // The list comes out as kind number, colon, exchange, with a comma after each fault. An empty
    // list leaves nothing after "faults=", which tells it from a list holding one fault.
    for (const FaultOption& f : o.simFaults) {
        s << int(f.kind) << ":" << f.exchange << ",";
    }
    // std::hex stays set on a stream until something changes it, so each address is followed by
    // std::dec. Without that the flags, the series, the initial value and the step after it would
    // come out in hexadecimal and mislead whoever reads the failure.
    s << " trace=" << o.trace << " file=" << o.file << " address=" << std::hex << o.binAddress
      << std::dec << " output=" << o.output << " flags=" << int(o.panel.Flags())
      << " countText=" << o.panel.countText << " series=" << int(o.series)
      << " seriesGiven=" << o.seriesGiven << " rolling=" << o.rolling.flags << "/" << std::hex
      << o.rolling.address << std::dec << "/" << o.rolling.initialValue << "/" << o.rolling.step
      << "/" << int(o.rolling.format) << " yes=" << o.yes;
}

}  // namespace tarvex::cli

namespace {

// A row of a table shows by its name in GoogleTest's messages.
template <typename Row>
requires requires(const Row& row) {
    // A type without a name member fails this requirement and drops out of overload resolution
    // quietly, so GoogleTest keeps its own way of printing strings, numbers and the rest.
    row.name;
}
// GoogleTest has a generic PrintTo that takes any type. The constraint makes this overload the
// more specialised of the two, so the call is not ambiguous for a row. Lookup finds it because the
// row structs live in the same anonymous namespace; a table struct declared elsewhere would fall
// back to the library's output.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// One accepted argument line and the complete options it must give. The lambda handed to With
// names just the fields the line changes, so a field it does not mention must still hold its
// starting value after parsing. That way a row also catches an option that sets something extra.
struct ParsedLine {
    const char* name;
    Args args;
    CliOptions expected;
};

class CliParsesLines : public ::testing::TestWithParam<ParsedLine> {};

// The text is checked first, so a line refused by mistake shows the parser's own reason at the top
// of the failure. The expectations do not stop the test, so the kind, the exit code and the
// options are reported together.
TEST_P(CliParsesLines, IntoTheirOptions) {
    const ParsedLine& c = GetParam();
    const ParseOutcome outcome = ParseCommandLine(c.args);
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Run);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.options, c.expected);
}

// Rows cover the spelling of values as well as the options themselves. For --rolling the last
// member of the expected value packs width and byte order: it is the width less one, plus 4 for
// big-endian. So "1,be" gives 0 + 4 = 0x04, "4,le" gives 0x03 and "3,le" gives 0x02.
INSTANTIATE_TEST_SUITE_P(
    Table, CliParsesLines,
    ::testing::Values(
        ParsedLine{"image, defaults", {"image", "app.hex"}, With([](CliOptions& o) {
                       o.command = Command::Image;
                       o.file = "app.hex";
                   })},
        ParsedLine{"image, every option",
                   {"image", "app.bin", "--address", "8004000", "--json", "--output", "o.bin"},
                   With([](CliOptions& o) {
                       o.command = Command::Image;
                       o.file = "app.bin";
                       // The typed address is read as hexadecimal with or without a 0x prefix, so
                       // a plain 8004000 means 0x08004000 and not eight million.
                       o.binAddress = 0x08004000;
                       o.json = true;
                       o.output = "o.bin";
                   })},
        ParsedLine{
            "image of an ELF, verbose", {"image", "app.elf", "--verbose"}, With([](CliOptions& o) {
                o.command = Command::Image;
                o.file = "app.elf";
                o.verbose = true;
            })},
        ParsedLine{"address with 0x, 8 characters",
                   {"image", "a.bin", "--address", "0X1fFe0"},
                   With([](CliOptions& o) {
                       o.command = Command::Image;
                       o.file = "a.bin";
                       o.binAddress = 0x1FFE0;
                   })},
        ParsedLine{"list with a device",
                   {"list", "--device", "/dev/hidraw3", "--json"},
                   With([](CliOptions& o) {
                       o.command = Command::List;
                       o.devices = {"/dev/hidraw3"};
                       o.json = true;
                   })},
        ParsedLine{"globals before the command",
                   {"--simulate", "--sim-version", "0fff", "--sim-storage", "s.state",
                    "--sim-latency-us", "250", "--trace", "info"},
                   With([](CliOptions& o) {
                       o.simulate = true;
                       // The version is hexadecimal too: "0fff" becomes 0x0FFF. No command is set
                       // in this row although the line says info, because the options With starts
                       // from already stand for info.
                       o.simVersion = 0x0FFF;
                       o.simStorage = "s.state";
                       o.simLatencyUs = 250;
                       o.trace = true;
                   })},
        ParsedLine{"globals after the command",
                   {"info", "--json", "--simulate", "--trace"},
                   With([](CliOptions& o) {
                       o.json = true;
                       o.simulate = true;
                       o.trace = true;
                   })},
        ParsedLine{"faults in the order given, around the command",
                   {"--sim-fault", "write:5", "--simulate", "--sim-fault", "unplug:40", "info",
                    "--sim-fault", "crc:12"},
                   With([](CliOptions& o) {
                       o.simulate = true;
                       // An empty third member means the fault names no programmer. The three
                       // faults stand on both sides of the command, yet they must end up in one
                       // list in the order typed.
                       o.simFaults = {{SimFaultKind::Write, 5, {}},
                                      {SimFaultKind::Unplug, 40, {}},
                                      {SimFaultKind::Crc, 12, {}}};
                   })},
        ParsedLine{"--json before the command", {"--json", "info"}, With([](CliOptions& o) {
                       o.json = true;
                   })},
        ParsedLine{"address with 0x and 8 digits",
                   {"download", "a.bin", "--address", "0x08000000"},
                   With([](CliOptions& o) {
                       o.command = Command::Download;
                       o.file = "a.bin";
                       // Ten characters are accepted here because the prefix does not count
                       // towards the limit of eight digits. Nine digits are refused with or
                       // without the prefix, as the table of refused lines shows.
                       o.binAddress = 0x08000000;
                   })},
        ParsedLine{"production line: several devices, a fault on one, a log",
                   {"--simulate", "--sim-count", "4", "--sim-fault", "unplug:30@3", "--device",
                    "sim:1", "--device", "sim:3", "--log", "j.jsonl", "download", "a.hex"},
                   With([](CliOptions& o) {
                       o.command = Command::Download;
                       o.file = "a.hex";
                       o.simulate = true;
                       o.simCount = 4;
                       // In "unplug:30@3" the part before the @ is the exchange and the part after
                       // it the programmer's index, counted from 0. Index 3 is therefore the last
                       // one that --sim-count 4 allows.
                       o.simFaults = {{SimFaultKind::Unplug, 30, 3u}};
                       o.devices = {"sim:1", "sim:3"};
                       o.log = "j.jsonl";
                   })},
        ParsedLine{"verify every programmer, no log",
                   {"verify", "a.bin", "--all", "--no-log", "--address", "0X8004000"},
                   With([](CliOptions& o) {
                       o.command = Command::Verify;
                       o.file = "a.bin";
                       o.all = true;
                       o.noLog = true;
                       o.binAddress = 0x08004000;
                   })},
        ParsedLine{
            "download, the panel's start-up state", {"download", "a.hex"}, With([](CliOptions& o) {
                o.command = Command::Download;
                // Nothing but the command and the file differs from the starting options, so the
                // panel's settings and the series must stay as they start, with seriesGiven still
                // false.
                o.file = "a.hex";
            })},
        ParsedLine{"download, every panel option but the lock",
                   {"download", "a.hex", "--read-protect", "--no-verify", "--restart",
                    "--full-erase", "--count", "25", "--series", "stm32l1xx"},
                   With([](CliOptions& o) {
                       o.command = Command::Download;
                       o.file = "a.hex";
                       o.panel.readProtect = true;
                       // Verification is on from the start, so this option is the one in the row
                       // that switches a setting off. The lock is left out of the row because it
                       // may not be combined with read protection.
                       o.panel.verify = false;
                       o.panel.restart = true;
                       o.panel.fullErase = true;
                       o.panel.countLimit = true;
                       // The count is kept as the text that was typed, beside a flag saying a
                       // limit applies. A count therefore needs both fields set, as here and in
                       // the row for 2147483647.
                       o.panel.countText = "25";
                       // Series names are matched without regard to case, and lead to the same
                       // number an index would give. seriesGiven records that the user chose,
                       // which a series number alone cannot tell from the starting value.
                       o.series = 6;
                       o.seriesGiven = true;
                   })},
        ParsedLine{"download, lock and series by index",
                   {"download", "a.hex", "--lock-chip", "--series", "3"},
                   With([](CliOptions& o) {
                       o.command = Command::Download;
                       o.file = "a.hex";
                       o.panel.lockChip = true;
                       o.series = 3;
                       o.seriesGiven = true;
                   })},
        ParsedLine{"rolling, big-endian 1 byte, the extremes that fit",
                   {"download", "a.hex", "--rolling", "08004000,255,-2147483648,1,be"},
                   With([](CliOptions& o) {
                       o.command = Command::Download;
                       o.file = "a.hex";
                       // 255 is the largest initial value one byte can hold, while the step may
                       // use the whole signed 32-bit range whatever the width is.
                       o.rolling = {1, 0x08004000, 255, std::numeric_limits<int32_t>::min(), 0x04};
                   })},
        ParsedLine{"rolling, 4 bytes up to the signed field, leading zeros",
                   {"download", "a.hex", "--rolling", "08004000,0002147483647,+7,4,le"},
                   With([](CliOptions& o) {
                       o.command = Command::Download;
                       o.file = "a.hex";
                       // Leading zeros do not count against the range and a plus sign is allowed:
                       // 0002147483647 is the largest int32 and +7 is simply 7. A check on the
                       // number of characters would wrongly refuse this line.
                       o.rolling = {1, 0x08004000, std::numeric_limits<int32_t>::max(), 7, 0x03};
                   })},
        ParsedLine{"count at the top of its field",
                   {"download", "a.hex", "--count", "2147483647"},
                   With([](CliOptions& o) {
                       o.command = Command::Download;
                       o.file = "a.hex";
                       o.panel.countLimit = true;
                       o.panel.countText = "2147483647";
                   })},
        ParsedLine{
            "several devices, each once",
            {"--simulate", "--sim-count", "3", "--device", "sim:0", "--device", "sim:2", "info"},
            With([](CliOptions& o) {
                o.simulate = true;
                o.simCount = 3;
                o.devices = {"sim:0", "sim:2"};
            })},
        ParsedLine{"rolling, highest address, 3 bytes little-endian",
                   {"download", "a.hex", "--rolling", "FFFFFFFC,7,0,3,le"},
                   With([](CliOptions& o) {
                       o.command = Command::Download;
                       o.file = "a.hex";
                       // A rolling address must be a multiple of 4, which makes FFFFFFFC the
                       // highest one a 32-bit address can name.
                       o.rolling = {1, 0xFFFFFFFC, 7, 0, 0x02};
                   })},
        ParsedLine{"firmware-update",
                   {"firmware-update", "--yes", "--json", "--simulate"},
                   With([](CliOptions& o) {
                       o.command = Command::FirmwareUpdate;
                       o.yes = true;
                       o.json = true;
                       o.simulate = true;
                   })}),
    RowName{});

// One argument line that must be refused. The message is matched as a prefix, so a row may give
// just the part that names the option and the cause, and the wording after it can change freely.
struct RefusedLine {
    const char* name;
    Args args;
    std::string message;  // the first line of stderr starts with it
};

class CliRefusesLines : public ::testing::TestWithParam<RefusedLine> {};

// The same line goes through three paths: the parser alone, a whole run with text output, and a
// whole run with --json. The parser's text and both outputs have to open with the same reason, so
// a change to the wording must reach all of them.
TEST_P(CliRefusesLines, WithTheReasonFirst) {
    const RefusedLine& c = GetParam();
    const ParseOutcome outcome = ParseCommandLine(c.args);
    EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Error);
    EXPECT_TRUE(StartsWith(outcome.text, c.message)) << outcome.text;

    // A refused line ends with EXIT_FAILED and leaves stdout empty, so a script reading stdout
    // never takes an error text for a result.
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.code, EXIT_FAILED);
    EXPECT_TRUE(StartsWith(LineAt(run.ErrLines(), 0), c.message)) << run.err;
    EXPECT_EQ(run.out, "");

    // With --json the refusal is the one object on stdout.
    const CliRun json = Cli(c.args + Args{"--json"});
    // --json is appended after the arguments that are at fault, so it has to be honoured although
    // the parse failed. The reason then moves into the object's "error" and stderr stays empty.
    EXPECT_EQ(json.code, EXIT_FAILED);
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.Parsed().at("ok"), false);
    EXPECT_TRUE(StartsWith(Str(json.Parsed().at("error")), c.message)) << json.out;
}

// Limits are tested at the first value beyond them, next to the accepted table's last good one:
// 2147483647 passes as a count and 2147483648 does not. The range of a rolling initial value
// follows its width, so 1 byte ends at 255 and 3 bytes at 16777215, and negatives are refused.
// When two --device values name one programmer, the message gives the later argument first.
// Different case or a different path to the same node does not make them two.
INSTANTIATE_TEST_SUITE_P(
    Table, CliRefusesLines,
    ::testing::Values(
        RefusedLine{"no command", {}, "A subcommand is required"},
        RefusedLine{"no file", {"image"}, "FILE is required"},
        RefusedLine{"unknown option", {"info", "--bogus"}, "The following argument"},
        RefusedLine{"address of 9 characters",
                    {"image", "a.bin", "--address", "123456789"},
                    "地址范围 0x00000000-0xFFFFFFFF"},
        RefusedLine{"address of 9 digits after 0x",
                    {"image", "a.bin", "--address", "0x123456789"},
                    "地址范围 0x00000000-0xFFFFFFFF"},
        RefusedLine{"0x alone",
                    {"image", "a.bin", "--address", "0x"},
                    "--address: not a hexadecimal number: '0x'"},
        RefusedLine{"address not hexadecimal",
                    {"download", "a.bin", "--address", "80G"},
                    "--address: not a hexadecimal number: '80G'"},
        RefusedLine{"rolling address of 9 characters",
                    {"download", "a.hex", "--rolling", "123456789,0,1,4,le"},
                    "滚码地址范围 0x00000000-0xFFFFFFFF"},
        RefusedLine{"rolling address not aligned",
                    {"download", "a.hex", "--rolling", "8004002,0,1,4,le"},
                    "滚码地址必须4字节对齐"},
        RefusedLine{"rolling address not hexadecimal",
                    {"download", "a.hex", "--rolling", "x,0,1,4,le"},
                    "--rolling ADDR"},
        RefusedLine{"rolling initial not a number",
                    {"download", "a.hex", "--rolling", "8004000,1e3,1,4,le"},
                    "--rolling INITIAL"},
        RefusedLine{"rolling step empty",
                    {"download", "a.hex", "--rolling", "8004000,0,,4,le"},
                    "--rolling STEP"},
        RefusedLine{"rolling width 5",
                    {"download", "a.hex", "--rolling", "8004000,0,1,5,le"},
                    "--rolling WIDTH"},
        RefusedLine{"rolling order",
                    {"download", "a.hex", "--rolling", "8004000,0,1,4,me"},
                    "--rolling ORDER"},
        RefusedLine{"rolling with four fields",
                    {"download", "a.hex", "--rolling", "8004000,0,1,4"},
                    "--rolling: expected ADDR,INITIAL,STEP,WIDTH,ORDER"},
        RefusedLine{"read protection and lock",
                    {"download", "a.hex", "--read-protect", "--lock-chip"},
                    "--read-protect and --lock-chip exclude each other"},
        RefusedLine{
            "count not a number", {"download", "a.hex", "--count", "12a"}, "--count: not a number"},
        RefusedLine{
            "series name", {"download", "a.hex", "--series", "STM32F5XX"}, "--series: 'STM32F5XX'"},
        RefusedLine{"series index", {"download", "a.hex", "--series", "7"}, "--series: '7'"},
        RefusedLine{"fault at exchange 0",
                    {"--simulate", "--sim-fault", "write:0", "info"},
                    "--sim-fault: N counts exchanges from 1"},
        RefusedLine{"fault of no kind",
                    {"--simulate", "--sim-fault", "jam:3", "info"},
                    "--sim-fault: expected"},
        RefusedLine{"fault without N",
                    {"--simulate", "--sim-fault", "write", "info"},
                    "--sim-fault: expected"},
        RefusedLine{"sim option without --simulate",
                    {"--sim-version", "1002", "info"},
                    "--sim-version needs --simulate"},
        RefusedLine{"fault on a programmer beyond the count",
                    {"--simulate", "--sim-count", "2", "--sim-fault", "write:3@2", "info"},
                    "--sim-fault: no simulated programmer 2"},
        RefusedLine{"fault index not a number",
                    {"--simulate", "--sim-fault", "write:3@x", "info"},
                    "--sim-fault: INDEX names a simulated programmer"},
        RefusedLine{"no simulated programmer",
                    {"--simulate", "--sim-count", "0", "info"},
                    "--sim-count: at least 1"},
        RefusedLine{"log and no log",
                    {"--log", "x", "--no-log", "info"},
                    "--log and --no-log exclude each other"},
        RefusedLine{"all and device",
                    {"--device", "sim:0", "info", "--all"},
                    "--all and --device exclude each other"},
        RefusedLine{"sim version of 9 digits",
                    {"--simulate", "--sim-version", "100000000", "info"},
                    "--sim-version"},
        // Values beyond their field are refused, never cut to fit.
        RefusedLine{"count above the signed field",
                    {"download", "a.hex", "--count", "2147483648"},
                    "--count: 2147483648 is above 2147483647"},
        RefusedLine{"count of 30 digits",
                    {"download", "a.hex", "--count", "123456789012345678901234567890"},
                    "--count: 123456789012345678901234567890 is above 2147483647"},
        RefusedLine{"rolling initial above int32",
                    {"download", "a.hex", "--rolling", "8004000,2147483648,1,4,le"},
                    "--rolling INITIAL: 2147483648 is outside -2147483648..2147483647"},
        RefusedLine{"rolling step below int32",
                    {"download", "a.hex", "--rolling", "8004000,0,-2147483649,4,le"},
                    "--rolling STEP: -2147483649 is outside -2147483648..2147483647"},
        RefusedLine{"rolling step of 25 digits",
                    {"download", "a.hex", "--rolling", "8004000,0,9999999999999999999999999,4,le"},
                    "--rolling STEP: 9999999999999999999999999 is outside"},
        RefusedLine{"rolling initial wider than 1 byte",
                    {"download", "a.hex", "--rolling", "8004000,256,1,1,le"},
                    "--rolling INITIAL: 256 does not fit 1 byte (0..255)"},
        RefusedLine{"rolling initial wider than 3 bytes",
                    {"download", "a.hex", "--rolling", "8004000,16777216,1,3,be"},
                    "--rolling INITIAL: 16777216 does not fit 3 bytes (0..16777215)"},
        RefusedLine{"rolling initial negative",
                    {"download", "a.hex", "--rolling", "8004000,-5,1,2,le"},
                    "--rolling INITIAL: -5 does not fit 2 bytes (0..65535)"},
        RefusedLine{"address with a HEX file",
                    {"download", "a.HEX", "--address", "8004000"},
                    "--address: only for a BIN file"},
        RefusedLine{"address with a HEX file, image",
                    {"image", "dir/a.hex", "--address", "0"},
                    "--address: only for a BIN file"},
        RefusedLine{"log of no name", {"--log", "", "info"}, "--log: no file named"},
        // One programmer, one job: two jobs on it would mix their answers.
        RefusedLine{"device twice",
                    {"--device", "sim:1", "--device", "sim:1", "info"},
                    "--device: 'sim:1' and 'sim:1' name the same programmer"},
        RefusedLine{"device twice in another case",
                    {"--simulate", "--sim-count", "2", "--device", "sim:1", "--device", "SIM:1",
                     "download", "a.hex"},
                    "--device: 'SIM:1' and 'sim:1' name the same programmer"},
        RefusedLine{"one node by two paths",
                    {"--device", "/dev/null", "--device", "/dev/../dev/null", "info"},
                    "--device: '/dev/../dev/null' and '/dev/null' name the same programmer"}),
    RowName{});

// The text, its escaped form inside the log line with the surrounding quotes, and what a JSON
// reader gets back. The first and the last differ in the rows whose bytes are not valid UTF-8,
// since those bytes cannot be carried by JSON.
struct QuotedText {
    const char* name;
    std::string text;
    std::string quoted;
    std::string decoded;  // what a JSON reader gets back
};

class CliJsonQuote : public ::testing::TestWithParam<QuotedText> {};

// Texts as the job log writes them: the line parses, whatever bytes the text
// held; escaped where JSON requires it.
TEST_P(CliJsonQuote, LogLineParsesAndEscapes) {
    const QuotedText& c = GetParam();
    JobLogEntry entry;
    entry.kind = "download";
    entry.message = c.text;
    const std::string line = JobLogLine(entry);
    // The last argument turns exceptions off, so a broken line gives a discarded value instead of
    // a throw. The two ASSERTs below must come before at(), which needs an object to look into.
    const Json doc = Json::parse(line, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << line;
    ASSERT_TRUE(doc.is_object()) << line;
    EXPECT_EQ(doc.at("message"), c.decoded);
    EXPECT_TRUE(Contains(line, "\"message\":" + c.quoted)) << line;
}

// The strings with a zero byte or raw control bytes are built with a length where a plain literal
// would end early. How many U+FFFD appear depends on how far a sequence was valid: E6 95 is a good
// start that was cut off and gives one, C0 AF gives two because C0 can never start a character,
// and ED A0 80 gives three because A0 may not follow ED. 7F is left alone, since JSON requires
// escapes below 20 and not for it.
INSTANTIATE_TEST_SUITE_P(
    Table, CliJsonQuote,
    ::testing::Values(
        QuotedText{"plain", "app.hex", "\"app.hex\"", "app.hex"},
        QuotedText{"quote and backslash", "a\"b\\c", R"("a\"b\\c")", "a\"b\\c"},
        QuotedText{"named control characters", "\b\f\n\r\t", R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        QuotedText{"other control characters", std::string("\x01\x1f\x7f", 3),
                   "\"\\u0001\\u001f\x7f\"", std::string("\x01\x1f\x7f", 3)},
        QuotedText{"zero byte", std::string("a\0b", 3), R"("a\u0000b")", std::string("a\0b", 3)},
        QuotedText{"UTF-8 passes", "数据校验错误 😀", "\"数据校验错误 😀\"", "数据校验错误 😀"},
        // Bytes that are no UTF-8 become U+FFFD, written as it is.
        QuotedText{"stray byte", "a\xff", "\"a\xEF\xBF\xBD\"", "a\xEF\xBF\xBD"},
        QuotedText{"cut sequence", "\xe6\x95", "\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
        QuotedText{"overlong slash", "\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"",
                   "\xEF\xBF\xBD\xEF\xBF\xBD"},
        QuotedText{"surrogate", "\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    RowName{});

// One source file stored under another name. The type is told from the copy's extension in either
// case, which is why the name differs from the source in some rows while the bytes do not.
struct ImageCase {
    const char* name;
    std::string source;
    std::string copy;  // the copy's name in a temporary folder
    Args extra;
    uint32_t address;  // for the core's BIN load
    std::string type;
};

class CliImage : public ::testing::TestWithParam<ImageCase> {};

// The core loads the same copy directly and its result is the expected value, so the test holds
// the command to the core and does not repeat sizes or checksums by hand. If the sample files
// change, the expectations follow them.
TEST_P(CliImage, ReportsAndWritesThePaddedImage) {
    const ImageCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File(c.copy);
    ASSERT_TRUE(fs::copy_file(PathFromUtf8(kData + "/" + c.source), PathFromUtf8(path)));
    const Expected e = LoadedByCore(path, c.address);
    // An empty or unaligned expectation would make the comparisons below say little, so the test
    // stops here. The padded size has to be a whole number of 4-byte words.
    ASSERT_GT(e.length, 0u);
    ASSERT_EQ(e.padded.size() % 4, 0u);

    const std::string output = dir.File("out.bin");
    const CliRun json = Cli(Args{"image", path, "--json", "--output", output} + c.extra);
    EXPECT_EQ(json.code, EXIT_DONE);
    EXPECT_EQ(json.err, "");
    const Json o = json.Parsed();
    EXPECT_EQ(o.at("ok"), true);
    EXPECT_TRUE(o.at("error").is_null());
    // The path comes back from the JSON reader byte for byte, including the quote, backslash and
    // tab of the last row, so this also tests the escaping of the file name.
    EXPECT_EQ(o.at("file"), path);
    EXPECT_EQ(o.at("type"), c.type);
    EXPECT_EQ(o.at("load_address"), e.loadAddress);
    EXPECT_EQ(o.at("length"), e.length);
    EXPECT_EQ(o.at("padded_length"), e.padded.size());
    EXPECT_EQ(o.at("crc32"), e.crc);
    // The written file holds the padded image, not just the bytes the source file gave, so its
    // size equals "padded_length" and not "length".
    EXPECT_EQ(ReadAll(output), e.padded);

    const CliRun text = Cli(Args{"image", path} + c.extra);
    EXPECT_EQ(text.code, EXIT_DONE);
    // A control byte in a name is shown escaped on a terminal.
    std::string shown;
    // Only the tab needs replacing because it is the one control byte among the table's names.
    // Quotes and backslashes must appear as they are in the text output, unlike in JSON.
    for (const char ch : path) {
        shown += ch == '\t' ? std::string("\\x09") : std::string(1, ch);
    }
    EXPECT_EQ(Lines(text.out), (std::vector<std::string>{
                                   "file: " + shown,
                                   "type: " + c.type,
                                   Format("load address: 0x%08x", e.loadAddress),
                                   Format("length: %u", e.length),
                                   Format("padded length: %u", unsigned(e.padded.size())),
                                   Format("crc32: 0x%08x", e.crc),
                               }));
}

// The address column of the two HEX rows is 0 because a HEX file carries its own addresses. For a
// BIN it must agree with what the extra arguments say: without --address the command has to use
// DEFAULT_LOAD_ADDRESS.
INSTANTIATE_TEST_SUITE_P(
    Table, CliImage,
    ::testing::Values(
        ImageCase{"hex", "hex_app.hex", "hex_app.hex", {}, 0u, "hex"},
        ImageCase{"hex in capitals", "hex_app.hex", "APP.HEX", {}, 0u, "hex"},
        ImageCase{
            "bin at the default", "bin_app.bin", "bin_app.bin", {}, DEFAULT_LOAD_ADDRESS, "bin"},
        ImageCase{"bin at a typed address",
                  "bin_app.bin",
                  "b.Bin",
                  {"--address", "8004000"},
                  0x08004000u,
                  "bin"},
        ImageCase{"quotes, backslash and tab in the name",
                  "bin_app.bin",
                  "a\"b\\c\td.bin",
                  {},
                  DEFAULT_LOAD_ADDRESS,
                  "bin"}),
    RowName{});

// A file that cannot be loaded, with the three things reported about it: the message, the reason
// and the line. The line is a Json value so that a row can hold either a number or null, as the
// output does.
struct LoadFailure {
    const char* name;
    std::string file;
    std::string content;  // empty: the file does not exist
    std::string message;
    std::string reason;  // the line under the message; empty: none
    Json line;
};

class CliImageLoadFailures : public ::testing::TestWithParam<LoadFailure> {};

// Both commands that load a file must fail alike, in text and in JSON. The download runs with a
// simulated programmer present, so its result shows the load failing and not the lack of a
// programmer.
TEST_P(CliImageLoadFailures, SayWhyOnTheirOwnLine) {
    const LoadFailure& c = GetParam();
    TempDir dir;
    const std::string path = dir.File(c.file);
    // Empty content leaves the file uncreated, which is what the two "missing" rows need. A file
    // that exists but is empty is a different case and has its own test, CliEmptyImageRefused.
    if (!c.content.empty()) {
        WriteFile(path, c.content);
    }
    const std::string output = dir.File("out.bin");

    for (const std::string command : {"image", "download"}) {
        SCOPED_TRACE(command);
        Args args{command, path, "--simulate"};
        // The output option belongs to the image command, so the download's line goes without it.
        // After the loop the output file must not exist: a failed load may not leave even an empty
        // one behind.
        if (command == "image") {
            args = args + Args{"--output", output};
        }
        const CliRun text = Cli(args);
        EXPECT_EQ(text.code, EXIT_LOAD_FAILED);
        // Scripts match the first line; the reason follows on its own.
        EXPECT_EQ(text.err, c.message + "\n" + (c.reason.empty() ? "" : c.reason + "\n"));
        EXPECT_EQ(text.out, "");
    }
    EXPECT_FALSE(Exists(output));
    for (const std::string command : {"image", "download"}) {
        SCOPED_TRACE(command);
        const CliRun json = Cli({command, path, "--json", "--simulate"});
        EXPECT_EQ(json.code, EXIT_LOAD_FAILED);
        EXPECT_EQ(json.err, "");
        const Json o = json.Parsed();
        EXPECT_EQ(o.at("command"), command);
        EXPECT_EQ(o.at("ok"), false);
        EXPECT_EQ(o.at("error"), c.message);
        EXPECT_EQ(o.at("file"), path);
        if (command == "download") {
            EXPECT_EQ(ArraySize(o.at("results")), 0u);  // no programmer was touched
        }
        // A row without a reason expects null in the JSON, not an empty string, just as the text
        // output then has no second line.
        EXPECT_EQ(o.at("reason"), c.reason.empty() ? Json() : Json(c.reason));
        EXPECT_EQ(o.at("line"), c.line);
    }
}

// The zero byte row needs its length spelled out, 16 + 21 + 12 = 49 bytes, or the string would end
// at the zero and look like a truncated file. In the row past 4 GB the upper half is FFFF and the
// offset FFFE, so four bytes from 0xFFFFFFFE would end at 0x100000002. In the checksum row the
// bytes add up to 01, which calls for FF where the file has FE.
INSTANTIATE_TEST_SUITE_P(
    Table, CliImageLoadFailures,
    ::testing::Values(
        LoadFailure{"missing hex", "missing.hex", "", MSG_LOAD_FAILED, "file not found", nullptr},
        LoadFailure{"missing bin", "missing.bin", "", MSG_LOAD_FAILED, "file not found", nullptr},
        LoadFailure{"bad checksum", "bad.hex", ":0100000000FE\n:00000001FF\n", MSG_LOAD_FAILED,
                    "HEX checksum error at line 1", 1},
        LoadFailure{"zero byte opening line 2", "nul.hex",
                    std::string(":020000040800F2\n\0:0400000001020304F2\n:00000001FF\n", 49),
                    MSG_LOAD_FAILED, "HEX format error at line 2", 2},
        LoadFailure{"HEX running past 4 GB", "high.hex",
                    ":02000004FFFFFC\n:04FFFE0001020304F5\n:00000001FF\n", MSG_LOAD_FAILED,
                    "the image would run past the 4 GB address space at line 2", 2},
        LoadFailure{"text file", "notes.txt", "hello\n", MSG_UNSUPPORTED_TYPE, "", nullptr}),
    RowName{});

}  // namespace

// A download with nearly every setting is followed by two info runs over the same storage, so what
// is checked is what was stored on the programmer and not what the first run remembered. The JSON
// run compares all rows with the download's; the text run checks their place in the output.
TEST(Cli, DownloadThenInfo) {
    TempDir dir;
    const std::string state = dir.File("programmer.state");
    const std::string file = kData + "/hex_app.hex";
    const Expected e = LoadedByCore(file, 0);
    const Args sim{"--simulate", "--sim-storage", state};

    const CliRun download =
        Cli(sim + Args{"download", file, "--series", "STM32F3XX", "--full-erase", "--count", "7",
                       "--rolling", "8001000,100,3,2,be", "--json"});
    EXPECT_EQ(download.code, EXIT_DONE);
    EXPECT_EQ(download.err, "");
    const Json d = download.Result();
    EXPECT_EQ(d.at("ok"), true);
    EXPECT_EQ(d.at("message"), MSG_DOWNLOAD_DONE);
    EXPECT_EQ(d.at("version"), SimProgrammer::DEFAULT_VERSION);
    EXPECT_EQ(d.at("firmware_version"), SimProgrammer::DEFAULT_FIRMWARE_VERSION);
    EXPECT_EQ(Row(d, "名称"), "hex_app.hex");
    EXPECT_EQ(Row(d, "类型"), "STM32F3XX");
    // Verification appears without having been asked for, because it is on by default. The other
    // two entries come from --full-erase and --count.
    EXPECT_EQ(Row(d, "设置"), "|校验数据|擦除全片|编程次数");
    EXPECT_EQ(Row(d, "次数"), "7");
    EXPECT_EQ(Row(d, "已编"), "0");
    EXPECT_EQ(Row(d, "地址"), Format("0x%08x", e.loadAddress));
    // The stored length is that of the padded image, since that is what was written to the
    // programmer.
    EXPECT_EQ(Row(d, "长度"), std::to_string(e.padded.size()));
    EXPECT_EQ(Row(d, "选项"), "地址:0x8001000 起始:100 数值:100 步进:3");
    EXPECT_EQ(ArraySize(d.at("rows")), 9u);
    // Connect read on erased storage (5), then 7 exchanges and one per chunk.
    const int chunks = int((e.padded.size() + 31) / 32);
    EXPECT_EQ(d.at("exchanges"), ConnectReadExchanges() + 7 + chunks);

    const CliRun info = Cli(sim + Args{"info", "--json"});
    EXPECT_EQ(info.code, EXIT_DONE);
    const Json i = info.Result();
    EXPECT_EQ(i.at("ok"), true);
    EXPECT_TRUE(i.at("message").is_null());
    EXPECT_EQ(i.at("rows"), d.at("rows"));
    EXPECT_EQ(i.at("exchanges"), 4);  // newer kind, the record carries its mark

    const CliRun text = Cli(sim + Args{"info"});
    EXPECT_EQ(text.code, EXIT_DONE);
    const std::vector<std::string> lines = Lines(text.out);
    // The version word is shown as its high and low byte in hexadecimal digits, so 0x1002 reads
    // 10.02.
    EXPECT_EQ(LineAt(lines, 0), "version: 10.02");
    EXPECT_EQ(LineAt(lines, 1), "firmware version: 1.07");
    EXPECT_EQ(LineAt(lines, 2), "identity: SIM00000");
    EXPECT_EQ(LineAt(lines, 3), "名称: hex_app.hex");
    EXPECT_EQ(LineAt(lines, 12),
              "serial ledger: 0 programmed from the range starting at 100, recorded");
    // Three lines of identity, the nine rows and the serial ledger's line. The ledger line
    // therefore stands at index 12, and a new row would move it.
    EXPECT_EQ(lines.size(), 3u + 9u + 1u);
}

namespace {

// A programmer version, the series option if there is one, and the outcome. The expected text has
// two roles, chosen by the exit code: the stored series after a success, the start of the message
// after a failure.
struct SeriesCase {
    const char* name;
    std::string version;
    Args series;
    int code;
    std::string expected;  // the "类型" row, or the start of the error
    size_t rows;
};

class CliSeriesRule : public ::testing::TestWithParam<SeriesCase> {};

// Whether a series must be named depends on the programmer's version. The test runs the same file
// against both kinds and looks at the stored row or at the refusal.
TEST_P(CliSeriesRule, NamesOrRefusesTheSeries) {
    const SeriesCase& c = GetParam();
    const Args args = Args{"--simulate", "--sim-version",        c.version,
                           "download",   kData + "/bin_app.bin", "--json"} +
                      c.series;
    const CliRun run = Cli(args);
    EXPECT_EQ(run.code, c.code);
    const Json o = run.Result();
    EXPECT_EQ(ArraySize(o.at("rows")), c.rows);
    if (c.code == EXIT_DONE) {
        EXPECT_EQ(Row(o, "类型"), c.expected);
    } else {
        EXPECT_TRUE(StartsWith(Str(o.at("message")), c.expected)) << run.out;
        // Refused before the download's first exchange.
        EXPECT_EQ(o.at("exchanges"), ConnectReadExchanges({"--sim-version", c.version}));
    }
}

// The older kind, shown by version 0102, takes its one series whether it is named or left out, and
// refuses a different one. Its jobs have 8 rows where the newer kind has 9, so the row count also
// tells which record layout was read.
INSTANTIATE_TEST_SUITE_P(
    Table, CliSeriesRule,
    ::testing::Values(
        // Nothing chosen and no stored job to name one: refused, not guessed.
        SeriesCase{"newer kind, none chosen", "1002", {}, EXIT_FAILED, MSG_SERIES_NEEDED, 0},
        SeriesCase{"newer kind, chosen", "1002", {"--series", "4"}, EXIT_DONE, "STM32F4XX", 9},
        SeriesCase{"older kind, fixed series", "0102", {}, EXIT_DONE, "STM32F1XX", 8},
        SeriesCase{"older kind, its own series",
                   "0102",
                   {"--series", "STM32F1XX"},
                   EXIT_DONE,
                   "STM32F1XX",
                   8},
        SeriesCase{"older kind, another series",
                   "0102",
                   {"--series", "STM32F3XX"},
                   EXIT_FAILED,
                   "programmer version 1.02 is fixed to series STM32F1XX",
                   0}),
    RowName{});

// Where in a download of hex_app.hex an exchange falls.
enum class Step { Version, EraseJob, EraseImage, Record, Name, FirstChunk, Crc, ReadName };

// A fault, the step it hits and what the run says about the job left on the programmer. Null in
// the last two fields means the run makes no statement: nothing is claimed about a job before its
// old one is erased, and no clearing is reported where none was tried.
struct FaultCase {
    const char* name;
    std::string kind;
    Step step;
    std::string message;
    Json complete;  // "job_complete"
    Json cleared;   // "job_area_cleared"
};

class CliSimFaults : public ::testing::TestWithParam<FaultCase> {};

// Faults are placed by exchange number, so the test first turns a step into its number and then
// expects the run to stop right there. It relies on the fixed order of a download: connect read,
// two erases, record, name, chunks, CRC, then the read back.
TEST_P(CliSimFaults, EndTheDownloadWhereTheyFall) {
    const FaultCase& c = GetParam();
    const std::string file = kData + "/hex_app.hex";
    const int connect = ConnectReadExchanges();
    const int chunks = int((LoadedByCore(file, 0).padded.size() + 31) / 32);
    int n = 0;
    switch (c.step) {
        case Step::Version:
            n = 1;
            break;
        case Step::EraseJob:
        case Step::EraseImage:
        case Step::Record:
        case Step::Name:
        case Step::FirstChunk:
            // The five steps take one exchange each, directly after the connect read, so the
            // number follows from the enumerator's distance to EraseJob. With a connect read of 5,
            // EraseJob is 6, Record 8 and FirstChunk 10. Putting an enumerator between them or
            // changing their order would shift the faults to other steps.
            n = connect + 1 + int(c.step) - int(Step::EraseJob);
            break;
        case Step::Crc:
            // The chunks occupy connect + 5 up to connect + 4 + chunks, so the CRC comes next.
            // With 5 connect exchanges and 3 chunks the chunks are 10 to 12 and the CRC is 13.
            n = connect + 5 + chunks;
            break;
        case Step::ReadName:
            // Reading back the name is the last exchange of a download, which agrees with the
            // total of connect + 7 + chunks that DownloadThenInfo expects.
            n = connect + 7 + chunks;
            break;
    }
    const Args args{"--simulate", "--sim-fault", c.kind + ":" + std::to_string(n),
                    "download",   "--series",    "STM32F0XX",
                    file};

    const CliRun text = Cli(args);
    EXPECT_EQ(text.code, EXIT_FAILED);
    EXPECT_EQ(text.err, c.message + "\n");
    EXPECT_EQ(text.out, "");

    const CliRun json = Cli(args + Args{"--json"});
    EXPECT_EQ(json.code, EXIT_FAILED);
    EXPECT_EQ(json.err, "");
    const Json o = json.Result();
    EXPECT_EQ(o.at("ok"), false);
    EXPECT_EQ(o.at("message"), c.message);
    EXPECT_TRUE(o.at("rows").is_null());
    EXPECT_EQ(o.at("job_complete"), c.complete);
    EXPECT_EQ(o.at("job_area_cleared"), c.cleared);
    // Nothing is retried: the failing exchange is the last one, but for the
    // job area's erase after a failure from the record write on.
    EXPECT_EQ(o.at("exchanges"), c.cleared.is_null() ? n : n + 1);
}

// The rows follow the download in order and show how the statement changes. Once the old job is
// erased, a failure leaves no job; from the record on, the half-written job has to be cleared
// again; after an unplug that clearing cannot succeed, and the message says so. When just the
// final read back fails the job is already whole, so it is reported complete and nothing is
// cleared.
INSTANTIATE_TEST_SUITE_P(
    Table, CliSimFaults,
    ::testing::Values(FaultCase{"write, version", "write", Step::Version,
                                "版本信息读取失败 错误码:01", nullptr, nullptr},
                      FaultCase{"write, job erase", "write", Step::EraseJob,
                                "数据下载失败 错误码:01", nullptr, nullptr},
                      FaultCase{"read, image erase", "read", Step::EraseImage,
                                "数据下载失败 错误码:05" + kNoJob, false, nullptr},
                      FaultCase{"status, record", "status", Step::Record,
                                "数据下载失败 错误码:09" + kCleared, false, true},
                      FaultCase{"status, name", "status", Step::Name,
                                "数据下载失败 错误码:12" + kCleared, false, true},
                      FaultCase{"unplug, first chunk", "unplug", Step::FirstChunk,
                                "数据下载失败 错误码:13" + kNotWhole, false, false},
                      FaultCase{"crc", "crc", Step::Crc, "数据校验错误" + kCleared, false, true},
                      FaultCase{"read, name read back", "read", Step::ReadName,
                                "数据上传失败 错误码:21", true, nullptr}),
    RowName{});

}  // namespace

// The state file stands in for a programmer's memory between runs. A run that fails partway must
// store what it left behind as well, or the next connect would see a programmer that never
// existed.
TEST(Cli, SimStorageKeepsWhatTheRunLeft) {
    TempDir dir;
    const std::string state = dir.File("programmer.state");
    const Args sim{"--simulate", "--sim-storage", state};

    // A file that does not load ends the run before any exchange: nothing saved.
    EXPECT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", dir.File("missing.hex")}).code,
              EXIT_LOAD_FAILED);
    EXPECT_FALSE(Exists(state));

    // A whole job, then a chunk refused: record and name were in, and the job
    // area's second erase took them out again, for every later connect.
    EXPECT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
              EXIT_DONE);
    EXPECT_EQ(Cli(sim + Args{"list", "--json"}).Result().at("job_name"), "hex_app.hex");
    const int firstChunk = ConnectReadExchanges() + 5;
    const CliRun failed =
        Cli(sim + Args{"--sim-fault", "status:" + std::to_string(firstChunk), "download",
                       "--series", "STM32F0XX", kData + "/bin_app.bin"});
    EXPECT_EQ(failed.ErrLines(), std::vector<std::string>{"数据下载失败 错误码:15" + kCleared});
    const Json info = Cli(sim + Args{"info", "--json"}).Result();
    EXPECT_EQ(info.at("ok"), true);
    EXPECT_NE(Row(info, "名称"), "bin_app.bin");
    // The job from the first download is gone as well: its area was erased when the second one
    // began, so a failed download does not bring the earlier job back.
    EXPECT_TRUE(Cli(sim + Args{"list", "--json"}).Result().at("job_name").is_null());

    // The version word the state holds wins over the default, not over --sim-version.
    EXPECT_EQ(Cli(sim + Args{"--sim-version", "0102", "info", "--json"}).Result().at("version"),
              0x0102);
    // This run passes no version, so 0102 can only come from the state file, where the run before
    // it left the version.
    EXPECT_EQ(Cli(sim + Args{"info", "--json"}).Result().at("version"), 0x0102);

    // A file that is not a state ends the run with an error naming the option. It is not taken for
    // erased storage, which a later save would write over it.
    WriteFile(state, "not a state");
    const CliRun broken = Cli(sim + Args{"info"});
    EXPECT_EQ(broken.code, EXIT_FAILED);
    EXPECT_TRUE(StartsWith(broken.err, "--sim-storage: ")) << broken.err;
}

// Identity gives "<missing>" for an absent file and otherwise a text that can be compared between
// runs. Equal texts stand for a file that was left alone, so commands that only read must not save
// the state again.
TEST(Cli, SimStorageWrittenOnlyWhenChanged) {
    TempDir dir;
    const std::string state = dir.File("programmer.state");
    const Args sim{"--simulate", "--sim-storage", state};

    // Nothing to keep: no file is left behind.
    EXPECT_EQ(Cli(sim + Args{"info"}).code, EXIT_DONE);
    EXPECT_EQ(Identity(state), "<missing>");

    EXPECT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
              EXIT_DONE);
    const std::string saved = Identity(state);
    EXPECT_NE(saved, "<missing>");
    // No file but the state itself may remain in the folder, so a save has to clean up whatever it
    // wrote on the way.
    EXPECT_EQ(Others(dir, {"programmer.state"}), std::vector<std::string>{});

    EXPECT_EQ(Cli(sim + Args{"info"}).code, EXIT_DONE);
    EXPECT_EQ(Cli(sim + Args{"list"}).code, EXIT_DONE);
    EXPECT_EQ(Identity(state), saved);
    // A version of its own is a change, and is kept.
    EXPECT_EQ(Cli(sim + Args{"--sim-version", "0102", "info"}).code, EXIT_DONE);
    EXPECT_NE(Identity(state), saved);
    EXPECT_EQ(Cli(sim + Args{"info", "--json"}).Result().at("version"), 0x0102);
}

// A state reached through a symbolic link must be changed where the link points. Replacing a file
// by renaming a new one over the given path would turn the link into a plain file, so the test
// checks the link after each save and reads the result through the real path.
TEST(Cli, SimStorageFileKinds) {
    TempDir dir;
    const std::string real = dir.File("real.state");
    const std::string link = dir.File("link.state");
    std::error_code ec;
    fs::create_symlink(PathFromUtf8(real), PathFromUtf8(link), ec);
    ASSERT_FALSE(ec) << ec.message();
    // symlink_status looks at the link itself, where status would follow it and report the target,
    // so the check would never be true.
    const auto isLink = [&link] { return fs::is_symlink(fs::symlink_status(PathFromUtf8(link))); };
    const Args viaLink{"--simulate", "--sim-storage", link};

    // A link to a file not made yet: the file is made where it points.
    EXPECT_EQ(Cli(viaLink + Args{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
              EXIT_DONE);
    EXPECT_TRUE(isLink());
    EXPECT_EQ(Row(Cli({"--simulate", "--sim-storage", real, "info", "--json"}).Result(), "名称"),
              "hex_app.hex");
    EXPECT_EQ(Cli(viaLink + Args{"download", "--series", "STM32F0XX", kData + "/bin_app.bin"}).code,
              EXIT_DONE);
    EXPECT_TRUE(isLink());
    EXPECT_EQ(Row(Cli({"--simulate", "--sim-storage", real, "info", "--json"}).Result(), "名称"),
              "bin_app.bin");

    // Read-only: readable by every command, changed by none.
    fs::permissions(PathFromUtf8(real), fs::perms::owner_read | fs::perms::group_read,
                    fs::perm_options::replace, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string before = Identity(real);
    const std::string content = ReadAll(real);
    // Both commands that write are tried. They have to be refused because their result could not
    // be kept, and the message must name the option and give "read-only" as the cause.
    for (const Args& command : {Args{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"},
                                Args{"firmware-update", "--yes"}}) {
        SCOPED_TRACE(command[0]);
        const CliRun refused = Cli(viaLink + command);
        EXPECT_EQ(refused.code, EXIT_FAILED);
        EXPECT_TRUE(StartsWith(refused.err, "--sim-storage: ") &&
                    Contains(refused.err, "read-only"))
            << refused.err;
    }
    const CliRun info = Cli(viaLink + Args{"info", "--json"});
    EXPECT_EQ(info.code, EXIT_DONE);
    EXPECT_EQ(Row(info.Result(), "名称"), "bin_app.bin");
    // Identity and content are compared apart: the first shows that the file was not replaced, the
    // second that its bytes are the same.
    EXPECT_EQ(Identity(real), before);
    EXPECT_TRUE(ReadAll(real) == content);
    EXPECT_TRUE(isLink());

    // A version change on a read-only file cannot be kept: the run says so.
    const CliRun version = Cli(viaLink + Args{"--sim-version", "0102", "info", "--json"});
    EXPECT_EQ(version.code, EXIT_FAILED);
    EXPECT_EQ(version.Result().at("ok"), false);
    EXPECT_TRUE(Contains(Str(version.Result().at("message")), "read-only")) << version.out;
    EXPECT_EQ(Identity(real), before);
}

// Two runs on one state file would overwrite each other's result, so a run takes a lock first. The
// test holds that lock itself and expects other runs to fail at once and not to wait.
TEST(Cli, SimStorageLockedByAnotherRun) {
    TempDir dir;
    const std::string state = dir.File("programmer.state");
    const Args sim{"--simulate", "--sim-storage", state};
    ASSERT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
              EXIT_DONE);
    const std::string content = ReadAll(state);

    {
        // Another run holds the file: this one changes nothing and says why.
        FileLock other;
        // Cli runs in this same process, so the lock must also keep out a second holder within one
        // process and not just another program.
        ASSERT_EQ(other.Acquire(state, false, nullptr), FileLock::Result::Locked);
        // Even info is refused, although it only reads the job, and nothing is printed on stdout.
        // The state's bytes are compared once both commands have been tried.
        for (const std::string command : {"download", "info"}) {
            SCOPED_TRACE(command);
            Args args = sim + Args{command};
            if (command == "download") {
                args.push_back(kData + "/bin_app.bin");
            }
            const CliRun busy = Cli(args);
            EXPECT_EQ(busy.code, EXIT_FAILED);
            EXPECT_TRUE(Contains(busy.err, "in use by another run")) << busy.err;
            EXPECT_EQ(busy.out, "");
        }
        EXPECT_TRUE(ReadAll(state) == content);
    }
    // The inner scope has ended and released the lock, so the same download now goes through. This
    // shows that the lock was the reason for the refusals above.
    EXPECT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", kData + "/bin_app.bin"}).code,
              EXIT_DONE);
    EXPECT_EQ(Row(Cli(sim + Args{"info", "--json"}).Result(), "名称"), "bin_app.bin");
}

// A save that fails halfway must leave the earlier state usable. The failure is forced with a
// limit on file size, and the folder is then searched for leftovers.
TEST(Cli, SimStorageSaveFailure) {
    TempDir dir;
    const std::string state = dir.File("programmer.state");
    const Args sim{"--simulate", "--sim-storage", state};
    // A stale fixed temporary name must not stand in the way.
    ASSERT_TRUE(fs::create_directory(dir.path() / "programmer.state.tmp"));
    ASSERT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
              EXIT_DONE);
    const std::string content = ReadAll(state);
    // The state must be larger than the 1 MiB limit set below, or the save would succeed and the
    // test would prove nothing.
    ASSERT_GT(content.size(), 2u * 1024 * 1024);

    CliRun full;
    {
        // The limit holds until the end of this scope, so it is lifted before the checks below and
        // before other tests run.
        FileSizeLimit limit(1024 * 1024);
        full =
            Cli(sim + Args{"download", "--series", "STM32F0XX", kData + "/bin_app.bin", "--json"});
    }
    EXPECT_EQ(full.code, EXIT_FAILED);
    const Json o = full.Result();
    EXPECT_EQ(o.at("ok"), false);
    EXPECT_TRUE(StartsWith(Str(o.at("message")), "--sim-storage: ")) << full.out;
    // The failure to save is reported on stderr even though the run uses --json and carries the
    // same text in its result.
    EXPECT_TRUE(StartsWith(full.err, "--sim-storage: ")) << full.err;
    // The state from before stays whole, and no temporary is left.
    EXPECT_TRUE(ReadAll(state) == content);
    EXPECT_EQ(Others(dir, {"programmer.state", "programmer.state.tmp"}),
              std::vector<std::string>{});
}

// The output file is replaced as a whole or not at all. A write that is cut short must leave the
// previous file readable, and a good one must replace the content without widening the permissions
// the user had set.
TEST(Cli, ImageOutputReplacedWhole) {
    TempDir dir;
    const std::string output = dir.File("out.bin");
    WriteFile(output, "previous image");
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    std::error_code ec;
    fs::permissions(PathFromUtf8(output), ownerOnly, fs::perm_options::replace, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string file = dir.File("app.bin");
    WriteFile(file, std::string(64 * 1024, '\x5A'));
    const Expected e = LoadedByCore(file, DEFAULT_LOAD_ADDRESS);
    // The image is 64 KiB and the limit below is 4 KiB, so the write is sure to be cut off partway
    // and not before its first byte.
    ASSERT_EQ(e.padded.size(), 64u * 1024);

    CliRun full;
    {
        FileSizeLimit limit(4096);
        full = Cli({"image", file, "--output", output});
    }
    EXPECT_EQ(full.code, EXIT_FAILED);
    EXPECT_TRUE(StartsWith(full.err, "cannot write " + output)) << full.err;
    EXPECT_EQ(ReadAll(output), "previous image");
    EXPECT_EQ(Others(dir, {"out.bin", "app.bin"}), std::vector<std::string>{});

    EXPECT_EQ(Cli({"image", file, "--output", output}).code, EXIT_DONE);
    EXPECT_TRUE(ReadAll(output) == e.padded);
    // The file keeps its permissions.
    EXPECT_EQ(PermissionsOf(output), ownerOnly);
    // After the successful run too, nothing but the input and the output is in the folder.
    EXPECT_EQ(Others(dir, {"out.bin", "app.bin"}), std::vector<std::string>{});
}

namespace {

// A file that loads without error but holds no bytes to program. It differs from LoadFailure,
// where the file is missing or cannot be read as an image.
struct EmptyImage {
    const char* name;
    std::string file;
    std::string content;
};

class CliEmptyImageRefused : public ::testing::TestWithParam<EmptyImage> {};

// A job is stored first, so a download that erased before noticing the empty image would show: the
// state file would change and info would no longer name hex_app.hex. The same file is then tried
// on several programmers at once and with the image command.
TEST_P(CliEmptyImageRefused, BeforeAnyProgrammerIsTouched) {
    const EmptyImage& c = GetParam();
    TempDir dir;
    const std::string state = dir.File("programmer.state");
    const Args sim{"--simulate", "--sim-storage", state};
    ASSERT_EQ(Cli(sim + Args{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
              EXIT_DONE);
    const std::string saved = Identity(state);
    const std::string path = dir.File(c.file);
    WriteFile(path, c.content);

    const CliRun text = Cli(sim + Args{"download", "--series", "STM32F0XX", path, "--trace"});
    EXPECT_EQ(text.code, EXIT_LOAD_FAILED);
    // Refused before the first exchange: no report in the trace.
    EXPECT_EQ(text.err, std::string(MSG_IMAGE_EMPTY) + "\n");
    const CliRun json = Cli(sim + Args{"download", "--series", "STM32F0XX", path, "--json"});
    EXPECT_EQ(json.code, EXIT_LOAD_FAILED);
    EXPECT_EQ(json.Parsed().at("error"), MSG_IMAGE_EMPTY);
    EXPECT_EQ(Identity(state), saved);
    EXPECT_EQ(Row(Cli(sim + Args{"info", "--json"}).Result(), "名称"), "hex_app.hex");

    // The production line refuses it the same way, before any programmer is touched.
    const std::string line = dir.File("line");
    const CliRun batch = Cli({"--simulate", "--sim-count", "2", "--sim-storage", line, "download",
                              "--series", "STM32F0XX", path, "--all", "--trace"});
    EXPECT_EQ(batch.code, EXIT_LOAD_FAILED);
    EXPECT_EQ(batch.err, std::string(MSG_IMAGE_EMPTY) + "\n");
    // With two programmers --sim-storage names a folder, and no state may have been saved in it.
    EXPECT_EQ(FilesIn(line), std::vector<std::string>{});

    // Looking at it is still fine.
    const CliRun image = Cli({"image", path, "--json"});
    EXPECT_EQ(image.code, EXIT_DONE);
    EXPECT_EQ(image.Parsed().at("length"), 0);
}

// An empty image can come about in two ways: a BIN of zero bytes, or a well-formed HEX file that
// has an end record and no data.
INSTANTIATE_TEST_SUITE_P(Table, CliEmptyImageRefused,
                         ::testing::Values(EmptyImage{"empty BIN", "empty.bin", ""},
                                           EmptyImage{"HEX of only its end-of-file record",
                                                      "eof.hex", SmallHex(false)}),
                         RowName{});

}  // namespace

// The version word is written early in an update, so after an interruption the programmer already
// reports the new version while most of the firmware is absent. The test cuts an update there and
// checks that a comparison of checksums, not the version, decides whether it counts as current.
TEST(Cli, HalfWrittenFirmware) {
    TempDir dir;
    const Args sim{"--simulate", "--sim-storage", dir.File("programmer.state")};
    const int connect = ConnectReadExchanges();
    // Cut off after the chunk that holds the version word (offset 0xEC).
    const int chunk = connect + 1 + 100;
    const CliRun cut = Cli(
        sim + Args{"--sim-fault", "status:" + std::to_string(chunk), "firmware-update", "--yes"});
    EXPECT_EQ(cut.code, EXIT_FAILED);
    EXPECT_EQ(cut.err, "固件更新失败 错误码:06\n");

    const Json before = Cli(sim + Args{"info", "--json", "--check-firmware"}).Result();
    EXPECT_EQ(before.at("ok"), true);
    EXPECT_EQ(before.at("firmware_version"), CarriedFirmware().Version());
    EXPECT_EQ(before.at("firmware_check"), "incomplete");
    EXPECT_TRUE(StartsWith(Row(before, "firmware check"), "incomplete"))
        << Row(before, "firmware check");
    // The check costs one exchange on top of the connect read.
    EXPECT_EQ(before.at("exchanges"), connect + 1);

    // No "already newest" question: it would be wrong, and nobody could answer it here.
    const CliRun update = Cli(sim + Args{"firmware-update"});
    EXPECT_EQ(update.code, EXIT_DONE);
    EXPECT_EQ(update.out,
              std::string(MSG_FIRMWARE_INCOMPLETE) + "\n" + std::string(MSG_FIRMWARE_DONE) + "\n");
    EXPECT_EQ(update.err, "");

    const CliRun after = Cli(sim + Args{"info", "--check-firmware"});
    EXPECT_EQ(after.code, EXIT_DONE);
    EXPECT_TRUE(Contains(after.out, "firmware check: matches the carried firmware " +
                                        FormatVersion(CarriedFirmware().Version())))
        << after.out;
    // crc32_words counts in 32-bit words, hence the division of the byte size by 4. Both printed
    // values must equal it, since after the update the programmer holds exactly the carried
    // firmware.
    const uint32_t crc = crc32_words(CarriedFirmware().data, CarriedFirmware().size / 4);
    EXPECT_TRUE(
        Contains(after.out, Format("firmware crc32: 0x%08x\ncarried crc32: 0x%08x", crc, crc)))
        << after.out;
}

// A trace has two lines for an exchange, the request with ">" and the response with "<". The test
// checks that shape for a whole run, compares the first pair with reports built here, and then
// looks at a run in which a read fails.
TEST(Cli, Trace) {
    const CliRun run = Cli({"--simulate", "info", "--json", "--trace"});
    EXPECT_EQ(run.code, EXIT_DONE);
    const int exchanges = Int(run.Result().at("exchanges"));
    const std::vector<std::string> lines = run.ErrLines();
    // This must be an ASSERT because lines[0] and lines[1] are read below, and an empty trace
    // would be read out of range.
    ASSERT_EQ(lines.size(), size_t(2 * exchanges));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(IsReportLine(lines[i])) << lines[i];
        EXPECT_EQ(lines[i][0], i % 2 == 0 ? '>' : '<') << lines[i];
    }
    HidReport version{};
    SetRequest(version, CMD_VERSION, 0, 0);
    EXPECT_EQ(lines[0], FormatReportLine('>', version));
    HidReport answer{};
    // The value starts at byte 1, after the report number, lowest byte first: 0x1002 is shown as
    // 02 10 00 00.
    WriteLe32(&answer[1], SimProgrammer::DEFAULT_VERSION);
    // Only the report number and the four value bytes are compared, 16 characters in all, because
    // the rest of the response is not set up here.
    const size_t valueEnd = std::string("< 00 02 10 00 00").size();
    EXPECT_EQ(lines[1].substr(0, valueEnd), FormatReportLine('<', answer).substr(0, valueEnd));

    // A failed read shows the request and the failure instead of a response.
    const CliRun failed = Cli({"--simulate", "--trace", "--sim-fault", "read:2", "info"});
    const std::vector<std::string> failedLines = failed.ErrLines();
    // Five lines: the two of the first exchange, the second request, the failure in place of its
    // response, and the error message. Each is read by index below, so the count is asserted
    // first.
    ASSERT_EQ(failedLines.size(), 5u) << failed.err;
    EXPECT_TRUE(StartsWith(failedLines[2], "> 00 33 ")) << failedLines[2];
    EXPECT_EQ(failedLines[3], "! read failed");
    EXPECT_EQ(failedLines[4], "版本信息读取失败 错误码:04");
}

namespace {

// Whether stderr is a terminal, whether a trace runs, and whether the progress bar is then
// expected.
struct BarCase {
    const char* name;
    bool terminal;
    bool trace;
    bool bar;
};

class CliProgressBar : public ::testing::TestWithParam<BarCase> {};

// The bar redraws its line with a carriage return, which would fill a redirected file with
// fragments and tear apart the lines of a trace. Looking for that character tells whether a bar
// was drawn at all.
TEST_P(CliProgressBar, OnlyOnATerminalWithoutTrace) {
    const BarCase& c = GetParam();
    Args args{"--simulate", "download", "--series", "STM32F0XX", kData + "/bin_app.bin"};
    if (c.trace) {
        args.push_back("--trace");
    }
    const CliRun run = Cli(args, c.terminal);
    EXPECT_EQ(run.code, EXIT_DONE);
    EXPECT_EQ(Contains(run.err, "\r"), c.bar);
    if (c.bar) {
        const std::string padded =
            std::to_string(LoadedByCore(kData + "/bin_app.bin", 0).padded.size());
        // The last drawing shows the padded size on both sides and ends the line, so whatever is
        // printed next starts on a line of its own. The first one is expected to start from zero.
        EXPECT_TRUE(EndsWith(run.err, "] 100% " + padded + "/" + padded + "\n")) << run.err;
        EXPECT_TRUE(Contains(run.err, "] 0% 0/")) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CliProgressBar,
                         ::testing::Values(BarCase{"terminal", true, false, true},
                                           BarCase{"pipe", false, false, false},
                                           BarCase{"terminal with --trace", true, true, false}),
                         RowName{});

}  // namespace

// An update from the default firmware, then a second attempt when nothing is left to update, then
// a programmer that cannot be updated. State storage links the first two, since the second attempt
// depends on what the first one wrote.
TEST(Cli, FirmwareUpdate) {
    TempDir dir;
    const Args sim{"--simulate", "--sim-storage", dir.File("programmer.state")};
    const uint32_t carried = CarriedFirmware().Version();

    const CliRun update = Cli(sim + Args{"firmware-update", "--yes"});
    EXPECT_EQ(update.code, EXIT_DONE);
    EXPECT_EQ(update.out, std::string(MSG_FIRMWARE_DONE) + "\n");
    EXPECT_EQ(update.err, "");

    const CliRun info = Cli(sim + Args{"info"});
    EXPECT_EQ(info.code, EXIT_DONE);
    EXPECT_EQ(LineAt(Split(info.out), 1), "firmware version: " + FormatVersion(carried));

    // The same again is the "already newest" case; asked nothing, it does nothing.
    const int connect = Int(Cli(sim + Args{"info", "--json"}).Result().at("exchanges"));
    const CliRun refused = Cli(sim + Args{"firmware-update", "--json"});
    // With the current firmware already in place and nobody to ask, the run fails and points to
    // --yes. A script therefore notices that no update was made.
    EXPECT_EQ(refused.code, EXIT_FAILED);
    const Json o = refused.Result();
    EXPECT_EQ(o.at("ok"), false);
    EXPECT_TRUE(Contains(Str(o.at("message")), "--yes")) << refused.out;
    EXPECT_EQ(o.at("firmware_version"), carried);
    // The connect read and the firmware's CRC, which found it whole.
    EXPECT_EQ(o.at("exchanges"), connect + 1);

    // The older kind has no firmware update at all.
    const CliRun older = Cli({"--simulate", "--sim-version", "0102", "firmware-update", "--yes"});
    EXPECT_EQ(older.code, EXIT_FAILED);
    EXPECT_TRUE(StartsWith(older.err, "programmer version 1.02 takes no firmware update"))
        << older.err;
}

namespace {

// How the question about an already current firmware can be met: by --yes, by a terminal on the
// input side, or by neither. The answer is the text waiting on stdin.
struct QuestionCase {
    const char* name;
    bool yes;
    bool terminal;
    std::string answer;
    int code;
    std::string errEnd;  // how stderr ends; empty: nothing on stderr
};

class CliFirmwareQuestion : public ::testing::TestWithParam<QuestionCase> {};

// The first update is there to make the firmware current, for otherwise no question would come up.
// The second run is the one under test, with stderr not a terminal and stdin as the row says.
TEST_P(CliFirmwareQuestion, IsAskedOnlyOnATerminal) {
    const QuestionCase& c = GetParam();
    TempDir dir;
    const Args sim{"--simulate", "--sim-storage", dir.File("programmer.state")};
    ASSERT_EQ(Cli(sim + Args{"firmware-update", "--yes"}).code, EXIT_DONE);

    Args args = sim + Args{"firmware-update"};
    if (c.yes) {
        args.push_back("--yes");
    }
    const CliRun run = Cli(args, false, c.terminal, c.answer);
    EXPECT_EQ(run.code, c.code);
    // The message that the update is done must appear exactly when the run succeeds, so a
    // cancelled update cannot claim otherwise.
    EXPECT_EQ(Contains(run.out, MSG_FIRMWARE_DONE), c.code == EXIT_DONE) << run.out;
    if (c.errEnd.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_TRUE(EndsWith(run.err, c.errEnd)) << run.err;
    }
}

// Without a terminal a waiting "y" is not taken as consent. Pressing Enter counts as no, the
// capital N of the prompt. At the end of input the output has an extra line break before the
// cancellation, since nobody pressed Enter to end the prompt's line.
INSTANTIATE_TEST_SUITE_P(
    Table, CliFirmwareQuestion,
    ::testing::Values(QuestionCase{"--yes", true, false, "", EXIT_DONE, ""},
                      QuestionCase{"no terminal", false, false, "y\n", EXIT_FAILED,
                                   "run with --yes to update anyway)\n"},
                      QuestionCase{"terminal, yes", false, true, "y\n", EXIT_DONE,
                                   std::string(MSG_FIRMWARE_CURRENT) + " [y/N] "},
                      QuestionCase{"terminal, enter", false, true, "\n", EXIT_FAILED,
                                   "[y/N] firmware update cancelled\n"},
                      QuestionCase{"terminal, end of input", false, true, "", EXIT_FAILED,
                                   "[y/N] \nfirmware update cancelled\n"}),
    RowName{});

}  // namespace

// The text form of list is one line for each programmer: path, identity, version and job. The JSON
// form holds the same in "results", with the version as a plain number and a null job name where
// the text says "none".
TEST(Cli, ListAndDevice) {
    const CliRun list = Cli({"--simulate", "--sim-version", "0108", "list"});
    EXPECT_EQ(list.code, EXIT_DONE);
    EXPECT_EQ(list.out, "sim:0  SIM00000  version 1.08  job none\n");
    const CliRun json = Cli({"--simulate", "list", "--json"});
    const Json programmers = json.Parsed().at("results");
    ASSERT_EQ(ArraySize(programmers), 1u) << json.out;
    EXPECT_EQ(programmers[0].at("device"), "sim:0");
    EXPECT_EQ(programmers[0].at("openable"), true);
    EXPECT_EQ(programmers[0].at("version"), 0x1002);
    EXPECT_TRUE(programmers[0].at("job_name").is_null());

    // --device picks by path, without regard to case.
    const CliRun info = Cli({"--simulate", "--device", "SIM:0", "info", "--json"});
    EXPECT_EQ(info.code, EXIT_DONE);
    EXPECT_EQ(info.Result().at("version"), 0x1002);
    const CliRun absent = Cli({"--simulate", "--device", "/dev/hidraw9", "info"});
    // A path that matches no programmer has its own exit code, so a script can tell it from a job
    // that failed. The message repeats the path as it was typed.
    EXPECT_EQ(absent.code, EXIT_NO_PROGRAMMER);
    EXPECT_EQ(absent.err, "no programmer at /dev/hidraw9\n");
}

namespace {

// A command line that needs a programmer while none is attached.
struct NoProgrammerCase {
    const char* name;
    Args args;
};

class CliNoProgrammer : public ::testing::TestWithParam<NoProgrammerCase> {};

// These lines leave out --simulate, so the run finds nothing to work with. Each command must give
// the same message and exit code, and for the download that comes after its file has loaded, since
// the sample file is good.
TEST_P(CliNoProgrammer, SaysSoAndExitsWithItsCode) {
    const NoProgrammerCase& c = GetParam();
    const CliRun text = Cli(c.args);
    EXPECT_EQ(text.code, EXIT_NO_PROGRAMMER);
    EXPECT_EQ(text.err, std::string(MSG_NO_PROGRAMMER) + "\n");
    EXPECT_EQ(text.out, "");

    const CliRun json = Cli(c.args + Args{"--json"});
    EXPECT_EQ(json.code, EXIT_NO_PROGRAMMER);
    EXPECT_EQ(json.Parsed().at("error"), MSG_NO_PROGRAMMER);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliNoProgrammer,
    ::testing::Values(
        NoProgrammerCase{"info", {"info"}},
        NoProgrammerCase{"download", {"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}},
        NoProgrammerCase{"firmware-update", {"firmware-update", "--yes", "--trace"}},
        NoProgrammerCase{"list", {"list"}}),
    RowName{});

// A line for the real executable. Stdout is matched by its beginning, because the help text goes
// on for longer than the table gives, while stderr must match exactly.
struct ProcessCase {
    const char* name;
    Args args;
    int code;
    std::string out;  // stdout starts with; empty: nothing on stdout
    std::string err;  // stderr is exactly
};

// A function and not a plain list, because the expected JSON is put together from what the core
// loads. The path goes into it without escaping, so the data folder's path must not contain
// characters that JSON would escape.
std::vector<ProcessCase> ProcessCases() {
    const std::string hexFile = kData + "/hex_app.hex";
    const Expected hex = LoadedByCore(hexFile, 0);
    return {
        {"image --json",
         {"image", hexFile, "--json"},
         EXIT_DONE,
         R"({"command":"image","ok":true,"error":null,"file":")" + hexFile + R"(","type":"hex",)" +
             "\"load_address\":" + std::to_string(hex.loadAddress) +
             ",\"length\":" + std::to_string(hex.length) + ",\"padded_length\":" +
             std::to_string(hex.padded.size()) + ",\"crc32\":" + std::to_string(hex.crc) +
             R"(,"reason":null,"line":null,"segments":null})" + "\n",
         ""},
        {"help", {"--help"}, EXIT_DONE, "tarvex-cli: ", ""},
        {"version", {"--version"}, EXIT_DONE, "tarvex-cli 1.0.0\n", ""},
        // Simulated: the program itself would look at the machine's USB devices.
        {"no programmer",
         {"--simulate", "--device", "/dev/hidraw9", "info"},
         EXIT_NO_PROGRAMMER,
         "",
         "no programmer at /dev/hidraw9\n"},
        {"download fails",
         {"download", "--series", "STM32F0XX", kData + "/bin_app.bin", "--simulate", "--sim-fault",
          "read:5"},
         EXIT_FAILED,
         "",
         "数据上传失败 错误码:02\n"},
    };
}

class CliAsProcess : public ::testing::TestWithParam<ProcessCase> {};

// The same results as in-process must come out of the built program, which also covers its main
// function, its exit status and its real output streams. Each run gets its own scratch folder.
TEST_P(CliAsProcess, ExitsAndWritesAsInProcess) {
    const ProcessCase& c = GetParam();
    TempDir scratch;
    const ProgramRun run = RunProgram(TARVEX_CLI_PATH, c.args, scratch.path());
    // -1: it did not start, or a signal ended it.
    EXPECT_EQ(run.code, c.code);
    // An empty expectation is handled apart because every text starts with the empty string, so
    // StartsWith alone would accept unwanted output.
    EXPECT_TRUE(c.out.empty() ? run.out.empty() : StartsWith(run.out, c.out)) << run.out;
    EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Table, CliAsProcess, ::testing::ValuesIn(ProcessCases()), RowName{});

}  // namespace
