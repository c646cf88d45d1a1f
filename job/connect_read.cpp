#include <algorithm>
#include <cstring>

#include "job/jobs.h"

namespace tarvex {

namespace {

const char* const kVersionMessages[] = {
    "版本信息读取失败 错误码:01",
    "版本信息读取失败 错误码:02",
    "版本信息读取失败 错误码:03",
    "版本信息读取失败 错误码:04",
};
constexpr const char* kUploadWriteFailed = "数据上传失败 错误码:01";
constexpr const char* kUploadReadFailed = "数据上传失败 错误码:02";

}  // namespace

ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink) {
    ConnectReadResult result;
    HidReport report{};
    const auto fail = [&](const char* message) {
        result.outcome = {false, message};
        sink.ShowMessage(message, MessageKind::Error);
        return result;
    };
    // Version reads number write and read failures 01/02, then 03/04.
    const auto versionFailure = [&](ExchangeResult r, int base) {
        return fail(kVersionMessages[base + (r == ExchangeResult::WriteFailed ? 0 : 1)]);
    };
    const auto uploadFailure = [&](ExchangeResult r) {
        return fail(r == ExchangeResult::WriteFailed ? kUploadWriteFailed : kUploadReadFailed);
    };

    ExchangeResult r = link.Exchange(report, CMD_VERSION, 0, 0);
    if (r != ExchangeResult::Done) {
        return versionFailure(r, 0);
    }
    result.version = ResponseValue(report);
    result.versionRead = true;
    sink.VersionRead(result.version);

    if (IsExtendedVersion(result.version)) {
        r = link.Exchange(report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4);
        if (r != ExchangeResult::Done) {
            return versionFailure(r, 2);
        }
        result.firmwareVersion = ResponseValue(report);
    }
    result.firmwareVersionRead = true;
    sink.FirmwareVersionRead(result.firmwareVersion);
    sink.HideLockChip();

    uint32_t recordAddress = STORE_JOB_RECORD;
    r = link.Exchange(report, CMD_READ, recordAddress, JOB_RECORD_LENGTH);
    if (r != ExchangeResult::Done) {
        return uploadFailure(r);
    }
    if (ResponseData(report)[0] != JOB_RECORD_MARK) {
        recordAddress = STORE_JOB_RECORD_ALT;
        r = link.Exchange(report, CMD_READ, recordAddress, JOB_RECORD_LENGTH);
        if (r != ExchangeResult::Done) {
            return uploadFailure(r);
        }
    }
    std::memcpy(result.record.data(), ResponseData(report), RECORD_AS_READ_LENGTH);

    const uint32_t nameLength = NameLengthToRead(result.record);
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
