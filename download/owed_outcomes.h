#pragma once

// Outcomes a ledger could not take when their jobs ended (the server away,
// the file busy or failing), owed to it until this station's next contact
// with it. The job log's line of such a programmer says so and carries what
// the ledger needs; a small index in the state folder names the log and the
// ranges owed to each ledger, so that a contact never reads a long log to
// learn that nothing is owed. OpenRunLedger settles them before anything
// else is done with the ledger.

#include <cstddef>
#include <cstdint>
#include <string>

#include "job/job_log.h"
#include "ledger/ledger.h"

namespace tarvex {

// How the log's lines and the index name a ledger: a server's location
// without its password, a file's as an absolute path (a relative one means
// another file from another folder).
std::string LedgerKey(const std::string& location);

// The index: owed-outcomes.json in the state folder; empty without a home.
std::string OwedOutcomesPath();

struct OwedOutcome {
    std::string ledger;  // as LedgerKey names it
    std::string log;     // the job log that holds its line (kept as an absolute path)
    int64_t range = 0;
    uint64_t offset = 0;  // the line starts at or after this byte of the log
};

// Adds `owed` to the index at `index`, written aside and put in place; false
// with `error` set.
bool AddOwedOutcome(const std::string& index, const OwedOutcome& owed, std::string& error);

// What one contact with a ledger did with the outcomes owed to it.
struct LateOutcomes {
    size_t written = 0;   // recorded now
    size_t settled = 0;   // owed no more: recorded already, or no longer that range in the ledger
    size_t lost = 0;      // its line or its job log is gone: dropped
    size_t owed = 0;      // still owed: the ledger or the log could not be used now
    std::string problem;  // why the first one is still owed, or of a damaged index
    std::string note;     // one line for the user; empty when there was nothing to tell
};

// Records on `ledger` (opened at `location`) each outcome the index at
// `index` owes it, taken from its line in its job log, and keeps in the
// index those that cannot be recorded now. Never refuses: a missing index
// owes nothing; a damaged one is set aside (index + ".damaged") and owes
// nothing, its ranges staying reserved (used up) as they would without it.
LateOutcomes WriteOwedOutcomes(Ledger& ledger, const std::string& location,
                               const std::string& index);

// The ledger's part of a programmer's log line (JobLogEntry::ledger)
// recorded in `ledger`, onto the range of that line's run and programmer
// only: how an outcome is recorded, when its job ends and later from the log.
LedgerStatus RecordLoggedOutcome(Ledger& ledger, const JobLogEntry& entry);

// Whether an outcome that `status` did not record is still owed: the ledger
// could not be reached or written, as opposed to holding an outcome already
// or no such range.
bool StillOwed(const LedgerStatus& status);

}  // namespace tarvex
