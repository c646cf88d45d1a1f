#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image_limit.h"

namespace tarvex {

constexpr size_t HID_REPORT_LENGTH = 65;  // report ID + 64 bytes
constexpr size_t HID_PAYLOAD_MAX = 55;    // bytes 10..64 of a request
constexpr uint32_t DATA_CHUNK = 32;

using HidReport = std::array<uint8_t, HID_REPORT_LENGTH>;

// Command codes. 0x1x work on the programmer's storage, 0x3x on the
// programmer controller's own flash.
constexpr uint8_t CMD_ERASE = 0x11;
constexpr uint8_t CMD_WRITE = 0x12;
constexpr uint8_t CMD_READ = 0x13;
constexpr uint8_t CMD_CRC = 0x14;
constexpr uint8_t CMD_VERSION = 0x20;
constexpr uint8_t CMD_ERASE_INTERNAL = 0x31;
constexpr uint8_t CMD_WRITE_INTERNAL = 0x32;
constexpr uint8_t CMD_READ_INTERNAL = 0x33;
constexpr uint8_t CMD_CRC_INTERNAL = 0x34;

// Storage map.
constexpr uint32_t STORE_SIZE = 0x200000;
constexpr uint32_t STORE_JOB_RECORD = STORE_IMAGE_MAX;  // the job area follows the longest image
constexpr uint32_t STORE_JOB_NAME = 0x1FE040;
constexpr uint32_t STORE_JOB_RECORD_ALT = 0x1FF000;
constexpr uint32_t STORE_JOB_AREA_LENGTH = 0x2000;

// Programmer controller addresses.
constexpr uint32_t FIRMWARE_BASE = 0x08004000;
constexpr uint32_t FIRMWARE_VERSION_OFFSET = 0xEC;
constexpr uint32_t FIRMWARE_VERSION_ADDR = FIRMWARE_BASE + FIRMWARE_VERSION_OFFSET;

constexpr uint32_t EXTENDED_VERSION = 0x1000;

inline bool IsExtendedVersion(uint32_t version) {
    return version >= EXTENDED_VERSION;
}

// "%x.%02x" of (word >> 8) and its low byte.
std::string FormatVersion(uint32_t version);

// Whether the command's response carries a status byte that must be 0.
bool CommandHasStatus(uint8_t command);

inline uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Sets bytes 0..9 of a request and, when given, the payload from byte 10.
// Every other byte keeps what the previous response left there.
void SetRequest(HidReport& report, uint8_t command, uint32_t address, uint32_t length,
                const uint8_t* payload = nullptr, size_t payloadLength = 0);

inline uint8_t RequestCommand(const HidReport& r) {
    return r[1];
}
inline uint32_t RequestAddress(const HidReport& r) {
    return ReadLe32(&r[2]);
}
inline uint32_t RequestLength(const HidReport& r) {
    return ReadLe32(&r[6]);
}
inline uint8_t ResponseStatus(const HidReport& r) {
    return r[1];
}
inline uint32_t ResponseValue(const HidReport& r) {
    return ReadLe32(&r[1]);
}
inline const uint8_t* ResponseData(const HidReport& r) {
    return &r[1];
}

}  // namespace tarvex
