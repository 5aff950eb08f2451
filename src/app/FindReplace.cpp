/*
 * Finds and replaces text in a TTextControl, with a modeless dialog as its front end. TTextSearch
 * does the matching and moves the control's selection. It also remembers the last options for
 * RepeatLast and reports a miss through the callback it was given. On each button click,
 * TSearchDialog reads its widgets into a TSearchOptions and hands them to the shared TTextSearch,
 * together with the control stored by OpenFor.
 */
#include "app/FindReplace.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// A match counts as a whole word only when neither neighbour is one of these characters.
bool IsWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

TTextSearch::TTextSearch(TNotFound notFound)
    : FNotFound(std::move(notFound))
{}

bool TTextSearch::IsMatchAt(const QString &text,
                            int at,
                            int length,
                            const TSearchOptions &options) const
{
    // An out-of-range position is a non-match rather than an error, so Find's scan and Replace's
    // check of the selection can both call this freely.
    if (at < 0 || at + length > text.size())
        return false;
    const Qt::CaseSensitivity cs = options.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (QStringView(text).mid(at, length).compare(options.FindText, cs) != 0)
        return false;
    if (!options.WholeWord)
        return true;
    // The edges of the text count as word boundaries.
    const bool startsWord = at == 0 || !IsWordCharacter(text[at - 1]);
    const bool endsWord = at + length == text.size() || !IsWordCharacter(text[at + length]);
    return startsWord && endsWord;
}

int TTextSearch::Find(const QString &text, int from, const TSearchOptions &options) const
{
    const int length = static_cast<int>(options.FindText.size());
    const int step = options.Down ? 1 : -1;
    // Steps one position at a time in the chosen direction and stops at the first match, or when
    // the pattern no longer fits. Example: in "abcabc", searching for "abc" down from 3 finds 3;
    // searching up from 2 tries 2, 1, 0 and finds 0.
    for (int at = from; at >= 0 && at + length <= text.size(); at += step) {
        if (IsMatchAt(text, at, length, options))
            return at;
    }
    return -1;
}

bool TTextSearch::Missed(const TSearchOptions &options)
{
    FNotFound(QStringLiteral("Text not found: \"%1\"").arg(options.FindText));
    // Returns false so that callers can return a miss directly.
    return false;
}

bool TTextSearch::FindNext(TTextControl &control, const TSearchOptions &options)
{
    // Stored before the checks, so RepeatLast repeats even a search that had nothing to find.
    FLast = options;
    if (options.FindText.isEmpty() || !control.IsValid())
        return false;
    const QString text = control.Text();
    // Down starts at the selection's end and up starts one before its start, so a selected match
    // is not found again. With "abc" selected at 3..6 in "abcabc", down finds nothing after it and
    // up finds 0.
    const int from = options.Down ? control.SelectionEnd() : control.SelectionStart() - 1;
    const int at = Find(text, from, options);
    if (at < 0)
        return Missed(options);
    control.Select(at, at + static_cast<int>(options.FindText.size()));
    return true;
}

bool TTextSearch::RepeatLast(TTextControl &control)
{
    return FindNext(control, FLast);
}

bool TTextSearch::Replace(TTextControl &control, const TSearchOptions &options)
{
    const int start = control.SelectionStart();
    const int length = control.SelectionEnd() - start;
    // Replaces only when the selection is itself a match, so the first click on a fresh search
    // just finds; the search then moves on to the next match.
    if (length == options.FindText.size() && IsMatchAt(control.Text(), start, length, options))
        control.ReplaceSelection(options.ReplaceText);
    return FindNext(control, options);
}

int TTextSearch::ReplaceAll(TTextControl &control, const TSearchOptions &options)
{
    FLast = options;
    if (options.FindText.isEmpty() || !control.IsValid())
        return 0;
    TSearchOptions forward = options;
    // Replace All runs forward from the start whatever direction was chosen.
    forward.Down = true;
    int count = 0;
    int from = 0;
    for (int at; (at = Find(control.Text(), from, forward)) >= 0; ++count) {
        control.Select(at, at + static_cast<int>(forward.FindText.size()));
        control.ReplaceSelection(forward.ReplaceText);
        // Resumes after the inserted text so that it is not searched again. Replacing "a" with
        // "aa" in "a a" replaces at 0, giving "aa a" and resuming at 2, then at 3, giving "aa aa"
        // and resuming at 5: a count of 2.
        from = at + static_cast<int>(forward.ReplaceText.size());
    }
    if (count == 0)
        Missed(options);
    return count;
}

