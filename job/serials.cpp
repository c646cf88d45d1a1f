#include "job/serials.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/paths.h"

namespace tarvex {

namespace {

using nlohmann::json;

constexpr int64_t INT32_LIMIT = std::numeric_limits<int32_t>::max();

std::string StringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing member, a wrong type, a fraction such as 4.0 and a number too large all come back as
// none. Without the unsigned test, a value above the int64 maximum would turn negative in the
// cast.
std::optional<int64_t> IntegerMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        if (value > uint64_t(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return int64_t(value);
    }
    return it->get<int64_t>();
}

bool InRange(const std::optional<int64_t>& value, int64_t low, int64_t high) {
    return value && *value >= low && *value <= high;
}

// The range of a log line's "serials" member; none when it is garbled.
std::optional<SerialRange> RangeFromJson(const json& serials) {
    if (!serials.is_object()) {
        return std::nullopt;
    }
    const auto address = IntegerMember(serials, "address");
    const auto width = IntegerMember(serials, "width");
    const auto step = IntegerMember(serials, "step");
    const auto first = IntegerMember(serials, "first");
    const std::string order = StringMember(serials, "order");
    // The bounds are tested on 64-bit values, before the casts below narrow them: a width of 260
    // would otherwise become 4.
    if (!InRange(address, 0, 0xFFFFFFFF) || !InRange(width, 1, 4) ||
        !InRange(step, std::numeric_limits<int32_t>::min(), INT32_LIMIT) ||
        !InRange(first, std::numeric_limits<int32_t>::min(), INT32_LIMIT) ||
        (order != "le" && order != "be")) {
        return std::nullopt;
    }
    SerialRange range;
    range.address = uint32_t(*address);
    range.width = uint8_t(*width);
    range.bigEndian = order == "be";
    range.step = int32_t(*step);
    range.first = int32_t(*first);
    const auto count = serials.find("count");
    // A missing or null count means no limit. One that is present but unusable makes the range
    // garbled, since reading it as none would make a limited range endless.
    if (count != serials.end() && !count->is_null()) {
        const auto n = IntegerMember(serials, "count");
        if (!InRange(n, 0, INT32_LIMIT)) {
            return std::nullopt;
        }
        range.count = *n;
    }
    return range;
}

// A range's values as an ascending run lo, lo + stride, ..., n of them, cut to
// the numbers a chip can hold (0 to the width's maximum); n is 0 when none.
struct Run {
    int64_t lo = 0;
    int64_t stride = 1;
    int64_t n = 0;
    // With n at 0 this lies below lo, so callers test n first.
    int64_t Hi() const { return lo + (n - 1) * stride; }
};

// Counts how many values fit from first onwards in the direction of the step, then lets a smaller
// count limit win. First 10, step -3 and no limit give room 10, n = 10 / 3 + 1 = 4 and lo = 10 - 3
// * 3 = 1: the run 1, 4, 7, 10.
Run RunOf(const SerialRange& range) {
    Run run;
    const int64_t first = range.first;
    const int64_t max = range.WidthMax();
    if (range.Empty() || first < 0 || first > max) {
        return run;
    }
    // One value, however many chips get it. The stride stays 1, because SharedSerial divides by
    // it.
    if (range.step == 0) {
        run.lo = first;
        run.n = 1;
        return run;
    }
    // Widened before the sign changes, because the negative of the smallest int32 does not fit an
    // int32.
    const int64_t stride = range.step > 0 ? range.step : -int64_t(range.step);
    const int64_t room = range.step > 0 ? max - first : first;
    int64_t n = room / stride + 1;
    if (range.count && *range.count < n) {
        n = *range.count;
    }
    run.stride = stride;
    run.n = n;
    run.lo = range.step > 0 ? first : first - (n - 1) * stride;
    return run;
}

// The % operator takes the sign of the value: -1 % 3 is -1, while this gives 2. The modulus must
// be above 0.
int64_t FloorMod(int64_t value, int64_t modulus) {
    const int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// x with (a * x) % m == 1, for a and m coprime (m >= 1).
int64_t Inverse(int64_t a, int64_t m) {
    int64_t oldR = FloorMod(a, m), r = m, oldS = 1, s = 0;
    // Extended Euclid: oldR stays equal to a * oldS modulo m, so once oldR is down to the gcd, 1,
    // oldS is the inverse. For a = 2 and m = 3 it ends at oldS = -1, which becomes 2. With m = 1
    // the result is 0.
    while (r != 0) {
        const int64_t q = oldR / r;
        std::tie(oldR, r) = std::make_pair(r, oldR - q * r);
        std::tie(oldS, s) = std::make_pair(s, oldS - q * s);
    }
    return FloorMod(oldS, m);
}

}  // namespace

IssuedRanges ParseIssuedRanges(std::string_view logText) {
    IssuedRanges result;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < logText.size()) {
        size_t end = logText.find('\n', start);
        if (end == std::string_view::npos) {
            end = logText.size();
        }
        std::string_view line = logText.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            continue;
        }
        // Parsed without exceptions: a broken line comes back as a discarded value, so it does not
        // hide the ranges after it.
        const json entry = json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object()) {
            ++result.badLines;
            continue;
        }
        const auto serials = entry.find("serials");
        if (StringMember(entry, "kind") != "download" || serials == entry.end() ||
            serials->is_null()) {
            continue;
        }
        const std::optional<SerialRange> range = RangeFromJson(*serials);
        if (!range) {
            ++result.badLines;
            continue;
        }
        IssuedRange issued;
        issued.line = lineNumber;
        issued.time = StringMember(entry, "time");
        issued.file = StringMember(entry, "file");
        issued.device = StringMember(entry, "device");
        issued.jobFile = StringMember(entry, "job_file");
        const auto ok = entry.find("ok");
        issued.ok = ok != entry.end() && ok->is_boolean() && ok->get<bool>();
        issued.range = *range;
        result.ranges.push_back(std::move(issued));
    }
    return result;
}

