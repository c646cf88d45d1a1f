/*
 * Lays out request reports, tells which commands answer with a status byte and turns version words
 * into text.
 */
#include "link/protocol.h"

#include <cstdio>
#include <cstring>

namespace tarvex {

// Both parts are hexadecimal: 0x010A gives "1.0a".
std::string FormatVersion(uint32_t version) {
    char text[32];
    std::snprintf(text, sizeof text, "%x.%02x", version >> 8, version & 0xFF);
    return text;
}

bool CommandHasStatus(uint8_t command) {
    return command == CMD_ERASE || command == CMD_WRITE || command == CMD_ERASE_INTERNAL ||
           command == CMD_WRITE_INTERNAL;
}

void SetRequest(HidReport& report, uint8_t command, uint32_t address, uint32_t length,
                const uint8_t* payload, size_t payloadLength) {
    report[0] = 0x00;
    report[1] = command;
    WriteLe32(&report[2], address);
    WriteLe32(&report[6], length);
    // The payload is cut to 55 bytes, because 10 + 55 is the report's full 65.
    if (payload != nullptr && payloadLength > 0) {
        std::memcpy(&report[10], payload,
                    payloadLength < HID_PAYLOAD_MAX ? payloadLength : HID_PAYLOAD_MAX);
    }
}

}  // namespace tarvex
