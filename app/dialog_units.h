#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "app/resource_ids.h"

namespace tarvex {

// The dialog font: the resources ask for 宋体 9 pt (main window, About) and
// MS Shell Dlg 8 pt (the other dialogs); a CJK sans face stands in for both.
QFont DialogFont(int pointSize);

// Dialog units over a font: a quarter of its average character width across,
// an eighth of its em height down, as the dialog templates are measured.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

  private:
    int m_baseX;
    int m_baseY;
};

// Grows a one-line text control whose rectangle is lower than its font's
// line, about the rectangle's middle: a CJK face's line is taller than the
// em the units are measured in, and its descenders would be cut.
void FitLineHeight(QWidget* widget);

// Places `widget` at a dialog-unit rectangle and names it after its control id
// (id 0: a control without a number, left unnamed).
template <typename W>
W* Place(W* widget, const DialogUnits& du, int id, int x, int y, int width, int height) {
    widget->setGeometry(du.Rect(x, y, width, height));
    FitLineHeight(widget);
    if (id != 0) {
        widget->setObjectName(ids::ControlName(id));
    }
    return widget;
}

}  // namespace tarvex
