/*
 * Converts single characters between Unicode and GBK with the Windows code-page functions, going
 * through UTF-16. Whatever has no exact counterpart yields 0.
 */
#include <windows.h>

#include "platform/gbk.h"

namespace tarvex::detail {

namespace {

constexpr UINT CP_GBK = 936;

}  // namespace

size_t GbkFromCodePoint(uint32_t point, uint8_t out[2]) {
    wchar_t wide[2];
    int wideLength = 1;
    // Surrogate values and numbers beyond U+10FFFF are not characters and have no UTF-16 form.
    if (point >= 0x110000 || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    if (point >= 0x10000) {
        // Splits the point into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
        wide[0] = wchar_t(0xD800 + ((point - 0x10000) >> 10));
        wide[1] = wchar_t(0xDC00 + ((point - 0x10000) & 0x3FF));
        wideLength = 2;
    } else {
        wide[0] = wchar_t(point);
    }
    // No best fit: a character GBK lacks must become '?', not a look-alike.
    char gbk[4];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_GBK, WC_NO_BEST_FIT_CHARS, wide, wideLength, gbk,
                                      sizeof gbk, nullptr, &usedDefault);
    // `usedDefault` tells a substituted '?' from a real conversion, which the byte count alone
    // cannot.
    if (n <= 0 || n > 2 || usedDefault) {
        return 0;
    }
    out[0] = uint8_t(gbk[0]);
    out[1] = n == 2 ? uint8_t(gbk[1]) : 0;
    return size_t(n);
}

size_t CodePointFromGbk(const uint8_t* bytes, size_t size, uint32_t& point) {
    if (size == 0) {
        return 0;
    }
    // The lead byte decides the length before converting, so a pair cut off by `size` is refused
    // without reading past the buffer.
    const int length = IsDBCSLeadByteEx(CP_GBK, bytes[0]) ? 2 : 1;
    if (size_t(length) > size) {
        return 0;
    }
    wchar_t wide[2];
    const int n = MultiByteToWideChar(CP_GBK, MB_ERR_INVALID_CHARS,
                                      reinterpret_cast<const char*>(bytes), length, wide, 2);
    // Invalid bytes give 0 here; a result of two units would not fit the single wide[0] read
    // below.
    if (n != 1) {
        return 0;
    }
    point = wide[0];
    return size_t(length);
}

}  // namespace tarvex::detail
