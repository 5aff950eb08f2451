// Giving a result grid its rows: SetRowData plus the first paint, for a small and a very
// large result. The grid samples only the rows on screen, so both should cost about the same.
//
//   qorvane-bench-grid [ROWS...]        (default: 100 10000 1000000)

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include "db/DbText.h"
#include "results/DataGrid.h"
#include "results/RowData.h"

namespace {

// A result of generated rows with three columns (id, name, amount), read through the bound
// path like a server's result.
class TGeneratedRows final : public TDbRecordset
{
public:
    // The rows are never stored: every value is computed from FRow when asked for, so any row
    // count costs the same memory.
    explicit TGeneratedRows(long rows)
        : FRows(rows)
    {
        FFields.push_back({"id", adInteger, 4, 10, 0, 0});
        FFields.push_back({"name", adVarWChar, 40, 0, 0, adFldIsNullable});
        FFields.push_back({"amount", adNumeric, 19, 12, 2, 0});
    }

    bool IsOpen() const override { return true; }
    int FieldCount() const override { return static_cast<int>(FFields.size()); }
    const TDbField &Field(int index) const override { return FFields.at(index); }
    int FieldIndex(const std::string &name) const override
    {
        for (std::size_t i = 0; i < FFields.size(); ++i)
            if (FFields[i].Name == name)
                return static_cast<int>(i);
        return -1;
    }
    // FRow counts up from 0, so with 0 rows the recordset is at its end from the start.
    bool Eof() const override { return FRow >= FRows; }
    void MoveNext() override
    {
        // Moving on refills the bound buffers, so the reader sees the new row's values in them;
        // once past the end Fill leaves them unchanged.
        ++FRow;
        Fill();
    }
    // An unbound read builds the text again on each call.
    TDbValue Value(int index) const override { return {TDbValue::vkText, Text(index)}; }
    void Bind(const std::vector<TDbColumnBinding> &bindings) override
    {
        // The current row is filled as soon as the bindings arrive, so the first row is in the
        // buffers before any MoveNext.
        FBindings = bindings;
        Fill();
    }
    TDbResult NextRecordset(std::unique_ptr<TDbRecordset> *next, long *recordsAffected) override
    {
        // There is only one result: the next recordset comes back empty, and the affected count is
        // -1.
        next->reset();
        if (recordsAffected != nullptr)
            *recordsAffected = -1;
        return DB_OK;
    }

private:
    std::string Text(int col) const
    {
        // E.g. FRow 1234 gives id "1235", name "客户 237 customer" (1234 % 997 is 237) and amount
        // "1234.74" (10 + 1234 % 90 is 74). The name mixes multi-byte and ASCII text.
        switch (col) {
        case 0:
            return std::to_string(FRow + 1);
        case 1:
            return "客户 " + std::to_string(FRow % 997) + " customer";
        default:
            return std::to_string(FRow % 100000) + "." + std::to_string(10 + FRow % 90);
        }
    }

    void Fill()
    {
        if (Eof())
            return;
        for (const TDbColumnBinding &binding : FBindings) {
            // Ordinal is 1-based. The copy is cut to ValueSize - 1 bytes to leave room for the
            // terminating null, and Length reports the bytes copied.
            const std::string text = Text(binding.Ordinal - 1);
            const std::size_t length = std::min(text.size(), binding.ValueSize - 1);
            std::memcpy(binding.Value, text.data(), length);
            binding.Value[length] = '\0';
            *binding.Length = static_cast<std::uint32_t>(length);
            *binding.Status = bsOk;
        }
    }

    std::vector<TDbField> FFields;
    std::vector<TDbColumnBinding> FBindings;
    long FRows;
    long FRow = 0;
};

std::unique_ptr<TRowDataList> MakeList(long rows)
{
    // The recordset lives only for the load. The cancel flag stays false, so every row is read.
    TGeneratedRows recordset(rows);
    auto list = std::make_unique<TRowDataList>();
    const std::atomic<bool> cancel{false};
    list->LoadFromRecordset(&recordset, &cancel);
    return list;
}

struct TTimes
{
    double SetRowData = 0; // milliseconds
    double FirstPaint = 0;
};

// SetRowData and the first paint of a grid the size of a result page.
TTimes GiveAndPaint(std::unique_ptr<TRowDataList> list)
{
    // The grid is shown and its pending events handled before the timer starts, so setting up the
    // window is not measured.
    TDataGrid grid;
    grid.resize(800, 600);
    grid.show();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    grid.SetRowData(std::move(list));
    TTimes times;
    times.SetRowData = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const QPixmap painted = grid.grab();
    // The timer keeps running through grab, which forces a paint; the first paint is what it adds
    // after SetRowData.
    times.FirstPaint = static_cast<double>(timer.nsecsElapsed()) / 1e6 - times.SetRowData;
    if (painted.isNull())
        std::fprintf(stderr, "nothing painted\n");
    return times;
}

double Median(std::vector<double> values)
{
    // Takes a copy and needs at least one value. With 7 values it returns the 4th smallest; with
    // an even count, the upper of the two middle values.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Defaults to the offscreen platform so the bench runs without a display, but keeps a platform
    // the caller has set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::stol(argv[i]));
    if (sizes.empty())
        sizes = {100, 10000, 1000000};

    // Seven runs, so each median is the 4th of the sorted times.
    constexpr int Runs = 7;
    std::printf("medians of %d runs, milliseconds\n", Runs);
    std::printf("%10s  %12s  %12s  %12s  %12s\n",
                "rows",
                "SetRowData",
                "first paint",
                "total",
                "best total");
    for (const long rows : sizes) {
        std::vector<double> set;
        std::vector<double> paint;
        std::vector<double> total;
        for (int run = 0; run < Runs; ++run) {
            // MakeList runs before GiveAndPaint starts its timer, so loading the rows is not in
            // the times.
            const TTimes times = GiveAndPaint(MakeList(rows));
            set.push_back(times.SetRowData);
            paint.push_back(times.FirstPaint);
            total.push_back(times.SetRowData + times.FirstPaint);
        }
        std::printf("%10ld  %12.2f  %12.2f  %12.2f  %12.2f\n",
                    rows,
                    Median(set),
                    Median(paint),
                    Median(total),
                    *std::min_element(total.begin(), total.end()));
    }
    return 0;
}
