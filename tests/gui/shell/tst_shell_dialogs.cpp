// The shell's dialogs without a server: the login dialog over scripted connections, the
// background connect and its wait window, the About box, the error boxes and find/replace.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QtTest>

#include "FakeDb.h"
#include "ModalHelper.h"
#include "app/About.h"
#include "app/Application.h"
#include "app/ErrorBox.h"
#include "app/FindReplace.h"
#include "connect/ConnWait.h"
#include "connect/Login.h"
#include "db/ConnectionString.h"

namespace {

// A connection whose Open waits until the test lets it finish, to look at the wait window
// while a connect is in progress.
class TGatedConnection final : public TDbConnection
{
public:
    // Lets a blocked or later Open return. An empty error makes Open succeed, and any other text
    // makes it throw EDbError with that text. Calling this before Open is fine: Open checks the
    // flag before it waits, so it then returns at once, as in openReturnsLibraryTextUnaltered.
    void Release(std::string error = {})
    {
        // Taking the same lock as Open means Open's predicate sees FError and FReleased change
        // together, never a released flag with a stale error.
        std::lock_guard lock(FLock);
        FError = std::move(error);
        FReleased = true;
        // notify_all wakes every Open that is waiting. Each one rechecks FReleased, so a spurious
        // wakeup cannot let it through early.
        FWake.notify_all();
    }

    void SetConnectionString(const std::string &text) override { FText = text; }
    std::string GetConnectionString() const override { return FText; }
    // Blocks whatever thread calls it until Release runs. waitWindowOnlyClosesForTheWorker calls
    // Release from inside the wait window's modal loop. If that window never became modal, this
    // wait would never end.
    void Open() override
    {
        std::unique_lock lock(FLock);
        // The predicate form checks FReleased before sleeping. A release that came first is not
        // lost, and spurious wakeups loop back into the wait.
        FWake.wait(lock, [this] { return FReleased; });
        // Only a non-empty error fails the open, so Release() with its default argument gives a
        // successful connect.
        if (!FError.empty())
            throw EDbError(FError);
        // FOpen is atomic, so IsOpen can read it on another thread without a data race against
        // this write.
        FOpen = true;
    }
    bool IsOpen() const override { return FOpen; }
    void Close() override { FOpen = false; }
    // Execute and the members below it only fill the interface. Execute returns a null recordset,
    // and ExecuteChecked fails every call with DB_E_FAIL.
    std::unique_ptr<TDbRecordset> Execute(const std::string &, int, long *) override { return {}; }
    TDbResult ExecuteChecked(const std::string &,
                             int,
                             std::unique_ptr<TDbRecordset> *,
                             long *) override
    {
        return DB_E_FAIL;
    }
    std::unique_ptr<TDbCommand> CreateCommand() override { return {}; }
    // Fixed answers, because these tests only open connections and never query them.
    std::string DefaultDatabase() const override { return "master"; }
    std::string Version() const override { return "gated"; }
    std::vector<TDbMessage> TakePendingMessages() override { return {}; }

private:
    // Guards FReleased and FError, which Release writes and Open reads on different threads.
    std::mutex FLock;
    std::condition_variable FWake;
    // Set once and never cleared, so a single Release lets every later Open on this object
    // through.
    bool FReleased = false;
    std::string FError;
    std::string FText;
    std::atomic<bool> FOpen = false;
};

// Hands out scripted connections and keeps every one it made.
struct TConnectionMaker
{
    std::string FailText; // non-empty: every connection fails to open with it
    // Shared ownership keeps each connection alive after the dialog drops it. Tests can then read
    // its connection string and compare pointers. Its size counts the connect attempts.
    std::vector<std::shared_ptr<TFakeConnection>> Made;

    // The returned factory captures this, so the maker must outlive any dialog using it. Each test
    // declares the maker before the dialog, so it is destroyed after it.
    TLoginFrm::TConnectionFactory Factory()
    {
        return [this]() -> TConnectionRef {
            auto connection = std::make_shared<TFakeConnection>();
            // The failure is armed before the connection is handed out, so its first Open already
            // fails.
            if (!FailText.empty())
                connection->FailOpen(FailText);
            Made.push_back(connection);
            return connection;
        };
    }
};

// Counts how often a wait window was shown.
class TShowCounter final : public QObject
{
public:
    int Shown = 0;

protected:
    // Installed on the application, it sees events for every object. It counts Show events only
    // when they reach a TConnWaitFrm. Returning false lets every event go on to its target
    // unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<TConnWaitFrm *>(watched) != nullptr)
            ++Shown;
        return false;
    }
};

