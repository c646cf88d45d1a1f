// tarvex-cli on several programmers, verify, the job log and the JSON shape
// of every command.
#include "test_cli.h"

namespace {

// A BIN file of `size` bytes, each `seed` plus its offset.
QString MakeBin(const QTemporaryDir& dir, const QString& name, int size, int seed) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(char(seed + i));
    }
    WriteFile(dir.filePath(name), bytes);
    return dir.filePath(name);
}

QList<QJsonObject> LogLines(const QString& path) {
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        QJsonParseError error{};
        lines.append(QJsonDocument::fromJson(line, &error).object());
        if (error.error != QJsonParseError::NoError) {
            lines.back() = QJsonObject{{"unparsed", QString::fromUtf8(line)}};
        }
    }
    return lines;
}

QString Sha256Hex(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

// Four programmers in parallel; one refuses a write, one is pulled out during
// the image. Each gets its own result, and only those two fail.
void TestCli::productionLine() {
    QTemporaryDir dir;
    const QString bin = MakeBin(dir, "app.bin", 256, 1);  // 8 chunks
    const QStringList sim{
        "--simulate",  "--sim-count", "4",           "--sim-storage", dir.filePath("programmers"),
        "--sim-fault", "write:9@1",   "--sim-fault", "unplug:12@2"};
    const Run run =
        Cli(sim + QStringList{"download", "--series", "STM32F0XX", bin, "--all", "--json"});
    QCOMPARE(run.code, EXIT_FAILED);
    const QJsonObject o = run.Json();
    QCOMPARE(o["ok"].toBool(), false);
    QVERIFY(o["error"].isNull());
    const QJsonArray results = o["results"].toArray();
    QCOMPARE(results.size(), 4);
    const QStringList messages{"文件数据下载完毕", "数据下载失败 错误码:10" + kCleared,
                               "数据下载失败 错误码:13" + kNotWhole, "文件数据下载完毕"};
    const QVariantList cleared{kNull, true, false, kNull};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject r = results[i].toObject();
        QCOMPARE(r["device"].toString(), QStringLiteral("sim:%1").arg(i));
        QCOMPARE(r["message"].toString(), messages[i]);
        QCOMPARE(r["ok"].toBool(), i == 0 || i == 3);
        QCOMPARE(r["job_complete"].toBool(), i == 0 || i == 3);
        QCOMPARE(r["job_area_cleared"].toVariant(), cleared[i]);
        QCOMPARE(r["rows"].toArray().size(), r["ok"].toBool() ? 9 : 0);
    }
    // Connect read (5 on a fresh programmer), 4 before the image, 8 chunks, CRC, read back 2.
    QCOMPARE(results[0].toObject()["exchanges"].toInt(), 5 + 4 + 8 + 1 + 2);
    // The two that failed try to erase the job area once more.
    QCOMPARE(results[1].toObject()["exchanges"].toInt(), 9 + 1);
    QCOMPARE(results[2].toObject()["exchanges"].toInt(), 12 + 1);

    // Each kept its own state: the two that failed do not hold the image; the
    // one still reached holds no job at all.
    const Run check = Cli(sim.mid(0, 5) + QStringList{"verify", bin, "--all", "--json"});
    QCOMPARE(check.code, EXIT_FAILED);
    const QJsonArray verdicts = check.Json()["results"].toArray();
    QCOMPARE(verdicts.size(), 4);
    QCOMPARE(verdicts[0].toObject()["verdict"].toString(), QStringLiteral("match"));
    QCOMPARE(verdicts[1].toObject()["verdict"].toString(), QStringLiteral("no_job"));
    QCOMPARE(verdicts[2].toObject()["verdict"].toString(), QStringLiteral("other_content"));
    QCOMPARE(verdicts[3].toObject()["verdict"].toString(), QStringLiteral("match"));

    // The two picked by path, without faults now: all prepared.
    const Run again =
        Cli(sim.mid(0, 5) + QStringList{"--device", "sim:1", "--device", "SIM:2", "download",
                                        "--series", "STM32F0XX", bin, "--json"});
    QCOMPARE(again.code, EXIT_DONE);
    QCOMPARE(again.Json()["results"].toArray().size(), 2);
    QCOMPARE(Cli(sim.mid(0, 5) + QStringList{"verify", bin, "--all"}).code, EXIT_DONE);

    // info --all and list name each programmer's job.
    const QJsonArray infos =
        Cli(sim.mid(0, 5) + QStringList{"info", "--all", "--json"}).Json()["results"].toArray();
    QCOMPARE(infos.size(), 4);
    for (const QJsonValue& info : infos) {
        QCOMPARE(Row(info.toObject(), "名称"), QStringLiteral("app.bin"));
    }
    const Run list = Cli(sim.mid(0, 5) + QStringList{"list"});
    QCOMPARE(list.out.count(QStringLiteral("job \"app.bin\"")), 4);

    // None of the named ones present.
    QCOMPARE(Cli(sim.mid(0, 5) + QStringList{"--device", "sim:7", "--device", "sim:8", "download",
                                             "--series", "STM32F0XX", bin})
                 .code,
             EXIT_NO_PROGRAMMER);
}

