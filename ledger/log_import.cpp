#include "ledger/log_import.h"

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "job/serials.h"
#include "job/sha256.h"
#include "ledger/station_name.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

using nlohmann::json;

// Far beyond any line the log writes; a longer one is no line of it.
constexpr size_t LINE_MAX_BYTES = 64 * 1024;

std::string StringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int64_t> IntegerMember(const json& object, const char* key, int64_t low,
                                     int64_t high) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        return value <= uint64_t(high) ? std::optional<int64_t>(int64_t(value)) : std::nullopt;
    }
    const int64_t value = it->get<int64_t>();
    return value >= low && value <= high ? std::optional<int64_t>(value) : std::nullopt;
}

constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

enum class Older { None, Range, Garbled };

// A download line from before "serials": its programmer's record settings
// and the count limit of its options.
Older OlderRange(const json& entry, SerialRange& out) {
    const auto rolling = entry.find("rolling");
    if (rolling == entry.end() || rolling->is_null()) {
        return Older::None;
    }
    if (!rolling->is_object()) {
        return Older::Garbled;
    }
    const auto enabled = rolling->find("enabled");
    if (enabled == rolling->end() || !enabled->is_boolean()) {
        return Older::Garbled;
    }
    if (!enabled->get<bool>()) {
        return Older::None;
    }
    const auto address = IntegerMember(*rolling, "address", 0, 0xFFFFFFFF);
    const auto initial = IntegerMember(*rolling, "initial", I32_MIN, I32_MAX);
    const auto step = IntegerMember(*rolling, "step", I32_MIN, I32_MAX);
    const auto width = IntegerMember(*rolling, "width", 1, 4);
    const std::string order = StringMember(*rolling, "order");
    if (!address || !initial || !step || !width || (order != "le" && order != "be")) {
        return Older::Garbled;
    }
    std::optional<int64_t> count;
    const auto options = entry.find("options");
    if (options != entry.end() && options->is_object()) {
        const auto limited = options->find("count_limit");
        if (limited == options->end() || !limited->is_boolean()) {
            return Older::Garbled;
        }
        if (limited->get<bool>()) {
            count = IntegerMember(entry, "count_limit", 0, I32_MAX);
            if (!count) {
                return Older::Garbled;
            }
        }
    } else if (options != entry.end() && !options->is_null()) {
        return Older::Garbled;
    }
    RollingCodeSettings settings;
    settings.flags = ROLLING_ENABLED;
    settings.address = uint32_t(*address);
    settings.initialValue = int32_t(*initial);
    settings.step = int32_t(*step);
    settings.format = uint8_t((*width - 1) | (order == "be" ? 4 : 0));
    out = SerialRangeOf(settings, count);
    return Older::Range;
}

}  // namespace

LogLineKind ParseLogLine(std::string_view line, HistoryRange& out) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
        return LogLineKind::Blank;
    }
    const json entry = json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) {
        return LogLineKind::Unreadable;
    }
    if (StringMember(entry, "kind") != "download") {
        return LogLineKind::NoRange;
    }
    LedgerRange& range = out.range;
    range = LedgerRange{};
    const auto serials = entry.find("serials");
    if (serials != entry.end() && !serials->is_null()) {
        // The log's own reader of the member, so that both agree on what is garbled.
        const IssuedRanges issued = ParseIssuedRanges(line);
        if (issued.badLines > 0 || issued.ranges.size() != 1) {
            return LogLineKind::Unreadable;
        }
        range.range = issued.ranges.front().range;
    } else {
        switch (OlderRange(entry, range.range)) {
            case Older::None:
                return LogLineKind::NoRange;
            case Older::Garbled:
                return LogLineKind::Unreadable;
            case Older::Range:
                break;
        }
    }
    range.time = StringMember(entry, "time");
    range.programmer = StringMember(entry, "device");
    range.identity = StringMember(entry, "identity");
    range.file = StringMember(entry, "file");
    range.sha256 = StringMember(entry, "sha256");
    range.jobFile = StringMember(entry, "job_file");
    range.imported = true;
    out.recordedIn = StringMember(entry, "ledger");
    const auto ok = entry.find("ok");
    // A failed download's range counts too: it may have reached chips.
    if (ok != entry.end() && ok->is_boolean() && ok->get<bool>()) {
        range.outcome = RangeOutcome::Prepared;
        range.mayHold = true;
    } else {
        range.outcome = RangeOutcome::Failed;
    }
    Sha256 digest;
    digest.Update(line.data(), line.size());
    out.key = Sha256::Hex(digest.Finish());
    return LogLineKind::Range;
}

LogImport ImportJobLog(Ledger& ledger, const std::string& path, const std::string& givenStation,
                       const std::optional<std::string>& onlyRecordedIn, size_t batchLines) {
    LogImport result;
    // The log is this station's own unless told otherwise.
    const std::string station = StationOrHostName(givenStation);
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in.is_open()) {
        result.status = {LedgerError::Io, "cannot read the job log " + path};
        return result;
    }
    std::vector<HistoryRange> batch;
    const auto flush = [&]() {
        if (batch.empty() || !result.status.Ok()) {
            return;
        }
        result.status = ledger.RecordHistory(batch, result.counts);
        batch.clear();
    };
    std::string line;
    bool tooLong = false;
    const auto take = [&]() {
        ++result.lines;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        HistoryRange range;
        const LogLineKind kind = tooLong ? LogLineKind::Unreadable : ParseLogLine(line, range);
        if (kind == LogLineKind::Range && onlyRecordedIn && !range.recordedIn.empty() &&
            range.recordedIn != *onlyRecordedIn) {
            ++result.elsewhere;
        } else if (kind == LogLineKind::Range) {
            range.range.station = station;
            batch.push_back(std::move(range));
        } else if (kind == LogLineKind::NoRange) {
            ++result.withoutRange;
        } else if (kind == LogLineKind::Unreadable) {
            result.unreadable.push_back(result.lines);
        }
        line.clear();
        tooLong = false;
        if (result.lines % batchLines == 0) {
            flush();
        }
    };
    char buffer[64 * 1024];
    while (result.status.Ok() && in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                take();
            } else if (line.size() < LINE_MAX_BYTES) {
                line.push_back(buffer[i]);
            } else {
                tooLong = true;
            }
        }
    }
    if (in.bad()) {
        result.status = {LedgerError::Io, "cannot read the job log " + path + " to its end"};
        return result;
    }
    // A last line cut off before its line end.
    if (!line.empty() || tooLong) {
        take();
    }
    flush();
    return result;
}

}  // namespace tarvex
