// The production line on the command line: one worker per programmer, each on
// its own link; the job log; verify.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "cli/cli_support.h"
#include "job/production.h"

namespace tarvex::cli::detail {

namespace {

constexpr const char* MSG_LOCK_CHIP_QUESTION = "锁死芯片后,将不能恢复!";

// One programmer of a run: where it is, and its link when it opened.
struct Target {
    // A link that did not open stays null here; every later step tests it before using the target,
    // and the error then becomes that target's outcome.
    std::string path;
    std::shared_ptr<ProgrammerLink> link;
    std::string error;  // why there is no link
};

// The programmers a command works on; empty when none was found. Opened here,
// on the main thread, since not every platform's open may run in parallel.
std::vector<Target> OpenTargets(const CliOptions& o, DeviceBackend& backend) {
    std::vector<Target> targets;
    // A programmer that failed to open still gets an entry. The commands below keep their results,
    // reads and outcomes in vectors of the same size, so one index i names the same programmer in
    // all of them and the report can say why it was left out.
    for (OpenedProgrammer& p : OpenProgrammers(backend, {o.all, o.devices}).programmers) {
        targets.push_back({p.path, std::move(p.link), p.error});
    }
    return targets;
}

// One line per programmer, redrawn in place on a terminal: path, progress,
// result. Off a terminal it draws nothing; the final report says it all.
class Board {
  public:
    // Takes over path and error once, in target order, so the index a worker passes later is the
    // index of its line. A target without a link shows its error from the first frame on, since no
    // worker will ever report for it.
    Board(const Console& console, const std::vector<Target>& targets, bool live)
        : m_console(console), m_live(live) {
        for (const Target& t : targets) {
            m_lines.push_back({Safe(t.path), 0, 0, t.link ? "" : Safe(t.error)});
        }
        m_width = 0;
        // The longest path sets the column where the bars start. Draw pads each path to this width
        // plus two: with a width of 12, a path of 9 characters is followed by 5 spaces. It is
        // measured on the Safe text, the same text that is printed.
        for (const Line& line : m_lines) {
            m_width = std::max(m_width, line.path.size());
        }
        // The first frame goes out without moving the cursor up, because no earlier frame stands
        // above it. Later frames come from Redraw and do move up.
        if (m_live) {
            std::lock_guard lock(m_mutex);
            Draw(false);
        }
    }

    // The position is reset together with the range, so an old position is never measured against
    // a new end. Nothing is drawn here; the change shows with the next frame.
    void Range(size_t i, uint32_t high) {
        std::lock_guard lock(m_mutex);
        m_lines[i].high = high;
        m_lines[i].position = 0;
    }

    // Called from worker threads. The mutex covers both the line and the drawing, so two workers
    // cannot mix their frames on the terminal.
    void Progress(size_t i, uint32_t position) {
        std::lock_guard lock(m_mutex);
        m_lines[i].position = position;
        Redraw(false);
    }

    // A later text replaces an earlier one, so a line shows the last message its worker sent. It
    // is drawn at once, because no further progress call may follow to bring it out.
    void Result(size_t i, const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_lines[i].result = Safe(text);
        Redraw(true);
    }

  private:
    // A high of 0 means no range is set yet; Draw shows it as 0% instead of dividing by it.
    struct Line {
        std::string path;
        uint32_t position = 0;
        uint32_t high = 0;
        std::string result;
    };