// Without --json: live lines on a terminal, then one line per programmer and a summary.
void TestCli::productionLineText() {
    QTemporaryDir dir;
    const QString bin = MakeBin(dir, "app.bin", 64, 7);
    const Run run = Cli({"--simulate", "--sim-count", "3", "--sim-fault", "status:7@1", "--no-log",
                         "download", "--series", "STM32F0XX", bin, "--all"},
                        true);
    QCOMPARE(run.code, EXIT_FAILED);
    QCOMPARE(run.out,
             QStringLiteral("sim:0  ok  文件数据下载完毕\n"
                            "sim:1  FAILED  数据下载失败 错误码:06,编程器中已没有完整的作业\n"
                            "sim:2  ok  文件数据下载完毕\n"
                            "2 of 3 programmers prepared, 1 failed\n"));
    // The live lines end showing every result.
    const QString last = run.err.mid(run.err.lastIndexOf("\x1b[3A"));
    QVERIFY2(last.contains("sim:1") && last.contains("数据下载失败 错误码:06") &&
                 last.count("100% 文件数据下载完毕") == 2,
             qPrintable(run.err));
}

void TestCli::verify_data() {
    QTest::addColumn<QString>("stored");   // what was downloaded: a, b (longer), c (other bytes)
    QTest::addColumn<QString>("address");  // its BIN address
    QTest::addColumn<QString>("fault");    // during verify
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("message");

    QTest::newRow("match") << "a"
                           << "08000000"
                           << "" << EXIT_DONE << "match"
                           << "the programmer holds this image";
    QTest::newRow("no job") << ""
                            << ""
                            << "" << EXIT_FAILED << "no_job"
                            << "no job stored";
    QTest::newRow("other address") << "a"
                                   << "0x08004000"
                                   << "" << EXIT_FAILED << "other_address"
                                   << "other load address: stored 0x08004000, file 0x08000000";
    QTest::newRow("other length") << "b"
                                  << "08000000"
                                  << "" << EXIT_FAILED << "other_length"
                                  << "other length: stored 104, file 100";
    QTest::newRow("other content") << "c"
                                   << "08000000"
                                   << "" << EXIT_FAILED << "other_content"
                                   << "other content: stored CRC ";
    QTest::newRow("programmer stops answering") << "a"
                                                << "08000000"
                                                << "read:5" << EXIT_FAILED << "failed"
                                                << "CRC request failed: read of exchange 5";
}

// verify reads the job and asks for one CRC; it writes nothing.
void TestCli::verify() {
    QFETCH(QString, stored);
    QFETCH(QString, address);
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, verdict);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString a = MakeBin(dir, "a.bin", 99, 3);
    const QMap<QString, QString> files{
        {"a", a}, {"b", MakeBin(dir, "b.bin", 101, 3)}, {"c", MakeBin(dir, "c.bin", 99, 4)}};
    const QString state = dir.filePath("p.state");
    const QStringList sim{"--simulate", "--sim-storage", state, "--no-log"};
    // Without a download there is no state file: verify must not make one.
    QByteArray bytes;
    if (!stored.isEmpty()) {
        QCOMPARE(Cli(sim + QStringList{"download", "--series", "STM32F0XX", files[stored],
                                       "--address", address})
                     .code,
                 EXIT_DONE);
        QFile before(state);
        QVERIFY(before.open(QIODevice::ReadOnly));
        bytes = before.readAll();
    }

    QStringList args = sim + QStringList{"verify", a, "--json"};
    if (!fault.isEmpty()) {
        args << "--sim-fault" << fault;
    }
    const Run run = Cli(args);
    QCOMPARE(run.code, code);
    const QJsonObject o = run.Result();
    QCOMPARE(o["verdict"].toString(), verdict);
    QVERIFY2(o["message"].toString().startsWith(message), qPrintable(run.out));
    QCOMPARE(o["ok"].toBool(), code == EXIT_DONE);
    QCOMPARE(o["file_crc32"].toInteger(), qint64(LoadedByCore(a, DEFAULT_LOAD_ADDRESS).crc));

    QFile after(state);
    if (stored.isEmpty()) {
        QVERIFY2(!after.exists(), "verify made a state file");
    } else {
        QVERIFY(after.open(QIODevice::ReadOnly));
        QVERIFY2(after.readAll() == bytes, "verify changed the programmer");
    }

    // The text form says the same on one line.
    const Run text = Cli(sim + QStringList{"verify", a});
    QCOMPARE(text.code, fault.isEmpty() ? code : EXIT_DONE);
    if (fault.isEmpty()) {
        QVERIFY2((code == EXIT_DONE ? text.out : text.err).startsWith(message),
                 qPrintable(text.err));
    }
}

