#include "app/core_text.h"

#include <QCoreApplication>

#include "app/language.h"

namespace tarvex {

namespace {

QString Tr(const char* text) {
    // The context must be the one given in the QT_TRANSLATE_NOOP marks below, or the lookup finds
    // nothing and returns the Chinese text.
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

Language WindowLanguage() {
    return CurrentLanguage() == UiLanguage::English ? Language::English : Language::Chinese;
}

QString CoreText(const Message& message) {
    return QString::fromStdString(Render(message, WindowLanguage()));
}

QString CoreText(MessageId id) {
    return QString::fromUtf8(MessageText(id, WindowLanguage()));
}

QString LoadFailureReason(LoadFailure failure, uint32_t line) {
    if (failure == LoadFailure::None) {
        return {};
    }
    // Whatever the loader's bound, the limit that counts for a file too large
    // is the storage below the job area.
    const QString reason = failure == LoadFailure::TooLarge ? CoreText(MessageId::ImageTooLarge)
                                                            : Tr(LoadFailureSource(failure, line));
    if (line == 0) {
        return reason;
    }
    return Tr(QT_TRANSLATE_NOOP("CoreText", "%1,第%2行")).arg(reason).arg(line);
}

QString LoadFailureMessage(const QString& reason) {
    const QString message = CoreText(MessageId::LoadFailed);
    return reason.isEmpty() ? message : message + QLatin1Char('\n') + reason;
}

QString NoCompleteJobText(JobHolds holds) {
    switch (holds) {
        case JobHolds::NoJob:
            return CoreText(MessageId::JobAreaCleared);
        case JobHolds::Incomplete:
            return CoreText(MessageId::JobNotWhole);
        default:
            return CoreText(MessageId::NoCompleteJob);
    }
}

}  // namespace tarvex
