/*
 * Builds the login dialog by hand at fixed pixel positions and turns the user's choices into a
 * connection. The authentication radio buttons drive UpdateAuthControls, which enables the login
 * and password boxes only for SQL Server authentication. OK runs Connect, which asks the factory
 * for a fresh connection and sets on it the string BuildConnectionString makes from the current
 * fields. Connect then opens that connection through OpenInBackground and accepts the dialog only
 * once it is open. Cancel rejects and leaves FConnection as the last attempt left it.
 */
#include "connect/Login.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>

#include "app/ErrorBox.h"
#include "connect/ConnWait.h"
#include "db/AppInfo.h"
#include "db/ConnectionString.h"

namespace {

// Shows every character of a password box as '*'.
class TAsteriskStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    // Only the password character is replaced; every other hint comes from the base style, so the
    // box otherwise looks like the rest of the dialog.
    int styleHint(StyleHint hint,
                  const QStyleOption *option,
                  const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QFrame *HorizontalRule(QWidget *parent, int top)
{
    auto *rule = new QFrame(parent);
    rule->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    rule->setGeometry(8, top, 321, 2);
    return rule;
}

// The buddy lets the label's & mnemonic, such as Alt+P, move focus to the box beside it.
QLabel *BuddyLabel(const QString &text, QWidget *buddy, int left, int top, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->move(left, top);
    label->setBuddy(buddy);
    return label;
}

} // namespace

TLoginFrm::TLoginFrm(TConnectionFactory createConnection, QWidget *parent)
    : QDialog(parent)
    , FCreateConnection(std::move(createConnection))
    , CbxServers(new QComboBox(this))
    , RbWinAuth(new QRadioButton(QStringLiteral("Windows身份验证(&W)"), this))
    , RbSqlAuth(new QRadioButton(QStringLiteral("SQL Server身份验证(&Q)"), this))
    , EdtUserName(new QLineEdit(this))
    , EdtPassword(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("连接到"));
    setFixedSize(342, 262);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);

    auto *image1 = new QLabel(this);
    image1->setObjectName(QStringLiteral("Image1"));
    image1->setGeometry(8, 13, 35, 35);
    image1->setPixmap(QIcon(QStringLiteral(":/icons/login.svg")).pixmap(35, 35));

    CbxServers->setObjectName(QStringLiteral("CbxServers"));
    CbxServers->setEditable(true);
    // The box stays editable but never adds typed text to its list, so the list holds only entries
    // put there by code.
    CbxServers->setInsertPolicy(QComboBox::NoInsert);
    CbxServers->setGeometry(152, 13, 153, 20);
    BuddyLabel(QStringLiteral("SQL Servers(&S):"), CbxServers, 56, 16, this);

    auto *button1 = new QPushButton(QStringLiteral("..."), this);
    button1->setObjectName(QStringLiteral("Button1"));
    button1->setGeometry(307, 13, 24, 20);
    QFont buttonFont(QStringLiteral("MS Sans Serif"));
    buttonFont.setPixelSize(13);
    buttonFont.setBold(true);
    button1->setFont(buttonFont);
    // This button is not an auto default, so Enter pressed in the server box goes to OK, the
    // default button, rather than to this one.
    button1->setAutoDefault(false);

    HorizontalRule(this, 64);
    auto *label2 = new QLabel(QStringLiteral("连接使用:"), this);
    label2->move(8, 80);

    RbWinAuth->setObjectName(QStringLiteral("RbWinAuth"));
    RbWinAuth->setGeometry(24, 96, 217, 17);
    RbWinAuth->setChecked(true);
    RbSqlAuth->setObjectName(QStringLiteral("RbSqlAuth"));
    RbSqlAuth->setGeometry(24, 120, 217, 17);

    EdtUserName->setObjectName(QStringLiteral("EdtUserName"));
    EdtUserName->setGeometry(152, 149, 177, 20);
    BuddyLabel(QStringLiteral("登录名(&L):"), EdtUserName, 56, 152, this);
    EdtPassword->setObjectName(QStringLiteral("EdtPassword"));
    EdtPassword->setGeometry(152, 173, 177, 20);
    EdtPassword->setEchoMode(QLineEdit::Password);
    // QWidget::setStyle does not take ownership of the style; making the password box its parent
    // deletes the style along with the box.
    auto *asterisks = new TAsteriskStyle;
    asterisks->setParent(EdtPassword);
    EdtPassword->setStyle(asterisks);
    BuddyLabel(QStringLiteral("密码(&P):"), EdtPassword, 56, 176, this);

    HorizontalRule(this, 208);
    auto *btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("BtnOK"));
    btnOK->setGeometry(176, 224, 75, 25);
    btnOK->setDefault(true);
    auto *btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("BtnCancel"));
    btnCancel->setGeometry(256, 224, 75, 25);
    btnCancel->setAutoDefault(false);

    // Tab moves down the form as it is laid out, and the browse button comes last, after Cancel.
    setTabOrder(CbxServers, RbWinAuth);
    setTabOrder(RbWinAuth, RbSqlAuth);
    setTabOrder(RbSqlAuth, EdtUserName);
    setTabOrder(EdtUserName, EdtPassword);
    setTabOrder(EdtPassword, btnOK);
    setTabOrder(btnOK, btnCancel);
    setTabOrder(btnCancel, button1);
    CbxServers->setFocus();

    // One signal serves both buttons: the two are auto-exclusive, so any change of choice toggles
    // RbWinAuth, whether it becomes checked or unchecked.
    connect(RbWinAuth, &QRadioButton::toggled, this, &TLoginFrm::UpdateAuthControls);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        ReportErrors(this, [this] { Connect(); });
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // This call is made once by hand because setChecked above ran before the signal was connected;
    // it greys out the boxes for the default Windows authentication.
    UpdateAuthControls();
}

