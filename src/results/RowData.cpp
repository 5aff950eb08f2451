/*
 * Holds one fetched result set as UTF-8 display text: the cell texts sit back to back in large
 * byte chunks, each cell is an (offset, length) pair in fixed blocks of 16384 cells, and each row
 * records the chunk that holds its texts. A load calls StartLoad, then for each row NewRow to
 * reserve worst-case room in the last chunk, AddCell once per column in column order, and
 * CommitRow, or FreeRow when storing fails. MustStop then checks cancellation and the memory
 * budget before the recordset moves on. TRowFetch turns every column into bound character text,
 * while LoadByVariant copies each value's own text. Trim then shrinks the last chunk and cell
 * block to their used size.
 */
#include "results/RowData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "results/ADOBinding.h"

namespace {
// Text chunks of at least 1 MiB keep the allocations few; a row never spans two chunks.
constexpr std::size_t MinChunkSize = std::size_t{1} << 20;
// Caps only the sixteen-row growth in NewRow; a single row larger than this still gets a chunk of
// its own size.
constexpr std::size_t MaxChunkSize = std::size_t{64} << 20;
// Cell index i lives in block i >> 14 at slot i & 16383. Fixed-size blocks mean that adding cells
// never moves the cells already stored.
constexpr std::size_t CellBlockShift = 14;
constexpr std::size_t CellsPerBlock = std::size_t{1} << CellBlockShift;
constexpr std::string_view NullText = "NULL";
constexpr std::string_view BinaryPrefix = "0x";

bool IsBinaryType(int type)
{
    return type == adBinary || type == adVarBinary || type == adLongVarBinary;
}

// The character and binary group keeps 256 characters, every other type 50.
bool IsCharacterGroup(int type)
{
    switch (type) {
    case adBSTR:
    case adChar:
    case adWChar:
    case adVarChar:
    case adLongVarChar:
    case adVarWChar:
    case adLongVarWChar:
        return true;
    default:
        return IsBinaryType(type);
    }
}

// Bytes of the first maxChars UTF-8 characters of text (all of it when shorter).
std::size_t Utf8CharPrefix(const char *text, std::size_t length, std::size_t maxChars)
{
    // Each UTF-8 character takes at least one byte, so length bytes can hold no more than length
    // characters, and the whole text is kept.
    if (length <= maxChars)
        return length;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Continuation bytes have the bit pattern 10xxxxxx; every other byte starts a character.
        const bool leadByte = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // Stops at the lead byte of character maxChars + 1. For example, "héllo" with maxChars 2
        // has lead bytes at 0, 1 and 3; the third lead byte is at index 3, so 3 bytes ("hé") are
        // kept.
        if (leadByte && chars++ == maxChars)
            return i;
    }
    return length;
}

// A null flag means the load cannot be cancelled. A relaxed load is enough because only the flag's
// own value is read.
bool Cancelled(const std::atomic<bool> *cancelFlag)
{
    return cancelFlag != nullptr && cancelFlag->load(std::memory_order_relaxed);
}

// Reports the row, the column, the length the library reported and the status. snprintf cuts the
// text to the 96-byte buffer rather than overrunning it.
[[noreturn]] void CellError(int row, int col, std::uint32_t length, std::uint32_t status)
{
    char text[96];
    std::snprintf(text,
                  sizeof text,
                  "Row:%d, Field:%d, Len: %d, Stat: %d",
                  row,
                  col,
                  static_cast<int>(length),
                  static_cast<int>(status));
    throw ERowDataError(text);
}
} // namespace

TRowDataList::TRowDataList() = default;
TRowDataList::~TRowDataList() = default;

// FColCount and FColNames are left as they are. FRowStart is not reset because NewRow sets it
// before any cell is added.
void TRowDataList::ClearRows()
{
    FChunks.clear();
    FCellBlocks.clear();
    FRowChunks.clear();
    FRowChunks.shrink_to_fit();
    FCellCount = 0;
    FTextBytes = 0;
    FChunkBytes = 0;
    FBlockBytes = 0;
    FRowCells = 0;
}

const std::string &TRowDataList::GetColName(int index) const
{
    if (index < 0 || index >= FColCount)
        throw std::out_of_range("Index out of bound.");
    return FColNames[static_cast<std::size_t>(index)];
}

