#pragma once

// The one view that the edit and search actions take of a text control: a single-line edit, a
// plain-text editor or a rich-text editor, whichever has the keyboard focus.

#include <QPointer>
#include <QString>
#include <QWidget>

class TTextControl
{
public:
    // Empty when `widget` is no text control.
    explicit TTextControl(QWidget *widget = nullptr);

    bool IsValid() const { return !FWidget.isNull(); }
    QWidget *Widget() const { return FWidget; }
    bool operator==(const TTextControl &other) const { return FWidget == other.FWidget; }

    bool IsReadOnly() const;
    bool HasText() const;
    bool HasSelection() const;
    bool CanUndo() const;

    void Undo();
    void Cut();
    void Copy();
    void Paste();
    void SelectAll();

    // Character positions in Text().
    QString Text() const;
    int SelectionStart() const;
    int SelectionEnd() const;
    void Select(int start, int end);
    void ReplaceSelection(const QString &text);

private:
    QPointer<QWidget> FWidget;
};
