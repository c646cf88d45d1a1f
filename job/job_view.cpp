/*
 * Turns a job record read from the programmer into labelled rows of text, and works out which
 * series entry to select. The record's mark is tested first, and only a marked record is decoded
 * and has its fields put into words. The programmer's version word decides whether the
 * rolling-code row is added and whether the series may still be chosen. Nothing here keeps state,
 * so each result depends on the arguments alone.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "job/job_record.h"
#include "job/messages.h"
#include "link/protocol.h"
#include "platform/text_forms.h"

namespace tarvex {

namespace {

// Declared apart from its definition because GCC takes a trailing attribute only on a declaration;
// it has the compiler check literal formats against their arguments.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so the min keeps the copy inside
    // the buffer: a text of 200 bytes comes back as its first 127.
    return n < 0 ? std::string()
                 : std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

constexpr const char* NO_VALUE = "---";

}  // namespace

std::string SeriesText(uint8_t series) {
    // Series 0 to 4 are F0 to F4, and from 5 on the digit starts again at L0, so 6 gives
    // STM32L1XX.
    constexpr int firstL = 5;
    return series < firstL ? Format("STM32F%dXX", int(series))
                           : Format("STM32L%dXX", int(series) - firstL);
}

std::string FlagsText(uint8_t flags, Language language) {
    std::string text;
    // The separator goes before each name, so the text starts with one: flags 0x0A give '|',
    // verify, '|', full erase.
    const auto add = [&text, language](MessageId name) {
        text += VIEW_FLAG_SEPARATOR;
        text += MessageText(name, language);
    };
    if (flags & JOB_FLAG_READ_PROTECT) {
        add(MessageId::FlagReadProtect);
    }
    if (flags & JOB_FLAG_VERIFY) {
        add(MessageId::FlagVerify);
    }
    if (flags & JOB_FLAG_RESTART) {
        add(MessageId::FlagRestart);
    }
    // The erase mode is always named, one way or the other.
    add((flags & JOB_FLAG_FULL_ERASE) ? MessageId::FlagFullErase : MessageId::FlagSectorErase);
    if (flags & JOB_FLAG_COUNT_LIMIT) {
        add(MessageId::FlagCountLimit);
    }
    if (flags & JOB_FLAG_LOCK_CHIP) {
        add(MessageId::FlagLockChip);
    }
    return text;
}

std::vector<JobViewRow> JobViewRows(const std::string& name, const RecordAsRead& bytes,
                                    uint32_t version, Language language) {
    const auto row = [language](MessageId label, std::string value) {
        return JobViewRow{MessageText(label, language), std::move(value), label};
    };
    // A record is a job by its mark alone: erased storage holds none, and its
    // 0xFF bytes are no options to show.
    if (bytes[0] != JOB_RECORD_MARK) {
        return {row(MessageId::ViewJob, MessageText(MessageId::ViewNoJob, language))};
    }
    const JobRecord record = DecodeJobRecord(bytes.data());
    // Without the limit flag both count rows show the placeholder, whatever numbers the record
    // holds.
    const bool counted = (record.flags & JOB_FLAG_COUNT_LIMIT) != 0;

    std::vector<JobViewRow> rows = {
        row(MessageId::ViewName, name),
        row(MessageId::ViewSeries, SeriesText(record.series)),
        row(MessageId::ViewOptions, FlagsText(record.flags, language)),
        row(MessageId::ViewLimit, counted ? Format("%d", record.countLimit) : NO_VALUE),
        row(MessageId::ViewProgrammed, counted ? Format("%d", record.programmedCount) : NO_VALUE),
        row(MessageId::ViewAddress, Hex32(record.loadAddress)),
        row(MessageId::ViewLength, Format("%d", int32_t(record.length))),
        row(MessageId::ViewTime,
            Format("20%02d/%02d/%02d %02d:%02d:%02d", record.year, record.month, record.day,
                   record.hour, record.minute, record.second)),
    };
    if (IsExtendedVersion(version)) {
        // The format comes from the message table, where the compiler cannot check it: each
        // language's text must take address, initial, current and step in this order, with
        // matching conversions.
        rows.push_back(row(MessageId::ViewRolling,
                           (record.rolling.flags & ROLLING_ENABLED)
                               ? Format(MessageText(MessageId::ViewRollingFormat, language),
                                        record.rolling.address, record.rolling.initialValue,
                                        record.rollingCurrent, record.rolling.step)
                               : NO_VALUE));
    }
    return rows;
}

SeriesChoice SelectSeries(uint8_t series, uint32_t version) {
    // The older kind is fixed to the series its version word names.
    const bool choiceFree = IsExtendedVersion(version);
    // On the older kind, bits 8 to 11 are the series: 0x0312 gives 3. An index of 7 or more, such
    // as 0xFF from the record, selects no entry.
    const uint32_t index = choiceFree ? series : (version >> 8) & 0x0F;
    return {index < uint32_t(SERIES_COUNT) ? int(index) : -1, choiceFree};
}

}  // namespace tarvex