// The cell index is row * FColCount + col. For example, with 4 columns, row 5000 col 2 gives
// 20002, which is block 1, slot 20002 - 16384 = 3618.
std::string_view TRowDataList::CellText(int row, int col) const
{
    const std::size_t index = static_cast<std::size_t>(row) * static_cast<std::size_t>(FColCount)
                              + static_cast<std::size_t>(col);
    const TCell &cell = FCellBlocks[index >> CellBlockShift][index & (CellsPerBlock - 1)];
    // Offsets are relative to the row's own chunk, which is why each row stores a chunk number.
    return {FChunks[FRowChunks[static_cast<std::size_t>(row)]].Data.get() + cell.Offset,
            cell.Length};
}

// Counts allocated sizes and table capacities, not the text used. It therefore grows in steps,
// such as 1 MiB when a new minimum chunk is added, and the budget check reacts only at those
// steps.
std::size_t TRowDataList::MemoryBytes() const
{
    return FChunkBytes + FBlockBytes + FRowChunks.capacity() * sizeof(std::uint32_t)
           + FChunks.capacity() * sizeof(TChunk)
           + FCellBlocks.capacity() * sizeof(std::unique_ptr<TCell[]>);
}

void TRowDataList::NewRow(std::size_t maxBytes)
{
    // A new chunk is started only when the last one has less free room than the worst case for
    // this row. This is what keeps every row inside one chunk.
    if (FChunks.empty() || FChunks.back().Size - FChunks.back().Used < maxBytes) {
        // A new chunk holds at least 16 of the largest rows, so its unused tail stays small
        // (cell offsets are 32-bit, so a chunk stays far below 4 GiB unless one row needs it).
        const std::size_t size
            = std::max({MinChunkSize, std::min(maxBytes * 16, MaxChunkSize), maxBytes});
        // The bytes are left uninitialised; only bytes below Used are ever read.
        FChunks.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
        FChunkBytes += size;
    }
    FRowCells = 0;
    // Remembered so that FreeRow can rewind to it and CommitRow can count the row's text bytes.
    FRowStart = FChunks.back().Used;
}

// Callers write the cell text here first and then call AddCell(length), which moves Used past it.
// The written bytes must fit within the room NewRow reserved.
char *TRowDataList::CellBuffer() const
{
    const TChunk &chunk = FChunks.back();
    return chunk.Data.get() + chunk.Used;
}

void TRowDataList::AddCell(std::size_t length)
{
    const std::size_t index = FCellCount + FRowCells;
    // A block is added when the index reaches the first slot of a block not allocated yet. For
    // example, index 16384 with one block allocated adds block 1.
    if ((index >> CellBlockShift) == FCellBlocks.size()) {
        FCellBlocks.push_back(std::make_unique_for_overwrite<TCell[]>(CellsPerBlock));
        FBlockBytes += CellsPerBlock * sizeof(TCell);
    }
    TChunk &chunk = FChunks.back();
    // Offsets and lengths are narrowed to 32 bits. Chunks stay at 64 MiB or below unless a single
    // row's reserve is larger.
    FCellBlocks[index >> CellBlockShift][index & (CellsPerBlock - 1)]
        = {static_cast<std::uint32_t>(chunk.Used), static_cast<std::uint32_t>(length)};
    chunk.Used += length;
    ++FRowCells;
}

void TRowDataList::AddCell(std::string_view text)
{
    std::memcpy(CellBuffer(), text.data(), text.size());
    AddCell(text.size());
}

void TRowDataList::CommitRow()
{
    // The last chunk is correct for the whole row, because NewRow placed all of the row's cells
    // there.
    FRowChunks.push_back(static_cast<std::uint32_t>(FChunks.size() - 1));
    FTextBytes += FChunks.back().Used - FRowStart;
    FCellCount += FRowCells;
    FRowCells = 0;
}

void TRowDataList::FreeRow()
{
    // The dropped row's cell slots above FCellCount are overwritten by the next row. A chunk or
    // block allocated for the dropped row stays.
    FChunks.back().Used = FRowStart;
    FRowCells = 0;
}

bool TRowDataList::MustStop(const std::atomic<bool> *cancelFlag, std::size_t memoryBudget)
{
    // On cancellation FStoppedByBudget is left as StartLoad set it (false), so only a budget stop
    // sets it.
    if (Cancelled(cancelFlag))
        return true;
    FStoppedByBudget = MemoryBytes() > memoryBudget;
    return FStoppedByBudget;
}

