// The download job against a programmer that answers anything: every request
// must carry what the job's inputs and the answers before it call for, the
// job must stop at its first failure with the number of that failure point,
// and it may report success only after a matching CRC.
//
// Input: the job's inputs (see ReadInputs), then the scripted programmer's
// frames (see ScriptedTransport).

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "image/image_buffer.h"
#include "job/jobs.h"

namespace {

using namespace tarvex;
using fuzz::LoggedExchange;

// Up to 64 chunks, which keeps a whole run within a few kilobytes of input.
constexpr uint32_t kImageMax = 2048;
// A fixed clock makes the record's time bytes predictable: CheckRecordPayload expects the year
// 2031 as the single byte 31.
constexpr JobTime kClock{2031, 12, 31, 23, 59, 58};

// One run's inputs with the forms the checks compare against: panelBits as the record's byte 3
// should hold them, and padded as the image should reach the programmer.
struct Case {
    DownloadInputs inputs;
    uint8_t panelBits = 0;
    std::vector<uint8_t> padded;
};

// The order of these reads is the input format, so a change here gives stored inputs another
// meaning. Whatever is left unread becomes the programmer's answers, because the transport goes on
// with the same reader.
Case ReadInputs(fuzz::InputReader& in) {
    Case c;
    DownloadInputs& d = c.inputs;
    const uint32_t length = in.Le16() % (kImageMax + 1);
    const uint8_t pattern = in.Byte();
    d.image.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        // i * 31 alone repeats every 256 bytes; the i >> 8 term shifts each such block, so chunks
        // sent in the wrong order do not compare equal.
        d.image[i] = uint8_t(pattern + i * 31u + (i >> 8));
    }
    d.series = in.Byte();
    c.panelBits = in.Byte() & 0x3F;
    d.panel.readProtect = c.panelBits & 0x01;
    d.panel.verify = c.panelBits & 0x02;
    d.panel.restart = c.panelBits & 0x04;
    d.panel.fullErase = c.panelBits & 0x08;
    d.panel.countLimit = c.panelBits & 0x10;
    d.panel.lockChip = c.panelBits & 0x20;
    // Raw bytes, not necessarily digits, and up to 15 of them, enough to exceed 32 bits; hence the
    // saturating parse in CheckRecordPayload.
    d.panel.countText = in.Text(in.Byte() % 16);
    d.fileName = in.Text(in.Byte() % 80);
    d.loadAddress = in.Le32();
    d.rolling.flags = in.Le16();
    d.rolling.address = in.Le32();
    d.rolling.initialValue = int32_t(in.Le32());
    d.rolling.step = int32_t(in.Le32());
    d.rolling.format = in.Byte();
    d.version = in.Le32();
    d.clock = [] { return kClock; };

    c.padded = d.image;
    // Rounds up to whole words for the CRC: 5 bytes become 8 with three 0xFF at the end, while 0
    // stays 0 and leads to the refusal of an empty job.
    c.padded.resize((length + 3) & ~3u, 0xFF);
    return c;
}

std::string Numbered(const char* text, int code) {
    char message[64];
    std::snprintf(message, sizeof message, "%s%02d", text, code);
    return message;
}

// `p` is request byte 10, the start of the payload. p[1], the name length, is left to the caller,
// which holds the name write against it.
void CheckRecordPayload(const uint8_t* p, const Case& c, uint32_t padded) {
    const DownloadInputs& d = c.inputs;
    FUZZ_CHECK(p[0] == JOB_RECORD_MARK);
    FUZZ_CHECK(p[2] == d.series);
    FUZZ_CHECK(p[3] == c.panelBits);
    FUZZ_CHECK(int32_t(ReadLe32(p + 4)) == ParseDecimalSaturating(d.panel.countText));
    FUZZ_CHECK(ReadLe32(p + 8) == 0);
    FUZZ_CHECK(ReadLe32(p + 12) == d.loadAddress);
    FUZZ_CHECK(ReadLe32(p + 16) == padded);
    const uint8_t time[6] = {31, 12, 31, 23, 59, 58};
    FUZZ_CHECK(std::memcmp(p + 20, time, 6) == 0);
    FUZZ_CHECK(uint16_t(p[26] | p[27] << 8) == d.rolling.flags);
    FUZZ_CHECK(ReadLe32(p + 28) == d.rolling.address);
    FUZZ_CHECK(int32_t(ReadLe32(p + 32)) == d.rolling.initialValue);
    FUZZ_CHECK(int32_t(ReadLe32(p + 36)) == d.rolling.initialValue);
    FUZZ_CHECK(int32_t(ReadLe32(p + 40)) == d.rolling.step);
    FUZZ_CHECK(p[44] == d.rolling.format);
}