// findChild searches the whole subtree by object name. A missing child stops the run with qFatal
// instead of returning null, so callers dereference the result without checks.
template<typename T> T *Child(QWidget *parent, const char *name)
{
    T *child = parent->findChild<T *>(QString::fromLatin1(name));
    if (child == nullptr)
        qFatal("no child %s", name);
    return child;
}

// topLevelWidgets also lists hidden widgets, so a result of 0 means no wait window exists any
// more, not just that none is visible.
int LiveWaitWindows()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<TConnWaitFrm *>(widget) != nullptr ? 1 : 0;
    return count;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data supplies the rows for the slot
// of the same name without the suffix.
class TestShellDialogs : public QObject
{
    Q_OBJECT

private slots:
    void errorBoxText_data();
    void errorBoxText();
    void errorBoxLooks();
    void silentAbortShowsNothing();
    void plainMessageIsTheTextAlone();
    void errorsOutOfEventHandlersReachTheErrorBox();

    void loginLayout();
    void loginAuthSwitch();
    void loginPasswordShowsAsterisks();
    void loginEnterPressesOk_data();
    void loginEnterPressesOk();
    void loginEscCancels();
    void loginConnectionString_data();
    void loginConnectionString();
    void loginFailureKeepsEntriesAndRetries();

    void waitWindowShowsAndCloses();
    void waitWindowOnlyClosesForTheWorker();
    void openReturnsLibraryTextUnaltered();

    void aboutBox();
    void aboutBoxIgnoresEsc();

    void pictures_data();
    void pictures();

    void search_data();
    void search();
    void replaceAll();
};

// The rows set where the cut lies. A last character that sorts after '.' gets a full stop:
// letters, digits, CJK, '/' (0x2F), '?' (0x3F). '.' itself and lower codes are left as they are:
// ')' 0x29, '!' 0x21, ',' 0x2C, space, CR LF. An empty message stays empty.
void TestShellDialogs::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Access denied"
                            << "Access denied.";
    QTest::newRow("digit") << "Error 208"
                           << "Error 208.";
    QTest::newRow("chinese") << QStringLiteral("连接失败") << QStringLiteral("连接失败.");
    QTest::newRow("full stop kept") << "Done."
                                    << "Done.";
    QTest::newRow("question mark sorts after") << "Why?"
                                               << "Why?.";
    QTest::newRow("slash sorts after") << "path a/b/"
                                       << "path a/b/.";
    QTest::newRow("closing parenthesis sorts before") << "(x)"
                                                      << "(x)";
    QTest::newRow("exclamation sorts before") << "Stop!"
                                              << "Stop!";
    QTest::newRow("comma sorts before") << "a,"
                                        << "a,";
    QTest::newRow("blank sorts before") << "trailing "
                                        << "trailing ";
    QTest::newRow("line break sorts before") << "line\r\n"
                                             << "line\r\n";
    QTest::newRow("empty") << ""
                           << "";
}

// Checks only the text function, so no box is shown and no watcher is needed.
void TestShellDialogs::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void TestShellDialogs::errorBoxLooks()
{
    // The watcher's timer starts here. ReportError then blocks in the box's own modal loop, where
    // the timer fires, records the box and presses OK. So every check below runs after the box is
    // gone.
    TSeenMessageBox box;
    // The angle brackets must come through as typed, with only the full stop added.
    ReportError(nullptr, std::make_exception_ptr(EDbError("Login failed for user <sa>")));
    QVERIFY(box.Seen);
    QCOMPARE(box.Title, QStringLiteral("Qorvane"));
    QCOMPARE(box.Text, QStringLiteral("Login failed for user <sa>."));
    QCOMPARE(box.Icon, QMessageBox::Critical);
}

