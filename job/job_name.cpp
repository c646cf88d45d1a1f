#include <algorithm>
#include <cstdint>
#include <vector>

#include "job/job_record.h"
#include "platform/gbk.h"

namespace tarvex {

namespace {

constexpr char REPLACEMENT = '?';
constexpr uint32_t INVALID_CODE_POINT = 0xFFFFFFFF;

// The code point of the well-formed UTF-8 sequence at `at` and its length,
// or 0 when the bytes there are no such sequence (overlong, surrogate,
// beyond U+10FFFF, cut off).
size_t DecodeUtf8(const uint8_t* at, size_t left, uint32_t& point) {
    const uint8_t lead = at[0];
    size_t length = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return 0;
        }
        point = point << 6 | (at[i] & 0x3F);
    }
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// UTF-8 into code points; each byte that starts no well-formed sequence
// becomes INVALID_CODE_POINT.
std::vector<uint32_t> CodePoints(const std::string& utf8) {
    std::vector<uint32_t> points;
    const auto* at = reinterpret_cast<const uint8_t*>(utf8.data());
    size_t left = utf8.size();
    while (left > 0) {
        uint32_t point = 0;
        size_t used = DecodeUtf8(at, left, point);
        if (used == 0) {
            point = INVALID_CODE_POINT;
            used = 1;
        }
        points.push_back(point);
        at += used;
        left -= used;
    }
    return points;
}

void AppendUtf8(std::string& text, uint32_t point) {
    if (point < 0x80) {
        text += char(point);
    } else if (point < 0x800) {
        text += char(0xC0 | point >> 6);
        text += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += char(0xE0 | point >> 12);
        text += char(0x80 | (point >> 6 & 0x3F));
        text += char(0x80 | (point & 0x3F));
    } else {
        text += char(0xF0 | point >> 18);
        text += char(0x80 | (point >> 12 & 0x3F));
        text += char(0x80 | (point >> 6 & 0x3F));
        text += char(0x80 | (point & 0x3F));
    }
}

// GBK's user-defined areas: Windows maps them to private-use characters,
// iconv knows none of them. No name of a file holds them in earnest, so both
// platforms treat them as characters GBK lacks, and a name converts the same
// way everywhere.
bool IsPrivateUse(uint32_t point) {
    return point >= 0xE000 && point <= 0xF8FF;
}

// The GBK bytes of one code point, or "?" when GBK has no such character.
size_t GbkCharacter(uint32_t point, uint8_t out[2]) {
    if (point < 0x80) {
        out[0] = uint8_t(point);
        return 1;
    }
    if (point == INVALID_CODE_POINT || IsPrivateUse(point)) {
        out[0] = REPLACEMENT;
        return 1;
    }
    const size_t n = detail::GbkFromCodePoint(point, out);
    if (n == 0) {
        out[0] = REPLACEMENT;
        return 1;
    }
    return n;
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
    size_t used = 0;
    for (uint32_t point : CodePoints(utf8Name)) {
        if (point == 0) {
            break;
        }
        uint8_t character[2];
        const size_t size = GbkCharacter(point, character);
        // A character that does not fit whole is left out, so that the cut
        // never splits a double-byte character.
        if (used + size > textMax) {
            break;
        }
        for (size_t i = 0; i < size; ++i) {
            encoded.bytes[used++] = character[i];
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
    size_t i = 0;
    while (i < length) {
        if (bytes[i] < 0x80) {
            text += char(bytes[i++]);
            continue;
        }
        uint32_t point = 0;
        if (const size_t used = detail::CodePointFromGbk(bytes + i, length - i, point);
            used > 0 && !IsPrivateUse(point)) {
            AppendUtf8(text, point);
            i += used;
            continue;
        }
        text += REPLACEMENT;
        // A well-formed pair GBK leaves unassigned stands for one character.
        i += i + 1 < length && IsGbkLead(bytes[i]) && IsGbkTrail(bytes[i + 1]) ? 2 : 1;
    }
    return text;
}

}  // namespace tarvex
