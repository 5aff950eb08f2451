// The row buffer's layout and the fetch of result sets into row lists, over the scripted fake.

#include <atomic>
#include <string>

#include <QTest>

#include "FakeDb.h"
#include "results/ADOBinding.h"
#include "results/RowData.h"

namespace {
// A one-column result set of the given type and cells, fetched through the fake.
struct TFetchFixture
{
    // Each fixture owns its connection, so scripts never leak between tests.
    std::shared_ptr<TFakeConnection> Connection = std::make_shared<TFakeConnection>();
    std::unique_ptr<TDbRecordset> Recordset;

    // Scripts one result set under "q" and executes it inside the constructor. With no fields the
    // recordset comes back closed, as nothingToFetch checks.
    TFetchFixture(std::vector<TDbField> fields, std::vector<TFakeRow> rows)
    {
        TFakeBatch batch;
        batch.Results.push_back(TFakeResult::Set(std::move(fields), std::move(rows)));
        Connection->Script("q", batch);
        Recordset = Connection->Execute("q", 0);
    }
};

// Concatenates piece count times; a count of zero or less gives an empty string. It builds texts
// of known length, including multibyte UTF-8 pieces.
std::string Repeat(const std::string &piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}
} // namespace

class TestExecFetch : public QObject
{
    Q_OBJECT

private slots:
    void bindingLayout();
    void bindingWithoutColumns();
    void bindingIndexChecks();
    void unsupportedType_data();
    void unsupportedType();
    void dataSize_data();
    void dataSize();

    void cellText_data();
    void cellText();
    void unconvertibleValueStopsFetch();
    void nothingToFetch();
    void emptyResultHasNames();
    void cancelBeforeFetchKeepsFirstRow();
    void colNameBounds();
    void variantPath();
    void memoryIsCompact();
    void memoryBudgetStopsFetch();
};

void TestExecFetch::bindingLayout()
{
    // The layout can be traced from the expected offsets. Column 1 (varchar 257) has its length at
    // 8, status at 12, and a buffer of 258 bytes (257 plus one) at 16. 16 + 258 = 274, rounded to
    // 280, is where column 2 starts; its 52-byte buffer sits at 288. 288 + 52 = 340, rounded to
    // 344, is the record size. Both roundings fit a multiple of 8.
    TADOBinding binding;
    binding.AddBinding(1, adVarChar, 257, false);
    binding.AddBinding(2, adVarChar, 51, true);
    std::byte *record = binding.GetRecordBinding();

    QCOMPARE(binding.RecordSize(), 344u);
    const auto &entries = binding.Entries();
    QCOMPARE(entries.size(), std::size_t{3});
    QCOMPARE(entries[0].ulLengthOffset, 8u);
    QCOMPARE(entries[0].ulStatusOffset, 12u);
    QCOMPARE(entries[0].ulBufferOffset, 16u);
    QCOMPARE(entries[1].ulLengthOffset, 280u);
    QCOMPARE(entries[1].ulStatusOffset, 284u);
    QCOMPARE(entries[1].ulBufferOffset, 288u);
    // The last AddBinding argument sets fModify: false gives 0 and true gives -1.
    QCOMPARE(entries[0].fModify, 0);
    QCOMPARE(entries[1].fModify, -1);
    QCOMPARE(entries[2].ulOrdinal, 0u); // the terminator stays last and all zero
    QCOMPARE(entries[2].wDataType, 0);

    // GetColumnData takes a zero-based index, while AddBinding took ordinal 2. Its pointers land
    // inside the same record buffer returned above.
    const TADOColumnData second = binding.GetColumnData(1);
    QCOMPARE(reinterpret_cast<std::byte *>(second.Length), record + 280);
    QCOMPARE(reinterpret_cast<std::byte *>(second.Status), record + 284);
    QCOMPARE(reinterpret_cast<std::byte *>(second.Value), record + 288);
    QCOMPARE(second.ValueSize, std::size_t{52});
    // A second GetRecordBinding call returns the same buffer instead of laying the record out
    // again.
    QCOMPARE(binding.GetRecordBinding(), record); // laid out once

    // DbBindings lists only the real columns and leaves out the terminator. ValueSize includes the
    // extra byte, so 257 becomes 258.
    const std::vector<TDbColumnBinding> db = binding.DbBindings();
    QCOMPARE(db.size(), std::size_t{2});
    QCOMPARE(db[0].Ordinal, 1);
    QCOMPARE(db[0].ValueSize, std::size_t{258});
    QCOMPARE(reinterpret_cast<std::byte *>(db[1].Value), record + 288);
}

