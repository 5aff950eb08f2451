// The fake connection behaves as the tests above the data-access interface rely on.

#include <thread>

#include <QtTest>

#include "FakeDb.h"
#include "db/DbText.h"

class TestFakeDb : public QObject
{
    Q_OBJECT

private slots:
    void ScriptedResultsAndMessagesComeInOrder();
    void BoundValuesFollowTheRealRules();
    void CancelReleasesABlockedExecute();
    void CancelEndsBlockedRows();
    void LostConnectionClosesAndReportsNumber11();
};

// A scripted batch maps a command text to messages and results. Executing that text returns the
// results as a chain of recordsets, while the messages wait on the connection until
// TakePendingMessages collects them.
void TestFakeDb::ScriptedResultsAndMessagesComeInOrder()
{
    auto conn = std::make_shared<TFakeConnection>();
    TFakeBatch batch;
    batch.Messages.push_back(TFakeConnection::ServerMessage(0, 0, "first"));
    batch.Results.push_back(
        TFakeResult::Set({TFakeResult::Column("id", adInteger)}, {{"1"}, {nullptr}}));
    batch.Results.push_back(TFakeResult::Count(3));
    // A message attached to a result is queued after the batch-level message, so the order is
    // first, then second.
    batch.Results.back().Messages.push_back(TFakeConnection::ServerMessage(0, 0, "second"));
    conn->Script("select 1\r\n", batch);

    auto command = conn->CreateCommand();
    command->SetCommandText("select 1\r\n");
    std::unique_ptr<TDbRecordset> rs;
    long affected = 0;
    QCOMPARE(command->Execute(&rs, &affected), DB_OK);
    QVERIFY(rs->IsOpen());
    // Field lookup ignores letter case, so the column named id is found as ID.
    QCOMPARE(rs->FieldIndex("ID"), 0);
    QCOMPARE(rs->Value(0).AsString(), std::string("1"));
    rs->MoveNext();
    QVERIFY(rs->Value(0).IsNull());
    rs->MoveNext();
    QVERIFY(rs->Eof());
    std::unique_ptr<TDbRecordset> next;
    QCOMPARE(rs->NextRecordset(&next, &affected), DB_OK);
    // A Count result gives a recordset that is not open and puts its row count in affected. Asking
    // past the last result returns DB_OK and leaves the pointer empty.
    QVERIFY(next && !next->IsOpen());
    QCOMPARE(affected, 3L);
    std::unique_ptr<TDbRecordset> none;
    QCOMPARE(next->NextRecordset(&none, &affected), DB_OK);
    QVERIFY(!none);

    const auto messages = conn->TakePendingMessages();
    QCOMPARE(messages.size(), std::size_t(2));
    QCOMPARE(messages[0].Text, std::string("first"));
    QCOMPARE(messages[1].Text, std::string("second"));
    // Taking the messages empties the queue.
    QVERIFY(conn->TakePendingMessages().empty());
    QCOMPARE(conn->ExecutedTexts(), std::vector<std::string>{"select 1\r\n"});
}

// Bound values follow the rules tested for StoreBoundText. Text is cut on a character boundary
// with room left for a NUL, and binary comes out as upper-case hex digits. A NULL cell reports
// bsNull, and an unconvertible cell reports bsCannotConvert with length 0.
void TestFakeDb::BoundValuesFollowTheRealRules()
{
    auto conn = std::make_shared<TFakeConnection>();
    TFakeBatch batch;
    batch.Results.push_back(TFakeResult::Set({TFakeResult::Column("t", adVarWChar),
                                              TFakeResult::Column("b", adVarBinary)},
                                             {{"中文ab", std::string("\x01\xAB", 2)},
                                              {nullptr, TFakeCell::Unconvertible()}}));
    conn->Script("q", batch);
    auto rs = conn->Execute("q", adOptionUnspecified);

    char text[6];
    // Eight bytes hold the four hex digits of the two bytes plus the NUL.
    char hex[8];
    std::uint32_t lengths[2] = {};
    std::uint32_t statuses[2] = {};
    rs->Bind({{1, text, sizeof text, &lengths[0], &statuses[0]},
              {2, hex, sizeof hex, &lengths[1], &statuses[1]}});
    // Five bytes of room: one whole Chinese character (3 bytes) fits, the second does not.
    QCOMPARE(std::string(text), std::string("中"));
    QCOMPARE(lengths[0], 3u);
    QCOMPARE(statuses[0], bsTruncated);
    QCOMPARE(std::string(hex), std::string("01AB"));
    QCOMPARE(statuses[1], bsOk);
    rs->MoveNext();
    QCOMPARE(statuses[0], bsNull);
    QCOMPARE(statuses[1], bsCannotConvert);
    QCOMPARE(lengths[1], 0u);
}