void TestShellDialogs::silentAbortShowsNothing()
{
    // The watcher stays armed through both calls. When nothing shows, its destructor deletes the
    // timer that never fired.
    TSeenMessageBox box;
    // A box would block this call until the watcher closed it; the call returning unseen is
    // the proof that none came up.
    ReportError(nullptr, std::make_exception_ptr(EAbort()));
    // ReportErrors has to catch what the callable throws, or the test would end here. An EAbort
    // from it must stay just as silent.
    ReportErrors(nullptr, [] { throw EAbort(); });
    QVERIFY(!box.Seen);
}

// Unlike ReportError, the text gets no full stop and the box has no icon.
void TestShellDialogs::plainMessageIsTheTextAlone()
{
    TSeenMessageBox box;
    ShowPlainMessage(nullptr, QStringLiteral("Server not found"));
    QVERIFY(box.Seen);
    QCOMPARE(box.Title, QStringLiteral("Qorvane"));
    QCOMPARE(box.Text, QStringLiteral("Server not found"));
    QCOMPARE(box.Icon, QMessageBox::NoIcon);
}

void TestShellDialogs::errorsOutOfEventHandlersReachTheErrorBox()
{
    // Handlers of other parts (the object browser's) let their errors out; the application
    // object shows them and carries on.
    QPushButton failing(QStringLiteral("fail"));
    bool silent = false;
    // silent is captured by reference, so one button throws EDbError first and EAbort after the
    // flag flips.
    QObject::connect(&failing, &QPushButton::clicked, [&silent] {
        if (silent)
            throw EAbort();
        throw EDbError("Cannot open database demo");
    });
    failing.show();
    // mouseClick needs the window mapped, or the click may not reach the button.
    QVERIFY(QTest::qWaitForWindowExposed(&failing));
    {
        // The inner scope destroys this first watcher before the second one is armed. The second
        // click is then judged by a watcher that has not fired yet.
        TSeenMessageBox box;
        QTest::mouseClick(&failing, Qt::LeftButton);
        QVERIFY(box.Seen);
        QCOMPARE(box.Text, QStringLiteral("Cannot open database demo."));
        QCOMPARE(box.Icon, QMessageBox::Critical);
    }
    // An EAbort thrown from the handler must be swallowed without a box, so Seen stays false
    // below.
    silent = true;
    TSeenMessageBox box;
    QTest::mouseClick(&failing, Qt::LeftButton);
    QVERIFY(!box.Seen);
}

void TestShellDialogs::loginLayout()
{
    TConnectionMaker maker;
    TLoginFrm login(maker.Factory());
    QCOMPARE(login.windowTitle(), QStringLiteral("连接到"));
    QCOMPARE(login.size(), QSize(342, 262));

    const QList<std::pair<QString, QString>> buddies = {
        {QStringLiteral("SQL Servers(&S):"), QStringLiteral("CbxServers")},
        {QStringLiteral("登录名(&L):"), QStringLiteral("EdtUserName")},
        {QStringLiteral("密码(&P):"), QStringLiteral("EdtPassword")},
    };
    // Each caption must exist with its exact text. Its buddy, the widget its mnemonic focuses,
    // must be the named control.
    for (const auto &[text, buddy] : buddies) {
        const auto labels = login.findChildren<QLabel *>();
        const auto label = std::find_if(labels.begin(), labels.end(), [&](QLabel *l) {
            return l->text() == text;
        });
        QVERIFY2(label != labels.end(), qPrintable(text));
        QCOMPARE((*label)->buddy()->objectName(), buddy);
    }
    QCOMPARE(Child<QRadioButton>(&login, "RbWinAuth")->text(),
             QStringLiteral("Windows身份验证(&W)"));
    QCOMPARE(Child<QRadioButton>(&login, "RbSqlAuth")->text(),
             QStringLiteral("SQL Server身份验证(&Q)"));
    QCOMPARE(Child<QPushButton>(&login, "BtnOK")->text(), QStringLiteral("确定"));
    QVERIFY(Child<QPushButton>(&login, "BtnOK")->isDefault());
    QCOMPARE(Child<QPushButton>(&login, "BtnCancel")->text(), QStringLiteral("取消"));
    QCOMPARE(Child<QPushButton>(&login, "Button1")->text(), QStringLiteral("..."));

    // Tab order, with the edits enabled so that every stop takes the focus.
    Child<QRadioButton>(&login, "RbSqlAuth")->setChecked(true);
    QStringList order;
    QWidget *widget = Child<QComboBox>(&login, "CbxServers");
    do {
        // The focus chain holds every widget, including unnamed inner ones such as the combo box's
        // line edit. Only named widgets that accept Tab focus count as stops.
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->objectName().isEmpty())
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != Child<QComboBox>(&login, "CbxServers"));
    QCOMPARE(order,
             QStringList({"CbxServers",
                          "RbWinAuth",
                          "RbSqlAuth",
                          "EdtUserName",
                          "EdtPassword",
                          "BtnOK",
                          "BtnCancel",
                          "Button1"}));
}

