// tarvex-cli: the argument lines it takes and refuses, and each command against
// the simulated programmer, in-process and (for a few lines) as a process.
#include "test_cli.h"

namespace tarvex::cli {

char* toString(const CliOptions& o) {
    std::ostringstream s;
    s << "command=" << int(o.command) << " json=" << o.json << " simulate=" << o.simulate
      << " simVersion=" << (o.simVersion ? std::to_string(*o.simVersion) : "-")
      << " simStorage=" << o.simStorage << " latency=" << o.simLatencyUs << " faults=";
    for (const FaultOption& f : o.simFaults) {
        s << int(f.kind) << ":" << f.exchange << ",";
    }
    s << " trace=" << o.trace << " file=" << o.file << " address=" << std::hex << o.binAddress
      << std::dec << " output=" << o.output << " flags=" << int(o.panel.Flags())
      << " countText=" << o.panel.countText << " series=" << int(o.series)
      << " seriesGiven=" << o.seriesGiven << " rolling=" << o.rolling.flags << "/" << std::hex
      << o.rolling.address << std::dec << "/" << o.rolling.initialValue << "/" << o.rolling.step
      << "/" << int(o.rolling.format) << " yes=" << o.yes;
    return qstrdup(s.str().c_str());
}

}  // namespace tarvex::cli

void TestCli::initTestCase() {
    QVERIFY(m_state.isValid());
    qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
}

void TestCli::parsesLines_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CliOptions>("expected");

    QTest::newRow("image, defaults") << QStringList{"image", "app.hex"} << With([](CliOptions& o) {
        o.command = Command::Image;
        o.file = "app.hex";
    });
    QTest::newRow("image, every option")
        << QStringList{"image", "app.bin", "--address", "8004000", "--json", "--output", "o.bin"}
        << With([](CliOptions& o) {
               o.command = Command::Image;
               o.file = "app.bin";
               o.binAddress = 0x08004000;
               o.json = true;
               o.output = "o.bin";
           });
    QTest::newRow("image of an ELF, verbose")
        << QStringList{"image", "app.elf", "--verbose"} << With([](CliOptions& o) {
               o.command = Command::Image;
               o.file = "app.elf";
               o.verbose = true;
           });
    QTest::newRow("address with 0x, 8 characters")
        << QStringList{"image", "a.bin", "--address", "0X1fFe0"} << With([](CliOptions& o) {
               o.command = Command::Image;
               o.file = "a.bin";
               o.binAddress = 0x1FFE0;
           });
    QTest::newRow("list with a device")
        << QStringList{"list", "--device", "/dev/hidraw3", "--json"} << With([](CliOptions& o) {
               o.command = Command::List;
               o.devices = {"/dev/hidraw3"};
               o.json = true;
           });
    QTest::newRow("globals before the command")
        << QStringList{"--simulate",       "--sim-version", "0fff",    "--sim-storage", "s.state",
                       "--sim-latency-us", "250",           "--trace", "info"}
        << With([](CliOptions& o) {
               o.simulate = true;
               o.simVersion = 0x0FFF;
               o.simStorage = "s.state";
               o.simLatencyUs = 250;
               o.trace = true;
           });
    QTest::newRow("globals after the command")
        << QStringList{"info", "--json", "--simulate", "--trace"} << With([](CliOptions& o) {
               o.json = true;
               o.simulate = true;
               o.trace = true;
           });
    QTest::newRow("faults in the order given, around the command")
        << QStringList{"--sim-fault", "write:5", "--simulate",  "--sim-fault",
                       "unplug:40",   "info",    "--sim-fault", "crc:12"}
        << With([](CliOptions& o) {
               o.simulate = true;
               o.simFaults = {{SimFaultKind::Write, 5, {}},
                              {SimFaultKind::Unplug, 40, {}},
                              {SimFaultKind::Crc, 12, {}}};
           });
    QTest::newRow("--json before the command")
        << QStringList{"--json", "info"} << With([](CliOptions& o) { o.json = true; });
    QTest::newRow("address with 0x and 8 digits")
        << QStringList{"download", "a.bin", "--address", "0x08000000"} << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.bin";
               o.binAddress = 0x08000000;
           });
    QTest::newRow("production line: several devices, a fault on one, a log")
        << QStringList{"--simulate", "--sim-count", "4",        "--sim-fault", "unplug:30@3",
                       "--device",   "sim:1",       "--device", "sim:3",       "--log",
                       "j.jsonl",    "download",    "a.hex"}
        << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.hex";
               o.simulate = true;
               o.simCount = 4;
               o.simFaults = {{SimFaultKind::Unplug, 30, 3u}};
               o.devices = {"sim:1", "sim:3"};
               o.log = "j.jsonl";
           });
    QTest::newRow("verify every programmer, no log")
        << QStringList{"verify", "a.bin", "--all", "--no-log", "--address", "0X8004000"}
        << With([](CliOptions& o) {
               o.command = Command::Verify;
               o.file = "a.bin";
               o.all = true;
               o.noLog = true;
               o.binAddress = 0x08004000;
           });
    QTest::newRow("download, the panel's start-up state")
        << QStringList{"download", "a.hex"} << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.hex";
           });
    QTest::newRow("download, every panel option but the lock")
        << QStringList{"download",  "a.hex",        "--read-protect", "--no-verify",
                       "--restart", "--full-erase", "--count",        "25",
                       "--series",  "stm32l1xx"}
        << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.hex";
               o.panel.readProtect = true;
               o.panel.verify = false;
               o.panel.restart = true;
               o.panel.fullErase = true;
               o.panel.countLimit = true;
               o.panel.countText = "25";
               o.series = 6;
               o.seriesGiven = true;
           });
    QTest::newRow("download, lock and series by index")
        << QStringList{"download", "a.hex", "--lock-chip", "--series", "3"}
        << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.hex";
               o.panel.lockChip = true;
               o.series = 3;
               o.seriesGiven = true;
           });
    QTest::newRow("rolling, big-endian 1 byte, the extremes that fit")
        << QStringList{"download", "a.hex", "--rolling", "08004000,255,-2147483648,1,be"}
        << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.hex";
               o.rolling = {1, 0x08004000, 255, std::numeric_limits<int32_t>::min(), 0x04};
           });
    QTest::newRow("rolling, 4 bytes up to the signed field, leading zeros")
        << QStringList{"download", "a.hex", "--rolling", "08004000,0002147483647,+7,4,le"}
        << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.hex";
               o.rolling = {1, 0x08004000, std::numeric_limits<int32_t>::max(), 7, 0x03};
           });
    QTest::newRow("count at the top of its field")
        << QStringList{"download", "a.hex", "--count", "2147483647"} << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.hex";
               o.panel.countLimit = true;
               o.panel.countText = "2147483647";
           });
    QTest::newRow("several devices, each once")
        << QStringList{"--simulate", "--sim-count", "3",     "--device",
                       "sim:0",      "--device",    "sim:2", "info"}
        << With([](CliOptions& o) {
               o.simulate = true;
               o.simCount = 3;
               o.devices = {"sim:0", "sim:2"};
           });
    QTest::newRow("rolling, highest address, 3 bytes little-endian")
        << QStringList{"download", "a.hex", "--rolling", "FFFFFFFC,7,0,3,le"}
        << With([](CliOptions& o) {
               o.command = Command::Download;
               o.file = "a.hex";
               o.rolling = {1, 0xFFFFFFFC, 7, 0, 0x02};
           });
    QTest::newRow("firmware-update")
        << QStringList{"firmware-update", "--yes", "--json", "--simulate"}
        << With([](CliOptions& o) {
               o.command = Command::FirmwareUpdate;
               o.yes = true;
               o.json = true;
               o.simulate = true;
           });
}

