#pragma once

// Taking the job log's history into a ledger: every format the log has had.
// Lines with a "serials" member give their range there; older download lines
// give it from "rolling" and the count limit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"

namespace tarvex {

enum class LogLineKind {
    Blank,
    NoRange,  // another kind of line, or a download without a rolling code
    Range,
    Unreadable,  // not a JSON object, or its range is garbled
};

// One line of the log, without its line end. For a range, `out` gets it with
// the line's key (its digest, so the same line is known again).
LogLineKind ParseLogLine(std::string_view line, HistoryRange& out);

struct LogImport {
    LedgerStatus status;
    size_t lines = 0;
    HistoryCounts counts;
    size_t withoutRange = 0;
    size_t elsewhere = 0;            // ranges left out as recorded in another ledger
    std::vector<size_t> unreadable;  // line numbers, from 1

    // Read to the end and every line understood.
    bool Complete() const { return status.Ok() && unreadable.empty(); }
};

// Reads the log at `path` line by line into `ledger`, a batch of lines per
// transaction; its ranges were given at `station` (empty: this computer's
// name). Running it again records nothing twice. With `onlyRecordedIn`, a
// line that names another ledger as where its range was recorded is left
// out (that ledger holds it); lines of before ledgers are taken.
LogImport ImportJobLog(Ledger& ledger, const std::string& path, const std::string& station,
                       const std::optional<std::string>& onlyRecordedIn = std::nullopt,
                       size_t batchLines = 5000);

}  // namespace tarvex
