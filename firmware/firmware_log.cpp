/*
 * Builds one job log entry from a firmware update's inputs and result. Versions are copied only
 * when the connect-time read obtained them; hash, length and CRC describe the carried image, not
 * what the programmer holds.
 */
#include "firmware/firmware_log.h"

#include "image/image_buffer.h"
#include "job/sha256.h"

namespace tarvex {

JobLogEntry FirmwareLogEntry(const std::string& device, const FirmwareImage& image,
                             const ConnectReadResult& read, bool ok, const std::string& message) {
    JobLogEntry entry;
    entry.kind = "firmware-update";
    entry.time = JobLogTimeNow();
    entry.device = device;
    if (read.versionRead) {
        entry.version = read.version;
    }
    if (read.firmwareVersionRead) {
        entry.firmwareVersion = read.firmwareVersion;
    }
    // The carried image has no file; it is named by its own version word.
    entry.file =
        "firmware " + FormatVersion(image.Version()) + (image.standIn ? " (stand-in)" : "");
    Sha256 sha;
    sha.Update(image.data, image.size);
    entry.sha256 = Sha256::Hex(sha.Finish());
    entry.loadAddress = FIRMWARE_BASE;
    entry.length = image.size;
    // Counts 32-bit words, so bytes after the last whole word are left out; the hash above covers
    // every byte.
    entry.crc = crc32_words(image.data, image.size / 4);
    entry.ok = ok;
    entry.message = message;
    return entry;
}

}  // namespace tarvex
