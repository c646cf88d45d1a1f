#include "cli/cli_commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/cmd_job.h"
#include "device/open_programmers.h"
#include "firmware/firmware_log.h"
#include "firmware/firmware_update.h"
#include "platform/file_ops.h"
#include "image/image_file.h"
#include "job/jobs.h"
#include "job/production.h"
#include "job/sha256.h"
#include "link/tracing_transport.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "sim/sim_backend.h"
#include "sim/sim_setup.h"

namespace tarvex::cli {

namespace detail {

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

Rows ViewRows(const std::string& name, const RecordAsRead& record, uint32_t version) {
    Rows rows;
    for (const JobViewRow& row : JobViewRows(name, record, version)) {
        rows.emplace_back(row.label, row.value);
    }
    return rows;
}

void PrintRows(std::ostream& out, const Rows& rows) {
    for (const auto& [label, value] : rows) {
        out << label << ": " << Safe(value) << '\n';
    }
}

std::string Safe(const std::string& text) {
    return TerminalSafe(text);
}

Report::Report(std::optional<Command> command) {
    m_top["command"] = command ? Json(CommandName(*command)) : Json();
    m_top["ok"] = false;
    m_top["error"] = nullptr;
    if (!command) {
        return;
    }
    switch (*command) {
        case Command::Image:
            for (const char* key : {"file", "type", "load_address", "length", "padded_length",
                                    "crc32", "reason", "line", "segments"}) {
                m_top[key] = nullptr;
            }
            break;
        case Command::Download:
        case Command::Verify:
            for (const char* key : {"file", "reason", "line"}) {
                m_top[key] = nullptr;
            }
            m_top["results"] = Json::array();
            break;
        case Command::Info:
        case Command::FirmwareUpdate:
        case Command::List:
            m_top["results"] = Json::array();
            break;
    }
}

void Report::Refuse(const std::string& error) {
    if (m_top["error"].is_null()) {
        m_top["error"] = error;
    }
}

void Report::AddResult(Json item) {
    m_top["results"].push_back(std::move(item));
}

std::string Report::Text(bool ok) {
    m_top["ok"] = ok;
    // Names that are not UTF-8 still give JSON that parses.
    return m_top.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json ResultSkeleton(Command command) {
    static const std::vector<const char*> kInfo = {
        "device",         "ok",   "message",  "version", "firmware_version",
        "firmware_check", "rows", "exchanges"};
    static const std::vector<const char*> kDownload = {
        "device",           "ok",           "message", "version",
        "firmware_version", "job_complete", "rows",    "exchanges"};
    static const std::vector<const char*> kVerify = {"device",         "ok",
                                                     "verdict",        "message",
                                                     "version",        "firmware_version",
                                                     "stored_address", "stored_length",
                                                     "stored_crc32",   "file_crc32",
                                                     "exchanges"};
    static const std::vector<const char*> kFirmware = {
        "device", "ok", "message", "version", "firmware_version", "exchanges"};
    static const std::vector<const char*> kList = {"device",  "ok",      "openable",
                                                   "message", "version", "job_name"};
    static const std::vector<const char*> kNone;
    const std::vector<const char*>& keys = command == Command::Info             ? kInfo
                                           : command == Command::Download       ? kDownload
                                           : command == Command::Verify         ? kVerify
                                           : command == Command::FirmwareUpdate ? kFirmware
                                           : command == Command::List           ? kList
                                                                                : kNone;
    Json item = Json::object();
    for (const char* key : keys) {
        item[key] = nullptr;
    }
    return item;
}

Json OrNull(bool present, uint32_t value) {
    return present ? Json(value) : Json();
}

Json FirmwareVersionJson(const ConnectReadResult& read) {
    // An older programmer has no firmware word: the read's 0 is no version.
    return OrNull(read.firmwareVersionRead && IsExtendedVersion(read.version),
                  read.firmwareVersion);
}

Json OrNull(const std::string& text) {
    return text.empty() ? Json() : Json(text);
}

Json RowsJson(const Rows& rows) {
    Json list = Json::array();
    for (const auto& [label, value] : rows) {
        list.push_back(Json::array({label, value}));
    }
    return list;
}

}  // namespace detail

namespace {

using namespace detail;

// Hands every report that passes to `out`, whichever backend opened it.
class TracingBackend : public DeviceBackend {
  public:
    // `named`: each line starts with the programmer's path, for runs on
    // several programmers whose lines interleave.
    TracingBackend(std::unique_ptr<DeviceBackend> inner,
                   std::function<void(const std::string&)> out, bool named)
        : m_inner(std::move(inner)), m_out(std::move(out)), m_named(named) {}

