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
constexpr uint64_t ADDRESS_SPACE_END = uint64_t(1) << 32;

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

// Digits are checked before any field is read.
inline uint32_t FieldValue(const char* p, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 4 | kHexValue[uint8_t(p[i])];
    }
    return value;
}

inline uint32_t PairValue(const char* p) {
    return uint32_t(kHexValue[uint8_t(p[0])]) << 4 | kHexValue[uint8_t(p[1])];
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
    line.assign(reinterpret_cast<const char*>(start), lineLength);
    return true;
}

namespace {

constexpr int kMoreLines = 1;

// The records of one read, line by line; the state lives as long as the read.
class HexRecords {
  public:
    HexRecords(ImageBuffer& image, HexReadInfo* info) : m_image(image), m_info(info) {}

    // kMoreLines, or the read's result.
    int Line(const char* text, size_t size) {
        ++m_line;
        if (size > HEX_LINE_MAX) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::HexFormat);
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
        // A record is ':' and hex digits only, exactly as many as its byte
        // count asks for; anything else (a zero byte, a stray letter) would
        // otherwise read as some digit and could pass the checksum.
        if (record[0] != ':' || length < 11 || length % 2 == 0) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::HexFormat);
        }
        for (size_t pos = 1; pos < length; ++pos) {
            if (kHexValue[uint8_t(record[pos])] == NOT_HEX) {
                return Fail(HEX_ERR_FORMAT, LoadFailure::HexFormat);
            }
        }
        const uint32_t count = PairValue(record + 1);
        if (length != 11 + 2 * size_t(count)) {
            return Fail(HEX_ERR_FORMAT, LoadFailure::HexFormat);
        }

        uint32_t sum = 0;
        for (size_t pos = 1; pos < length; pos += 2) {
            sum += PairValue(record + pos);
        }
        if ((sum & 0xFF) != 0) {
            return Fail(HEX_ERR_CHECKSUM, LoadFailure::HexChecksum);
        }

        const uint32_t address = FieldValue(record + 3, 4);
        const uint32_t type = PairValue(record + 7);
        switch (type) {
            case 0x00: {
                const uint64_t full64 = uint64_t(address) + m_linearBase + m_segmentBase;
                // Bytes that would wrap round to address 0 belong nowhere.
                if (full64 + count > ADDRESS_SPACE_END) {
                    return Fail(HEX_ERR_RANGE, LoadFailure::PastAddressSpace);
                }
                const uint32_t full = uint32_t(full64);
                if (m_offset == 0) {
                    m_image.loadAddress = full;
                }
                // Addresses 128 MB apart alias, so flash mirrored at 0 lands in place.
                m_offset = (full - m_image.loadAddress) & ADDRESS_WRAP_MASK;
                if (m_offset + count > m_image.capacity) {
                    return Fail(HEX_ERR_RANGE, full < m_image.loadAddress
                                                   ? LoadFailure::BelowLoadAddress
                                                   : LoadFailure::OverCapacity);
                }
                if (uint64_t(m_image.loadAddress) + m_offset + count > ADDRESS_SPACE_END) {
                    return Fail(HEX_ERR_RANGE, LoadFailure::PastAddressSpace);
                }
                FillTo(m_offset);
                uint8_t* out = m_image.data + m_offset;
                const char* digits = record + 9;
                for (uint32_t i = 0; i < count; ++i, digits += 2) {
                    out[i] = uint8_t(PairValue(digits));
                }
                m_offset += count;
                m_filled = std::max(m_filled, m_offset);
                m_end = std::max(m_end, m_offset);
                return kMoreLines;
            }
            case 0x01:
                // A record of no bytes can move the end beyond the bytes written.
                FillTo(m_end);
                m_image.length = m_end;
                return HEX_OK;
            case 0x02:
            case 0x04: {
                if (count != 2) {
                    return Fail(HEX_ERR_FORMAT, LoadFailure::HexFormat);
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

    // The file ended before its end-of-file record.
    int CutShort() {
        m_line = 0;
        return Fail(HEX_ERR_FORMAT, LoadFailure::HexFormat);
    }

    // A line still running at the limit fails without waiting for its end.
    int LineTooLong() {
        ++m_line;
        return Fail(HEX_ERR_FORMAT, LoadFailure::HexFormat);
    }

  private:
    int Fail(int code, LoadFailure failure) {
        m_image.length = 0;
        if (m_info) {
            m_info->failure = failure;
            m_info->line = m_line;
        }
        return code;
    }

    // Gaps read 0xFF. Only what the image reaches is filled, not the whole
    // capacity: a small image costs only its own pages.
    void FillTo(uint32_t offset) {
        if (offset > m_filled) {
            std::memset(m_image.data + m_filled, 0xFF, offset - m_filled);
            m_filled = offset;
        }
    }

    ImageBuffer& m_image;
    HexReadInfo* m_info;
    uint32_t m_line = 0;
    uint32_t m_offset = 0;
    uint32_t m_segmentBase = 0;
    uint32_t m_linearBase = 0;
    // Records may come in any order; the image reaches to the furthest one.
    uint32_t m_end = 0;
    // Bytes below this are the image's: data or the 0xFF of a gap.
    uint32_t m_filled = 0;
};

void Begin(ImageBuffer& image, HexReadInfo* info) {
    image.length = 0;
    image.loadAddress = 0;
    if (info) {
        *info = {};
    }
}

int EmptyFile(HexReadInfo* info) {
    if (info) {
        *info = {LoadFailure::HexFormat, 0};
    }
    return HEX_ERR_FORMAT;
}

}  // namespace

int ReadHexData(const uint8_t* content, size_t size, ImageBuffer& image, HexReadInfo* info) {
    Begin(image, info);
    if (size == 0) {
        return EmptyFile(info);
    }
    HexRecords records(image, info);
    LineCursor cursor;
    std::string line;
    while (GetNextLine(content, size, cursor, line)) {
        if (const int r = records.Line(line.data(), line.size()); r != kMoreLines) {
            return r;
        }
    }
    // Without its end-of-file record the file is cut short.
    return records.CutShort();
}

namespace detail {

int ReadHexFileChunked(const std::string& path, ImageBuffer& image, HexReadInfo* info,
                       size_t chunkSize, const FileBytesObserver* observer) {
    Begin(image, info);
    std::ifstream file;
    uint64_t size = 0;
    if (const LoadFailure failure = detail::OpenForReading(path, file, size);
        failure != LoadFailure::None) {
        if (info) {
            info->failure = failure;
        }
        return HEX_ERR_OPEN;
    }
    if (size == 0) {
        return EmptyFile(info);
    }
    // The file goes through one small buffer: a whole-file copy would cost
    // more in fresh memory than the parse itself.
    HexRecords records(image, info);
    std::vector<char> chunk(std::max<size_t>(chunkSize, 1));
    std::string partial;  // a line that runs over the end of a chunk, never over the limit
    partial.reserve(HEX_LINE_MAX + 1);
    uint64_t left = size;
    while (left > 0) {
        const size_t want = size_t(std::min<uint64_t>(left, chunk.size()));
        if (!detail::ReadExactly(file, reinterpret_cast<uint8_t*>(chunk.data()), want)) {
            image.length = 0;
            if (info) {
                *info = {LoadFailure::ReadError, 0};
            }
            return HEX_ERR_OPEN;
        }
        left -= want;
        if (observer != nullptr) {
            (*observer)(reinterpret_cast<const uint8_t*>(chunk.data()), want);
        }
        const char* p = chunk.data();
        const char* stop = p + want;
        while (p < stop) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(stop - p)));
            const char* lineStop = lf == nullptr ? stop : lf;
            if (partial.size() + size_t(lineStop - p) > HEX_LINE_MAX) {
                return records.LineTooLong();
            }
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
    return records.CutShort();
}

}  // namespace detail

int ReadHexFile(std::string path, ImageBuffer& image, HexReadInfo* info,
                const FileBytesObserver* observer) {
    return detail::ReadHexFileChunked(path, image, info, 64 * 1024, observer);
}

}  // namespace tarvex
