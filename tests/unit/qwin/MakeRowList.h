#pragma once

// Row lists for grid tests, fetched from the scripted fake the way the execution thread
// fetches them; every column is varchar.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FakeDb.h"
#include "results/RowData.h"

inline std::unique_ptr<TRowDataList> MakeRowList(const std::vector<std::string> &names,
                                                 const std::vector<std::vector<std::string>> &rows)
{
    std::vector<TDbField> fields;
    for (const std::string &name : names)
        fields.push_back(TFakeResult::Column(name, adVarChar, 8000));
    std::vector<TFakeRow> fakeRows;
    for (const auto &row : rows)
        fakeRows.emplace_back(row.begin(), row.end());
    auto connection = std::make_shared<TFakeConnection>();
    TFakeBatch batch;
    batch.Results.push_back(TFakeResult::Set(fields, fakeRows));
    connection->Script("rows", batch);
    const std::unique_ptr<TDbRecordset> recordset
        = connection->Execute("rows", adOptionUnspecified);
    auto list = std::make_unique<TRowDataList>();
    const std::atomic<bool> cancel{false};
    list->LoadFromRecordset(recordset.get(), &cancel);
    return list;
}