// Trim is the last step of a load; the next load's ClearRows drops these exact-size buffers before
// any row is added. The last chunk's text is copied from its start, so the stored offsets stay
// valid.
void TRowDataList::Trim()
{
    if (!FChunks.empty()) {
        TChunk &last = FChunks.back();
        if (last.Used < last.Size) {
            auto data = std::make_unique_for_overwrite<char[]>(last.Used);
            std::memcpy(data.get(), last.Data.get(), last.Used);
            FChunkBytes -= last.Size - last.Used;
            last.Data = std::move(data);
            last.Size = last.Used;
        }
    }
    // Example: 40000 cells leave 40000 & 16383 = 7232 cells in the third block, and only those are
    // copied. An exact multiple of 16384 leaves the last block as it is.
    const std::size_t lastBlockCells = FCellCount & (CellsPerBlock - 1);
    if (lastBlockCells != 0) {
        auto block = std::make_unique_for_overwrite<TCell[]>(lastBlockCells);
        std::copy_n(FCellBlocks.back().get(), lastBlockCells, block.get());
        FCellBlocks.back() = std::move(block);
        FBlockBytes -= (CellsPerBlock - lastBlockCells) * sizeof(TCell);
    }
    FRowChunks.shrink_to_fit();
    FChunks.shrink_to_fit();
    FCellBlocks.shrink_to_fit();
}

bool TRowDataList::StartLoad(TDbRecordset *recordset)
{
    // Rows are dropped even when nothing can be read. The list then keeps no rows but keeps the
    // previous column names.
    ClearRows();
    FStoppedByBudget = false;
    if (recordset == nullptr || !recordset->IsOpen())
        return false;
    FColCount = recordset->FieldCount();
    FColNames.resize(static_cast<std::size_t>(FColCount));
    for (int i = 0; i < FColCount; ++i)
        FColNames[static_cast<std::size_t>(i)] = recordset->Field(i).Name;
    return true;
}

bool TRowDataList::LoadFromRecordset(TDbRecordset *recordset,
                                     const std::atomic<bool> *cancelFlag,
                                     std::size_t memoryBudget)
{
    return LoadByBinding(recordset, cancelFlag, memoryBudget);
}

// The bound fetch of one result: the binding set, its attachment to the recordset and the
// column groups, detached again on every way out so the library never writes into freed memory.
class TRowDataList::TRowFetch
{
public:
    // The constructor reads the column types, binds every column, and adds up the worst-case text
    // size of one row. The binding is attached last, once all columns are described.
    TRowFetch(TRowDataList &list, TDbRecordset &recordset)
        : FList(list)
        , FRecordset(recordset)
    {
        const int cols = list.FColCount;
        FTypes.resize(static_cast<std::size_t>(cols));
        for (int i = 0; i < cols; ++i) {
            const int type = recordset.Field(i).Type;
            FTypes[static_cast<std::size_t>(i)] = type;
            const bool wide = IsCharacterGroup(type);
            // Ordinals start at 1. Every column, binary included, is requested as adVarChar text
            // of the bind size for its group.
            FBinding.AddBinding(i + 1, adVarChar, wide ? CharBindSize : OtherBindSize, false);
            // Worst case: 4 bytes per kept character, plus the "0x" prefix for the character
            // group. For example, 256 * 4 + 2 = 1026 for a character column, and 50 * 4 = 200 for
            // any other column.
            FRowBytes += wide ? CharLimit * 4 + BinaryPrefix.size() : OtherLimit * 4;
        }
        recordset.Bind(FBinding.DbBindings());
    }
    ~TRowFetch()
    {
        // Destructors must not throw, and this one can run while an exception from StoreRow is
        // already propagating.
        try {
            FRecordset.Bind({});
        } catch (...) {
            // The recordset is going anyway; the binding's buffer goes with this object.
        }
    }
    TRowFetch(const TRowFetch &) = delete;
    TRowFetch &operator=(const TRowFetch &) = delete;

    std::size_t RowBytes() const { return FRowBytes; }

