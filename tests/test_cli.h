// The command line's test rig: in-process runs of tarvex-cli against
// simulated programmers, and the test class, whose cases are spread over
// test_cli.cpp (argument lines, commands on one programmer) and
// test_cli_line.cpp (several programmers, verify, the job log, the JSON shape).
#pragma once

#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <limits>
#include <sstream>

#include "cli/cli_commands.h"
#include "cli/cli_options.h"
#include "device/open_programmers.h"
#include "firmware/firmware_update.h"
#include "image/hex_reader.h"
#include "image/image_file.h"
#include "job/job_log.h"
#include "link/tracing_transport.h"
#include "platform/file_ops.h"
#include "sim/sim_backend.h"
#include "sim/sim_programmer.h"

using namespace tarvex;
using namespace tarvex::cli;

Q_DECLARE_METATYPE(tarvex::cli::CliOptions)

namespace tarvex::cli {
// Shown by QCOMPARE when two option sets differ.
char* toString(const CliOptions& o);
}  // namespace tarvex::cli

namespace cli_test {

inline const QString kData = QStringLiteral(TARVEX_TEST_DATA);
// What a failed download adds once the programmer's old job is gone.
inline const QString kNoJob = QStringLiteral(",编程器中已没有完整的作业");
// What it adds once the new record may be stored: the job area erased again,
// or, when that failed, a warning.
inline const QString kCleared = QStringLiteral(",作业区已擦除,编程器中没有作业");
inline const QString kNotWhole =
    QStringLiteral(",编程器中的作业可能看似完整,实际并不完整,必须重新下载");
inline const QVariant kNull = QVariant::fromValue(nullptr);

struct Run {
    int code = -1;
    QString out;
    QString err;

    QJsonObject Json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
    // Result `i` of a command that works on programmers.
    QJsonObject Result(int i = 0) const { return Json()["results"].toArray().at(i).toObject(); }
    QStringList ErrLines() const { return err.split('\n', Qt::SkipEmptyParts); }
};

inline std::vector<std::string> Args(const QStringList& args) {
    std::vector<std::string> list;
    for (const QString& a : args) {
        list.push_back(a.toStdString());
    }
    return list;
}

// The machine's USB devices as the tests see them: none. No test may reach a
// real programmer.
inline std::unique_ptr<DeviceBackend> NoDevices() {
    return std::make_unique<SimDeviceBackend>();
}

inline Run CliWith(const DeviceBackendFactory& hardware, const QStringList& args,
                   bool stderrTerminal = false, bool stdinTerminal = false,
                   const std::string& input = {}) {
    std::ostringstream out, err;
    std::istringstream in(input);
    Run run;
    run.code = RunCli(Args(args), Console{out, err, in, stderrTerminal, stdinTerminal}, hardware);
    run.out = QString::fromStdString(out.str());
    run.err = QString::fromStdString(err.str());
    return run;
}

inline Run Cli(const QStringList& args, bool stderrTerminal = false, bool stdinTerminal = false,
               const std::string& input = {}) {
    return CliWith(NoDevices, args, stderrTerminal, stdinTerminal, input);
}

inline CliOptions With(const std::function<void(CliOptions&)>& change) {
    CliOptions o;
    change(o);
    return o;
}

// A file as the tool loads it, padded as a download pads it.
struct Expected {
    uint32_t loadAddress = 0;
    uint32_t length = 0;
    QByteArray padded;
    uint32_t crc = 0;
};

inline Expected LoadedByCore(const QString& path, uint32_t binAddress) {
    ImageStorage storage;
    const std::string p = path.toStdString();
    const LoadOutcome outcome =
        LoadImageFile(p, ExtensionOfName(FileNameOfPath(p)), binAddress, storage.image());
    if (!outcome.ok) {
        return {};
    }
    Expected e;
    e.loadAddress = storage.image().loadAddress;
    e.length = storage.image().length;
    e.padded = QByteArray(reinterpret_cast<const char*>(storage.image().data), e.length);
    e.padded.append(QByteArray(qsizetype(PaddedLength(e.length) - e.length), char(0xFF)));
    e.crc = crc32_words(reinterpret_cast<const uint8_t*>(e.padded.constData()),
                        uint32_t(e.padded.size() / 4));
    return e;
}

inline QString Row(const QJsonObject& json, const QString& label) {
    for (const QJsonValue& row : json["rows"].toArray()) {
        if (row.toArray().at(0).toString() == label) {
            return row.toArray().at(1).toString();
        }
    }
    return QStringLiteral("<no row %1>").arg(label);
}

// Exchanges of a connect read on a fresh simulated programmer.
inline int ConnectReadExchanges(const QStringList& extra = {}) {
    return Cli(QStringList{"--simulate", "info", "--json"} + extra).Result()["exchanges"].toInt();
}

inline void WriteFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Inode and modification time: a file rewritten or replaced shows a change.
inline QString Identity(const QString& path) {
    struct stat st;
    if (::lstat(path.toLocal8Bit().constData(), &st) != 0) {
        return QStringLiteral("<missing>");
    }
    return QString::asprintf("%llu/%lld.%09ld/%o", (unsigned long long)st.st_ino,
                             (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                             unsigned(st.st_mode));
}

// Files of `dir` other than `keep`: leftovers of a write.
inline QStringList Others(const QTemporaryDir& dir, const QStringList& keep) {
    QStringList names =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& k : keep) {
        names.removeAll(k);
    }
    return names;
}

// Writes beyond `bytes` fail while it lives, as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