void TestShellDialogs::loginAuthSwitch()
{
    TConnectionMaker maker;
    TLoginFrm login(maker.Factory());
    auto *user = Child<QLineEdit>(&login, "EdtUserName");
    auto *password = Child<QLineEdit>(&login, "EdtPassword");
    // Reference colours come from the dialog's own palette, so the checks hold under any style.
    // Disabled edits must use its Button colour as their base, and enabled ones its Base colour.
    const QColor grey = login.palette().color(QPalette::Button);
    const QColor white = login.palette().color(QPalette::Base);

    // Windows authentication is the default, with both edits disabled and empty.
    QVERIFY(Child<QRadioButton>(&login, "RbWinAuth")->isChecked());
    QVERIFY(!login.IsSqlServerAuth());
    for (QLineEdit *edit : {user, password}) {
        QVERIFY(!edit->isEnabled());
        QCOMPARE(edit->palette().color(QPalette::Base), grey);
        QVERIFY(edit->text().isEmpty());
    }

    Child<QRadioButton>(&login, "RbSqlAuth")->click();
    QVERIFY(login.IsSqlServerAuth());
    for (QLineEdit *edit : {user, password}) {
        QVERIFY(edit->isEnabled());
        QCOMPARE(edit->palette().color(QPalette::Base), white);
    }
    user->setText(QStringLiteral("sa"));
    password->setText(QStringLiteral("secret"));

    // Switching back disables and greys the edits again but keeps their texts.
    Child<QRadioButton>(&login, "RbWinAuth")->click();
    QVERIFY(!user->isEnabled());
    QCOMPARE(user->palette().color(QPalette::Base), grey);
    // The texts stay and are still handed to the main window.
    QCOMPARE(login.GetUserName(), std::string("sa"));
    QCOMPARE(login.GetPassword(), std::string("secret"));
}

void TestShellDialogs::loginPasswordShowsAsterisks()
{
    TConnectionMaker maker;
    TLoginFrm login(maker.Factory());
    auto *password = Child<QLineEdit>(&login, "EdtPassword");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // styleHint returns the character as an int, so the '*' is compared as its code, 42.
    QCOMPARE(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password),
             int('*'));
}

