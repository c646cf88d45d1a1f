#pragma once

#include <QLineEdit>
#include <optional>

namespace tarvex {

// An edit box that filters what is typed into it, one character at a time.
// Keys that type nothing (cursor keys, Delete) and the dialog keys (Enter,
// Escape) are left alone; text that arrives otherwise (pasting from the
// context menu) is not filtered.
class CFilteredEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit CFilteredEdit(QWidget* parent = nullptr);

  protected:
    // The character to hand on, or nothing to drop it.
    virtual std::optional<QChar> Filter(QChar typed) const = 0;
    void keyPressEvent(QKeyEvent* event) override;
};

// Hexadecimal digits and backspace; letters turn upper case.
class CHexEdit : public CFilteredEdit {
    Q_OBJECT
  public:
    using CFilteredEdit::CFilteredEdit;

  protected:
    std::optional<QChar> Filter(QChar typed) const override;
};

// Decimal digits and backspace, as a digits-only edit box takes them.
class CNumberEdit : public CFilteredEdit {
    Q_OBJECT
  public:
    using CFilteredEdit::CFilteredEdit;

  protected:
    std::optional<QChar> Filter(QChar typed) const override;
};

}  // namespace tarvex