void TestCli::parsesLines() {
    QFETCH(QStringList, args);
    QFETCH(CliOptions, expected);
    const ParseOutcome outcome = ParseCommandLine(Args(args));
    QCOMPARE(QString::fromStdString(outcome.text), QString());
    QCOMPARE(outcome.kind, ParseOutcome::Kind::Run);
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.options, expected);
}

void TestCli::refusesLines_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");  // the first line of stderr starts with it

    QTest::newRow("no command") << QStringList{} << "A subcommand is required";
    QTest::newRow("no file") << QStringList{"image"} << "FILE is required";
    QTest::newRow("unknown option") << QStringList{"info", "--bogus"} << "The following argument";
    QTest::newRow("address of 9 characters")
        << QStringList{"image", "a.bin", "--address", "123456789"}
        << "地址范围 0x00000000-0xFFFFFFFF";
    QTest::newRow("address of 9 digits after 0x")
        << QStringList{"image", "a.bin", "--address", "0x123456789"}
        << "地址范围 0x00000000-0xFFFFFFFF";
    QTest::newRow("0x alone") << QStringList{"image", "a.bin", "--address", "0x"}
                              << "--address: not a hexadecimal number: '0x'";
    QTest::newRow("address not hexadecimal") << QStringList{"download", "a.bin", "--address", "80G"}
                                             << "--address: not a hexadecimal number: '80G'";
    QTest::newRow("rolling address of 9 characters")
        << QStringList{"download", "a.hex", "--rolling", "123456789,0,1,4,le"}
        << "滚码地址范围 0x00000000-0xFFFFFFFF";
    QTest::newRow("rolling address not aligned")
        << QStringList{"download", "a.hex", "--rolling", "8004002,0,1,4,le"}
        << "滚码地址必须4字节对齐";
    QTest::newRow("rolling address not hexadecimal")
        << QStringList{"download", "a.hex", "--rolling", "x,0,1,4,le"} << "--rolling ADDR";
    QTest::newRow("rolling initial not a number")
        << QStringList{"download", "a.hex", "--rolling", "8004000,1e3,1,4,le"}
        << "--rolling INITIAL";
    QTest::newRow("rolling step empty")
        << QStringList{"download", "a.hex", "--rolling", "8004000,0,,4,le"} << "--rolling STEP";
    QTest::newRow("rolling width 5")
        << QStringList{"download", "a.hex", "--rolling", "8004000,0,1,5,le"} << "--rolling WIDTH";
    QTest::newRow("rolling order")
        << QStringList{"download", "a.hex", "--rolling", "8004000,0,1,4,me"} << "--rolling ORDER";
    QTest::newRow("rolling with four fields")
        << QStringList{"download", "a.hex", "--rolling", "8004000,0,1,4"}
        << "--rolling: expected ADDR,INITIAL,STEP,WIDTH,ORDER";
    QTest::newRow("read protection and lock")
        << QStringList{"download", "a.hex", "--read-protect", "--lock-chip"}
        << "--read-protect and --lock-chip exclude each other";
    QTest::newRow("count not a number")
        << QStringList{"download", "a.hex", "--count", "12a"} << "--count: not a number";
    QTest::newRow("series name") << QStringList{"download", "a.hex", "--series", "STM32F5XX"}
                                 << "--series: 'STM32F5XX'";
    QTest::newRow("series index") << QStringList{"download", "a.hex", "--series", "7"}
                                  << "--series: '7'";
    QTest::newRow("fault at exchange 0")
        << QStringList{"--simulate", "--sim-fault", "write:0", "info"}
        << "--sim-fault: N counts exchanges from 1";
    QTest::newRow("fault of no kind")
        << QStringList{"--simulate", "--sim-fault", "jam:3", "info"} << "--sim-fault: expected";
    QTest::newRow("fault without N")
        << QStringList{"--simulate", "--sim-fault", "write", "info"} << "--sim-fault: expected";
    QTest::newRow("sim option without --simulate")
        << QStringList{"--sim-version", "1002", "info"} << "--sim-version needs --simulate";
    QTest::newRow("fault on a programmer beyond the count")
        << QStringList{"--simulate", "--sim-count", "2", "--sim-fault", "write:3@2", "info"}
        << "--sim-fault: no simulated programmer 2";
    QTest::newRow("fault index not a number")
        << QStringList{"--simulate", "--sim-fault", "write:3@x", "info"}
        << "--sim-fault: INDEX names a simulated programmer";
    QTest::newRow("no simulated programmer")
        << QStringList{"--simulate", "--sim-count", "0", "info"} << "--sim-count: at least 1";
    QTest::newRow("log and no log")
        << QStringList{"--log", "x", "--no-log", "info"} << "--log and --no-log exclude each other";
    QTest::newRow("all and device") << QStringList{"--device", "sim:0", "info", "--all"}
                                    << "--all and --device exclude each other";
    QTest::newRow("sim version of 9 digits")
        << QStringList{"--simulate", "--sim-version", "100000000", "info"} << "--sim-version";
    // Values beyond their field are refused, never cut to fit.
    QTest::newRow("count above the signed field")
        << QStringList{"download", "a.hex", "--count", "2147483648"}
        << "--count: 2147483648 is above 2147483647";
    QTest::newRow("count of 30 digits")
        << QStringList{"download", "a.hex", "--count", "123456789012345678901234567890"}
        << "--count: 123456789012345678901234567890 is above 2147483647";
    QTest::newRow("rolling initial above int32")
        << QStringList{"download", "a.hex", "--rolling", "8004000,2147483648,1,4,le"}
        << "--rolling INITIAL: 2147483648 is outside -2147483648..2147483647";
    QTest::newRow("rolling step below int32")
        << QStringList{"download", "a.hex", "--rolling", "8004000,0,-2147483649,4,le"}
        << "--rolling STEP: -2147483649 is outside -2147483648..2147483647";
    QTest::newRow("rolling step of 25 digits")
        << QStringList{"download", "a.hex", "--rolling", "8004000,0,9999999999999999999999999,4,le"}
        << "--rolling STEP: 9999999999999999999999999 is outside";
    QTest::newRow("rolling initial wider than 1 byte")
        << QStringList{"download", "a.hex", "--rolling", "8004000,256,1,1,le"}
        << "--rolling INITIAL: 256 does not fit 1 byte (0..255)";
    QTest::newRow("rolling initial wider than 3 bytes")
        << QStringList{"download", "a.hex", "--rolling", "8004000,16777216,1,3,be"}
        << "--rolling INITIAL: 16777216 does not fit 3 bytes (0..16777215)";
    QTest::newRow("rolling initial negative")
        << QStringList{"download", "a.hex", "--rolling", "8004000,-5,1,2,le"}
        << "--rolling INITIAL: -5 does not fit 2 bytes (0..65535)";
    QTest::newRow("address with a HEX file")
        << QStringList{"download", "a.HEX", "--address", "8004000"}
        << "--address: only for a BIN file";
    QTest::newRow("address with a HEX file, image")
        << QStringList{"image", "dir/a.hex", "--address", "0"} << "--address: only for a BIN file";
    QTest::newRow("log of no name") << QStringList{"--log", "", "info"} << "--log: no file named";
    // One programmer, one job: two jobs on it would mix their answers.
    QTest::newRow("device twice") << QStringList{"--device", "sim:1", "--device", "sim:1", "info"}
                                  << "--device: 'sim:1' and 'sim:1' name the same programmer";
    QTest::newRow("device twice in another case")
        << QStringList{"--simulate", "--sim-count", "2",        "--device", "sim:1",
                       "--device",   "SIM:1",       "download", "a.hex"}
        << "--device: 'SIM:1' and 'sim:1' name the same programmer";
    QTest::newRow("one node by two paths")
        << QStringList{"--device", "/dev/null", "--device", "/dev/../dev/null", "info"}
        << "--device: '/dev/../dev/null' and '/dev/null' name the same programmer";
}