    // At most ten frames a second, but every result at once.
    void Redraw(bool now) {
        if (!m_live) {
            return;
        }
        const auto t = std::chrono::steady_clock::now();
        // A skipped frame loses nothing, as the new position is already stored in the line. With a
        // frame at 0 ms, updates at 40 and 80 ms are only stored and the one at 120 ms draws them
        // all.
        if (!now && t - m_lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        Draw(true);
    }

    // Expects m_mutex to be held. The whole frame is built in one string and written in one go,
    // then flushed, because it has to appear at once.
    void Draw(bool over) {
        m_lastDraw = std::chrono::steady_clock::now();
        std::string text;
        if (over) {
            // Moves the cursor up by one row per target. Each line of a frame ends in a newline,
            // so the cursor rests below the last one and this count leads back to the first. Any
            // other output between two frames would make the new one land on the wrong rows.
            text += "\x1b[" + std::to_string(m_lines.size()) + "A";
        }
        for (const Line& line : m_lines) {
            constexpr int kWidth = 24;
            // Widened to 64 bits, since position * 100 passes 32 bits above about 42.9 million. A
            // position of 3000 with a high of 8000 gives 37%, and 37 * 24 / 100 fills 8 of the 24
            // cells. The position must not exceed high, or the count of blanks below would go
            // negative.
            const int percent = line.high == 0 ? 0 : int(uint64_t(line.position) * 100 / line.high);
            const int filled = percent * kWidth / 100;
            // The closing escape sequence clears the rest of the row, so a short result leaves no
            // tail of a longer one behind it.
            text += "\r" + line.path + std::string(m_width - line.path.size() + 2, ' ') + "[" +
                    std::string(size_t(filled), '#') + std::string(size_t(kWidth - filled), ' ') +
                    "] " + std::to_string(percent) + "% " + line.result + "\x1b[K\n";
        }
        m_console.err << text << std::flush;
    }

    const Console& m_console;
    const bool m_live;
    // Guards m_lines, m_lastDraw and the writing of frames. The public methods take it; Redraw and
    // Draw rely on that and must not lock it again.
    std::mutex m_mutex;
    std::vector<Line> m_lines;
    size_t m_width = 0;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

// A worker's sink: progress and messages go to its line; nothing is asked.
class WorkerSink : public JobSink {
  public:
    WorkerSink(Board& board, size_t index) : m_board(board), m_index(index) {}

    void SetProgressRange(uint32_t high) override { m_board.Range(m_index, high); }
    void SetProgress(uint32_t position) override { m_board.Progress(m_index, position); }
    // Returns false for every kind, and a question does not even reach the board. Whatever needs a
    // person's consent has to be settled before the workers start.
    bool ShowMessage(const std::string& text, MessageKind kind) override {
        if (kind != MessageKind::Question) {
            m_board.Result(m_index, text);
        }
        return false;
    }

  private:
    Board& m_board;
    size_t m_index;
};

// Runs `work(index)` for every target that opened, one thread each, and waits.
void RunWorkers(const std::vector<Target>& targets, const std::function<void(size_t)>& work) {
    std::vector<std::thread> workers;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].link) {
            workers.emplace_back(work, i);
        }
    }
    // The work refers to locals of the caller, so no thread may outlive this call. The joins also
    // make all results visible to the main thread before it reads them.
    for (std::thread& worker : workers) {
        worker.join();
    }
}

int PrintNoProgrammer(const CliOptions& o, const Console& console, Report& report) {
    report.Refuse(MSG_NO_PROGRAMMER);
    if (!o.json) {
        console.err << MSG_NO_PROGRAMMER << '\n';
    }
    return EXIT_NO_PROGRAMMER;
}

// No link gives no count at all, so the JSON can tell a programmer that never opened from one with
// 0 exchanges.
std::optional<uint64_t> ExchangesOf(const Target& target) {
    return target.link ? std::optional<uint64_t>(target.link->ExchangeCount()) : std::nullopt;
}

// The closing report: one line per programmer, then how many succeeded.
void PrintSummary(const Console& console, const std::vector<Target>& targets,
                  const std::vector<JobOutcome>& outcomes, const char* done) {
    // Expects one outcome per target, in the same order. With three of four good, the last line
    // reads "3 of 4 programmers prepared, 1 failed".
    size_t ok = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        ok += outcomes[i].ok ? 1 : 0;
        console.out << Safe(targets[i].path) << "  " << (outcomes[i].ok ? "ok" : "FAILED") << "  "
                    << Safe(outcomes[i].message) << '\n';
    }
    console.out << ok << " of " << targets.size() << " programmers " << done;
    if (ok != targets.size()) {
        console.out << ", " << targets.size() - ok << " failed";
    }
    console.out << '\n';
}

// Also true for an empty list, but the commands get here only after OpenTargetSet has found at
// least one programmer.
bool AllOk(const std::vector<JobOutcome>& outcomes) {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const JobOutcome& o) { return o.ok; });
}

// The device set and the programmers the command works on; the exit code when
// there is nothing to work on.
std::optional<int> OpenTargetSet(const CliOptions& o, const Console& console,
                                 const DeviceBackendFactory& hardware, DeviceSet& set,
                                 std::vector<Target>& targets, Report& report) {
    // An empty return value means go on. After Create has succeeded, the exit code passes through
    // set.Finish, here and at the end of each command; a failed Create returns directly.
    if (!set.Create(o, console, hardware, report)) {
        return EXIT_FAILED;
    }
    targets = OpenTargets(o, set.Backend());
    if (targets.empty()) {
        return set.Finish(PrintNoProgrammer(o, console, report), console);
    }
    return std::nullopt;
}

}  // namespace

