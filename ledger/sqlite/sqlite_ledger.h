#pragma once

// The embedded ledger: one SQLite file, written ahead (WAL) with every commit
// on the disk before it returns (synchronous FULL), so that a reservation
// survives a power cut and a process killed at any instant leaves a file
// that opens with every range it had.

#include <string>

#include "ledger/ledger.h"

namespace tarvex {

LedgerOpen OpenSqliteLedger(const std::string& path, const LedgerOpenOptions& options);

}  // namespace tarvex