  private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A minimal HEX file: one 4-byte record at 0x08000000, or none.
inline QByteArray SmallHex(bool withData) {
    return (withData ? QByteArray(":020000040800F2\n:0400000001020304F2\n") : QByteArray()) +
           ":00000001FF\n";
}

}  // namespace cli_test

using namespace cli_test;

class TestCli : public QObject {
    Q_OBJECT
    // Runs that log without --log write into this folder, never the user's own.
    QTemporaryDir m_state;
    // Files the tables of cases refer to.
    QTemporaryDir m_files;

  private slots:
    void jsonContract_data();
    void jsonContract();
    void namesShownSafely();
    void newerFirmwareNeverReplacedUnasked_data();
    void newerFirmwareNeverReplacedUnasked();
    void openErrorReachesTheUser();
    void traceNamesTheProgrammer();
    void helpNamesTheLimits();
    void logHashesTheBytesLoaded();
    void initTestCase();
    void parsesLines_data();
    void parsesLines();
    void refusesLines_data();
    void refusesLines();

    void jsonQuote_data();
    void jsonQuote();

    void image_data();
    void image();
    void imageLoadFailures_data();
    void imageLoadFailures();

    void downloadThenInfo();
    void seriesRule_data();
    void seriesRule();
    void simFaults_data();
    void simFaults();
    void simStorageKeepsWhatTheRunLeft();
    void simStorageWrittenOnlyWhenChanged();
    void simStorageFileKinds();
    void simStorageLockedByAnotherRun();
    void simStorageSaveFailure();
    void simStorageOfSeveralProgrammers();
    void imageOutputReplacedWhole();
    void emptyImageRefused_data();
    void emptyImageRefused();
    void halfWrittenFirmware();
    void trace();
    void progressBar_data();
    void progressBar();

    void firmwareUpdate();
    void firmwareQuestion_data();
    void firmwareQuestion();

    void listAndDevice();

    void productionLine();
    void productionLineText();
    void verify_data();
    void verify();
    void jobLog();
    void jobLogInParallel();
    void firmwareVersionAfterFailedRead();
    void lockChipConfirmation_data();
    void lockChipConfirmation();
    void seriesKeptFromStoredJob();
    void noProgrammer_data();
    void noProgrammer();
    void asProcess_data();
    void asProcess();
};