void TestCli::refusesLines() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const ParseOutcome outcome = ParseCommandLine(Args(args));
    QCOMPARE(outcome.kind, ParseOutcome::Kind::Error);
    QVERIFY2(QString::fromStdString(outcome.text).startsWith(message), outcome.text.c_str());

    const Run run = Cli(args);
    QCOMPARE(run.code, EXIT_FAILED);
    QVERIFY2(run.ErrLines().value(0).startsWith(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());

    // With --json the refusal is the one object on stdout.
    const Run json = Cli(args + QStringList{"--json"});
    QCOMPARE(json.code, EXIT_FAILED);
    QCOMPARE(json.err, QString());
    QCOMPARE(json.Json()["ok"].toBool(), false);
    QVERIFY2(json.Json()["error"].toString().startsWith(message), qPrintable(json.out));
}

void TestCli::jsonQuote_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("quoted");
    QTest::addColumn<QString>("decoded");  // what a JSON reader gets back

    QTest::newRow("plain") << QByteArray("app.hex") << QByteArray("\"app.hex\"") << "app.hex";
    QTest::newRow("quote and backslash")
        << QByteArray("a\"b\\c") << QByteArray(R"("a\"b\\c")") << "a\"b\\c";
    QTest::newRow("named control characters")
        << QByteArray("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")") << "\b\f\n\r\t";
    QTest::newRow("other control characters")
        << QByteArray("\x01\x1f\x7f", 3) << QByteArray("\"\\u0001\\u001f\x7f\"")
        << QString::fromUtf8("\x01\x1f\x7f", 3);
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QByteArray(R"("a\u0000b")")
                               << QString::fromUtf8("a\0b", 3);
    QTest::newRow("UTF-8 passes") << QByteArray("数据校验错误 😀")
                                  << QByteArray("\"数据校验错误 😀\"")
                                  << QString::fromUtf8("数据校验错误 😀");
    // Bytes that are no UTF-8 become U+FFFD, written as it is.
    QTest::newRow("stray byte") << QByteArray("a\xff") << QByteArray("\"a\xEF\xBF\xBD\"")
                                << QString::fromUtf8("a\xEF\xBF\xBD");
    QTest::newRow("cut sequence") << QByteArray("\xe6\x95") << QByteArray("\"\xEF\xBF\xBD\"")
                                  << QString::fromUtf8("\xEF\xBF\xBD");
    QTest::newRow("overlong slash")
        << QByteArray("\xc0\xaf") << QByteArray("\"\xEF\xBF\xBD\xEF\xBF\xBD\"")
        << QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80")
                               << QByteArray("\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"")
                               << QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Texts as the job log writes them: the line parses, whatever bytes the text
// held; escaped where JSON requires it.
void TestCli::jsonQuote() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, quoted);
    QFETCH(QString, decoded);
    JobLogEntry entry;
    entry.kind = "download";
    entry.message = std::string(text.constData(), size_t(text.size()));
    const QByteArray line = QByteArray::fromStdString(JobLogLine(entry));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.object()["message"].toString(), decoded);
    if (!quoted.isEmpty()) {
        QVERIFY2(line.contains("\"message\":" + quoted), line.constData());
    }
}

void TestCli::image_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");  // the copy's name in a temporary folder
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<uint>("address");  // for the core's BIN load
    QTest::addColumn<QString>("type");

    QTest::newRow("hex") << "hex_app.hex"
                         << "hex_app.hex" << QStringList{} << 0u << "hex";
    QTest::newRow("hex in capitals") << "hex_app.hex"
                                     << "APP.HEX" << QStringList{} << 0u << "hex";
    QTest::newRow("bin at the default")
        << "bin_app.bin"
        << "bin_app.bin" << QStringList{} << DEFAULT_LOAD_ADDRESS << "bin";
    QTest::newRow("bin at a typed address")
        << "bin_app.bin"
        << "b.Bin" << QStringList{"--address", "8004000"} << 0x08004000u << "bin";
    QTest::newRow("quotes, backslash and tab in the name")
        << "bin_app.bin"
        << "a\"b\\c\td.bin" << QStringList{} << DEFAULT_LOAD_ADDRESS << "bin";
}

void TestCli::image() {
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(QStringList, extra);
    QFETCH(uint, address);
    QFETCH(QString, type);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(QFile::copy(kData + "/" + source, path));
    const Expected e = LoadedByCore(path, address);
    QVERIFY(e.length > 0);
    QVERIFY(e.padded.size() % 4 == 0);

    const QString output = dir.filePath("out.bin");
    const Run json = Cli(QStringList{"image", path, "--json", "--output", output} + extra);
    QCOMPARE(json.code, EXIT_DONE);
    QCOMPARE(json.err, QString());
    const QJsonObject o = json.Json();
    QCOMPARE(o["ok"].toBool(), true);
    QVERIFY(o["error"].isNull());
    QCOMPARE(o["file"].toString(), path);
    QCOMPARE(o["type"].toString(), type);
    QCOMPARE(o["load_address"].toInteger(), qint64(e.loadAddress));
    QCOMPARE(o["length"].toInteger(), qint64(e.length));
    QCOMPARE(o["padded_length"].toInteger(), qint64(e.padded.size()));
    QCOMPARE(o["crc32"].toInteger(), qint64(e.crc));
    QFile written(output);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), e.padded);

    const Run text = Cli(QStringList{"image", path} + extra);
    QCOMPARE(text.code, EXIT_DONE);
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    // A control byte in a name is shown escaped on a terminal.
    QString shown = path;
    shown.replace('\t', QStringLiteral("\\x09"));
    QCOMPARE(lines, (QStringList{
                        "file: " + shown,
                        "type: " + type,
                        QString::asprintf("load address: 0x%08x", e.loadAddress),
                        QString::asprintf("length: %u", e.length),
                        QString::asprintf("padded length: %u", uint(e.padded.size())),
                        QString::asprintf("crc32: 0x%08x", e.crc),
                    }));
}

