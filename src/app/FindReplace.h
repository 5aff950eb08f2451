#pragma once

// Find, find next and replace on the focused text control, with small dialogs of our own that
// keep the wording and the options of the system's find and replace dialogs.

#include <functional>

#include <QDialog>
#include <QString>

#include "app/TextControl.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// What to look for, as the dialogs collect it.
struct TSearchOptions
{
    QString FindText;
    QString ReplaceText;
    bool MatchCase = false;
    bool WholeWord = false;
    bool Down = true;
};

// The searching itself, on one text control; reports a miss through `notFound` with the
// program's message `Text not found: "%s"`.
class TTextSearch
{
public:
    using TNotFound = std::function<void(const QString &message)>;

    explicit TTextSearch(TNotFound notFound);

    // Whether a find with a non-empty text was made, so that "find next" can repeat it.
    bool HasLastSearch() const { return !FLast.FindText.isEmpty(); }
    const TSearchOptions &LastSearch() const { return FLast; }

    // Selects the next match after (or, upwards, before) the selection. False on a miss.
    bool FindNext(TTextControl &control, const TSearchOptions &options);
    // Repeats the last search on `control`.
    bool RepeatLast(TTextControl &control);
    // Replaces the selection when it is a match, then finds the next one.
    bool Replace(TTextControl &control, const TSearchOptions &options);
    // Replaces every match from the start; returns how many were replaced.
    int ReplaceAll(TTextControl &control, const TSearchOptions &options);

private:
    int Find(const QString &text, int from, const TSearchOptions &options) const;
    bool IsMatchAt(const QString &text, int at, int length, const TSearchOptions &options) const;
    bool Missed(const TSearchOptions &options);

    TNotFound FNotFound;
    TSearchOptions FLast;
};

// The find dialog, or with `replace` set the replace dialog. Modeless; it works on the text
// control that had the focus when it was opened.
class TSearchDialog final : public QDialog
{
    Q_OBJECT

public:
    TSearchDialog(bool replace, TTextSearch &search, QWidget *parent);

    // Shows the dialog for `control`, starting with the last searched text.
    void OpenFor(const TTextControl &control);

private:
    TSearchOptions Options() const;
    void FindClicked();
    void ReplaceClicked();
    void ReplaceAllClicked();

    TTextSearch &FSearch;
    TTextControl FTarget;
    QLineEdit *EdtFind;
    QLineEdit *EdtReplace = nullptr;
    QCheckBox *CbWholeWord;
    QCheckBox *CbMatchCase;
    QRadioButton *RbDown = nullptr;
    QPushButton *BtnFindNext;
};