// With several programmers each state file is locked, saved only when its
// programmer changed, and a save that fails fails only that programmer.
void TestCli::simStorageOfSeveralProgrammers() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("line");
    const QString state0 = folder + "/sim-0.state";
    const QString state1 = folder + "/sim-1.state";
    const QString log = dir.filePath("jobs.jsonl");
    const QStringList sim{"--simulate", "--sim-count", "2", "--sim-storage", folder, "--log", log};
    const QString bin = MakeBin(dir, "app.bin", 64, 5);

    // Reading changes nothing: no state file is left.
    QCOMPARE(Cli(sim + QStringList{"info", "--all"}).code, EXIT_DONE);
    QCOMPARE(Cli(sim + QStringList{"info", "--all", "--check-firmware", "--json"}).code, EXIT_DONE);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{});

    // Only the programmer that was prepared gets its file.
    QCOMPARE(
        Cli(sim + QStringList{"--device", "sim:1", "download", "--series", "STM32F0XX", bin}).code,
        EXIT_DONE);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"sim-1.state"});
    QCOMPARE(Cli(sim + QStringList{"download", "--series", "STM32F0XX", bin, "--all"}).code,
             EXIT_DONE);
    const QString saved0 = Identity(state0);
    const QString saved1 = Identity(state1);
    QVERIFY(saved0 != "<missing>" && saved1 != "<missing>");
    QCOMPARE(Cli(sim + QStringList{"verify", bin, "--all"}).code, EXIT_DONE);
    QCOMPARE(Cli(sim + QStringList{"info", "--all"}).code, EXIT_DONE);
    QCOMPARE(Identity(state0), saved0);
    QCOMPARE(Identity(state1), saved1);

    {
        // Another run holds one programmer's file: the batch changes nothing.
        FileLock other;
        QCOMPARE(other.Acquire(state1.toStdString(), false, nullptr), FileLock::Result::Locked);
        const Run busy = Cli(sim + QStringList{"download", "--series", "STM32F0XX", bin, "--all"});
        QCOMPARE(busy.code, EXIT_FAILED);
        QVERIFY2(busy.err.contains("sim-1.state is in use by another run"), qPrintable(busy.err));
        QCOMPARE(Identity(state0), saved0);
        QCOMPARE(Identity(state1), saved1);
    }

    // sim:0 is prepared but its file cannot be written; sim:1 refuses its
    // first exchange and so changes nothing. Both fail, each for its reason.
    QFile::remove(log);
    Run full;
    {
        FileSizeLimit limit(1024 * 1024);
        full =
            Cli(sim + QStringList{"--sim-fault", "write:1@1", "download", dir.filePath("app.bin"),
                                  "--all", "--json", "--series", "STM32F1XX"});
    }
    QCOMPARE(full.code, EXIT_FAILED);
    const QJsonArray results = full.Json()["results"].toArray();
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].toObject()["ok"].toBool(), false);
    QVERIFY2(results[0].toObject()["message"].toString().startsWith("--sim-storage: "),
             qPrintable(full.out));
    QCOMPARE(results[1].toObject()["ok"].toBool(), false);
    QVERIFY2(!results[1].toObject()["message"].toString().startsWith("--sim-storage: "),
             qPrintable(full.out));
    QCOMPARE(Identity(state0), saved0);
    QCOMPARE(Identity(state1), saved1);
    QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"sim-0.state", "sim-1.state"}));
    // The log says what the run said, the failed save included.
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QByteArray& line : logFile.readAll().split('\n')) {
        if (!line.isEmpty()) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            lines << entry["device"].toString() + (entry["ok"].toBool() ? " ok" : " failed");
            if (entry["device"] == QStringLiteral("sim:0")) {
                QVERIFY(entry["message"].toString().startsWith("--sim-storage: "));
            }
        }
    }
    lines.sort();
    QCOMPARE(lines, (QStringList{"sim:0 failed", "sim:1 failed"}));
}