    std::vector<DeviceInfo> Enumerate() override { return m_inner->Enumerate(); }

    std::unique_ptr<Transport> Open(const std::string& path) override {
        auto transport = m_inner->Open(path);
        if (!transport) {
            return nullptr;
        }
        if (!m_named) {
            return std::make_unique<TracingTransport>(std::move(transport), m_out);
        }
        const std::string prefix = Safe(path) + " ";
        return std::make_unique<TracingTransport>(
            std::move(transport),
            [out = m_out, prefix](const std::string& line) { out(prefix + line); });
    }

    std::string OpenError() const override { return m_inner->OpenError(); }

  private:
    std::unique_ptr<DeviceBackend> m_inner;
    std::function<void(const std::string&)> m_out;
    bool m_named;
};

// The jobs' message boxes as text, the progress bar as one redrawn line.
class CliSink : public JobSink {
  public:
    CliSink(const Console& console, const CliOptions& options)
        : m_console(console),
          m_json(options.json),
          m_yes(options.yes),
          m_progress(console.stderrIsTerminal && !options.trace) {}

    ~CliSink() override { EndProgressLine(); }

    void SetProgressRange(uint32_t high) override {
        m_high = high;
        m_drawn = -1;
    }

    void SetProgress(uint32_t position) override {
        if (!m_progress) {
            return;
        }
        const int percent = m_high == 0 ? 100 : int(uint64_t(position) * 100 / m_high);
        if (percent == m_drawn) {
            return;
        }
        m_drawn = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        m_console.err << "\r[" << std::string(size_t(filled), '#')
                      << std::string(size_t(kWidth - filled), ' ') << "] " << percent << "% "
                      << position << "/" << m_high << std::flush;
        m_lineOpen = true;
    }

    bool ShowMessage(const std::string& text, MessageKind kind) override {
        EndProgressLine();
        switch (kind) {
            case MessageKind::Error:
                if (!m_json) {
                    m_console.err << text << '\n';
                }
                return false;
            case MessageKind::Completion:
                if (!m_json) {
                    m_console.out << text << '\n';
                }
                return true;
            case MessageKind::Question:
                return Ask(text);
        }
        return false;
    }

    // A question went unanswered because nobody could be asked.
    bool DeclinedUnasked() const { return m_declinedUnasked; }

  private:
    bool Ask(const std::string& text) {
        if (m_yes) {
            return true;
        }
        if (!m_console.stdinIsTerminal) {
            m_declinedUnasked = true;
            return false;
        }
        m_console.err << text << " [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(m_console.in, answer)) {
            // End of input: the terminal echoed no line end.
            m_console.err << '\n';
        }
        return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
    }

    void EndProgressLine() {
        if (m_lineOpen) {
            m_console.err << '\n';
            m_lineOpen = false;
        }
    }

