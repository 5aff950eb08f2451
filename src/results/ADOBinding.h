#pragma once

// A column binding set: how the columns of one result set are laid out in one record buffer
// that the data-access library refreshes on every row move. Built, used and destroyed by the
// one thread that fetches the result set; takes no lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "db/DbAccess.h"

// Raised for a data type the binding cannot size and for a column index out of range.
class EADOBindingException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One binding entry (32 bytes, the layout of ADO's record-binding entries). The list of entries
// always ends with one all-zero entry.
struct TADOBindingEntry
{
    std::uint32_t ulOrdinal = 0; // 1-based column ordinal
    std::uint16_t wDataType = 0; // ADO data type the column is converted into
    std::uint8_t bPrecision = 0;
    std::uint8_t bScale = 0;
    std::uint32_t ulSize = 0; // declared size of the value area for variable-length types
    std::uint32_t ulBufferOffset = 0;
    std::uint32_t ulStatusOffset = 0;
    std::uint32_t ulLengthOffset = 0;
    std::uint32_t ulADORecordBindingOffSet = 0;
    std::int32_t fModify = 0; // all bits set for true
};
static_assert(sizeof(TADOBindingEntry) == 32);

// The descriptions of the field statuses 1 to 13 (status 0, OK, has none: element 0 is empty).
extern const std::array<std::string_view, 14> FieldStatusText;

// The field statuses the fetch tells apart (the rest are failures).
inline constexpr std::uint32_t adFldOK = 0;
inline constexpr std::uint32_t adFldCantConvertValue = 2;
inline constexpr std::uint32_t adFldNull = 3;
inline constexpr std::uint32_t adFldTruncated = 4;
inline constexpr std::uint32_t adFldDefault = 13;

// One column's block in the record buffer after a row move.
struct TADOColumnData
{
    std::uint32_t *Length = nullptr; // length of the value in bytes
    std::uint32_t *Status = nullptr; // field status
    char *Value = nullptr;           // value area
    std::size_t ValueSize = 0;       // bytes in the value area
};

// Record buffer layout: an 8-byte head (a tag and the number of columns; DB-Library needs no
// callable head object), then one block per column at a multiple of 8: length word, status word,
// value area. AddBinding is not called after GetRecordBinding has laid the buffer out.
class TADOBinding
{
public:
    TADOBinding();
    TADOBinding(const TADOBinding &) = delete;
    TADOBinding &operator=(const TADOBinding &) = delete;

    void AddBinding(int ordinal, std::uint16_t dataType, int size, bool modify);
    // Lays the buffer out and allocates it zero-filled on the first call; later calls return the
    // same buffer. Throws EADOBindingException("Unsupported data type.") and leaves no buffer.
    std::byte *GetRecordBinding();
    // The block of column Index (0-based); valid after GetRecordBinding.
    TADOColumnData GetColumnData(int index) const;
    // Throws EADOBindingException("CheckIndex: Index out of bound.") unless 0 <= Index < columns.
    void CheckIndex(int index) const;
    // Bytes of the value area for an ADO data type; throws "Unsupported data type.".
    static std::size_t GetDataSize(int dataType, std::size_t size);

    // The entries, terminator included.
    const std::vector<TADOBindingEntry> &Entries() const { return FEntries; }
    std::uint32_t RecordSize() const { return FRecordSize; }
    // Where the data-access library is to write each column after every row move: the value
    // areas, length and status words of the laid-out buffer (lays it out if needed).
    std::vector<TDbColumnBinding> DbBindings();

private:
    [[noreturn]] static void BindingError(const char *message);

    std::vector<TADOBindingEntry> FEntries;
    std::unique_ptr<std::uint64_t[]> FRecord; // 8-byte aligned storage of the record buffer
    std::uint32_t FRecordSize = 0;
    std::vector<std::byte *> FDataPtrs; // absolute address of each column's value area
};
