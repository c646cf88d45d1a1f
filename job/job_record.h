#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "job/messages.h"

namespace tarvex {

constexpr uint32_t JOB_RECORD_LENGTH = 45;
constexpr uint8_t JOB_RECORD_MARK = 0xAA;
constexpr uint32_t JOB_NAME_OFFSET = 0x40;
constexpr uint32_t JOB_NAME_MAX = 64;
constexpr uint32_t JOB_NAME_STORED_MAX = 55;  // one write request, terminating zero included
constexpr uint32_t RECORD_AS_READ_LENGTH = 64;

// JobFlags bits.
constexpr uint8_t JOB_FLAG_READ_PROTECT = 0x01;
constexpr uint8_t JOB_FLAG_VERIFY = 0x02;
constexpr uint8_t JOB_FLAG_RESTART = 0x04;
constexpr uint8_t JOB_FLAG_FULL_ERASE = 0x08;
constexpr uint8_t JOB_FLAG_COUNT_LIMIT = 0x10;
constexpr uint8_t JOB_FLAG_LOCK_CHIP = 0x20;

constexpr int SERIES_COUNT = 7;
extern const std::array<const char*, SERIES_COUNT> SERIES_NAMES;  // "STM32F0XX" ...

constexpr uint16_t ROLLING_ENABLED = 0x0001;

struct RollingCodeSettings {
    uint16_t flags = 0;
    uint32_t address = 0x08004000;
    int32_t initialValue = 0;
    int32_t step = 1;
    uint8_t format = 3;  // bits 0-1 width code (bytes - 1), bit 2 big-endian

    bool operator==(const RollingCodeSettings&) const = default;
};

// What is wrong with rolling-code values as typed, before they are stored:
// the initial value and the step are signed 32-bit fields, and every code the
// programmer writes must fit the code's width as an unsigned number, the
// initial one first. Values are refused, never cut to fit.
enum class RollingValueProblem { None, InitialOutOfRange, StepOutOfRange, InitialTooWide };
RollingValueProblem CheckRollingValues(int64_t initial, int64_t step, int widthBytes);
// The largest code `widthBytes` (1-4) holds, bounded by the signed field.
int64_t RollingCodeMax(int widthBytes);

struct JobTime {
    int year = 2000;  // full year
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

JobTime LocalJobTime();

struct JobRecord {
    uint8_t mark = JOB_RECORD_MARK;
    uint8_t nameLength = 0;
    uint8_t series = 0;
    uint8_t flags = 0;
    int32_t countLimit = 0;
    int32_t programmedCount = 0;
    uint32_t loadAddress = 0;
    uint32_t length = 0;
    uint8_t year = 0;  // year - 2000
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    RollingCodeSettings rolling;
    int32_t rollingCurrent = 0;  // the code the next chip gets

    bool operator==(const JobRecord&) const = default;
};

using JobRecordBytes = std::array<uint8_t, JOB_RECORD_LENGTH>;
using RecordAsRead = std::array<uint8_t, RECORD_AS_READ_LENGTH>;

JobRecordBytes EncodeJobRecord(const JobRecord& record);
JobRecord DecodeJobRecord(const uint8_t* bytes);  // at least 45 bytes

// The record a download writes: mark, the stored name length, the panel's
// series and flags, programmed count 0, the time, and the rolling code with
// its initial value as current value too.
JobRecord BuildJobRecord(uint8_t nameLength, uint8_t series, uint8_t flags, int32_t countLimit,
                         uint32_t loadAddress, uint32_t paddedLength, const JobTime& time,
                         const RollingCodeSettings& rolling);

// A job name as stored: GBK bytes with a terminating zero, at most 55 bytes in
// all, cut on a character boundary. `length` counts the zero.
struct EncodedJobName {
    std::array<uint8_t, JOB_NAME_MAX> bytes{};
    uint8_t length = 0;
};
EncodedJobName EncodeJobName(const std::string& utf8Name);

// The stored bytes up to the first zero (or all `size`, at most 64) as UTF-8.
std::string DecodeJobName(const uint8_t* bytes, size_t size);

// Name length to read back: the record's name-length byte capped at 64.
uint32_t NameLengthToRead(const RecordAsRead& record);

// Leading decimal digits (after blanks and a sign) as int32, saturating;
// 0 when there are none.
int32_t ParseDecimalSaturating(const std::string& text);

struct JobViewRow {
    std::string label;
    std::string value;
    MessageId labelId = MessageId::None;  // which row, whatever its language
    bool operator==(const JobViewRow&) const = default;
};

// The rows of the job view for a record as read and its name text; the
// "选项" row only for a programmer of the newer kind. A record without its
// mark gives the one row "作业: 编程器中没有作业".
std::vector<JobViewRow> JobViewRows(const std::string& name, const RecordAsRead& record,
                                    uint32_t version, Language language = Language::Chinese);

std::string SeriesText(uint8_t series);                                       // "类型" row value
std::string FlagsText(uint8_t flags, Language language = Language::Chinese);  // "设置" row value

// The "设置" row joins the option names, each after a '|'.
inline constexpr char VIEW_FLAG_SEPARATOR = '|';

// Which series entry to select and whether the choice stays free.
struct SeriesChoice {
    int index = -1;  // -1: no entry selected
    bool enabled = true;
    bool operator==(const SeriesChoice&) const = default;
};
SeriesChoice SelectSeries(uint8_t series, uint32_t version);

}  // namespace tarvex
