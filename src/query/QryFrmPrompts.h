#pragma once

// What a query window asks the user: its Yes/No/Cancel questions and the file dialogs. The
// window talks to the user only through this, so tests can answer without modal loops.

#include <QString>

class QWidget;

class TQryFrmPrompts
{
public:
    enum TAnswer { Yes, No, Cancel };

    virtual ~TQryFrmPrompts() = default;
    // A question box with the question icon and the buttons Yes, No and Cancel.
    virtual TAnswer AskYesNoCancel(QWidget *parent, const QString &text) = 0;
    // The open and save dialogs; an empty result means the user cancelled.
    virtual QString GetOpenFileName(QWidget *parent) = 0;
    virtual QString GetSaveFileName(QWidget *parent) = 0;
    // An error that ends a user's request (a file that cannot be saved while closing).
    virtual void ReportError(QWidget *parent, const QString &text) = 0;
};

// The real boxes and dialogs, titled with the application's title.
class TDialogPrompts final : public TQryFrmPrompts
{
public:
    TAnswer AskYesNoCancel(QWidget *parent, const QString &text) override;
    QString GetOpenFileName(QWidget *parent) override;
    QString GetSaveFileName(QWidget *parent) override;
    void ReportError(QWidget *parent, const QString &text) override;
};
