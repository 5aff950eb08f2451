/*
 * Lays out one record buffer for a set of column bindings and hands out pointers into it.
 * AddBinding keeps each new entry just before the all-zero terminator. The first GetRecordBinding
 * gives every entry its length, status and value offsets, allocates the buffer, writes the head
 * and records the address of each value area. GetColumnData and DbBindings then read those
 * addresses. The layout is done once, so every binding must be added before it.
 */
#include "results/ADOBinding.h"

#include <cstring>

// Indexed by field status. Element 0 is the OK status, which has no text.
const std::array<std::string_view, 14> FieldStatusText = {
    "",
    "Binding was invalid.",
    "Value couldn't be converted.",
    "Value is null.",
    "Variable-length data or numeric digits were truncated.",
    "Value is signed and variable data type is unsigned.",
    "Value is larger than could be stored in the variable data type.",
    "Unknown column type and field already open.",
    "Field value could not be determined.",
    "When updating, no permission to write data.",
    "When updating, field value would violate column integrity.",
    "When updating, field value would violate column schema.",
    "When updating, invalid status parameter.",
    "When updating, a default value was used.",
};

namespace {
// Written at the head of every record buffer, so a buffer is recognisable in a memory dump.
constexpr std::uint32_t RecordTag = 0x444E4251; // "QBND"
// The head holds the tag in bytes 0 to 3 and the column count in bytes 4 to 7, so the first block
// starts at 8.
constexpr std::uint32_t HeadSize = 8;

// Rounds up to the next multiple of 8, for example 20 to 24 and 43 to 48; a multiple of 8 stays as
// it is.
constexpr std::uint32_t RoundUp8(std::size_t value)
{
    return static_cast<std::uint32_t>((value + 7) & ~std::size_t{7});
}
} // namespace

// The list starts as the single terminator entry.
TADOBinding::TADOBinding()
    : FEntries(1)
{}

void TADOBinding::BindingError(const char *message)
{
    throw EADOBindingException(message);
}

void TADOBinding::AddBinding(int ordinal, std::uint16_t dataType, int size, bool modify)
{
    TADOBindingEntry entry;
    entry.ulOrdinal = static_cast<std::uint32_t>(ordinal);
    entry.wDataType = dataType;
    entry.ulSize = static_cast<std::uint32_t>(size);
    // -1 sets every bit of the 32-bit field.
    entry.fModify = modify ? -1 : 0;
    // Inserting before the last element keeps the terminator at the end and the entries in call
    // order.
    FEntries.insert(FEntries.end() - 1, entry);
}

// Fixed-size types have a constant width. Binary types take the declared size, character types get
// one byte more and wide-character types two, so adVarChar of size 10 gets 11 bytes.
std::size_t TADOBinding::GetDataSize(int dataType, std::size_t size)
{
    switch (dataType) {
    case adTinyInt:
    case adUnsignedTinyInt:
        return 1;
    case adSmallInt:
    case adUnsignedSmallInt:
        return 2;
    case adInteger:
    case adUnsignedInt:
    case adSingle:
    case adBoolean:
    case adError:
    case adBSTR:
    case adIDispatch:
    case adIUnknown:
        return 4;
    case adDouble:
    case adCurrency:
    case adDate:
    case adBigInt:
    case adUnsignedBigInt:
    case adFileTime:
        return 8;
    case adDBDate:
    case adDBTime:
        return 6;
    case adVariant:
    case adDecimal:
    case adGUID:
    case adDBTimeStamp:
        return 16;
    case adNumeric:
        return 19;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary:
        return size;
    case adChar:
    case adVarChar:
    case adLongVarChar:
        return size + 1;
    case adWChar:
    case adVarWChar:
    case adLongVarWChar:
        return size + 2;
    default:
        // BindingError never returns, so this path needs no value.
        BindingError("Unsupported data type.");
    }
}

std::byte *TADOBinding::GetRecordBinding()
{
    // Already laid out: the same buffer is returned and no binding added since is laid out.
    if (FRecord)
        return reinterpret_cast<std::byte *>(FRecord.get());

    // The terminator is not a column.
    const std::size_t columns = FEntries.size() - 1;
    std::vector<std::uint32_t> valueOffsets(columns);
    // Offsets go into a copy, so a throw from GetDataSize leaves FEntries and FRecord untouched.
    std::vector<TADOBindingEntry> entries = FEntries;
    std::uint32_t offset = HeadSize;
    for (std::size_t i = 0; i < columns; ++i) {
        TADOBindingEntry &entry = entries[i];
        entry.ulLengthOffset = offset;
        entry.ulStatusOffset = offset + 4;
        entry.ulBufferOffset = offset + 8;
        valueOffsets[i] = offset + 8;
        // For example, the first block starts at 8: length at 8, status at 12, value at 16; an
        // adInteger ends at 20 and rounds to 24. An adVarChar of size 10 there ends at 24+8+11 =
        // 43, which rounds to 48 bytes in all.
        offset = RoundUp8(offset + 8 + GetDataSize(entry.wDataType, entry.ulSize));
    }

    // Words of 8 bytes keep every block aligned and the whole buffer zero-filled.
    FRecord = std::make_unique<std::uint64_t[]>(offset / 8);
    // The new layout is stored only after the allocation has succeeded.
    FRecordSize = offset;
    FEntries = std::move(entries);
    auto *base = reinterpret_cast<std::byte *>(FRecord.get());
    const auto columnCount = static_cast<std::uint32_t>(columns);
    // memcpy writes the head words without aliasing the byte buffer as integers.
    std::memcpy(base, &RecordTag, 4);
    std::memcpy(base + 4, &columnCount, 4);
    FDataPtrs.resize(columns);
    for (std::size_t i = 0; i < columns; ++i)
        FDataPtrs[i] = base + valueOffsets[i];
    return base;
}

void TADOBinding::CheckIndex(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= FDataPtrs.size())
        BindingError("CheckIndex: Index out of bound.");
}

TADOColumnData TADOBinding::GetColumnData(int index) const
{
    CheckIndex(index);
    // The value area starts 8 bytes into its block, so stepping back 8 gives the length word, with
    // the status word 4 bytes after it.
    std::byte *block = FDataPtrs[static_cast<std::size_t>(index)] - 8;
    const TADOBindingEntry &entry = FEntries[static_cast<std::size_t>(index)];
    return {reinterpret_cast<std::uint32_t *>(block),
            reinterpret_cast<std::uint32_t *>(block + 4),
            reinterpret_cast<char *>(block + 8),
            GetDataSize(entry.wDataType, entry.ulSize)};
}

std::vector<TDbColumnBinding> TADOBinding::DbBindings()
{
    // Ensures the layout exists. Without it FDataPtrs would be empty and no bindings would be
    // returned. A type that cannot be sized throws from here.
    GetRecordBinding();
    std::vector<TDbColumnBinding> bindings(FDataPtrs.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const TADOColumnData data = GetColumnData(static_cast<int>(i));
        // The ordinal is the 1-based column number given to AddBinding.
        bindings[i] = {static_cast<int>(FEntries[i].ulOrdinal),
                       data.Value,
                       data.ValueSize,
                       data.Length,
                       data.Status};
    }
    return bindings;
}