void TestShellDialogs::loginEnterPressesOk_data()
{
    QTest::addColumn<QString>("focused");
    // One row for each input control, so Return must reach the default OK button wherever the
    // focus sits.
    for (const char *name : {"CbxServers", "RbWinAuth", "RbSqlAuth", "EdtUserName", "EdtPassword"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestShellDialogs::loginEnterPressesOk()
{
    QFETCH(QString, focused);
    TConnectionMaker maker;
    TLoginFrm login(maker.Factory());
    // SQL authentication enables the edits, so they can take the focus for their rows.
    Child<QRadioButton>(&login, "RbSqlAuth")->setChecked(true);
    login.show();
    QVERIFY(QTest::qWaitForWindowExposed(&login));
    auto *target = login.findChild<QWidget *>(focused);
    QWidget *keyTarget = target;
    // An editable combo box keeps the focus in its inner line edit, so the key goes there.
    if (auto *box = qobject_cast<QComboBox *>(target))
        keyTarget = box->lineEdit();
    target->setFocus();
    QTest::keyClick(keyTarget, Qt::Key_Return);
    // Exactly one connection made means the dialog ran its connect once for the key.
    QCOMPARE(maker.Made.size(), std::size_t(1));
    QCOMPARE(login.result(), int(QDialog::Accepted));
    // The dialog keeps the very connection the factory made, not a copy.
    QCOMPARE(login.GetConnection().get(), maker.Made.front().get());
}

void TestShellDialogs::loginEscCancels()
{
    TConnectionMaker maker;
    TLoginFrm login(maker.Factory());
    login.show();
    QVERIFY(QTest::qWaitForWindowExposed(&login));
    QTest::keyClick(Child<QComboBox>(&login, "CbxServers")->lineEdit(), Qt::Key_Escape);
    QVERIFY(!login.isVisible());
    QCOMPARE(login.result(), int(QDialog::Rejected));
    // Cancel must not call the factory at all.
    QVERIFY(maker.Made.empty());
}

void TestShellDialogs::loginConnectionString_data()
{
    QTest::addColumn<bool>("sqlAuth");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");

    // Rows with an empty server, "." or "(LOCAL)" expect this machine's name in its place.
    // ".\inst", which names an instance, is expected exactly as typed.
    const std::string host = LocalComputerName();
    // Expected strings come from the same builders the rows name. The rows therefore check which
    // server, user and password the dialog hands over and in what order, not the string format.
    const auto windows = [](const std::string &server) {
        return QString::fromStdString(WindowsAuthConnectionString(server, "Qorvane"));
    };
    // The builder takes password, then user, then server. The lambda keeps that order so the rows
    // read the same way.
    const auto sql
        = [](const std::string &password, const std::string &user, const std::string &server) {
              return QString::fromStdString(
                  SqlServerAuthConnectionString(password, user, server, "Qorvane"));
          };
    // In Windows mode the typed login and password must be left out.
    QTest::newRow("windows, typed login left out") << false << "db1"
                                                   << "sa"
                                                   << "secret" << windows("db1");
    QTest::newRow("windows, empty server is this machine") << false << ""
                                                           << ""
                                                           << "" << windows(host);
    QTest::newRow("windows, dot is this machine") << false << "."
                                                  << ""
                                                  << "" << windows(host);
    QTest::newRow("windows, (LOCAL) is this machine") << false << "(LOCAL)"
                                                      << ""
                                                      << "" << windows(host);
    QTest::newRow("windows, instance kept") << false << ".\\inst"
                                            << ""
                                            << "" << windows(".\\inst");
    QTest::newRow("sql, values in order") << true << "127.0.0.1,1433"
                                          << "qtest"
                                          << "pw" << sql("pw", "qtest", "127.0.0.1,1433");
    // A password holding ';', a "Data Source=" part and a quote must come out exactly as the
    // builder produces it, so the dialog passes it through as one unsplit value.
    QTest::newRow("sql, hostile password stays one value")
        << true << "db1"
        << "sa"
        << "x;Data Source=evil;\"" << sql("x;Data Source=evil;\"", "sa", "db1");
}

void TestShellDialogs::loginConnectionString()
{
    QFETCH(bool, sqlAuth);
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, expected);

    TConnectionMaker maker;
    TLoginFrm login(maker.Factory());
    // SQL mode is chosen first so the user and password edits are enabled while the texts go in.
    Child<QRadioButton>(&login, "RbSqlAuth")->setChecked(true);
    Child<QComboBox>(&login, "CbxServers")->setEditText(server);
    Child<QLineEdit>(&login, "EdtUserName")->setText(user);
    Child<QLineEdit>(&login, "EdtPassword")->setText(password);
    // The row's mode is set last, so the Windows rows still carry user and password texts the
    // dialog must ignore.
    Child<QRadioButton>(&login, sqlAuth ? "RbSqlAuth" : "RbWinAuth")->setChecked(true);
    login.Connect();
    QCOMPARE(maker.Made.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(maker.Made.front()->GetConnectionString()), expected);
}

void TestShellDialogs::loginFailureKeepsEntriesAndRetries()
{
    TConnectionMaker maker;
    // Every connection the factory makes now fails its open with this text.
    maker.FailText = "Login failed for user 'sa'";
    TLoginFrm login(maker.Factory());
    login.show();
    Child<QRadioButton>(&login, "RbSqlAuth")->click();
    Child<QComboBox>(&login, "CbxServers")->setEditText(QStringLiteral("db1"));
    Child<QLineEdit>(&login, "EdtUserName")->setText(QStringLiteral("sa"));
    Child<QLineEdit>(&login, "EdtPassword")->setText(QStringLiteral("wrong"));

    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        // A watcher handles only one box, since its timer stops and deletes itself after the first
        // one. So each attempt needs a new watcher.
        TSeenMessageBox box;
        int waitWindowsUnderBox = -1;
        // Runs while the failure box is up, capturing how many wait windows still exist at that
        // moment.
        box.WhileShown = [&] { waitWindowsUnderBox = LiveWaitWindows(); };
        Child<QPushButton>(&login, "BtnOK")->click();
        QVERIFY(box.Seen);
        QCOMPARE(waitWindowsUnderBox, 0); // gone before the text is shown
        QCOMPARE(box.Text, QStringLiteral("Login failed for user 'sa'"));
        QCOMPARE(box.Title, QStringLiteral("Qorvane"));
        // No full stop and no icon: the library text is shown as a plain message, the same form
        // plainMessageIsTheTextAlone checks.
        QCOMPARE(box.Icon, QMessageBox::NoIcon);
        QVERIFY(login.isVisible());
        QCOMPARE(Child<QComboBox>(&login, "CbxServers")->currentText(), QStringLiteral("db1"));
        QCOMPARE(Child<QLineEdit>(&login, "EdtUserName")->text(), QStringLiteral("sa"));
        QCOMPARE(Child<QLineEdit>(&login, "EdtPassword")->text(), QStringLiteral("wrong"));
        QVERIFY(login.IsSqlServerAuth());
        // Each retry asks the factory again, so the count grows by one per attempt.
        QCOMPARE(maker.Made.size(), attempt);
        // The dialog keeps the newest connection even though its open failed.
        QCOMPARE(login.GetConnection().get(), maker.Made.back().get());
    }
    QVERIFY(maker.Made[0] != maker.Made[1]);
}

void TestShellDialogs::waitWindowShowsAndCloses()
{
    TShowCounter counter;
    // Installed on the application so the wait window's Show event is seen wherever it lands. It
    // is removed right after, so later tests are not counted.
    qApp->installEventFilter(&counter);
    auto connection = std::make_shared<TFakeConnection>();
    const TOpenResult result = OpenInBackground(connection);
    qApp->removeEventFilter(&counter);
    QVERIFY(result.Connected);
    QVERIFY(result.ErrorMessage.empty());
    QCOMPARE(counter.Shown, 1);
    // Zero means the window was destroyed, not just hidden, once OpenInBackground returned.
    QCOMPARE(LiveWaitWindows(), 0);
    // The background connect opens the connection exactly once.
    QCOMPARE(connection->OpenCount(), 1);
}

void TestShellDialogs::waitWindowOnlyClosesForTheWorker()
{
    auto connection = std::make_shared<TGatedConnection>();
    bool stayedUp = false;
    QSize size;
    bool frameless = false;
    QString caption;
    // Runs inside the wait window's modal loop while the gated Open is still blocked. It first
    // reads the window's size, frame and caption.
    WhenModal<TConnWaitFrm>([&](TConnWaitFrm *wait) {
        size = wait->size();
        frameless = wait->windowFlags().testFlag(Qt::FramelessWindowHint);
        // Keeps the last non-empty label text found, which is expected to be the caption.
        for (QLabel *label : wait->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                caption = label->text();
        }
        // close(), Esc and Alt+F4 must all be refused while the connect is still running.
        wait->close();
        QTest::keyClick(wait, Qt::Key_Escape);
        QTest::keyClick(wait, Qt::Key_F4, Qt::AltModifier);
        stayedUp = wait->isVisible();
        // Release comes last. The blocked Open can then finish, and the window must close on its
        // own.
        connection->Release();
    });
    const TOpenResult result = OpenInBackground(connection);
    QVERIFY(stayedUp);
    QVERIFY(result.Connected);
    QCOMPARE(size, QSize(327, 60));
    QVERIFY(frameless);
    QCOMPARE(caption, QStringLiteral("正在连接...请等待"));
    QCOMPARE(LiveWaitWindows(), 0);
}

void TestShellDialogs::openReturnsLibraryTextUnaltered()
{
    auto connection = std::make_shared<TGatedConnection>();
    // Releasing before the open makes Open throw at once. The result must carry the library text
    // with no full stop added, unlike the error box text.
    connection->Release("Unable to connect: Adaptive Server is unavailable or does not exist");
    const TOpenResult result = OpenInBackground(connection);
    QVERIFY(!result.Connected);
    QCOMPARE(result.ErrorMessage,
             std::string("Unable to connect: Adaptive Server is unavailable or does not exist"));
}

void TestShellDialogs::aboutBox()
{
    // The argument is the text shown in LblADOVer.
    TAboutBox about("freetds v1.3.17");
    QCOMPARE(about.windowTitle(), QStringLiteral("关于Qorvane"));
    QCOMPARE(about.size(), QSize(305, 174));
    QStringList texts;
    for (QLabel *label : about.findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    QVERIFY(texts.contains(QStringLiteral("Qorvane  ADO实现")));
    QVERIFY(texts.contains(QStringLiteral("版本 1.00")));
    QVERIFY(texts.contains(QStringLiteral("ADO版本")));
    auto *version = Child<QLabel>(&about, "LblADOVer");
    QCOMPARE(version->text(), QStringLiteral("freetds v1.3.17"));
    QVERIFY(!Child<QLabel>(&about, "ProgramIcon")->pixmap().isNull());
    auto *ok = Child<QPushButton>(&about, "OKButton");
    QCOMPARE(ok->text(), QStringLiteral("确定"));
    QVERIFY(ok->isDefault());

    // "ADO版本" and the version read as one line.
    const auto labels = about.findChildren<QLabel *>();
    // The texts check above already made sure this label exists, so dereferencing the match is
    // sound.
    const auto ado = std::find_if(labels.begin(), labels.end(), [](QLabel *l) {
        return l->text() == QStringLiteral("ADO版本");
    });
    QCOMPARE(version->y(), (*ado)->y());
    // The version label starts exactly where the caption's size hint ends, so the two read as one
    // line.
    QCOMPARE(version->x(), (*ado)->x() + (*ado)->sizeHint().width());
}

void TestShellDialogs::aboutBoxIgnoresEsc()
{
    TAboutBox about("");
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // Esc must not close the About box, yet an explicit close() must still succeed and hide it.
    QTest::keyClick(&about, Qt::Key_Escape);
    QVERIFY(about.isVisible());
    QVERIFY(about.close());
    QVERIFY(!about.isVisible());
}

void TestShellDialogs::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    for (const char *name : {"new",
                             "open",
                             "save",
                             "cut",
                             "copy",
                             "paste",
                             "find",
                             "undo",
                             "grid",
                             "parse",
                             "execute",
                             "cancel",
                             "tree",
                             "objbrowser",
                             "search-page",
                             "resultbox",
                             "connect",
                             "disconnect",
                             "disconnect-all",
                             "find-next",
                             "cascade",
                             "tile-horizontal",
                             "tile-vertical",
                             "about",
                             "save-as",
                             "print",
                             "replace"})
        QTest::newRow(name) << QStringLiteral(":/icons/%1.svg").arg(name) << QSize(16, 15);
    QTest::newRow("app16") << ":/icons/app16.svg" << QSize(16, 16);
    QTest::newRow("app32") << ":/icons/app32.svg" << QSize(32, 32);
    QTest::newRow("login") << ":/icons/login.svg" << QSize(35, 35);
    QTest::newRow("close-cross") << ":/icons/close-cross.svg" << QSize(10, 9);
    // The frame number is padded to two digits: frame 7 gives ":/wait/frame07.svg", frames 00 to
    // 29.
    for (int frame = 0; frame < 30; ++frame) {
        const QString path
            = QStringLiteral(":/wait/frame%1.svg").arg(frame, 2, 10, QLatin1Char('0'));
        QTest::newRow(qPrintable(path)) << path << QSize(32, 32);
    }
}

void TestShellDialogs::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.defaultSize(), size);
    // The image starts fully transparent, so any pixel still at alpha 0 after rendering was left
    // undrawn.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    // Something is drawn, and the background stays see-through.
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            transparent += qAlpha(image.pixel(x, y)) == 0 ? 1 : 0;
    }
    // At least one pixel stays transparent and at least one is drawn.
    QVERIFY(transparent > 0);
    QVERIFY(transparent < image.width() * image.height());
}

