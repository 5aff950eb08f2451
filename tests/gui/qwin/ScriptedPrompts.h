#pragma once

// Answers a query window's questions and file dialogs from a script, and records what was
// asked, so tests run without modal loops.

#include <QStringList>

#include "query/QryFrmPrompts.h"

class TScriptedPrompts final : public TQryFrmPrompts
{
public:
    struct TLog
    {
        QStringList Questions;
        QStringList Errors;
        QList<TAnswer> Answers; // given in turn; Cancel once they run out
        QStringList OpenNames;  // likewise; "" (cancelled) once they run out
        QStringList SaveNames;
    };

    // The log belongs to the test and outlives the window.
    explicit TScriptedPrompts(TLog &log)
        : FLog(log)
    {}

    TAnswer AskYesNoCancel(QWidget *, const QString &text) override
    {
        FLog.Questions.append(text);
        return FLog.Answers.isEmpty() ? Cancel : FLog.Answers.takeFirst();
    }
    QString GetOpenFileName(QWidget *) override
    {
        return FLog.OpenNames.isEmpty() ? QString() : FLog.OpenNames.takeFirst();
    }
    QString GetSaveFileName(QWidget *) override
    {
        return FLog.SaveNames.isEmpty() ? QString() : FLog.SaveNames.takeFirst();
    }
    void ReportError(QWidget *, const QString &text) override { FLog.Errors.append(text); }

private:
    TLog &FLog;
};
