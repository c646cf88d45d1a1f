#pragma once

// The serial numbers already handed out, as the job log remembers them: each
// download's line carries its programmer's range. A duplicate serial number
// is two ranges at the same rolling address and width that share a value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/serial_plan.h"

namespace tarvex {

// One download's range, as its log line tells it.
struct IssuedRange {
    size_t line = 0;  // in the log, from 1
    std::string time;
    std::string file;
    std::string device;
    std::string jobFile;  // empty when the run had none
    bool ok = false;      // a failed download's range counts too: it may have reached chips
    SerialRange range;
};

struct IssuedRanges {
    std::vector<IssuedRange> ranges;  // in the log's order, oldest first
    size_t badLines = 0;              // lines that are no JSON object, or whose range is garbled
    // Why the log could not be read; never a reason to stop. A log that does
    // not exist yet is simply empty, and `missing`.
    std::string warning;
    bool missing = false;
};

// Reads the log's lines: lines of other kinds, and downloads without a
// rolling code, are passed over; broken lines are counted and skipped.
IssuedRanges ParseIssuedRanges(std::string_view logText);
IssuedRanges ReadIssuedRanges(const std::string& logPath);

// The first value two ranges share; none when they share no value. Two codes
// that do not move never count: every chip of such a job gets the same number
// on purpose.
std::optional<int64_t> SharedSerial(const SerialRange& a, const SerialRange& b);

// The lowest and the highest value a range puts on a chip; none when it puts
// none. A range without a count limit runs to the end of its width.
struct SerialSpan {
    int64_t lo = 0;
    int64_t hi = 0;
};
std::optional<SerialSpan> SpanOf(const SerialRange& range);

struct RangeOverlap {
    size_t newer = 0;  // indices into IssuedRanges::ranges
    size_t older = 0;
    int64_t value = 0;  // the first value both hold
};

struct SerialGroup {
    uint32_t address = 0;
    uint8_t width = 0;
    std::vector<size_t> ranges;  // indices, newest first
};

// The ranges by rolling address and width (the group with the newest range
// first), and every pair of ranges that share a value.
struct SerialsReport {
    std::vector<SerialGroup> groups;
    std::vector<RangeOverlap> overlaps;  // newest pair first
};
SerialsReport ReportIssuedRanges(const std::vector<IssuedRange>& ranges);

// The ranges already issued that a new range would repeat a value of, newest
// first, each with the first value it shares.
struct OverlapHit {
    IssuedRange earlier;
    int64_t value = 0;
};
std::vector<OverlapHit> FindOverlaps(const std::vector<IssuedRange>& issued,
                                     const SerialRange& range);

// "serial numbers 1 … 1000 at 0x08004000 (4 bytes) repeat 901 … 1900, issued
// 2024-05-01T10:00:00+02:00 for app.hex on sim:0 (job line.tarvexjob), from 901 on"
std::string OverlapMessage(const SerialRange& range, const OverlapHit& hit);

}  // namespace tarvex