void TestShellDialogs::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("find");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWord");
    QTest::addColumn<bool>("down");
    QTest::addColumn<int>("foundAt"); // -1: the not-found message

    // foundAt is where the selection starts. In "whole word skips part", searching down from 1
    // passes "tab" at 0, which lies before the cursor, and "tab" inside "table" at 4. It finds 10.
    // In "down stops at the end", cursor 5 is inside the second "abc" and the search does not
    // wrap. In the Chinese row, counting characters puts the match at 6.
    QTest::newRow("down from the start")
        << "select id from t" << 0 << "from" << false << false << true << 10;
    QTest::newRow("ignores case") << "SELECT x" << 0 << "select" << false << false << true << 0;
    QTest::newRow("match case misses")
        << "SELECT x" << 0 << "select" << true << false << true << -1;
    QTest::newRow("whole word skips part")
        << "tab table tab" << 1 << "tab" << false << true << true << 10;
    QTest::newRow("down stops at the end")
        << "abc abc" << 5 << "abc" << false << false << true << -1;
    QTest::newRow("up finds the earlier")
        << "abc abc" << 4 << "abc" << false << false << false << 0;
    QTest::newRow("chinese") << QStringLiteral("查询 -- 表") << 0 << QStringLiteral("表") << false
                             << false << true << 6;
}

