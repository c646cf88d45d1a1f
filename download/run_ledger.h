#pragma once

// Which serial ledger a front end uses, and opening it: the one named, else
// the default one (the simulator's own for simulated programmers). The
// default ledger, made for the first time, takes the default job log in
// first, so that an upgrade forgets no range issued before it.

#include <string>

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
};

// `create`: a ledger that does not exist yet is made (a run's); otherwise
// it is refused as missing (a listing's), unless it is the default one and
// the default job log has something to take in.
RunLedgerOpen OpenRunLedger(const std::string& given, bool simulated, bool create,
                            const LedgerOpenOptions& options = {});

}  // namespace tarvex
