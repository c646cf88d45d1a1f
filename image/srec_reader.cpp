#include "image/srec_reader.h"

#include <iterator>
#include <map>

#include "image/line_reader.h"

namespace tarvex {

namespace {

using detail::FieldValue;
using detail::kHexValue;
using detail::NOT_HEX;
using detail::PairValue;

// Bytes of the address field by record type; 0 for the reserved S4.
constexpr uint32_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

class SrecRecords : public detail::LineRecords<SrecRecords> {
  public:
    SrecRecords(ImageBuffer& image, ImageReadInfo* info)
        : LineRecords(image, info, LoadFailure::SrecFormat) {}

    // A trimmed, non-empty line: kMoreLines, or the read's result.
    int Record(const char* record, size_t length) {
        // 'S', the type, then hex digits only, exactly as many as the count
        // field says: a stray character could otherwise pass the checksum.
        if (length < 4 || record[0] != 'S' || record[1] < '0' || record[1] > '9' ||
            length % 2 != 0) {
            return FormatError();
        }
        const int type = record[1] - '0';
        const uint32_t addressBytes = kAddressBytes[type];
        if (addressBytes == 0) {
            return FormatError();
        }
        for (size_t pos = 2; pos < length; ++pos) {
            if (kHexValue[uint8_t(record[pos])] == NOT_HEX) {
                return FormatError();
            }
        }
        // The count covers the address, the data and the checksum.
        const uint32_t count = PairValue(record + 2);
        if (length != 4 + 2 * size_t(count) || count < addressBytes + 1) {
            return FormatError();
        }
        uint32_t sum = 0;
        for (size_t pos = 2; pos < length; pos += 2) {
            sum += PairValue(record + pos);
        }
        if ((sum & 0xFF) != 0xFF) {
            return Fail(HEX_ERR_CHECKSUM, LoadFailure::SrecChecksum);
        }

        const uint32_t address = FieldValue(record + 4, int(2 * addressBytes));
        const uint32_t dataCount = count - addressBytes - 1;
        switch (type) {
            case 1:
            case 2:
            case 3: {
                LoadFailure failure = LoadFailure::None;
                uint8_t* out = m_placer.Place(address, dataCount, failure);
                if (out == nullptr) {
                    return Fail(HEX_ERR_RANGE, failure);
                }
                // Two records for one byte come from merging images that
                // collide; which of them the chip should get is unknown.
                if (!m_written.Take(uint32_t(out - m_image.data), dataCount)) {
                    return Fail(HEX_ERR_FORMAT, LoadFailure::SrecOverlap);
                }
                const char* digits = record + 4 + 2 * addressBytes;
                for (uint32_t i = 0; i < dataCount; ++i, digits += 2) {
                    out[i] = uint8_t(PairValue(digits));
                }
                ++m_dataRecords;
                return detail::kMoreLines;
            }
            case 5:
            case 6: {
                // The field holds the count's low 16 or 24 bits; a writer that
                // keeps S5 past 65535 records still says the same count.
                const uint32_t mask = type == 5 ? 0xFFFF : 0xFFFFFF;
                if ((m_dataRecords & mask) != address) {
                    return Fail(HEX_ERR_FORMAT, LoadFailure::SrecCount);
                }
                return detail::kMoreLines;
            }
            case 7:
            case 8:
            case 9:
                // Its address is the start address, which the image does not keep.
                m_placer.Finish();
                return HEX_OK;
            default:  // S0, the header
                return detail::kMoreLines;
        }
    }

    // The file ended without S7/S8/S9: writers that know no start address
    // (srec_cat among them) leave it out, so the data read is the image.
    int CutShort() {
        if (m_dataRecords == 0) {
            return LineRecords::CutShort();
        }
        m_placer.Finish();
        return HEX_OK;
    }

  private:
    // The image offsets written so far, as disjoint [start, end) runs; records
    // in order keep extending one run, so the map stays small.
    class WrittenRuns {
      public:
        // False when any of the `count` bytes from `offset` was written before.
        bool Take(uint32_t offset, uint32_t count) {
            if (count == 0) {
                return true;
            }
            const uint32_t end = offset + count;
            auto next = m_runs.upper_bound(offset);
            if (next != m_runs.end() && next->first < end) {
                return false;
            }
            if (next != m_runs.begin()) {
                const auto before = std::prev(next);
                if (before->second > offset) {
                    return false;
                }
                if (before->second == offset) {
                    before->second = end;
                    if (next != m_runs.end() && next->first == end) {
                        before->second = next->second;
                        m_runs.erase(next);
                    }
                    return true;
                }
            }
            if (next != m_runs.end() && next->first == end) {
                const uint32_t nextEnd = next->second;
                m_runs.erase(next);
                m_runs.emplace(offset, nextEnd);
                return true;
            }
            m_runs.emplace_hint(next, offset, end);
            return true;
        }

      private:
        std::map<uint32_t, uint32_t> m_runs;
    };

    uint32_t m_dataRecords = 0;
    WrittenRuns m_written;
};

}  // namespace

int ReadSrecData(const uint8_t* content, size_t size, ImageBuffer& image, ImageReadInfo* info) {
    return detail::ReadRecordsFromMemory<SrecRecords>(content, size, image, info,
                                                      LoadFailure::SrecFormat);
}

int ReadSrecFile(const std::string& path, ImageBuffer& image, ImageReadInfo* info,
                 const FileBytesObserver* observer, size_t chunkSize) {
    return detail::ReadRecordsFromFile<SrecRecords>(path, image, info, LoadFailure::SrecFormat,
                                                    chunkSize, observer);
}

}  // namespace tarvex
