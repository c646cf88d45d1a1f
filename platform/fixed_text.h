#pragma once

// Text made while compiling, for messages that state a constant: the number
// in the text is the constant's own, so the two cannot drift apart.

#include <cstddef>
#include <cstdint>

namespace tarvex {

// A NUL-terminated text of N bytes, the terminator included.
template <size_t N>
struct FixedText {
    char text[N] = {};

    constexpr const char* c_str() const { return text; }
};

constexpr size_t DecimalDigits(uint64_t value) {
    size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// `prefix`, VALUE in decimal and `suffix`, as one text:
// TextWithNumber<2088960>("at most ", " bytes") is "at most 2088960 bytes".
template <uint64_t VALUE, size_t P, size_t S>
constexpr FixedText<P - 1 + DecimalDigits(VALUE) + S> TextWithNumber(const char (&prefix)[P],
                                                                     const char (&suffix)[S]) {
    FixedText<P - 1 + DecimalDigits(VALUE) + S> out;
    size_t at = 0;
    for (size_t i = 0; i + 1 < P; ++i) {
        out.text[at++] = prefix[i];
    }
    uint64_t rest = VALUE;
    for (size_t i = DecimalDigits(VALUE); i-- > 0;) {
        out.text[at + i] = char('0' + rest % 10);
        rest /= 10;
    }
    at += DecimalDigits(VALUE);
    for (size_t i = 0; i < S; ++i) {
        out.text[at++] = suffix[i];
    }
    return out;
}

}  // namespace tarvex
