#include "ledger/station_name.h"

#include <cstdint>
#include <optional>

#include "platform/host_name.h"

namespace tarvex {

namespace {

// The character at `at`, moving `at` past it; none for bytes that are no
// UTF-8 (a stray continuation byte, a sequence cut short or too long, a
// surrogate, past U+10FFFF).
std::optional<char32_t> NextCharacter(const std::string& text, size_t& at) {
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    at += length;
    return c;
}

// C0, DEL and C1, and the two separators that end a line.
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Unicode's space separators: the ASCII space, the no-break and the
// ideographic ones among them.
bool IsSpace(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

StationNameFault CheckStationName(const std::string& name) {
    if (name.empty()) {
        return StationNameFault::Empty;
    }
    size_t characters = 0;
    bool onlySpaces = true;
    for (size_t at = 0; at < name.size();) {
        const std::optional<char32_t> c = NextCharacter(name, at);
        if (!c) {
            return StationNameFault::NotUtf8;
        }
        if (IsControl(*c)) {
            return StationNameFault::Control;
        }
        onlySpaces = onlySpaces && IsSpace(*c);
        ++characters;
    }
    if (characters > STATION_NAME_MAX) {
        return StationNameFault::TooLong;
    }
    return onlySpaces ? StationNameFault::OnlySpaces : StationNameFault::None;
}

std::string StationOrHostName(const std::string& given) {
    return given.empty() ? HostName() : given;
}

}  // namespace tarvex
