/*
 * Builds the About dialog by hand, at fixed pixel positions inside a fixed-size window. It holds a
 * sunken panel with a raised inner frame, the program icon, name and version, and the version text
 * passed in. An OK button below accepts the dialog. keyPressEvent swallows Esc, which QDialog
 * would otherwise turn into a rejection.
 */
#include "app/About.h"

#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

TAboutBox::TAboutBox(const std::string &adoVersion, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于Qorvane"));
    setFixedSize(305, 174);
    // Child widgets inherit this font, so the label sizes used below come from it.
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);

    auto *panel1 = new QFrame(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel1->setGeometry(8, 8, 289, 121);
    auto *inner = new QFrame(panel1);
    inner->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // Inset by one pixel on each side of the 289 × 121 panel, giving 287 × 119.
    inner->setGeometry(1, 1, 287, 119);

    auto *programIcon = new QLabel(panel1);
    programIcon->setObjectName(QStringLiteral("ProgramIcon"));
    programIcon->setGeometry(32, 24, 32, 32);
    programIcon->setPixmap(QIcon(QStringLiteral(":/icons/app32.svg")).pixmap(32, 32));

    auto *productName = new QLabel(QStringLiteral("Qorvane  ADO实现"), panel1);
    productName->setObjectName(QStringLiteral("ProductName"));
    productName->move(96, 16);
    auto *version = new QLabel(QStringLiteral("版本 1.00"), panel1);
    version->setObjectName(QStringLiteral("Version"));
    version->move(96, 40);
    auto *adoLabel = new QLabel(QStringLiteral("ADO版本"), panel1);
    adoLabel->move(96, 64);
    auto *lblADOVer = new QLabel(QString::fromStdString(adoVersion), panel1);
    lblADOVer->setObjectName(QStringLiteral("LblADOVer"));
    // Right after "ADO版本", so that the two read as one line whatever the font.
    lblADOVer->move(96 + adoLabel->sizeHint().width(), 64);

    auto *okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName(QStringLiteral("OKButton"));
    okButton->setGeometry(111, 140, 75, 25);
    // As the default button, OK is pressed by Enter.
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::keyPressEvent(QKeyEvent *event)
{
    // Accepting the event keeps it from QDialog, whose own Esc handling would reject and close the
    // dialog.
    if (event->key() == Qt::Key_Escape)
        event->accept();
    else
        QDialog::keyPressEvent(event);
}