void TestCli::imageLoadFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // empty: the file does not exist
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");  // the line under the message; empty: none
    QTest::addColumn<QVariant>("line");

    const QVariant noLine = QVariant::fromValue(nullptr);
    QTest::newRow("missing hex") << "missing.hex" << QByteArray() << MSG_LOAD_FAILED
                                 << "file not found" << noLine;
    QTest::newRow("missing bin") << "missing.bin" << QByteArray() << MSG_LOAD_FAILED
                                 << "file not found" << noLine;
    QTest::newRow("bad checksum") << "bad.hex" << QByteArray(":0100000000FE\n:00000001FF\n")
                                  << MSG_LOAD_FAILED << "HEX checksum error at line 1"
                                  << QVariant(1);
    QTest::newRow("zero byte opening line 2")
        << "nul.hex" << QByteArray(":020000040800F2\n\0:0400000001020304F2\n:00000001FF\n", 49)
        << MSG_LOAD_FAILED << "HEX format error at line 2" << QVariant(2);
    QTest::newRow("HEX running past 4 GB")
        << "high.hex" << QByteArray(":02000004FFFFFC\n:04FFFE0001020304F5\n:00000001FF\n")
        << MSG_LOAD_FAILED << "the image would run past the 4 GB address space at line 2"
        << QVariant(2);
    QTest::newRow("text file") << "notes.txt" << QByteArray("hello\n")
                               << QString::fromUtf8(MSG_UNSUPPORTED_TYPE) << "" << noLine;
}

void TestCli::imageLoadFailures() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QVariant, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!content.isEmpty()) {
        WriteFile(path, content);
    }
    const QString output = dir.filePath("out.bin");

    for (const QString command : {"image", "download"}) {
        QStringList args{command, path, "--simulate"};
        if (command == "image") {
            args << "--output" << output;
        }
        const Run text = Cli(args);
        QCOMPARE(text.code, EXIT_LOAD_FAILED);
        // Scripts match the first line; the reason follows on its own.
        QCOMPARE(text.err, message + "\n" + (reason.isEmpty() ? "" : reason + "\n"));
        QCOMPARE(text.out, QString());
    }
    QVERIFY(!QFile::exists(output));
    for (const QString command : {"image", "download"}) {
        const Run json = Cli({command, path, "--json", "--simulate"});
        QCOMPARE(json.code, EXIT_LOAD_FAILED);
        QCOMPARE(json.err, QString());
        const QJsonObject o = json.Json();
        QCOMPARE(o["command"].toString(), command);
        QCOMPARE(o["ok"].toBool(), false);
        QCOMPARE(o["error"].toString(), message);
        QCOMPARE(o["file"].toString(), path);
        if (command == "download") {
            QCOMPARE(o["results"].toArray().size(), 0);  // no programmer was touched
        }
        QCOMPARE(o["reason"].toVariant(),
                 reason.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(reason));
        QCOMPARE(o["line"].toVariant(), line);
    }
}

void TestCli::downloadThenInfo() {
    QTemporaryDir dir;
    const QString state = dir.filePath("programmer.state");
    const QString file = kData + "/hex_app.hex";
    const Expected e = LoadedByCore(file, 0);
    const QStringList sim{"--simulate", "--sim-storage", state};

    const Run download =
        Cli(sim + QStringList{"download", file, "--series", "STM32F3XX", "--full-erase", "--count",
                              "7", "--rolling", "8001000,100,3,2,be", "--json"});
    QCOMPARE(download.code, EXIT_DONE);
    QCOMPARE(download.err, QString());
    const QJsonObject d = download.Result();
    QCOMPARE(d["ok"].toBool(), true);
    QCOMPARE(d["message"].toString(), QString::fromUtf8(MSG_DOWNLOAD_DONE));
    QCOMPARE(d["version"].toInteger(), qint64(SimProgrammer::DEFAULT_VERSION));
    QCOMPARE(d["firmware_version"].toInteger(), qint64(SimProgrammer::DEFAULT_FIRMWARE_VERSION));
    QCOMPARE(Row(d, "名称"), "hex_app.hex");
    QCOMPARE(Row(d, "类型"), "STM32F3XX");
    QCOMPARE(Row(d, "设置"), "|校验数据|擦除全片|编程次数");
    QCOMPARE(Row(d, "次数"), "7");
    QCOMPARE(Row(d, "已编"), "0");
    QCOMPARE(Row(d, "地址"), QString::asprintf("0x%08x", e.loadAddress));
    QCOMPARE(Row(d, "长度"), QString::number(e.padded.size()));
    QCOMPARE(Row(d, "选项"), "地址:0x8001000 起始:100 数值:100 步进:3");
    QCOMPARE(d["rows"].toArray().size(), 9);
    // Connect read on erased storage (5), then 7 exchanges and one per chunk.
    const int chunks = int((e.padded.size() + 31) / 32);
    QCOMPARE(d["exchanges"].toInt(), ConnectReadExchanges() + 7 + chunks);

    const Run info = Cli(sim + QStringList{"info", "--json"});
    QCOMPARE(info.code, EXIT_DONE);
    const QJsonObject i = info.Result();
    QCOMPARE(i["ok"].toBool(), true);
    QVERIFY(i["message"].isNull());
    QCOMPARE(i["rows"], d["rows"]);
    QCOMPARE(i["exchanges"].toInt(), 4);  // newer kind, the record carries its mark

    const Run text = Cli(sim + QStringList{"info"});
    QCOMPARE(text.code, EXIT_DONE);
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), "version: 10.02");
    QCOMPARE(lines.value(1), "firmware version: 1.07");
    QCOMPARE(lines.value(2), "identity: SIM00000");
    QCOMPARE(lines.value(3), "名称: hex_app.hex");
    QCOMPARE(lines.size(), 3 + 9);
}

void TestCli::seriesRule_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("series");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");  // the "类型" row, or the start of the error
    QTest::addColumn<int>("rows");

    // Nothing chosen and no stored job to name one: refused, not guessed.
    QTest::newRow("newer kind, none chosen")
        << "1002" << QStringList{} << EXIT_FAILED << QString::fromUtf8(MSG_SERIES_NEEDED) << 0;
    QTest::newRow("newer kind, chosen")
        << "1002" << QStringList{"--series", "4"} << EXIT_DONE << "STM32F4XX" << 9;
    QTest::newRow("older kind, fixed series")
        << "0102" << QStringList{} << EXIT_DONE << "STM32F1XX" << 8;
    QTest::newRow("older kind, its own series")
        << "0102" << QStringList{"--series", "STM32F1XX"} << EXIT_DONE << "STM32F1XX" << 8;
    QTest::newRow("older kind, another series")
        << "0102" << QStringList{"--series", "STM32F3XX"} << EXIT_FAILED
        << "programmer version 1.02 is fixed to series STM32F1XX" << 0;
}

