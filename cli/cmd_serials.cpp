#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/cmd_job.h"
#include "job/job_log.h"
#include "job/serials.h"

namespace tarvex::cli {

namespace {

using Json = nlohmann::ordered_json;

Json RangeJson(const IssuedRange& issued) {
    Json json = Json::object();
    json["line"] = issued.line;
    json["time"] = issued.time;
    json["device"] = issued.device;
    json["file"] = issued.file;
    json["job_file"] = issued.jobFile.empty() ? Json(nullptr) : Json(issued.jobFile);
    json["ok"] = issued.ok;
    // The group it is listed in names the slot.
    const Json range = SerialRangeJsonValue(issued.range);
    for (const auto& item : range.items()) {
        if (item.key() != "address" && item.key() != "width") {
            json[item.key()] = item.value();
        }
    }
    return json;
}

// What the log's ranges are, each with the overlaps it is in.
struct SerialsView {
    const IssuedRanges& read;
    SerialsReport report;
    std::vector<std::vector<const RangeOverlap*>> overlapsOf;

    explicit SerialsView(const IssuedRanges& ranges)
        : read(ranges),
          report(ReportIssuedRanges(ranges.ranges)),
          overlapsOf(ranges.ranges.size()) {
        for (const RangeOverlap& o : report.overlaps) {
            overlapsOf[o.newer].push_back(&o);
            overlapsOf[o.older].push_back(&o);
        }
    }
    const IssuedRange& Other(const RangeOverlap& o, size_t self) const {
        return read.ranges[o.newer == self ? o.older : o.newer];
    }
};

void AddSerialsJson(const SerialsView& view, Json& out) {
    out["bad_lines"] = view.read.badLines;
    out["groups"] = Json::array();
    for (const SerialGroup& group : view.report.groups) {
        Json g = Json::object();
        g["address"] = group.address;
        g["width"] = group.width;
        g["ranges"] = Json::array();
        for (size_t index : group.ranges) {
            Json r = RangeJson(view.read.ranges[index]);
            r["overlaps"] = Json::array();
            for (const RangeOverlap* o : view.overlapsOf[index]) {
                r["overlaps"].push_back(view.Other(*o, index).line);
            }
            g["ranges"].push_back(std::move(r));
        }
        out["groups"].push_back(std::move(g));
    }
    out["overlaps"] = Json::array();
    for (const RangeOverlap& o : view.report.overlaps) {
        out["overlaps"].push_back(Json{{"newer_line", view.read.ranges[o.newer].line},
                                       {"older_line", view.read.ranges[o.older].line},
                                       {"value", o.value}});
    }
}

void PrintSerials(const SerialsView& view, const std::string& log, std::ostream& out) {
    using detail::Safe;
    const IssuedRanges& read = view.read;
    if (view.report.groups.empty()) {
        out << "no serial numbers issued in " << Safe(log) << '\n';
    }
    for (const SerialGroup& group : view.report.groups) {
        out << "rolling code at " << Hex32Upper(group.address) << ", " << int(group.width)
            << (group.width == 1 ? " byte" : " bytes") << ":\n";
        for (size_t index : group.ranges) {
            const IssuedRange& r = read.ranges[index];
            out << "  " << Safe(r.time) << "  " << Safe(r.device) << "  "
                << SerialRangeText(r.range) << "  " << Safe(r.file);
            if (!r.jobFile.empty()) {
                out << "  (job " << Safe(r.jobFile) << ")";
            }
            if (!r.ok) {
                out << "  [failed]";
            }
            out << '\n';
            for (const RangeOverlap* o : view.overlapsOf[index]) {
                const IssuedRange& with = view.Other(*o, index);
                out << "    OVERLAP with " << Safe(with.time) << " " << Safe(with.device) << " "
                    << SerialRangeText(with.range) << " (log line " << with.line << "), from "
                    << o->value << '\n';
            }
        }
    }
    const size_t overlaps = view.report.overlaps.size();
    out << read.ranges.size() << (read.ranges.size() == 1 ? " range, " : " ranges, ") << overlaps
        << (overlaps == 1 ? " overlap" : " overlaps");
    if (read.badLines > 0) {
        out << "; " << read.badLines << " unreadable log lines skipped";
    }
    out << '\n';
}

}  // namespace

int RunSerials(const CliOptions& o, const Console& console) {
    std::string log = o.log;
    const bool json = o.json;
    Json out = detail::Report(Command::Serials).Top();
    const auto finish = [&](int code) {
        if (json) {
            out["ok"] = code == EXIT_DONE;
            console.out << out.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
        }
        return code;
    };
    if (log.empty()) {
        log = DefaultJobLogPath();
    }
    if (log.empty()) {
        out["error"] = "no job log: no home folder found (--log FILE names one)";
        if (!json) {
            console.err << out["error"].get<std::string>() << '\n';
        }
        return finish(EXIT_LOAD_FAILED);
    }
    out["log"] = log;
    const IssuedRanges read = ReadIssuedRanges(log);
    // Nothing issued and nothing to read are two answers: a wrong --log must
    // not pass for a clean line.
    if (read.missing || !read.warning.empty()) {
        const std::string error = read.missing ? "no job log at " + log : read.warning;
        out["error"] = error;
        if (!json) {
            console.err << detail::Safe(error) << '\n';
        }
        return finish(EXIT_LOAD_FAILED);
    }
    const SerialsView view(read);
    const size_t overlaps = view.report.overlaps.size();
    const int code = overlaps == 0 ? EXIT_DONE : EXIT_OVERLAPS;
    if (code == EXIT_OVERLAPS) {
        out["error"] = std::to_string(overlaps) + (overlaps == 1 ? " overlap" : " overlaps") +
                       ": serial numbers issued more than once";
    }
    if (json) {
        AddSerialsJson(view, out);
    } else {
        PrintSerials(view, log, console.out);
    }
    return finish(code);
}

}  // namespace tarvex::cli
