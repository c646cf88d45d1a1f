#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/cmd_job.h"
#include "image/image_file.h"
#include "job/job_file.h"
#include "job/serial_plan.h"

namespace tarvex::cli {

namespace {

using JobJson = nlohmann::ordered_json;

constexpr const char* JOB_USAGE =
    "Usage:\n"
    "  tarvex-cli job new FILE.tarvexjob IMAGE [download options]\n"
    "      Keep a job as a file: the image (pinned by SHA-256 and size) and the\n"
    "      download options (--series, --count, --rolling, --address, ...).\n"
    "  tarvex-cli job show FILE.tarvexjob [--json]\n"
    "      The job, whether its image is still the one saved, and where the\n"
    "      next run's serial numbers start.\n"
    "  tarvex-cli job repin FILE.tarvexjob [IMAGE] [--address ADDR]\n"
    "      Take the image as it is now (or another one) for the job, on purpose;\n"
    "      a BIN image that the job did not have needs its start address.\n";

// --address as the download takes it: "0x" and up to 8 hexadecimal digits.
std::optional<uint32_t> ParseAddress(const std::string& text, std::string& error) {
    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = prefixed ? text.substr(2) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        error = "--address: not a hexadecimal number: \"" + text + "\"";
        return std::nullopt;
    }
    if (digits.size() > 8) {
        error = std::string("--address: ") + MSG_ADDRESS_RANGE;
        return std::nullopt;
    }
    return uint32_t(std::stoul(digits, nullptr, 16));
}

// What a job command prints: the text, or with --json the one object whose
// keys are the same for every action and outcome (docs/cli-json.md).
class JobOutput {
  public:
    JobOutput(const Console& console, bool json) : m_console(console), m_json(json) {
        m_top["command"] = "job";
        m_top["ok"] = false;
        m_top["error"] = nullptr;
        for (const char* key : {"action", "job_file", "reason", "line", "job", "image_resolved",
                                "image_matches", "image_problem", "next_range"}) {
            m_top[key] = nullptr;
        }
    }
    bool Json() const { return m_json; }
    JobJson& Top() { return m_top; }
    // Says why the command stops (the first reason is kept); `usage` follows
    // it on a terminal.
    int Refuse(int code, const std::string& error, const char* usage = nullptr) {
        if (m_top["error"].is_null()) {
            m_top["error"] = error;
        }
        if (!m_json) {
            m_console.err << detail::Safe(error) << '\n' << (usage != nullptr ? usage : "");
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
    if (job.rolling.step != 0) {
        if (job.nextSerial < std::numeric_limits<int32_t>::min() ||
            job.nextSerial > std::numeric_limits<int32_t>::max()) {
            return "used up (next_serial " + std::to_string(job.nextSerial) + ")";
        }
        next.initialValue = int32_t(job.nextSerial);
    }
    const SerialPlanResult plan = PlanSerials(next, job.CountLimit(), 1);
    if (!plan.Ok()) {
        return "none: " + plan.message;
    }
    return SerialRangeText(plan.plan.RangeFor(0)) + " (programmer 1; each further one the next " +
           std::to_string(job.CountLimit().value_or(0)) + ")";
}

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

void PrintJob(const std::string& path, const JobFile& job, const std::string& pin,
              const Console& console, JobOutput& out) {
    if (out.Json()) {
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
        {"address",
         job.binAddress ? detail::Hex32(*job.binAddress) : std::string("from the HEX file")},
        {"series", job.series ? SERIES_NAMES[*job.series] : "as the programmer has it"},
        {"options", OptionsText(job.options)},
        {"count limit", job.CountLimit() ? std::to_string(*job.CountLimit()) : "none"},
    };
    if ((job.rolling.flags & ROLLING_ENABLED) != 0) {
        const SerialRange r = SerialRangeOf(job.rolling, std::nullopt);
        rows.emplace_back("rolling code",
                          detail::Hex32(r.address) + ", " + std::to_string(r.width) + " bytes " +
                              (r.bigEndian ? "be" : "le") + ", step " + std::to_string(r.step));
        rows.emplace_back("next serial", std::to_string(job.nextSerial));
    }
    rows.emplace_back("next run", NextRangeText(job));
    detail::PrintRows(console.out, rows);
}

int JobNew(const std::vector<std::string>& args, const Console& console, JobOutput& out) {
    if (args.size() < 2) {
        return out.Refuse(EXIT_FAILED, "job new: expected FILE.tarvexjob IMAGE", JOB_USAGE);
    }
    const std::string& path = args[0];
    // The download's own parser checks the options, so a job takes exactly
    // what a download would.
    std::vector<std::string> download{"download", args[1]};
    download.insert(download.end(), args.begin() + 2, args.end());
    const ParseOutcome parsed = ParseCommandLine(download);
    if (parsed.kind == ParseOutcome::Kind::Help) {
        console.out << parsed.text;
        return parsed.exitCode;
    }
    if (parsed.kind == ParseOutcome::Kind::Error) {
        return out.Refuse(parsed.exitCode, parsed.text);
    }
    CliOptions o = parsed.options;
    o.json = out.Json();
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
    if (!WriteNewJobFile(path, job, error)) {
        return out.Refuse(EXIT_FAILED, error);
    }
    PrintJob(path, job, "matches", console, out);
    return EXIT_DONE;
}

int JobShow(const std::vector<std::string>& args, const Console& console, JobOutput& out) {
    if (args.size() != 1) {
        return out.Refuse(EXIT_FAILED, "job show: expected one FILE.tarvexjob", JOB_USAGE);
    }
    const std::string& path = args[0];
    std::string error;
    const std::optional<JobFile> job = ReadJobFile(path, error);
    if (!job) {
        return out.Refuse(EXIT_FAILED, error);
    }
    std::string pinError;
    const bool matches = CheckImagePin(path, *job, pinError);
    PrintJob(path, *job, matches ? "matches" : pinError, console, out);
    return EXIT_DONE;
}

int JobRepin(const std::vector<std::string>& given, const Console& console, JobOutput& out) {
    std::vector<std::string> args;
    std::optional<uint32_t> address;
    std::string error;
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i] != "--address") {
            args.push_back(given[i]);
            continue;
        }
        address = i + 1 < given.size() ? ParseAddress(given[++i], error) : std::nullopt;
        if (!address) {
            return out.Refuse(EXIT_FAILED,
                              error.empty() ? std::string("--address: expected ADDR") : error);
        }
    }
    if (args.empty() || args.size() > 2) {
        return out.Refuse(EXIT_FAILED,
                          "job repin: expected FILE.tarvexjob [IMAGE] [--address ADDR]", JOB_USAGE);
    }
    if (!RepinJobFile(args[0], args.size() == 2 ? args[1] : std::string(), error, address)) {
        return out.Refuse(EXIT_FAILED, error);
    }
    const std::optional<JobFile> job = ReadJobFile(args[0], error);
    if (!job) {
        return out.Refuse(EXIT_FAILED, error);
    }
    PrintJob(args[0], *job, "matches", console, out);
    return EXIT_DONE;
}

}  // namespace

int RunJob(const std::vector<std::string>& given, const Console& console) {
    std::vector<std::string> args = given;
    const auto json = std::remove(args.begin(), args.end(), "--json");
    JobOutput out(console, json != args.end());
    args.erase(json, args.end());
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        console.out << JOB_USAGE;
        return EXIT_DONE;
    }
    if (args.empty()) {
        return out.Finish(out.Refuse(EXIT_FAILED, "job: expected new, show or repin", JOB_USAGE));
    }
    const std::string& action = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    using Action = int (*)(const std::vector<std::string>&, const Console&, JobOutput&);
    const std::pair<const char*, Action> actions[] = {
        {"new", JobNew}, {"show", JobShow}, {"repin", JobRepin}};
    for (const auto& [name, run] : actions) {
        if (action == name) {
            out.Top()["action"] = name;
            if (!rest.empty()) {
                out.Top()["job_file"] = rest.front();
            }
            return out.Finish(run(rest, console, out));
        }
    }
    return out.Finish(out.Refuse(EXIT_FAILED, "job: unknown action " + action, JOB_USAGE));
}

}  // namespace tarvex::cli
