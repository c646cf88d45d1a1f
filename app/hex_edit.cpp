#include "app/hex_edit.h"

#include <QKeyEvent>

namespace tarvex {

CFilteredEdit::CFilteredEdit(QWidget* parent) : QLineEdit(parent) {
    // An input method would commit whole strings past the filter.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Dropped files belong to the window, not to the text.
    setAcceptDrops(false);
}

void CFilteredEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Delete:
            QLineEdit::keyPressEvent(event);
            return;
        default:
            break;
    }
    const QString text = event->text();
    if (text.isEmpty()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Alt chords belong to the menus.
    if (event->modifiers() & Qt::AltModifier) {
        event->ignore();
        return;
    }
    // A Ctrl chord types a control character, which is dropped like any other.
    if (text.size() != 1 || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        return;
    }
    const std::optional<QChar> passed = Filter(text[0]);
    if (!passed) {
        return;
    }
    if (*passed == QLatin1Char('\b')) {
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier,
                            QStringLiteral("\b"), event->isAutoRepeat(), event->count());
        QLineEdit::keyPressEvent(&backspace);
        return;
    }
    // Shift may be down for an upper-case letter; it must not select text.
    QKeyEvent typed(QEvent::KeyPress, event->key(), Qt::NoModifier, QString(*passed),
                    event->isAutoRepeat(), event->count());
    QLineEdit::keyPressEvent(&typed);
}

std::optional<QChar> CHexEdit::Filter(QChar typed) const {
    const char16_t c = typed.unicode();
    if (c == u'\b' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) {
        return typed;
    }
    if (c >= u'a' && c <= u'f') {
        return typed.toUpper();
    }
    return std::nullopt;
}

std::optional<QChar> CNumberEdit::Filter(QChar typed) const {
    const char16_t c = typed.unicode();
    if (c == u'\b' || (c >= u'0' && c <= u'9')) {
        return typed;
    }
    return std::nullopt;
}

}  // namespace tarvex
