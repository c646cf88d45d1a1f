/*
 * Turns the option texts of a command line into a checked simulator setup, stopping at the first
 * broken rule with its message in `error`. CheckSimOptions refuses simulator options given without
 * --simulate, has CheckValues parse the values into `setup`, and looks at the log options last.
 * The parsers report failure by an empty optional plus the message. Inside CheckValues the order
 * matters: --sim-count and the plug schedule settle the number of programmers before the faults
 * are checked against it.
 */
#include "sim/sim_options.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tarvex {

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The 0x prefix is optional and the digits are hexadecimal either way, so "1002" and "0x1002" both
// give 0x1002. A bare "0x" leaves no digits and is refused.
std::optional<uint32_t> ParseVersion(const std::string& text, std::string& error) {
    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = prefixed ? text.substr(2) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
        error = "--sim-version: not a hexadecimal number: " + Quoted(text);
        return std::nullopt;
    }
    // Eight digits fill 32 bits exactly, so the conversion below can neither throw for range nor
    // lose bits in the cast.
    if (digits.size() > 8) {
        error = "--sim-version: at most 8 hexadecimal digits";
        return std::nullopt;
    }
    return uint32_t(std::stoul(digits, nullptr, 16));
}

std::optional<uint32_t> ParseUnsigned(const char* option, const std::string& text, uint64_t max,
                                      std::string& error) {
    // Nineteen digits fit in 64 bits, so stoull cannot throw; a longer text is refused here, even
    // one padded with zeros. `max` must fit in 32 bits for the final cast to keep the value.
    if (!AllDigits(text) || text.size() > 19) {
        error = std::string(option) + ": not a number: " + Quoted(text);
        return std::nullopt;
    }
    const uint64_t value = std::stoull(text);
    if (value > max) {
        error = std::string(option) + ": " + text + " is too large";
        return std::nullopt;
    }
    return uint32_t(value);
}

bool CheckValues(const SimOptionTexts& t, SimOptionsChecked& c) {
    if (t.version) {
        c.setup.version = ParseVersion(*t.version, c.error);
        if (!c.setup.version) {
            return false;
        }
    }
    if (t.latencyUs) {
        const auto latency = ParseUnsigned("--sim-latency-us", *t.latencyUs,
                                           std::numeric_limits<uint32_t>::max(), c.error);
        if (!latency) {
            return false;
        }
        c.setup.latencyUs = *latency;
    }
    if (t.count) {
        const auto count = ParseUnsigned("--sim-count", *t.count, 64, c.error);
        if (!count) {
            return false;
        }
        if (*count == 0) {
            c.error = "--sim-count: at least 1 simulated programmer";
            return false;
        }
        c.setup.count = *count;
    }
    if (!t.plug.empty()) {
        std::string joined;
        for (const std::string& text : t.plug) {
            // Repeated --sim-plug texts are joined with commas and parsed as one schedule.
            joined += (joined.empty() ? "" : ",") + text;
        }
        auto plug = ParseSimPlug(joined, c.error);
        if (!plug) {
            return false;
        }
        for (const SimPlugEntry& entry : *plug) {
            if (t.count && entry.device >= c.setup.count) {
                c.error = "--sim-plug: no simulated programmer " + std::to_string(entry.device) +
                          " (--sim-count " + std::to_string(c.setup.count) + " counts from 0)";
                return false;
            }
            if (!t.count && entry.device >= 64) {
                c.error = "--sim-plug: sim:" + std::to_string(entry.device) +
                          " is beyond the 64 simulated programmers there can be";
                return false;
            }
            // Given a --sim-count, the check above keeps this from changing it. Without one, the
            // highest index decides: entries for 0 and 3 raise the count to at least 4, and index
            // 63 to 64, the limit --sim-count has too.
            c.setup.count = std::max(c.setup.count, entry.device + 1);
        }
        c.setup.plug = std::move(*plug);
    }
    for (const std::string& text : t.faults) {
        const auto fault = ParseSimFault(text, c.error);
        if (!fault) {
            return false;
        }
        // A fault may leave its device unset, and then there is no index to check. A given index
        // must be below the final count, so 4 is refused when there are 4 programmers.
        if (fault->device && *fault->device >= c.setup.count) {
            c.error = "--sim-fault: no simulated programmer " + std::to_string(*fault->device) +
                      " (--sim-count " + std::to_string(c.setup.count) + " counts from 0)";
            return false;
        }
        c.setup.faults.push_back(*fault);
    }
    return true;
}

}  // namespace

SimOptionsChecked CheckSimOptions(const SimOptionTexts& t) {
    SimOptionsChecked c;
    const std::pair<const char*, bool> simOnly[] = {
        {"--sim-version", t.version.has_value()},      {"--sim-storage", t.storage.has_value()},
        {"--sim-latency-us", t.latencyUs.has_value()}, {"--sim-fault", !t.faults.empty()},
        {"--sim-count", t.count.has_value()},          {"--sim-plug", !t.plug.empty()},
    };
    for (const auto& [name, given] : simOnly) {
        if (given && !t.simulate) {
            c.error = std::string(name) + " needs --simulate";
            return c;
        }
    }
    // On failure `setup` may already hold values parsed before the bad one, so callers must look
    // at the error first.
    if (!CheckValues(t, c)) {
        return c;
    }
    if (t.log && t.log->empty()) {
        c.error = "--log: no file named (--no-log keeps no log)";
        return c;
    }
    if (t.noLog && t.log) {
        c.error = "--log and --no-log exclude each other";
        return c;
    }
    c.simulate = t.simulate;
    c.setup.storage = t.storage.value_or(std::string());
    c.log = t.log.value_or(std::string());
    c.noLog = t.noLog;
    return c;
}

}  // namespace tarvex
