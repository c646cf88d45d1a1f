#include "app/core_text.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace tarvex {

namespace {

constexpr const char* kContext = "CoreText";

// Every text the core produces, for lupdate; the core itself stays free of Qt.
[[maybe_unused]] constexpr const char* kCoreTexts[] = {
    QT_TRANSLATE_NOOP("CoreText", "信息"),
    QT_TRANSLATE_NOOP("CoreText", "提示"),
    QT_TRANSLATE_NOOP("CoreText", "加载文件失败"),
    QT_TRANSLATE_NOOP("CoreText", "不支持此类型文件,文件类型必须为\".hex/.bin\"!"),
    QT_TRANSLATE_NOOP("CoreText", "地址范围 0x00000000-0xFFFFFFFF"),
    QT_TRANSLATE_NOOP("CoreText", "文件数据下载完毕"),
    QT_TRANSLATE_NOOP("CoreText", "数据校验错误"),
    QT_TRANSLATE_NOOP("CoreText", "文件过大,不能超过2088960字节"),
    QT_TRANSLATE_NOOP("CoreText", "下载已取消,编程器中已没有完整的作业"),
    QT_TRANSLATE_NOOP("CoreText", "固件更新完成"),
    QT_TRANSLATE_NOOP("CoreText", "固件已经是最新版本,是否继续更新固件?"),
    QT_TRANSLATE_NOOP("CoreText", "此版本未包含编程器固件"),
    QT_TRANSLATE_NOOP("CoreText", "版本信息读取失败"),
    QT_TRANSLATE_NOOP("CoreText", "数据上传失败"),
    QT_TRANSLATE_NOOP("CoreText", "数据下载失败"),
    QT_TRANSLATE_NOOP("CoreText", "固件更新失败"),
    QT_TRANSLATE_NOOP("CoreText", "%1 错误码:%2"),
    QT_TRANSLATE_NOOP("CoreText", "名称"),
    QT_TRANSLATE_NOOP("CoreText", "类型"),
    QT_TRANSLATE_NOOP("CoreText", "设置"),
    QT_TRANSLATE_NOOP("CoreText", "次数"),
    QT_TRANSLATE_NOOP("CoreText", "已编"),
    QT_TRANSLATE_NOOP("CoreText", "地址"),
    QT_TRANSLATE_NOOP("CoreText", "长度"),
    QT_TRANSLATE_NOOP("CoreText", "时间"),
    QT_TRANSLATE_NOOP("CoreText", "选项"),
    QT_TRANSLATE_NOOP("CoreText", "读保护"),
    QT_TRANSLATE_NOOP("CoreText", "校验数据"),
    QT_TRANSLATE_NOOP("CoreText", "重启运行"),
    QT_TRANSLATE_NOOP("CoreText", "擦除全片"),
    QT_TRANSLATE_NOOP("CoreText", "擦除扇区"),
    QT_TRANSLATE_NOOP("CoreText", "编程次数"),
    QT_TRANSLATE_NOOP("CoreText", "锁死芯片"),
    QT_TRANSLATE_NOOP("CoreText", "地址:%1 起始:%2 数值:%3 步进:%4"),
};

QString Tr(const QString& text) {
    return QCoreApplication::translate(kContext, text.toUtf8().constData());
}

}  // namespace

QString CoreText(const std::string& text) {
    const QString source = QString::fromStdString(text);
    const QString whole = Tr(source);
    if (whole != source) {
        return whole;
    }
    static const QRegularExpression numbered(QStringLiteral("^(.+) 错误码:(\\d+)$"));
    if (const QRegularExpressionMatch m = numbered.match(source); m.hasMatch()) {
        return Tr(QStringLiteral("%1 错误码:%2")).arg(Tr(m.captured(1)), m.captured(2));
    }
    // The "设置" row: "|校验数据|擦除扇区".
    if (source.startsWith(QLatin1Char('|'))) {
        QStringList parts = source.split(QLatin1Char('|'));
        for (QString& part : parts) {
            part = Tr(part);
        }
        return parts.join(QLatin1Char('|'));
    }
    static const QRegularExpression rolling(
        QStringLiteral("^地址:(\\S+) 起始:(\\S+) 数值:(\\S+) 步进:(\\S+)$"));
    if (const QRegularExpressionMatch m = rolling.match(source); m.hasMatch()) {
        return Tr(QStringLiteral("地址:%1 起始:%2 数值:%3 步进:%4"))
            .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
    }
    return source;
}

}  // namespace tarvex