IssuedRanges ReadIssuedRanges(const std::string& logPath) {
    const std::filesystem::path path = PathFromUtf8(logPath);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        IssuedRanges none;
        none.missing = true;
        return none;
    }
    std::ifstream in;
    if (std::filesystem::is_regular_file(status)) {
        in.open(path, std::ios::binary);
    }
    std::ostringstream text;
    if (in.is_open()) {
        text << in.rdbuf();
    }
    if (!in.is_open() || in.bad()) {
        IssuedRanges result;
        result.warning =
            "cannot read the job log " + logPath + "; the serial numbers issued before are unknown";
        return result;
    }
    return ParseIssuedRanges(text.str());
}

std::optional<SerialSpan> SpanOf(const SerialRange& range) {
    const Run run = RunOf(range);
    if (run.n == 0) {
        return std::nullopt;
    }
    return SerialSpan{run.lo, run.Hi()};
}

std::optional<int64_t> SharedSerial(const SerialRange& a, const SerialRange& b) {
    if (a.step == 0 && b.step == 0) {
        return std::nullopt;
    }
    const Run ra = RunOf(a);
    const Run rb = RunOf(b);
    if (ra.n == 0 || rb.n == 0) {
        return std::nullopt;
    }
    const int64_t low = std::max(ra.lo, rb.lo);
    const int64_t high = std::min(ra.Hi(), rb.Hi());
    if (low > high) {
        return std::nullopt;
    }
    // x = ra.lo (mod ra.stride) and x = rb.lo (mod rb.stride); every value is
    // below 2^31, so the products below stay far inside int64.
    const int64_t g = std::gcd(ra.stride, rb.stride);
    const int64_t diff = rb.lo - ra.lo;
    // Values of the two runs differ by diff plus multiples of g, so with a remainder none can
    // match: 1, 3, 5 and 2, 4, 6 have g = 2 and diff = 1.
    if (diff % g != 0) {
        return std::nullopt;
    }
    const int64_t sa = ra.stride / g;
    const int64_t sb = rb.stride / g;
    // Solves ra.lo + ra.stride * k = rb.lo (mod rb.stride), divided through by g. For 1, 3, 5, ...
    // and 6, 9, 12, ... diff is 5 and the inverse of 2 modulo 3 is 2, so k = 2 * 2 % 3 = 1 and x0
    // = 3.
    const int64_t k = FloorMod(FloorMod(diff / g, sb) * Inverse(sa, sb), sb);
    const int64_t x0 = ra.lo + ra.stride * k;
    const int64_t period = sa * rb.stride;
    // x0 fits both strides but may lie below low. Common values repeat every period, so this moves
    // to the first one at or above low: in the example low and period are both 6, and x = 6 + 3 =
    // 9.
    const int64_t x = low + FloorMod(FloorMod(x0, period) - FloorMod(low, period), period);
    return x <= high ? std::optional<int64_t>(x) : std::nullopt;
}

