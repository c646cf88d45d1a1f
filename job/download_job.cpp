/*
 * Writes an image with its job record and name to a programmer, verifies the image by CRC and
 * reads the record and name back for display. One JobHolds state tracks what the programmer is
 * left with: it changes as erases and the CRC are confirmed, and both the messages and the answers
 * of DownloadResult derive from it. The job area is erased before the image area, and a new job is
 * claimed only after the CRC matches. A download that stops once the record may have been sent
 * tries to erase the job area again before it reports. The failure numbering and message helpers
 * also serve the connect read.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "image/image_buffer.h"
#include "image/image_file.h"
#include "job/jobs.h"

namespace tarvex {

// A step's failures are numbered upwards from `first`: with 10, a failed write gives 10, a failed
// read 11 and any other result 12. Done would give 12 as well, so call it only for a result that
// is not Done.
int FailurePoint(int first, ExchangeResult result) {
    switch (result) {
        case ExchangeResult::WriteFailed:
            return first;
        case ExchangeResult::ReadFailed:
            return first + 1;
        default:
            return first + 2;
    }
}

JobFailure FailureAt(JobStep step, int first, ExchangeResult result) {
    // The same three-way split as in FailurePoint; change both together, or the phase and the
    // number will disagree.
    const Phase phase = result == ExchangeResult::WriteFailed  ? Phase::Write
                        : result == ExchangeResult::ReadFailed ? Phase::Read
                                                               : Phase::Status;
    return {step, phase, FailurePoint(first, result)};
}

// Unknown gives false too, so false does not prove that a complete job is stored.
bool HoldsNoCompleteJob(JobHolds holds) {
    return holds == JobHolds::NoCompleteJob || holds == JobHolds::NoJob ||
           holds == JobHolds::Incomplete;
}

JobOutcome JobOutcome::Of(OutcomeKind kind, Message text, JobHolds holds,
                          std::optional<JobFailure> failure) {
    JobOutcome outcome;
    outcome.ok = kind == OutcomeKind::Done;
    // Rendered before `text` is moved into the outcome below; after the move its content could no
    // longer be relied on.
    outcome.message = Render(text);
    outcome.kind = kind;
    outcome.failure = failure;
    outcome.holds = holds;
    outcome.text = std::move(text);
    return outcome;
}

// The read-back steps belong to a download but fail with the upload text, because what failed is a
// read. A step not listed here gets the download text.
MessageId FailurePrefix(JobStep step) {
    switch (step) {
        case JobStep::VersionRead:
        case JobStep::FirmwareVersionRead:
            return MessageId::VersionReadFailed;
        case JobStep::StorageRead:
        case JobStep::RecordReadBack:
        case JobStep::NameReadBack:
            return MessageId::UploadFailed;
        case JobStep::FirmwareCheck:
        case JobStep::FirmwareErase:
        case JobStep::FirmwareWrite:
        case JobStep::FirmwareCrc:
            return MessageId::FirmwareUpdateFailed;
        default:
            return MessageId::DownloadFailed;
    }
}

namespace {

// What a download that stopped says after its failure or its cancel.
MessageId HoldsTail(JobHolds holds) {
    switch (holds) {
        case JobHolds::NoCompleteJob:
            return MessageId::TailNoCompleteJob;
        case JobHolds::NoJob:
            return MessageId::TailJobAreaCleared;
        case JobHolds::Incomplete:
            return MessageId::TailJobNotWhole;
        default:
            return MessageId::None;
    }
}

// The message is empty for Failed without a failure and for kinds not listed, such as Refused,
// whose text Accepted builds itself. CrcDiffers has a text of its own and does not show the
// failure's number.
Message DownloadMessage(OutcomeKind kind, JobHolds holds,
                        const std::optional<JobFailure>& failure) {
    switch (kind) {
        case OutcomeKind::Done:
            return Message::Of(MessageId::DownloadDone);
        case OutcomeKind::CrcDiffers:
            return Message::Of(MessageId::CrcMismatch, HoldsTail(holds));
        case OutcomeKind::NotStarted:
            return Message::Of(MessageId::DownloadNotStarted);
        case OutcomeKind::Cancelled:
            // In a download, NoCompleteJob at this point means that the stop came before the
            // record was sent; after that, ClearJobArea has turned the state into NoJob or
            // Incomplete, and the tail tells which.
            return holds == JobHolds::NoCompleteJob
                       ? Message::Of(MessageId::DownloadCancelled)
                       : Message::Of(MessageId::Cancelled, HoldsTail(holds));
        case OutcomeKind::Failed:
            if (failure) {
                return Message::Numbered(FailurePrefix(failure->step), failure->point,
                                         HoldsTail(holds));
            }
            break;
        default:
            break;
    }
    return {};
}

}  // namespace

JobOutcome DownloadOutcome(OutcomeKind kind, JobHolds holds, std::optional<JobFailure> failure) {
    return JobOutcome::Of(kind, DownloadMessage(kind, holds, failure), holds, failure);
}

JobOutcome ReadFailure(JobFailure failure) {
    // Reading changes nothing on the programmer, so the job it held before is still there.
    return JobOutcome::Of(OutcomeKind::Failed,
                          Message::Numbered(FailurePrefix(failure.step), failure.point),
                          JobHolds::OldJob, failure);
}

// Unknown and OldJob give nullopt: neither state says anything about the new job.
std::optional<bool> DownloadResult::JobComplete() const {
    switch (outcome.holds) {
        case JobHolds::NewJob:
            return true;
        case JobHolds::NoCompleteJob:
        case JobHolds::NoJob:
        case JobHolds::Incomplete:
            return false;
        default:
            return std::nullopt;
    }
}

// Has a value only where the clearing after a stopped download was tried: true when the erase was
// confirmed, false when not. NoCompleteJob gives nullopt, since no clearing was needed.
std::optional<bool> DownloadResult::JobAreaCleared() const {
    if (outcome.holds == JobHolds::NoJob) {
        return true;
    }
    if (outcome.holds == JobHolds::Incomplete) {
        return false;
    }
    return std::nullopt;
}

uint8_t PanelOptions::Flags() const {
    uint8_t flags = 0;
    flags |= readProtect ? JOB_FLAG_READ_PROTECT : 0;
    flags |= verify ? JOB_FLAG_VERIFY : 0;
    flags |= restart ? JOB_FLAG_RESTART : 0;
    flags |= fullErase ? JOB_FLAG_FULL_ERASE : 0;
    flags |= countLimit ? JOB_FLAG_COUNT_LIMIT : 0;
    flags |= lockChip ? JOB_FLAG_LOCK_CHIP : 0;
    return flags;
}

uint32_t PaddedLength(uint32_t length) {
    // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8 and 0 stays 0. The sum is made in 64 bits
    // so that adding 3 cannot wrap.
    return uint32_t((uint64_t(length) + 3) & ~uint64_t(3));
}

// Stores a copy padded with 0xFF, so 5 bytes become 8, the last three of them 0xFF. The padded
// size is reserved first so that the padding needs no second allocation. `data` must not point
// into `image`, which is cleared before the copy.
void DownloadInputs::SetImage(const uint8_t* data, uint32_t length) {
    image.clear();
    image.reserve(PaddedLength(length));
    image.assign(data, data + length);
    image.resize(PaddedLength(length), 0xFF);
}

DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, JobSink& sink) {
    return DownloadJob(link, inputs, inputs.series, sink);
}

DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, uint8_t series,
                           JobSink& sink) {
    return DownloadJob(link, inputs, series, inputs.rolling, inputs.cancel, sink);
}

namespace {

// One download: the refusals before any exchange, the erases, the record and
// the name, the image, its CRC and the read-back of what was stored. Each step
// returns false when the download ends there, its outcome set and said.
class Download {
  public:
    Download(ProgrammerLink& link, const DownloadInputs& inputs, const std::atomic<bool>* cancel,
             JobSink& sink)
        : m_link(link), m_inputs(inputs), m_cancel(cancel), m_sink(sink) {}

    DownloadResult Run(uint8_t series, const RollingCodeSettings& rolling) {
        // Accepted has to run first, since it sets the padded length and the image pointer that
        // the later steps use. When a step returns false, its message has already been shown and
        // only the result is left to return.
        if (Accepted()) {
            m_sink.SetProgressRange(m_padded);
            m_sink.SetProgress(0);
            m_link.BeginJob();
            if (Erase() && WriteRecord(series, rolling) && WriteImage() && Verify() && ReadBack()) {
                m_result.jobShown = true;
                m_sink.ShowJob(m_result.name, m_result.record);
                End(OutcomeKind::Done);
            }
        }
        return m_result;
    }

  private:
    // Refused before any exchange: an empty job would wipe the stored one.
    bool Accepted() {
        // Kept in 64 bits until the limit has been checked; narrowed earlier, a huge size could
        // wrap to a small one and pass.
        const uint64_t padded64 = (uint64_t(m_inputs.image.size()) + 3) & ~uint64_t(3);
        if (padded64 > STORE_IMAGE_MAX || padded64 == 0) {
            const Message refusal =
                Message::Of(padded64 == 0 ? MessageId::ImageEmpty : MessageId::ImageTooLarge);
            m_result.outcome = JobOutcome::Of(OutcomeKind::Refused, refusal);
            m_sink.ShowMessage(refusal, MessageKind::Error);
            return false;
        }
        m_padded = uint32_t(padded64);
        // Unpadded input gets a padded copy; padded input is used as it is.
        m_image = m_inputs.image.data();
        if (m_inputs.image.size() != m_padded) {
            m_paddedCopy.reserve(m_padded);
            m_paddedCopy.assign(m_inputs.image.begin(), m_inputs.image.end());
            m_paddedCopy.resize(m_padded, 0xFF);
            m_image = m_paddedCopy.data();
        }
        return true;
    }

    bool Erase() {
        // The job area goes first, so that no old record is left describing an image that is
        // already being erased.
        ExchangeResult r =
            m_link.Exchange(m_report, CMD_ERASE, STORE_JOB_RECORD, STORE_JOB_AREA_LENGTH);
        // Without a confirmed erase the state stays Unknown, as the old job may or may not have
        // survived, and Fail does not try to clear anything.
        if (r != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::JobErase, point::ERASE_JOB_AREA, r));
        }
        // Once the job area is erased the old job is gone, whatever follows.
        m_holds = JobHolds::NoCompleteJob;
        if (Cancelled()) {
            return Stop();
        }
        r = m_link.Exchange(m_report, CMD_ERASE, 0, m_padded);
        if (r != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::ImageErase, point::ERASE_IMAGE_AREA, r));
        }
        // Stop returns false, so this gives true only when no cancel is pending; otherwise it
        // clears up, reports and ends the download.
        return !Cancelled() || Stop();
    }

    bool WriteRecord(uint8_t series, const RollingCodeSettings& rolling) {
        const EncodedJobName name = EncodeJobName(m_inputs.fileName);
        const PanelOptions& panel = m_inputs.panel;
        // The record carries the padded length, the same one that is erased, written and covered
        // by the CRC. The time comes from the inputs' clock when one is set, else from the local
        // time.
        const JobRecord record =
            BuildJobRecord(name.length, series, panel.Flags(),
                           ParseDecimalSaturating(panel.countText), m_inputs.loadAddress, m_padded,
                           m_inputs.clock ? m_inputs.clock() : LocalJobTime(), rolling);
        const JobRecordBytes recordBytes = EncodeJobRecord(record);
        // Even a write that failed may have reached the programmer.
        m_recordSent = true;
        ExchangeResult r = m_link.Exchange(m_report, CMD_WRITE, STORE_JOB_RECORD, JOB_RECORD_LENGTH,
                                           recordBytes.data(), recordBytes.size());
        if (r != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::RecordWrite, point::WRITE_RECORD, r));
        }
        if (Cancelled()) {
            return Stop();
        }
        // The whole payload goes out from the zeroed name buffer, so the name
        // always ends in a zero byte, also when it was cut to fit.
        r = m_link.Exchange(m_report, CMD_WRITE, STORE_JOB_NAME, name.length, name.bytes.data(),
                            HID_PAYLOAD_MAX);
        if (r != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::NameWrite, point::WRITE_NAME, r));
        }
        return !Cancelled() || Stop();
    }

    bool WriteImage() {
        // The first callback moves the progress, the second returns false to ask for a stop. A
        // failed exchange is looked at before `stopped`, so it is reported as a failure even if a
        // cancel is pending.
        const ChunkedWriteResult written = ChunkedWrite(
            m_link, m_report, CMD_WRITE, 0, m_image, m_padded,
            [&](uint32_t offset) { m_sink.SetProgress(offset); }, [&] { return !Cancelled(); });
        if (written.result != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::ImageWrite, point::WRITE_IMAGE, written.result));
        }
        if (written.stopped) {
            return Stop();
        }
        // Fills the bar whatever offset the callback reported last.
        m_sink.SetProgress(m_padded);
        return true;
    }

    bool Verify() {
        // The CRC covers the padded image, 0xFF bytes included, just as it was written. From here
        // on the cancel flag is not read again.
        switch (CheckCrc(m_link, m_report, CMD_CRC, 0, m_image, m_padded)) {
            case CrcCheckResult::WriteFailed:
                return Fail({JobStep::Crc, Phase::Write, point::IMAGE_CRC});
            case CrcCheckResult::ReadFailed:
                return Fail({JobStep::Crc, Phase::Read, point::IMAGE_CRC + 1});
            case CrcCheckResult::Mismatch:
                // No exchange failed here, hence point 0 and a kind of its own. It still goes
                // through Fail, so that the record of an image that differs is cleared.
                return Fail({JobStep::Crc, Phase::Status, 0}, OutcomeKind::CrcDiffers);
            case CrcCheckResult::Verified:
                break;
        }
        // From here on Fail leaves the job area alone, so a failed read-back does not erase a job
        // that has just been verified.
        m_holds = JobHolds::NewJob;
        return true;
    }

    bool ReadBack() {
        // What gets shown is what the programmer returns, not what was sent. The record is read
        // and copied out first because it gives the length for the name's read, which reuses the
        // same report.
        ExchangeResult r = m_link.Exchange(m_report, CMD_READ, STORE_JOB_RECORD, JOB_RECORD_LENGTH);
        if (r != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::RecordReadBack, point::READ_BACK_RECORD, r));
        }
        std::memcpy(m_result.record.data(), ResponseData(m_report), RECORD_AS_READ_LENGTH);
        const uint32_t nameLength = NameLengthToRead(m_result.record);
        r = m_link.Exchange(m_report, CMD_READ, STORE_JOB_NAME, nameLength);
        if (r != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::NameReadBack, point::READ_BACK_NAME, r));
        }
        m_result.name = DecodeJobName(ResponseData(m_report), nameLength);
        return true;
    }

    bool Cancelled() const {
        return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed);
    }

    // From the record write on the programmer may hold the new record over an
    // image that is not whole, which it and every later read would take for a
    // job: a download that stops there erases the job area again while the
    // programmer still answers.
    void ClearJobArea() {
        // With no record sent, the job area is still as the first erase left it, and the state
        // stays NoCompleteJob.
        if (!m_recordSent) {
            return;
        }
        // A closed link is not tried. An erase that is not confirmed counts as Incomplete, since
        // the record may still be there.
        const bool cleared =
            m_link.IsOpen() && m_link.Exchange(m_report, CMD_ERASE, STORE_JOB_RECORD,
                                               STORE_JOB_AREA_LENGTH) == ExchangeResult::Done;
        m_holds = cleared ? JobHolds::NoJob : JobHolds::Incomplete;
    }

    // From the image erase on the programmer holds no complete job until the
    // CRC has been verified; a failure in between says so, as a cancel does.
    bool Fail(JobFailure failure, OutcomeKind kind = OutcomeKind::Failed) {
        // The clearing comes before End, which builds the message from the state it leaves. If
        // that erase fails too, only the state changes; the failure reported stays the one that
        // ended the download.
        if (m_holds == JobHolds::NoCompleteJob) {
            ClearJobArea();
        }
        return End(kind, failure);
    }

    // Honoured once the job area is erased: from then on the programmer
    // holds no complete job, which is what the user is told.
    bool Stop() {
        ClearJobArea();
        return End(OutcomeKind::Cancelled);
    }

    // Returns false for Done as well, which Run ignores; the other callers pass it on to end the
    // download.
    bool End(OutcomeKind kind, std::optional<JobFailure> failure = std::nullopt) {
        m_result.outcome = DownloadOutcome(kind, m_holds, failure);
        // A cancel is normally shown as a completion, but as an error when the job area could not
        // be cleared.
        const bool quiet = kind == OutcomeKind::Done || kind == OutcomeKind::Cancelled;
        const MessageKind box =
            quiet && m_holds != JobHolds::Incomplete ? MessageKind::Completion : MessageKind::Error;
        m_sink.ShowMessage(m_result.outcome.text, box);
        return false;
    }

    ProgrammerLink& m_link;
    // Held by reference, and m_image may point straight into its image, so the inputs must stay
    // unchanged until Run returns.
    const DownloadInputs& m_inputs;
    const std::atomic<bool>* m_cancel;
    JobSink& m_sink;
    DownloadResult m_result;
    HidReport m_report{};
    uint32_t m_padded = 0;
    const uint8_t* m_image = nullptr;
    // Backs m_image when the input needed padding. It must not be resized after Accepted, or the
    // pointer could dangle.
    std::vector<uint8_t> m_paddedCopy;
    JobHolds m_holds = JobHolds::Unknown;  // until the job area's erase is confirmed
    bool m_recordSent = false;
};

}  // namespace

// The series, rolling code and cancel flag are taken from the arguments, not from the inputs' own
// fields, so one set of inputs can serve several downloads that differ in them. The shorter
// overloads pass the inputs' values on.
DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, uint8_t series,
                           const RollingCodeSettings& rolling, const std::atomic<bool>* cancel,
                           JobSink& sink) {
    return Download(link, inputs, cancel, sink).Run(series, rolling);
}

}  // namespace tarvex
