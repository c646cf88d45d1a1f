#pragma once

// The command line's grammar as CLI11 takes it: the global options, the
// commands and their options. What CLI11 cannot check is checked after the
// parse (cli_options.cpp); the raw texts wait here for it.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace tarvex::cli {

// Option texts as CLI11 collected them, checked afterwards so that each rule
// gives its own message.
struct RawOptions {
    std::string address;
    std::string series;
    std::string count;
    std::string rolling;
    std::string simVersion;
    std::string simLatency;
    std::string simCount;
    std::vector<std::string> simFaults;
    std::vector<std::string> simPlug;
    std::string watchCount;
    bool readProtect = false;
    bool noVerify = false;
    std::vector<std::string> words;  // a job command's files
};

// The help's footer.
extern const char* const GLOBAL_NOTE;

void AddGlobalOptions(CLI::App& app, CliOptions& o, RawOptions& raw);
void AddProgrammerCommands(CLI::App& app, CliOptions& o, RawOptions& raw);
void AddJobCommands(CLI::App& app, CliOptions& o, RawOptions& raw);

}  // namespace tarvex::cli
