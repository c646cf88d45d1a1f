/*
 * Draws the application's two pictures with QPainter, so no image files are needed. Each function
 * paints a pixmap of fixed size from pixel coordinates, and ChipIcon wraps the chip picture as an
 * icon. The coordinates depend on one another, so moving one shape means checking its neighbours.
 */
#include "app/pictures.h"

#include <QFont>
#include <QPainter>
#include <QPolygon>

namespace tarvex {

QPixmap ChipIconPixmap() {
    QPixmap pixmap(32, 32);
    // A new QPixmap has undefined contents, so it is filled before painting; transparency lets the
    // background show around the chip.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRect(8, 8, 16, 16);
    for (int i = 0; i < 3; ++i) {
        // Gives 10, 15 and 20. The pins are 2 wide, so the last ends at 21, as far from the body's
        // edge at 23 as the first is from its edge at 8.
        const int along = 10 + i * 5;
        painter.drawRect(along, 3, 2, 5);   // top
        painter.drawRect(along, 24, 2, 5);  // bottom
        painter.drawRect(3, along, 5, 2);   // left
        painter.drawRect(24, along, 5, 2);  // right
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(10, 10, 4, 4);
    return pixmap;
}

QIcon ChipIcon() {
    return QIcon(ChipIconPixmap());
}

QPixmap ConnectorPixmap() {
    constexpr int kWidth = 153;
    constexpr int kHeight = 66;
    constexpr int kPins = 5;
    constexpr int kPitch = 22;
    constexpr int kPin = 6;
    constexpr int kFirstPinX = 26;  // left edge of the leftmost pins
    constexpr int kTopPinY = 18;
    constexpr int kBottomPinY = 38;

    QPixmap pixmap(kWidth, kHeight);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);

    // The shroud, its top edge broken by the key notch.
    const QRect box(16, 9, 120, 54);
    const int notchLeft = box.center().x() - 12;
    const int notchRight = box.center().x() + 12;
    const int notchDepth = 5;
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::NoBrush);
    const QPolygon outline(
        {box.topLeft(), QPoint(notchLeft, box.top()), QPoint(notchLeft, box.top() + notchDepth),
         QPoint(notchRight, box.top() + notchDepth), QPoint(notchRight, box.top()), box.topRight(),
         box.bottomRight(), box.bottomLeft()});
    painter.drawPolygon(outline);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int i = 0; i < kPins; ++i) {
        // The columns start at 26, 48, 70, 92 and 114.
        const int x = kFirstPinX + i * kPitch;
        painter.drawRect(x, kTopPinY, kPin, kPin);
        painter.drawRect(x, kBottomPinY, kPin, kPin);
    }

    // Pin 1 is the rightmost pin of the top row.
    const int rightPinX = kFirstPinX + (kPins - 1) * kPitch;
    // Here 114 + 3 = 117, which centres both the red mark and the labels of the rightmost column.
    const int rightCenter = rightPinX + kPin / 2;
    painter.setBrush(Qt::red);
    painter.drawPolygon(
        QPolygon({QPoint(rightCenter - 4, 0), QPoint(rightCenter + 4, 0), QPoint(rightCenter, 7)}));

    QFont font;
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::blue);
    const int leftCenter = rightCenter - kPitch;
    // Each digit gets a box 12 wide and 11 high. The upper ones start at 25 and end just above the
    // lower pins at 38.
    const auto label = [&](int centerX, int top, const char* digit) {
        painter.drawText(QRect(centerX - 6, top, 12, 11), Qt::AlignCenter,
                         QString::fromLatin1(digit));
    };
    label(rightCenter, kTopPinY + kPin + 1, "1");
    label(leftCenter, kTopPinY + kPin + 1, "3");
    label(rightCenter, kBottomPinY + kPin + 1, "2");
    label(leftCenter, kBottomPinY + kPin + 1, "4");
    return pixmap;
}

}  // namespace tarvex