SerialsReport ReportIssuedRanges(const std::vector<IssuedRange>& ranges) {
    SerialsReport report;
    std::map<std::pair<uint32_t, uint8_t>, size_t> groupOf;
    // Walking back from the newest puts the groups in the order of their newest range. The map
    // holds indices because a growing vector may move its elements.
    for (size_t i = ranges.size(); i-- > 0;) {
        const auto key = std::make_pair(ranges[i].range.address, ranges[i].range.width);
        auto [it, added] = groupOf.emplace(key, report.groups.size());
        if (added) {
            report.groups.push_back(SerialGroup{key.first, key.second, {}});
        }
        report.groups[it->second].ranges.push_back(i);
    }
    for (const SerialGroup& group : report.groups) {
        // Sorted by lowest value, only neighbours whose spans meet need the
        // exact test, so a long log of disjoint ranges stays quick.
        struct Span {
            int64_t lo, hi;
            size_t index;
        };
        std::vector<Span> spans;
        for (size_t index : group.ranges) {
            const Run run = RunOf(ranges[index].range);
            if (run.n > 0) {
                spans.push_back({run.lo, run.Hi(), index});
            }
        }
        std::sort(spans.begin(), spans.end(),
                  [](const Span& x, const Span& y) { return x.lo < y.lo; });
        for (size_t i = 0; i < spans.size(); ++i) {
            // Lowest values only rise from here, so the first span that begins above this one's
            // end rules out the rest.
            for (size_t j = i + 1; j < spans.size() && spans[j].lo <= spans[i].hi; ++j) {
                const auto shared =
                    SharedSerial(ranges[spans[i].index].range, ranges[spans[j].index].range);
                if (shared) {
                    report.overlaps.push_back({std::max(spans[i].index, spans[j].index),
                                               std::min(spans[i].index, spans[j].index), *shared});
                }
            }
        }
    }
    std::sort(report.overlaps.begin(), report.overlaps.end(),
              [](const RangeOverlap& x, const RangeOverlap& y) {
                  return x.newer != y.newer ? x.newer > y.newer : x.older > y.older;
              });
    return report;
}

std::vector<OverlapHit> FindOverlaps(const std::vector<IssuedRange>& issued,
                                     const SerialRange& range) {
    std::vector<OverlapHit> hits;
    for (size_t i = issued.size(); i-- > 0;) {
        const SerialRange& earlier = issued[i].range;
        if (earlier.address != range.address || earlier.width != range.width) {
            continue;
        }
        const auto shared = SharedSerial(range, earlier);
        if (shared) {
            hits.push_back({issued[i], *shared});
        }
    }
    return hits;
}

std::string OverlapMessage(const SerialRange& range, const OverlapHit& hit) {
    const IssuedRange& e = hit.earlier;
    std::string text = "serial numbers " + SerialRangeText(range) + " at " + SerialSlotText(range) +
                       " repeat " + SerialRangeText(e.range) + ", issued " +
                       (e.time.empty() ? std::string("at an unknown time") : e.time) + " for " +
                       (e.file.empty() ? std::string("an unnamed file") : e.file) + " on " +
                       (e.device.empty() ? std::string("an unnamed programmer") : e.device);
    if (!e.jobFile.empty()) {
        text += " (job " + e.jobFile + ")";
    }
    if (!e.ok) {
        text += ", a download that failed";
    }
    return text + "; the first repeated number is " + std::to_string(hit.value);
}

}  // namespace tarvex
