#pragma once

// Internal to tarvex_image: where the data records of a text image file (Intel
// HEX, S-records) land in the image, so that both formats follow one rule.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/hex_reader.h"
#include "image/image_buffer.h"

namespace tarvex::detail {

class ImagePlacer {
  public:
    explicit ImagePlacer(ImageBuffer& image) : m_image(image) {}

    // Where the `count` bytes of a record at `address` are to be written, or
    // nullptr with `failure` set when they would not fit. The first record
    // sets the load address; the caller writes exactly `count` bytes.
    uint8_t* Place(uint64_t fullAddress, uint32_t count, LoadFailure& failure) {
        // Bytes that would wrap round to address 0 belong nowhere.
        if (fullAddress + count > ADDRESS_SPACE_END) {
            failure = LoadFailure::PastAddressSpace;
            return nullptr;
        }
        const uint32_t address = uint32_t(fullAddress);
        if (m_offset == 0) {
            m_image.loadAddress = address;
        }
        // Addresses 128 MB apart alias, so flash mirrored at 0 lands in place.
        m_offset = (address - m_image.loadAddress) & ADDRESS_WRAP_MASK;
        if (uint64_t(m_offset) + count > m_image.capacity) {
            failure = address < m_image.loadAddress ? LoadFailure::BelowLoadAddress
                                                    : LoadFailure::OverCapacity;
            return nullptr;
        }
        // A record mirrored below the load address must not end past 4 GB either.
        if (uint64_t(m_image.loadAddress) + m_offset + count > ADDRESS_SPACE_END) {
            failure = LoadFailure::PastAddressSpace;
            return nullptr;
        }
        FillTo(m_offset);
        uint8_t* out = m_image.data + m_offset;
        m_offset += count;
        m_filled = std::max(m_filled, m_offset);
        m_end = std::max(m_end, m_offset);
        return out;
    }

    // The end record: the image reaches to the furthest record.
    void Finish() {
        // A record of no bytes can move the end beyond the bytes written.
        FillTo(m_end);
        m_image.length = m_end;
    }

  private:
    static constexpr uint32_t ADDRESS_WRAP_MASK = 0x07FFFFFF;
    static constexpr uint64_t ADDRESS_SPACE_END = uint64_t(1) << 32;

    // Gaps read 0xFF. Only what the image reaches is filled, not the whole
    // capacity: a small image costs only its own pages.
    void FillTo(uint32_t offset) {
        if (offset > m_filled) {
            std::memset(m_image.data + m_filled, 0xFF, offset - m_filled);
            m_filled = offset;
        }
    }

    ImageBuffer& m_image;
    uint32_t m_offset = 0;
    // Records may come in any order; the image reaches to the furthest one.
    uint32_t m_end = 0;
    // Bytes below this are the image's: data or the 0xFF of a gap.
    uint32_t m_filled = 0;
};

}  // namespace tarvex::detail
