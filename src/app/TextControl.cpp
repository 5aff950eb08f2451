#include "app/TextControl.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// The two multi-line editors share everything that matters here through their document and
// cursor, but not a base class; this calls `action` with whichever one `widget` is.
template<typename TResult, typename TLine, typename TMulti>
TResult Dispatch(QWidget *widget, TResult fallback, TLine &&onLine, TMulti &&onMulti)
{
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return onLine(line);
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        return onMulti(plain);
    if (auto *rich = qobject_cast<QTextEdit *>(widget))
        return onMulti(rich);
    return fallback;
}

} // namespace

TTextControl::TTextControl(QWidget *widget)
{
    if (qobject_cast<QLineEdit *>(widget) != nullptr
        || qobject_cast<QPlainTextEdit *>(widget) != nullptr
        || qobject_cast<QTextEdit *>(widget) != nullptr)
        FWidget = widget;
}

bool TTextControl::IsReadOnly() const
{
    return Dispatch(
        FWidget,
        true,
        [](auto *edit) { return edit->isReadOnly(); },
        [](auto *edit) { return edit->isReadOnly(); });
}

bool TTextControl::HasText() const
{
    return !Text().isEmpty();
}

bool TTextControl::HasSelection() const
{
    return SelectionEnd() > SelectionStart();
}

bool TTextControl::CanUndo() const
{
    return !IsReadOnly()
           && Dispatch(
               FWidget,
               false,
               [](QLineEdit *edit) { return edit->isUndoAvailable(); },
               [](auto *edit) { return edit->document()->isUndoAvailable(); });
}

void TTextControl::Undo()
{
    Dispatch(
        FWidget,
        0,
        [](auto *edit) {
            edit->undo();
            return 0;
        },
        [](auto *edit) {
            edit->undo();
            return 0;
        });
}

void TTextControl::Cut()
{
    Dispatch(
        FWidget,
        0,
        [](auto *edit) {
            edit->cut();
            return 0;
        },
        [](auto *edit) {
            edit->cut();
            return 0;
        });
}

void TTextControl::Copy()
{
    Dispatch(
        FWidget,
        0,
        [](auto *edit) {
            edit->copy();
            return 0;
        },
        [](auto *edit) {
            edit->copy();
            return 0;
        });
}

void TTextControl::Paste()
{
    Dispatch(
        FWidget,
        0,
        [](auto *edit) {
            edit->paste();
            return 0;
        },
        [](auto *edit) {
            edit->paste();
            return 0;
        });
}

void TTextControl::SelectAll()
{
    Dispatch(
        FWidget,
        0,
        [](auto *edit) {
            edit->selectAll();
            return 0;
        },
        [](auto *edit) {
            edit->selectAll();
            return 0;
        });
}

QString TTextControl::Text() const
{
    return Dispatch(
        FWidget,
        QString(),
        [](QLineEdit *edit) { return edit->text(); },
        [](auto *edit) { return edit->document()->toPlainText(); });
}

int TTextControl::SelectionStart() const
{
    return Dispatch(
        FWidget,
        0,
        [](QLineEdit *edit) {
            return edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        },
        [](auto *edit) { return edit->textCursor().selectionStart(); });
}

int TTextControl::SelectionEnd() const
{
    return Dispatch(
        FWidget,
        0,
        [](QLineEdit *edit) {
            return edit->hasSelectedText() ? edit->selectionEnd() : edit->cursorPosition();
        },
        [](auto *edit) { return edit->textCursor().selectionEnd(); });
}

void TTextControl::Select(int start, int end)
{
    Dispatch(
        FWidget,
        0,
        [&](QLineEdit *edit) {
            edit->setSelection(start, end - start);
            return 0;
        },
        [&](auto *edit) {
            QTextCursor cursor = edit->textCursor();
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            edit->setTextCursor(cursor);
            return 0;
        });
}

void TTextControl::ReplaceSelection(const QString &text)
{
    Dispatch(
        FWidget,
        0,
        [&](QLineEdit *edit) {
            edit->insert(text);
            return 0;
        },
        [&](auto *edit) {
            edit->textCursor().insertText(text);
            return 0;
        });
}