    const Console& m_console;
    const bool m_json;
    const bool m_yes;
    const bool m_progress;
    uint32_t m_high = 0;
    int m_drawn = -1;
    bool m_lineOpen = false;
    bool m_declinedUnasked = false;
};

}  // namespace

std::optional<LoadedFile> detail::LoadFile(const CliOptions& o, const Console& console,
                                           Report& report) {
    auto storage = std::make_unique<ImageStorage>();
    ImageBuffer& image = storage->image();
    // The digest is of the bytes loaded, taken as they are read: the file may
    // be replaced while the programmers work.
    Sha256 sha;
    const FileBytesObserver hash = [&sha](const uint8_t* data, size_t size) {
        sha.Update(data, size);
    };
    const LoadOutcome outcome =
        LoadImageFile(o.file, ExtensionOfName(FileNameOfPath(o.file)), o.binAddress, image, &hash);
    Json& top = report.Top();
    top["file"] = o.file;
    if (!outcome.ok) {
        // The window's message first, as scripts match it; the reason below it.
        const std::string reason = LoadFailureText(outcome.failure, outcome.line);
        report.Refuse(outcome.message);
        top["reason"] = OrNull(reason);
        top["line"] = OrNull(outcome.line > 0, outcome.line);
        if (!o.json) {
            console.err << outcome.message << '\n';
            if (!reason.empty()) {
                console.err << reason << '\n';
            }
        }
        return std::nullopt;
    }
    LoadedFile file;
    file.type = outcome.type;
    file.loadAddress = image.loadAddress;
    file.length = image.length;
    file.padded = PaddedLength(image.length);
    file.segments = outcome.segments;
    file.sha256 = Sha256::Hex(sha.Finish());
    // The storage has room behind any image it holds, up to a whole word.
    std::fill(image.data + file.length, image.data + file.padded, uint8_t(0xFF));
    file.storage = std::move(storage);
    return file;
}

namespace {

int RunImage(const CliOptions& o, const Console& console, Report& report) {
    const std::optional<LoadedFile> file = LoadFile(o, console, report);
    if (!file) {
        return EXIT_LOAD_FAILED;
    }
    const uint32_t padded = file->padded;
    const uint32_t crc = crc32_words(file->data(), padded / 4);
    const char* type = ImageTypeName(file->type);
    const bool segments = file->type == ImageType::Elf;
    Json& top = report.Top();
    top["type"] = type;
    top["load_address"] = file->loadAddress;
    top["length"] = file->length;
    top["padded_length"] = padded;
    top["crc32"] = crc;
    // What each loadable segment of an ELF file contributed; null for other types.
    Json list = nullptr;
    if (segments) {
        list = Json::array();
        for (const ImageSegment& segment : file->segments) {
            list.push_back({{"address", segment.address}, {"length", segment.length}});
        }
    }
    top["segments"] = std::move(list);
    // A failed write leaves the previous file as it was.
    std::string writeError;
    if (!o.output.empty() &&
        !ReplaceFileContents(o.output, {{file->data(), padded}}, &writeError)) {
        report.Refuse(writeError);
        if (!o.json) {
            console.err << Safe(writeError) << '\n';
        }
        return EXIT_FAILED;
    }
    if (!o.json) {
        console.out << "file: " << Safe(o.file) << '\n'
                    << "type: " << type << '\n'
                    << "load address: " << Hex32(file->loadAddress) << '\n'
                    << "length: " << file->length << '\n'
                    << "padded length: " << padded << '\n'
                    << "crc32: " << Hex32(crc) << '\n';
        if (segments && o.verbose) {
            for (const ImageSegment& segment : file->segments) {
                console.out << "segment: " << Hex32(segment.address) << ' ' << segment.length
                            << '\n';
            }
        }
    }
    return EXIT_DONE;
}

}  // namespace

detail::DeviceSet::DeviceSet() = default;
detail::DeviceSet::~DeviceSet() = default;

namespace {

SimSetup SimSetupOf(const CliOptions& o) {
    SimSetup setup;
    setup.count = o.simCount;
    setup.version = o.simVersion;
    setup.storage = o.simStorage;
    setup.latencyUs = o.simLatencyUs;
    setup.faults = o.simFaults;
    return setup;
}

}  // namespace

bool detail::DeviceSet::Create(const CliOptions& o, const Console& console,
                               const DeviceBackendFactory& hardware, Report& report) {
    if (o.simulate) {
        const bool changes = o.command == Command::Download || o.command == Command::FirmwareUpdate;
        std::string error;
        if (!m_sims.Open(SimSetupOf(o), changes, error)) {
            report.Refuse(error);
            if (!o.json) {
                console.err << Safe(error) << '\n';
            }
            return false;
        }
        m_settled.assign(m_sims.Count(), false);
        m_backend = m_sims.MakeBackend();
    } else {
        m_backend = hardware ? hardware() : nullptr;
        // No factory, no devices: the run says that no programmer was found.
        if (!m_backend) {
            m_backend = std::make_unique<SimDeviceBackend>();
        }
    }
    if (o.trace) {
        // Workers of a batch trace at the same time: one whole line each.
        auto lock = std::make_shared<std::mutex>();
        const bool several = o.all || o.devices.size() > 1;
        m_backend = std::make_unique<TracingBackend>(
            std::move(m_backend),
            [&console, lock](const std::string& line) {
                std::lock_guard guard(*lock);
                console.err << line << '\n';
            },
            several);
    }
    return true;
}

void detail::DeviceSet::SaveFor(const std::string& path, JobOutcome& outcome,
                                const Console& console) {
    if (const std::optional<size_t> index = m_sims.IndexOf(path)) {
        SaveOne(*index, outcome, console);
    }
}

void detail::DeviceSet::SaveAll(JobOutcome& outcome, const Console& console) {
    for (size_t i = 0; i < m_sims.Count(); ++i) {
        SaveOne(i, outcome, console);
    }
}

void detail::DeviceSet::SaveOne(size_t index, JobOutcome& outcome, const Console& console) {
    // Once per programmer: a failed save is reported once, not again at the end.
    if (m_settled[index]) {
        return;
    }
    m_settled[index] = true;
    std::string error;
    if (m_sims.Save(index, error)) {
        return;
    }
    console.err << error << '\n';
    // The job's own message, if it failed, stays the message.
    if (outcome.ok) {
        outcome = {false, error};
    }
}

// The simulated programmers keep whatever the run left, failed jobs included.
int detail::DeviceSet::Finish(int exitCode, const Console& console) {
    JobOutcome outcome{exitCode == EXIT_DONE, {}};
    SaveAll(outcome, console);
    return exitCode == EXIT_DONE && !outcome.ok ? EXIT_FAILED : exitCode;
}

namespace {

// The programmer of one run, and the simulated ones behind it.
class Device {
  public:
    // Returns EXIT_DONE when a programmer is open.
    int Open(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
             Report& report) {
        if (!m_set.Create(o, console, hardware, report)) {
            return EXIT_FAILED;
        }
        OpenedProgrammers opened = OpenProgrammers(m_set.Backend(), {false, o.devices});
        if (opened.programmers.empty() || !opened.programmers.front().link) {
            const std::string missing = !opened.error.empty() ? opened.error
                                        : opened.programmers.empty()
                                            ? MSG_NO_PROGRAMMER
                                            : opened.programmers.front().error;
            report.Refuse(missing);
            if (!o.json) {
                console.err << Safe(missing) << '\n';
            }
            return EXIT_NO_PROGRAMMER;
        }
        std::optional<OpenedProgrammer> found = std::move(opened.programmers.front());
        m_path = found->path;
        m_link = found->link;
        return EXIT_DONE;
    }

