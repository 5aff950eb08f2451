#pragma once

// How the program shows what went wrong: the standard error box for errors that reach a user
// interface handler, and the plain message box. Both are titled with the application's title.

#include <exception>
#include <utility>

#include <QString>

#include "query/SilentAbort.h"

class QWidget;

// The error box's text: the message, with "." added when its last character sorts after ".".
QString ErrorBoxText(const QString &message);

// The standard error box: stop icon, OK.
void ShowErrorBox(QWidget *parent, const QString &message);
// The text alone with one OK button.
void ShowPlainMessage(QWidget *parent, const QString &text);

// Reports what escapes one user interface handler: the silent abort without a word, any other
// error in the standard error box. The program carries on either way.
void ReportError(QWidget *parent, std::exception_ptr error);

template<typename THandler> void ReportErrors(QWidget *parent, THandler &&handler)
{
    try {
        std::forward<THandler>(handler)();
    } catch (...) {
        ReportError(parent, std::current_exception());
    }
}
