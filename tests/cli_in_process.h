#pragma once

// tarvex-cli run in the test's own process, with its output captured.

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "platform/paths.h"

namespace tarvex::testing {

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Without a device factory: programmers come only from --simulate. `out` and
// `err`, when given, take the streams in place of the captured text.
inline CliRun Cli(const std::vector<std::string>& args, std::ostream* out = nullptr,
                  std::ostream* err = nullptr) {
    std::ostringstream text, errText;
    std::istringstream in;
    CliRun run;
    run.code = cli::RunCli(args, out != nullptr ? *out : text, err != nullptr ? *err : errText, in,
                           DeviceBackendFactory{});
    run.out = text.str();
    run.err = errText.str();
    return run;
}

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tarvex::testing
