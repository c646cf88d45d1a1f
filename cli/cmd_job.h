#pragma once

// The commands around kept jobs and issued serial numbers:
//   tarvex-cli serials [--log FILE] [--json]
//   tarvex-cli job new FILE.tarvexjob IMAGE [download options]
//   tarvex-cli job show FILE.tarvexjob [--json]
//   tarvex-cli job repin FILE.tarvexjob [IMAGE]

#include "cli/cli_commands.h"

namespace tarvex::cli {

// Each returns the exit code and prints its own --json object.
int RunSerials(const CliOptions& o, const Console& console);
int RunLedger(const CliOptions& o, const Console& console);
int RunJob(const CliOptions& o, const Console& console);

}  // namespace tarvex::cli