void TestCli::seriesRule() {
    QFETCH(QString, version);
    QFETCH(QStringList, series);
    QFETCH(int, code);
    QFETCH(QString, expected);
    QFETCH(int, rows);
    const QStringList args = QStringList{"--simulate", "--sim-version",        version,
                                         "download",   kData + "/bin_app.bin", "--json"} +
                             series;
    const Run run = Cli(args);
    QCOMPARE(run.code, code);
    const QJsonObject o = run.Result();
    QCOMPARE(o["rows"].toArray().size(), rows);
    if (code == EXIT_DONE) {
        QCOMPARE(Row(o, "类型"), expected);
    } else {
        QVERIFY2(o["message"].toString().startsWith(expected), qPrintable(run.out));
        // Refused before the download's first exchange.
        QCOMPARE(o["exchanges"].toInt(), ConnectReadExchanges({"--sim-version", version}));
    }
}

// Where in a download of hex_app.hex an exchange falls.
enum class Step { Version, EraseJob, EraseImage, Record, Name, FirstChunk, Crc, ReadName };
Q_DECLARE_METATYPE(Step)

void TestCli::simFaults_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QVariant>("complete");  // "job_complete"
    QTest::addColumn<QVariant>("cleared");   // "job_area_cleared"

    QTest::newRow("write, version")
        << "write" << Step::Version << "版本信息读取失败 错误码:01" << kNull << kNull;
    QTest::newRow("write, job erase")
        << "write" << Step::EraseJob << "数据下载失败 错误码:01" << kNull << kNull;
    QTest::newRow("read, image erase")
        << "read" << Step::EraseImage << "数据下载失败 错误码:05" + kNoJob << QVariant(false)
        << kNull;
    QTest::newRow("status, record")
        << "status" << Step::Record << "数据下载失败 错误码:09" + kCleared << QVariant(false)
        << QVariant(true);
    QTest::newRow("status, name") << "status" << Step::Name << "数据下载失败 错误码:12" + kCleared
                                  << QVariant(false) << QVariant(true);
    QTest::newRow("unplug, first chunk")
        << "unplug" << Step::FirstChunk << "数据下载失败 错误码:13" + kNotWhole << QVariant(false)
        << QVariant(false);
    QTest::newRow("crc") << "crc" << Step::Crc << "数据校验错误" + kCleared << QVariant(false)
                         << QVariant(true);
    QTest::newRow("read, name read back")
        << "read" << Step::ReadName << "数据上传失败 错误码:21" << QVariant(true) << kNull;
}

void TestCli::simFaults() {
    QFETCH(QString, kind);
    QFETCH(Step, step);
    QFETCH(QString, message);
    QFETCH(QVariant, complete);
    QFETCH(QVariant, cleared);
    const QString file = kData + "/hex_app.hex";
    const int connect = ConnectReadExchanges();
    const int chunks = int((LoadedByCore(file, 0).padded.size() + 31) / 32);
    int n = 0;
    switch (step) {
        case Step::Version:
            n = 1;
            break;
        case Step::EraseJob:
        case Step::EraseImage:
        case Step::Record:
        case Step::Name:
        case Step::FirstChunk:
            n = connect + 1 + int(step) - int(Step::EraseJob);
            break;
        case Step::Crc:
            n = connect + 5 + chunks;
            break;
        case Step::ReadName:
            n = connect + 7 + chunks;
            break;
    }
    const QStringList args{"--simulate", "--sim-fault", kind + ":" + QString::number(n),
                           "download",   "--series",    "STM32F0XX",
                           file};

    const Run text = Cli(args);
    QCOMPARE(text.code, EXIT_FAILED);
    QCOMPARE(text.err, message + "\n");
    QCOMPARE(text.out, QString());

    const Run json = Cli(args + QStringList{"--json"});
    QCOMPARE(json.code, EXIT_FAILED);
    QCOMPARE(json.err, QString());
    const QJsonObject o = json.Result();
    QCOMPARE(o["ok"].toBool(), false);
    QCOMPARE(o["message"].toString(), message);
    QVERIFY(o["rows"].isNull());
    QCOMPARE(o["job_complete"].toVariant(), complete);
    QCOMPARE(o["job_area_cleared"].toVariant(), cleared);
    // Nothing is retried: the failing exchange is the last one, but for the
    // job area's erase after a failure from the record write on.
    QCOMPARE(o["exchanges"].toInt(), cleared.isNull() ? n : n + 1);
}

