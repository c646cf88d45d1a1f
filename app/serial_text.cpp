/*
 * Builds the translated sentences the window shows about serial numbers: ranges, refusals, the
 * questions of a download run and the place of a ledger. SerialRangeDisplay is the common piece
 * that the refusal and question texts put into their own sentences. The functions keep no state;
 * each looks its words up through Tr when called, so the result follows the translator installed
 * at that moment.
 */
#include "app/serial_text.h"

#include <QCoreApplication>
#include <QDir>

#include "app/core_path.h"
#include "ledger/ledger.h"
#include "platform/text_forms.h"

namespace tarvex {

namespace {

// lupdate cannot see a literal passed through this helper, so callers mark theirs with
// QT_TRANSLATE_NOOP. The context given there must be the one used here, or the lookup finds
// nothing and the source text is shown.
QString Tr(const char* text) {
    return QCoreApplication::translate("tarvex::SerialText", text);
}

QString Address(uint32_t value) {
    return QString::fromStdString(Hex32Upper(value));
}

}  // namespace

QString SerialRangeDisplay(const SerialRange& range) {
    const QString first = QString::number(range.first);
    if (range.Empty()) {
        return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "无 (编程次数 %1)"))
            .arg(range.count.value_or(0));
    }
    // Tested before Unbounded, so a constant code reads "7 (每个芯片相同)" whether or not it has a
    // count.
    if (range.step == 0) {
        return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "%1 (每个芯片相同)")).arg(first);
    }
    if (range.Unbounded()) {
        // The sum is taken in 64 bits: a first number of 2147483647 with step 1 shows 2147483648
        // next instead of overflowing.
        return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "%1, %2, … (不限)"))
            .arg(first)
            .arg(int64_t(range.first) + range.step);
    }
    QString text = QStringLiteral("%1 … %2").arg(first).arg(range.Last().value_or(range.first));
    if (range.step != 1 && range.step != -1) {
        text += Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", " (步进 %1)")).arg(range.step);
    }
    return text;
}

QString NoSerialsWrittenText() {
    return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "此编程器不写入序列号"));
}

QString SerialRefusalText(SerialRefusal refusal, const std::string& coreMessage,
                          const RollingCodeSettings& rolling, std::optional<int32_t> countLimit,
                          int programmers) {
    // Every programmer's numbers together.
    std::optional<int64_t> count;
    // A limit of 1000 on 3 programmers makes 3000 numbers, multiplied in 64 bits. No programmers
    // count as one, and without a limit the count stays empty.
    if (countLimit) {
        count = int64_t(*countLimit) * std::max(programmers, 1);
    }
    SerialRange whole = SerialRangeOf(rolling, count);
    switch (refusal) {
        // Both share one sentence, since the permitted span it names, 0 to WidthMax, covers either
        // end.
        case SerialRefusal::BelowZero:
        case SerialRefusal::BeyondWidth:
            return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText",
                                        "滚码 %1 超出 %2 字节宽度能容纳的 0-%3,会回绕重复"))
                .arg(SerialRangeDisplay(whole))
                .arg(whole.width)
                .arg(whole.WidthMax());
        case SerialRefusal::BeyondInt32:
            return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "滚码 %1 超出最大值 %2"))
                .arg(SerialRangeDisplay(whole))
                .arg(INT32_MAX);
        case SerialRefusal::NeedsCountLimit:
            return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText",
                                        "多台编程器使用步进不为0的滚码时必须设置编程次数,"
                                        "否则各台的序列号无法分开"));
        case SerialRefusal::NegativeCount:
            return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "编程次数不能小于0"));
        case SerialRefusal::SlotNotErased:
            return Tr(QT_TRANSLATE_NOOP("tarvex::SerialText",
                                        "滚码地址 %1 处的映像数据不是 0xFF,"
                                        "滚码会覆盖每个芯片上的固件"))
                .arg(Address(rolling.address));
        // These have no sentence of their own and get the core's message. There is no default
        // label, so a compiler can warn when a new refusal lacks a case.
        case SerialRefusal::None:
        case SerialRefusal::NoProgrammers:
            break;
    }
    return QString::fromStdString(coreMessage);
}

QString RunQuestionText(const RunQuestion& question) {
    const SerialRange& range = question.first;
    if (question.kind == RunQuestion::Kind::ReserveToEnd) {
        return Tr(QT_TRANSLATE_NOOP(
                      "tarvex::SerialText",
                      "没有编程次数限制: 滚码地址 %1 的序列号 %2 直到其范围的末尾都将被预留。"
                      "是否继续?"))
            .arg(Address(range.address))
            .arg(SerialRangeDisplay(range));
    }
    QString text =
        Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "序列号 %1 (滚码地址 %2) 与已发出的序列号重复:"))
            .arg(SerialRangeDisplay(range))
            .arg(Address(range.address));
    // Keeps the message box short: of five conflicts, three get a line each and one more line
    // counts the other two.
    constexpr size_t kShown = 3;
    const std::vector<LedgerConflict>& conflicts = question.conflicts;
    for (size_t i = 0; i < conflicts.size() && i < kShown; ++i) {
        const LedgerRange& earlier = conflicts[i].earlier;
        const QString where = QString::fromStdString(earlier.programmer) + QStringLiteral(" (") +
                              QString::fromStdString(earlier.station) + QLatin1Char(')');
        text += QLatin1Char('\n');
        // With a value, the line names the number at which the repetition begins; without one, it
        // gives the differing byte order as the reason.
        if (conflicts[i].value) {
            text +=
                Tr(QT_TRANSLATE_NOOP("tarvex::SerialText",
                                     "%1: %2 在 %3 上为 %4 发出, 从 %5 起重复"))
                    .arg(SerialRangeDisplay(earlier.range), QString::fromStdString(earlier.time),
                         where, QString::fromStdString(earlier.file))
                    .arg(*conflicts[i].value);
        } else {
            text +=
                Tr(QT_TRANSLATE_NOOP("tarvex::SerialText",
                                     "%1: %2 在 %3 上为 %4 发出, 字节顺序不同"))
                    .arg(SerialRangeDisplay(earlier.range), QString::fromStdString(earlier.time),
                         where, QString::fromStdString(earlier.file));
        }
    }
    if (conflicts.size() > kShown) {
        text += QLatin1Char('\n') + Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "另有 %1 个范围"))
                                        .arg(conflicts.size() - kShown);
    }
    return text + QLatin1Char('\n') + Tr(QT_TRANSLATE_NOOP("tarvex::SerialText", "是否仍要编程?"));
}

QString LedgerLocationText(const std::string& location) {
    // Both branches below use only the redacted form. A server's location skips
    // toNativeSeparators, which would turn its slashes into backslashes on Windows.
    const std::string shown = RedactedLocation(location);
    return IsServerLocation(shown) ? QString::fromStdString(shown)
                                   : QDir::toNativeSeparators(QtPath(shown));
}

}  // namespace tarvex