    void StoreRow(int row)
    {
        // Cells are stored in column order, which the index arithmetic in CellText relies on.
        for (int col = 0; col < FList.FColCount; ++col)
            StoreCell(row, col);
    }

private:
    void StoreCell(int row, int col)
    {
        const TADOColumnData data = FBinding.GetColumnData(col);
        const std::uint32_t status = *data.Status;
        // adFldDefault is accepted and its text is stored like a normal value.
        if (status != adFldOK && status != adFldNull && status != adFldTruncated
            && status != adFldDefault)
            throw ERowDataError("Dunmere: get field data error.");
        if (status == adFldNull) {
            FList.AddCell(NullText);
            return;
        }
        const int type = FTypes[static_cast<std::size_t>(col)];
        const std::size_t limit = IsCharacterGroup(type) ? CharLimit : OtherLimit;
        // The count is bounded by the buffer size, so a value with no terminator stops at
        // ValueSize.
        const std::size_t stored = ::strnlen(data.Value, data.ValueSize);
        // A reported length longer than the bytes actually present is accepted only when the
        // library flagged truncation.
        if (*data.Length > stored && status != adFldTruncated)
            CellError(row, col, *data.Length, status);
        // Example: a character value reported as 300 bytes with 300 present, all ASCII, is cut to
        // 256 bytes by the character limit.
        const std::size_t length
            = Utf8CharPrefix(data.Value, std::min<std::size_t>(*data.Length, stored), limit);
        *data.Length = static_cast<std::uint32_t>(length);

        char *out = FList.CellBuffer();
        std::size_t prefix = 0;
        // Binary text gets "0x" written before it; those 2 bytes are the extra room counted in
        // FRowBytes.
        if (IsBinaryType(type)) {
            std::memcpy(out, BinaryPrefix.data(), BinaryPrefix.size());
            prefix = BinaryPrefix.size();
        }
        std::memcpy(out + prefix, data.Value, length);
        FList.AddCell(prefix + length);
    }

    TRowDataList &FList;
    TDbRecordset &FRecordset;
    TADOBinding FBinding;
    std::vector<int> FTypes;
    std::size_t FRowBytes = 0;
};

bool TRowDataList::LoadByBinding(TDbRecordset *recordset,
                                 const std::atomic<bool> *cancelFlag,
                                 std::size_t memoryBudget)
{
    // No recordset, or a closed one, counts as a complete load of zero rows.
    if (!StartLoad(recordset))
        return true;
    bool complete = true;
    {
        // The scope makes sure the binding is detached before Trim, and also when an exception
        // leaves the loop.
        TRowFetch fetch(*this, *recordset);
        // The row counter is used only for the error text of CellError.
        for (int row = 0; !recordset->Eof(); ++row) {
            NewRow(fetch.RowBytes());
            try {
                fetch.StoreRow(row);
            } catch (...) {
                // Only the partly stored row is discarded; the committed rows stay for the caller
                // after the rethrow.
                FreeRow();
                throw;
            }
            CommitRow();
            // The check runs after the commit, so the row that crossed the budget is kept, and
            // MoveNext is skipped.
            if (MustStop(cancelFlag, memoryBudget)) {
                complete = false;
                break;
            }
            recordset->MoveNext();
        }
    }
    Trim();
    // A row move that was cancelled may read as the end of the rows.
    return complete && !Cancelled(cancelFlag);
}

bool TRowDataList::LoadByVariant(TDbRecordset *recordset,
                                 const std::atomic<bool> *cancelFlag,
                                 std::size_t memoryBudget)
{
    if (!StartLoad(recordset))
        return true;
    // One string per column is reused across rows, so its capacity carries over from row to row.
    std::vector<std::string> texts(static_cast<std::size_t>(FColCount));
    bool complete = true;
    while (!recordset->Eof()) {
        std::size_t rowBytes = 0;
        for (int i = 0; i < FColCount; ++i) {
            const TDbValue value = recordset->Value(i);
            std::string &text = texts[static_cast<std::size_t>(i)];
            if (value.Kind == TDbValue::vkNull)
                text = NullText;
            else if (value.Kind == TDbValue::vkBinary)
                text = "(Blob)";
            else
                text = value.Data;
            rowBytes += text.size();
        }
        // The reserve is the exact byte total of this row, because the texts are built before the
        // row is opened.
        NewRow(rowBytes);
        for (const std::string &text : texts)
            AddCell(text);
        CommitRow();
        if (MustStop(cancelFlag, memoryBudget)) {
            complete = false;
            break;
        }
        recordset->MoveNext();
    }
    Trim();
    // The same rule as the bound path: a cancellation seen after the loop still makes the load
    // incomplete.
    return complete && !Cancelled(cancelFlag);
}
