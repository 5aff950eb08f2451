#pragma once

// The login dialog: the user names a server and a way to log in; OK builds the connection
// string, opens a new connection in the background and closes the dialog once it is open.

#include <functional>
#include <string>

#include <QDialog>

#include "db/DbAccess.h"

class QComboBox;
class QLineEdit;
class QRadioButton;

class TLoginFrm final : public QDialog
{
    Q_OBJECT

public:
    using TConnectionFactory = std::function<TConnectionRef()>;

    // `createConnection` makes the connection object of each press of OK.
    explicit TLoginFrm(TConnectionFactory createConnection = &CreateConnection,
                       QWidget *parent = nullptr);

    // The connection of the last press of OK; open once the dialog closed with Accepted.
    const TConnectionRef &GetConnection() const { return FConnection; }
    bool IsSqlServerAuth() const;
    // The server box's text, with the local-name rule applied afresh on every call.
    std::string GetServerName() const;
    std::string GetUserName() const;
    std::string GetPassword() const;

    // Builds, opens and hands over the connection; runs when OK is pressed.
    void Connect();

private:
    void UpdateAuthControls();
    std::string BuildConnectionString() const;

    TConnectionFactory FCreateConnection;
    TConnectionRef FConnection;
    QComboBox *CbxServers;
    QRadioButton *RbWinAuth;
    QRadioButton *RbSqlAuth;
    QLineEdit *EdtUserName;
    QLineEdit *EdtPassword;
};
