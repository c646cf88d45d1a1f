#pragma once

// The shared ledger: one PostgreSQL database that every station reserves
// from, over TLS, through libpq. A reservation is one transaction on the
// server; the server itself refuses an overlap (an exclusion constraint), so
// that no station's copy of the tool can record a number twice.

#include <string>

#include "ledger/ledger.h"

namespace tarvex {

LedgerOpen OpenPostgresLedger(const std::string& location, const LedgerOpenOptions& options);
LedgerInit InitPostgresLedger(const std::string& location, const LedgerOpenOptions& options);

}  // namespace tarvex
