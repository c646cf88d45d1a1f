#pragma once

// Which serial ledger a front end uses, and opening it: the one named, else
// the default one (the simulator's own for simulated programmers). The
// default ledger, made for the first time, takes the default job log in
// first, so that an upgrade forgets no range issued before it.

#include <string>

#include "download/owed_outcomes.h"
#include "job/jobs.h"
#include "ledger/ledger.h"

namespace tarvex {

// `given`, else the default ledger's place; empty when there is none.
std::string RunLedgerLocation(const std::string& given, bool simulated);

struct RunLedgerOpen {
    LedgerOpen opened;
    std::string location;
    // Set when the default job log was taken in just now: what came of it,
    // in one line (how many ranges, and the lines that could not be read).
    std::string imported;
    bool importIncomplete = false;
    // Set when the location carried a password: taken for this connection
    // only, and the user is told so.
    std::string passwordNote;
    // The outcomes of earlier jobs this station owed the ledger, recorded
    // now from the job log before anything else (late.note: one line for
    // the user, empty when there was nothing to tell).
    LateOutcomes late;
};

// What the user is told of a password given in a ledger's location.
inline constexpr const char* LEDGER_PASSWORD_NOTE =
    "the password in the ledger's location is used for this connection only and stored, shown "
    "and logged nowhere; give it through PGPASSWORD or the pgpass file instead";

// `create`: a ledger that does not exist yet is made (a run's); otherwise
// it is refused as missing (a listing's), unless it is the default one and
// the default job log has something to take in. Once open, the outcomes
// owed to it are recorded (WriteOwedOutcomes, the station's index); that
// never refuses it.
RunLedgerOpen OpenRunLedger(const std::string& given, bool simulated, bool create,
                            const LedgerOpenOptions& options = {});

// A programmer come back to a station: what its stored job says of the range
// it was given (its first value and how many chips it programmed from it),
// as the ledger takes it; none without an identity, without a job read, or
// for a job without a moving or counted rolling code. The count is the
// record's 已编 where it counts, else how far its current value moved on.
std::optional<UsedReport> UsedReportOf(const std::string& identity, const ConnectReadResult& read);

// The ledger told of each programmer come back, in one place for the front
// ends that read programmers without a run (the window's connect, info):
// the default ledger only when it exists. The range it went against, 0 when
// none; `error` when the ledger could not be used.
int64_t RecordCameBack(const std::string& given, bool simulated, const UsedReport& report,
                       std::string& error);

}  // namespace tarvex
