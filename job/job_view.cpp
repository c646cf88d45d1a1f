#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "job/job_record.h"
#include "link/protocol.h"

namespace tarvex {

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string()
                 : std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

constexpr const char* NO_VALUE = "---";

}  // namespace

std::string SeriesText(uint8_t series) {
    constexpr int firstL = 5;
    return series < firstL ? Format("STM32F%dXX", int(series))
                           : Format("STM32L%dXX", int(series) - firstL);
}

std::string FlagsText(uint8_t flags) {
    std::string text;
    if (flags & JOB_FLAG_READ_PROTECT) {
        text += "|读保护";
    }
    if (flags & JOB_FLAG_VERIFY) {
        text += "|校验数据";
    }
    if (flags & JOB_FLAG_RESTART) {
        text += "|重启运行";
    }
    // The erase mode is always named, one way or the other.
    text += (flags & JOB_FLAG_FULL_ERASE) ? "|擦除全片" : "|擦除扇区";
    if (flags & JOB_FLAG_COUNT_LIMIT) {
        text += "|编程次数";
    }
    if (flags & JOB_FLAG_LOCK_CHIP) {
        text += "|锁死芯片";
    }
    return text;
}

std::vector<JobViewRow> JobViewRows(const std::string& name, const RecordAsRead& bytes,
                                    uint32_t version) {
    // Shown as read: an erased or foreign record gets rows too.
    const JobRecord record = DecodeJobRecord(bytes.data());
    const bool counted = (record.flags & JOB_FLAG_COUNT_LIMIT) != 0;

    std::vector<JobViewRow> rows = {
        {"名称", name},
        {"类型", SeriesText(record.series)},
        {"设置", FlagsText(record.flags)},
        {"次数", counted ? Format("%d", record.countLimit) : NO_VALUE},
        {"已编", counted ? Format("%d", record.programmedCount) : NO_VALUE},
        {"地址", Format("0x%08x", record.loadAddress)},
        {"长度", Format("%d", int32_t(record.length))},
        {"时间", Format("20%02d/%02d/%02d %02d:%02d:%02d", record.year, record.month, record.day,
                        record.hour, record.minute, record.second)},
    };
    if (IsExtendedVersion(version)) {
        rows.push_back(
            {"选项", (record.rollingFlags & ROLLING_ENABLED)
                         ? Format("地址:0x%x 起始:%d 数值:%d 步进:%d", record.rollingAddress,
                                  record.rollingInitial, record.rollingCurrent, record.rollingStep)
                         : NO_VALUE});
    }
    return rows;
}

SeriesChoice SelectSeries(uint8_t series, uint32_t version) {
    // The older kind is fixed to the series its version word names.
    const bool choiceFree = IsExtendedVersion(version);
    const uint32_t index = choiceFree ? series : (version >> 8) & 0x0F;
    return {index < uint32_t(SERIES_COUNT) ? int(index) : -1, choiceFree};
}

}  // namespace tarvex
