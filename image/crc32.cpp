#include "image/image_buffer.h"

namespace tarvex {

namespace {

constexpr uint32_t CRC_POLY = 0x04C11DB7;

// kTables[k][b]: the register after byte b was shifted in and k more zero bytes
// followed, so eight bytes can be folded in one step (slicing-by-8).
struct CrcTables {
    uint32_t t[8][256];
};

constexpr CrcTables MakeTables() {
    CrcTables tables{};
    auto& t = tables.t;
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ CRC_POLY : crc << 1;
        }
        t[0][b] = crc;
    }
    for (int k = 1; k < 8; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t prev = t[k - 1][b];
            t[k][b] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return tables;
}

// Plain arrays keep the lookups cheap in unoptimised builds too.
constexpr CrcTables kCrc = MakeTables();
constexpr const uint32_t (*kTables)[256] = kCrc.t;

inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t crc32_words(const uint8_t* data, uint32_t words) {
    uint32_t crc = 0xFFFFFFFF;
    // Each word enters most significant bit first, so its byte 3 leads.
    for (; words >= 2; words -= 2, data += 8) {
        const uint32_t a = crc ^ LoadLe32(data);
        const uint32_t b = LoadLe32(data + 4);
        crc = kTables[7][a >> 24] ^ kTables[6][(a >> 16) & 0xFF] ^ kTables[5][(a >> 8) & 0xFF] ^
              kTables[4][a & 0xFF] ^ kTables[3][b >> 24] ^ kTables[2][(b >> 16) & 0xFF] ^
              kTables[1][(b >> 8) & 0xFF] ^ kTables[0][b & 0xFF];
    }
    if (words != 0) {
        const uint32_t a = crc ^ LoadLe32(data);
        crc = kTables[3][a >> 24] ^ kTables[2][(a >> 16) & 0xFF] ^ kTables[1][(a >> 8) & 0xFF] ^
              kTables[0][a & 0xFF];
    }
    return crc;
}

uint32_t crc32_words_bitwise(const uint8_t* data, uint32_t words) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t w = LoadLe32(data + 4 * size_t(i));
        for (int bit = 31; bit >= 0; --bit) {
            const uint32_t top = crc >> 31;
            crc <<= 1;
            if ((top ^ ((w >> bit) & 1u)) != 0) {
                crc ^= CRC_POLY;
            }
        }
    }
    return crc;
}

}  // namespace tarvex
