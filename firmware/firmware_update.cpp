#include "firmware/firmware_update.h"

#include <cstdio>

#include "image/image_buffer.h"

namespace tarvex {

namespace firmware_data {
extern const uint8_t kImage[];
extern const uint32_t kImageSize;
extern const bool kStandIn;
}  // namespace firmware_data

namespace {

// One update: whether to write (the firmware the programmer has, and the
// user's word when it is the same or newer), then the erase, the write and
// the CRC check. Each step returns false when the update ends there, its
// result and message set.
class FirmwareUpdateRun {
  public:
    FirmwareUpdateRun(ProgrammerLink& link, const FirmwareImage& image, JobSink& sink,
                      const std::atomic<bool>* cancel)
        : m_link(link), m_image(image), m_sink(sink), m_cancel(cancel) {}

    FirmwareUpdateResult Run(uint32_t firmwareVersion) {
        m_result.firmwareVersion = firmwareVersion;
        if (WantUpdate(firmwareVersion) && Write()) {
            const uint32_t newVersion = m_image.Version();
            m_result.firmwareVersion = newVersion;
            m_sink.FirmwareVersionRead(newVersion);
            Finish(OutcomeKind::Done, MessageId::FirmwareDone);
        }
        return m_result;
    }

  private:
    bool WantUpdate(uint32_t firmwareVersion) {
        // A build without the real firmware must not overwrite a programmer's own.
        if (m_image.standIn && !m_link.IsSimulated()) {
            return Finish(OutcomeKind::Refused, MessageId::FirmwareMissing);
        }
        const FirmwareVersionOrder order =
            CompareFirmwareVersion(firmwareVersion, m_image.Version());
        bool ask = order == FirmwareVersionOrder::Newer;
        if (order == FirmwareVersionOrder::Same) {
            // The version word is written early, so an update cut short leaves it
            // saying "newest": only the firmware's CRC tells a whole one. The
            // check's exchange fails with the CRC command's points. Another build
            // has another CRC, so the check is for this one version word only.
            m_link.BeginJob();
            const FirmwareCheck check = CheckFirmware(m_link, m_image);
            if (check.exchange == ExchangeResult::WriteFailed) {
                return Fail({JobStep::FirmwareCheck, Phase::Write, point::FIRMWARE_CRC});
            }
            if (check.exchange != ExchangeResult::Done) {
                return Fail({JobStep::FirmwareCheck, Phase::Read, point::FIRMWARE_CRC + 1});
            }
            if (!check.matches) {
                m_result.incomplete = true;
                m_sink.ShowMessage(Message::Of(MessageId::FirmwareIncomplete),
                                   MessageKind::Completion);
            } else {
                ask = true;
            }
        }
        if (ask) {
            // A newer firmware is never replaced by the carried one unasked.
            m_result.asked = true;
            m_result.newer = order == FirmwareVersionOrder::Newer;
            if (!m_sink.ShowMessage(Message::Of(MessageId::FirmwareCurrent),
                                    MessageKind::Question)) {
                m_result.outcome = JobOutcome::Of(OutcomeKind::Declined, {});
                return false;
            }
        }
        return true;
    }

    bool Write() {
        if (Cancelled()) {
            return Finish(OutcomeKind::NotStarted, MessageId::FirmwareNotStarted);
        }
        m_sink.SetProgressRange(m_image.size);
        m_sink.SetProgress(0);

        m_link.BeginJob();
        HidReport report{};
        const ExchangeResult r =
            m_link.Exchange(report, CMD_ERASE_INTERNAL, FIRMWARE_BASE, m_image.size);
        if (r != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::FirmwareErase, point::FIRMWARE_ERASE, r));
        }
        // From the erase on the programmer holds no whole firmware until the CRC
        // has been verified; a cancel in between says so.
        if (Cancelled()) {
            return Finish(OutcomeKind::Cancelled, MessageId::FirmwareCancelled);
        }
        const ChunkedWriteResult written = ChunkedWrite(
            m_link, report, CMD_WRITE_INTERNAL, FIRMWARE_BASE, m_image.data, m_image.size,
            [&](uint32_t offset) { m_sink.SetProgress(offset); }, [&] { return !Cancelled(); });
        if (written.result != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::FirmwareWrite, point::FIRMWARE_WRITE, written.result));
        }
        if (written.stopped) {
            return Finish(OutcomeKind::Cancelled, MessageId::FirmwareCancelled);
        }
        switch (
            CheckCrc(m_link, report, CMD_CRC_INTERNAL, FIRMWARE_BASE, m_image.data, m_image.size)) {
            case CrcCheckResult::WriteFailed:
                return Fail({JobStep::FirmwareCrc, Phase::Write, point::FIRMWARE_CRC});
            case CrcCheckResult::ReadFailed:
                return Fail({JobStep::FirmwareCrc, Phase::Read, point::FIRMWARE_CRC + 1});
            case CrcCheckResult::Mismatch:
                return Fail({JobStep::FirmwareCrc, Phase::Status, point::FIRMWARE_CRC + 2},
                            OutcomeKind::CrcDiffers);
            case CrcCheckResult::Verified:
                break;
        }
        return true;
    }

    bool Cancelled() const {
        return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed);
    }

    // Ends the update with its message; false, for the step to return.
    bool Finish(OutcomeKind kind, MessageId text) {
        return End(JobOutcome::Of(kind, Message::Of(text)));
    }

    bool Fail(JobFailure failure, OutcomeKind kind = OutcomeKind::Failed) {
        return End(JobOutcome::Of(kind,
                                  Message::Numbered(FailurePrefix(failure.step), failure.point),
                                  JobHolds::OldJob, failure));
    }

    bool End(JobOutcome outcome) {
        m_result.outcome = std::move(outcome);
        const OutcomeKind kind = m_result.outcome.kind;
        const bool completion = kind == OutcomeKind::Done || kind == OutcomeKind::Cancelled ||
                                kind == OutcomeKind::NotStarted;
        m_sink.ShowMessage(m_result.outcome.text,
                           completion ? MessageKind::Completion : MessageKind::Error);
        return false;
    }

    ProgrammerLink& m_link;
    const FirmwareImage& m_image;
    JobSink& m_sink;
    const std::atomic<bool>* m_cancel;
    FirmwareUpdateResult m_result;
};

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

FirmwareUpdateResult FirmwareUpdate(ProgrammerLink& link, const FirmwareImage& image,
                                    uint32_t firmwareVersion, JobSink& sink,
                                    const std::atomic<bool>* cancel) {
    return FirmwareUpdateRun(link, image, sink, cancel).Run(firmwareVersion);
}

}  // namespace tarvex
