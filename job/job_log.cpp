/*
 * Turns the outcome of a job into one JSON object and appends it as a line to the log file.
 * JobLogLine assembles the object from an entry the caller has filled in, with the options,
 * rolling code and serial range rendered as nested objects by their own helpers. JobLog holds just
 * a path, and an empty path means logging is off, so the empty result of DefaultJobLogPath gives a
 * disabled log when passed on.
 */
#include "job/job_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "job/json_text.h"

#include "platform/local_time.h"
#include "platform/log_append.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

// Widens to 64 bits so that words with the top bit set stay positive: 0x80000000 is passed on as
// 2147483648. An unset value stays unset.
std::optional<int64_t> Opt(const std::optional<uint32_t>& value) {
    return value ? std::optional<int64_t>(*value) : std::nullopt;
}

std::string OptionsJson(const PanelOptions& panel) {
    JsonObject json;
    json.Number("flags", panel.Flags())
        .Bool("read_protect", panel.readProtect)
        .Bool("verify", panel.verify)
        .Bool("restart", panel.restart)
        .Bool("full_erase", panel.fullErase)
        .Bool("count_limit", panel.countLimit)
        .Bool("lock_chip", panel.lockChip);
    return json.Text();
}

// The settings are written even when the rolling code is off. The format byte packs two things: 3
// gives width 4 and "le", 5 gives width 2 and "be".
std::string RollingJson(const RollingCodeSettings& rolling) {
    JsonObject json;
    json.Bool("enabled", (rolling.flags & ROLLING_ENABLED) != 0)
        .Number("address", rolling.address)
        .Number("initial", rolling.initialValue)
        .Number("step", rolling.step)
        .Number("width", (rolling.format & 3) + 1)
        .String("order", (rolling.format & 4) != 0 ? "be" : "le");
    return json.Text();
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
    JsonObject json;
    json.Number("address", range.address)
        .Number("width", range.width)
        .String("order", range.bigEndian ? "be" : "le")
        .Number("step", range.step)
        .Number("first", range.first)
        .Number("last", range.Last())
        .Number("count", range.count);
    return json.Text();
}

std::string JobLogLine(const JobLogEntry& e) {
    JsonObject json;
    json.String("time", e.time).String("kind", e.kind).String("device", e.device);
    json.Number("version", Opt(e.version)).Number("firmware_version", Opt(e.firmwareVersion));
    if (e.file.empty()) {
        json.Null("file");
    } else {
        json.String("file", e.file);
    }
    if (e.sha256.empty()) {
        json.Null("sha256");
    } else {
        json.String("sha256", e.sha256);
    }
    json.Number("load_address", Opt(e.loadAddress))
        .Number("length", Opt(e.length))
        .Number("crc32", Opt(e.crc));
    // A series the list has no entry for (none selected: 0xFF) goes as its number.
    if (e.series && *e.series < SERIES_COUNT) {
        json.String("series", SERIES_NAMES[*e.series]);
    } else if (e.series) {
        json.Number("series", *e.series);
    } else {
        json.Null("series");
    }
    if (e.options) {
        json.Raw("options", OptionsJson(*e.options));
        // This is the typed text as a number, written even when the option's own "count_limit" is
        // false, so a reader of the log has to look at both.
        json.Number("count_limit", ParseDecimalSaturating(e.options->countText));
    } else {
        json.Null("options").Null("count_limit");
    }
    if (e.rolling) {
        json.Raw("rolling", RollingJson(*e.rolling));
    } else {
        json.Null("rolling");
    }
    if (e.serials) {
        json.Raw("serials", SerialRangeJson(*e.serials));
    }
    if (!e.jobFile.empty()) {
        json.String("job_file", e.jobFile);
    }
    json.Bool("ok", e.ok).String("message", e.message);
    return json.Text();
}

std::string DefaultJobLogPath() {
    // Read as wide text on Windows: a user name in Chinese would not survive
    // the ANSI code page.
    const std::filesystem::path directory = UserStateDirectory();
    // Without the check, an empty directory would give the bare relative name "jobs.jsonl", and
    // the log would land in the working directory.
    return directory.empty() ? std::string() : Utf8FromPath(directory / "jobs.jsonl");
}

std::string JobLogTimeNow() {
    std::tm local{};
    LocalTimeNow(local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // "+0100" -> "+01:00", as ISO 8601 readers expect.
    const std::string iso = text;
    // The text ends in the four offset digits, so the colon goes before the last two characters: a
    // 24-character text is cut at 22.
    const size_t cut = iso.size() - 2;
    return iso.substr(0, cut) + ":" + iso.substr(cut);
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
