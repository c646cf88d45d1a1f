#pragma once

// The values of the command line's options, each checked with its own
// message: none (and `error`) for a value that is refused.

#include <cstdint>
#include <optional>
#include <string>

#include "job/jobs.h"

namespace tarvex::cli {

// A 32-bit hexadecimal option: an optional "0x" and up to 8 hexadecimal
// digits; more digits is `rangeMessage`, anything else is no number.
std::optional<uint32_t> ParseHexOption(const std::string& option, const std::string& text,
                                       const char* rangeMessage, std::string& error);
// --rolling ADDR,INITIAL,STEP,WIDTH,ORDER as the options dialog takes them.
std::optional<RollingCodeSettings> ParseRolling(const std::string& text, std::string& error);
// --series NAME|INDEX.
std::optional<uint8_t> ParseSeries(const std::string& text, std::string& error);
// --count N: digits that fit the signed 32-bit field.
bool CheckCount(const std::string& text, std::string& error);
// --address of job repin.
std::optional<uint32_t> ParseRepinAddress(const std::string& text, std::string& error);

}  // namespace tarvex::cli
