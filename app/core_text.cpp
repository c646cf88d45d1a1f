#include "app/core_text.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <string_view>

#include "app/language.h"
#include "firmware/core_texts.h"

namespace tarvex {

namespace {

// The limit's own number in the English text too.
constexpr auto kImageTooLargeEnglish =
    TextWithNumber<STORE_IMAGE_MAX>("The file is too large; it cannot exceed ", " bytes");

struct Translation {
    const char* source;
    const char* english;
};

// The English window's words for the core's list, keyed by the core's own
// constants so that a text changed there keeps its translation.
constexpr Translation kEnglish[] = {
    {CAPTION_INFO, "Information"},
    {CAPTION_QUESTION, "Confirm"},
    {MSG_LOAD_FAILED, "The file could not be loaded"},
    {MSG_UNSUPPORTED_TYPE,
     "This type of file is not supported; the file must be "
     "\".hex/.bin/.elf/.axf/.out/.srec/.s19/.s28/.s37/.mot\"!"},
    {MSG_ADDRESS_RANGE, "Address range 0x00000000-0xFFFFFFFF"},
    {MSG_DOWNLOAD_DONE, "The file data has been downloaded"},
    {MSG_CRC_MISMATCH, "Data verification error"},
    {MSG_IMAGE_TOO_LARGE, kImageTooLargeEnglish.c_str()},
    {MSG_IMAGE_EMPTY, "The file holds no data; there is nothing to download"},
    {MSG_DOWNLOAD_CANCELLED, "Download cancelled. The programmer now holds no complete job."},
    {MSG_FIRMWARE_DONE, "The firmware has been updated"},
    {MSG_FIRMWARE_CURRENT, "The firmware is already the newest version. Update it anyway?"},
    {MSG_FIRMWARE_MISSING, "This build does not contain the programmer firmware"},
    {MSG_FIRMWARE_INCOMPLETE, "The programmer firmware is incomplete; it will be updated again"},
    {MSG_VERSION_READ_FAILED, "Reading the version failed"},
    {MSG_UPLOAD_FAILED, "Data upload failed"},
    {MSG_DOWNLOAD_FAILED, "Data download failed"},
    {MSG_FIRMWARE_UPDATE_FAILED, "Firmware update failed"},
    {VIEW_LABEL_NAME, "Name"},
    {VIEW_LABEL_SERIES, "Series"},
    {VIEW_LABEL_OPTIONS, "Options"},
    {VIEW_LABEL_LIMIT, "Limit"},
    {VIEW_LABEL_PROGRAMMED, "Done"},
    {VIEW_LABEL_ADDRESS, "Address"},
    {VIEW_LABEL_LENGTH, "Length"},
    {VIEW_LABEL_TIME, "Time"},
    {VIEW_LABEL_ROLLING, "Rolling code"},
    {VIEW_FLAG_READ_PROTECT, "Read protect"},
    {VIEW_FLAG_VERIFY, "Verify"},
    {VIEW_FLAG_RESTART, "Restart"},
    {VIEW_FLAG_FULL_ERASE, "Erase all"},
    {VIEW_FLAG_SECTOR_ERASE, "Erase used"},
    {VIEW_FLAG_COUNT_LIMIT, "Count limit"},
    {VIEW_FLAG_LOCK_CHIP, "Lock chip"},
    // Formats: the conversions are filled in the source's order.
    {MSG_NO_COMPLETE_JOB, "The programmer holds no complete job"},
    {MSG_DOWNLOAD_NOT_STARTED, "Download cancelled. The job in the programmer is unchanged."},
    {MSG_FIRMWARE_CANCELLED,
     "Firmware update cancelled. The programmer now holds no complete firmware."},
    {MSG_FIRMWARE_NOT_STARTED,
     "Firmware update cancelled. The programmer's firmware is unchanged."},
    {FAILURE_FORMAT, "%s, error code %02d"},
    {VIEW_ROLLING_FORMAT, "Addr:0x%x Start:%d Value:%d Step:%d"},
    {NO_COMPLETE_JOB_FORMAT, "%s. The programmer now holds no complete job."},
    {MSG_CANCELLED, "Download cancelled"},
    {MSG_JOB_AREA_CLEARED, "The job area was erased; the programmer holds no job"},
    {MSG_JOB_NOT_WHOLE,
     "The programmer may show a job that looks whole but is not; download it again"},
    {MSG_SERIES_NEEDED,
     "Choose the target series first (the programmer holds no job that names one): STM32F0XX, "
     "STM32F1XX, STM32F2XX, STM32F3XX, STM32F4XX, STM32L0XX, STM32L1XX"},
    {VIEW_LABEL_JOB, "Job"},
    {VIEW_NO_JOB, "The programmer holds no job"},
    {JOB_AREA_CLEARED_FORMAT, "%s. The job area was erased; the programmer holds no job."},
    {JOB_NOT_WHOLE_FORMAT,
     "%s. The programmer may show a job that looks whole but is not; download it again."},
};

const char* English(std::string_view source) {
    for (const Translation& t : kEnglish) {
        if (source == t.source) {
            return t.english;
        }
    }
    return nullptr;
}

const QRegularExpression& Conversion() {
    static const QRegularExpression conversion(QStringLiteral("%[-0-9]*[sdxu]"));
    return conversion;
}

// A printf format as a pattern that takes its filled-in texts apart.
QRegularExpression FormatPattern(const QString& format) {
    QString pattern = QStringLiteral("^");
    qsizetype at = 0;
    for (const QRegularExpressionMatch& m : Conversion().globalMatch(format)) {
        pattern += QRegularExpression::escape(format.mid(at, m.capturedStart() - at));
        pattern += m.captured().endsWith(QLatin1Char('s')) ? QStringLiteral("(.+?)")
                                                           : QStringLiteral("(-?[0-9a-fA-F]+)");
        at = m.capturedEnd();
    }
    return QRegularExpression(pattern + QRegularExpression::escape(format.mid(at)) +
                              QStringLiteral("$"));
}

QString FillFormat(const QString& format, const QStringList& parts) {
    QString text;
    qsizetype at = 0;
    qsizetype next = 0;
    for (const QRegularExpressionMatch& m : Conversion().globalMatch(format)) {
        text += format.mid(at, m.capturedStart() - at);
        text += next < parts.size() ? parts[next++] : QString();
        at = m.capturedEnd();
    }
    return text + format.mid(at);
}

QString EnglishText(const QString& source) {
    const std::string utf8 = source.toStdString();
    if (const char* whole = English(utf8)) {
        return QString::fromUtf8(whole);
    }
    for (const char* format : CORE_FORMATS) {
        const QRegularExpressionMatch m = FormatPattern(QString::fromUtf8(format)).match(source);
        if (!m.hasMatch()) {
            continue;
        }
        QStringList parts = m.capturedTexts().mid(1);
        for (QString& part : parts) {
            part = EnglishText(part);
        }
        return FillFormat(QString::fromUtf8(English(format)), parts);
    }
    // The "设置" row: "|校验数据|擦除扇区".
    if (source.startsWith(QLatin1Char(VIEW_FLAG_SEPARATOR))) {
        QStringList parts = source.split(QLatin1Char(VIEW_FLAG_SEPARATOR));
        for (QString& part : parts) {
            part = EnglishText(part);
        }
        return parts.join(QLatin1Char(VIEW_FLAG_SEPARATOR));
    }
    return source;
}

QString Tr(const char* text) {
    return QCoreApplication::translate("CoreText", text);
}

// The untranslated reason for a failure the loader tells by itself; empty for
// no failure and for the one whose text is the core's (TooLarge).
const char* LoadFailureSource(LoadFailure failure, uint32_t line) {
    switch (failure) {
        case LoadFailure::None:
        case LoadFailure::TooLarge:
            break;
        case LoadFailure::Missing:
            return QT_TRANSLATE_NOOP("CoreText", "文件不存在");
        case LoadFailure::PermissionDenied:
            return QT_TRANSLATE_NOOP("CoreText", "没有读取权限");
        case LoadFailure::NotRegular:
            return QT_TRANSLATE_NOOP("CoreText", "不是普通文件");
        case LoadFailure::ReadError:
            return QT_TRANSLATE_NOOP("CoreText", "读取错误");
        case LoadFailure::HexFormat:
            return line > 0 ? QT_TRANSLATE_NOOP("CoreText", "HEX格式错误")
                            : QT_TRANSLATE_NOOP("CoreText", "HEX格式错误: 没有文件结束记录");
        case LoadFailure::HexChecksum:
            return QT_TRANSLATE_NOOP("CoreText", "HEX校验和错误");
        case LoadFailure::BelowLoadAddress:
            return QT_TRANSLATE_NOOP("CoreText", "地址低于加载地址");
        case LoadFailure::OverCapacity:
            return QT_TRANSLATE_NOOP("CoreText", "映像超过1 MB");
        case LoadFailure::SrecFormat:
            return QT_TRANSLATE_NOOP("CoreText", "S-record格式错误");
        case LoadFailure::SrecChecksum:
            return QT_TRANSLATE_NOOP("CoreText", "S-record校验和错误");
        case LoadFailure::SrecCount:
            return QT_TRANSLATE_NOOP("CoreText", "S-record记录数(S5/S6)与数据记录不符");
        case LoadFailure::SrecOverlap:
            return QT_TRANSLATE_NOOP("CoreText", "S-record数据与前面的记录重叠");
        case LoadFailure::ElfNotElf:
            return QT_TRANSLATE_NOOP("CoreText", "不是ELF文件");
        case LoadFailure::Elf64:
            return QT_TRANSLATE_NOOP("CoreText", "64位ELF文件(只能加载32位ARM可执行文件)");
        case LoadFailure::ElfBigEndian:
            return QT_TRANSLATE_NOOP("CoreText", "大端ELF文件(只能加载小端ARM可执行文件)");
        case LoadFailure::ElfHeader:
            return QT_TRANSLATE_NOOP("CoreText", "ELF文件头损坏");
        case LoadFailure::ElfNotExecutable:
            return QT_TRANSLATE_NOOP("CoreText", "ELF文件不是可执行文件");
        case LoadFailure::ElfNotArm:
            return QT_TRANSLATE_NOOP("CoreText", "ELF文件不是ARM程序");
        case LoadFailure::ElfOutsideFile:
            return QT_TRANSLATE_NOOP("CoreText", "ELF文件头或段超出文件末尾");
        case LoadFailure::ElfNoLoadable:
            return QT_TRANSLATE_NOOP("CoreText", "ELF文件没有可加载的段");
        case LoadFailure::ElfOverlap:
            return QT_TRANSLATE_NOOP("CoreText", "ELF可加载段互相重叠");
        case LoadFailure::PastAddressSpace:
            return QT_TRANSLATE_NOOP("CoreText", "段超出32位地址空间");
    }
    return "";
}

}  // namespace

QString CoreText(const std::string& text) {
    const QString source = QString::fromStdString(text);
    return CurrentLanguage() == UiLanguage::English ? EnglishText(source) : source;
}

bool HasCoreTranslation(const char* text) {
    return English(text) != nullptr;
}

QString LoadFailureReason(LoadFailure failure, uint32_t line) {
    if (failure == LoadFailure::None) {
        return {};
    }
    // Whatever the loader's bound, the limit that counts for a file too large
    // is the storage below the job area.
    const QString reason = failure == LoadFailure::TooLarge ? CoreText(MSG_IMAGE_TOO_LARGE)
                                                            : Tr(LoadFailureSource(failure, line));
    if (line == 0) {
        return reason;
    }
    return Tr(QT_TRANSLATE_NOOP("CoreText", "%1,第%2行")).arg(reason).arg(line);
}

QString LoadFailureMessage(const QString& reason) {
    const QString message = CoreText(MSG_LOAD_FAILED);
    return reason.isEmpty() ? message : message + QLatin1Char('\n') + reason;
}

QString NoCompleteJobText(const DownloadResult& result) {
    if (result.jobAreaCleared) {
        return CoreText(*result.jobAreaCleared ? MSG_JOB_AREA_CLEARED : MSG_JOB_NOT_WHOLE);
    }
    return CoreText(MSG_NO_COMPLETE_JOB);
}

bool LeftNoCompleteJob(const DownloadResult& result) {
    return result.cancelled || result.jobComplete == false;
}

}  // namespace tarvex
