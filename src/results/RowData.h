#pragma once

// One fetched result set held in memory as display text: column names and, per row, one text per
// column. Filled once on the execution thread, then handed to the UI thread, which only reads.
//
// Memory is kept compact for large results: the cell texts live back to back in large chunks, a
// cell is an 8-byte (offset, length) pair into its row's chunk, and a row costs one 4-byte chunk
// number. After a fetch the last chunk and cell block are trimmed to what they hold.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/DbAccess.h"

// A fetch that cannot turn a value into text ("Dunmere: get field data error.",
// "Row:%d, Field:%d, Len: %d, Stat: %d").
class ERowDataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TRowDataList
{
public:
    // Most characters (UTF-8 characters, never one cut in two) kept of a cell: the character
    // and binary column group, and every other type.
    static constexpr int CharLimit = 256;
    static constexpr int OtherLimit = 50;
    // Bytes of the bound value areas: one character more than kept, at up to 4 bytes each.
    static constexpr int CharBindSize = (CharLimit + 1) * 4;
    static constexpr int OtherBindSize = (OtherLimit + 1) * 4;
    static constexpr std::size_t NoMemoryBudget = std::numeric_limits<std::size_t>::max();

    TRowDataList();
    ~TRowDataList();
    TRowDataList(const TRowDataList &) = delete;
    TRowDataList &operator=(const TRowDataList &) = delete;

    // Fills the list from a result, always by the bound path. True: read to the end, or nothing
    // to read (no result, or one that returns no rows). False: stopped after a stored row because
    // *cancelFlag was set or because the list's memory passed memoryBudget (StoppedByBudget);
    // the rows read stay. Failures (EDbError, ERowDataError) are raised; the row being filled is
    // discarded and the rows before it stay.
    bool LoadFromRecordset(TDbRecordset *recordset,
                           const std::atomic<bool> *cancelFlag,
                           std::size_t memoryBudget = NoMemoryBudget);
    // The bound path: every column converted to text by the library into one row buffer; the
    // limits above, "NULL", and "0x" before the upper-case digits of binary columns.
    bool LoadByBinding(TDbRecordset *recordset,
                       const std::atomic<bool> *cancelFlag,
                       std::size_t memoryBudget = NoMemoryBudget);
    // The per-value path: NULL reads "NULL", a binary value "(Blob)", text as it is, unlimited.
    bool LoadByVariant(TDbRecordset *recordset,
                       const std::atomic<bool> *cancelFlag,
                       std::size_t memoryBudget = NoMemoryBudget);

    // Drops every row; the column names stay.
    void ClearRows();

    int ColCount() const { return FColCount; }
    int RowCount() const { return static_cast<int>(FRowChunks.size()); }
    // Throws std::out_of_range("Index out of bound.") unless 0 <= index < ColCount().
    const std::string &GetColName(int index) const;
    // The text of a cell, valid while the list lives. Not range-checked: callers iterate the
    // counts.
    std::string_view CellText(int row, int col) const;

    // True when the last fetch stopped because the memory budget was passed.
    bool StoppedByBudget() const { return FStoppedByBudget; }
    // Bytes the rows hold (text chunks, cell blocks, row table), and the cell texts among them.
    std::size_t MemoryBytes() const;
    std::size_t TextBytes() const { return FTextBytes; }

private:
    struct TCell
    {
        std::uint32_t Offset; // into the row's text chunk
        std::uint32_t Length;
    };
    struct TChunk
    {
        std::unique_ptr<char[]> Data;
        std::size_t Size = 0;
        std::size_t Used = 0;
    };
    class TRowFetch;

    // ClearRows and read the columns; false when there is nothing to read.
    bool StartLoad(TDbRecordset *recordset);
    // A row is built in place: NewRow reserves maxBytes of text room, AddCell stores the cells
    // in column order, CommitRow keeps the row and FreeRow drops it.
    void NewRow(std::size_t maxBytes);
    char *CellBuffer() const;
    void AddCell(std::size_t length);
    void AddCell(std::string_view text);
    void CommitRow();
    void FreeRow();
    // After each stored row: whether the load stops (cancelled, or over budget).
    bool MustStop(const std::atomic<bool> *cancelFlag, std::size_t memoryBudget);
    void Trim();

    int FColCount = 0;
    std::vector<std::string> FColNames;

    std::vector<TChunk> FChunks;
    std::vector<std::unique_ptr<TCell[]>> FCellBlocks;
    std::vector<std::uint32_t> FRowChunks; // per row: the chunk holding its texts
    std::size_t FCellCount = 0;
    std::size_t FTextBytes = 0;
    std::size_t FChunkBytes = 0;
    std::size_t FBlockBytes = 0;
    bool FStoppedByBudget = false;

    // The row being built: its cells so far and where its texts start in the last chunk.
    std::size_t FRowCells = 0;
    std::size_t FRowStart = 0;
};
