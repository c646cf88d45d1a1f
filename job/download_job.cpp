#include <cstdio>
#include <cstring>
#include <string_view>

#include "image/image_buffer.h"
#include "image/image_file.h"
#include "job/job_texts.h"
#include "job/jobs.h"

namespace tarvex {

namespace {

std::string DownloadFailure(int code) {
    return FailureMessage(MSG_DOWNLOAD_FAILED, code);
}
std::string UploadFailure(int code) {
    return FailureMessage(MSG_UPLOAD_FAILED, code);
}

}  // namespace

std::string FailureMessage(const char* prefix, int code) {
    char text[96];
    std::snprintf(text, sizeof text, FAILURE_FORMAT, prefix, code);
    return text;
}

std::string NoCompleteJobMessage(const std::string& message) {
    constexpr std::string_view format = NO_COMPLETE_JOB_FORMAT;
    static_assert(format.substr(0, 2) == "%s");
    std::string text = message;
    text.append(format.substr(2));
    return text;
}

std::string JobAreaMessage(const std::string& message, bool cleared) {
    constexpr std::string_view clearedFormat = JOB_AREA_CLEARED_FORMAT;
    constexpr std::string_view notWholeFormat = JOB_NOT_WHOLE_FORMAT;
    static_assert(clearedFormat.substr(0, 3) == "%s," &&
                  clearedFormat.substr(3) == std::string_view(MSG_JOB_AREA_CLEARED));
    static_assert(notWholeFormat.substr(0, 3) == "%s," &&
                  notWholeFormat.substr(3) == std::string_view(MSG_JOB_NOT_WHOLE));
    std::string text = message;
    text.append((cleared ? clearedFormat : notWholeFormat).substr(2));
    return text;
}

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
    return uint32_t((uint64_t(length) + 3) & ~uint64_t(3));
}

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

DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, uint8_t series,
                           const RollingCodeSettings& rolling, const std::atomic<bool>* cancel,
                           JobSink& sink) {
    DownloadResult result;
    const uint64_t padded64 = (uint64_t(inputs.image.size()) + 3) & ~uint64_t(3);
    // Refused before any exchange: an empty job would wipe the stored one.
    const char* refusal = padded64 > STORE_IMAGE_MAX ? MSG_IMAGE_TOO_LARGE
                          : padded64 == 0            ? MSG_IMAGE_EMPTY
                                                     : nullptr;
    if (refusal != nullptr) {
        result.outcome = {false, refusal};
        sink.ShowMessage(refusal, MessageKind::Error);
        return result;
    }
    const uint32_t padded = uint32_t(padded64);
    // Unpadded input gets a padded copy; padded input is used as it is.
    std::vector<uint8_t> paddedCopy;
    const uint8_t* image = inputs.image.data();
    if (inputs.image.size() != padded) {
        paddedCopy.reserve(padded);
        paddedCopy.assign(inputs.image.begin(), inputs.image.end());
        paddedCopy.resize(padded, 0xFF);
        image = paddedCopy.data();
    }

    HidReport report{};
    // From the record write on the programmer may hold the new record over an
    // image that is not whole, which it and every later read would take for a
    // job: a job that stops there erases the job area again while the
    // programmer still answers.
    bool recordSent = false;
    const auto clearJobArea = [&] {
        result.jobAreaCleared =
            link.IsOpen() && link.Exchange(report, CMD_ERASE, STORE_JOB_RECORD,
                                           STORE_JOB_AREA_LENGTH) == ExchangeResult::Done;
        return *result.jobAreaCleared;
    };

    // From the image erase on the programmer holds no complete job until the
    // CRC has been verified; a failure in between says so, as a cancel does.
    const auto fail = [&](const std::string& failure) {
        std::string message = failure;
        if (result.jobComplete == false) {
            message = recordSent ? JobAreaMessage(failure, clearJobArea())
                                 : NoCompleteJobMessage(failure);
        }
        result.outcome = {false, message};
        sink.ShowMessage(message, MessageKind::Error);
        sink.SetButtonEnabled(true);
        return result;
    };

    // Honoured once the job area is erased: from then on the programmer holds
    // no complete job, which is what the user is told.
    const auto cancelled = [&] {
        return cancel != nullptr && cancel->load(std::memory_order_relaxed);
    };
    const auto stop = [&] {
        result.cancelled = true;
        std::string message = MSG_DOWNLOAD_CANCELLED;
        MessageKind kind = MessageKind::Completion;
        if (recordSent) {
            const bool cleared = clearJobArea();
            message = JobAreaMessage(MSG_CANCELLED, cleared);
            kind = cleared ? MessageKind::Completion : MessageKind::Error;
        }
        result.outcome = {false, message};
        sink.ShowMessage(message, kind);
        sink.SetButtonEnabled(true);
        return result;
    };

    sink.SetProgressRange(padded);
    sink.SetProgress(0);
    sink.SetButtonEnabled(false);

    link.BeginJob();
    ExchangeResult r = link.Exchange(report, CMD_ERASE, STORE_JOB_RECORD, STORE_JOB_AREA_LENGTH);
    if (r != ExchangeResult::Done) {
        return fail(DownloadFailure(FailurePoint(point::ERASE_JOB_AREA, r)));
    }
    if (cancelled()) {
        result.jobComplete = false;
        return stop();
    }
    // Once the job area is erased the old job is gone, whatever follows.
    result.jobComplete = false;
    r = link.Exchange(report, CMD_ERASE, 0, padded);
    if (r != ExchangeResult::Done) {
        return fail(DownloadFailure(FailurePoint(point::ERASE_IMAGE_AREA, r)));
    }
    if (cancelled()) {
        return stop();
    }

    const EncodedJobName name = EncodeJobName(inputs.fileName);
    const JobRecord record = BuildJobRecord(
        name.length, series, inputs.panel.Flags(), ParseDecimalSaturating(inputs.panel.countText),
        inputs.loadAddress, padded, inputs.clock ? inputs.clock() : LocalJobTime(), rolling);
    const JobRecordBytes recordBytes = EncodeJobRecord(record);
    // Even a write that failed may have reached the programmer.
    recordSent = true;
    r = link.Exchange(report, CMD_WRITE, STORE_JOB_RECORD, JOB_RECORD_LENGTH, recordBytes.data(),
                      recordBytes.size());
    if (r != ExchangeResult::Done) {
        return fail(DownloadFailure(FailurePoint(point::WRITE_RECORD, r)));
    }
    if (cancelled()) {
        return stop();
    }
    // The whole payload goes out from the zeroed name buffer, so the name always
    // ends in a zero byte, also when it was cut to fit.
    r = link.Exchange(report, CMD_WRITE, STORE_JOB_NAME, name.length, name.bytes.data(),
                      HID_PAYLOAD_MAX);
    if (r != ExchangeResult::Done) {
        return fail(DownloadFailure(FailurePoint(point::WRITE_NAME, r)));
    }
    if (cancelled()) {
        return stop();
    }

    const ChunkedWriteResult written = ChunkedWrite(
        link, report, CMD_WRITE, 0, image, padded,
        [&](uint32_t offset) { sink.SetProgress(offset); }, [&] { return !cancelled(); });
    if (written.result != ExchangeResult::Done) {
        return fail(DownloadFailure(FailurePoint(point::WRITE_IMAGE, written.result)));
    }
    if (written.stopped) {
        return stop();
    }
    sink.SetProgress(padded);

    switch (CheckCrc(link, report, CMD_CRC, 0, image, padded)) {
        case CrcCheckResult::WriteFailed:
            return fail(DownloadFailure(point::IMAGE_CRC));
        case CrcCheckResult::ReadFailed:
            return fail(DownloadFailure(point::IMAGE_CRC + 1));
        case CrcCheckResult::Mismatch:
            return fail(MSG_CRC_MISMATCH);
        case CrcCheckResult::Verified:
            break;
    }
    result.jobComplete = true;

    r = link.Exchange(report, CMD_READ, STORE_JOB_RECORD, JOB_RECORD_LENGTH);
    if (r != ExchangeResult::Done) {
        return fail(UploadFailure(FailurePoint(point::READ_BACK_RECORD, r)));
    }
    std::memcpy(result.record.data(), ResponseData(report), RECORD_AS_READ_LENGTH);
    const uint32_t nameLength = NameLengthToRead(result.record);
    r = link.Exchange(report, CMD_READ, STORE_JOB_NAME, nameLength);
    if (r != ExchangeResult::Done) {
        return fail(UploadFailure(FailurePoint(point::READ_BACK_NAME, r)));
    }
    result.name = DecodeJobName(ResponseData(report), nameLength);
    result.jobShown = true;
    sink.ShowJob(result.name, result.record);
    result.outcome = {true, MSG_DOWNLOAD_DONE};
    sink.ShowMessage(MSG_DOWNLOAD_DONE, MessageKind::Completion);
    sink.SetButtonEnabled(true);
    return result;
}

}  // namespace tarvex