JobLog LogFor(const CliOptions& o) {
    // Switching the log off wins over a log path that was also given.
    if (o.noLog) {
        return JobLog();
    }
    return JobLog(o.log.empty() ? DefaultJobLogPath() : o.log);
}

// A failed append is only reported on the error stream. It changes neither the outcome of the job
// nor the exit code.
void WriteLog(const JobLog& log, const JobLogEntry& entry, const Console& console) {
    std::string error;
    if (!log.Append(entry, error)) {
        console.err << "job log: " << error << " (the job itself is not affected)\n";
    }
}

JobLogEntry FileLogEntry(const char* kind, const CliOptions& o, const LoadedFile& file) {
    // Holds what is the same for all programmers of a run, so it is built once and copied for
    // each; device, read data, outcome and message are added per copy. The time is taken here too,
    // before any programmer is opened, and the lines of one run start from the same time.
    JobLogEntry entry;
    entry.kind = kind;
    entry.time = JobLogTimeNow();
    entry.file = o.file;
    entry.sha256 = file.sha256;
    entry.loadAddress = file.loadAddress;
    entry.length = file.padded;
    // The CRC counts words and covers the padding: an image of 10 bytes is padded to 12 and goes
    // in as 3 words.
    entry.crc = crc32_words(file.data(), file.padded / 4);
    // Compared as a string, because == on two char pointers would compare addresses.
    if (std::string(kind) == "download") {
        if (o.seriesGiven) {
            entry.series = o.series;
        }
        entry.options = o.panel;
        entry.rolling = o.rolling;
    }
    return entry;
}

bool ConfirmLockChip(const CliOptions& o, const Console& console, Report& report) {
    // Asks only when the chip is to be locked and --yes was not given. Without a terminal there is
    // nobody to answer, so the command is refused instead of waiting for input.
    if (!o.panel.lockChip || o.yes) {
        return true;
    }
    if (!console.stdinIsTerminal) {
        const std::string refusal = std::string("--lock-chip: ") + MSG_LOCK_CHIP_QUESTION +
                                    " (the target cannot be restored; no terminal to ask on: "
                                    "run with --yes to confirm)";
        report.Refuse(refusal);
        if (!o.json) {
            console.err << refusal << '\n';
        }
        return false;
    }
    // The question goes to the error stream, which keeps the standard output free for the report.
    console.err << MSG_LOCK_CHIP_QUESTION << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(console.in, answer)) {
        console.err << '\n';
    }
    // Exactly these four spellings confirm. Anything else cancels, also "Yes", a bare Enter, and
    // the end of input, which leaves the answer empty.
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") {
        return true;
    }
    report.Refuse("download cancelled");
    console.err << "download cancelled\n";
    return false;
}

