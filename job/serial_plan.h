#pragma once

// Which serial numbers a job hands out. A rolling code with count limit N and
// step s gives one programmer initial, initial + s, ..., initial + (N-1)s;
// several programmers get disjoint runs of the same sequence, programmer k
// starting at initial + k*N*s. Every value must be a number the code's width
// holds, so that no chip ever gets a wrapped, repeated number.

#include <cstdint>
#include <optional>
#include <string>

#include "job/job_record.h"
#include "job/jobs.h"

namespace tarvex {

// The serial numbers one programmer writes, at one rolling address and width.
struct SerialRange {
    uint32_t address = 0;
    uint8_t width = 4;  // bytes, 1 to 4
    bool bigEndian = false;
    int32_t step = 1;
    int32_t first = 0;
    std::optional<int64_t> count;  // how many chips; none: no count limit, the chips decide

    bool Unbounded() const { return !count.has_value(); }
    bool Empty() const { return count && *count <= 0; }
    // The last value, when the range has one.
    std::optional<int64_t> Last() const;
    // The largest value the width holds as an unsigned number that the job
    // record's int32 can carry too.
    int64_t WidthMax() const;

    bool operator==(const SerialRange&) const = default;
};

// The range of a rolling code written with `count` chips (none: no limit).
SerialRange SerialRangeOf(const RollingCodeSettings& rolling, std::optional<int64_t> count);

// "1 … 1000", "1, 2, … (no limit)", "7 (every chip)", "none (count limit 0)";
// a step other than ±1 is named: "1 … 1999 (step 2)".
std::string SerialRangeText(const SerialRange& range);

// Where a range's numbers go: "0x08004000 (4 bytes)", "0x08004000 (1 byte)".
std::string SerialSlotText(const SerialRange& range);

enum class SerialRefusal {
    None,
    NoProgrammers,    // a plan for 0 programmers
    NegativeCount,    // a count limit below 0 leaves the number of chips open
    BelowZero,        // a value below 0 is no unsigned number
    BeyondWidth,      // a value the width does not hold: it would wrap and repeat
    BeyondInt32,      // a value the job record's int32 does not hold
    NeedsCountLimit,  // several programmers, a moving code and no count limit
    SlotNotErased,    // the image has its own bytes where the code goes
};

// A plan for `programmers` programmers, or why not. The message is one line,
// meant for the user as it stands.
struct SerialPlan {
    bool enabled = false;  // rolling code on; when off there are no ranges
    RollingCodeSettings rolling;
    std::optional<int32_t> countLimit;  // none: no count limit in force
    int programmers = 1;

    // Programmer k's range, k from 0 (the stable order of the programmers).
    SerialRange RangeFor(int k) const;
    // The settings programmer k's job record gets: its range's first value.
    RollingCodeSettings RollingFor(int k) const;
    // The first value past every programmer's range: where a next run of the
    // same job starts. The initial value itself when the code does not move;
    // none for a moving code without count limit.
    std::optional<int64_t> NextAfter() const;
};

struct SerialPlanResult {
    SerialRefusal refusal = SerialRefusal::None;
    std::string message;
    SerialPlan plan;

    bool Ok() const { return refusal == SerialRefusal::None; }
};

// The count limit a download writes when its panel asks for one.
std::optional<int32_t> CountLimitOf(const PanelOptions& panel);

// Checks the rules for every value any of the programmers would write. A
// disabled rolling code gives a plan without ranges.
SerialPlanResult PlanSerials(const RollingCodeSettings& rolling, std::optional<int32_t> countLimit,
                             int programmers);

struct SlotCheck {
    SerialRefusal refusal = SerialRefusal::None;
    std::string message;

    bool Ok() const { return refusal == SerialRefusal::None; }
};

// The code's bytes that fall inside the image (`length` bytes loaded at
// `loadAddress`) must all be 0xFF: any other byte is the firmware's own, which
// the code would overwrite on every chip. Bytes outside the image are fine.
// A disabled rolling code always passes.
SlotCheck CheckRollingSlot(const RollingCodeSettings& rolling, const uint8_t* image,
                           uint32_t length, uint32_t loadAddress);

}  // namespace tarvex