void TestCli::jobLog() {
    QTemporaryDir dir;
    const QString bin = MakeBin(dir, "应用.bin", 40, 9);
    const QString log = dir.filePath("logs/jobs.jsonl");
    const QStringList sim{"--simulate", "--sim-storage", dir.filePath("p.state")};
    QCOMPARE(
        Cli(sim + QStringList{"--log", log, "download", bin, "--series", "STM32F2XX", "--count",
                              "12", "--rolling", "8001000,5,2,2,be", "--address", "0x08002000"})
            .code,
        EXIT_DONE);
    QCOMPARE(Cli(sim + QStringList{"--log", log, "verify", bin, "--address", "8002000"}).code,
             EXIT_DONE);
    QCOMPARE(Cli(sim + QStringList{"--log", log, "firmware-update", "--yes"}).code, EXIT_DONE);
    QCOMPARE(Cli(sim + QStringList{"--log", log, "--no-log", "info"}).code, EXIT_FAILED);
    QCOMPARE(Cli(sim + QStringList{"--no-log", "verify", bin}).code, EXIT_FAILED);

    const QList<QJsonObject> lines = LogLines(log);
    QCOMPARE(lines.size(), 3);
    const QJsonObject& download = lines[0];
    QCOMPARE(download.keys(),
             (QStringList{"count_limit", "crc32", "device", "file", "firmware_version", "kind",
                          "length", "load_address", "message", "ok", "options", "rolling",
                          "serials", "series", "sha256", "time", "version"}));
    // The serial numbers this programmer was given: 5, 7, ..., 27.
    const QJsonObject serials = download["serials"].toObject();
    QCOMPARE(serials["address"].toInteger(), qint64(0x08001000));
    QCOMPARE(serials["width"].toInt(), 2);
    QCOMPARE(serials["order"].toString(), QStringLiteral("be"));
    QCOMPARE(serials["step"].toInt(), 2);
    QCOMPARE(serials["first"].toInt(), 5);
    QCOMPARE(serials["last"].toInt(), 27);
    QCOMPARE(serials["count"].toInt(), 12);
    QCOMPARE(download["kind"].toString(), QStringLiteral("download"));
    QCOMPARE(download["device"].toString(), QStringLiteral("sim:0"));
    QCOMPARE(download["version"].toInt(), 0x1002);
    QCOMPARE(download["firmware_version"].toInt(), 0x0107);
    QCOMPARE(download["file"].toString(), bin);
    QCOMPARE(download["sha256"].toString(), Sha256Hex(bin));
    QCOMPARE(download["load_address"].toInteger(), 0x08002000);
    QCOMPARE(download["length"].toInt(), 40);
    QCOMPARE(download["crc32"].toInteger(), qint64(LoadedByCore(bin, 0x08002000).crc));
    QCOMPARE(download["series"].toString(), QStringLiteral("STM32F2XX"));
    QCOMPARE(download["options"].toObject()["flags"].toInt(), 0x12);
    QCOMPARE(download["count_limit"].toInt(), 12);
    QCOMPARE(download["rolling"].toObject(), (QJsonObject{{"enabled", true},
                                                          {"address", 0x08001000},
                                                          {"initial", 5},
                                                          {"step", 2},
                                                          {"width", 2},
                                                          {"order", "be"}}));
    QCOMPARE(download["ok"].toBool(), true);
    QCOMPARE(download["message"].toString(), QStringLiteral("文件数据下载完毕"));
    QVERIFY2(QDateTime::fromString(download["time"].toString(), Qt::ISODate).isValid(),
             qPrintable(download["time"].toString()));

    QCOMPARE(lines[1]["kind"].toString(), QStringLiteral("verify"));
    QCOMPARE(lines[1]["ok"].toBool(), true);
    QCOMPARE(lines[1]["sha256"].toString(), Sha256Hex(bin));
    const FirmwareImage firmware = CarriedFirmware();
    QCOMPARE(lines[2]["kind"].toString(), QStringLiteral("firmware-update"));
    QCOMPARE(lines[2]["ok"].toBool(), true);
    QCOMPARE(lines[2]["length"].toInt(), int(firmware.size));
    QCOMPARE(lines[2]["sha256"].toString(),
             QString::fromLatin1(
                 QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(firmware.data),
                                                     qsizetype(firmware.size)),
                                          QCryptographicHash::Sha256)
                     .toHex()));

    // Without --log: the default place, under $XDG_STATE_HOME.
    const QString fallback = m_state.filePath("tarvex/jobs.jsonl");
    const qsizetype had = LogLines(fallback).size();
    QCOMPARE(Cli(sim + QStringList{"verify", bin, "--address", "8002000"}).code, EXIT_DONE);
    QCOMPARE(LogLines(fallback).size(), had + 1);

    // A log that cannot be written is reported and fails nothing.
    const Run blocked =
        Cli(sim + QStringList{"--log", dir.path(), "verify", bin, "--address", "8002000"});
    QCOMPARE(blocked.code, EXIT_DONE);
    QVERIFY2(blocked.err.startsWith("job log: cannot open " + dir.path()), qPrintable(blocked.err));
}

// Eight workers append at once: eight whole lines.
void TestCli::jobLogInParallel() {
    QTemporaryDir dir;
    const QString bin = MakeBin(dir, "app.bin", 4096, 2);
    const QString log = dir.filePath("jobs.jsonl");
    const Run run = Cli({"--simulate", "--sim-count", "8", "--log", log, "download", "--series",
                         "STM32F0XX", bin, "--all"});
    QCOMPARE(run.code, EXIT_DONE);
    QStringList devices;
    for (const QJsonObject& line : LogLines(log)) {
        QVERIFY2(!line.contains("unparsed"), qPrintable(line["unparsed"].toString()));
        devices << line["device"].toString();
    }
    devices.sort();
    QCOMPARE(devices,
             (QStringList{"sim:0", "sim:1", "sim:2", "sim:3", "sim:4", "sim:5", "sim:6", "sim:7"}));
}

