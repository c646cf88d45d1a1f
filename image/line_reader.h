#pragma once

// Internal to tarvex_image: what the readers of line-based image files
// (Intel HEX, S-records) share: the file read through one small buffer, a line
// limit that keeps memory flat on a file without line feeds, blank lines
// skipped, a failure with its line, and the end record that must come.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/file_access.h"
#include "image/hex_reader.h"
#include "image/image_buffer.h"
#include "image/image_placer.h"

namespace tarvex::detail {

constexpr int kMoreLines = 1;

inline constexpr uint8_t NOT_HEX = 0xFF;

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
inline constexpr HexTable kHex = MakeHexTable();
inline constexpr const uint8_t* kHexValue = kHex.value;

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

// The per-read state every record format has. `Derived` provides
// `int Record(const char* text, size_t length)` for a trimmed, non-empty line.
template <class Derived>
class LineRecords {
  public:
    LineRecords(ImageBuffer& image, ImageReadInfo* info, LoadFailure formatFailure)
        : m_image(image), m_info(info), m_formatFailure(formatFailure), m_placer(image) {}

    // kMoreLines, or the read's result.
    int Line(const char* text, size_t size) {
        ++m_line;
        if (size > HEX_LINE_MAX) {
            return FormatError();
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
        return static_cast<Derived*>(this)->Record(text + first, last - first);
    }

    // The file ended before its end record.
    int CutShort() {
        m_line = 0;
        return FormatError();
    }

    // A line still running at the limit fails without waiting for its end.
    int LineTooLong() {
        ++m_line;
        return FormatError();
    }

  protected:
    int Fail(int code, LoadFailure failure) {
        m_image.length = 0;
        if (m_info) {
            m_info->failure = failure;
            m_info->line = m_line;
        }
        return code;
    }

    int FormatError() { return Fail(HEX_ERR_FORMAT, m_formatFailure); }

    ImageBuffer& m_image;
    ImageReadInfo* m_info;
    uint32_t m_line = 0;
    LoadFailure m_formatFailure;
    ImagePlacer m_placer;
};

inline void BeginRead(ImageBuffer& image, ImageReadInfo* info) {
    image.length = 0;
    image.loadAddress = 0;
    if (info) {
        *info = {};
    }
}

inline int EmptyFile(ImageReadInfo* info, LoadFailure formatFailure) {
    if (info) {
        *info = {formatFailure, 0};
    }
    return HEX_ERR_FORMAT;
}

template <class Records>
int ReadLinesFromMemory(const uint8_t* content, size_t size, Records& records) {
    LineCursor cursor;
    std::string line;
    while (GetNextLine(content, size, cursor, line)) {
        if (const int r = records.Line(line.data(), line.size()); r != kMoreLines) {
            return r;
        }
    }
    // Without its end record the file is cut short.
    return records.CutShort();
}

inline int ReadFailed(ImageBuffer& image, ImageReadInfo* info) {
    image.length = 0;
    if (info) {
        *info = {LoadFailure::ReadError, 0};
    }
    return HEX_ERR_OPEN;
}

// Hands the `left` bytes not yet read to the observer.
inline bool ObserveRest(std::ifstream& file, uint64_t left, std::vector<char>& chunk,
                        const FileBytesObserver* observer) {
    while (observer != nullptr && left > 0) {
        const size_t want = size_t(std::min<uint64_t>(left, chunk.size()));
        if (!ReadExactly(file, reinterpret_cast<uint8_t*>(chunk.data()), want)) {
            return false;
        }
        (*observer)(reinterpret_cast<const uint8_t*>(chunk.data()), want);
        left -= want;
    }
    return true;
}

// The file is read through one buffer of `chunkSize` bytes: a whole-file copy
// would cost more in fresh memory than the parse itself. `observer`, when
// given, sees every byte of the file.
template <class Records>
int ReadLinesFromFile(const std::string& path, ImageBuffer& image, ImageReadInfo* info,
                      LoadFailure formatFailure, size_t chunkSize, Records& records,
                      const FileBytesObserver* observer = nullptr) {
    std::ifstream file;
    uint64_t size = 0;
    if (const LoadFailure failure = OpenForReading(path, file, size);
        failure != LoadFailure::None) {
        if (info) {
            info->failure = failure;
        }
        return HEX_ERR_OPEN;
    }
    if (size == 0) {
        return EmptyFile(info, formatFailure);
    }
    std::vector<char> chunk(std::max<size_t>(chunkSize, 1));
    std::string partial;  // a line that runs over the end of a chunk, never over the limit
    partial.reserve(HEX_LINE_MAX + 1);
    uint64_t left = size;
    while (left > 0) {
        const size_t want = size_t(std::min<uint64_t>(left, chunk.size()));
        if (!ReadExactly(file, reinterpret_cast<uint8_t*>(chunk.data()), want)) {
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
                // The observer hashes the whole file, also what follows the end record.
                return r == HEX_OK && !ObserveRest(file, left, chunk, observer)
                           ? ReadFailed(image, info)
                           : r;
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

// A whole read of one record format (Records: its line rules) from memory.
template <class Records>
int ReadRecordsFromMemory(const uint8_t* content, size_t size, ImageBuffer& image,
                          ImageReadInfo* info, LoadFailure formatFailure) {
    BeginRead(image, info);
    if (size == 0) {
        return EmptyFile(info, formatFailure);
    }
    Records records(image, info);
    return ReadLinesFromMemory(content, size, records);
}

// The same from a file, read in chunks of `chunkSize` bytes.
template <class Records>
int ReadRecordsFromFile(const std::string& path, ImageBuffer& image, ImageReadInfo* info,
                        LoadFailure formatFailure, size_t chunkSize,
                        const FileBytesObserver* observer) {
    BeginRead(image, info);
    Records records(image, info);
    return ReadLinesFromFile(path, image, info, formatFailure, chunkSize, records, observer);
}

}  // namespace tarvex::detail