    ProgrammerLink& Link() { return *m_link; }
    const std::string& Path() const { return m_path; }
    uint64_t Exchanges() const { return m_link->ExchangeCount(); }

    // The platform's reason behind a failed exchange, under the job's own
    // message: the message names the step, this says what USB reported. Then
    // the simulated programmers keep whatever the run left, failed jobs
    // included. A save that fails makes the run a failure; the job's own
    // message, if it failed, stays the run's message.
    void SaveState(JobOutcome& outcome, const Console& console) {
        if (!outcome.ok && m_link) {
            if (const std::string text = m_link->ErrorText(); !text.empty()) {
                console.err << "USB: " << text << '\n';
            }
        }
        m_set.SaveAll(outcome, console);
    }

  private:
    DeviceSet m_set;
    std::string m_path;
    std::shared_ptr<ProgrammerLink> m_link;
};

}  // namespace

std::optional<InfoFirmwareCheck> detail::CheckFirmwareForInfo(ProgrammerLink& link,
                                                              const ConnectReadResult& read,
                                                              std::string& error) {
    if (!IsExtendedVersion(read.version)) {
        error = "programmer version " + FormatVersion(read.version) +
                " has no firmware to check (needs " + FormatVersion(EXTENDED_VERSION) +
                " or later)";
        return std::nullopt;
    }
    link.BeginJob();
    InfoFirmwareCheck result;
    result.check = CheckFirmware(link, CarriedFirmware());
    if (result.check.exchange != ExchangeResult::Done) {
        error = FailureMessage("固件校验失败", FailurePoint(1, result.check.exchange));
        return std::nullopt;
    }
    result.verdict = JudgeFirmware(read.firmwareVersion, CarriedFirmware(), result.check);
    return result;
}

Rows detail::FirmwareCheckRows(const InfoFirmwareCheck& info) {
    const std::string carried = FormatVersion(CarriedFirmware().Version());
    std::string verdict;
    switch (info.verdict) {
        case FirmwareVerdict::Matches:
            verdict = "matches the carried firmware " + carried;
            break;
        case FirmwareVerdict::Incomplete:
            verdict = "incomplete: the version of the carried firmware " + carried +
                      ", another CRC (an update cut short)";
            break;
        case FirmwareVerdict::Newer:
            verdict = "newer than the carried firmware " + carried;
            break;
        case FirmwareVerdict::Older:
            verdict = "older than the carried firmware " + carried;
            break;
        case FirmwareVerdict::NoVersion:
            verdict = "no firmware version; differs from the carried firmware " + carried;
            break;
    }
    return {{"firmware check", verdict},
            {"firmware crc32", Hex32(info.check.programmerCrc)},
            {"carried crc32", Hex32(info.check.imageCrc)}};
}

Json detail::InfoResult(const std::string& device, const JobOutcome& outcome,
                        const ConnectReadResult& read, const Rows& rows,
                        const std::optional<InfoFirmwareCheck>& check,
                        std::optional<uint64_t> exchanges) {
    Json item = ResultSkeleton(Command::Info);
    item["device"] = device;
    item["ok"] = outcome.ok;
    item["message"] = OrNull(outcome.message);
    item["version"] = OrNull(read.versionRead, read.version);
    item["firmware_version"] = FirmwareVersionJson(read);
    item["firmware_check"] = check ? Json(FirmwareVerdictName(check->verdict)) : Json();
    item["rows"] = read.jobRead ? RowsJson(rows) : Json();
    item["exchanges"] = exchanges ? Json(*exchanges) : Json();
    return item;
}

Json detail::DownloadResultJson(const std::string& device, const JobOutcome& outcome,
                                const PrepareResult& result, const Rows& rows,
                                std::optional<uint64_t> exchanges) {
    Json item = ResultSkeleton(Command::Download);
    item["device"] = device;
    item["ok"] = outcome.ok;
    item["message"] = OrNull(outcome.message);
    item["version"] = OrNull(result.read.versionRead, result.read.version);
    item["firmware_version"] = OrNull(result.read.firmwareVersionRead, result.read.firmwareVersion);
    const std::optional<bool> complete =
        result.downloadRan ? result.download.jobComplete : std::nullopt;
    item["job_complete"] = complete ? Json(*complete) : Json();
    item["rows"] = result.download.jobShown ? RowsJson(rows) : Json();
    item["exchanges"] = exchanges ? Json(*exchanges) : Json();
    return item;
}

bool detail::RefuseEmptyImage(const CliOptions& o, const LoadedFile& file, const Console& console,
                              Report& report) {
    if (file.length != 0) {
        return false;
    }
    report.Refuse(MSG_IMAGE_EMPTY);
    if (!o.json) {
        console.err << MSG_IMAGE_EMPTY << '\n';
    }
    return true;
}

std::optional<LoadedFile> detail::LoadFileForDownload(const CliOptions& o, const Console& console,
                                                      Report& report, int& exitCode) {
    std::optional<LoadedFile> file = LoadFile(o, console, report);
    if (!file || RefuseEmptyImage(o, *file, console, report)) {
        exitCode = EXIT_LOAD_FAILED;
        return std::nullopt;
    }
    if (!ConfirmLockChip(o, console, report)) {
        exitCode = EXIT_FAILED;
        return std::nullopt;
    }
    return file;
}

namespace {

int RunInfo(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
            Report& report) {
    Device device;
    if (const int opened = device.Open(o, console, hardware, report); opened != EXIT_DONE) {
        return opened;
    }
    ConnectReadResult read;
    {
        CliSink sink(console, o);
        read = ConnectReadThread(device.Link(), sink);
    }
    Rows rows = read.jobRead ? ViewRows(read.name, read.record, read.version) : Rows{};
    JobOutcome outcome = read.outcome;
    std::optional<InfoFirmwareCheck> check;
    if (outcome.ok && o.checkFirmware) {
        std::string error;
        check = CheckFirmwareForInfo(device.Link(), read, error);
        if (check) {
            const Rows checkRows = FirmwareCheckRows(*check);
            rows.insert(rows.end(), checkRows.begin(), checkRows.end());
        } else {
            outcome = {false, error};
            if (!o.json) {
                console.err << error << '\n';
            }
        }
    }
    device.SaveState(outcome, console);
    report.AddResult(InfoResult(device.Path(), outcome, read, rows, check, device.Exchanges()));
    if (!o.json && read.outcome.ok) {
        console.out << "version: " << FormatVersion(read.version) << '\n';
        if (IsExtendedVersion(read.version)) {
            console.out << "firmware version: " << FormatVersion(read.firmwareVersion) << '\n';
        }
        PrintRows(console.out, rows);
    }
    return outcome.ok ? EXIT_DONE : EXIT_FAILED;
}

int RunDownload(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
                Report& report) {
    int refused = EXIT_DONE;
    std::optional<LoadedFile> file = LoadFileForDownload(o, console, report, refused);
    if (!file) {
        return refused;
    }
    JobLogEntry entry = FileLogEntry("download", o, *file);
    Device device;
    if (const int opened = device.Open(o, console, hardware, report); opened != EXIT_DONE) {
        return opened;
    }
    DownloadInputs inputs;
    // Already padded in its storage: the job uses this copy as it is.
    inputs.image.assign(file->data(), file->data() + file->padded);
    file->storage.reset();
    inputs.loadAddress = file->loadAddress;
    inputs.fileName = FileNameOfPath(o.file);
    inputs.rolling = o.rolling;
    inputs.panel = o.panel;
    PrepareResult result;
    {
        CliSink sink(console, o);
        result = PrepareProgrammer(device.Link(), inputs,
                                   o.seriesGiven ? std::optional<uint8_t>(o.series) : std::nullopt,
                                   true, sink);
    }
    const ConnectReadResult& read = result.read;
    const Rows rows = result.download.jobShown
                          ? ViewRows(result.download.name, result.download.record, read.version)
                          : Rows{};
    JobOutcome outcome = result.outcome;
    device.SaveState(outcome, console);
    report.AddResult(DownloadResultJson(device.Path(), outcome, result, rows, device.Exchanges()));
    if (!o.json) {
        PrintRows(console.out, rows);
    }
    entry.device = device.Path();
    FillReadLogEntry(entry, read);
    if (result.downloadRan) {
        entry.series = result.series;
    }
    entry.ok = outcome.ok;
    entry.message = outcome.message;
    WriteLog(LogFor(o), entry, console);
    return outcome.ok ? EXIT_DONE : EXIT_FAILED;
}

int RunFirmwareUpdate(const CliOptions& o, const Console& console,
                      const DeviceBackendFactory& hardware, Report& report) {
    Device device;
    if (const int opened = device.Open(o, console, hardware, report); opened != EXIT_DONE) {
        return opened;
    }
    CliSink sink(console, o);
    const ConnectReadResult read = ConnectReadThread(device.Link(), sink);
    bool updateRan = false;
    const auto end = [&](bool ok, std::string message, std::optional<uint32_t> firmwareVersion) {
        JobOutcome outcome{ok, message};
        device.SaveState(outcome, console);
        ok = outcome.ok;
        message = outcome.message;
        // A run that never started the update (no connect read, a programmer
        // that takes none, a declined question) wrote nothing worth a line.
        if (updateRan) {
            WriteLog(LogFor(o),
                     FirmwareLogEntry(device.Path(), CarriedFirmware(), read, ok, message),
                     console);
        }
        Json item = ResultSkeleton(Command::FirmwareUpdate);
        item["device"] = device.Path();
        item["ok"] = ok;
        item["message"] = OrNull(message);
        item["version"] = OrNull(read.versionRead, read.version);
        item["firmware_version"] = firmwareVersion ? Json(*firmwareVersion) : Json();
        item["exchanges"] = device.Exchanges();
        report.AddResult(std::move(item));
        return ok ? EXIT_DONE : EXIT_FAILED;
    };
    std::optional<uint32_t> readFirmware;
    if (read.firmwareVersionRead && IsExtendedVersion(read.version)) {
        readFirmware = read.firmwareVersion;
    }
    if (!read.outcome.ok) {
        // What the read got before it failed is still what the programmer said.
        return end(false, read.outcome.message, readFirmware);
    }
    // The window offers the update only to programmers of the newer kind.
    if (!IsExtendedVersion(read.version)) {
        const std::string message = "programmer version " + FormatVersion(read.version) +
                                    " takes no firmware update (needs " +
                                    FormatVersion(EXTENDED_VERSION) + " or later)";
        if (!o.json) {
            console.err << message << '\n';
        }
        return end(false, message, readFirmware);
    }
    const uint64_t before = device.Exchanges();
    const FirmwareUpdateResult result =
        FirmwareUpdate(device.Link(), CarriedFirmware(), read.firmwareVersion, sink);
    updateRan = device.Exchanges() > before;
    std::string message = result.outcome.message;
    if (result.asked && !result.outcome.ok && message.empty()) {
        const std::string question =
            result.newer
                ? "the programmer's firmware " + FormatVersion(read.firmwareVersion) +
                      " is newer than the carried " + FormatVersion(CarriedFirmware().Version()) +
                      "; " + MSG_FIRMWARE_CURRENT
                : std::string(MSG_FIRMWARE_CURRENT);
        message = sink.DeclinedUnasked()
                      ? question + " (no terminal to answer on: run with --yes to update anyway)"
                      : std::string("firmware update cancelled");
        if (!o.json) {
            console.err << message << '\n';
        }
    }
    return end(result.outcome.ok, message, result.firmwareVersion);
}

// Reports nothing: list shows what a read got, not its message boxes.
class QuietSink : public JobSink {
  public:
    void SetProgressRange(uint32_t) override {}
    void SetProgress(uint32_t) override {}
    bool ShowMessage(const std::string&, MessageKind) override { return false; }
};

// Every attached programmer with its version word and stored job name, or why
// it cannot be used.
int RunList(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
            Report& report) {
    DeviceSet set;
    if (!set.Create(o, console, hardware, report)) {
        return EXIT_FAILED;
    }
    DeviceBackend& backend = set.Backend();
    int found = 0;
    for (const DeviceInfo& info : backend.Enumerate()) {
        if (info.vendorId != PROGRAMMER_VID || info.productId != PROGRAMMER_PID) {
            continue;
        }
        ++found;
        ConnectReadResult read;
        bool opened = false;
        std::string openError;
        if (auto transport = backend.Open(info.path)) {
            opened = true;
            ProgrammerLink link(std::move(transport));
            QuietSink sink;
            read = ConnectReadThread(link, sink);
        } else {
            openError = CannotOpenText(backend);
        }
        const bool hasJob = read.jobRead && read.record[0] == JOB_RECORD_MARK;
        Json item = ResultSkeleton(Command::List);
        item["device"] = info.path;
        item["ok"] = opened && read.versionRead;
        item["openable"] = opened;
        item["message"] = !opened             ? Json(openError)
                          : !read.versionRead ? Json("version not readable")
                                              : Json();
        item["version"] = OrNull(read.versionRead, read.version);
        item["job_name"] = hasJob ? Json(read.name) : Json();
        report.AddResult(std::move(item));
        if (o.json) {
            continue;
        }
        if (!opened) {
            console.out << Safe(info.path) << "  " << openError << '\n';
        } else if (!read.versionRead) {
            console.out << Safe(info.path) << "  version not readable\n";
        } else {
            console.out << Safe(info.path) << "  version " << FormatVersion(read.version)
                        << "  job ";
            if (!read.jobRead) {
                console.out << "not readable\n";
            } else if (!hasJob) {
                console.out << "none\n";
            } else {
                console.out << '"' << Safe(read.name) << "\"\n";
            }
        }
    }
    if (found == 0) {
        report.Refuse(MSG_NO_PROGRAMMER);
        if (!o.json) {
            console.err << MSG_NO_PROGRAMMER << '\n';
        }
    }
    return set.Finish(found == 0 ? EXIT_NO_PROGRAMMER : EXIT_DONE, console);
}

}  // namespace

namespace {

// Several programmers: one worker each, and a report per programmer.
bool Batch(const CliOptions& o) {
    return o.all || o.devices.size() > 1;
}

}  // namespace

namespace {

int RunCommand(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
               Report& report) {
    switch (o.command) {
        case Command::List:
            return RunList(o, console, hardware, report);
        case Command::Image:
            return RunImage(o, console, report);
        case Command::Info:
            return Batch(o) ? RunBatchInfo(o, console, hardware, report)
                            : RunInfo(o, console, hardware, report);
        case Command::Download:
            return Batch(o) ? RunBatchDownload(o, console, hardware, report)
                            : RunDownload(o, console, hardware, report);
        case Command::Verify:
            return RunVerify(o, console, hardware, report);
        case Command::FirmwareUpdate:
            return RunFirmwareUpdate(o, console, hardware, report);
    }
    return EXIT_FAILED;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, const Console& console,
           const DeviceBackendFactory& hardware) {
    if (const std::optional<int> code = RunJobCommands(args, console)) {
        return *code;
    }
    const ParseOutcome parsed = ParseCommandLine(args);
    switch (parsed.kind) {
        case ParseOutcome::Kind::Help:
            console.out << parsed.text;
            return parsed.exitCode;
        case ParseOutcome::Kind::Error:
            if (parsed.json) {
                Report report(parsed.command);
                report.Refuse(parsed.text);
                console.out << report.Text(false) << '\n';
            } else {
                console.err << parsed.text << "\nRun with --help for more information.\n";
            }
            return parsed.exitCode;
        case ParseOutcome::Kind::Run:
            break;
    }
    const CliOptions& o = parsed.options;
    // Every outcome of a --json run, refusals included, is this one object.
    Report report(o.command);
    const int code = RunCommand(o, console, hardware, report);
    if (o.json) {
        console.out << report.Text(code == EXIT_DONE) << '\n';
    }
    return code;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::istream& in, const DeviceBackendFactory& hardware) {
    return RunCli(args, Console{out, err, in}, hardware);
}

}  // namespace tarvex::cli