int RunBatchDownload(const CliOptions& o, const Console& console,
                     const DeviceBackendFactory& hardware, Report& report) {
    int refused = EXIT_DONE;
    std::optional<LoadedFile> file = LoadFileForDownload(o, console, report, refused);
    if (!file) {
        return refused;
    }
    // Must come before the storage is released further down, as it computes the CRC from the
    // loaded bytes.
    const JobLogEntry fileEntry = FileLogEntry("download", o, *file);
    // Declared before the targets, so on every return the links are released before the set whose
    // backend opened them.
    DeviceSet set;
    std::vector<Target> targets;
    if (const std::optional<int> stop = OpenTargetSet(o, console, hardware, set, targets, report)) {
        return *stop;
    }
    DownloadInputs inputs;
    // Already padded in its storage: every worker's job uses this one copy.
    inputs.image.assign(file->data(), file->data() + file->padded);
    // Frees the loaded copy now that inputs holds the bytes. From here on only the plain fields of
    // file may be used, not its data.
    file->storage.reset();
    inputs.loadAddress = file->loadAddress;
    inputs.fileName = FileNameOfPath(o.file);
    inputs.rolling = o.rolling;
    inputs.panel = o.panel;
    const std::optional<uint8_t> series =
        o.seriesGiven ? std::optional<uint8_t>(o.series) : std::nullopt;
    const JobLog log = LogFor(o);

    // Sized up front and never resized while workers run, so each one can assign its own element
    // without a lock.
    std::vector<PrepareResult> results(targets.size());
    {
        // The redrawn board needs the error stream to itself, so it stays off while tracing and in
        // a JSON run, and where that stream is no terminal.
        Board board(console, targets, console.stderrIsTerminal && !o.trace && !o.json);
        RunWorkers(targets, [&](size_t i) {
            WorkerSink sink(board, i);
            results[i] = PrepareProgrammer(*targets[i].link, inputs, series, true, sink);
        });
    }
    // Each programmer's state is saved, and a save that fails fails that
    // programmer, before its log line and its result are written.
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].link) {
            set.SaveFor(targets[i].path, results[i].outcome, console);
        }
    }
    bool logFailed = false;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].link) {
            continue;
        }
        JobLogEntry entry = fileEntry;
        entry.device = targets[i].path;
        FillReadLogEntry(entry, results[i].read);
        // Once a download ran, the series it used replaces the one from the command line.
        // Otherwise the entry keeps the requested series, if there was one.
        if (results[i].downloadRan) {
            entry.series = results[i].series;
        }
        entry.ok = results[i].outcome.ok;
        entry.message = results[i].outcome.message;
        // Append stands first in the condition, so it is tried for each opened programmer even
        // after a failure. Only the message is limited to one, as a bad log path would repeat it
        // for each.
        if (std::string error; !log.Append(entry, error) && !logFailed) {
            console.err << "job log: " << error << " (the job itself is not affected)\n";
            logFailed = true;
        }
    }

    std::vector<JobOutcome> outcomes;
    for (size_t i = 0; i < targets.size(); ++i) {
        const PrepareResult& r = results[i];
        const JobOutcome outcome =
            targets[i].link ? r.outcome : JobOutcome{false, targets[i].error};
        outcomes.push_back(outcome);
        const Rows rows = r.download.jobShown
                              ? ViewRows(r.download.name, r.download.record, r.read.version)
                              : Rows{};
        report.AddResult(
            DownloadResultJson(targets[i].path, outcome, r, rows, ExchangesOf(targets[i])));
    }
    const bool ok = AllOk(outcomes);
    if (!o.json) {
        PrintSummary(console, targets, outcomes, "prepared");
    }
    return set.Finish(ok ? EXIT_DONE : EXIT_FAILED, console);
}

int RunBatchInfo(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
                 Report& report) {
    DeviceSet set;
    std::vector<Target> targets;
    if (const std::optional<int> stop = OpenTargetSet(o, console, hardware, set, targets, report)) {
        return *stop;
    }
    std::vector<ConnectReadResult> reads(targets.size());
    std::vector<JobOutcome> outcomes(targets.size());
    std::vector<std::optional<InfoFirmwareCheck>> checks(targets.size());
    std::vector<Rows> checkRows(targets.size());
    {
        // This board never draws; it only gives the workers' sinks a place to put progress and
        // messages.
        Board board(console, targets, false);
        RunWorkers(targets, [&](size_t i) {
            WorkerSink sink(board, i);
            reads[i] = ConnectReadThread(*targets[i].link, sink);
            outcomes[i] = reads[i].outcome;
            // Runs only after a good read, since the check needs the versions from it. If it
            // fails, the outcome turns to failed but the read stays: the JSON still shows the job
            // rows, while the text output prints just the error.
            if (outcomes[i].ok && o.checkFirmware) {
                std::string error;
                checks[i] = CheckFirmwareForInfo(*targets[i].link, reads[i], error);
                if (checks[i]) {
                    checkRows[i] = FirmwareCheckRows(*checks[i]);
                } else {
                    outcomes[i] = {false, error};
                }
            }
        });
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        const ConnectReadResult& read = reads[i];
        JobOutcome& outcome = outcomes[i];
        // A target without a link had no worker, so its outcome is still the default one and gets
        // the opening error only here.
        if (targets[i].link) {
            set.SaveFor(targets[i].path, outcome, console);
        } else {
            outcome = {false, targets[i].error};
        }
        Rows rows = read.jobRead ? ViewRows(read.name, read.record, read.version) : Rows{};
        rows.insert(rows.end(), checkRows[i].begin(), checkRows[i].end());
        report.AddResult(
            InfoResult(targets[i].path, outcome, read, rows, checks[i], ExchangesOf(targets[i])));
        if (o.json) {
            continue;
        }
        console.out << "== " << Safe(targets[i].path) << '\n';
        if (!outcome.ok) {
            console.out << "error: " << Safe(outcome.message) << '\n';
            continue;
        }
        console.out << "version: " << FormatVersion(read.version) << '\n';
        if (IsExtendedVersion(read.version)) {
            console.out << "firmware version: " << FormatVersion(read.firmwareVersion) << '\n';
        }
        PrintRows(console.out, rows);
    }
    const bool ok = AllOk(outcomes);
    return set.Finish(ok ? EXIT_DONE : EXIT_FAILED, console);
}

