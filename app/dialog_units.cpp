#include "app/dialog_units.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <algorithm>

namespace tarvex {

QFont DialogFont(int pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("SimSun")});
    font.setPointSize(pointSize);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The platform's average width: the 52 Latin letters, rounded half up.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = (letters / 26 + 1) / 2;
    // Down, the em: the templates were laid out over 宋体, whose line is as tall
    // as its em. A CJK sans face's line adds half an em of gap, which would
    // stretch every dialog by half again and push the main window off a
    // 768-pixel screen.
    m_baseY = std::max(QFontInfo(font).pixelSize(), 1);
}

int DialogUnits::X(int units) const {
    return (units * m_baseX + 2) / 4;
}
int DialogUnits::Y(int units) const {
    return (units * m_baseY + 4) / 8;
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

void FitLineHeight(QWidget* widget) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (label == nullptr || !label->pixmap().isNull()) {
        return;
    }
    const int line = label->fontMetrics().height();
    QRect rect = label->geometry();
    if (rect.height() >= line) {
        return;
    }
    rect.adjust(0, -(line - rect.height()) / 2, 0, 0);
    rect.setHeight(line);
    label->setGeometry(rect);
}

QSize DialogUnits::Size(int width, int height) const {
    return QSize(X(width), Y(height));
}

}  // namespace tarvex
