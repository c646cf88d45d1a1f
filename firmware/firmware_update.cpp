/*
 * Compares the programmer's firmware with the carried image and replaces it on request.
 * CheckFirmware() compares CRCs, CompareFirmwareVersion() compares version words, and
 * JudgeFirmware() combines the two into a verdict without using the link. FirmwareUpdate() uses
 * the first two to decide whether to ask, then erases, writes and verifies over the link in that
 * order. Messages, progress and the button state go through the sink.
 */
#include "firmware/firmware_update.h"

#include <cstdio>

#include "image/image_buffer.h"
#include "job/job_texts.h"

namespace tarvex {

namespace firmware_data {
extern const uint8_t kImage[];
extern const uint32_t kImageSize;
extern const bool kStandIn;
}  // namespace firmware_data

namespace {

std::string UpdateFailure(int code) {
    return FailureMessage(MSG_FIRMWARE_UPDATE_FAILED, code);
}

}  // namespace

// All four bytes of the version word must lie inside the image; a shorter image gives 0, which
// CompareFirmwareVersion() ranks below every other carried version.
uint32_t FirmwareImage::Version() const {
    return size >= FIRMWARE_VERSION_OFFSET + 4 ? ReadLe32(data + FIRMWARE_VERSION_OFFSET) : 0;
}

FirmwareImage CarriedFirmware() {
    return {firmware_data::kImage, firmware_data::kImageSize, firmware_data::kStandIn};
}

std::string FirmwareLabel(uint32_t firmwareVersion) {
    return "Firmware:" + FormatVersion(firmwareVersion);
}

FirmwareCheck CheckFirmware(ProgrammerLink& link, const FirmwareImage& image) {
    FirmwareCheck check;
    HidReport report{};
    // The CRC runs over whole words: 1024 bytes are 256 words, and 1026 would be 256 as well. The
    // size must be a multiple of four for this sum to cover the full range named in the command.
    check.imageCrc = crc32_words(image.data, image.size / 4);
    check.exchange = link.Exchange(report, CMD_CRC_INTERNAL, FIRMWARE_BASE, image.size);
    // A CRC answer has no status byte: its first byte is the value's.
    if (check.exchange == ExchangeResult::StatusFailed) {
        check.exchange = ExchangeResult::Done;
    }
    if (check.exchange == ExchangeResult::Done) {
        check.programmerCrc = ResponseValue(report);
        check.matches = check.programmerCrc == check.imageCrc;
    }
    return check;
}

FirmwareVersionOrder CompareFirmwareVersion(uint32_t programmer, uint32_t carried) {
    // This test comes first, so a programmer value above EXTENDED_VERSION never counts as newer.
    // Among values within the limit, 3 against a carried 5 is Older and 7 is Newer.
    if (programmer > EXTENDED_VERSION) {
        return FirmwareVersionOrder::NoVersion;
    }
    if (programmer == carried) {
        return FirmwareVersionOrder::Same;
    }
    return programmer < carried ? FirmwareVersionOrder::Older : FirmwareVersionOrder::Newer;
}

// The check matters only when the versions are equal; for the other orders its contents are not
// looked at.
FirmwareVerdict JudgeFirmware(uint32_t programmerVersion, const FirmwareImage& image,
                              const FirmwareCheck& check) {
    switch (CompareFirmwareVersion(programmerVersion, image.Version())) {
        case FirmwareVersionOrder::Same:
            return check.matches ? FirmwareVerdict::Matches : FirmwareVerdict::Incomplete;
        case FirmwareVersionOrder::Newer:
            return FirmwareVerdict::Newer;
        case FirmwareVersionOrder::Older:
            return FirmwareVerdict::Older;
        case FirmwareVersionOrder::NoVersion:
            break;
    }
    return FirmwareVerdict::NoVersion;
}

const char* FirmwareVerdictName(FirmwareVerdict verdict) {
    switch (verdict) {
        case FirmwareVerdict::Matches:
            return "matches";
        case FirmwareVerdict::Incomplete:
            return "incomplete";
        case FirmwareVerdict::Newer:
            return "newer";
        case FirmwareVerdict::Older:
            return "older";
        case FirmwareVerdict::NoVersion:
            break;
    }
    return "no_version";
}

// Older and NoVersion go on to the erase without a question, and Newer asks first. Same reads the
// CRC: a match asks, a mismatch shows a message and goes on without asking.
FirmwareUpdateResult FirmwareUpdate(ProgrammerLink& link, const FirmwareImage& image,
                                    uint32_t firmwareVersion, JobSink& sink,
                                    const std::atomic<bool>* cancel) {
    FirmwareUpdateResult result;
    result.firmwareVersion = firmwareVersion;
    HidReport report{};
    // Every exit but a declined question ends here. It returns a copy of result, so fields such as
    // firmwareVersion have to be set before the call.
    const auto finish = [&](bool ok, const std::string& message, MessageKind kind) {
        result.outcome = {ok, message};
        sink.ShowMessage(message, kind);
        sink.SetButtonEnabled(true);
        return result;
    };

    sink.SetButtonEnabled(false);
    // A build without the real firmware must not overwrite a programmer's own.
    if (image.standIn && !link.IsSimulated()) {
        return finish(false, MSG_FIRMWARE_MISSING, MessageKind::Error);
    }

    const uint32_t newVersion = image.Version();
    const FirmwareVersionOrder order = CompareFirmwareVersion(firmwareVersion, newVersion);
    bool ask = order == FirmwareVersionOrder::Newer;
    if (order == FirmwareVersionOrder::Same) {
        // The version word is written early, so an update cut short leaves it
        // saying "newest": only the firmware's CRC tells a whole one. The
        // check's exchange fails with the CRC command's points. Another build
        // has another CRC, so the check is for this one version word only.
        link.BeginJob();
        const FirmwareCheck check = CheckFirmware(link, image);
        if (check.exchange == ExchangeResult::WriteFailed) {
            return finish(false, UpdateFailure(point::FIRMWARE_CRC), MessageKind::Error);
        }
        if (check.exchange != ExchangeResult::Done) {
            return finish(false, UpdateFailure(point::FIRMWARE_CRC + 1), MessageKind::Error);
        }
        if (!check.matches) {
            result.incomplete = true;
            sink.ShowMessage(MSG_FIRMWARE_INCOMPLETE, MessageKind::Completion);
        } else {
            ask = true;
        }
    }
    if (ask) {
        // A newer firmware is never replaced by the carried one unasked.
        result.asked = true;
        result.newer = order == FirmwareVersionOrder::Newer;
        if (!sink.ShowMessage(MSG_FIRMWARE_CURRENT, MessageKind::Question)) {
            // Declining is no error to report: the outcome is not ok, but its message stays empty
            // and nothing more is shown.
            result.outcome = {false, {}};
            sink.SetButtonEnabled(true);
            return result;
        }
    }

    // A null cancel means the update cannot be cancelled. Relaxed order is enough, as the flag
    // guards no other data here.
    const auto cancelled = [cancel] {
        return cancel != nullptr && cancel->load(std::memory_order_relaxed);
    };
    // Last chance to stop with the programmer's firmware untouched, hence a different message from
    // the later cancels.
    if (cancelled()) {
        return finish(false, MSG_FIRMWARE_NOT_STARTED, MessageKind::Completion);
    }
    sink.SetProgressRange(image.size);
    sink.SetProgress(0);

    link.BeginJob();
    ExchangeResult r = link.Exchange(report, CMD_ERASE_INTERNAL, FIRMWARE_BASE, image.size);
    if (r != ExchangeResult::Done) {
        return finish(false, UpdateFailure(FailurePoint(point::FIRMWARE_ERASE, r)),
                      MessageKind::Error);
    }
    // From the erase on the programmer holds no whole firmware until the CRC
    // has been verified; a cancel in between says so.
    if (cancelled()) {
        return finish(false, MSG_FIRMWARE_CANCELLED, MessageKind::Completion);
    }
    // The second callback returns false on a cancel, which ends the write early with
    // written.stopped set; a failed exchange is tested before that.
    const ChunkedWriteResult written = ChunkedWrite(
        link, report, CMD_WRITE_INTERNAL, FIRMWARE_BASE, image.data, image.size,
        [&](uint32_t offset) { sink.SetProgress(offset); }, [&] { return !cancelled(); });
    if (written.result != ExchangeResult::Done) {
        return finish(false, UpdateFailure(FailurePoint(point::FIRMWARE_WRITE, written.result)),
                      MessageKind::Error);
    }
    if (written.stopped) {
        return finish(false, MSG_FIRMWARE_CANCELLED, MessageKind::Completion);
    }
    // The cancel flag is not looked at from here on: with all data written, the CRC decides
    // whether the firmware is whole.
    switch (CheckCrc(link, report, CMD_CRC_INTERNAL, FIRMWARE_BASE, image.data, image.size)) {
        case CrcCheckResult::WriteFailed:
            return finish(false, UpdateFailure(7), MessageKind::Error);
        case CrcCheckResult::ReadFailed:
            return finish(false, UpdateFailure(8), MessageKind::Error);
        case CrcCheckResult::Mismatch:
            return finish(false, UpdateFailure(point::FIRMWARE_CRC + 2), MessageKind::Error);
        case CrcCheckResult::Verified:
            break;
    }
    // Until now the result kept the caller's version, so a failed or cancelled update never claims
    // the new one. The value is the image's own; the version is not read again from the
    // programmer.
    result.firmwareVersion = newVersion;
    sink.FirmwareVersionRead(newVersion);
    return finish(true, MSG_FIRMWARE_DONE, MessageKind::Completion);
}

}  // namespace tarvex
