#pragma once

// Every text the core can say to a user, once, with its Chinese and its
// English words side by side. A job reports what happened as a value
// (Message); the command line, the log and the Chinese window show its
// Chinese rendering, the English window its English one. Nothing parses a
// rendered text back.

#include <cstdint>
#include <string>

#include "image/image_file.h"
#include "image/image_limit.h"
#include "platform/fixed_text.h"

namespace tarvex {

enum class Language { Chinese, English };

enum class MessageId : uint8_t {
    None,  // nothing to say
    Free,  // a text of its own (the ledger's, the command line's), said as it is
    // Captions of the boxes.
    CaptionInfo,
    CaptionQuestion,
    // Loading a file.
    LoadFailed,
    UnsupportedType,
    AddressRange,
    // The download.
    DownloadDone,
    CrcMismatch,
    ImageTooLarge,
    ImageEmpty,
    NoCompleteJob,
    DownloadCancelled,   // once the job area is erased: no complete job
    DownloadNotStarted,  // before the first exchange: the job unchanged
    SeriesNeeded,
    Cancelled,  // the head of a cancel followed by what the programmer holds
    JobAreaCleared,
    JobNotWhole,
    // What the programmer holds, after a failure or a cancel: "%s,<tail>".
    TailNoCompleteJob,
    TailJobAreaCleared,
    TailJobNotWhole,
    // The numbered failures: "<prefix> 错误码:NN".
    FailureFormat,
    VersionReadFailed,
    UploadFailed,
    DownloadFailed,
    FirmwareUpdateFailed,
    // The firmware update.
    FirmwareDone,
    FirmwareCurrent,
    FirmwareMissing,
    FirmwareIncomplete,
    FirmwareCancelled,   // once the firmware area is erased
    FirmwareNotStarted,  // before the first exchange
    // The job view.
    ViewName,
    ViewSeries,
    ViewOptions,
    ViewLimit,
    ViewProgrammed,
    ViewAddress,
    ViewLength,
    ViewTime,
    ViewRolling,
    ViewRollingFormat,  // "地址:0x%x 起始:%d 数值:%d 步进:%d"
    ViewJob,            // the one row of a programmer whose record lacks its mark
    ViewNoJob,
    FlagReadProtect,
    FlagVerify,
    FlagRestart,
    FlagFullErase,
    FlagSectorErase,
    FlagCountLimit,
    FlagLockChip,
};

struct MessageRow {
    MessageId id;
    const char* chinese;
    const char* english;
};

// The limit's own number in both columns.
inline constexpr auto IMAGE_TOO_LARGE_TEXT =
    TextWithNumber<STORE_IMAGE_MAX>("文件过大,不能超过", "字节");
inline constexpr auto IMAGE_TOO_LARGE_ENGLISH =
    TextWithNumber<STORE_IMAGE_MAX>("The file is too large; it cannot exceed ", " bytes");

// The one table. Formats are printf's; their conversions are filled in the
// same order in both columns.
inline constexpr MessageRow MESSAGE_TABLE[] = {
    {MessageId::None, "", ""},
    {MessageId::CaptionInfo, "信息", "Information"},
    {MessageId::CaptionQuestion, "提示", "Confirm"},
    {MessageId::LoadFailed, MSG_LOAD_FAILED, "The file could not be loaded"},
    {MessageId::UnsupportedType, MSG_UNSUPPORTED_TYPE,
     "This type of file is not supported; the file must be "
     "\".hex/.bin/.elf/.axf/.out/.srec/.s19/.s28/.s37/.mot\"!"},
    {MessageId::AddressRange, MSG_ADDRESS_RANGE, "Address range 0x00000000-0xFFFFFFFF"},
    {MessageId::DownloadDone, "文件数据下载完毕", "The file data has been downloaded"},
    {MessageId::CrcMismatch, "数据校验错误", "Data verification error"},
    {MessageId::ImageTooLarge, IMAGE_TOO_LARGE_TEXT.c_str(), IMAGE_TOO_LARGE_ENGLISH.c_str()},
    {MessageId::ImageEmpty, "文件中没有数据,不能下载",
     "The file holds no data; there is nothing to download"},
    {MessageId::NoCompleteJob, "编程器中已没有完整的作业", "The programmer holds no complete job"},
    {MessageId::DownloadCancelled, "下载已取消,编程器中已没有完整的作业",
     "Download cancelled. The programmer now holds no complete job."},
    {MessageId::DownloadNotStarted, "下载已取消,编程器中的作业没有改变",
     "Download cancelled. The job in the programmer is unchanged."},
    {MessageId::SeriesNeeded,
     "请先选择芯片系列(编程器中没有指定系列的作业): STM32F0XX、STM32F1XX、STM32F2XX、"
     "STM32F3XX、STM32F4XX、STM32L0XX、STM32L1XX",
     "Choose the target series first (the programmer holds no job that names one): STM32F0XX, "
     "STM32F1XX, STM32F2XX, STM32F3XX, STM32F4XX, STM32L0XX, STM32L1XX"},
    {MessageId::Cancelled, "下载已取消", "Download cancelled"},
    {MessageId::JobAreaCleared, "作业区已擦除,编程器中没有作业",
     "The job area was erased; the programmer holds no job"},
    {MessageId::JobNotWhole, "编程器中的作业可能看似完整,实际并不完整,必须重新下载",
     "The programmer may show a job that looks whole but is not; download it again"},
    {MessageId::TailNoCompleteJob, "%s,编程器中已没有完整的作业",
     "%s. The programmer now holds no complete job."},
    {MessageId::TailJobAreaCleared, "%s,作业区已擦除,编程器中没有作业",
     "%s. The job area was erased; the programmer holds no job."},
    {MessageId::TailJobNotWhole, "%s,编程器中的作业可能看似完整,实际并不完整,必须重新下载",
     "%s. The programmer may show a job that looks whole but is not; download it again."},
    {MessageId::FailureFormat, "%s 错误码:%02d", "%s, error code %02d"},
    {MessageId::VersionReadFailed, "版本信息读取失败", "Reading the version failed"},
    {MessageId::UploadFailed, "数据上传失败", "Data upload failed"},
    {MessageId::DownloadFailed, "数据下载失败", "Data download failed"},
    {MessageId::FirmwareUpdateFailed, "固件更新失败", "Firmware update failed"},
    {MessageId::FirmwareDone, "固件更新完成", "The firmware has been updated"},
    {MessageId::FirmwareCurrent, "固件已经是最新版本,是否继续更新固件?",
     "The firmware is already the newest version. Update it anyway?"},
    {MessageId::FirmwareMissing, "此版本未包含编程器固件",
     "This build does not contain the programmer firmware"},
    {MessageId::FirmwareIncomplete, "编程器固件不完整,将重新更新固件",
     "The programmer firmware is incomplete; it will be updated again"},
    {MessageId::FirmwareCancelled, "固件更新已取消,编程器中已没有完整的固件",
     "Firmware update cancelled. The programmer now holds no complete firmware."},
    {MessageId::FirmwareNotStarted, "固件更新已取消,编程器的固件没有改变",
     "Firmware update cancelled. The programmer's firmware is unchanged."},
    {MessageId::ViewName, "名称", "Name"},
    {MessageId::ViewSeries, "类型", "Series"},
    {MessageId::ViewOptions, "设置", "Options"},
    {MessageId::ViewLimit, "次数", "Limit"},
    {MessageId::ViewProgrammed, "已编", "Done"},
    {MessageId::ViewAddress, "地址", "Address"},
    {MessageId::ViewLength, "长度", "Length"},
    {MessageId::ViewTime, "时间", "Time"},
    {MessageId::ViewRolling, "选项", "Rolling code"},
    {MessageId::ViewRollingFormat, "地址:0x%x 起始:%d 数值:%d 步进:%d",
     "Addr:0x%x Start:%d Value:%d Step:%d"},
    {MessageId::ViewJob, "作业", "Job"},
    {MessageId::ViewNoJob, "编程器中没有作业", "The programmer holds no job"},
    {MessageId::FlagReadProtect, "读保护", "Read protect"},
    {MessageId::FlagVerify, "校验数据", "Verify"},
    {MessageId::FlagRestart, "重启运行", "Restart"},
    {MessageId::FlagFullErase, "擦除全片", "Erase all"},
    {MessageId::FlagSectorErase, "擦除扇区", "Erase used"},
    {MessageId::FlagCountLimit, "编程次数", "Count limit"},
    {MessageId::FlagLockChip, "锁死芯片", "Lock chip"},
};

// The row of `id`; the None row for Free, which has no words of its own.
constexpr const MessageRow& MessageRowOf(MessageId id) {
    for (const MessageRow& row : MESSAGE_TABLE) {
        if (row.id == id) {
            return row;
        }
    }
    return MESSAGE_TABLE[0];
}

constexpr const char* MessageText(MessageId id, Language language) {
    const MessageRow& row = MessageRowOf(id);
    return language == Language::English ? row.english : row.chinese;
}

// What a job says: a whole text, a numbered failure, either followed by what
// the programmer holds now, or a text of its own.
struct Message {
    MessageId id = MessageId::None;
    int point = 0;                     // the 错误码 of a numbered failure
    MessageId tail = MessageId::None;  // a Tail* row, or None
    std::string text;                  // MessageId::Free's words