void TestExecFetch::bindingWithoutColumns()
{
    TADOBinding binding;
    // With no columns, the entry list still holds the terminator and the record is just the 8-byte
    // prefix. Any column index is out of range.
    QCOMPARE(binding.Entries().size(), std::size_t{1});
    binding.GetRecordBinding();
    QCOMPARE(binding.RecordSize(), 8u);
    QVERIFY_THROWS_EXCEPTION(EADOBindingException, binding.GetColumnData(0));
}

void TestExecFetch::bindingIndexChecks()
{
    TADOBinding binding;
    binding.AddBinding(1, adInteger, 0, false);
    binding.AddBinding(2, adInteger, 0, false);
    // CheckIndex throws until GetRecordBinding has laid out the record, even for an index that
    // becomes valid afterwards.
    QVERIFY_THROWS_EXCEPTION(EADOBindingException, binding.CheckIndex(0)); // not laid out yet
    binding.GetRecordBinding();
    binding.CheckIndex(1);
    // Indexes -1 and 2 are just outside the valid range 0..1, and both throw the same message.
    for (int index : {-1, 2}) {
        try {
            binding.GetColumnData(index);
            QFAIL("no exception");
        } catch (const EADOBindingException &error) {
            QCOMPARE(std::string(error.what()), std::string("CheckIndex: Index out of bound."));
        }
    }
}

void TestExecFetch::unsupportedType_data()
{
    // These are types the binding cannot lay out. GetRecordBinding throws and leaves RecordSize at
    // 0, with no partial size.
    QTest::addColumn<int>("type");
    QTest::newRow("user defined") << int(adUserDefined);
    QTest::newRow("chapter") << int(adChapter);
    QTest::newRow("empty") << int(adEmpty);
}

void TestExecFetch::unsupportedType()
{
    QFETCH(int, type);
    TADOBinding binding;
    binding.AddBinding(1, static_cast<std::uint16_t>(type), 10, false);
    try {
        binding.GetRecordBinding();
        QFAIL("no exception");
    } catch (const EADOBindingException &error) {
        QCOMPARE(std::string(error.what()), std::string("Unsupported data type."));
    }
    QCOMPARE(binding.RecordSize(), 0u);
}

// Fixed-width types ignore the size argument of 100. Varbinary uses it as is (100), char adds one
// byte (101), and wide char adds two (102).
void TestExecFetch::dataSize_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("expected");
    QTest::newRow("tinyint") << int(adUnsignedTinyInt) << 1;
    QTest::newRow("smallint") << int(adSmallInt) << 2;
    QTest::newRow("boolean") << int(adBoolean) << 4;
    QTest::newRow("bigint") << int(adBigInt) << 8;
    QTest::newRow("dbtime") << int(adDBTime) << 6;
    QTest::newRow("guid") << int(adGUID) << 16;
    QTest::newRow("numeric") << int(adNumeric) << 19;
    QTest::newRow("varbinary") << int(adVarBinary) << 100;
    QTest::newRow("char") << int(adChar) << 101;
    QTest::newRow("wchar") << int(adVarWChar) << 102;
}

void TestExecFetch::dataSize()
{
    QFETCH(int, type);
    QFETCH(int, expected);
    QCOMPARE(TADOBinding::GetDataSize(type, 100), std::size_t(expected));
    // Also pins entry 4 of the status text table to the truncation message.
    QCOMPARE(FieldStatusText[4],
             std::string_view("Variable-length data or numeric digits were truncated."));
}

