/*
 * Gives a QLineEdit, QPlainTextEdit or QTextEdit one shared set of edit and selection calls. Visit
 * and Apply find the control's type at run time by qobject_cast, and IsLineEdit picks the line
 * edit's API or the document's API at compile time. The constructor keeps the widget only when it
 * is one of the three, and the QPointer turns null once the widget is destroyed. So with no
 * control, each query returns its fallback and each action does nothing.
 */
#include "app/TextControl.h"

#include <type_traits>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// The three controls share the operations used here by name, not by a base class: this calls
// `action` with whichever one `widget` is, or returns `fallback` for any other widget.
template<typename TResult, typename TAction>
TResult Visit(QWidget *widget, TResult fallback, TAction &&action)
{
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return action(line);
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        return action(plain);
    if (auto *rich = qobject_cast<QTextEdit *>(widget))
        return action(rich);
    return fallback;
}

// The same for an action without a result.
template<typename TAction> void Apply(QWidget *widget, TAction &&action)
{
    // The lambda returns 0 so that every branch of Visit has the same int result type; the value
    // is then dropped.
    Visit(widget, 0, [&action](auto *edit) {
        action(edit);
        return 0;
    });
}

// The generic lambdas receive the control as auto *, so the pointer is stripped before the type is
// compared with QLineEdit.
template<typename TEdit>
constexpr bool IsLineEdit = std::is_same_v<std::remove_pointer_t<TEdit>, QLineEdit>;

} // namespace

TTextControl::TTextControl(QWidget *widget)
{
    // An always-true action tests only the type: a push button, say, takes the fallback false and
    // leaves FWidget null.
    if (Visit(widget, false, [](auto *) { return true; }))
        FWidget = widget;
}

bool TTextControl::IsReadOnly() const
{
    return Visit(FWidget.data(), true, [](auto *edit) { return edit->isReadOnly(); });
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
    return !IsReadOnly() && Visit(FWidget.data(), false, [](auto *edit) {
        if constexpr (IsLineEdit<decltype(edit)>)
            return edit->isUndoAvailable();
        else
            return edit->document()->isUndoAvailable();
    });
}

void TTextControl::Undo()
{
    Apply(FWidget.data(), [](auto *edit) { edit->undo(); });
}

void TTextControl::Cut()
{
    Apply(FWidget.data(), [](auto *edit) { edit->cut(); });
}

void TTextControl::Copy()
{
    Apply(FWidget.data(), [](auto *edit) { edit->copy(); });
}

void TTextControl::Paste()
{
    Apply(FWidget.data(), [](auto *edit) { edit->paste(); });
}

void TTextControl::SelectAll()
{
    Apply(FWidget.data(), [](auto *edit) { edit->selectAll(); });
}

QString TTextControl::Text() const
{
    return Visit(FWidget.data(), QString(), [](auto *edit) {
        if constexpr (IsLineEdit<decltype(edit)>)
            return edit->text();
        else
            return edit->document()->toPlainText();
    });
}

int TTextControl::SelectionStart() const
{
    return Visit(FWidget.data(), 0, [](auto *edit) {
        // QLineEdit reports -1 as selectionStart when nothing is selected, so the cursor position
        // stands in. Start then equals end, as with an editor's bare cursor, and HasSelection is
        // false.
        if constexpr (IsLineEdit<decltype(edit)>)
            return edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        else
            return edit->textCursor().selectionStart();
    });
}

int TTextControl::SelectionEnd() const
{
    return Visit(FWidget.data(), 0, [](auto *edit) {
        if constexpr (IsLineEdit<decltype(edit)>)
            return edit->hasSelectedText() ? edit->selectionEnd() : edit->cursorPosition();
        else
            return edit->textCursor().selectionEnd();
    });
}

void TTextControl::Select(int start, int end)
{
    Apply(FWidget.data(), [start, end](auto *edit) {
        if constexpr (IsLineEdit<decltype(edit)>) {
            // setSelection takes a start and a length: Select(3, 7) selects the 4 characters from
            // position 3.
            edit->setSelection(start, end - start);
        } else {
            // textCursor() returns a copy, so the anchored cursor must be set back on the editor
            // for the selection to show.
            QTextCursor cursor = edit->textCursor();
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            edit->setTextCursor(cursor);
        }
    });
}

void TTextControl::ReplaceSelection(const QString &text)
{
    Apply(FWidget.data(), [&text](auto *edit) {
        if constexpr (IsLineEdit<decltype(edit)>)
            edit->insert(text);
        else
            edit->textCursor().insertText(text);
    });
}
