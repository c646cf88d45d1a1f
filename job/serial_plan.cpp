#include "job/serial_plan.h"

#include <cstdio>
#include <limits>

#include "platform/text_forms.h"

namespace tarvex {

namespace {

constexpr int64_t INT32_LIMIT = std::numeric_limits<int32_t>::max();

std::string WidthText(int width) {
    return std::to_string(width) + (width == 1 ? " byte" : " bytes");
}

std::string HoldsText(const SerialRange& range) {
    return "a " + std::to_string(range.width) + "-byte rolling code holds 0 … " +
           std::to_string(range.WidthMax());
}

// "chip 7" for one programmer, "chip 7 of programmer 2" (counted from 1) for several.
std::string ChipText(int64_t index, int64_t perProgrammer, int programmers) {
    // `index` counts from 0 over the whole batch. With 5 chips each on 3 programmers, index 12 is
    // chip 3 of programmer 3. The test also keeps a zero perProgrammer out of the division.
    if (programmers <= 1 || perProgrammer <= 0) {
        return "chip " + std::to_string(index + 1);
    }
    return "chip " + std::to_string(index % perProgrammer + 1) + " of programmer " +
           std::to_string(index / perProgrammer + 1);
}

SerialPlanResult Refuse(SerialRefusal refusal, std::string message) {
    SerialPlanResult result;
    result.refusal = refusal;
    result.message = std::move(message);
    return result;
}

}  // namespace

int64_t SerialRange::WidthMax() const {
    // Width 1 gives 255 and width 2 gives 65535. Width 4 would give 4294967295 and is cut to
    // 2147483647, since the values are kept as signed 32-bit numbers. The 64-bit shift is needed
    // for that width.
    const int64_t unsignedMax = (int64_t(1) << (8 * width)) - 1;
    return unsignedMax < INT32_LIMIT ? unsignedMax : INT32_LIMIT;
}

std::optional<int64_t> SerialRange::Last() const {
    if (!count || *count <= 0) {
        return std::nullopt;
    }
    // The first value counts as one of them, hence count - 1: first 10, step 2 and count 5 end at
    // 18.
    return int64_t(first) + (*count - 1) * int64_t(step);
}

SerialRange SerialRangeOf(const RollingCodeSettings& rolling, std::optional<int64_t> count) {
    SerialRange range;
    range.address = rolling.address;
    // The low two bits hold the width less one and the next bit the byte order: format 5 is two
    // bytes, big-endian.
    range.width = uint8_t((rolling.format & 3) + 1);
    range.bigEndian = (rolling.format & 4) != 0;
    range.step = rolling.step;
    range.first = rolling.initialValue;
    range.count = count;
    return range;
}

std::string SerialRangeText(const SerialRange& range) {
    const std::string first = std::to_string(range.first);
    if (range.Empty()) {
        return "none (count limit " + std::to_string(*range.count) + ")";
    }
    // Step 0 goes before the unbounded case, so an unmoving code without a limit reads as one
    // value, not as an endless list.
    if (range.step == 0 || range.count == 1) {
        return range.step == 0 ? first + " (every chip)" : first;
    }
    if (range.Unbounded()) {
        return first + ", " + std::to_string(int64_t(range.first) + range.step) + ", … (no limit)";
    }
    // Last() is dereferenced here, which needs a count above 0; empty and unbounded ranges must
    // have returned by now. First 100, step 10 and count 5 give "100 … 140 (step 10)".
    std::string text = first + " … " + std::to_string(*range.Last());
    if (range.step != 1 && range.step != -1) {
        text += " (step " + std::to_string(range.step) + ")";
    }
    return text;
}

std::string SerialSlotText(const SerialRange& range) {
    return Hex32Upper(range.address) + " (" + WidthText(range.width) + ")";
}

std::optional<int32_t> CountLimitOf(const PanelOptions& panel) {
    if (!panel.countLimit) {
        return std::nullopt;
    }
    return ParseDecimalSaturating(panel.countText);
}

SerialRange SerialPlan::RangeFor(int k) const {
    if (!enabled) {
        // A count of 0 makes the range of a disabled code an empty one.
        return SerialRangeOf(rolling, 0);
    }
    if (!countLimit) {
        // Only one programmer, or a code that does not move: all start alike.
        return SerialRangeOf(rolling, std::nullopt);
    }
    SerialRange range = SerialRangeOf(rolling, *countLimit);
    // Skips the k blocks of the programmers before this one; `k` counts from 0. Initial value 100,
    // limit 50 and step 2 start programmer 1 at 200 and programmer 2 at 300.
    range.first = int32_t(int64_t(rolling.initialValue) +
                          int64_t(k) * int64_t(*countLimit) * int64_t(rolling.step));
    return range;
}

RollingCodeSettings SerialPlan::RollingFor(int k) const {
    RollingCodeSettings settings = rolling;
    settings.initialValue = RangeFor(k).first;
    return settings;
}

std::optional<int64_t> SerialPlan::NextAfter() const {
    if (!enabled || rolling.step == 0) {
        return rolling.initialValue;
    }
    if (!countLimit) {
        // Without a limit the number of chips is unknown, and so is the value that follows them.
        return std::nullopt;
    }
    // The value after the last planned block, whether or not all those chips were made. It may lie
    // outside the code: 256 chips from 0 in one byte fit, and this gives 256. Hence the 64-bit
    // result.
    return int64_t(rolling.initialValue) +
           int64_t(programmers) * int64_t(*countLimit) * int64_t(rolling.step);
}

SerialPlanResult PlanSerials(const RollingCodeSettings& rolling, std::optional<int32_t> countLimit,
                             int programmers) {
    if (programmers < 1) {
        return Refuse(SerialRefusal::NoProgrammers, "no programmer to plan serial numbers for");
    }
    SerialPlanResult result;
    result.plan.rolling = rolling;
    result.plan.countLimit = countLimit;
    result.plan.programmers = programmers;
    result.plan.enabled = (rolling.flags & ROLLING_ENABLED) != 0;
    if (!result.plan.enabled) {
        return result;
    }
    const SerialRange whole = SerialRangeOf(rolling, std::nullopt);
    const int64_t initial = rolling.initialValue;
    const int64_t step = rolling.step;
    const int64_t max = whole.WidthMax();
    const std::string at =
        " (rolling code at " + Hex32Upper(rolling.address) + ", " + WidthText(whole.width) + ")";

    if (countLimit && *countLimit < 0) {
        return Refuse(SerialRefusal::NegativeCount,
                      "the count limit " + std::to_string(*countLimit) +
                          " is below 0, so the number of chips and their serial numbers stay "
                          "open; give a count limit of 0 or more");
    }
    if (initial < 0) {
        return Refuse(SerialRefusal::BelowZero, "the rolling code's initial value " +
                                                    std::to_string(initial) + " is below 0; " +
                                                    HoldsText(whole) + at);
    }
    if (initial > max) {
        return Refuse(SerialRefusal::BeyondWidth, "the rolling code's initial value " +
                                                      std::to_string(initial) +
                                                      " does not fit: " + HoldsText(whole) + at);
    }
    if (step == 0) {
        return result;
    }
    if (!countLimit) {
        if (programmers > 1) {
            return Refuse(SerialRefusal::NeedsCountLimit,
                          "a rolling code with step " + std::to_string(step) + " on " +
                              std::to_string(programmers) +
                              " programmers needs a count limit: without one their serial "
                              "numbers cannot be kept apart");
        }
        return result;
    }
    const int64_t perProgrammer = *countLimit;
    const int64_t total = perProgrammer * programmers;
    if (total == 0) {
        return result;
    }
    // The sequence runs one way, so the first value to leave 0..max is the one
    // right after the room in that direction is used up.
    const int64_t room = step > 0 ? max - initial : initial;
    const int64_t stride = step > 0 ? step : -step;
    const int64_t leaving = room / stride + 1;
    if (leaving < total) {
        const int64_t value = initial + leaving * step;
        const std::string who = ChipText(leaving, perProgrammer, programmers);
        if (value < 0) {
            return Refuse(SerialRefusal::BelowZero, who + " would get " + std::to_string(value) +
                                                        ", below 0; " + HoldsText(whole) + at);
        }
        const bool int32Limit = whole.width == 4;
        return Refuse(int32Limit ? SerialRefusal::BeyondInt32 : SerialRefusal::BeyondWidth,
                      who + " would get " + std::to_string(value) +
                          (int32Limit ? ", beyond the job record's largest number " +
                                            std::to_string(INT32_LIMIT) + at
                                      : ", beyond what the code holds, so it would wrap and "
                                        "repeat; " +
                                            HoldsText(whole) + at));
    }
    return result;
}

SlotCheck CheckRollingSlot(const RollingCodeSettings& rolling, const uint8_t* image,
                           uint32_t length, uint32_t loadAddress) {
    SlotCheck check;
    if ((rolling.flags & ROLLING_ENABLED) == 0 || image == nullptr) {
        return check;
    }
    const int width = (rolling.format & 3) + 1;
    const uint64_t begin = loadAddress;
    const uint64_t end = begin + length;
    std::string found;
    bool own = false;
    for (int i = 0; i < width; ++i) {
        const uint64_t address = uint64_t(rolling.address) + uint64_t(i);
        if (address < begin || address >= end) {
            continue;
        }
        const uint8_t byte = image[address - begin];
        char text[4];
        std::snprintf(text, sizeof text, "%02X", byte);
        found += found.empty() ? text : std::string(" ") + text;
        own = own || byte != 0xFF;
    }
    if (own) {
        check.refusal = SerialRefusal::SlotNotErased;
        check.message = "the rolling code at " + Hex32Upper(rolling.address) + " (" +
                        WidthText(width) + ") lies on the image's own bytes (" + found +
                        "), which it would overwrite on every chip; choose an address where "
                        "the image holds 0xFF or nothing";
    }
    return check;
}

}  // namespace tarvex