TSearchDialog::TSearchDialog(bool replace, TTextSearch &search, QWidget *parent)
    : QDialog(parent)
    , FSearch(search)
    , EdtFind(new QLineEdit(this))
    , CbWholeWord(new QCheckBox(QStringLiteral("全字匹配(&W)"), this))
    , CbMatchCase(new QCheckBox(QStringLiteral("区分大小写(&C)"), this))
    , BtnFindNext(new QPushButton(QStringLiteral("查找下一个(&F)"), this))
{
    setWindowTitle(replace ? QStringLiteral("替换") : QStringLiteral("查找"));

    auto *fields = new QGridLayout;
    auto *findLabel = new QLabel(QStringLiteral("查找内容(&N):"), this);
    findLabel->setBuddy(EdtFind);
    fields->addWidget(findLabel, 0, 0);
    fields->addWidget(EdtFind, 0, 1);
    // Replace mode adds the replacement field and its buttons but no direction group. RbDown stays
    // null, so Options always searches down; in find mode EdtReplace stays null instead.
    if (replace) {
        EdtReplace = new QLineEdit(this);
        auto *replaceLabel = new QLabel(QStringLiteral("替换为(&P):"), this);
        replaceLabel->setBuddy(EdtReplace);
        fields->addWidget(replaceLabel, 1, 0);
        fields->addWidget(EdtReplace, 1, 1);
    }

    auto *options = new QHBoxLayout;
    auto *checks = new QVBoxLayout;
    checks->addWidget(CbWholeWord);
    checks->addWidget(CbMatchCase);
    options->addLayout(checks);
    if (!replace) {
        auto *direction = new QGroupBox(QStringLiteral("方向"), this);
        auto *directionLayout = new QHBoxLayout(direction);
        auto *up = new QRadioButton(QStringLiteral("向上(&U)"), direction);
        RbDown = new QRadioButton(QStringLiteral("向下(&D)"), direction);
        RbDown->setChecked(true);
        directionLayout->addWidget(up);
        directionLayout->addWidget(RbDown);
        options->addWidget(direction);
    }

    auto *left = new QVBoxLayout;
    left->addLayout(fields);
    left->addLayout(options);
    auto *buttons = new QVBoxLayout;
    BtnFindNext->setDefault(true);
    buttons->addWidget(BtnFindNext);
    connect(BtnFindNext, &QPushButton::clicked, this, &TSearchDialog::FindClicked);
    if (replace) {
        auto *btnReplace = new QPushButton(QStringLiteral("替换(&R)"), this);
        auto *btnReplaceAll = new QPushButton(QStringLiteral("全部替换(&A)"), this);
        buttons->addWidget(btnReplace);
        buttons->addWidget(btnReplaceAll);
        connect(btnReplace, &QPushButton::clicked, this, &TSearchDialog::ReplaceClicked);
        connect(btnReplaceAll, &QPushButton::clicked, this, &TSearchDialog::ReplaceAllClicked);
    }
    auto *btnCancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);

    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(buttons);

    connect(EdtFind, &QLineEdit::textChanged, this, [this](const QString &text) {
        BtnFindNext->setEnabled(!text.isEmpty());
    });
    // The button starts disabled. OpenFor's setText fires textChanged, which enables it when the
    // last search text is not empty.
    BtnFindNext->setEnabled(false);
}

void TSearchDialog::OpenFor(const TTextControl &control)
{
    FTarget = control;
    const TSearchOptions &last = FSearch.LastSearch();
    EdtFind->setText(last.FindText);
    EdtFind->selectAll();
    // show, raise and activateWindow bring an already open dialog to the front without making it
    // modal.
    show();
    raise();
    activateWindow();
    EdtFind->setFocus();
}

TSearchOptions TSearchDialog::Options() const
{
    TSearchOptions options;
    options.FindText = EdtFind->text();
    options.ReplaceText = EdtReplace != nullptr ? EdtReplace->text() : QString();
    options.MatchCase = CbMatchCase->isChecked();
    options.WholeWord = CbWholeWord->isChecked();
    options.Down = RbDown == nullptr || RbDown->isChecked();
    return options;
}

void TSearchDialog::FindClicked()
{
    FSearch.FindNext(FTarget, Options());
}

void TSearchDialog::ReplaceClicked()
{
    FSearch.Replace(FTarget, Options());
}

void TSearchDialog::ReplaceAllClicked()
{
    FSearch.ReplaceAll(FTarget, Options());
}
