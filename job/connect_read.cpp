#include <algorithm>
#include <cstring>

#include "job/job_texts.h"
#include "job/jobs.h"

namespace tarvex {

ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink) {
    return ConnectReadThread(link, sink, nullptr);
}

ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink,
                                    const std::atomic<bool>* cancel) {
    ConnectReadResult result;
    HidReport report{};
    link.BeginJob();
    const auto fail = [&](const std::string& message) {
        result.outcome = {false, message};
        sink.ShowMessage(message, MessageKind::Error);
        return result;
    };
    const auto versionFailure = [&](ExchangeResult r, int first) {
        return fail(FailureMessage(MSG_VERSION_READ_FAILED, FailurePoint(first, r)));
    };
    const auto uploadFailure = [&](ExchangeResult r) {
        return fail(FailureMessage(MSG_UPLOAD_FAILED, FailurePoint(point::STORAGE_READ, r)));
    };
    const auto stopped = [&] {
        result.cancelled = cancel != nullptr && cancel->load(std::memory_order_relaxed);
        return result.cancelled;
    };

    if (stopped()) {
        return result;
    }
    ExchangeResult r = link.Exchange(report, CMD_VERSION, 0, 0);
    if (r != ExchangeResult::Done) {
        return versionFailure(r, point::VERSION);
    }
    result.version = ResponseValue(report);
    result.versionRead = true;
    sink.VersionRead(result.version);

    if (stopped()) {
        return result;
    }
    if (IsExtendedVersion(result.version)) {
        r = link.Exchange(report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4);
        if (r != ExchangeResult::Done) {
            return versionFailure(r, point::FIRMWARE_VERSION);
        }
        result.firmwareVersion = ResponseValue(report);
    }
    result.firmwareVersionRead = true;
    sink.FirmwareVersionRead(result.firmwareVersion);
    sink.HideLockChip();

    uint32_t recordAddress = STORE_JOB_RECORD;
    if (stopped()) {
        return result;
    }
    r = link.Exchange(report, CMD_READ, recordAddress, JOB_RECORD_LENGTH);
    if (r != ExchangeResult::Done) {
        return uploadFailure(r);
    }
    if (ResponseData(report)[0] != JOB_RECORD_MARK) {
        if (stopped()) {
            return result;
        }
        recordAddress = STORE_JOB_RECORD_ALT;
        r = link.Exchange(report, CMD_READ, recordAddress, JOB_RECORD_LENGTH);
        if (r != ExchangeResult::Done) {
            return uploadFailure(r);
        }
    }
    std::memcpy(result.record.data(), ResponseData(report), RECORD_AS_READ_LENGTH);

    const uint32_t nameLength = NameLengthToRead(result.record);
    if (stopped()) {
        return result;
    }
    r = link.Exchange(report, CMD_READ, recordAddress + JOB_NAME_OFFSET, nameLength);
    if (r != ExchangeResult::Done) {
        return uploadFailure(r);
    }
    result.name = DecodeJobName(ResponseData(report), nameLength);
    result.jobRead = true;

    sink.SelectSeries(result.record[2]);
    sink.ShowJob(result.name, result.record);
    result.outcome = {true, {}};
    return result;
}

}  // namespace tarvex
