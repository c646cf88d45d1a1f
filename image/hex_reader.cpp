#include "image/hex_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "image/file_access.h"

namespace tarvex {

namespace {

constexpr uint8_t NOT_HEX = 0xFF;
constexpr uint32_t ADDRESS_WRAP_MASK = 0x07FFFFFF;

struct HexTable {
    uint8_t value[256];
};

constexpr HexTable MakeHexTable() {
    HexTable t{};
    for (uint8_t& v : t.value) {
        v = NOT_HEX;
    }
    for (int i = 0; i < 10; ++i) {
        t.value['0' + i] = uint8_t(i);
    }
    for (int i = 0; i < 6; ++i) {
        t.value['A' + i] = uint8_t(10 + i);
        t.value['a' + i] = uint8_t(10 + i);
    }
    return t;
}

// A plain array keeps the lookups cheap in unoptimised builds too.
constexpr HexTable kHex = MakeHexTable();
constexpr const uint8_t* kHexValue = kHex.value;

// A field's value is its leading hex digits; a damaged field reads short and is
// left for the checksum to catch.
inline uint32_t FieldValue(const char* p, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t digit = kHexValue[uint8_t(p[i])];
        if (digit == NOT_HEX) {
            break;
        }
        value = value << 4 | digit;
    }
    return value;
}

inline uint32_t PairValue(const char* p) {
    const uint8_t hi = kHexValue[uint8_t(p[0])];
    if (hi == NOT_HEX) {
        return 0;
    }
    const uint8_t lo = kHexValue[uint8_t(p[1])];
    return lo == NOT_HEX ? hi : uint32_t(hi) << 4 | lo;
}

inline bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

bool GetNextLine(const uint8_t* content, size_t size, LineCursor& cursor, std::string& line) {
    if (cursor.cursor >= size) {
        return false;
    }
    const uint8_t* start = content + cursor.cursor;
    const size_t rest = size - cursor.cursor;
    size_t lineLength = rest;
    if (const void* lf = std::memchr(start, '\n', rest)) {
        lineLength = size_t(static_cast<const uint8_t*>(lf) - start);
        cursor.lineEnd = cursor.cursor + lineLength;
        cursor.cursor = cursor.lineEnd + 1;
    } else {
        cursor.lineEnd = size;
        cursor.cursor = size;
    }
    // The line is text: a zero byte ends it.
    if (const void* nul = std::memchr(start, 0, lineLength)) {
        lineLength = size_t(static_cast<const uint8_t*>(nul) - start);
    }
    line.assign(reinterpret_cast<const char*>(start), lineLength);
    return true;
}

namespace {

constexpr int kMoreLines = 1;

// The records of one read, line by line; the state lives as long as the read.
class HexRecords {
  public:
    explicit HexRecords(ImageBuffer& image) : m_image(image) {
        std::memset(image.data, 0xFF, image.capacity);
    }

