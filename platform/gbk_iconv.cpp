/*
 * Converts single characters between Unicode and GBK through iconv, with UTF-32LE as the Unicode
 * side. Each direction has its own per-thread Converter, opened on first use and closed when the
 * thread ends. A converter that could not be opened makes the lookups return 0, the same answer as
 * for a character that has no counterpart.
 */
#include <iconv.h>

#include "platform/gbk.h"

namespace tarvex::detail {

namespace {

class Converter {
  public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        // iconv_open reports failure as (iconv_t)-1, which must not be passed to iconv_close.
        if (ok()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of the input or nothing; the descriptor starts afresh each time.
    size_t Convert(const char* in, size_t inLeft, char* out, size_t outSize) {
        // The call with null buffers returns the descriptor to its initial state, so a failed
        // conversion cannot affect the next one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* input = const_cast<char*>(in);
        char* output = out;
        size_t outLeft = outSize;
        // Invalid input, a sequence cut short and a full output buffer all make iconv return -1;
        // bytes already written to `out` are then disregarded.
        if (iconv(m_cd, &input, &inLeft, &output, &outLeft) == size_t(-1) || inLeft != 0) {
            return 0;
        }
        return outSize - outLeft;
    }

  private:
    iconv_t m_cd;
};

// One pair per thread: a descriptor carries state and is no thread's to share.
Converter& ToGbk() {
    // The byte order is named so that iconv neither expects nor writes a byte order mark, which
    // would upset the fixed four-byte size.
    thread_local Converter converter("GBK", "UTF-32LE");
    return converter;
}

Converter& FromGbk() {
    thread_local Converter converter("UTF-32LE", "GBK");
    return converter;
}

}  // namespace

size_t GbkFromCodePoint(uint32_t point, uint8_t out[2]) {
    Converter& converter = ToGbk();
    if (!converter.ok()) {
        return 0;
    }
    // Lowest byte first, to match UTF-32LE whatever the host's order: U+4E2D becomes 2D 4E 00 00.
    const char utf32[4] = {char(point), char(point >> 8), char(point >> 16), char(point >> 24)};
    char gbk[8];
    const size_t n = converter.Convert(utf32, sizeof utf32, gbk, sizeof gbk);
    if (n == 0 || n > 2) {
        return 0;
    }
    out[0] = uint8_t(gbk[0]);
    out[1] = n == 2 ? uint8_t(gbk[1]) : 0;
    return n;
}

size_t CodePointFromGbk(const uint8_t* bytes, size_t size, uint32_t& point) {
    Converter& converter = FromGbk();
    if (!converter.ok() || size == 0) {
        return 0;
    }
    // One byte is tried before two. For D6 D0 the lead byte alone is incomplete and gives 0; both
    // bytes give 2D 4E 00 00, so `point` is 0x4E2D and the result is 2.
    for (size_t length = 1; length <= 2 && length <= size; ++length) {
        uint8_t utf32[8];
        const size_t n = converter.Convert(reinterpret_cast<const char*>(bytes), length,
                                           reinterpret_cast<char*>(utf32), sizeof utf32);
        // Exactly one code point is accepted; `point` stays untouched otherwise.
        if (n == 4) {
            point = uint32_t(utf32[0]) | uint32_t(utf32[1]) << 8 | uint32_t(utf32[2]) << 16 |
                    uint32_t(utf32[3]) << 24;
            return length;
        }
    }
    return 0;
}

}  // namespace tarvex::detail
