#include "app/ErrorBox.h"

#include <QMessageBox>

#include "db/AppInfo.h"

QString ErrorBoxText(const QString &message)
{
    // Compared as character codes, so letters, digits and Chinese characters all get the stop.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

namespace {

void ShowMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, QString::fromUtf8(ApplicationTitle), text, QMessageBox::Ok, parent);
    // Server and library texts are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void ShowErrorBox(QWidget *parent, const QString &message)
{
    ShowMessageBox(parent, QMessageBox::Critical, ErrorBoxText(message));
}

void ShowPlainMessage(QWidget *parent, const QString &text)
{
    ShowMessageBox(parent, QMessageBox::NoIcon, text);
}

void ReportError(QWidget *parent, std::exception_ptr error)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const EAbort &) {
    } catch (const std::exception &other) {
        ShowErrorBox(parent, QString::fromUtf8(other.what()));
    } catch (...) {
        ShowErrorBox(parent, QString());
    }
}
