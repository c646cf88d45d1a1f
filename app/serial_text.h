#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "download/download_run.h"
#include "job/serial_plan.h"

namespace tarvex {

// The window's words for serial plans, in the window's language.

// "1 … 1000", "1, 2, … (不限)", "7 (每个芯片相同)", "无 (编程次数 0)"; a step
// other than ±1 is named.
QString SerialRangeDisplay(const SerialRange& range);

// What a programmer of the older kind gets instead of a range: it ignores
// the record's rolling code.
QString NoSerialsWrittenText();

// Why a plan or a rolling-code slot was refused, for a message box.
// `programmers`: how many the plan was for.
QString SerialRefusalText(SerialRefusal refusal, const std::string& coreMessage,
                          const RollingCodeSettings& rolling, std::optional<int32_t> countLimit,
                          int programmers);

// A download run's question: a range that repeats numbers already issued
// (each earlier range named by its time, station, programmer and file), or
// a code without a count limit that reserves every number to its end.
QString RunQuestionText(const RunQuestion& question);

// A ledger's location as the window shows it: a file in the platform's own
// form, a server's location as it is written; any password removed.
QString LedgerLocationText(const std::string& location);

}  // namespace tarvex
