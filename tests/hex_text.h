#pragma once

#include <cstdint>
#include <string>

// One Intel HEX record line with a correct checksum, plus `checksumDelta`;
// `declaredCount` overrides the byte count field. `data` holds raw bytes.
inline std::string HexRecordLine(int type, uint16_t address, const std::string& data,
                                 int declaredCount = -1, int checksumDelta = 0,
                                 const char* lineEnd = "\n") {
    std::string bytes;
    bytes += char(declaredCount < 0 ? int(data.size()) : declaredCount);
    bytes += char(address >> 8);
    bytes += char(address & 0xFF);
    bytes += char(type);
    bytes += data;
    uint8_t sum = 0;
    for (char c : bytes) {
        sum = uint8_t(sum + uint8_t(c));
    }
    bytes += char(uint8_t(0 - sum + checksumDelta));
    static const char digits[] = "0123456789ABCDEF";
    std::string line = ":";
    for (char c : bytes) {
        line += digits[uint8_t(c) >> 4];
        line += digits[uint8_t(c) & 15];
    }
    return line + lineEnd;
}
