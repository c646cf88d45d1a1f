#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "job/job_record.h"

namespace tarvex {

namespace {

constexpr char REPLACEMENT = '?';
constexpr uint32_t INVALID_CODE_POINT = 0xFFFFFFFF;

class Converter {
  public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns false and leaves errno set when it
    // stopped at input it cannot take.
    bool Convert(const char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
        char* input = const_cast<char*>(in);
        const size_t result = iconv(m_cd, &input, &inLeft, &out, &outLeft);
        in = input;
        return result != size_t(-1);
    }

  private:
    iconv_t m_cd;
};

// UTF-8 into code points; each malformed byte becomes INVALID_CODE_POINT.
std::vector<uint32_t> CodePoints(const std::string& utf8) {
    std::vector<uint32_t> points;
    Converter toUtf32("UTF-32LE", "UTF-8");
    if (!toUtf32.ok()) {
        for (unsigned char c : utf8) {
            points.push_back(c < 0x80 ? c : INVALID_CODE_POINT);
        }
        return points;
    }
    const char* in = utf8.data();
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        uint8_t buffer[4 * 64];
        char* out = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof buffer;
        const bool done = toUtf32.Convert(in, inLeft, out, outLeft);
        const int error = errno;
        for (size_t i = 0; i + 4 <= sizeof buffer - outLeft; i += 4) {
            points.push_back(uint32_t(buffer[i]) | uint32_t(buffer[i + 1]) << 8 |
                             uint32_t(buffer[i + 2]) << 16 | uint32_t(buffer[i + 3]) << 24);
        }
        if (!done && error != E2BIG) {
            // EILSEQ or a sequence cut off at the end: drop one byte and go on.
            points.push_back(INVALID_CODE_POINT);
            ++in;
            --inLeft;
        }
    }
    return points;
}

// The GBK bytes of one code point, or "?" when GBK has no such character.
std::string GbkCharacter(Converter& toGbk, uint32_t point) {
    if (point == INVALID_CODE_POINT) {
        return std::string(1, REPLACEMENT);
    }
    if (point < 0x80) {
        return std::string(1, char(point));
    }
    if (!toGbk.ok()) {
        return std::string(1, REPLACEMENT);
    }
    const char utf32[4] = {char(point), char(point >> 8), char(point >> 16), char(point >> 24)};
    char gbk[8];
    const char* in = utf32;
    size_t inLeft = sizeof utf32;
    char* out = gbk;
    size_t outLeft = sizeof gbk;
    if (!toGbk.Convert(in, inLeft, out, outLeft)) {
        return std::string(1, REPLACEMENT);
    }
    return std::string(gbk, size_t(out - gbk));
}

bool IsGbkLead(uint8_t c) {
    return c >= 0x81 && c <= 0xFE;
}
bool IsGbkTrail(uint8_t c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

}  // namespace

EncodedJobName EncodeJobName(const std::string& utf8Name) {
    EncodedJobName encoded;
    // The last stored byte is the terminating zero.
    constexpr size_t textMax = JOB_NAME_STORED_MAX - 1;
    Converter toGbk("GBK", "UTF-32LE");
    size_t used = 0;
    for (uint32_t point : CodePoints(utf8Name)) {
        if (point == 0) {
            break;
        }
        const std::string character = GbkCharacter(toGbk, point);
        // A character that does not fit whole is left out, so that the cut
        // never splits a double-byte character.
        if (used + character.size() > textMax) {
            break;
        }
        for (char c : character) {
            encoded.bytes[used++] = uint8_t(c);
        }
    }
    encoded.bytes[used] = 0;
    encoded.length = uint8_t(used + 1);
    return encoded;
}

std::string DecodeJobName(const uint8_t* bytes, size_t size) {
    size_t length = 0;
    const size_t limit = std::min<size_t>(size, JOB_NAME_MAX);
    while (length < limit && bytes[length] != 0) {
        ++length;
    }

    std::string text;
    Converter fromGbk("UTF-8", "GBK");
    if (!fromGbk.ok()) {
        for (size_t i = 0; i < length; ++i) {
            text += bytes[i] < 0x80 ? char(bytes[i]) : REPLACEMENT;
        }
        return text;
    }

    // Every GBK byte gives at most three bytes of UTF-8.
    std::vector<char> output(3 * length + 1);
    const char* in = reinterpret_cast<const char*>(bytes);
    size_t inLeft = length;
    while (inLeft > 0) {
        char* out = output.data();
        size_t outLeft = output.size();
        const bool done = fromGbk.Convert(in, inLeft, out, outLeft);
        text.append(output.data(), size_t(out - output.data()));
        if (done) {
            break;
        }
        text += REPLACEMENT;
        // A well-formed pair GBK leaves unassigned stands for one character.
        const auto* at = reinterpret_cast<const uint8_t*>(in);
        const size_t skip = inLeft >= 2 && IsGbkLead(at[0]) && IsGbkTrail(at[1]) ? 2 : 1;
        in += skip;
        inLeft -= skip;
    }
    return text;
}

}  // namespace tarvex
