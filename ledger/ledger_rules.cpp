/*
 * Decides where a run's serial numbers start, whether its plan can be recorded and which earlier
 * ranges it repeats. RunStart gives the start, PlanForLedger a plan or a refusal, RunRange one
 * record per programmer, and CursorAfter the job's next start. For repeats, SpanKeyOf and LevelBit
 * classify a range, CandidateWindows derives coarse look-ups from that, and Repeats tests each
 * candidate exactly. Nothing is kept between calls: the caller brings the cursor, the slot's level
 * bits and the candidates.
 */
#include "ledger/ledger_rules.h"

#include <bit>
#include <cstdio>
#include <limits>

#include "job/serials.h"

namespace tarvex {

namespace {

std::string OrUnknown(const std::string& text, const char* unknown) {
    return text.empty() ? std::string(unknown) : text;
}

std::string OrderText(bool bigEndian) {
    return bigEndian ? "big-endian" : "little-endian";
}

LedgerStatus Refused(LedgerError error, std::string message) {
    return LedgerStatus{error, std::move(message)};
}

}  // namespace

const char* RangeOutcomeName(RangeOutcome outcome) {
    switch (outcome) {
        case RangeOutcome::Reserved:
            return "reserved";
        case RangeOutcome::Prepared:
            return "prepared";
        case RangeOutcome::Failed:
            return "failed";
        case RangeOutcome::Cancelled:
            return "cancelled";
    }
    return "reserved";
}

std::optional<RangeOutcome> RangeOutcomeFromName(const std::string& name) {
    // Compares through RangeOutcomeName, so the two directions cannot drift apart; a new outcome
    // has to be added to this list too.
    for (RangeOutcome outcome : {RangeOutcome::Reserved, RangeOutcome::Prepared,
                                 RangeOutcome::Failed, RangeOutcome::Cancelled}) {
        if (name == RangeOutcomeName(outcome)) {
            return outcome;
        }
    }
    return std::nullopt;
}

// Only the message changes; the error code stays, so callers can still tell the cause.
LedgerStatus OutcomeNotRecorded(int64_t rangeId, LedgerStatus status) {
    status.message = "outcome not recorded (range " + std::to_string(rangeId) +
                     " stays reserved): " + status.message;
    return status;
}

LedgerStatus OutcomeNotWritten(const std::string& shown, int64_t rangeId,
                               const std::optional<HeldOutcome>& held, RangeOutcome outcome,
                               bool mayHold, const RangeOf& of) {
    const std::string range = "range " + std::to_string(rangeId);
    // An empty time or programmer in `of` matches any range, which leaves the id alone to decide.
    if (!held || (!of.time.empty() && held->time != of.time) ||
        (!of.programmer.empty() && held->programmer != of.programmer)) {
        return {LedgerError::NoSuchRange,
                "the ledger " + shown + " holds no " + range +
                    (held ? " of the run at " + of.time + " on " + of.programmer : "")};
    }
    // An unset mayHold equals neither true nor false, so the same outcome with mayHold unknown
    // counts as a different one and is kept.
    if (held->outcome == RangeOutcomeName(outcome) && held->mayHold == mayHold) {
        return {};
    }
    return {LedgerError::OutcomeKnown, "the ledger " + shown + " holds the outcome " +
                                           held->outcome + " of " + range + " already; kept"};
}

std::optional<SpanKey> SpanKeyOf(const SerialRange& range) {
    const std::optional<SerialSpan> span = SpanOf(range);
    if (!span) {
        return std::nullopt;
    }
    SpanKey key;
    key.lo = span->lo;
    key.hi = span->hi;
    // For 1 to 1000 the difference is 999, which takes 10 bits: level 10, as 999 < 1024. A single
    // value gives level 0. The difference must stay below 2^31, since level 32 would share its bit
    // with STILL_LEVEL_BIT.
    key.level = int(std::bit_width(uint64_t(span->hi - span->lo)));
    key.moving = range.step != 0;
    return key;
}

uint64_t LevelBit(const SpanKey& key) {
    return key.moving ? uint64_t(1) << key.level : STILL_LEVEL_BIT;
}

std::vector<CandidateWindow> CandidateWindows(const SpanKey& key, uint64_t levels) {
    std::vector<CandidateWindow> windows;
    // A range of level L is shorter than 2^L, so only those starting less than
    // 2^L below the new one can reach it.
    for (int level = 0; level < SPAN_LEVELS; ++level) {
        if ((levels & (uint64_t(1) << level)) != 0) {
            // For a new range 1001 to 2000 at level 10, lo may run from 1001 - 1024 + 1 = -22 to
            // 2000, and hi must be at least 1001. A recorded 901 to 1900 is found; 1 to 1000
            // starts inside the window but ends too early.
            windows.push_back({true, level, key.lo - (int64_t(1) << level) + 1, key.hi, key.lo});
        }
    }
    // Two codes that do not move never repeat each other.
    if (key.moving && (levels & STILL_LEVEL_BIT) != 0) {
        // Starting the window at key.lo is enough here: a code that does not move has one value,
        // so its lo is also its hi.
        windows.push_back({false, 0, key.lo, key.hi, key.lo});
    }
    return windows;
}

std::optional<LedgerConflict> Repeats(const SerialRange& range, const LedgerRange& earlier) {
    if (earlier.range.address != range.address || earlier.range.width != range.width) {
        return std::nullopt;
    }
    // The other byte order writes the same numbers as other bytes: a slot keeps one.
    if (earlier.range.bigEndian != range.bigEndian) {
        // A conflict even when no number is shared. ConflictMessage looks at otherOrder first and
        // then leaves the value out.
        return LedgerConflict{earlier, SharedSerial(range, earlier.range), true};
    }
    // Spans that cross need not share a number: 1, 3, 5 and 2, 4, 6 interleave without a repeat.
    const std::optional<int64_t> value = SharedSerial(range, earlier.range);
    if (!value) {
        return std::nullopt;
    }
    return LedgerConflict{earlier, value, false};
}

int64_t RunStart(const RollingCodeSettings& rolling, std::optional<int64_t> fileNext,
                 std::optional<int64_t> cursor) {
    if (rolling.step == 0 || (!fileNext && !cursor)) {
        return rolling.initialValue;
    }
    if (!fileNext || !cursor) {
        return fileNext ? *fileNext : *cursor;
    }
    // With step 1, a file at 1000 and a cursor at 1500 the run starts at 1500; with step -1 it
    // starts at 1000. A job file that lags behind thus cannot send the run back over recorded
    // numbers.
    return rolling.step > 0 ? std::max(*fileNext, *cursor) : std::min(*fileNext, *cursor);
}

LedgerPlan PlanForLedger(const ReserveRequest& request, int64_t start) {
    LedgerPlan result;
    if (request.programmers.empty()) {
        result.status =
            Refused(LedgerError::Serials, "no programmer to reserve serial numbers for");
        return result;
    }
    RollingCodeSettings rolling = request.rolling;
    const bool enabled = (rolling.flags & ROLLING_ENABLED) != 0;
    // The start has 64 bits because a cursor may lie just past the last number, as 2147483648 does
    // for int32. This has to be tested before the cast below, which would change such a value.
    if (enabled && (start < std::numeric_limits<int32_t>::min() ||
                    start > std::numeric_limits<int32_t>::max())) {
        result.status = Refused(LedgerError::UsedUp, "the job's serial numbers are used up (next " +
                                                         std::to_string(start) + ")");
        return result;
    }
    rolling.initialValue = int32_t(enabled ? start : rolling.initialValue);
    const SerialPlanResult planned =
        PlanSerials(rolling, request.countLimit, int(request.programmers.size()));
    if (!planned.Ok()) {
        // Running out is told apart from a bad plan: only a job with a moving code can use its
        // numbers up over several runs. Without a job the same refusal concerns the settings
        // themselves.
        const bool usedUp = !request.run.jobId.empty() && rolling.step != 0 &&
                            (planned.refusal == SerialRefusal::BeyondWidth ||
                             planned.refusal == SerialRefusal::BeyondInt32 ||
                             planned.refusal == SerialRefusal::BelowZero);
        result.status =
            usedUp ? Refused(LedgerError::UsedUp,
                             "not enough serial numbers left for this run: " + planned.message)
                   : Refused(LedgerError::Serials, planned.message);
        return result;
    }
    result.plan = planned.plan;
    // From here on the code is enabled, moves and has no count limit, the one case that can run to
    // the end of its width.
    if (!result.plan.enabled || rolling.step == 0 || result.plan.countLimit) {
        return result;
    }
    const SerialRange whole = SerialRangeOf(rolling, std::nullopt);
    if (whole.width < 4) {
        // The programmer would count on past the width, wrap and repeat.
        result.status =
            Refused(LedgerError::Unbounded,
                    "a rolling code with step " + std::to_string(rolling.step) + " at " +
                        SerialSlotText(whole) +
                        " needs a count limit: without one the programmer would count past " +
                        std::to_string(whole.WidthMax()) + ", wrap and repeat its numbers");
        return result;
    }
    result.toEnd = true;
    return result;
}

// `k` must be below programmers.size(), as it is not checked here. The id, allowedOverlap and
// mayHold keep their defaults, and the outcome starts as Reserved.
LedgerRange RunRange(const ReserveRequest& request, const LedgerPlan& planned, size_t k,
                     const std::string& station) {
    LedgerRange r;
    r.range = planned.plan.RangeFor(int(k));
    r.time = request.run.time;
    r.station = request.run.station.empty() ? station : request.run.station;
    r.programmer = request.programmers[k];
    // The identities may be fewer than the programmers; the rest stay empty, meaning unknown.
    if (k < request.identities.size()) {
        r.identity = request.identities[k];
    }
    r.file = request.run.file;
    r.sha256 = request.run.sha256;
    r.jobFile = request.run.jobFile;
    r.jobId = request.run.jobId;
    r.toEnd = planned.toEnd;
    return r;
}

std::optional<int64_t> CursorAfter(const LedgerPlan& plan) {
    const SerialPlan& p = plan.plan;
    if (!p.enabled || p.rolling.step == 0) {
        return std::nullopt;
    }
    if (plan.toEnd) {
        const SerialRange whole = SerialRangeOf(p.rolling, std::nullopt);
        // Every number is taken, so the cursor goes just outside the range: one past the largest
        // value going up, -1 going down, below the last possible number 0.
        return p.rolling.step > 0 ? whole.WidthMax() + 1 : -1;
    }
    return p.NextAfter();
}

std::string ConflictMessage(const SerialRange& range, const LedgerConflict& conflict, size_t more) {
    const LedgerRange& e = conflict.earlier;
    std::string text = "serial numbers " + SerialRangeText(range) + " at " + SerialSlotText(range);
    if (conflict.otherOrder) {
        text += " in " + OrderText(range.bigEndian) + " order meet " + SerialRangeText(e.range) +
                " in " + OrderText(e.range.bigEndian) + " order";
    } else {
        text += " repeat " + SerialRangeText(e.range);
    }
    text += ", reserved " + OrUnknown(e.time, "at an unknown time") + " for " +
            OrUnknown(e.file, "an unnamed file") + " at station " +
            OrUnknown(e.station, "(unknown)") + " on programmer " +
            OrUnknown(e.programmer, "(unknown)");
    if (!e.jobFile.empty()) {
        text += " (job " + e.jobFile + ")";
    }
    if (conflict.otherOrder) {
        text += "; one slot keeps one byte order";
    } else if (conflict.value) {
        text += "; the first repeated number is " + std::to_string(*conflict.value);
    }
    // `more` leaves out the conflict described above: with three conflicts in all the caller
    // passes 2, and the text ends in "and 2 more earlier ranges".
    if (more > 0) {
        text +=
            "; and " + std::to_string(more) + " more earlier " + (more == 1 ? "range" : "ranges");
    }
    return text;
}

}  // namespace tarvex
