#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "job/job_record.h"
#include "job/job_texts.h"
#include "link/protocol.h"
#include "platform/text_forms.h"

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
    const auto add = [&text](const char* name) {
        text += VIEW_FLAG_SEPARATOR;
        text += name;
    };
    if (flags & JOB_FLAG_READ_PROTECT) {
        add(VIEW_FLAG_READ_PROTECT);
    }
    if (flags & JOB_FLAG_VERIFY) {
        add(VIEW_FLAG_VERIFY);
    }
    if (flags & JOB_FLAG_RESTART) {
        add(VIEW_FLAG_RESTART);
    }
    // The erase mode is always named, one way or the other.
    add((flags & JOB_FLAG_FULL_ERASE) ? VIEW_FLAG_FULL_ERASE : VIEW_FLAG_SECTOR_ERASE);
    if (flags & JOB_FLAG_COUNT_LIMIT) {
        add(VIEW_FLAG_COUNT_LIMIT);
    }
    if (flags & JOB_FLAG_LOCK_CHIP) {
        add(VIEW_FLAG_LOCK_CHIP);
    }
    return text;
}

std::vector<JobViewRow> JobViewRows(const std::string& name, const RecordAsRead& bytes,
                                    uint32_t version) {
    // A record is a job by its mark alone: erased storage holds none, and its
    // 0xFF bytes are no options to show.
    if (bytes[0] != JOB_RECORD_MARK) {
        return {{VIEW_LABEL_JOB, VIEW_NO_JOB}};
    }
    const JobRecord record = DecodeJobRecord(bytes.data());
    const bool counted = (record.flags & JOB_FLAG_COUNT_LIMIT) != 0;

    std::vector<JobViewRow> rows = {
        {VIEW_LABEL_NAME, name},
        {VIEW_LABEL_SERIES, SeriesText(record.series)},
        {VIEW_LABEL_OPTIONS, FlagsText(record.flags)},
        {VIEW_LABEL_LIMIT, counted ? Format("%d", record.countLimit) : NO_VALUE},
        {VIEW_LABEL_PROGRAMMED, counted ? Format("%d", record.programmedCount) : NO_VALUE},
        {VIEW_LABEL_ADDRESS, Hex32(record.loadAddress)},
        {VIEW_LABEL_LENGTH, Format("%d", int32_t(record.length))},
        {VIEW_LABEL_TIME, Format("20%02d/%02d/%02d %02d:%02d:%02d", record.year, record.month,
                                 record.day, record.hour, record.minute, record.second)},
    };
    if (IsExtendedVersion(version)) {
        rows.push_back(
            {VIEW_LABEL_ROLLING,
             (record.rolling.flags & ROLLING_ENABLED)
                 ? Format(VIEW_ROLLING_FORMAT, record.rolling.address, record.rolling.initialValue,
                          record.rollingCurrent, record.rolling.step)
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