int RunVerify(const CliOptions& o, const Console& console, const DeviceBackendFactory& hardware,
              Report& report) {
    std::optional<LoadedFile> file = LoadFile(o, console, report);
    if (!file) {
        return EXIT_LOAD_FAILED;
    }
    const JobLogEntry fileEntry = FileLogEntry("verify", o, *file);
    DeviceSet set;
    std::vector<Target> targets;
    if (const std::optional<int> stop = OpenTargetSet(o, console, hardware, set, targets, report)) {
        return *stop;
    }
    const JobLog log = LogFor(o);
    std::vector<VerifyResult> results(targets.size());
    // One slot per worker, so errors can be gathered without a lock and printed after the join.
    // Only the first is shown.
    std::vector<std::string> logErrors(targets.size());
    {
        Board board(console, targets, false);
        // All workers read the same loaded image and none changes it, so unlike the download it
        // needs no separate copy. Each also appends its own log line when its check ends, so
        // Append may run on several threads at once and the lines follow the order of finishing.
        RunWorkers(targets, [&](size_t i) {
            WorkerSink sink(board, i);
            results[i] =
                VerifyJob(*targets[i].link, file->data(), file->length, file->loadAddress, sink);
            JobLogEntry entry = fileEntry;
            entry.device = targets[i].path;
            FillReadLogEntry(entry, results[i].read);
            entry.ok = results[i].verdict == VerifyVerdict::Match;
            entry.message = results[i].message;
            log.Append(entry, logErrors[i]);
        });
    }
    for (const std::string& error : logErrors) {
        if (!error.empty()) {
            console.err << "job log: " << error << " (the check itself is not affected)\n";
            break;
        }
    }
    // Indexed by the numeric value of VerifyVerdict, so a change in that enumeration's order has
    // to be made here as well.
    static const char* const kVerdicts[] = {"match",        "no_job",        "other_address",
                                            "other_length", "other_content", "failed"};
    std::vector<JobOutcome> outcomes;
    const uint32_t fileCrc = crc32_words(file->data(), file->padded / 4);
    for (size_t i = 0; i < targets.size(); ++i) {
        const VerifyResult& r = results[i];
        // Without a link the result is a default VerifyResult whose verdict means nothing. Each
        // use of it below therefore asks for opened first, and the verdict is reported as failed.
        const bool opened = targets[i].link != nullptr;
        const JobOutcome outcome{opened && r.verdict == VerifyVerdict::Match,
                                 opened ? r.message : targets[i].error};
        outcomes.push_back(outcome);
        // An erased record's all-ones are no address or length.
        const bool recordRead = opened && r.read.jobRead && r.read.record[0] == JOB_RECORD_MARK;
        Json item = ResultSkeleton(Command::Verify);
        item["device"] = targets[i].path;
        item["ok"] = outcome.ok;
        item["verdict"] = kVerdicts[opened ? int(r.verdict) : int(VerifyVerdict::Failed)];
        item["message"] = OrNull(outcome.message);
        item["version"] = OrNull(opened && r.read.versionRead, r.read.version);
        item["firmware_version"] = opened ? FirmwareVersionJson(r.read) : Json();
        item["stored_address"] = OrNull(recordRead, r.storedAddress);
        item["stored_length"] = OrNull(recordRead, r.storedLength);
        item["stored_crc32"] = OrNull(r.storedCrc.has_value(), r.storedCrc.value_or(0));
        item["file_crc32"] = fileCrc;
        item["exchanges"] = ExchangesOf(targets[i]) ? Json(*ExchangesOf(targets[i])) : Json();
        report.AddResult(std::move(item));
    }
    const bool ok = AllOk(outcomes);
    // One programmer named or found without --all gets a single line: on the output stream for a
    // match, on the error stream otherwise. Taking the front outcome is fine because an empty
    // target list has already ended the command.
    const bool batch = o.all || o.devices.size() > 1;
    if (o.json) {
        // The report says it all.
    } else if (batch) {
        PrintSummary(console, targets, outcomes, "match");
    } else {
        (outcomes.front().ok ? console.out : console.err) << Safe(outcomes.front().message) << '\n';
    }
    return set.Finish(ok ? EXIT_DONE : EXIT_FAILED, console);
}

}  // namespace tarvex::cli::detail