// `n` counts the terminating zero, so an empty name has n == 1. The range check must come first,
// since p[n - 1] is read next.
void CheckName(const uint8_t* p, uint32_t n, const std::string& fileName) {
    FUZZ_CHECK(n >= 1 && n <= JOB_NAME_STORED_MAX);
    FUZZ_CHECK(p[n - 1] == 0);
    FUZZ_CHECK(std::find(p, p + n - 1, 0) == p + n - 1);
    FUZZ_CHECK(p[HID_PAYLOAD_MAX - 1] == 0);  // request byte 64
    // Other names get just the shape checks above; their bytes are not compared with the input.
    const bool ascii = std::all_of(fileName.begin(), fileName.end(),
                                   [](char ch) { return ch > 0 && uint8_t(ch) < 0x80; });
    if (ascii) {
        const size_t kept = std::min<size_t>(fileName.size(), JOB_NAME_STORED_MAX - 1);
        FUZZ_CHECK(n == kept + 1);
        FUZZ_CHECK(std::memcmp(p, fileName.data(), kept) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader input(data, size);
    const Case c = ReadInputs(input);
    const uint32_t padded = uint32_t(c.padded.size());
    std::vector<LoggedExchange> log;
    fuzz::QuietSink sink;
    DownloadResult result;
    {
        ProgrammerLink link(std::make_unique<fuzz::ScriptedTransport>(input, log));
        result = DownloadJob(link, c.inputs, sink);
    }
    FUZZ_CHECK(sink.range == padded);
    if (padded == 0) {
        // An empty job would wipe the stored one: refused before any exchange.
        FUZZ_CHECK(log.empty());
        FUZZ_CHECK(!result.outcome.ok && result.outcome.message == MSG_IMAGE_EMPTY);
        FUZZ_CHECK(sink.messages == 1 && sink.lastMessage == result.outcome.message);
        return 0;
    }

    size_t i = 0;
    // A job that stops once the new record may be stored erases the job area
    // again as its last exchange, right after exchange `failed`; whether that
    // erase went through decides what its message says.
    auto cleared = [&](size_t failed) -> bool {
        FUZZ_CHECK(failed + 2 == log.size());
        const LoggedExchange& e = log[failed + 1];
        // Its bytes behind the header are whatever the failed exchange left.
        fuzz::CheckHeader(e.request, CMD_ERASE, STORE_JOB_RECORD, STORE_JOB_AREA_LENGTH);
        FUZZ_CHECK(result.JobAreaCleared().has_value());
        const bool done = !e.writeFailed && !e.readFailed && e.response[1] == 0;
        FUZZ_CHECK(*result.JobAreaCleared() == done);
        return done;
    };
    // Ends the walk when exchange i failed: its message must name this failure
    // point (write, read, then status), and it is the job's last exchange but
    // for the erase that follows a failure from the record write on.
    auto ended = [&](int point, const char* text, bool hasStatus) -> bool {
        const LoggedExchange& e = log[i];
        int code = 0;
        if (e.writeFailed) {
            code = point;
        } else if (e.readFailed) {
            code = point + 1;
        } else if (hasStatus && e.response[1] != 0) {
            code = point + 2;
        } else {
            return false;
        }
        FUZZ_CHECK(!result.outcome.ok && !result.jobShown);
        // From the image erase on, the old job is gone and the new one not
        // whole until its CRC is verified: the message says so.
        std::string expected = Numbered(text, code);
        const bool downloading = std::string(text) == "数据下载失败 错误码:";
        if (downloading && code >= point::WRITE_RECORD) {
            expected = JobAreaMessage(expected, cleared(i));
        } else {
            FUZZ_CHECK(i + 1 == log.size());
            FUZZ_CHECK(!result.JobAreaCleared().has_value());
            if (downloading && code >= point::ERASE_IMAGE_AREA) {
                expected = NoCompleteJobMessage(expected);
            }
        }
        FUZZ_CHECK(result.outcome.message == expected);
        FUZZ_CHECK(sink.messages == 1 && sink.lastMessage == result.outcome.message);
        return true;
    };
    const char* download = "数据下载失败 错误码:";
    const char* upload = "数据上传失败 错误码:";
    auto next = [&](uint8_t command, uint32_t address, uint32_t length, size_t setEnd) {
        FUZZ_CHECK(i < log.size());
        fuzz::CheckHeader(log[i].request, command, address, length);
        fuzz::CheckCarriedOver(log, i, setEnd);
    };

    next(CMD_ERASE, STORE_JOB_RECORD, STORE_JOB_AREA_LENGTH, 10);
    if (ended(1, download, true)) {
        return 0;
    }
    ++i;
    next(CMD_ERASE, 0, padded, 10);
    if (ended(4, download, true)) {
        return 0;
    }
    ++i;
    next(CMD_WRITE, STORE_JOB_RECORD, JOB_RECORD_LENGTH, 10 + JOB_RECORD_LENGTH);
    CheckRecordPayload(&log[i].request[10], c, padded);
    const uint8_t nameLength = log[i].request[11];
    if (ended(7, download, true)) {
        return 0;
    }
    ++i;
    next(CMD_WRITE, STORE_JOB_NAME, nameLength, HID_REPORT_LENGTH);
    CheckName(&log[i].request[10], nameLength, c.inputs.fileName);
    if (ended(10, download, true)) {
        return 0;
    }
    ++i;

    const uint32_t chunks = (padded + DATA_CHUNK - 1) / DATA_CHUNK;
    for (uint32_t k = 0; k < chunks; ++k, ++i) {
        const uint32_t offset = k * DATA_CHUNK;
        next(CMD_WRITE, offset, DATA_CHUNK, 10 + DATA_CHUNK);
        const uint32_t n = std::min(DATA_CHUNK, padded - offset);
        FUZZ_CHECK(n == 0 || std::memcmp(&log[i].request[10], &c.padded[offset], n) == 0);
        if (ended(13, download, true)) {
            FUZZ_CHECK(sink.position == (k == 0 ? 0 : offset - DATA_CHUNK));
            return 0;
        }
    }
    FUZZ_CHECK(sink.position == padded);

    next(CMD_CRC, 0, padded, 10);
    if (ended(16, download, false)) {
        return 0;
    }
    const uint32_t crc = crc32_words_bitwise(c.padded.data(), padded / 4);
    if (ReadLe32(&log[i].response[1]) != crc) {
        FUZZ_CHECK(!result.outcome.ok &&
                   result.outcome.message == JobAreaMessage(MSG_CRC_MISMATCH, cleared(i)));
        return 0;
    }
    ++i;

    next(CMD_READ, STORE_JOB_RECORD, JOB_RECORD_LENGTH, 10);
    if (ended(18, upload, false)) {
        return 0;
    }
    const LoggedExchange& record = log[i];
    ++i;
    const uint32_t readBack = std::min<uint32_t>(record.response[2], JOB_NAME_MAX);
    next(CMD_READ, STORE_JOB_NAME, readBack, 10);
    if (ended(20, upload, false)) {
        return 0;
    }

    FUZZ_CHECK(i + 1 == log.size());
    FUZZ_CHECK(result.outcome.ok && result.jobShown && !result.JobAreaCleared().has_value());
    FUZZ_CHECK(result.outcome.message == MSG_DOWNLOAD_DONE);
    FUZZ_CHECK(sink.messages == 1 && sink.lastMessage == MSG_DOWNLOAD_DONE);
    FUZZ_CHECK(std::equal(result.record.begin(), result.record.end(), &record.response[1]));
    FUZZ_CHECK(fuzz::IsValidUtf8(result.name));
    return 0;
}
