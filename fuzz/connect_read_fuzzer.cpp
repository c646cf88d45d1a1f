// The connect-time read against a programmer that answers anything: each
// request must follow from the answers before it, the run must stop at the
// first failed write or read with that failure's message, and what it
// presents must be the bytes it was given.
//
// Input: the scripted programmer's frames (see ScriptedTransport).

#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "job/jobs.h"

namespace {

using namespace tarvex;
using fuzz::LoggedExchange;

struct Expected {
    bool stopped = false;
    std::string message;
};

const char* FailureMessage(const LoggedExchange& e, int versionRead) {
    static const char* const kVersion[] = {
        "版本信息读取失败 错误码:01",
        "版本信息读取失败 错误码:02",
        "版本信息读取失败 错误码:03",
        "版本信息读取失败 错误码:04",
    };
    const int readFailure = e.writeFailed ? 0 : 1;
    if (versionRead >= 0) {
        return kVersion[2 * versionRead + readFailure];
    }
    return readFailure == 0 ? "数据上传失败 错误码:01" : "数据上传失败 错误码:02";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader input(data, size);
    std::vector<LoggedExchange> log;
    fuzz::QuietSink sink;
    ConnectReadResult result;
    {
        ProgrammerLink link(std::make_unique<fuzz::ScriptedTransport>(input, log));
        result = ConnectReadThread(link, sink);
    }

    // Walks the exchanges the programmer saw and checks each against what
    // the answers before it call for.
    size_t i = 0;
    auto failed = [&](const LoggedExchange& e) { return e.writeFailed || e.readFailed; };
    auto stop = [&](int versionRead) {
        FUZZ_CHECK(i + 1 == log.size());  // nothing after the first failure
        FUZZ_CHECK(!result.outcome.ok);
        FUZZ_CHECK(result.outcome.message == FailureMessage(log[i], versionRead));
        FUZZ_CHECK(sink.messages == 1 && sink.lastMessage == result.outcome.message);
        FUZZ_CHECK(!result.jobRead);
        return 0;
    };

    FUZZ_CHECK(!log.empty());
    fuzz::CheckHeader(log[i].request, CMD_VERSION, 0, 0);
    fuzz::CheckCarriedOver(log, i, 10);
    if (failed(log[i])) {
        FUZZ_CHECK(!result.versionRead);
        return stop(0);
    }
    const uint32_t version = ReadLe32(&log[i].response[1]);
    FUZZ_CHECK(result.versionRead && result.version == version);
    ++i;

    uint32_t firmwareVersion = 0;
    if (version >= EXTENDED_VERSION) {
        FUZZ_CHECK(i < log.size());
        fuzz::CheckHeader(log[i].request, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4);
        fuzz::CheckCarriedOver(log, i, 10);
        if (failed(log[i])) {
            return stop(1);
        }
        firmwareVersion = ReadLe32(&log[i].response[1]);
        ++i;
    }
    FUZZ_CHECK(result.firmwareVersionRead && result.firmwareVersion == firmwareVersion);

    FUZZ_CHECK(i < log.size());
    fuzz::CheckHeader(log[i].request, CMD_READ, STORE_JOB_RECORD, JOB_RECORD_LENGTH);
    fuzz::CheckCarriedOver(log, i, 10);
    if (failed(log[i])) {
        return stop(-1);
    }
    uint32_t recordAddress = STORE_JOB_RECORD;
    if (log[i].response[1] != JOB_RECORD_MARK) {
        ++i;
        recordAddress = STORE_JOB_RECORD_ALT;
        FUZZ_CHECK(i < log.size());
        fuzz::CheckHeader(log[i].request, CMD_READ, STORE_JOB_RECORD_ALT, JOB_RECORD_LENGTH);
        fuzz::CheckCarriedOver(log, i, 10);
        if (failed(log[i])) {
            return stop(-1);
        }
    }
    const LoggedExchange& record = log[i];
    ++i;

    const uint32_t nameLength = std::min<uint32_t>(record.response[2], JOB_NAME_MAX);
    FUZZ_CHECK(i < log.size());
    fuzz::CheckHeader(log[i].request, CMD_READ, recordAddress + JOB_NAME_OFFSET, nameLength);
    fuzz::CheckCarriedOver(log, i, 10);
    if (failed(log[i])) {
        return stop(-1);
    }

    FUZZ_CHECK(i + 1 == log.size());
    FUZZ_CHECK(result.outcome.ok && sink.messages == 0);
    FUZZ_CHECK(result.jobRead);
    FUZZ_CHECK(std::equal(result.record.begin(), result.record.end(), &record.response[1]));
    // The name is cut at its first zero byte and never reaches past what was asked for.
    const uint8_t* name = &log[i].response[1];
    const size_t stored = size_t(std::find(name, name + nameLength, 0) - name);
    FUZZ_CHECK(fuzz::IsValidUtf8(result.name));
    FUZZ_CHECK(result.name.find('\0') == std::string::npos);
    FUZZ_CHECK(result.name.size() <= 3 * stored);
    if (std::all_of(name, name + stored, [](uint8_t c) { return c < 0x80; })) {
        FUZZ_CHECK(result.name == std::string(reinterpret_cast<const char*>(name), stored));
    }
    return 0;
}
