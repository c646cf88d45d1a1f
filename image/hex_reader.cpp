/*
 * Decodes Intel HEX text into an image, one line at a time. The two read functions hand the same
 * record decoder to shared templates, one over memory and one over a file. A data record's address
 * is combined with the bases set earlier, and the placer returns where its bytes go. Record order
 * therefore matters: a base record affects the data records after it, and the end record finishes
 * the image.
 */
#include "image/hex_reader.h"

#include <cstring>

#include "image/line_reader.h"

namespace tarvex {

using detail::FieldValue;
using detail::kHexValue;
using detail::NOT_HEX;
using detail::PairValue;

// A last line without a line feed is still delivered, and a final line feed adds no empty line.
// For "ab\ncd" the calls give "ab" (lineEnd 2, cursor 3), "cd" (both 5), then false.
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

// The records of one read, line by line; the state lives as long as the read.
class HexRecords : public detail::LineRecords<HexRecords> {
  public:
    HexRecords(ImageBuffer& image, HexReadInfo* info)
        : LineRecords(image, info, LoadFailure::HexFormat) {}

    // A trimmed, non-empty line: kMoreLines, or the read's result.
    int Record(const char* record, size_t length) {
        // A record is ':' and hex digits only, exactly as many as its byte
        // count asks for; anything else (a zero byte, a stray letter) would
        // otherwise read as some digit and could pass the checksum.
        if (record[0] != ':' || length < 11 || length % 2 == 0) {
            return FormatError();
        }
        for (size_t pos = 1; pos < length; ++pos) {
            if (kHexValue[uint8_t(record[pos])] == NOT_HEX) {
                return FormatError();
            }
        }
        const uint32_t count = PairValue(record + 1);
        // Colon, count, address, type and checksum take 11 characters, so 16 data bytes need 43.
        // The reads by position below rely on this.
        if (length != 11 + 2 * size_t(count)) {
            return FormatError();
        }

        uint32_t sum = 0;
        for (size_t pos = 1; pos < length; pos += 2) {
            sum += PairValue(record + pos);
        }
        // The sum includes the checksum byte, so a good record ends in zero: :00000001FF adds up
        // to 0x100.
        if ((sum & 0xFF) != 0) {
            return Fail(HEX_ERR_CHECKSUM, LoadFailure::HexChecksum);
        }

        const uint32_t address = FieldValue(record + 3, 4);
        const uint32_t type = PairValue(record + 7);
        switch (type) {
            case 0x00: {
                LoadFailure failure = LoadFailure::None;
                // Widened before adding, since both bases at their highest would pass 32 bits.
                uint8_t* out = m_placer.Place(uint64_t(address) + m_linearBase + m_segmentBase,
                                              count, failure);
                if (out == nullptr) {
                    return Fail(HEX_ERR_RANGE, failure);
                }
                const char* digits = record + 9;
                for (uint32_t i = 0; i < count; ++i, digits += 2) {
                    out[i] = uint8_t(PairValue(digits));
                }
                return detail::kMoreLines;
            }
            case 0x01:
                m_placer.Finish();
                return HEX_OK;
            case 0x02:
            case 0x04: {
                // Four digits are read next; a shorter record would supply its checksum as part of
                // the base.
                if (count != 2) {
                    return FormatError();
                }
                const uint32_t value = FieldValue(record + 9, 4);
                if (type == 0x02) {
                    m_segmentBase = value << 4;
                } else {
                    // 0x0800 becomes 0x08000000.
                    m_linearBase = value << 16;
                }
                return detail::kMoreLines;
            }
            default:
                // Other types, such as start addresses, must still be well formed but place
                // nothing.
                return detail::kMoreLines;
        }
    }

  private:
    // Each base stays in force until the next record of its own type; a data record adds both.
    uint32_t m_segmentBase = 0;
    uint32_t m_linearBase = 0;
};

}  // namespace

int ReadHexData(const uint8_t* content, size_t size, ImageBuffer& image, HexReadInfo* info) {
    return detail::ReadRecordsFromMemory<HexRecords>(content, size, image, info,
                                                     LoadFailure::HexFormat);
}

int ReadHexFile(const std::string& path, ImageBuffer& image, HexReadInfo* info,
                const FileBytesObserver* observer, size_t chunkSize) {
    return detail::ReadRecordsFromFile<HexRecords>(path, image, info, LoadFailure::HexFormat,
                                                   chunkSize, observer);
}

}  // namespace tarvex