    static Message Of(MessageId id, MessageId tail = MessageId::None) { return {id, 0, tail, {}}; }
    static Message Numbered(MessageId prefix, int point, MessageId tail = MessageId::None) {
        return {prefix, point, tail, {}};
    }
    static Message Free(std::string text) { return {MessageId::Free, 0, MessageId::None, text}; }

    bool Empty() const { return id == MessageId::None || (id == MessageId::Free && text.empty()); }
    bool operator==(const Message&) const = default;
};

// Whether `id` is a numbered failure's prefix.
bool IsNumbered(MessageId id);

// The message in `language`; in Chinese, the texts users quote from the boxes.
std::string Render(const Message& message, Language language = Language::Chinese);

// Chinese texts put together from the table's parts, for the command line's
// own numbered texts and for tests that spell out what a job says:
// "<prefix> 错误码:NN", "<message>,编程器中已没有完整的作业" and
// "<message>,<what the programmer holds>" by whether the job area was cleared.
std::string FailureMessage(const char* prefix, int code);
std::string NoCompleteJobMessage(const std::string& message);
std::string JobAreaMessage(const std::string& message, bool cleared);

// The names the rest of the core and the command line have for the Chinese
// column.
inline constexpr const char* CAPTION_INFO = MessageText(MessageId::CaptionInfo, Language::Chinese);
inline constexpr const char* CAPTION_QUESTION =
    MessageText(MessageId::CaptionQuestion, Language::Chinese);
inline constexpr const char* MSG_DOWNLOAD_DONE =
    MessageText(MessageId::DownloadDone, Language::Chinese);
inline constexpr const char* MSG_CRC_MISMATCH =
    MessageText(MessageId::CrcMismatch, Language::Chinese);
inline constexpr const char* MSG_IMAGE_TOO_LARGE =
    MessageText(MessageId::ImageTooLarge, Language::Chinese);
inline constexpr const char* MSG_IMAGE_EMPTY =
    MessageText(MessageId::ImageEmpty, Language::Chinese);
inline constexpr const char* MSG_NO_COMPLETE_JOB =
    MessageText(MessageId::NoCompleteJob, Language::Chinese);
inline constexpr const char* MSG_DOWNLOAD_CANCELLED =
    MessageText(MessageId::DownloadCancelled, Language::Chinese);
inline constexpr const char* MSG_DOWNLOAD_NOT_STARTED =
    MessageText(MessageId::DownloadNotStarted, Language::Chinese);
inline constexpr const char* MSG_SERIES_NEEDED =
    MessageText(MessageId::SeriesNeeded, Language::Chinese);
inline constexpr const char* MSG_CANCELLED = MessageText(MessageId::Cancelled, Language::Chinese);
inline constexpr const char* MSG_JOB_AREA_CLEARED =
    MessageText(MessageId::JobAreaCleared, Language::Chinese);
inline constexpr const char* MSG_JOB_NOT_WHOLE =
    MessageText(MessageId::JobNotWhole, Language::Chinese);
inline constexpr const char* FAILURE_FORMAT =
    MessageText(MessageId::FailureFormat, Language::Chinese);
inline constexpr const char* MSG_VERSION_READ_FAILED =
    MessageText(MessageId::VersionReadFailed, Language::Chinese);
inline constexpr const char* MSG_UPLOAD_FAILED =
    MessageText(MessageId::UploadFailed, Language::Chinese);
inline constexpr const char* MSG_DOWNLOAD_FAILED =
    MessageText(MessageId::DownloadFailed, Language::Chinese);
inline constexpr const char* MSG_FIRMWARE_UPDATE_FAILED =
    MessageText(MessageId::FirmwareUpdateFailed, Language::Chinese);
inline constexpr const char* MSG_FIRMWARE_DONE =
    MessageText(MessageId::FirmwareDone, Language::Chinese);
inline constexpr const char* MSG_FIRMWARE_CURRENT =
    MessageText(MessageId::FirmwareCurrent, Language::Chinese);
inline constexpr const char* MSG_FIRMWARE_MISSING =
    MessageText(MessageId::FirmwareMissing, Language::Chinese);
inline constexpr const char* MSG_FIRMWARE_INCOMPLETE =
    MessageText(MessageId::FirmwareIncomplete, Language::Chinese);
inline constexpr const char* MSG_FIRMWARE_CANCELLED =
    MessageText(MessageId::FirmwareCancelled, Language::Chinese);
inline constexpr const char* MSG_FIRMWARE_NOT_STARTED =
    MessageText(MessageId::FirmwareNotStarted, Language::Chinese);

}  // namespace tarvex