void TestShellDialogs::search()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QString, find);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWord);
    QFETCH(bool, down);
    QFETCH(int, foundAt);

    QStringList misses;
    // The callback collects not-found messages, so a miss is recorded instead of shown.
    TTextSearch search([&](const QString &message) { misses << message; });
    QPlainTextEdit editor(text);
    QTextCursor position = editor.textCursor();
    position.setPosition(cursor);
    editor.setTextCursor(position);
    // TTextControl wraps the editor for the search. replaceAll uses it the same way over a
    // QLineEdit.
    TTextControl control(&editor);

    TSearchOptions options;
    options.FindText = find;
    options.MatchCase = matchCase;
    options.WholeWord = wholeWord;
    options.Down = down;
    const bool found = search.FindNext(control, options);
    QCOMPARE(found, foundAt >= 0);
    if (found) {
        QCOMPARE(control.SelectionStart(), foundAt);
        // The selection must cover exactly the match, text taken from foundAt for the length of
        // the search text.
        QCOMPARE(editor.textCursor().selectedText(), text.mid(foundAt, find.size()));
        QVERIFY(misses.isEmpty());
    } else {
        // A miss gives exactly one message, with the search text in quotes.
        QCOMPARE(misses, QStringList(QStringLiteral("Text not found: \"%1\"").arg(find)));
    }
    // The search is remembered even when nothing was found.
    QVERIFY(search.HasLastSearch());
}

void TestShellDialogs::replaceAll()
{
    // Whole-word "a" in "a aa a" matches at 0 and 5 but not inside "aa". Replacing both gives "aa
    // aa aa" and a count of 2.
    TTextSearch search([](const QString &) {});
    QLineEdit edit(QStringLiteral("a aa a"));
    TTextControl control(&edit);
    TSearchOptions options;
    options.FindText = QStringLiteral("a");
    options.ReplaceText = QStringLiteral("aa");
    options.WholeWord = true;
    QCOMPARE(search.ReplaceAll(control, options), 2);
    QCOMPARE(edit.text(), QStringLiteral("aa aa aa"));
}

int main(int argc, char **argv)
{
    // Registers the compiled-in resources, so the ":/icons" and ":/wait" paths in pictures
    // resolve.
    Q_INIT_RESOURCE(qorvane_app);
    // TApplication instead of a plain one, so errors escaping event handlers reach the error box
    // as errorsOutOfEventHandlersReachTheErrorBox expects.
    TApplication application(argc, argv);
    TestShellDialogs test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_shell_dialogs.moc"
