#pragma once

// One fetched result set held in memory as display text: column names and, per row, one text per
// column. Filled once on the execution thread, then handed to the UI thread, which only reads.
//
// Memory is kept compact for large results: the cell texts live back to back in large chunks, a
// cell is an 8-byte (offset, length) pair into its row's chunk, and a row costs one 4-byte chunk
// number. After a fetch the chunks are trimmed to what they hold.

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
    // Bytes of the bound value areas: one character more than kept, at up to 4 bytes each, so a
    // cut value is always recognisable as too long.
    static constexpr int CharBindSize = (CharLimit + 1) * 4;
    static constexpr int OtherBindSize = (OtherLimit + 1) * 4;
    static constexpr std::size_t NoMemoryBudget = std::numeric_limits<std::size_t>::max();

    TRowDataList();
    ~TRowDataList();
    TRowDataList(const TRowDataList &) = delete;
    TRowDataList &operator=(const TRowDataList &) = delete;

    // Fills the list from a result. True: read to the end (or nothing to read: no result, or one
    // that returns no rows). False: stopped after a stored row because *cancelFlag was set or
    // because the list's memory passed memoryBudget (see StoppedByBudget); the rows read stay.
    // Failures (data access, ERowDataError) are raised; the row being filled is discarded.
    // Always takes the bound path.
    bool LoadFromRecordset(TDbRecordset *recordset,
                           const std::atomic<bool> *cancelFlag,
                           std::size_t memoryBudget = NoMemoryBudget);
    // The bound path: every column converted to text by the library into one row buffer.
    bool LoadByBinding(TDbRecordset &recordset,
                       const std::atomic<bool> *cancelFlag,
                       std::size_t memoryBudget = NoMemoryBudget);
    // The per-value path: NULL reads "NULL", a binary value "(Blob)", text as it is, unlimited.
    bool LoadByVariant(TDbRecordset &recordset,
                       const std::atomic<bool> *cancelFlag,
                       std::size_t memoryBudget = NoMemoryBudget);

    // Drops every row; the column names stay.
    void ClearRows();

    int ColCount() const { return FColCount; }
    int RowCount() const { return static_cast<int>(FRowChunks.size()); }
    // Throws std::out_of_range("Index out of bound.") unless 0 <= index < ColCount().
    const std::string &GetColName(int index) const;
    // The text of a cell; valid while the list lives. No range check (callers iterate the
    // counts).
    std::string_view CellText(int row, int col) const;

    // True when the last fetch stopped because the memory budget was passed.
    bool StoppedByBudget() const { return FStoppedByBudget; }
    // Bytes held by the list's rows (chunks, cell and row tables), and the texts among them.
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

    void ReadColumns(TDbRecordset &recordset);
    // Starts a row whose texts take at most maxBytes; the cells follow with AddCell, then
    // CommitRow stores it, or FreeRow drops it.
    void NewRow(std::size_t maxBytes);
    // Reserves room for a cell of at most maxBytes at the end of the row being built.
    char *CellBuffer();
    void AddCell(std::size_t length);
    void AddCell(std::string_view text);
    void CommitRow();
    void FreeRow();
    TCell *CellSlot(std::size_t index) const;
    // Stops the load after a stored row: cancelled, or over budget.
    bool MustStop(const std::atomic<bool> *cancelFlag, std::size_t memoryBudget);
    void Trim();

    int FColCount = 0;
    std::vector<std::string> FColNames;

    std::vector<TChunk> FChunks;
    std::vector<std::unique_ptr<TCell[]>> FCellBlocks; // CellsPerBlock cells each
    std::size_t FCellBlockSize = 0;                    // cells in the last block (trimmed)
    std::vector<std::uint32_t> FRowChunks;             // per row: its text chunk
    std::size_t FCellCount = 0;                        // stored cells
    std::size_t FTextBytes = 0;
    bool FStoppedByBudget = false;

    // The row being built.
    std::size_t FRowCells = 0;
    std::size_t FRowStart = 0; // its first byte in the last chunk
};
