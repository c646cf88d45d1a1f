#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/image_limit.h"

namespace tarvex {

constexpr uint32_t IMAGE_STORAGE_SIZE = 0x200000;  // 2 MB, the programmer's whole storage
constexpr uint32_t IMAGE_CAPACITY = 0x100000;      // bound of HEX data
constexpr uint32_t DEFAULT_LOAD_ADDRESS = 0x08000000;

// The one in-memory image: the first `length` bytes of `data`, which belong at
// `loadAddress` in the target.
struct ImageBuffer {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t loadAddress = 0;
    uint32_t capacity = IMAGE_CAPACITY;
};

// Owns the fixed, zero-initialised storage of IMAGE_STORAGE_SIZE bytes and an
// ImageBuffer over it.
class ImageStorage {
  public:
    ImageStorage();
    ImageStorage(const ImageStorage&) = delete;
    ImageStorage& operator=(const ImageStorage&) = delete;

    ImageBuffer& image() { return m_image; }
    const ImageBuffer& image() const { return m_image; }

  private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], Free> m_storage;
    ImageBuffer m_image;
};

// CRC-32 over `words` 32-bit little-endian words: polynomial 0x04C11DB7, MSB
// first, initial 0xFFFFFFFF, no final XOR (what the STM32 CRC unit computes).
uint32_t crc32_words(const uint8_t* data, uint32_t words);

// The same CRC, one bit at a time; kept as the reference for crc32_words.
uint32_t crc32_words_bitwise(const uint8_t* data, uint32_t words);

}  // namespace tarvex