// The version was read before the record read failed: that is what is reported.
void TestCli::firmwareVersionAfterFailedRead() {
    const Run run = Cli({"--simulate", "--sim-fault", "read:3", "firmware-update", "--json"});
    QCOMPARE(run.code, EXIT_FAILED);
    const QJsonObject o = run.Result();
    QCOMPARE(o["message"].toString(), QStringLiteral("数据上传失败 错误码:02"));
    QCOMPARE(o["firmware_version"].toInt(), int(SimProgrammer::DEFAULT_FIRMWARE_VERSION));
}

void TestCli::lockChipConfirmation_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("code");

    QTest::newRow("--yes") << true << false << "" << EXIT_DONE;
    QTest::newRow("no terminal, no --yes") << false << false << "y\n" << EXIT_FAILED;
    QTest::newRow("terminal, yes") << false << true << "y\n" << EXIT_DONE;
    QTest::newRow("terminal, no") << false << true << "n\n" << EXIT_FAILED;
    QTest::newRow("terminal, end of input") << false << true << "" << EXIT_FAILED;
}

void TestCli::lockChipConfirmation() {
    QFETCH(bool, yes);
    QFETCH(bool, terminal);
    QFETCH(QString, answer);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QStringList sim{"--simulate", "--sim-storage", dir.filePath("p.state"), "--no-log"};
    QStringList args = sim + QStringList{"download", "--series", "STM32F0XX",
                                         kData + "/bin_app.bin", "--lock-chip"};
    if (yes) {
        args << "--yes";
    }
    const Run run = Cli(args, false, terminal, answer.toStdString());
    QCOMPARE(run.code, code);
    QCOMPARE(run.err.startsWith(QString::fromUtf8("锁死芯片后,将不能恢复!")), terminal);
    if (!terminal && !yes) {
        QVERIFY2(run.err.contains("--yes"), qPrintable(run.err));
    }
    // Refused: nothing reached the programmer, which still holds no job.
    const QJsonObject info = Cli(sim + QStringList{"info", "--json"}).Result();
    if (code == EXIT_DONE) {
        QVERIFY2(Row(info, "设置").contains("|锁死芯片"), qPrintable(Row(info, "设置")));
    } else {
        QCOMPARE(Row(info, "作业"), QStringLiteral("编程器中没有作业"));
    }
}

// Without --series a download keeps the series of the job the programmer
// holds; with none stored it is refused, and the programmer keeps nothing new.
void TestCli::seriesKeptFromStoredJob() {
    QTemporaryDir dir;
    const QStringList sim{"--simulate", "--sim-storage", dir.filePath("p.state"), "--no-log"};
    const QString bin = kData + "/bin_app.bin";
    const Run refused = Cli(sim + QStringList{"download", bin});
    QCOMPARE(refused.code, EXIT_FAILED);
    QVERIFY2(refused.err.contains("--series is needed"), qPrintable(refused.err));
    QVERIFY2(refused.err.contains("STM32L1XX"), qPrintable(refused.err));
    QCOMPARE(Row(Cli(sim + QStringList{"info", "--json"}).Result(), "作业"),
             QStringLiteral("编程器中没有作业"));
    QCOMPARE(
        Row(Cli(sim + QStringList{"download", bin, "--series", "3", "--json"}).Result(), "类型"),
        QStringLiteral("STM32F3XX"));
    QCOMPARE(Row(Cli(sim + QStringList{"download", bin, "--json"}).Result(), "类型"),
             QStringLiteral("STM32F3XX"));
    QCOMPARE(
        Row(Cli(sim + QStringList{"--json", "download", bin, "--series", "STM32L0XX"}).Result(),
            "类型"),
        QStringLiteral("STM32L0XX"));
    QCOMPARE(Cli(sim + QStringList{"download", bin}).code, EXIT_DONE);
    QCOMPARE(Row(Cli(sim + QStringList{"info", "--json"}).Result(), "类型"),
             QStringLiteral("STM32L0XX"));
}

