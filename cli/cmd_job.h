#pragma once

// The commands around kept jobs and issued serial numbers:
//   tarvex-cli serials [--log FILE] [--json]
//   tarvex-cli job new FILE.tarvexjob IMAGE [download options]
//   tarvex-cli job show FILE.tarvexjob [--json]
//   tarvex-cli job repin FILE.tarvexjob [IMAGE]

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_commands.h"

namespace tarvex::cli {

// Runs `serials` or `job` when the command line names one (after any --log,
// --no-log or --json); none for every other command line.
std::optional<int> RunJobCommands(const std::vector<std::string>& args, const Console& console);

int RunSerials(const std::vector<std::string>& args, const Console& console);
int RunJob(const std::vector<std::string>& args, const Console& console);

}  // namespace tarvex::cli