bool TLoginFrm::IsSqlServerAuth() const
{
    return RbSqlAuth->isChecked();
}

std::string TLoginFrm::GetServerName() const
{
    return ResolveServerName(CbxServers->currentText().toStdString());
}

std::string TLoginFrm::GetUserName() const
{
    return EdtUserName->text().toStdString();
}

std::string TLoginFrm::GetPassword() const
{
    return EdtPassword->text().toStdString();
}

void TLoginFrm::UpdateAuthControls()
{
    const bool sqlAuth = IsSqlServerAuth();
    for (QLineEdit *edit : {EdtUserName, EdtPassword}) {
        edit->setEnabled(sqlAuth);
        QPalette colours = edit->palette();
        // A disabled box takes the window's button colour as its base so that it reads as
        // unavailable; an enabled box takes the dialog's own base colour.
        colours.setColor(QPalette::Base,
                         palette().color(sqlAuth ? QPalette::Base : QPalette::Button));
        edit->setPalette(colours);
    }
}

std::string TLoginFrm::BuildConnectionString() const
{
    if (IsSqlServerAuth())
        return SqlServerAuthConnectionString(GetPassword(),
                                             GetUserName(),
                                             GetServerName(),
                                             ApplicationTitle);
    return WindowsAuthConnectionString(GetServerName(), ApplicationTitle);
}

void TLoginFrm::Connect()
{
    // Each press replaces FConnection with a new object from the factory, so GetConnection returns
    // the last attempt, whether it failed or not.
    FConnection = FCreateConnection();
    FConnection->SetConnectionString(BuildConnectionString());

    const TOpenResult result = OpenInBackground(FConnection, this);
    // The error text is shown as the library gave it. A successful open has no error text, and
    // only a successful open closes the dialog.
    if (!result.ErrorMessage.empty())
        ShowPlainMessage(this, QString::fromStdString(result.ErrorMessage));
    if (result.Connected)
        accept();
}
