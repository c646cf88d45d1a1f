#include "app/hex_edit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QValidator>

namespace tarvex {

// The last line for text that arrives some other way (the selection pasted
// with the middle button): what the filter refuses is left out.
class CFilteredEdit::Validator : public QValidator {
  public:
    explicit Validator(CFilteredEdit& edit) : QValidator(&edit), m_edit(edit) {}

    State validate(QString& input, int& pos) const override {
        QString kept;
        int keptPos = pos;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const std::optional<QChar> c = m_edit.Filter(input[i]);
            if (c && *c != QLatin1Char('\b')) {
                kept += input[i];
            } else if (i < pos) {
                --keptPos;
            }
        }
        input = kept;
        pos = keptPos;
        return Acceptable;
    }

  private:
    CFilteredEdit& m_edit;
};

CFilteredEdit::CFilteredEdit(QWidget* parent) : QLineEdit(parent) {
    // An input method would commit whole strings past the filter.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Dropped files belong to the window, not to the text.
    setAcceptDrops(false);
    setValidator(new Validator(*this));
}

QString CFilteredEdit::Filtered(const QString& text) const {
    QString kept;
    for (const QChar c : text) {
        const std::optional<QChar> passed = Filter(c);
        if (passed && *passed != QLatin1Char('\b')) {
            kept += *passed;
        }
    }
    return kept;
}

void CFilteredEdit::PasteFiltered() {
    if (isReadOnly()) {
        return;
    }
    insert(Filtered(QGuiApplication::clipboard()->text()));
}

void CFilteredEdit::contextMenuEvent(QContextMenuEvent* event) {
    QPointer<QMenu> menu = createStandardContextMenu();
    // The menu's paste goes through the filter too.
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            action->disconnect();
            connect(action, &QAction::triggered, this, &CFilteredEdit::PasteFiltered);
        }
    }
    menu->exec(event->globalPos());
    delete menu;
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
    if (event->matches(QKeySequence::Paste)) {
        PasteFiltered();
        return;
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
    // The edit chords (select all, undo, redo, copy, cut); the edit box
    // types no text for a Ctrl chord.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (text.size() != 1) {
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
