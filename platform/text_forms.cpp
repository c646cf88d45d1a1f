/*
 * Formats 32-bit values as fixed-width hexadecimal and puts text between quotes, leaving quotes
 * inside the text unescaped.
 */
#include "platform/text_forms.h"

#include <cstdio>

namespace tarvex {

std::string Hex32(uint32_t value) {
    char text[16];
    // Zeros pad to eight digits, so 0x1f gives "0x0000001f": ten characters and the terminator,
    // within the 16.
    std::snprintf(text, sizeof text, "0x%08x", unsigned(value));
    return text;
}

std::string Hex32Upper(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '\'').append(text).append(1, '\'');
    return quoted;
}

std::string DoubleQuoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

}  // namespace tarvex
