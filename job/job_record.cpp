/*
 * Converts a job record between its fields and its 45 stored bytes, builds the record for a new
 * download, and parses and checks numbers given by the user. EncodeJobRecord and DecodeJobRecord
 * mirror each other offset for offset, so a change to the layout has to be made in both, and in
 * JOB_RECORD_LENGTH. Neither of them validates what it converts. The functions share no mutable
 * state.
 */
#include "job/job_record.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>

#include "link/protocol.h"
#include "platform/local_time.h"

namespace tarvex {

// The position is the series number stored in the record. SeriesText builds the same names by
// arithmetic, with the L series starting at 5, so a new entry or another order must be matched
// there.
const std::array<const char*, SERIES_COUNT> SERIES_NAMES = {
    "STM32F0XX", "STM32F1XX", "STM32F2XX", "STM32F3XX", "STM32F4XX", "STM32L0XX", "STM32L1XX",
};

// If the local time can't be had, the result is JobTime's default, 2000-01-01 00:00:00, which
// still encodes as a valid date.
JobTime LocalJobTime() {
    JobTime time;
    std::tm local{};
    if (!LocalTimeNow(local)) {
        return time;
    }
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    // A leap second would not fit the programmer's 0..59 field.
    time.second = std::min(local.tm_sec, 59);
    return time;
}

namespace {

// Working byte by byte makes the result independent of the host's byte order and of the alignment
// of `p`: 0x1234 is stored as 34 12.
void WriteLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint16_t ReadLe16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

// Signed fields pass through uint32_t with their bit pattern kept, so -1 is stored as FF FF FF FF
// and decodes to -1 again.
JobRecordBytes EncodeJobRecord(const JobRecord& record) {
    JobRecordBytes b{};
    b[0] = record.mark;
    b[1] = record.nameLength;
    b[2] = record.series;
    b[3] = record.flags;
    WriteLe32(&b[4], uint32_t(record.countLimit));
    WriteLe32(&b[8], uint32_t(record.programmedCount));
    WriteLe32(&b[12], record.loadAddress);
    WriteLe32(&b[16], record.length);
    b[20] = record.year;
    b[21] = record.month;
    b[22] = record.day;
    b[23] = record.hour;
    b[24] = record.minute;
    b[25] = record.second;
    WriteLe16(&b[26], record.rolling.flags);
    WriteLe32(&b[28], record.rolling.address);
    WriteLe32(&b[32], uint32_t(record.rolling.initialValue));
    WriteLe32(&b[36], uint32_t(record.rollingCurrent));
    WriteLe32(&b[40], uint32_t(record.rolling.step));
    b[44] = record.rolling.format;
    return b;
}

// The mark is copied, not checked, so that is up to the caller. Bytes that are all 0xFF decode to
// mark 0xFF and counts of -1.
JobRecord DecodeJobRecord(const uint8_t* b) {
    JobRecord record;
    record.mark = b[0];
    record.nameLength = b[1];
    record.series = b[2];
    record.flags = b[3];
    record.countLimit = int32_t(ReadLe32(&b[4]));
    record.programmedCount = int32_t(ReadLe32(&b[8]));
    record.loadAddress = ReadLe32(&b[12]);
    record.length = ReadLe32(&b[16]);
    record.year = b[20];
    record.month = b[21];
    record.day = b[22];
    record.hour = b[23];
    record.minute = b[24];
    record.second = b[25];
    record.rolling.flags = ReadLe16(&b[26]);
    record.rolling.address = ReadLe32(&b[28]);
    record.rolling.initialValue = int32_t(ReadLe32(&b[32]));
    record.rollingCurrent = int32_t(ReadLe32(&b[36]));
    record.rolling.step = int32_t(ReadLe32(&b[40]));
    record.rolling.format = b[44];
    return record;
}

JobRecord BuildJobRecord(uint8_t nameLength, uint8_t series, uint8_t flags, int32_t countLimit,
                         uint32_t loadAddress, uint32_t paddedLength, const JobTime& time,
                         const RollingCodeSettings& rolling) {
    JobRecord record;
    record.mark = JOB_RECORD_MARK;
    record.nameLength = nameLength;
    record.series = series;
    record.flags = flags;
    record.countLimit = countLimit;
    record.programmedCount = 0;
    record.loadAddress = loadAddress;
    record.length = paddedLength;
    // One byte holds the years 2000 to 2255; 2025 is stored as 25.
    record.year = uint8_t(time.year - 2000);
    record.month = uint8_t(time.month);
    record.day = uint8_t(time.day);
    record.hour = uint8_t(time.hour);
    record.minute = uint8_t(time.minute);
    record.second = uint8_t(time.second);
    record.rolling = rolling;
    // A fresh job starts counting at its initial value.
    record.rollingCurrent = rolling.initialValue;
    return record;
}

// Byte 1 is the name length, as in EncodeJobRecord. A byte of 0xFF gives 64.
uint32_t NameLengthToRead(const RecordAsRead& record) {
    return std::min<uint32_t>(record[1], JOB_NAME_MAX);
}

// Parsing stops at the first character that is not a digit, without reporting it: " -12x" gives
// -12. Text without digits gives 0, which a caller can't tell from a typed 0.
int32_t ParseDecimalSaturating(const std::string& text) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The cap is one above the int32 maximum so that "-2147483648" is still reached exactly; for a
    // positive number the final clamp takes that one off again.
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Keep within int64 however long the digit run is; anything past the
        // int32 range saturates anyway.
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), kMax + 1);
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return int32_t(std::clamp(value, kMin, kMax));
}

// Widths outside 1 to 4 are moved to the nearest end. Width 1 gives 255 and width 2 gives 65535,
// while width 4 would give 4294967295 and is held to 2147483647. The shift is done in 64 bits
// because 32 places would overflow an int.
int64_t RollingCodeMax(int widthBytes) {
    const int bytes = widthBytes < 1 ? 1 : widthBytes > 4 ? 4 : widthBytes;
    const int64_t widest = (int64_t(1) << (8 * bytes)) - 1;
    return widest < INT32_MAX ? widest : INT32_MAX;
}

// Takes 64-bit values so that a number too big for the field arrives whole. The range tests come
// first: 3000000000 is InitialOutOfRange, while 256 or -1 at width 1 is InitialTooWide. A negative
// step passes.
RollingValueProblem CheckRollingValues(int64_t initial, int64_t step, int widthBytes) {
    if (initial < INT32_MIN || initial > INT32_MAX) {
        return RollingValueProblem::InitialOutOfRange;
    }
    if (step < INT32_MIN || step > INT32_MAX) {
        return RollingValueProblem::StepOutOfRange;
    }
    if (initial < 0 || initial > RollingCodeMax(widthBytes)) {
        return RollingValueProblem::InitialTooWide;
    }
    return RollingValueProblem::None;
}

}  // namespace tarvex
