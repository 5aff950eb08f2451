// Every statement the program builds around a name stays the statement it means, whatever the
// name holds: built once with a plain name and once with a hostile one, both must have the same
// shape once each quoted identifier and each literal is reduced to a placeholder, and the hostile
// name must come back whole out of its quotes.

#include <functional>

#include <QTest>

#include "browser/CatalogQueries.h"
#include "query/QueryWindowText.h"

namespace {
const std::string Plain = "x";
const std::string Hostile = "a]b'c\"d;e 中 文 ]]'' --";

struct TShape
{
    std::string Skeleton;
    std::vector<std::string> Values; // unquoted identifiers and literals, in order
};

// Reads [..] identifiers (]] inside) and '..' / N'..' literals ('' inside) as the server does.
TShape ShapeOf(const std::string &sql)
{
    TShape shape;
    for (std::size_t i = 0; i < sql.size();) {
        const bool national
            = (sql[i] == 'N' || sql[i] == 'n') && i + 1 < sql.size() && sql[i + 1] == '\'';
        const char open = national ? '\'' : sql[i];
        if (open != '[' && open != '\'') {
            shape.Skeleton += sql[i++];
            continue;
        }
        const char close = open == '[' ? ']' : '\'';
        std::size_t j = i + (national ? 2 : 1);
        std::string value;
        for (; j < sql.size(); ++j) {
            if (sql[j] == close) {
                if (j + 1 < sql.size() && sql[j + 1] == close) {
                    value += close;
                    ++j;
                    continue;
                }
                break;
            }
            value += sql[j];
        }
        shape.Skeleton += open == '[' ? "[#]" : "'#'";
        shape.Values.push_back(value);
        i = j + 1;
    }
    return shape;
}

using TBuilder = std::function<std::string(const std::string &)>;
} // namespace

Q_DECLARE_METATYPE(TBuilder)

class TestRelStatements : public QObject
{
    Q_OBJECT

private slots:
    void namesStayNames_data();
    void namesStayNames();
};

void TestRelStatements::namesStayNames_data()
{
    QTest::addColumn<TBuilder>("build");
    QTest::newRow("query window USE") << TBuilder(UseDatabaseStatement);
    QTest::newRow("browser USE") << TBuilder(UseDatabaseSql);
    QTest::newRow("user tables") << TBuilder(UserTablesSql);
    QTest::newRow("system tables") << TBuilder(SystemTablesSql);
    QTest::newRow("views") << TBuilder(ViewsSql);
    QTest::newRow("procedures") << TBuilder(ProceduresSql);
    QTest::newRow("functions") << TBuilder(FunctionsSql);
    QTest::newRow("user types") << TBuilder(UserTypesSql);
    QTest::newRow("table columns")
        << TBuilder([](const std::string &n) { return TableColumnsSql(n, 7); });
    QTest::newRow("table indexes")
        << TBuilder([](const std::string &n) { return TableIndexesSql(n, 7); });
    QTest::newRow("view indexes") << TBuilder(
        [](const std::string &n) { return ViewIndexesSql(n, 7); });
    QTest::newRow("constraints") << TBuilder(
        [](const std::string &n) { return ConstraintsSql(n, 7); });
    QTest::newRow("triggers") << TBuilder([](const std::string &n) { return TriggersSql(n, 7); });
    QTest::newRow("dependents") << TBuilder(
        [](const std::string &n) { return DependentsSql(n, 7); });
    QTest::newRow("dependencies") << TBuilder(
        [](const std::string &n) { return DependenciesSql(n, 7); });
    QTest::newRow("view columns: database, owner and view")
        << TBuilder([](const std::string &n) { return ViewColumnsSql(n, n, n); });
    QTest::newRow("parameters: database, owner and procedure")
        << TBuilder([](const std::string &n) { return ParametersSql(n, n, n); });
}

void TestRelStatements::namesStayNames()
{
    QFETCH(TBuilder, build);
    const TShape plain = ShapeOf(build(Plain));
    const TShape hostile = ShapeOf(build(Hostile));
    QCOMPARE(hostile.Skeleton, plain.Skeleton);
    QCOMPARE(hostile.Values.size(), plain.Values.size());
    int found = 0;
    for (std::size_t i = 0; i < plain.Values.size(); ++i) {
        if (plain.Values[i] == Plain) {
            QCOMPARE(hostile.Values[i], Hostile);
            ++found;
        } else {
            QCOMPARE(hostile.Values[i], plain.Values[i]);
        }
    }
    QVERIFY(found > 0);
}

QTEST_GUILESS_MAIN(TestRelStatements)
#include "tst_RelStatements.moc"
