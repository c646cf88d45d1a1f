#pragma once

#include <QLineEdit>
#include <optional>

namespace tarvex {

// An edit box that filters what is typed or pasted into it, one character
// at a time: a refused character is dropped, the rest goes in. Keys that type
// nothing (cursor keys, Delete), the edit chords (select all, undo, copy) and
// the dialog keys (Enter, Escape) work as in any edit box.
class CFilteredEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit CFilteredEdit(QWidget* parent = nullptr);

    // Pastes the clipboard's text, filtered; one step to undo.
    void PasteFiltered();

  protected:
    // The character to hand on, or nothing to drop it.
    virtual std::optional<QChar> Filter(QChar typed) const = 0;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    class Validator;
    QString Filtered(const QString& text) const;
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
