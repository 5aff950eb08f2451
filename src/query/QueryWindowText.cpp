/*
 * Builds the fixed texts a query window shows or sends: its caption, untitled names, questions,
 * the statement that switches databases, and the result pane height.
 */
#include "query/QueryWindowText.h"

#include <cmath>

QString QueryCaption(const QString &server,
                     const QString &database,
                     const QString &login,
                     const QString &fileName)
{
    // The four-argument arg fills %1 to %4 in one pass, so a '%' inside a server or file name is
    // not substituted again.
    return QStringLiteral("查询 -- %1.%2.%3 -- %4").arg(server, database, login, fileName);
}

QString UntitledName(int number)
{
    return QStringLiteral("无标题%1").arg(number);
}

QString CancelQueryQuestion()
{
    return QStringLiteral("是否要取消此次查询?");
}

QString UncommittedTransactionsQuestion()
{
    return QStringLiteral("有未提交的事务。\r\n\r\n是否希望在关闭窗口之前提交这些事务？");
}

QString SaveChangesQuestion(const QString &fileName)
{
    return QStringLiteral("%1 中的文本已经修改\r\n\r\n是否保存更改?").arg(fileName);
}

// Doubles each ']' so the name cannot close the brackets early: "a]b" becomes "use [a]]b]".
std::string UseDatabaseStatement(const std::string &database)
{
    std::string statement = "use [";
    for (char ch : database) {
        statement += ch;
        if (ch == ']')
            statement += ']';
    }
    statement += ']';
    return statement;
}

// 401 * 0.5 = 200.5 gives 200, while 403 * 0.5 = 201.5 gives 202.
int ResultPaneHeight(int mainHeight, double ratio)
{
    // The default rounding mode rounds halves to the even neighbour.
    return static_cast<int>(std::nearbyint(mainHeight * ratio));
}