void TestExecFetch::cellText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("value"); // "\x01NULL" for a NULL cell
    QTest::addColumn<QByteArray>("expected");

    // Varchar and wide-char columns keep 256 characters, counted as characters rather than bytes,
    // so 300 two-, three- or four-byte UTF-8 characters still keep 256. Other non-binary types
    // keep 50 characters. Binary prints "0x" plus two hex digits for each of the first 128 bytes,
    // so 200 bytes give 256 digits. A NULL cell and the text "NULL" print alike.
    const std::string a600 = Repeat("a", 600);
    QTest::newRow("short text") << int(adVarChar) << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("600 characters keep 256") << int(adVarChar) << QByteArray::fromStdString(a600)
                                             << QByteArray::fromStdString(a600.substr(0, 256));
    QTest::newRow("two-byte characters")
        << int(adVarWChar) << QByteArray::fromStdString(Repeat("é", 300))
        << QByteArray::fromStdString(Repeat("é", 256));
    QTest::newRow("CJK characters") << int(adWChar) << QByteArray::fromStdString(Repeat("中", 300))
                                    << QByteArray::fromStdString(Repeat("中", 256));
    QTest::newRow("four-byte characters")
        << int(adLongVarWChar) << QByteArray::fromStdString(Repeat("😀", 260))
        << QByteArray::fromStdString(Repeat("😀", 256));
    QTest::newRow("other types keep 50")
        << int(adVariant) << QByteArray::fromStdString(Repeat("7", 80))
        << QByteArray::fromStdString(Repeat("7", 50));
    QTest::newRow("other types count characters")
        << int(adVariant) << QByteArray::fromStdString(Repeat("中", 60))
        << QByteArray::fromStdString(Repeat("中", 50));
    QTest::newRow("binary 200 bytes")
        << int(adVarBinary) << QByteArray(200, '\xAB')
        << QByteArray("0x") + QByteArray::fromStdString(Repeat("AB", 128));
    QTest::newRow("empty binary") << int(adBinary) << QByteArray("") << QByteArray("0x");
    QTest::newRow("NULL") << int(adInteger) << QByteArray("\x01NULL") << QByteArray("NULL");
    QTest::newRow("the text NULL") << int(adChar) << QByteArray("NULL") << QByteArray("NULL");
    QTest::newRow("empty text") << int(adVarChar) << QByteArray("") << QByteArray("");
}

void TestExecFetch::cellText()
{
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    // The sentinel value selects a NULL cell; any other value is passed as text.
    const TFakeCell cell
        = value == "\x01NULL" ? TFakeCell(nullptr) : TFakeCell(value.toStdString());
    // A second row "x" is fetched too, but only row 0, column 0 is checked.
    TFetchFixture fixture({TFakeResult::Column("c", type)}, {{cell}, {"x"}});

    TRowDataList list;
    QVERIFY(list.LoadFromRecordset(fixture.Recordset.get(), nullptr));
    QCOMPARE(list.RowCount(), 2);
    QCOMPARE(QByteArray::fromStdString(std::string(list.CellText(0, 0))), expected);
}

void TestExecFetch::unconvertibleValueStopsFetch()
{
    // The third row's second cell cannot be converted, so the fetch throws partway through the
    // set.
    TFetchFixture fixture({TFakeResult::Column("a", adInteger), TFakeResult::Column("b", adInteger)},
                          {{"1", "2"}, {"3", "4"}, {"5", TFakeCell::Unconvertible()}, {"7", "8"}});
    TRowDataList list;
    try {
        list.LoadFromRecordset(fixture.Recordset.get(), nullptr);
        QFAIL("no exception");
    } catch (const ERowDataError &error) {
        QCOMPARE(std::string(error.what()), std::string("Dunmere: get field data error."));
    }
    // The two rows read before the failing row stay in the list, and the last of them is complete.
    QCOMPARE(list.RowCount(), 2);
    QCOMPARE(list.CellText(1, 1), std::string_view("4"));
}

void TestExecFetch::nothingToFetch()
{
    TRowDataList list;
    // A null recordset counts as success and leaves the list with no columns.
    QVERIFY(list.LoadFromRecordset(nullptr, nullptr));
    QCOMPARE(list.ColCount(), 0);

    // With no fields the recordset is closed; loading it also succeeds and leaves the list empty.
    TFetchFixture fixture({}, {}); // a result that returns no rows
    QVERIFY(!fixture.Recordset->IsOpen());
    QVERIFY(list.LoadFromRecordset(fixture.Recordset.get(), nullptr));
    QCOMPARE(list.ColCount(), 0);
    QCOMPARE(list.RowCount(), 0);
}

void TestExecFetch::emptyResultHasNames()
{
    // A result with columns but no rows still yields column names, and an unnamed column yields an
    // empty name.
    TFetchFixture fixture({TFakeResult::Column("id", adInteger), TFakeResult::Column("", adVarChar)},
                          {});
    TRowDataList list;
    QVERIFY(list.LoadFromRecordset(fixture.Recordset.get(), nullptr));
    QCOMPARE(list.ColCount(), 2);
    QCOMPARE(list.RowCount(), 0);
    QCOMPARE(list.GetColName(0), std::string("id"));
    QCOMPARE(list.GetColName(1), std::string());
}

