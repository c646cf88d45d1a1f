#pragma once

// Internal to tarvex_job: single characters between Unicode and GBK (code
// page 936), by the platform's own converter (iconv, or the code-page
// functions on Windows). The job name code above builds whole names from
// them, so both platforms cut, replace and skip the same way.

#include <cstddef>
#include <cstdint>

namespace tarvex::detail {

// The GBK bytes of a code point of 0x80 or above into `out`: 1 or 2, or 0
// when GBK has no such character.
size_t GbkFromCodePoint(uint32_t point, uint8_t out[2]);

// The character at `bytes` (first byte 0x80 or above): the bytes it takes,
// 1 or 2, with its code point in `point`; 0 when the bytes are no GBK
// character (invalid, unassigned, or a lead byte cut off by `size`).
size_t CodePointFromGbk(const uint8_t* bytes, size_t size, uint32_t& point);

}  // namespace tarvex::detail
