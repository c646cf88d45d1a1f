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

using Json = nlohmann::ordered_json;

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
              const Console& console) {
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

int JobNew(const std::vector<std::string>& args, const Console& console) {
    if (args.size() < 2) {
        console.err << "job new: expected FILE.tarvexjob IMAGE\n" << JOB_USAGE;
        return EXIT_FAILED;
    }
    const std::string& path = args[0];
    // The download's own parser checks the options, so a job takes exactly
    // what a download would.
    std::vector<std::string> download{"download", args[1]};
    download.insert(download.end(), args.begin() + 2, args.end());
    const ParseOutcome parsed = ParseCommandLine(download);
    if (parsed.kind != ParseOutcome::Kind::Run) {
        (parsed.kind == ParseOutcome::Kind::Help ? console.out : console.err) << parsed.text;
        return parsed.exitCode;
    }
    const CliOptions& o = parsed.options;
    detail::Report report(std::nullopt);  // job commands print text only
    const std::optional<detail::LoadedFile> image = detail::LoadFile(o, console, report);
    if (!image) {
        return EXIT_LOAD_FAILED;
    }
    const std::optional<int32_t> count = CountLimitOf(o.panel);
    const SerialPlanResult plan = PlanSerials(o.rolling, count, 1);
    if (!plan.Ok()) {
        console.err << "job new: " << plan.message << '\n';
        return EXIT_FAILED;
    }
    if (plan.plan.enabled && o.rolling.step != 0 && !count) {
        console.err << "job new: a rolling code with step " << o.rolling.step
                    << " in a job file needs a count limit (--count), so that each run can "
                       "start past the one before\n";
        return EXIT_FAILED;
    }
    const SlotCheck slot =
        CheckRollingSlot(o.rolling, image->data(), image->length, image->loadAddress);
    if (!slot.Ok()) {
        console.err << "job new: " << slot.message << '\n';
        return EXIT_FAILED;
    }
    JobFile job;
    std::string error;
    if (!PinImage(path, o.file, job, error)) {
        console.err << error << '\n';
        return EXIT_LOAD_FAILED;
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
        console.err << error << '\n';
        return EXIT_FAILED;
    }
    PrintJob(path, job, "matches", console);
    return EXIT_DONE;
}

int JobShow(const std::vector<std::string>& args, const Console& console) {
    bool json = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) {
        console.err << "job show: expected one FILE.tarvexjob\n" << JOB_USAGE;
        return EXIT_FAILED;
    }
    const std::string& path = files[0];
    std::string error;
    const std::optional<JobFile> job = ReadJobFile(path, error);
    if (!job) {
        console.err << error << '\n';
        return EXIT_FAILED;
    }
    std::string pinError;
    const bool matches = CheckImagePin(path, *job, pinError);
    if (json) {
        Json out = Json::parse(JobFileText(*job));
        out["job_file"] = path;
        out["image_resolved"] = JobImagePath(path, *job);
        out["image_matches"] = matches;
        out["image_problem"] = matches ? Json(nullptr) : Json(pinError);
        out["next_range"] = NextRangeText(*job);
        console.out << out.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    } else {
        PrintJob(path, *job, matches ? "matches" : pinError, console);
    }
    return EXIT_DONE;
}

int JobRepin(const std::vector<std::string>& given, const Console& console) {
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
            console.err << (error.empty() ? std::string("--address: expected ADDR") : error)
                        << '\n';
            return EXIT_FAILED;
        }
    }
    if (args.empty() || args.size() > 2) {
        console.err << "job repin: expected FILE.tarvexjob [IMAGE] [--address ADDR]\n" << JOB_USAGE;
        return EXIT_FAILED;
    }
    if (!RepinJobFile(args[0], args.size() == 2 ? args[1] : std::string(), error, address)) {
        console.err << error << '\n';
        return EXIT_FAILED;
    }
    const std::optional<JobFile> job = ReadJobFile(args[0], error);
    if (!job) {
        console.err << error << '\n';
        return EXIT_FAILED;
    }
    PrintJob(args[0], *job, "matches", console);
    return EXIT_DONE;
}

}  // namespace

int RunJob(const std::vector<std::string>& args, const Console& console) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? console.err : console.out) << JOB_USAGE;
        return args.empty() ? EXIT_FAILED : EXIT_DONE;
    }
    const std::string& action = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (action != "show") {
        rest.erase(std::remove(rest.begin(), rest.end(), "--json"), rest.end());
    }
    if (action == "new") {
        return JobNew(rest, console);
    }
    if (action == "show") {
        return JobShow(rest, console);
    }
    if (action == "repin") {
        return JobRepin(rest, console);
    }
    console.err << "job: unknown action " << action << '\n' << JOB_USAGE;
    return EXIT_FAILED;
}

}  // namespace tarvex::cli