void TestCli::simStorageKeepsWhatTheRunLeft() {
    QTemporaryDir dir;
    const QString state = dir.filePath("programmer.state");
    const QStringList sim{"--simulate", "--sim-storage", state};

    // A file that does not load ends the run before any exchange: nothing saved.
    QCOMPARE(
        Cli(sim + QStringList{"download", "--series", "STM32F0XX", dir.filePath("missing.hex")})
            .code,
        EXIT_LOAD_FAILED);
    QVERIFY(!QFile::exists(state));

    // A whole job, then a chunk refused: record and name were in, and the job
    // area's second erase took them out again, for every later connect.
    QCOMPARE(
        Cli(sim + QStringList{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
        EXIT_DONE);
    QCOMPARE(Cli(sim + QStringList{"list", "--json"}).Result()["job_name"].toString(),
             "hex_app.hex");
    const int firstChunk = ConnectReadExchanges() + 5;
    const Run failed =
        Cli(sim + QStringList{"--sim-fault", "status:" + QString::number(firstChunk), "download",
                              "--series", "STM32F0XX", kData + "/bin_app.bin"});
    QCOMPARE(failed.ErrLines(), QStringList{"数据下载失败 错误码:15" + kCleared});
    const QJsonObject info = Cli(sim + QStringList{"info", "--json"}).Result();
    QCOMPARE(info["ok"].toBool(), true);
    QVERIFY(Row(info, "名称") != "bin_app.bin");
    QVERIFY(Cli(sim + QStringList{"list", "--json"}).Result()["job_name"].isNull());

    // The version word the state holds wins over the default, not over --sim-version.
    QCOMPARE(Cli(sim + QStringList{"--sim-version", "0102", "info", "--json"})
                 .Result()["version"]
                 .toInt(),
             0x0102);
    QCOMPARE(Cli(sim + QStringList{"info", "--json"}).Result()["version"].toInt(), 0x0102);

    WriteFile(state, "not a state");
    const Run broken = Cli(sim + QStringList{"info"});
    QCOMPARE(broken.code, EXIT_FAILED);
    QVERIFY2(broken.err.startsWith("--sim-storage: "), qPrintable(broken.err));
}

void TestCli::simStorageWrittenOnlyWhenChanged() {
    QTemporaryDir dir;
    const QString state = dir.filePath("programmer.state");
    const QStringList sim{"--simulate", "--sim-storage", state};

    // Nothing to keep: no file is left behind.
    QCOMPARE(Cli(sim + QStringList{"info"}).code, EXIT_DONE);
    QCOMPARE(Identity(state), QStringLiteral("<missing>"));

    QCOMPARE(
        Cli(sim + QStringList{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
        EXIT_DONE);
    const QString saved = Identity(state);
    QVERIFY(saved != "<missing>");
    QCOMPARE(Others(dir, {"programmer.state"}), QStringList{});

    QCOMPARE(Cli(sim + QStringList{"info"}).code, EXIT_DONE);
    QCOMPARE(Cli(sim + QStringList{"list"}).code, EXIT_DONE);
    QCOMPARE(Identity(state), saved);
    // A version of its own is a change, and is kept.
    QCOMPARE(Cli(sim + QStringList{"--sim-version", "0102", "info"}).code, EXIT_DONE);
    QVERIFY(Identity(state) != saved);
    QCOMPARE(Cli(sim + QStringList{"info", "--json"}).Result()["version"].toInt(), 0x0102);
}

void TestCli::simStorageFileKinds() {
    QTemporaryDir dir;
    const QString real = dir.filePath("real.state");
    const QString link = dir.filePath("link.state");
    QVERIFY(QFile::link(real, link));
    const QStringList viaLink{"--simulate", "--sim-storage", link};

    // A link to a file not made yet: the file is made where it points.
    QCOMPARE(Cli(viaLink + QStringList{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"})
                 .code,
             EXIT_DONE);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(Row(Cli({"--simulate", "--sim-storage", real, "info", "--json"}).Result(), "名称"),
             "hex_app.hex");
    QCOMPARE(Cli(viaLink + QStringList{"download", "--series", "STM32F0XX", kData + "/bin_app.bin"})
                 .code,
             EXIT_DONE);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(Row(Cli({"--simulate", "--sim-storage", real, "info", "--json"}).Result(), "名称"),
             "bin_app.bin");

    // Read-only: readable by every command, changed by none.
    QVERIFY(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QString before = Identity(real);
    const QByteArray content = ReadAll(real);
    for (const QStringList& command :
         {QStringList{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"},
          QStringList{"firmware-update", "--yes"}}) {
        const Run refused = Cli(viaLink + command);
        QCOMPARE(refused.code, EXIT_FAILED);
        QVERIFY2(refused.err.startsWith("--sim-storage: ") && refused.err.contains("read-only"),
                 qPrintable(refused.err));
    }
    const Run info = Cli(viaLink + QStringList{"info", "--json"});
    QCOMPARE(info.code, EXIT_DONE);
    QCOMPARE(Row(info.Result(), "名称"), "bin_app.bin");
    QCOMPARE(Identity(real), before);
    QVERIFY(ReadAll(real) == content);
    QVERIFY(QFileInfo(link).isSymLink());

    // A version change on a read-only file cannot be kept: the run says so.
    const Run version = Cli(viaLink + QStringList{"--sim-version", "0102", "info", "--json"});
    QCOMPARE(version.code, EXIT_FAILED);
    QCOMPARE(version.Result()["ok"].toBool(), false);
    QVERIFY2(version.Result()["message"].toString().contains("read-only"), qPrintable(version.out));
    QCOMPARE(Identity(real), before);
}

void TestCli::simStorageLockedByAnotherRun() {
    QTemporaryDir dir;
    const QString state = dir.filePath("programmer.state");
    const QStringList sim{"--simulate", "--sim-storage", state};
    QCOMPARE(
        Cli(sim + QStringList{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
        EXIT_DONE);
    const QByteArray content = ReadAll(state);

    {
        // Another run holds the file: this one changes nothing and says why.
        FileLock other;
        QCOMPARE(other.Acquire(state.toStdString(), false, nullptr), FileLock::Result::Locked);
        for (const QString command : {"download", "info"}) {
            QStringList args = sim + QStringList{command};
            if (command == "download") {
                args << kData + "/bin_app.bin";
            }
            const Run busy = Cli(args);
            QCOMPARE(busy.code, EXIT_FAILED);
            QVERIFY2(busy.err.contains("in use by another run"), qPrintable(busy.err));
            QCOMPARE(busy.out, QString());
        }
        QVERIFY(ReadAll(state) == content);
    }
    QCOMPARE(
        Cli(sim + QStringList{"download", "--series", "STM32F0XX", kData + "/bin_app.bin"}).code,
        EXIT_DONE);
    QCOMPARE(Row(Cli(sim + QStringList{"info", "--json"}).Result(), "名称"), "bin_app.bin");
}

void TestCli::simStorageSaveFailure() {
    QTemporaryDir dir;
    const QString state = dir.filePath("programmer.state");
    const QStringList sim{"--simulate", "--sim-storage", state};
    // A stale fixed temporary name must not stand in the way.
    QVERIFY(QDir(dir.path()).mkdir("programmer.state.tmp"));
    QCOMPARE(
        Cli(sim + QStringList{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
        EXIT_DONE);
    const QByteArray content = ReadAll(state);
    QVERIFY(content.size() > 2 * 1024 * 1024);

    Run full;
    {
        FileSizeLimit limit(1024 * 1024);
        full = Cli(sim + QStringList{"download", "--series", "STM32F0XX", kData + "/bin_app.bin",
                                     "--json"});
    }
    QCOMPARE(full.code, EXIT_FAILED);
    const QJsonObject o = full.Result();
    QCOMPARE(o["ok"].toBool(), false);
    QVERIFY2(o["message"].toString().startsWith("--sim-storage: "), qPrintable(full.out));
    QVERIFY2(full.err.startsWith("--sim-storage: "), qPrintable(full.err));
    // The state from before stays whole, and no temporary is left.
    QVERIFY(ReadAll(state) == content);
    QCOMPARE(Others(dir, {"programmer.state", "programmer.state.tmp"}), QStringList{});
}

void TestCli::imageOutputReplacedWhole() {
    QTemporaryDir dir;
    const QString output = dir.filePath("out.bin");
    WriteFile(output, "previous image");
    QVERIFY(QFile::setPermissions(output, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString file = dir.filePath("app.bin");
    WriteFile(file, QByteArray(64 * 1024, '\x5A'));
    const Expected e = LoadedByCore(file, DEFAULT_LOAD_ADDRESS);
    QCOMPARE(e.padded.size(), 64 * 1024);

    Run full;
    {
        FileSizeLimit limit(4096);
        full = Cli({"image", file, "--output", output});
    }
    QCOMPARE(full.code, EXIT_FAILED);
    QVERIFY2(full.err.startsWith("cannot write " + output), qPrintable(full.err));
    QCOMPARE(ReadAll(output), QByteArray("previous image"));
    QCOMPARE(Others(dir, {"out.bin", "app.bin"}), QStringList{});

    QCOMPARE(Cli({"image", file, "--output", output}).code, EXIT_DONE);
    QVERIFY(ReadAll(output) == e.padded);
    // The file keeps its permissions.
    QCOMPARE(QFile::permissions(output), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadUser | QFileDevice::WriteUser);
    QCOMPARE(Others(dir, {"out.bin", "app.bin"}), QStringList{});
}

void TestCli::emptyImageRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty BIN") << "empty.bin" << QByteArray();
    QTest::newRow("HEX of only its end-of-file record") << "eof.hex" << SmallHex(false);
}

void TestCli::emptyImageRefused() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString state = dir.filePath("programmer.state");
    const QStringList sim{"--simulate", "--sim-storage", state};
    QCOMPARE(
        Cli(sim + QStringList{"download", "--series", "STM32F0XX", kData + "/hex_app.hex"}).code,
        EXIT_DONE);
    const QString saved = Identity(state);
    const QString path = dir.filePath(name);
    WriteFile(path, content);

    const Run text = Cli(sim + QStringList{"download", "--series", "STM32F0XX", path, "--trace"});
    QCOMPARE(text.code, EXIT_LOAD_FAILED);
    // Refused before the first exchange: no report in the trace.
    QCOMPARE(text.err, QString::fromUtf8(MSG_IMAGE_EMPTY) + "\n");
    const Run json = Cli(sim + QStringList{"download", "--series", "STM32F0XX", path, "--json"});
    QCOMPARE(json.code, EXIT_LOAD_FAILED);
    QCOMPARE(json.Json()["error"].toString(), QString::fromUtf8(MSG_IMAGE_EMPTY));
    QCOMPARE(Identity(state), saved);
    QCOMPARE(Row(Cli(sim + QStringList{"info", "--json"}).Result(), "名称"), "hex_app.hex");

    // The production line refuses it the same way, before any programmer is touched.
    const QString line = dir.filePath("line");
    const Run batch = Cli({"--simulate", "--sim-count", "2", "--sim-storage", line, "download",
                           "--series", "STM32F0XX", path, "--all", "--trace"});
    QCOMPARE(batch.code, EXIT_LOAD_FAILED);
    QCOMPARE(batch.err, QString::fromUtf8(MSG_IMAGE_EMPTY) + "\n");
    QCOMPARE(QDir(line).entryList(QDir::Files), QStringList{});

    // Looking at it is still fine.
    const Run image = Cli({"image", path, "--json"});
    QCOMPARE(image.code, EXIT_DONE);
    QCOMPARE(image.Json()["length"].toInt(), 0);
}

void TestCli::halfWrittenFirmware() {
    QTemporaryDir dir;
    const QStringList sim{"--simulate", "--sim-storage", dir.filePath("programmer.state")};
    const int connect = ConnectReadExchanges();
    // Cut off after the chunk that holds the version word (offset 0xEC).
    const int chunk = connect + 1 + 100;
    const Run cut = Cli(sim + QStringList{"--sim-fault", "status:" + QString::number(chunk),
                                          "firmware-update", "--yes"});
    QCOMPARE(cut.code, EXIT_FAILED);
    QCOMPARE(cut.err, QStringLiteral("固件更新失败 错误码:06\n"));

    const QJsonObject before =
        Cli(sim + QStringList{"info", "--json", "--check-firmware"}).Result();
    QCOMPARE(before["ok"].toBool(), true);
    QCOMPARE(before["firmware_version"].toInteger(), qint64(CarriedFirmware().Version()));
    QCOMPARE(before["firmware_check"].toString(), QStringLiteral("incomplete"));
    QVERIFY2(Row(before, "firmware check").startsWith("incomplete"),
             qPrintable(Row(before, "firmware check")));
    QCOMPARE(before["exchanges"].toInt(), connect + 1);

    // No "already newest" question: it would be wrong, and nobody could answer it here.
    const Run update = Cli(sim + QStringList{"firmware-update"});
    QCOMPARE(update.code, EXIT_DONE);
    QCOMPARE(update.out, QString::fromUtf8(MSG_FIRMWARE_INCOMPLETE) + "\n" +
                             QString::fromUtf8(MSG_FIRMWARE_DONE) + "\n");
    QCOMPARE(update.err, QString());

    const Run after = Cli(sim + QStringList{"info", "--check-firmware"});
    QCOMPARE(after.code, EXIT_DONE);
    QVERIFY2(
        after.out.contains(QString::fromStdString("firmware check: matches the carried firmware " +
                                                  FormatVersion(CarriedFirmware().Version()))),
        qPrintable(after.out));
    const uint32_t crc = crc32_words(CarriedFirmware().data, CarriedFirmware().size / 4);
    QVERIFY(after.out.contains(
        QString::asprintf("firmware crc32: 0x%08x\ncarried crc32: 0x%08x", crc, crc)));
}

void TestCli::trace() {
    const Run run = Cli({"--simulate", "info", "--json", "--trace"});
    QCOMPARE(run.code, EXIT_DONE);
    const int exchanges = run.Result()["exchanges"].toInt();
    const QStringList lines = run.ErrLines();
    QCOMPARE(lines.size(), 2 * exchanges);
    static const QRegularExpression form(QStringLiteral("^[<>]( [0-9a-f]{2}){65}$"));
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(form.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        QCOMPARE(lines[i][0], QChar(i % 2 == 0 ? '>' : '<'));
    }
    HidReport version{};
    SetRequest(version, CMD_VERSION, 0, 0);
    QCOMPARE(lines[0], QString::fromStdString(FormatReportLine('>', version)));
    HidReport answer{};
    WriteLe32(&answer[1], SimProgrammer::DEFAULT_VERSION);
    const int valueEnd = int(QStringLiteral("< 00 02 10 00 00").size());
    QCOMPARE(lines[1].left(valueEnd),
             QString::fromStdString(FormatReportLine('<', answer)).left(valueEnd));

    // A failed read shows the request and the failure instead of a response.
    const Run failed = Cli({"--simulate", "--trace", "--sim-fault", "read:2", "info"});
    const QStringList failedLines = failed.ErrLines();
    QCOMPARE(failedLines.size(), 5);
    QVERIFY(failedLines[2].startsWith("> 00 33 "));
    QCOMPARE(failedLines[3], "! read failed");
    QCOMPARE(failedLines[4], "版本信息读取失败 错误码:04");
}

void TestCli::progressBar_data() {
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("trace");
    QTest::addColumn<bool>("bar");
    QTest::newRow("terminal") << true << false << true;
    QTest::newRow("pipe") << false << false << false;
    QTest::newRow("terminal with --trace") << true << true << false;
}

void TestCli::progressBar() {
    QFETCH(bool, terminal);
    QFETCH(bool, trace);
    QFETCH(bool, bar);
    QStringList args{"--simulate", "download", "--series", "STM32F0XX", kData + "/bin_app.bin"};
    if (trace) {
        args << "--trace";
    }
    const Run run = Cli(args, terminal);
    QCOMPARE(run.code, EXIT_DONE);
    QCOMPARE(run.err.contains('\r'), bar);
    if (bar) {
        const uint padded = uint(LoadedByCore(kData + "/bin_app.bin", 0).padded.size());
        QVERIFY2(run.err.endsWith(QStringLiteral("] 100% %1/%1\n").arg(padded)),
                 qPrintable(run.err));
        QVERIFY(run.err.contains("] 0% 0/"));
    }
}

void TestCli::firmwareUpdate() {
    QTemporaryDir dir;
    const QStringList sim{"--simulate", "--sim-storage", dir.filePath("programmer.state")};
    const uint32_t carried = CarriedFirmware().Version();

    const Run update = Cli(sim + QStringList{"firmware-update", "--yes"});
    QCOMPARE(update.code, EXIT_DONE);
    QCOMPARE(update.out, QString::fromUtf8(MSG_FIRMWARE_DONE) + "\n");
    QCOMPARE(update.err, QString());

    const Run info = Cli(sim + QStringList{"info"});
    QCOMPARE(info.code, EXIT_DONE);
    QCOMPARE(info.out.split('\n').value(1),
             QString::fromStdString("firmware version: " + FormatVersion(carried)));

    // The same again is the "already newest" case; asked nothing, it does nothing.
    const int connect = Cli(sim + QStringList{"info", "--json"}).Result()["exchanges"].toInt();
    const Run refused = Cli(sim + QStringList{"firmware-update", "--json"});
    QCOMPARE(refused.code, EXIT_FAILED);
    const QJsonObject o = refused.Result();
    QCOMPARE(o["ok"].toBool(), false);
    QVERIFY2(o["message"].toString().contains("--yes"), qPrintable(refused.out));
    QCOMPARE(o["firmware_version"].toInteger(), qint64(carried));
    // The connect read and the firmware's CRC, which found it whole.
    QCOMPARE(o["exchanges"].toInt(), connect + 1);

    // The older kind has no firmware update at all.
    const Run older = Cli({"--simulate", "--sim-version", "0102", "firmware-update", "--yes"});
    QCOMPARE(older.code, EXIT_FAILED);
    QVERIFY2(older.err.startsWith("programmer version 1.02 takes no firmware update"),
             qPrintable(older.err));
}

void TestCli::firmwareQuestion_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errEnd");  // how stderr ends; empty: nothing on stderr

    QTest::newRow("--yes") << true << false << "" << EXIT_DONE << "";
    QTest::newRow("no terminal") << false << false << "y\n"
                                 << EXIT_FAILED << "run with --yes to update anyway)\n";
    QTest::newRow("terminal, yes")
        << false << true << "y\n"
        << EXIT_DONE << QString::fromUtf8(MSG_FIRMWARE_CURRENT) + " [y/N] ";
    QTest::newRow("terminal, enter") << false << true << "\n"
                                     << EXIT_FAILED << "[y/N] firmware update cancelled\n";
    QTest::newRow("terminal, end of input")
        << false << true << "" << EXIT_FAILED << "[y/N] \nfirmware update cancelled\n";
}

void TestCli::firmwareQuestion() {
    QFETCH(bool, yes);
    QFETCH(bool, terminal);
    QFETCH(QString, answer);
    QFETCH(int, code);
    QFETCH(QString, errEnd);
    QTemporaryDir dir;
    const QStringList sim{"--simulate", "--sim-storage", dir.filePath("programmer.state")};
    QCOMPARE(Cli(sim + QStringList{"firmware-update", "--yes"}).code, EXIT_DONE);

    QStringList args = sim + QStringList{"firmware-update"};
    if (yes) {
        args << "--yes";
    }
    const Run run = Cli(args, false, terminal, answer.toStdString());
    QCOMPARE(run.code, code);
    QCOMPARE(run.out.contains(QString::fromUtf8(MSG_FIRMWARE_DONE)), code == EXIT_DONE);
    if (errEnd.isEmpty()) {
        QCOMPARE(run.err, QString());
    } else {
        QVERIFY2(run.err.endsWith(errEnd), qPrintable(run.err));
    }
}

void TestCli::listAndDevice() {
    const Run list = Cli({"--simulate", "--sim-version", "0108", "list"});
    QCOMPARE(list.code, EXIT_DONE);
    QCOMPARE(list.out, QStringLiteral("sim:0  SIM00000  version 1.08  job none\n"));
    const Run json = Cli({"--simulate", "list", "--json"});
    const QJsonArray programmers = json.Json()["results"].toArray();
    QCOMPARE(programmers.size(), 1);
    QCOMPARE(programmers[0].toObject()["device"].toString(), QStringLiteral("sim:0"));
    QCOMPARE(programmers[0].toObject()["openable"].toBool(), true);
    QCOMPARE(programmers[0].toObject()["version"].toInt(), 0x1002);
    QVERIFY(programmers[0].toObject()["job_name"].isNull());

    // --device picks by path, without regard to case.
    const Run info = Cli({"--simulate", "--device", "SIM:0", "info", "--json"});
    QCOMPARE(info.code, EXIT_DONE);
    QCOMPARE(info.Result()["version"].toInt(), 0x1002);
    const Run absent = Cli({"--simulate", "--device", "/dev/hidraw9", "info"});
    QCOMPARE(absent.code, EXIT_NO_PROGRAMMER);
    QCOMPARE(absent.err, QStringLiteral("no programmer at /dev/hidraw9\n"));
}

void TestCli::noProgrammer_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("info") << QStringList{"info"};
    QTest::newRow("download") << QStringList{"download", "--series", "STM32F0XX",
                                             kData + "/hex_app.hex"};
    QTest::newRow("firmware-update") << QStringList{"firmware-update", "--yes", "--trace"};
    QTest::newRow("list") << QStringList{"list"};
}

void TestCli::noProgrammer() {
    QFETCH(QStringList, args);
    const Run text = Cli(args);
    QCOMPARE(text.code, EXIT_NO_PROGRAMMER);
    QCOMPARE(text.err, QString::fromUtf8(MSG_NO_PROGRAMMER) + "\n");
    QCOMPARE(text.out, QString());

    const Run json = Cli(args + QStringList{"--json"});
    QCOMPARE(json.code, EXIT_NO_PROGRAMMER);
    QCOMPARE(json.Json()["error"].toString(), QString::fromUtf8(MSG_NO_PROGRAMMER));
}

void TestCli::asProcess_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");  // stdout starts with; empty: nothing on stdout
    QTest::addColumn<QString>("err");  // stderr is exactly

    const Expected hex = LoadedByCore(kData + "/hex_app.hex", 0);
    QTest::newRow("image --json")
        << QStringList{"image", kData + "/hex_app.hex", "--json"} << EXIT_DONE
        << QString(R"({"command":"image","ok":true,"error":null,"file":"%1","type":"hex",)"
                   R"("load_address":%2,"length":%3,"padded_length":%4,"crc32":%5,)"
                   R"("reason":null,"line":null,"segments":null})"
                   "\n")
               .arg(kData + "/hex_app.hex")
               .arg(hex.loadAddress)
               .arg(hex.length)
               .arg(hex.padded.size())
               .arg(hex.crc)
        << "";
    QTest::newRow("help") << QStringList{"--help"} << EXIT_DONE << "tarvex-cli: "
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << EXIT_DONE << "tarvex-cli 1.0.0\n"
                             << "";
    // Simulated: the program itself would look at the machine's USB devices.
    QTest::newRow("no programmer")
        << QStringList{"--simulate", "--device", "/dev/hidraw9", "info"} << EXIT_NO_PROGRAMMER << ""
        << "no programmer at /dev/hidraw9\n";
    QTest::newRow("download fails")
        << QStringList{"download",   "--series",    "STM32F0XX", kData + "/bin_app.bin",
                       "--simulate", "--sim-fault", "read:5"}
        << EXIT_FAILED << ""
        << "数据上传失败 错误码:02\n";
}

void TestCli::asProcess() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess process;
    process.start(QStringLiteral(TARVEX_CLI_PATH), args);
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), code);
    const QString stdOut = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), err);
}

QTEST_GUILESS_MAIN(TestCli)