// With BlockInExecute set, the worker's Execute waits inside the fake until Cancel is called.
// WaitUntilBlocked makes the main thread cancel only once the worker is waiting; otherwise Cancel
// could come before Execute.
void TestFakeDb::CancelReleasesABlockedExecute()
{
    auto conn = std::make_shared<TFakeConnection>();
    TFakeBatch batch;
    batch.BlockInExecute = true;
    conn->Script("waitfor", batch);
    auto command = conn->CreateCommand();
    command->SetCommandText("waitfor");
    TDbResult code = DB_OK;
    std::thread worker([&] {
        std::unique_ptr<TDbRecordset> rs;
        code = command->Execute(&rs, nullptr);
    });
    conn->WaitUntilBlocked();
    command->Cancel();
    worker.join();
    QVERIFY(IsCancelledResult(code));
    std::unique_ptr<TDbRecordset> rs;
    // The cancel stays in force, so a later Execute on the same command also reports cancellation.
    QVERIFY(IsCancelledResult(command->Execute(&rs, nullptr)));
}

void TestFakeDb::CancelEndsBlockedRows()
{
    auto conn = std::make_shared<TFakeConnection>();
    TFakeBatch batch;
    batch.Results.push_back(
        TFakeResult::Set({TFakeResult::Column("n", adInteger)}, {{"1"}, {"2"}, {"3"}}));
    // BlockAtRow = 1 makes the fake wait when moving past the first row. The worker therefore
    // counts exactly one row before Cancel ends the rows.
    batch.Results.back().BlockAtRow = 1;
    conn->Script("rows", batch);
    auto command = conn->CreateCommand();
    command->SetCommandText("rows");
    std::unique_ptr<TDbRecordset> rs;
    QCOMPARE(command->Execute(&rs, nullptr), DB_OK);
    int seen = 0;
    std::thread worker([&] {
        while (!rs->Eof()) {
            ++seen;
            rs->MoveNext();
        }
    });
    conn->WaitUntilBlocked();
    command->Cancel();
    worker.join();
    QCOMPARE(seen, 1);
    std::unique_ptr<TDbRecordset> next;
    // After the cancel, moving to the next result also reports cancellation.
    QVERIFY(IsCancelledResult(rs->NextRecordset(&next, nullptr)));
}

// LoseConnection makes the execute return a negative result, close the connection and queue one
// message with number 11. Open then reopens the connection.
void TestFakeDb::LostConnectionClosesAndReportsNumber11()
{
    auto conn = std::make_shared<TFakeConnection>();
    TFakeBatch batch;
    batch.LoseConnection = true;
    conn->Script("boom", batch);
    std::unique_ptr<TDbRecordset> rs;
    QVERIFY(conn->ExecuteChecked("boom", 0, &rs) < 0);
    QVERIFY(!conn->IsOpen());
    const auto messages = conn->TakePendingMessages();
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].Number, 11);
    conn->Open();
    QVERIFY(conn->IsOpen());
}

QTEST_GUILESS_MAIN(TestFakeDb)
#include "tst_FakeDb.moc"
