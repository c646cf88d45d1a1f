#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/cmd_job.h"
#include "download/run_ledger.h"
#include "image/image_file.h"
#include "job/job_file.h"
#include "job/serial_plan.h"
#include "ledger/ledger_rules.h"

namespace tarvex::cli {

namespace {

using JobJson = nlohmann::ordered_json;

// What a job command prints: the text, or with --json the one object whose
// keys are the same for every action and outcome (docs/cli-json.md).
class JobOutput {
  public:
    JobOutput(const Console& console, bool json)
        : m_console(console), m_json(json), m_top(detail::Report(Command::Job).Top()) {}
    bool Json() const { return m_json; }
    JobJson& Top() { return m_top; }
    // Says why the command stops (the first reason is kept).
    int Refuse(int code, const std::string& error) {
        if (m_top["error"].is_null()) {
            m_top["error"] = error;
        }
        if (!m_json) {
            m_console.err << detail::Safe(error) << '\n';
        }
        return code;
    }
    int Finish(int code) {
        if (m_json) {
            m_top["ok"] = code == EXIT_DONE;
            m_console.out << m_top.dump(-1, ' ', false, JobJson::error_handler_t::replace) << '\n';
        }
        return code;
    }

  private:
    const Console& m_console;
    bool m_json;
    JobJson m_top;
};

// The serial numbers one programmer of the next run gets.
std::string NextRangeText(const JobFile& job) {
    if ((job.rolling.flags & ROLLING_ENABLED) == 0) {
        return "no rolling code";
    }
    RollingCodeSettings next = job.rolling;
    // With step 0 the number does not move from run to run, so nextSerial is left aside and the
    // initial value stands.
    if (job.rolling.step != 0) {
        // nextSerial can lie outside what initialValue holds. At 2147483648, one past the largest
        // 32-bit value, the cast below would give a wrong number, so the series is reported as
        // used up.
        if (job.nextSerial < std::numeric_limits<int32_t>::min() ||
            job.nextSerial > std::numeric_limits<int32_t>::max()) {
            return "used up (next_serial " + std::to_string(job.nextSerial) + ")";
        }
        next.initialValue = int32_t(job.nextSerial);
    }
    // Plans a single programmer, enough to show where the run starts; the text says how the others
    // follow.
    const SerialPlanResult plan = PlanSerials(next, job.CountLimit(), 1);
    if (!plan.Ok()) {
        return "none: " + plan.message;
    }
    return SerialRangeText(plan.plan.RangeFor(0)) + " (programmer 1; each further one the next " +
           std::to_string(job.CountLimit().value_or(0)) + ")";
}

// Joins the names of the options that are on. The erase kind is added either way, so the text is
// never empty: verify alone gives "verify, sector erase".
std::string OptionsText(const PanelOptions& o) {
    std::string text;
    const auto add = [&text](bool on, const char* name) {
        if (on) {
            text += text.empty() ? name : std::string(", ") + name;
        }
    };
    add(o.readProtect, "read protection");
    add(o.verify, "verify");
    add(o.restart, "restart");
    add(true, o.fullErase ? "whole-chip erase" : "sector erase");
    add(o.lockChip, "lock chip");
    return text;
}

// Where the job's next run starts by the serial ledger (the ledger's cursor
// for its id, where it is further on than the file's next_serial); none
// when the ledger has none for it, or there is no ledger yet.
std::optional<int64_t> LedgerNextSerial(const CliOptions& o, const JobFile& job) {
    if (job.id.empty() || (job.rolling.flags & ROLLING_ENABLED) == 0 || job.rolling.step == 0) {
        return std::nullopt;
    }
    RunLedgerOpen opened =
        OpenRunLedger(o.ledger.empty() ? job.ledger : o.ledger, o.simulate, false);
    std::optional<int64_t> cursor;
    if (!opened.opened.ledger || !opened.opened.ledger->JobCursor(job.id, cursor).Ok() || !cursor) {
        return std::nullopt;
    }
    return RunStart(job.rolling, job.nextSerial, cursor);
}

void PrintJob(const CliOptions& o, const std::string& path, const JobFile& given,
              const std::string& pin, const Console& console, JobOutput& out) {
    const std::optional<int64_t> ledgerNext = LedgerNextSerial(o, given);
    JobFile job = given;
    if (ledgerNext) {
        job.nextSerial = *ledgerNext;
    }
    if (out.Json()) {
        out.Top()["ledger_next_serial"] = ledgerNext ? JobJson(*ledgerNext) : JobJson(nullptr);
        JobJson& top = out.Top();
        top["job"] = JobJson::parse(JobFileText(job));
        top["image_resolved"] = JobImagePath(path, job);
        top["image_matches"] = pin == "matches";
        top["image_problem"] = pin == "matches" ? JobJson(nullptr) : JobJson(pin);
        top["next_range"] = NextRangeText(job);
        return;
    }
    detail::Rows rows{
        {"job", path},
        {"image", JobImagePath(path, job)},
        {"pinned", std::to_string(job.imageSize) + " bytes, SHA-256 " + job.imageSha256},
        {"image now", pin},
        {"address", job.binAddress ? Hex32(*job.binAddress) : std::string("from the HEX file")},
        {"series", job.series ? SERIES_NAMES[*job.series] : "as the programmer has it"},
        {"options", OptionsText(job.options)},
        {"count limit", job.CountLimit() ? std::to_string(*job.CountLimit()) : "none"},
    };
    if ((job.rolling.flags & ROLLING_ENABLED) != 0) {
        const SerialRange r = SerialRangeOf(job.rolling, std::nullopt);
        rows.emplace_back("rolling code", Hex32(r.address) + ", " + std::to_string(r.width) +
                                              " bytes " + (r.bigEndian ? "be" : "le") + ", step " +
                                              std::to_string(r.step));
        rows.emplace_back("next serial", ledgerNext && *ledgerNext != given.nextSerial
                                             ? std::to_string(*ledgerNext) +
                                                   " (by the serial ledger; the file says " +
                                                   std::to_string(given.nextSerial) + ")"
                                             : std::to_string(job.nextSerial));
    }
    rows.emplace_back("next run", NextRangeText(job));
    if (!job.ledger.empty()) {
        rows.emplace_back("ledger", job.ledger);
    }
    detail::PrintRows(console.out, rows);
}

int JobNew(const CliOptions& o, const Console& console, JobOutput& out) {
    const std::string& path = o.jobPath;
    detail::Report report(std::nullopt);
    const std::optional<detail::LoadedFile> image = detail::LoadFile(o, console, report);
    out.Top()["reason"] = report.Top()["reason"];
    out.Top()["line"] = report.Top()["line"];
    if (!image) {
        // LoadFile has said why on stderr already.
        out.Top()["error"] = report.Top()["error"];
        return EXIT_LOAD_FAILED;
    }
    const std::optional<int32_t> count = CountLimitOf(o.panel);
    const SerialPlanResult plan = PlanSerials(o.rolling, count, 1);
    if (!plan.Ok()) {
        return out.Refuse(EXIT_FAILED, "job new: " + plan.message);
    }
    if (plan.plan.enabled && o.rolling.step != 0 && !count) {
        return out.Refuse(EXIT_FAILED, "job new: a rolling code with step " +
                                           std::to_string(o.rolling.step) +
                                           " in a job file needs a count limit (--count), so "
                                           "that each run can start past the one before");
    }
    const SlotCheck slot =
        CheckRollingSlot(o.rolling, image->data(), image->length, image->loadAddress);
    if (!slot.Ok()) {
        return out.Refuse(EXIT_FAILED, "job new: " + slot.message);
    }
    JobFile job;
    std::string error;
    if (!PinImage(path, o.file, job, error)) {
        return out.Refuse(EXIT_LOAD_FAILED, error);
    }
    if (image->type == ImageType::Bin) {
        job.binAddress = o.binAddress;
    }
    if (o.seriesGiven) {
        job.series = o.series;
    }
    job.options = o.panel;
    job.rolling = o.rolling;
    job.nextSerial = o.rolling.initialValue;
    // --ledger with job new: every copy of the job records its numbers there.
    // A password never goes into the file.
    if (!o.ledger.empty()) {
        job.ledger = RedactedLocation(o.ledger);
        if (LocationHasPassword(o.ledger) && !out.Json()) {
            console.err << "note: the ledger's password is not kept in the job file; give it "
                           "through PGPASSWORD or the pgpass file on each station\n";
        }
    }
    if (!WriteNewJobFile(path, job, error)) {
        return out.Refuse(EXIT_FAILED, error);
    }
    PrintJob(o, path, job, "matches", console, out);
    return EXIT_DONE;
}

int JobShow(const CliOptions& o, const Console& console, JobOutput& out) {
    const std::string& path = o.jobPath;
    std::string error;
    const std::optional<JobFile> job = ReadJobFile(path, error);
    if (!job) {
        return out.Refuse(EXIT_FAILED, error);
    }
    std::string pinError;
    const bool matches = CheckImagePin(path, *job, pinError);
    PrintJob(o, path, *job, matches ? "matches" : pinError, console, out);
    return EXIT_DONE;
}

int JobRepin(const CliOptions& o, const Console& console, JobOutput& out) {
    std::string error;
    if (!RepinJobFile(o.jobPath, o.file, error, o.repinAddress)) {
        return out.Refuse(EXIT_FAILED, error);
    }
    const std::optional<JobFile> job = ReadJobFile(o.jobPath, error);
    if (!job) {
        return out.Refuse(EXIT_FAILED, error);
    }
    PrintJob(o, o.jobPath, *job, "matches", console, out);
    return EXIT_DONE;
}

}  // namespace

int RunJob(const CliOptions& o, const Console& console) {
    JobOutput out(console, o.json);
    out.Top()["action"] = JobActionName(*o.jobAction);
    out.Top()["job_file"] = o.jobPath;
    switch (*o.jobAction) {
        case JobAction::New:
            return out.Finish(JobNew(o, console, out));
        case JobAction::Show:
            return out.Finish(JobShow(o, console, out));
        case JobAction::Repin:
            return out.Finish(JobRepin(o, console, out));
    }
    return EXIT_FAILED;
}

}  // namespace tarvex::cli
