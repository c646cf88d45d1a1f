#pragma once

// The ledger's rules, the same for every engine: where a run starts, which
// plans a ledger refuses, where to look for the ranges a new one could
// repeat, the exact test over them, and the messages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger.h"

namespace tarvex {

// How a range is found again: its lowest and highest value and the level of
// its length (hi - lo < 2^level). Ranges of one level are kept in order of
// lo, so a look-up reads only those whose span can meet the new one.
struct SpanKey {
    int64_t lo = 0;
    int64_t hi = 0;
    int level = 0;        // 0 .. SPAN_LEVELS - 1
    bool moving = false;  // step other than 0
};
inline constexpr int SPAN_LEVELS = 32;

// None for a range that puts no value on a chip.
std::optional<SpanKey> SpanKeyOf(const SerialRange& range);

// Which levels a slot (address and width) holds, one bit each; a code that
// does not move has a bit of its own (it never repeats another such code).
inline constexpr uint64_t STILL_LEVEL_BIT = uint64_t(1) << SPAN_LEVELS;
uint64_t LevelBit(const SpanKey& key);

// One index look-up: ranges of one slot with `moving`, at `level`, lo within
// [loMin, loMax] and hi at least hiMin.
struct CandidateWindow {
    bool moving = false;
    int level = 0;
    int64_t loMin = 0;
    int64_t loMax = 0;
    int64_t hiMin = 0;
};

// The look-ups that find every recorded range whose span meets `key`'s, in
// a slot holding `levels` (LevelBit of each of its ranges or'ed).
std::vector<CandidateWindow> CandidateWindows(const SpanKey& key, uint64_t levels);

// The exact test of a candidate: whether `range` repeats `earlier` (a range
// at the same address and width), and how.
std::optional<LedgerConflict> Repeats(const SerialRange& range, const LedgerRange& earlier);

// Where a run starts: a moving code of a job at whichever of the job file's
// next_serial and the ledger's cursor lies further on in the step's
// direction; otherwise at the code's initial value.
int64_t RunStart(const RollingCodeSettings& rolling, std::optional<int64_t> fileNext,
                 std::optional<int64_t> cursor);

// The plan a ledger records, or why not: the serial plan's own rules, then
// the count limit a moving code needs. A code of 4 bytes without a count
// limit reserves every number to the end of its range (`toEnd`).
struct LedgerPlan {
    LedgerStatus status;
    SerialPlan plan;
    bool toEnd = false;
};
LedgerPlan PlanForLedger(const ReserveRequest& request, int64_t start);

// Programmer k's range of a run, as every engine records it; `station`
// stands for an empty request.run.station.
LedgerRange RunRange(const ReserveRequest& request, const LedgerPlan& planned, size_t k,
                     const std::string& station);

// Where a job's next run starts after `plan`: none when the code does not
// move (the cursor stays).
std::optional<int64_t> CursorAfter(const LedgerPlan& plan);

// `status`, the failure of recording range `rangeId`'s outcome, saying so.
LedgerStatus OutcomeNotRecorded(int64_t rangeId, LedgerStatus status);

// A range as it stands when an outcome is to be recorded on it.
struct HeldOutcome {
    std::string outcome;  // its outcome's name
    std::optional<bool> mayHold;
    std::string time;
    std::string programmer;
};

// What RecordOutcome says when its write, made only onto a range still
// reserved (and of `of`'s run and programmer where given), changed nothing:
// `held` is the range of that id in the ledger `shown`, none when there is
// none. The same outcome recorded already is Ok.
LedgerStatus OutcomeNotWritten(const std::string& shown, int64_t rangeId,
                               const std::optional<HeldOutcome>& held, RangeOutcome outcome,
                               bool mayHold, const RangeOf& of);

// "serial numbers 1 … 1000 at 0x08004000 (4 bytes) repeat 901 … 1900,
// reserved TIME for FILE at station S on programmer P (job J); the first
// repeated number is 901"; `more` other earlier ranges are counted after it.
std::string ConflictMessage(const SerialRange& range, const LedgerConflict& conflict,
                            size_t more = 0);

}  // namespace tarvex
