#pragma once

#include <QByteArray>
#include <cstdint>

// One Intel HEX record line with a correct checksum, plus `checksumDelta`;
// `declaredCount` overrides the byte count field.
inline QByteArray HexRecordLine(int type, uint16_t address, const QByteArray& data,
                                int declaredCount = -1, int checksumDelta = 0,
                                const char* lineEnd = "\n") {
    QByteArray bytes;
    bytes.append(char(declaredCount < 0 ? data.size() : declaredCount));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    uint8_t sum = 0;
    for (char c : bytes) {
        sum = uint8_t(sum + uint8_t(c));
    }
    bytes.append(char(uint8_t(0 - sum + checksumDelta)));
    return ':' + bytes.toHex().toUpper() + lineEnd;
}
