#pragma once

// The small text forms that several layers write: one definition each, so
// that a value reads the same in every message, file and report.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex {

// "0x0800abcd": "0x" and eight hexadecimal digits in lower case, as the
// command line reports addresses and CRCs.
std::string Hex32(uint32_t value);
// "0x0800ABCD": the same with the digits in upper case, as job files, serial
// number messages and the window write addresses.
std::string Hex32Upper(uint32_t value);

// 'text': what the user typed, quoted in a message about it.
std::string Quoted(std::string_view text);
// "text": a JSON member's name, quoted in a message about the document.
std::string DoubleQuoted(std::string_view text);

}  // namespace tarvex
