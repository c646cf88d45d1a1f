#pragma once

#include <atomic>
#include <cstdint>

#include "job/jobs.h"

namespace tarvex {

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

// The programmer's firmware version word against the carried image's. Only
// the same word can be an update cut short (the word is written early), so
// only then does the firmware's CRC tell more; a word above EXTENDED_VERSION
// is no version at all (an erased area reads all ones).
enum class FirmwareVersionOrder { Older, Same, Newer, NoVersion };
FirmwareVersionOrder CompareFirmwareVersion(uint32_t programmer, uint32_t carried);

// What info --check-firmware concludes from the version word and the CRC.
enum class FirmwareVerdict { Matches, Incomplete, Newer, Older, NoVersion };
FirmwareVerdict JudgeFirmware(uint32_t programmerVersion, const FirmwareImage& image,
                              const FirmwareCheck& check);
// "matches", "incomplete", "newer", "older", "no_version"
const char* FirmwareVerdictName(FirmwareVerdict verdict);

// An update's outcome: Done, Failed at a step, CrcDiffers (point 09),
// Cancelled once the firmware area is erased, NotStarted before, Refused
// (no firmware carried) or Declined (No to the "already newest" question).
struct FirmwareUpdateResult {
    JobOutcome outcome;
    bool asked = false;            // the "already newest" question was shown
    bool newer = false;            // the programmer reported a newer firmware than the carried
    bool incomplete = false;       // the same version word, but the CRC said otherwise
    uint32_t firmwareVersion = 0;  // m_firmwareVersion afterwards
};

// Erases the programmer's firmware area, writes `image` in chunks and checks
// its CRC. `firmwareVersion` is what the programmer reported at connect time.
// `cancel`, set from another thread, stops the update between two exchanges.
FirmwareUpdateResult FirmwareUpdate(ProgrammerLink& link, const FirmwareImage& image,
                                    uint32_t firmwareVersion, JobSink& sink,
                                    const std::atomic<bool>* cancel = nullptr);

}  // namespace tarvex
