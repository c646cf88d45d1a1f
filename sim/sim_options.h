#pragma once

// The simulator's and the job log's options (--simulate, --sim-*, --log,
// --no-log) checked in one place, so that every front end refuses the same
// lines with the same messages.

#include <optional>
#include <string>
#include <vector>

#include "sim/sim_setup.h"

namespace tarvex {

// The options as given on a command line; unset when not given. Without
// --sim-count, a --sim-plug schedule attaches as many programmers as it names
// (sim:0 up to its highest INDEX).
struct SimOptionTexts {
    bool simulate = false;
    std::optional<std::string> version;
    std::optional<std::string> storage;
    std::optional<std::string> count;
    std::optional<std::string> latencyUs;
    std::vector<std::string> faults;
    std::vector<std::string> plug;  // --sim-plug, each given; one schedule between them
    std::optional<std::string> log;
    bool noLog = false;
};

struct SimOptionsChecked {
    std::string error;  // why the line is refused; empty when it holds
    bool simulate = false;
    SimSetup setup;   // version unset when not given
    std::string log;  // empty: the default place (or none with noLog)
    bool noLog = false;

    bool Ok() const { return error.empty(); }
};

// The first rule the texts break, in the order a user reads them: options of
// the simulator without --simulate, then each value, then the job log's.
SimOptionsChecked CheckSimOptions(const SimOptionTexts& texts);

}  // namespace tarvex