    // kMoreLines, or the read's result.
    int Line(const char* text, size_t size) {
        // The line is text: a zero byte ends it.
        if (const void* nul = std::memchr(text, 0, size)) {
            size = size_t(static_cast<const char*>(nul) - text);
        }
        size_t first = 0;
        size_t last = size;
        while (first < last && IsBlank(text[first])) {
            ++first;
        }
        while (last > first && IsBlank(text[last - 1])) {
            --last;
        }
        if (first == last) {
            return kMoreLines;
        }
        const char* record = text + first;
        const size_t length = last - first;
        if (record[0] != ':' || length < 11) {
            return HEX_ERR_FORMAT;
        }

        uint32_t sum = 0;
        for (size_t pos = 1; pos + 3 < length; pos += 2) {
            sum += PairValue(record + pos);
        }
        if ((PairValue(record + length - 2) & 0xFF) != ((0u - sum) & 0xFF)) {
            return HEX_ERR_CHECKSUM;
        }

        const uint32_t count = PairValue(record + 1);
        const uint32_t address = FieldValue(record + 3, 4);
        const uint32_t type = PairValue(record + 7);
        // Every field has to end before the two checksum characters.
        const size_t fieldsEnd = length - 2;

        switch (type) {
            case 0x00: {
                if (9 + 2 * size_t(count) > fieldsEnd) {
                    return HEX_ERR_FORMAT;
                }
                const uint32_t full = address + m_linearBase + m_segmentBase;
                if (m_offset == 0) {
                    m_image.loadAddress = full;
                }
                // Addresses 128 MB apart alias, so flash mirrored at 0 lands in place.
                m_offset = (full - m_image.loadAddress) & ADDRESS_WRAP_MASK;
                if (m_offset + count > m_image.capacity) {
                    return HEX_ERR_RANGE;
                }
                uint8_t* out = m_image.data + m_offset;
                const char* digits = record + 9;
                for (uint32_t i = 0; i < count; ++i, digits += 2) {
                    out[i] = uint8_t(PairValue(digits));
                }
                m_offset += count;
                m_end = std::max(m_end, m_offset);
                return kMoreLines;
            }
            case 0x01:
                m_image.length = m_end;
                return HEX_OK;
            case 0x02:
            case 0x04: {
                if (count != 2 || 13 > fieldsEnd) {
                    return HEX_ERR_FORMAT;
                }
                const uint32_t value = FieldValue(record + 9, 4);
                if (type == 0x02) {
                    m_segmentBase = value << 4;
                } else {
                    m_linearBase = value << 16;
                }
                return kMoreLines;
            }
            default:
                return kMoreLines;
        }
    }

  private:
    ImageBuffer& m_image;
    uint32_t m_offset = 0;
    uint32_t m_segmentBase = 0;
    uint32_t m_linearBase = 0;
    // Records may come in any order; the image reaches to the furthest one.
    uint32_t m_end = 0;
};

}  // namespace

int ReadHexData(const uint8_t* content, size_t size, ImageBuffer& image) {
    image.length = 0;
    image.loadAddress = 0;
    if (size == 0) {
        return HEX_ERR_FORMAT;
    }
    HexRecords records(image);
    LineCursor cursor;
    std::string line;
    while (GetNextLine(content, size, cursor, line)) {
        if (const int r = records.Line(line.data(), line.size()); r != kMoreLines) {
            return r;
        }
    }
    // Without its end-of-file record the file is cut short.
    return HEX_ERR_FORMAT;
}

int ReadHexFile(std::string path, ImageBuffer& image) {
    image.length = 0;
    image.loadAddress = 0;

    std::ifstream file;
    uint64_t size = 0;
    if (!detail::OpenForReading(path, file, size)) {
        return HEX_ERR_OPEN;
    }
    if (size == 0) {
        return HEX_ERR_FORMAT;
    }
    // The file goes through one small buffer: a whole-file copy would cost
    // more in fresh memory than the parse itself.
    HexRecords records(image);
    std::vector<char> chunk(64 * 1024);
    std::string partial;  // a line that runs over the end of a chunk
    uint64_t left = size;
    while (left > 0) {
        const size_t want = size_t(std::min<uint64_t>(left, chunk.size()));
        if (!detail::ReadExactly(file, reinterpret_cast<uint8_t*>(chunk.data()), want)) {
            image.length = 0;
            return HEX_ERR_OPEN;
        }
        left -= want;
        const char* p = chunk.data();
        const char* stop = p + want;
        while (p < stop) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)));
            if (lf == nullptr) {
                partial.append(p, stop);
                break;
            }
            int r;
            if (partial.empty()) {
                r = records.Line(p, size_t(lf - p));
            } else {
                partial.append(p, lf);
                r = records.Line(partial.data(), partial.size());
                partial.clear();
            }
            if (r != kMoreLines) {
                return r;
            }
            p = lf + 1;
        }
    }
    if (!partial.empty()) {
        if (const int r = records.Line(partial.data(), partial.size()); r != kMoreLines) {
            return r;
        }
    }
    return HEX_ERR_FORMAT;
}

}  // namespace tarvex
