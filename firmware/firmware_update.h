#pragma once

#include <cstdint>

#include "job/jobs.h"

namespace tarvex {

inline constexpr const char* MSG_FIRMWARE_DONE = "固件更新完成";
inline constexpr const char* MSG_FIRMWARE_CURRENT = "固件已经是最新版本,是否继续更新固件?";
inline constexpr const char* MSG_FIRMWARE_MISSING = "此版本未包含编程器固件";
inline constexpr const char* MSG_FIRMWARE_INCOMPLETE = "编程器固件不完整,将重新更新固件";

struct FirmwareImage {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool standIn = false;  // a placeholder that must never reach a real programmer

    uint32_t Version() const;  // the word at offset 0xEC
};

// The image this build carries.
FirmwareImage CarriedFirmware();

// "Firmware:%x.%02x"
std::string FirmwareLabel(uint32_t firmwareVersion);

// The programmer's firmware area compared with an image by the internal CRC
// command over the image's size: one exchange.
struct FirmwareCheck {
    ExchangeResult exchange = ExchangeResult::Done;
    bool matches = false;
    uint32_t programmerCrc = 0;  // valid when the exchange was done
    uint32_t imageCrc = 0;
};
FirmwareCheck CheckFirmware(ProgrammerLink& link, const FirmwareImage& image);

struct FirmwareUpdateResult {
    JobOutcome outcome;
    bool asked = false;            // the "already newest" question was shown
    bool incomplete = false;       // the version said newest, the CRC said otherwise
    uint32_t firmwareVersion = 0;  // m_firmwareVersion afterwards
};

// Erases the programmer's firmware area, writes `image` in chunks and checks
// its CRC. `firmwareVersion` is what the programmer reported at connect time.
FirmwareUpdateResult FirmwareUpdate(ProgrammerLink& link, const FirmwareImage& image,
                                    uint32_t firmwareVersion, JobSink& sink);

}  // namespace tarvex
