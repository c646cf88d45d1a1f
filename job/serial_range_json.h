#pragma once

// A programmer's serial numbers as JSON: one shape for the job log, the
// command line's reports and its listing of the log.

#include <nlohmann/json.hpp>

#include "job/serial_plan.h"

namespace tarvex {

// address, width, order ("le" or "be"), step, first, last and count, in that
// order; last and count are null without a count limit.
nlohmann::ordered_json SerialRangeValuesJson(const SerialRange& range);

// The values and, after them, the range as text (SerialRangeText).
nlohmann::ordered_json SerialRangeJsonValue(const SerialRange& range);

}  // namespace tarvex