namespace {

// The keys of each command's object and of its results, as docs/cli-json.md
// gives them.
QStringList TopKeys(const QString& command) {
    const QStringList common{"command", "ok", "error"};
    if (command == "image") {
        return common + QStringList{"file",  "type",   "load_address", "length",  "padded_length",
                                    "crc32", "reason", "line",         "segments"};
    }
    if (command == "download") {
        return common + QStringList{"file", "reason", "line", "job_file", "ledger", "tally", "results"};
    }
    if (command == "verify") {
        return common + QStringList{"file", "reason", "line", "results"};
    }
    if (command.isEmpty()) {
        return common;
    }
    return common + QStringList{"results"};
}

QStringList ResultKeys(const QString& command) {
    if (command == "info") {
        return {"device",           "identity",       "ok",   "message",  "version",
                "firmware_version", "firmware_check", "rows", "exchanges"};
    }
    if (command == "download") {
        return {"device",  "identity",         "ok",           "message",
                "version", "firmware_version", "job_complete", "job_area_cleared",
                "rows",    "exchanges",        "serials",      "overlaps"};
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

QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

// No field may carry a stand-in for "not there": all ones or a 32-bit -1.
bool HasStandIn(const QJsonValue& value) {
    if (value.isDouble()) {
        return value.toInteger() == 4294967295LL;
    }
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) {
            if (HasStandIn(v)) {
                return true;
            }
        }
    }
    if (value.isObject()) {
        for (const QJsonValue& v : value.toObject()) {
            if (HasStandIn(v)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void TestCli::jsonContract_data() {
    QTest::addColumn<QStringList>("args");  // --json is added
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("command");  // empty: none could be read
    QTest::addColumn<int>("results");      // -1: the command has none
    QTest::addColumn<bool>("refused");     // "error" is set

    QVERIFY(m_files.isValid());
    const QString hex = kData + "/hex_app.hex";
    const QString empty = m_files.filePath("empty.bin");
    WriteFile(empty, {});
    const QString garbage = m_files.filePath("garbage.state");
    WriteFile(garbage, "not a programmer's state");
    const QStringList sim{"--simulate"};
    const QStringList two{"--simulate", "--sim-count", "2"};
    const QStringList older{"--simulate", "--sim-version", "0102"};

    QTest::newRow("image") << QStringList{"image", hex} << EXIT_DONE << "image" << -1 << false;
    QTest::newRow("image of a missing file") << QStringList{"image", m_files.filePath("none.hex")}
                                             << EXIT_LOAD_FAILED << "image" << -1 << true;
    QTest::newRow("info") << sim + QStringList{"info"} << EXIT_DONE << "info" << 1 << false;
    QTest::newRow("info, older programmer: no firmware word")
        << older + QStringList{"info"} << EXIT_DONE << "info" << 1 << false;
    QTest::newRow("info --check-firmware on an older programmer")
        << older + QStringList{"info", "--check-firmware"} << EXIT_FAILED << "info" << 1 << false;
    QTest::newRow("info, two programmers")
        << two + QStringList{"info", "--all"} << EXIT_DONE << "info" << 2 << false;
    QTest::newRow("info, no programmer")
        << QStringList{"info"} << EXIT_NO_PROGRAMMER << "info" << 0 << true;
    QTest::newRow("info, a missing --device") << sim + QStringList{"--device", "sim:5", "info"}
                                              << EXIT_NO_PROGRAMMER << "info" << 0 << true;
    QTest::newRow("info, unreadable --sim-storage")
        << sim + QStringList{"--sim-storage", garbage, "info"} << EXIT_FAILED << "info" << 0
        << true;
    QTest::newRow("download") << sim + QStringList{"download", "--series", "STM32F0XX", hex}
                              << EXIT_DONE << "download" << 1 << false;
    QTest::newRow("download, older programmer: no firmware word")
        << older + QStringList{"download", hex} << EXIT_DONE << "download" << 1 << false;
    QTest::newRow("download, no series to store")
        << sim + QStringList{"download", hex} << EXIT_FAILED << "download" << 1 << false;
    QTest::newRow("download failing in the image")
        << sim + QStringList{"--sim-fault", "read:12", "download", "--series", "STM32F0XX", hex}
        << EXIT_FAILED << "download" << 1 << false;
    QTest::newRow("download, two programmers, one failing")
        << two + QStringList{"--sim-fault", "write:9@1", "download", "--series",
                             "STM32F0XX",   hex,         "--all"}
        << EXIT_FAILED << "download" << 2 << false;
    QTest::newRow("download of a missing file")
        << sim + QStringList{"download", "--series", "STM32F0XX", m_files.filePath("none.bin")}
        << EXIT_LOAD_FAILED << "download" << 0 << true;
    QTest::newRow("download of an empty image")
        << sim + QStringList{"download", "--series", "STM32F0XX", empty} << EXIT_LOAD_FAILED
        << "download" << 0 << true;
    QTest::newRow("download --lock-chip without --yes")
        << sim + QStringList{"download", "--series", "STM32F0XX", hex, "--lock-chip"} << EXIT_FAILED
        << "download" << 0 << true;
    QTest::newRow("download, no programmer")
        << QStringList{"download", "--series", "STM32F0XX", hex} << EXIT_NO_PROGRAMMER << "download"
        << 0 << true;
    QTest::newRow("download, value refused")
        << sim + QStringList{"download", "--series", "STM32F0XX", hex, "--count", "2147483648"}
        << EXIT_FAILED << "download" << 0 << true;
    QTest::newRow("verify, no job stored")
        << sim + QStringList{"verify", hex} << EXIT_FAILED << "verify" << 1 << false;
    QTest::newRow("verify, two programmers")
        << two + QStringList{"verify", hex, "--all"} << EXIT_FAILED << "verify" << 2 << false;
    QTest::newRow("firmware-update") << sim + QStringList{"firmware-update", "--yes"} << EXIT_DONE
                                     << "firmware-update" << 1 << false;
    QTest::newRow("firmware-update on an older programmer")
        << older + QStringList{"firmware-update", "--yes"} << EXIT_FAILED << "firmware-update" << 1
        << false;
    QTest::newRow("firmware-update, no programmer")
        << QStringList{"firmware-update"} << EXIT_NO_PROGRAMMER << "firmware-update" << 0 << true;
    QTest::newRow("list") << two + QStringList{"list"} << EXIT_DONE << "list" << 2 << false;
    QTest::newRow("list, no programmer")
        << QStringList{"list"} << EXIT_NO_PROGRAMMER << "list" << 0 << true;
    QTest::newRow("no command") << QStringList{"bogus"} << EXIT_FAILED << "" << -1 << true;
}

// Every outcome of every command: one object on stdout, the documented keys
// and nothing else, null where there is nothing to say.
void TestCli::jsonContract() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, command);
    QFETCH(int, results);
    QFETCH(bool, refused);
    const Run run = Cli(args + QStringList{"--json"});
    QCOMPARE(run.code, code);
    QCOMPARE(run.out.count('\n'), 1);
    QVERIFY(run.out.endsWith('\n'));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isObject());
    const QJsonObject o = document.object();
    QCOMPARE(Sorted(o.keys()), Sorted(TopKeys(command)));
    QCOMPARE(o["command"].toVariant(), command.isEmpty() ? kNull : QVariant(command));
    QCOMPARE(o["ok"].toBool(), code == EXIT_DONE);
    QCOMPARE(o["error"].isString(), refused);
    QVERIFY(o["error"].isString() || o["error"].isNull());
    if (results >= 0) {
        const QJsonArray list = o["results"].toArray();
        QCOMPARE(list.size(), results);
        for (const QJsonValue& item : list) {
            QCOMPARE(Sorted(item.toObject().keys()), Sorted(ResultKeys(command)));
        }
    }
    QVERIFY2(!HasStandIn(o), qPrintable(run.out));
    if (args.contains("0102")) {
        QVERIFY(o["results"].toArray().at(0).toObject()["firmware_version"].isNull());
    }
}

// Control bytes in a stored job name or a file name never reach the terminal raw.
void TestCli::namesShownSafely() {
    QTemporaryDir dir;
    const QString name = QStringLiteral("a\x1b[2Jb\rc\nd.bin");
    const QString path = dir.filePath(name);
    QVERIFY(QFile::copy(kData + "/bin_app.bin", path));
    const QString shown = QStringLiteral("a\\x1b[2Jb\\x0dc\\x0ad.bin");
    const QStringList sim{"--simulate", "--sim-storage", dir.filePath("programmer.state"),
                          "--no-log"};

    const Run download = Cli(sim + QStringList{"download", "--series", "STM32F0XX", path});
    QCOMPARE(download.code, EXIT_DONE);
    const Run info = Cli(sim + QStringList{"info"});
    const Run list = Cli(sim + QStringList{"list"});
    const Run image = Cli({"image", path});
    for (const Run* run : {&download, &info, &list, &image}) {
        QVERIFY2(
            !run->out.contains('\x1b') && !run->out.contains('\r') && !run->err.contains('\x1b'),
            qPrintable(run->out));
        QVERIFY2(run->out.contains(shown), qPrintable(run->out));
    }
    QVERIFY(download.out.contains("名称: " + shown + "\n"));
    // JSON escapes by its own rules: the name comes back whole.
    QCOMPARE(Row(Cli(sim + QStringList{"info", "--json"}).Result(), "名称"), name);
}

void TestCli::newerFirmwareNeverReplacedUnasked_data() {
    QTest::addColumn<uint>("word");
    const uint carried = CarriedFirmware().Version();
    QTest::newRow("one build newer") << carried + 1;
    // 2.00 beside the stand-in's 1.08; the next major version of any carried one.
    QTest::newRow("next major version") << (carried & 0xFF00u) + 0x0100u;
    QTest::newRow("F.FF") << 0x0FFFu;
}

// Another build has another CRC: it is asked about, never taken for an update
// cut short and replaced unasked.
void TestCli::newerFirmwareNeverReplacedUnasked() {
    QFETCH(uint, word);
    auto sim = std::make_shared<SimProgrammer>();
    sim->SetFirmwareVersionWord(word);
    const std::vector<uint8_t> area = sim->FirmwareArea();
    const auto backend = [&] {
        auto b = std::make_unique<SimDeviceBackend>();
        b->Plug({"sim:newer", PROGRAMMER_VID, PROGRAMMER_PID}, sim);
        return b;
    };
    const QString version = QString::fromStdString(FormatVersion(word));

    const Run check = CliWith(backend, {"info", "--check-firmware", "--json"});
    QCOMPARE(check.code, EXIT_DONE);
    QCOMPARE(check.Result()["firmware_check"].toString(), QStringLiteral("newer"));
    QVERIFY2(Row(check.Result(), "firmware check").startsWith("newer than the carried firmware"),
             qPrintable(check.out));

    const Run unasked = CliWith(backend, {"firmware-update"});
    QCOMPARE(unasked.code, EXIT_FAILED);
    QVERIFY2(unasked.err.contains(version + " is newer than the carried") &&
                 unasked.err.contains("--yes"),
             qPrintable(unasked.err));
    QCOMPARE(unasked.out, QString());
    QVERIFY(sim->FirmwareArea() == area);
    const Run declined = CliWith(backend, {"firmware-update"}, false, true, "n\n");
    QCOMPARE(declined.code, EXIT_FAILED);
    QVERIFY2(declined.err.contains(QString::fromUtf8(MSG_FIRMWARE_CURRENT) + " [y/N]"),
             qPrintable(declined.err));
    QVERIFY(sim->FirmwareArea() == area);

    const Run confirmed = CliWith(backend, {"firmware-update", "--yes"});
    QCOMPARE(confirmed.code, EXIT_DONE);
    QCOMPARE(sim->FirmwareVersionWord(), CarriedFirmware().Version());
}

// hidapi's or the system's own words, not a guess.
void TestCli::openErrorReachesTheUser() {
    const auto backend = [] {
        auto b = std::make_unique<SimDeviceBackend>();
        b->Plug({"/dev/hidraw7", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>(),
                false);
        return b;
    };
    const QString said = QStringLiteral("cannot open: Permission denied; ") +
                         QString::fromUtf8(tarvex::MSG_UDEV_HINT);
    const Run list = CliWith(backend, {"list"});
    QCOMPARE(list.out, "/dev/hidraw7  " + said + "\n");
    for (const QStringList& args :
         {QStringList{"--device", "/dev/hidraw7", "info"}, QStringList{"info"}}) {
        const Run info = CliWith(backend, args);
        QCOMPARE(info.code, EXIT_NO_PROGRAMMER);
        QCOMPARE(info.err, "/dev/hidraw7: " + said + "\n");
    }
    const Run all = CliWith(backend, {"info", "--all", "--json"});
    QCOMPARE(all.Result()["message"].toString(), said);
}

// With several programmers the trace lines interleave: each names its own.
void TestCli::traceNamesTheProgrammer() {
    const Run run = Cli({"--simulate", "--sim-count", "2", "--trace", "--no-log", "info", "--all"});
    QCOMPARE(run.code, EXIT_DONE);
    const QStringList lines = run.ErrLines();
    QVERIFY(!lines.isEmpty());
    int perProgrammer[2] = {0, 0};
    static const QRegularExpression form(QStringLiteral("^sim:([01]) [<>]( [0-9a-f]{2}){65}$"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = form.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        ++perProgrammer[match.captured(1).toInt()];
    }
    QCOMPARE(perProgrammer[0], perProgrammer[1]);
    // One programmer: the lines stay as they were.
    QVERIFY(Cli({"--simulate", "--trace", "info"}).ErrLines().value(0).startsWith("> "));
}

void TestCli::helpNamesTheLimits() {
    const Run help = Cli({"--help"});
    QVERIFY2(help.out.contains("at most 64"), qPrintable(help.out));
    QCOMPARE(Cli({"--simulate", "--sim-count", "65", "info"}).code, EXIT_FAILED);
}

// The log describes the bytes that were written, even when the file is
// replaced while the programmers are being opened.
void TestCli::logHashesTheBytesLoaded() {
    QTemporaryDir dir;
    const QString bin = MakeBin(dir, "app.bin", 256, 3);
    const QString loadedHash = Sha256Hex(bin);
    const QString log = dir.filePath("jobs.jsonl");
    const auto replacing = [&] {
        WriteFile(bin, QByteArray(64, 'R'));
        auto b = std::make_unique<SimDeviceBackend>();
        b->Plug({"sim:0", PROGRAMMER_VID, PROGRAMMER_PID}, std::make_shared<SimProgrammer>());
        return b;
    };
    const Run run = CliWith(replacing, {"--log", log, "download", "--series", "STM32F0XX", bin});
    QCOMPARE(run.code, EXIT_DONE);
    QVERIFY(Sha256Hex(bin) != loadedHash);
    const QList<QJsonObject> lines = LogLines(log);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0]["sha256"].toString(), loadedHash);
    QCOMPARE(lines[0]["length"].toInt(), 256);
}
