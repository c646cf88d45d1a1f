#include "job/job_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "job/serial_range_json.h"
#include "platform/local_time.h"
#include "platform/log_append.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json OrNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json();
}

Json OptionsJson(const PanelOptions& panel) {
    return Json{{"flags", panel.Flags()},        {"read_protect", panel.readProtect},
                {"verify", panel.verify},        {"restart", panel.restart},
                {"full_erase", panel.fullErase}, {"count_limit", panel.countLimit},
                {"lock_chip", panel.lockChip}};
}

Json RollingJson(const RollingCodeSettings& rolling) {
    return Json{{"enabled", (rolling.flags & ROLLING_ENABLED) != 0},
                {"address", rolling.address},
                {"initial", rolling.initialValue},
                {"step", rolling.step},
                {"width", (rolling.format & 3) + 1},
                {"order", (rolling.format & 4) != 0 ? "be" : "le"}};
}

// One line; names that are not UTF-8 still give JSON that parses.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// An unset result makes JobLogLine leave out the "serials" key altogether.
std::optional<SerialRange> LoggedSerials(const SerialPlan& plan, int k) {
    if (!plan.enabled) {
        return std::nullopt;
    }
    return plan.RangeFor(k);
}

std::string SerialRangeJson(const SerialRange& range) {
    return Dump(SerialRangeValuesJson(range));
}

std::string JobLogLine(const JobLogEntry& e) {
    Json json;
    json["time"] = e.time;
    json["kind"] = e.kind;
    json["device"] = e.device;
    json["identity"] = e.identity.empty() ? Json() : Json(e.identity);
    json["version"] = OrNull(e.version);
    json["firmware_version"] = OrNull(e.firmwareVersion);
    json["file"] = e.file.empty() ? Json() : Json(e.file);
    json["sha256"] = e.sha256.empty() ? Json() : Json(e.sha256);
    json["load_address"] = OrNull(e.loadAddress);
    json["length"] = OrNull(e.length);
    json["crc32"] = OrNull(e.crc);
    // A series the list has no entry for (none selected: 0xFF) goes as its number.
    if (e.series && *e.series < SERIES_COUNT) {
        json["series"] = SERIES_NAMES[*e.series];
    } else {
        json["series"] = OrNull(e.series);
    }
    if (e.options) {
        json["options"] = OptionsJson(*e.options);
        json["count_limit"] = ParseDecimalSaturating(e.options->countText);
    } else {
        json["options"] = nullptr;
        json["count_limit"] = nullptr;
    }
    json["rolling"] = e.rolling ? RollingJson(*e.rolling) : Json();
    // Left out when unset, so that lines of other kinds look as they always have.
    if (e.serials) {
        json["serials"] = SerialRangeValuesJson(*e.serials);
    }
    if (!e.jobFile.empty()) {
        json["job_file"] = e.jobFile;
    }
    if (!e.overlaps.empty()) {
        json["overlap_allowed"] = true;
        Json& list = json["overlaps"] = Json::array();
        for (const JobLogEntry::Overlap& o : e.overlaps) {
            Json item = SerialRangeValuesJson(o.range);
            item["ledger_range"] = o.ledgerRange;
            item["time"] = o.time;
            item["station"] = o.station;
            item["device"] = o.device;
            item["file"] = o.file;
            item["value"] = o.value;
            list.push_back(std::move(item));
        }
    }
    if (e.ledger) {
        json["ledger"] = e.ledger->location;
        json["ledger_range"] = e.ledger->range;
        json["outcome"] = e.ledger->outcome;
        json["may_hold"] = e.ledger->mayHold;
    }
    json["ok"] = e.ok;
    json["message"] = e.message;
    return Dump(json);
}

std::string DefaultJobLogPath() {
    // Read as wide text on Windows: a user name in Chinese would not survive
    // the ANSI code page.
    const std::filesystem::path directory = UserStateDirectory();
    // Without the check, an empty directory would give the bare relative name "jobs.jsonl", and
    // the log would land in the working directory.
    return directory.empty() ? std::string() : Utf8FromPath(directory / "jobs.jsonl");
}

std::string IsoLocalTime(const std::tm& local, long utcOffsetSeconds) {
    const long minutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, utcOffsetSeconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

std::string JobLogTimeNow() {
    std::tm local{};
    long offset = 0;
    LocalTimeAndOffsetNow(local, offset);
    return IsoLocalTime(local, offset);
}

bool AppendLogLine(const std::string& path, const std::string& line, std::string& error) {
    return AppendWholeLine(path, line, error);
}

// When the log is off, this returns before the entry is formatted and leaves `error` untouched.
bool JobLog::Append(const JobLogEntry& entry, std::string& error) const {
    if (!Enabled()) {
        return true;
    }
    return AppendWholeLine(m_path, JobLogLine(entry), error);
}

}  // namespace tarvex