void TestExecFetch::cancelBeforeFetchKeepsFirstRow()
{
    TFetchFixture fixture({TFakeResult::Column("id", adInteger)}, {{"1"}, {"2"}, {"3"}});
    // The cancel flag is already set when loading starts, yet the first row is read before the
    // fetch stops. The false return marks the stop, and StoppedByBudget stays false because memory
    // did not cause it.
    std::atomic<bool> cancelled{true};
    TRowDataList list;
    QVERIFY(!list.LoadFromRecordset(fixture.Recordset.get(), &cancelled));
    QCOMPARE(list.RowCount(), 1);
    QVERIFY(!list.StoppedByBudget());
}

void TestExecFetch::colNameBounds()
{
    TFetchFixture fixture({TFakeResult::Column("id", adInteger)}, {});
    TRowDataList list;
    list.LoadFromRecordset(fixture.Recordset.get(), nullptr);
    // Index -1 (one below) and index 1 (one past the single column) both throw std::out_of_range.
    for (int index : {-1, 1}) {
        try {
            list.GetColName(index);
            QFAIL("no exception");
        } catch (const std::out_of_range &error) {
            QCOMPARE(std::string(error.what()), std::string("Index out of bound."));
        }
    }
}

// LoadByVariant keeps the full 600-character text with no 256 cap, shows a binary cell as (Blob),
// and shows a NULL as NULL.
void TestExecFetch::variantPath()
{
    const std::string long600 = Repeat("x", 600);
    TFetchFixture fixture({TFakeResult::Column("t", adVarChar),
                           TFakeResult::Column("b", adVarBinary),
                           TFakeResult::Column("n", adInteger)},
                          {{long600, "\x01\x02", nullptr}});
    TRowDataList list;
    QVERIFY(list.LoadByVariant(fixture.Recordset.get(), nullptr));
    QCOMPARE(list.RowCount(), 1);
    QCOMPARE(list.CellText(0, 0), std::string_view(long600));
    QCOMPARE(list.CellText(0, 1), std::string_view("(Blob)"));
    QCOMPARE(list.CellText(0, 2), std::string_view("NULL"));
}

// 20000 rows of five columns, with a NULL in every row, check that storage grows only by the text
// plus a fixed cost per cell and per row.
void TestExecFetch::memoryIsCompact()
{
    std::vector<TFakeRow> rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back({std::to_string(i),
                        "name " + std::to_string(i),
                        nullptr,
                        "2026-01-01 00:00:00.000",
                        "1.5"});
    TFetchFixture fixture({TFakeResult::Column("a", adInteger),
                           TFakeResult::Column("b", adVarChar),
                           TFakeResult::Column("c", adVarChar),
                           TFakeResult::Column("d", adDBTimeStamp),
                           TFakeResult::Column("e", adDouble)},
                          rows);
    TRowDataList list;
    QVERIFY(list.LoadFromRecordset(fixture.Recordset.get(), nullptr));
    QCOMPARE(list.RowCount(), 20000);
    QCOMPARE(list.CellText(19999, 1), std::string_view("name 19999"));
    QCOMPARE(list.CellText(12345, 2), std::string_view("NULL"));
    // The allowed overhead is 8 bytes per cell (8 × 5 × 20000 = 800000) plus 32 per row (32 ×
    // 20000 = 640000), added to TextBytes, with 20% slack. MemoryBytes must stay within that
    // bound.
    const double bound = 1.2 * (double(list.TextBytes()) + 8.0 * 5 * 20000 + 32.0 * 20000);
    QVERIFY2(double(list.MemoryBytes()) <= bound,
             qPrintable(QString("%1 bytes > %2").arg(list.MemoryBytes()).arg(bound)));
}

void TestExecFetch::memoryBudgetStopsFetch()
{
    // 5000 rows of 250-byte text run against a budget of 1 byte. The first row is kept, then the
    // budget stops the fetch: LoadFromRecordset returns false and StoppedByBudget is set.
    std::vector<TFakeRow> rows(5000, TFakeRow{TFakeCell(Repeat("z", 250))});
    TFetchFixture fixture({TFakeResult::Column("a", adVarChar)}, rows);
    TRowDataList list;
    QVERIFY(!list.LoadFromRecordset(fixture.Recordset.get(), nullptr, 1));
    QVERIFY(list.StoppedByBudget());
    QCOMPARE(list.RowCount(), 1);
}

QTEST_GUILESS_MAIN(TestExecFetch)
#include "tst_ExecFetch.moc"
