/*
 * Backs the prompt interface with real Qt message boxes and file dialogs. Questions and errors are
 * titled with the application title, and both file dialogs offer the same three name filters.
 */
#include "query/QryFrmPrompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "db/AppInfo.h"

namespace {

// Built once on first use and shared by the open and save dialogs.
const QStringList &ScriptFileFilters()
{
    // "All Files" matches names without a dot too, as it does on the platform it comes from.
    static const QStringList filters = {QStringLiteral("SQL Files (*.sql)"),
                                        QStringLiteral("Text Files (*.txt)"),
                                        QStringLiteral("All Files (*)")};
    return filters;
}

} // namespace

TQryFrmPrompts::TAnswer TDialogPrompts::AskYesNoCancel(QWidget *parent, const QString &text)
{
    // Yes is the default button; any result other than Yes or No is mapped to Cancel below.
    const auto button
        = QMessageBox::question(parent,
                                QString::fromUtf8(ApplicationTitle),
                                text,
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                QMessageBox::Yes);
    switch (button) {
    case QMessageBox::Yes:
        return Yes;
    case QMessageBox::No:
        return No;
    default:
        return Cancel;
    }
}

QString TDialogPrompts::GetOpenFileName(QWidget *parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only a single existing file can be accepted.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(ScriptFileFilters());
    dialog.setSizeGripEnabled(true);
    // A rejected dialog or an empty selection both return an empty string, which callers read as a
    // cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

QString TDialogPrompts::GetSaveFileName(QWidget *parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // New names are allowed, so a file can be created.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(ScriptFileFilters());
    dialog.setSizeGripEnabled(true);
    // A name typed without an extension is used as typed; an existing file is confirmed.
    dialog.setDefaultSuffix(QString());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

void TDialogPrompts::ReportError(QWidget *parent, const QString &text)
{
    QString message = text;
    // A text whose last character has a code above '.' gets a period: "Disk full" becomes "Disk
    // full.", while text ending in '.', ')' or '!' is left as it is.
    if (!message.isEmpty() && message.back() > u'.')
        message += u'.';
    QMessageBox::critical(parent, QString::fromUtf8(ApplicationTitle), message);
}
