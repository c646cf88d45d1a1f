/*
 * Holds the 45-byte job record, the rows shown of it, the GBK job name, the decimal parser and
 * SHA-256 to fixed expected values. Byte layouts are written as hex text, which FromHex turns into
 * bytes and ToHex turns back, so that a mismatch can be read in the failure message. One sample
 * job exists twice, as the bytes of A_HEX_RECORD and as the fields of AHexRecord(); the encoding,
 * building and view tests lean on it, so the two must change together. The view tests pass records
 * through AsRead, which surrounds them with filler as a real read might. The tests share no
 * changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "job/job_record.h"
#include "job/sha256.h"

using namespace tarvex;

namespace {

using Bytes = std::vector<uint8_t>;

// Pairs hex digits into bytes. high is -1 while no first digit is waiting; any other character is
// skipped, even between the two digits of a pair, and an odd digit at the end is dropped.
Bytes FromHex(const std::string& text) {
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            // The shift binds tighter than the OR: 'B' then '3' gives 11 * 16 + 3, or 0xB3.
            bytes.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return bytes;
}

// The inverse of FromHex for lower case: a blank goes between bytes and none at either end, so
// equal bytes always give equal text.
std::string ToHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

// Copies by the string's length, not up to a zero, so a row can hold a zero byte when its string
// is built with an explicit length.
Bytes B(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The stored job of a.hex: series 1, verify with sector erase, no count
// limit, 1004 bytes at 0x08000000, 2020-05-07 08:09:10, rolling code off.
const char* const A_HEX_RECORD =
    "AA 06 01 02 00 00 00 00 00 00 00 00 00 00 00 08 EC 03 00 00 14 05 07 08 09 0A 00 00 00 40 "
    "00 08 00 00 00 00 00 00 00 00 01 00 00 00 03";

// The same job as A_HEX_RECORD, field by field. The year counts from 2000, and the rolling code's
// address, step and format keep their default values although its flags are 0, because the record
// stores them either way.
JobRecord AHexRecord() {
    JobRecord r;
    r.nameLength = 6;
    r.series = 1;
    r.flags = JOB_FLAG_VERIFY;
    r.loadAddress = 0x08000000;
    r.length = 1004;
    r.year = 20;
    r.month = 5;
    r.day = 7;
    r.hour = 8;
    r.minute = 9;
    r.second = 10;
    r.rolling.address = 0x08004000;
    r.rolling.step = 1;
    r.rolling.format = 3;
    return r;
}

// A record as a read returns it: the 45 bytes and whatever lies behind them.
RecordAsRead AsRead(const Bytes& record) {
    RecordAsRead bytes;
    // The filler goes in first and the record over it, so a reader that runs past the record picks
    // up 0x5A instead of a harmless zero. The record must not be longer than the array.
    bytes.fill(0x5A);
    std::copy(record.begin(), record.end(), bytes.begin());
    return bytes;
}

RecordAsRead AsRead(const JobRecord& record) {
    const JobRecordBytes b = EncodeJobRecord(record);
    return AsRead(Bytes(b.begin(), b.end()));
}

// Joins label and value, so that comparing two lists checks labels, values, their number and their
// order at once.
std::vector<std::string> RowTexts(const std::vector<JobViewRow>& rows) {
    std::vector<std::string> texts;
    for (const JobViewRow& row : rows) {
        texts.push_back(row.label + "=" + row.value);
    }
    return texts;
}

// Takes a by value and returns it extended, so aHex itself stays unchanged when a row adds its
// options line.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(JobRecordBytes, EncodeAndDecode) {
    // Every field distinct and with all of its bytes set apart, so that a
    // swapped, shifted or narrowed field shows.
    JobRecord r;
    // Bytes 0 to 3 hold the mark 0xAA, name length, series and flags. The count limit is at 4, the
    // programmed count at 8, the address at 12, the length at 16, and six bytes of date and time
    // start at 20. The rolling code follows: flags at 26, address at 28, initial value at 32,
    // current value at 36, step at 40 and format at 44. Numbers of more than one byte are stored
    // low byte first, so 0x01020304 becomes 04 03 02 01.
    r.nameLength = 55;
    r.series = 6;
    r.flags = 0x3F;
    // Negative numbers are stored as two's complement: -2 becomes FE FF FF FF.
    r.countLimit = -2;
    r.programmedCount = 0x01020304;
    r.loadAddress = 0x08001234;
    r.length = 0x000A0B0C;
    r.year = 26;
    r.month = 12;
    r.day = 31;
    r.hour = 23;
    r.minute = 59;
    r.second = 58;
    r.rolling.flags = 0x0201;
    r.rolling.address = 0x20003FFC;
    r.rolling.initialValue = -100;
    r.rollingCurrent = 0x7FFFFFFF;
    r.rolling.step = -1;
    r.rolling.format = 0x07;

    const struct {
        const char* name;
        JobRecord record;
        Bytes bytes;
    } rows[] = {
        {"a.hex", AHexRecord(), FromHex(A_HEX_RECORD)},
        {"every field distinct", r,
         FromHex("AA 37 06 3F FE FF FF FF 04 03 02 01 34 12 00 08 0C 0B 0A 00 1A 0C 1F "
                 "17 3B 3A 01 02 FC 3F 00 20 9C FF FF FF FF FF FF 7F FF FF FF FF 07")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const JobRecordBytes encoded = EncodeJobRecord(row.record);
        // Compared as text, so that a failure shows both records byte by byte.
        EXPECT_EQ(ToHex(encoded.data(), encoded.size()), ToHex(row.bytes));
        EXPECT_TRUE(DecodeJobRecord(row.bytes.data()) == row.record);
    }
}

// Decoding must not correct or drop anything. Neither row starts with the mark 0xAA, so the mark
// has to be carried through the decoded record rather than written afresh on encoding.
TEST(JobRecordBytes, DecodeKeepsEveryByte) {
    Bytes ramp;
    for (int i = 0; i < int(JOB_RECORD_LENGTH); ++i) {
        // The ramp runs from 0x80 to 0xAC: all bytes differ, so a swap shows, and all have the top
        // bit set, so a sign extension while assembling a number would show as well.
        ramp.push_back(uint8_t(0x80 + i));
    }
    const struct {
        const char* name;
        Bytes bytes;
    } rows[] = {{"ramp", ramp}, {"erased", Bytes(JOB_RECORD_LENGTH, 0xFF)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const JobRecordBytes encoded = EncodeJobRecord(DecodeJobRecord(row.bytes.data()));
        EXPECT_EQ(ToHex(encoded.data(), encoded.size()), ToHex(row.bytes));
    }
}

// Checks what BuildJobRecord fills in by itself. In the second row the initial value 1000 (E8 03
// 00 00) must appear twice, as the initial and the current value; 2026 is stored as 26 (1A), and
// the programmed count starts at 0.
TEST(JobRecordBytes, BuildRecord) {
    const struct {
        const char* name;
        int nameLength, series, flags, countLimit;
        uint32_t loadAddress, paddedLength;
        JobTime time;
        RollingCodeSettings rolling;
        Bytes bytes;
    } rows[] = {
        {"a.hex, rolling code at its defaults", 6, 1, 0x02, 0, 0x08000000u, 1004u,
         JobTime{2020, 5, 7, 8, 9, 10}, RollingCodeSettings{}, FromHex(A_HEX_RECORD)},
        // The current value starts as the initial value; the year is stored from 2000.
        {"rolling code on, 2026", 11, 0, 0x1A, 500, 0x08004000u, 0x200u,
         JobTime{2026, 12, 31, 23, 59, 59}, RollingCodeSettings{1, 0x0800F000, 1000, -3, 0x05},
         FromHex("AA 0B 00 1A F4 01 00 00 00 00 00 00 00 40 00 08 00 02 00 00 1A 0C 1F "
                 "17 3B 3B 01 00 00 F0 00 08 E8 03 00 00 E8 03 00 00 FD FF FF FF 05")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const JobRecord record = BuildJobRecord(uint8_t(row.nameLength), uint8_t(row.series),
                                                uint8_t(row.flags), row.countLimit, row.loadAddress,
                                                row.paddedLength, row.time, row.rolling);
        const JobRecordBytes encoded = EncodeJobRecord(record);
        EXPECT_EQ(ToHex(encoded.data(), encoded.size()), ToHex(row.bytes));
    }
}

TEST(JobRecordBytes, LocalTimeIsNow) {
    const JobTime t = LocalJobTime();
    std::tm stamped{};
    // JobTime holds the full year and months from 1, while std::tm counts years from 1900 and
    // months from 0.
    stamped.tm_year = t.year - 1900;
    stamped.tm_mon = t.month - 1;
    stamped.tm_mday = t.day;
    stamped.tm_hour = t.hour;
    stamped.tm_min = t.minute;
    stamped.tm_sec = t.second;
    // -1 lets mktime work out whether summer time applies; a fixed 0 could put the result an hour
    // off.
    stamped.tm_isdst = -1;
    // Kept because mktime writes its corrected fields back into the struct it is given.
    const std::tm asGiven = stamped;
    const std::time_t when = std::mktime(&stamped);
    ASSERT_NE(when, std::time_t(-1));
    // mktime normalises: a field out of its range would have moved.
    EXPECT_EQ(stamped.tm_mday, asGiven.tm_mday);
    EXPECT_EQ(stamped.tm_mon, asGiven.tm_mon);
    // Wide enough for a slow machine; a wrong field is off by hours or more.
    EXPECT_LE(std::abs(std::difftime(std::time(nullptr), when)), 300.0);
}

// Compares whole views, so a missing, added or reordered row fails. Version 0x1000 is the first
// that adds the options row, and 0x0FFF, one below, must not. The version has no say in whether
// there is a job at all: that rests on the mark.
TEST(JobView, Rows) {
    const std::vector<std::string> aHex = {
        "名称=a.hex",      "类型=STM32F1XX", "设置=|校验数据|擦除扇区",  "次数=---", "已编=---",
        "地址=0x08000000", "长度=1004",      "时间=2020/05/07 08:09:10",
    };
    // A record is a job by its mark: erased storage, or a record that lost
    // its mark, holds none, and its bytes are no options to show.
    const Bytes erased(JOB_RECORD_LENGTH, 0xFF);
    Bytes unmarked = FromHex(A_HEX_RECORD);
    // Only the mark is spoiled. The rest is still the valid sample, so a view that judged by any
    // other field would show a job here.
    unmarked[0] = 0x55;
    Bytes markedErased = erased;
    markedErased[0] = JOB_RECORD_MARK;
    const std::vector<std::string> noJob = {"作业=编程器中没有作业"};
    // What 0xFF bytes turn into: the counts and the length read as signed numbers and give -1, and
    // the address has eight digits. The series number of the L types is reduced by 5, so 255 gives
    // L250. The year is the text "20" followed by the stored byte, hence 20255 and not 2255.
    const std::vector<std::string> markedErasedRows = {
        "名称=",
        "类型=STM32L250XX",
        "设置=|读保护|校验数据|重启运行|擦除全片|编程次数|锁死芯片",
        "次数=-1",
        "已编=-1",
        "地址=0xffffffff",
        "长度=-1",
        "时间=20255/255/255 255:255:255",
    };
    const struct {
        const char* name;
        std::string jobName;
        Bytes record;
        uint32_t version;
        std::vector<std::string> rows;
    } rows[] = {
        {"a.hex, newer kind", "a.hex", FromHex(A_HEX_RECORD), 0x1000u,
         aHex + std::vector<std::string>{"选项=---"}},
        {"a.hex, older kind", "a.hex", FromHex(A_HEX_RECORD), 0x0FFFu, aHex},
        {"erased, newer kind", "", erased, 0xFFFFFFFFu, noJob},
        {"erased, older kind", "", erased, 0x0700u, noJob},
        {"a.hex without its mark", "a.hex", unmarked, 0x1000u, noJob},
        // With its mark every byte pattern is shown as it stands.
        {"marked, the rest erased, older kind", "", markedErased, 0x0700u, markedErasedRows},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RowTexts(JobViewRows(row.jobName, AsRead(row.record), row.version)), row.rows);
    }
}

// Each row changes a few fields of the sample record and checks a single row of the view, found by
// its label. The lambdas capture nothing, which is what lets them convert to the plain function
// pointer Change.
TEST(JobView, Values) {
    using Change = void (*)(JobRecord&);
    // In the flag rows bit 0 adds 读保护, bit 1 校验数据, bit 2 重启运行, bit 4 编程次数 and bit 5 锁死芯片. Bit 3
    // picks 擦除全片 when set and 擦除扇区 when clear, so one of the two is shown in each case. 0x25 has
    // bits 0, 2 and 5 set and gives |读保护|重启运行|擦除扇区|锁死芯片.
    const struct {
        const char* name;
        Change change;
        const char* label;
        const char* value;
    } rows[] = {
        {"series 0", [](JobRecord& r) { r.series = 0; }, "类型", "STM32F0XX"},
        {"series 4", [](JobRecord& r) { r.series = 4; }, "类型", "STM32F4XX"},
        {"series 5", [](JobRecord& r) { r.series = 5; }, "类型", "STM32L0XX"},
        {"series 6", [](JobRecord& r) { r.series = 6; }, "类型", "STM32L1XX"},
        {"series 7", [](JobRecord& r) { r.series = 7; }, "类型", "STM32L2XX"},
        {"series 255", [](JobRecord& r) { r.series = 255; }, "类型", "STM32L250XX"},

        {"flags 0x00", [](JobRecord& r) { r.flags = 0x00; }, "设置", "|擦除扇区"},
        {"flags 0x02", [](JobRecord& r) { r.flags = 0x02; }, "设置", "|校验数据|擦除扇区"},
        {"flags 0x08", [](JobRecord& r) { r.flags = 0x08; }, "设置", "|擦除全片"},
        {"flags 0x25", [](JobRecord& r) { r.flags = 0x25; }, "设置",
         "|读保护|重启运行|擦除扇区|锁死芯片"},
        {"flags 0x3F", [](JobRecord& r) { r.flags = 0x3F; }, "设置",
         "|读保护|校验数据|重启运行|擦除全片|编程次数|锁死芯片"},
        {"flags 0xC0, bits 6 and 7 unnamed", [](JobRecord& r) { r.flags = 0xC0; }, "设置",
         "|擦除扇区"},

        {"bit 4 clear hides the limit",
         [](JobRecord& r) { r.flags = 0x2F, r.countLimit = 100, r.programmedCount = 7; }, "次数",
         "---"},
        {"bit 4 clear hides the count",
         [](JobRecord& r) { r.flags = 0x2F, r.countLimit = 100, r.programmedCount = 7; }, "已编",
         "---"},
        {"bit 4 set shows the limit",
         [](JobRecord& r) { r.flags = 0x10, r.countLimit = 100, r.programmedCount = 7; }, "次数",
         "100"},
        {"bit 4 set shows the count",
         [](JobRecord& r) { r.flags = 0x10, r.countLimit = 100, r.programmedCount = 7; }, "已编",
         "7"},
        {"limit 0xFFFFFFFF", [](JobRecord& r) { r.flags = 0x10, r.countLimit = -1; }, "次数", "-1"},
        {"negative count", [](JobRecord& r) { r.flags = 0x10, r.programmedCount = -5; }, "已编",
         "-5"},

        {"address, low", [](JobRecord& r) { r.loadAddress = 0x1FE0; }, "地址", "0x00001fe0"},
        {"address, all digits", [](JobRecord& r) { r.loadAddress = 0xABCDEF01; }, "地址",
         "0xabcdef01"},
        {"length 0xFFFFFFFF", [](JobRecord& r) { r.length = 0xFFFFFFFF; }, "长度", "-1"},
        {"length 0x80000000", [](JobRecord& r) { r.length = 0x80000000; }, "长度", "-2147483648"},

        {"time 2020-05-07",
         [](JobRecord& r) {
             r.year = 20, r.month = 5, r.day = 7, r.hour = 8, r.minute = 9, r.second = 10;
         },
         "时间", "2020/05/07 08:09:10"},
        {"time 2000-01-01",
         [](JobRecord& r) {
             // Small values are padded to two digits: year byte 0 gives 2000, and midnight gives
             // 00:00:00.
             r.year = 0, r.month = 1, r.day = 1, r.hour = 0, r.minute = 0, r.second = 0;
         },
         "时间", "2000/01/01 00:00:00"},
        {"time 2099-12-31",
         [](JobRecord& r) {
             r.year = 99, r.month = 12, r.day = 31, r.hour = 23, r.minute = 59, r.second = 58;
         },
         "时间", "2099/12/31 23:59:58"},

        {"rolling on",
         [](JobRecord& r) {
             // The address in the options row has no leading zeros, 0x8004000, unlike the eight
             // digits of the address row.
             r.rolling.flags = 1, r.rolling.address = 0x08004000, r.rolling.initialValue = 0;
             r.rollingCurrent = 5, r.rolling.step = 1;
         },
         "选项", "地址:0x8004000 起始:0 数值:5 步进:1"},
        {"rolling on, negative numbers",
         [](JobRecord& r) {
             // Only bit 0 of the flags turns the row on; the bit set in the upper byte must make
             // no difference.
             r.rolling.flags = 0x0101, r.rolling.address = 0x20000000, r.rolling.initialValue = -10;
             r.rollingCurrent = -4, r.rolling.step = -2;
         },
         "选项", "地址:0x20000000 起始:-10 数值:-4 步进:-2"},
        {"rolling off",
         [](JobRecord& r) {
             // The same numbers as in the first rolling row with only the flags cleared, so the
             // dashes must come from the flags and not from empty fields.
             r.rolling.flags = 0, r.rolling.address = 0x08004000, r.rolling.initialValue = 0;
             r.rollingCurrent = 5, r.rolling.step = 1;
         },
         "选项", "---"},
        {"rolling flags without bit 0",
         [](JobRecord& r) {
             r.rolling.flags = 0x0002, r.rolling.address = 0x08004000, r.rolling.initialValue = 0;
             r.rollingCurrent = 5, r.rolling.step = 1;
         },
         "选项", "---"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row keeps one row's change out of the next.
        JobRecord record = AHexRecord();
        row.change(record);
        // Version 0x1000 is needed for the rolling rows, as older versions have no options row to
        // find.
        const std::vector<JobViewRow> view = JobViewRows("a.hex", AsRead(record), 0x1000);
        const auto found = std::find_if(view.begin(), view.end(),
                                        [&](const JobViewRow& r) { return r.label == row.label; });
        // An assertion rather than an expectation, because found is dereferenced next and must not
        // be the end of the list.
        ASSERT_NE(found, view.end()) << row.label;
        EXPECT_EQ(found->value, row.value);
    }
}

TEST(JobView, SeriesNamesMatchView) {
    // The series list and the view name a series the same way.
    for (int i = 0; i < SERIES_COUNT; ++i) {
        // Only numbers inside the list are compared. SeriesText goes on beyond it, giving
        // STM32L2XX for 7, a number SelectSeries has no index for.
        EXPECT_EQ(std::string(SERIES_NAMES[size_t(i)]), SeriesText(uint8_t(i)));
    }
}

// Below version 0x1000 the series is fixed by bits 8 to 11 of the version, whatever the record
// says, and the choice is disabled: 0x0102 gives 1. From 0x1000 on the record's series counts and
// the choice is enabled. In both cases a number beyond the list, such as 7, gives index -1.
TEST(JobView, SelectSeries) {
    const struct {
        const char* name;
        int series;
        uint32_t version;
        int index;
        bool enabled;
    } rows[] = {
        {"older kind names its series", 3, 0x0102u, 1, false},
        {"older kind, series 0", 3, 0x0000u, 0, false},
        {"older kind, series 6", 0, 0x0600u, 6, false},
        {"older kind, series 7: none", 3, 0x0700u, -1, false},
        {"older kind, highest", 3, 0x0FFFu, -1, false},
        {"older kind, only bits 8 to 11", 3, 0x0002u, 0, false},
        {"newer kind takes the record", 3, 0x1002u, 3, true},
        {"newer kind, series 6", 6, 0x1000u, 6, true},
        {"newer kind, series 7: none", 7, 0x1000u, -1, true},
        {"newer kind, erased: none", 255, 0x1000u, -1, true},
        {"newer kind ignores bits 8 to 11", 2, 0x1500u, 2, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SeriesChoice choice = SelectSeries(uint8_t(row.series), row.version);
        EXPECT_EQ(choice.index, row.index);
        EXPECT_EQ(choice.enabled, row.enabled);
    }
}

// The names below are the same on every platform: the Windows build converts
// with code page 936, the Linux build with iconv's GBK.
TEST(JobName, Encode) {
    // 26 letters, 10 digits and 24 capitals make 60, six more than the 54 bytes a stored name can
    // have before its zero.
    const std::string ascii60 = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
    std::string chinese28;
    Bytes gbk27;
    // 28 characters of two bytes need 56, but only 54 fit, so 27 are expected and the last is left
    // out whole.
    for (int i = 0; i < 28; ++i) {
        chinese28 += "程";  // GBK B3 CC
        if (i < 27) {
            gbk27.push_back(0xB3);
            gbk27.push_back(0xCC);
        }
    }
    auto withZero = [](Bytes b) {
        b.push_back(0);
        return b;
    };
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The cut at 54 bytes never splits a character: after 52 ASCII bytes 程 still fits, after 53 it
    // is dropped and the name ends at 53. A valid character without a GBK form becomes one "?"
    // however many bytes it takes, while malformed UTF-8 gives one "?" for each byte, so a
    // three-byte surrogate gives three. Literals are split after a hex escape where the next
    // letter would be read as part of it.
    const struct {
        const char* name;
        std::string input;
        Bytes stored;  // zero included
    } rows[] = {
        {"a.hex", "a.hex", FromHex("61 2E 68 65 78 00")},
        {"empty", "", Bytes{0}},
        {"10 ASCII", "abcdef.hex", withZero(B("abcdef.hex"))},
        {"54 ASCII fit", ascii60.substr(0, 54), withZero(B(ascii60.substr(0, 54)))},
        {"60 ASCII cut to 54", ascii60, withZero(B(ascii60.substr(0, 54)))},
        {"Chinese", "程序.hex", FromHex("B3 CC D0 F2 2E 68 65 78 00")},
        {"GBK-only name", "固件.hex", FromHex("B9 CC BC FE 2E 68 65 78 00")},
        {"double byte fits at the end", ascii60.substr(0, 52) + "程序",
         cat(B(ascii60.substr(0, 52)), FromHex("B3 CC 00"))},
        {"double byte would be split", ascii60.substr(0, 53) + "程序",
         withZero(B(ascii60.substr(0, 53)))},
        {"28 double-byte characters", chinese28, withZero(gbk27)},
        {"emoji unmappable", "a😀b.hex", withZero(B("a?b.hex"))},
        {"hangul unmappable", "한.bin", withZero(B("?.bin"))},
        {"no best fit for a look-alike", "ñ.bin", withZero(B("?.bin"))},
        {"euro sign", "€.bin", FromHex("80 2E 62 69 6E 00")},
        // Windows would give a user-defined GBK pair; iconv has none.
        {"private use", "\uE000.bin", withZero(B("?.bin"))},
        {"invalid UTF-8 bytes",
         "a\xFF\xFE"
         "b",
         withZero(B("a??b"))},
        {"UTF-8 cut off at the end", "ab\xE7\xA8", withZero(B("ab??"))},
        {"UTF-8 surrogate", "\xED\xA0\x80z", withZero(B("???z"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const EncodedJobName encoded = EncodeJobName(row.input);
        // The length counts the closing zero, so the five characters of "a.hex" give 6.
        EXPECT_EQ(int(encoded.length), int(row.stored.size()));
        EXPECT_EQ(ToHex(encoded.bytes.data(), encoded.length), ToHex(row.stored));
        // The rest of the array must be zero too, so nothing left over behind the name can reach
        // the programmer's storage.
        EXPECT_TRUE(std::all_of(encoded.bytes.begin() + encoded.length, encoded.bytes.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST(JobName, Decode) {
    Bytes x63(63, 'x');
    Bytes cut = x63;
    // With these two bytes the input is 65 long, and the cap of 64 falls between them. The lead
    // byte is left alone and must become "?".
    cut.push_back(0xB3);
    cut.push_back(0xCC);
    // Decoding stops at whichever comes first: a zero byte, the given size, or 64 bytes. A lead
    // byte followed by something that cannot complete a pair costs only itself: 0x81 before "0x"
    // gives "?0x", with the "0" kept.
    const struct {
        const char* name;
        Bytes bytes;
        size_t size;
        std::string text;
    } rows[] = {
        {"ends at the zero", B(std::string("abcd\0junk", 9)), 9, "abcd"},
        {"64 bytes, no zero", Bytes(64, 'x'), 64, std::string(64, 'x')},
        {"capped at 64", Bytes(70, 'y'), 70, std::string(64, 'y')},
        {"ends at size", B("abcdef"), 3, "abc"},
        {"size 0", B("abc"), 0, ""},
        {"zero first", B(std::string("\0abc", 4)), 4, ""},
        {"GBK", FromHex("B3 CC D0 F2 2E 68 65 78 00"), 9, "程序.hex"},
        {"euro sign", FromHex("80 41"), 2, "€A"},
        {"lead byte at the end", B("ab\xB3"), 3, "ab?"},
        {"pair cut by the cap", cut, 65, std::string(63, 'x') + "?"},
        {"invalid byte",
         B("a\xFF"
           "b"),
         3, "a?b"},
        // A well-formed but unassigned pair is one character, not "?" and "@".
        {"unassigned pair",
         B("a\xA1\x40"
           "b"),
         4, "a?b"},
        {"lead byte before a non-trail byte",
         B("\x81"
           "0x"),
         3, "?0x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DecodeJobName(row.bytes.data(), row.size), row.text);
    }
}

TEST(JobName, RoundTrip) {
    for (const char* name :
         {"APP_v1.2.HEX", "程序.hex", "测试 文件(2)_固件.bin", "【主板】，版本一。hex"}) {
        SCOPED_TRACE(name);
        const EncodedJobName encoded = EncodeJobName(name);
        // The length passed here includes the zero, which has to end the text without becoming
        // part of it.
        EXPECT_EQ(DecodeJobName(encoded.bytes.data(), encoded.length), name);
    }
}

namespace {

// The 64-bit FNV-1a hash, taking the previous hash so that calls can be chained. The
// multiplication wraps by design, which is well defined for unsigned numbers. Reading the text as
// unsigned char keeps bytes from 0x80 up from being sign-extended, which would make the result
// depend on the platform.
uint64_t Fnv1a(uint64_t hash, const std::string& text) {
    for (unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001B3ull;
    }
    return hash;
}

// The standard 64-bit FNV-1a start value.
constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;

}  // namespace

// Every byte and every lead/trail pair, decoded, and every character of the
// Basic Multilingual Plane, encoded, fold into one number each. Both
// platforms' converters must give the same numbers, so a character that one
// of them maps differently cannot slip through. (A change of mapping on
// purpose changes the numbers here.)
TEST(JobName, WholeTableAlikeOnEveryPlatform) {
    uint64_t decoded = FNV_OFFSET;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        const uint8_t single[1] = {uint8_t(lead)};
        // The "|" marks where one result ends; without it "ab" then "c" would hash like "a" then
        // "bc".
        decoded = Fnv1a(decoded, DecodeJobName(single, 1) + "|");
        // 128 lead bytes times 191 trail bytes make 24448 pairs. Unassigned ones are included, so
        // the replacement with "?" has to agree as well.
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const uint8_t pair[2] = {uint8_t(lead), uint8_t(trail)};
            decoded = Fnv1a(decoded, DecodeJobName(pair, 2) + "|");
        }
    }
    uint64_t encoded = FNV_OFFSET;
    for (uint32_t point = 0x80; point <= 0xFFFF; ++point) {
        // Surrogates are no characters on their own and have no valid UTF-8 form.
        if (point >= 0xD800 && point <= 0xDFFF) {
            continue;
        }
        std::string utf8;
        // Builds the UTF-8 by hand, two bytes below 0x800 and three from there on, so the test
        // does not lean on a converter it is meant to check. U+7A0B (程) becomes E7 A8 8B: 7 from
        // the top four bits, 0x28 from the middle six and 0x0B from the low six.
        if (point < 0x800) {
            utf8.push_back(char(0xC0 | point >> 6));
        } else {
            utf8.push_back(char(0xE0 | point >> 12));
            utf8.push_back(char(0x80 | (point >> 6 & 0x3F)));
        }
        utf8.push_back(char(0x80 | (point & 0x3F)));
        const EncodedJobName name = EncodeJobName(utf8);
        // The length includes the closing zero, which separates the names here as "|" does above.
        encoded = Fnv1a(encoded, std::string(name.bytes.begin(), name.bytes.begin() + name.length));
    }
    // The number found is printed in hex, so after an intended change of mapping it can be copied
    // from the failure message.
    EXPECT_EQ(decoded, 0xb8c62bcc89a0d433ull) << std::hex << "decoded 0x" << decoded;
    EXPECT_EQ(encoded, 0x41f743fb696ae16bull) << std::hex << "encoded 0x" << encoded;
}

// The length byte comes from the programmer and can hold anything, 0xFF when erased, so it is
// capped at 64 and never trusted to size a read.
TEST(JobName, LengthToRead) {
    const struct {
        int lengthByte;
        uint32_t toRead;
    } rows[] = {{0, 0}, {11, 11}, {55, 55}, {64, 64}, {65, 64}, {200, 64}, {0xFF, 64}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lengthByte);
        RecordAsRead record;
        // The other bytes are all 5, a length no row expects, so taking it from the wrong position
        // shows.
        record.fill(0x05);
        record[1] = uint8_t(row.lengthByte);
        EXPECT_EQ(NameLengthToRead(record), row.toRead);
    }
}

// Blanks are skipped, one sign is allowed, and digits are read up to the first other character. No
// digits gives 0, so "0x1F" is 0 because the x ends the number. Values outside 32 bits stop at the
// nearest limit instead of wrapping: 2147483648 gives 2147483647.
TEST(Numbers, ParseDecimalSaturating) {
    const int max = std::numeric_limits<int32_t>::max();
    const int min = std::numeric_limits<int32_t>::min();
    const struct {
        const char* name;
        const char* text;
        int value;
    } rows[] = {
        {"zero", "0", 0},
        {"plain", "1234", 1234},
        {"leading zeros", "00012", 12},
        {"blanks before", " \t\n\v\f\r42", 42},
        {"trailing text", "42abc", 42},
        {"stops at a blank", "1 2", 1},
        {"plus", "+5", 5},
        {"minus", "-17", -17},
        {"empty", "", 0},
        {"letters", "abc", 0},
        {"sign alone", "-", 0},
        {"two signs", "+-3", 0},
        {"blank after sign", "- 3", 0},
        {"hex is not read", "0x1F", 0},
        {"int32 max", "2147483647", max},
        {"one above max", "2147483648", max},
        {"far above max", "99999999999999999999999999", max},
        {"int32 min", "-2147483648", min},
        {"one below min", "-2147483649", min},
        {"far below min", "-99999999999999999999999999", min},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseDecimalSaturating(row.text), row.value);
    }
}

// The job log's file digest, against the FIPS 180-4 examples and the long
// message of the NIST test vectors; fed whole and in uneven pieces.
TEST(Sha256, KnownDigests) {
    // repeat feeds the same message several times into one digest: 1000 times 1000 letters make
    // the million without holding it all in memory.
    const struct {
        const char* name;
        std::string message;
        int repeat;
        const char* digest;
    } rows[] = {
        {"empty", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits, two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmno"
         "pqklmnopqrlmnopqrsmnopqrstnopqrstu",
         1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", std::string(1000, 'a'), 1000,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sha256 whole;
        // Fed the same bytes as whole but in small pieces, so an error in carrying a partly filled
        // block from one Update to the next makes the two digests differ.
        Sha256 pieces;
        const size_t size = row.message.size();
        for (int r = 0; r < row.repeat; ++r) {
            whole.Update(row.message.data(), size);
            // 1, 2, 3 ... bytes at a time: every split of a block is crossed.
            for (size_t at = 0, step = 1; at < size; at += step, ++step) {
                // Pieces start at 0, 1, 3, 6, 10 and so on, and the last is cut to what is left:
                // of 1000 bytes the first 44 pieces take 990, and the 45th gets 10. The step
                // starts at 1 again for each repeat.
                pieces.Update(row.message.data() + at, std::min(step, size - at));
            }
        }
        EXPECT_EQ(Sha256::Hex(whole.Finish()), row.digest);
        EXPECT_EQ(Sha256::Hex(pieces.Finish()), row.digest);
    }
}
