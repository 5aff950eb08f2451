/*
 * Turns DB-Library's view of a result column into the program's TDbField, and a column's raw value
 * into display text. DescribeDbLibColumn runs once per column when a result opens. It prefers the
 * server type that DBCOL2 reports and maps it through AdoTypeOf; otherwise it derives the type and
 * size from the library type and length. TextFormOf stores a text form in the TDbLibColumn, and
 * DbLibValueText uses that form on every row. Dates, money and floating types are decoded here and
 * formatted by the DbText helpers, character values are copied, binaries become hex, and
 * everything else goes to dbconvert.
 */
#include "db/DbLibColumns.h"

#include <algorithm>
#include <cstring>

#include "db/DbText.h"

namespace {

// Server data types as TDS 7 announces them (the on-the-wire codes that DBCOL2's ServerType
// carries); sybdb.h names only part of them.
enum TTdsType : int {
    tdsImage = 34,
    tdsText = 35,
    tdsUniqueIdentifier = 36,
    tdsIntN = 38,
    tdsInt1 = 48,
    tdsBit = 50,
    tdsInt2 = 52,
    tdsInt4 = 56,
    tdsDateTime4 = 58,
    tdsReal = 59,
    tdsMoney = 60,
    tdsDateTime = 61,
    tdsFloat8 = 62,
    tdsVariant = 98,
    tdsNText = 99,
    tdsBitN = 104,
    tdsDecimal = 106,
    tdsNumeric = 108,
    tdsFloatN = 109,
    tdsMoneyN = 110,
    tdsDateTimeN = 111,
    tdsMoney4 = 122,
    tdsInt8 = 127,
    tdsBigVarBinary = 165,
    tdsBigVarChar = 167,
    tdsBigBinary = 173,
    tdsBigChar = 175,
    tdsNVarChar = 231,
    tdsNChar = 239,
    tdsXml = 241,
};

// The ADO type code that the SQL Server provider reports for a server type of that size.
int AdoTypeOf(int serverType, int serverSize)
{
    switch (serverType) {
    case tdsInt1:
        return adUnsignedTinyInt;
    case tdsInt2:
        return adSmallInt;
    case tdsInt4:
        return adInteger;
    case tdsInt8:
        return adBigInt;
    case tdsIntN:
        // Sized server types choose by their byte size. An intN of 1, 2 or 8 bytes maps to
        // unsigned tinyint, smallint or bigint, and any other size to integer. A floatN of 4 bytes
        // maps to single, and any other size to double.
        return serverSize == 1   ? adUnsignedTinyInt
               : serverSize == 2 ? adSmallInt
               : serverSize == 8 ? adBigInt
                                 : adInteger;
    case tdsBit:
    case tdsBitN:
        return adBoolean;
    case tdsReal:
        return adSingle;
    case tdsFloat8:
        return adDouble;
    case tdsFloatN:
        return serverSize == 4 ? adSingle : adDouble;
    case tdsMoney:
    case tdsMoney4:
    case tdsMoneyN:
        return adCurrency;
    case tdsDecimal:
    case tdsNumeric:
        return adNumeric;
    case tdsDateTime:
    case tdsDateTime4:
    case tdsDateTimeN:
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET:
        return adDBTimeStamp;
    case SYBCHAR:
    case tdsBigChar:
        return adChar;
    case SYBVARCHAR:
    case tdsBigVarChar:
        return adVarChar;
    case tdsText:
        return adLongVarChar;
    case tdsNChar:
        return adWChar;
    case SYBNVARCHAR:
    case tdsNVarChar:
        return adVarWChar;
    case tdsNText:
    case tdsXml:
        return adLongVarWChar;
    case SYBBINARY:
    case tdsBigBinary:
        return adBinary;
    case SYBVARBINARY:
    case tdsBigVarBinary:
        return adVarBinary;
    case tdsImage:
        return adLongVarBinary;
    case tdsUniqueIdentifier:
        return adGUID;
    case tdsVariant:
        return adVariant;
    // Any type not listed here, the fallback branch's library types included, yields adEmpty.
    default:
        return adEmpty;
    }
}

// The form is chosen by the library type (dbcoltype), not the server type, because it decides how
// the bytes from dbdata are read. Every type not listed here, characters and integers included,
// uses the library's own conversion.
TDbLibTextForm TextFormOf(int libraryType)
{
    switch (libraryType) {
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBDATETIMN:
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET:
        return tfDateTime;
    case SYBMONEY:
    case SYBMONEY4:
    case SYBMONEYN:
        return tfMoney;
    case SYBFLT8:
        return tfFloat;
    case SYBREAL:
        return tfReal;
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
    case tdsUniqueIdentifier:
        return tfUpperHex;
    default:
        return tfLibrary;
    }
}

// These are the types whose bytes DbLibValueText copies unchanged as text.
bool IsCharacterType(int libraryType)
{
    return libraryType == SYBCHAR || libraryType == SYBVARCHAR || libraryType == SYBTEXT
           || libraryType == SYBNVARCHAR || libraryType == SYBNTEXT;
}

// Days since 1900-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long long days1900, int &year, int &month, int &day)
{
    // 25567 days lead from 1900-01-01 to 1970-01-01, and 719468 from 0000-03-01 to 1970-01-01.
    // Counting years from March puts the leap day last, so each 400-year era of 146097 days splits
    // without a leap-day exception. Example: 0 days gives z 693901, era 4, doe 109513, yoe 299,
    // doy 306 and mp 10. That yields day 1, month 1 and year 299 + 1600 + 1 = 1900.
    long long z = days1900 - 25567 + 719468; // to days since 1970-01-01, then since 0000-03-01
    // Floor division for a negative z, so days before 0000-03-01 still land in the right era.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::string DateTimeText(const DBDATETIME &value)
{
    int year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(value.dtdays, year, month, day);
    // The server counts time in 1/300 seconds; rounded to milliseconds as the server shows it.
    const long long milliseconds = (static_cast<long long>(value.dttime) * 10 + 1) / 3;
    // Example: 1 tick gives (10 + 1) / 3 = 3 ms, 2 ticks give 21 / 3 = 7 ms, and 300 ticks exactly
    // 1000 ms. The +1 makes the integer division round 3.33 down and 6.67 up.
    return FormatDbDateTime(year,
                            month,
                            day,
                            static_cast<int>(milliseconds / 3600000),
                            static_cast<int>(milliseconds / 60000 % 60),
                            static_cast<int>(milliseconds / 1000 % 60),
                            static_cast<int>(milliseconds % 1000));
}

// Decodes the raw bytes of the date, money and floating forms and formats them. It returns false
// when dbconvert fails for a date type other than datetime and smalldatetime, and for the two
// library forms, which DbLibValueText never sends here.
bool FormattedText(
    DBPROCESS *process, const TDbLibColumn &info, const BYTE *data, DBINT length, std::string &text)
{
    switch (info.Form) {
    case tfDateTime: {
        DBDATETIME value{};
        // datetime arrives in DBDATETIME's own layout; it is copied with memcpy so no alignment of
        // the library's buffer is assumed.
        if (info.LibraryType == SYBDATETIME) {
            std::memcpy(&value, data, sizeof value);
        } else if (info.LibraryType == SYBDATETIME4) {
            DBDATETIME4 small{};
            std::memcpy(&small, data, sizeof small);
            value.dtdays = small.days;
            // smalldatetime counts whole minutes, and at 300 ticks a second a minute is 18000
            // ticks. Example: 90 minutes give 1620000 ticks, shown as 01:30:00.000.
            value.dttime = static_cast<DBINT>(small.minutes) * 60 * 300;
        } else if (dbconvert(process,
                             info.LibraryType,
                             data,
                             length,
                             SYBDATETIME,
                             reinterpret_cast<BYTE *>(&value),
                             sizeof value)
                   < 0) {
            // The newer date and time types reach here through the library's conversion to
            // datetime, so they keep only its 1/300-second resolution. A failed conversion is
            // reported as unconvertible.
            return false;
        }
        text = DateTimeText(value);
        return true;
    }
    case tfMoney: {
        if (info.LibraryType == SYBMONEY4) {
            DBMONEY4 small{};
            std::memcpy(&small, data, sizeof small);
            text = FormatDbMoney(small.mny4);
        } else {
            DBMONEY money{};
            std::memcpy(&money, data, sizeof money);
            // The two 32-bit halves are joined in unsigned arithmetic, so the shift stays defined
            // for a negative high half; the cast back to signed restores the sign. Example: high
            // -1 and low 0xFFFFFFFF give -1.
            text = FormatDbMoney(static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(money.mnyhigh)) << 32)
                | money.mnylow));
        }
        return true;
    }
    case tfFloat: {
        DBFLT8 value = 0;
        std::memcpy(&value, data, sizeof value);
        text = FormatDbDouble(value);
        return true;
    }
    case tfReal: {
        DBREAL value = 0;
        std::memcpy(&value, data, sizeof value);
        text = FormatDbReal(value);
        return true;
    }
    case tfLibrary:
    case tfUpperHex:
        break;
    }
    return false;
}

} // namespace

TDbLibColumn DescribeDbLibColumn(DBPROCESS *process, int column)
{
    TDbLibColumn info;
    DBCOL2 described;
    // Zeroing makes ServerType read 0 unless dbcolinfo fills it. SizeOfStruct tells dbcolinfo
    // which form of the structure it was given.
    std::memset(&described, 0, sizeof described);
    described.SizeOfStruct = sizeof described;
    dbcolinfo(process, CI_REGULAR, column, 0, reinterpret_cast<DBCOL *>(&described));

    info.LibraryType = dbcoltype(process, column);
    info.Form = TextFormOf(info.LibraryType);
    const char *name = dbcolname(process, column);
    info.Field.Name = name != nullptr ? name : "";

    if (described.ServerType != 0) {
        // Later FreeTDS versions report the server's own type in DBCOL2, which tells nvarchar
        // from varchar and sizes in the server's units.
        info.Field.Type = AdoTypeOf(described.ServerType, described.ServerMaxLength);
        const bool wide = info.Field.Type == adWChar || info.Field.Type == adVarWChar
                          || info.Field.Type == adLongVarWChar;
        // Wide types are sized in bytes, two per character. Example: an nvarchar(50) reported as
        // 100 bytes gives a DefinedSize of 50.
        info.Field.DefinedSize = wide ? described.ServerMaxLength / 2 : described.ServerMaxLength;
    } else {
        // FreeTDS 1.3 leaves that empty and hands every character column over as SYBCHAR in the
        // client's UTF-8, sized at 4 bytes per server character. Character columns therefore
        // all read as 8-bit types (char when fixed and not nullable, else varchar) sized in
        // characters; binary columns likewise as binary or varbinary.
        const int size = dbcollen(process, column);
        const bool variable = dbvarylen(process, column) != FALSE;
        // The library type is looked up in the same table as a server type. The two branches below
        // then override the result for character and binary columns.
        info.Field.Type = AdoTypeOf(info.LibraryType, size);
        info.Field.DefinedSize = size;
        if (info.LibraryType == SYBCHAR) {
            info.Field.Type = variable ? adVarChar : adChar;
            // Example: a varchar(10) handed over as 40 bytes reads as size 10. A length that is
            // not a multiple of 4 is kept in bytes.
            info.Field.DefinedSize = size % 4 == 0 ? size / 4 : size;
        } else if (info.LibraryType == SYBBINARY) {
            info.Field.Type = variable ? adVarBinary : adBinary;
        }
    }
    // Precision and scale are set only when the library offers type info; otherwise they stay 0.
    if (DBTYPEINFO *typeInfo = dbcoltypeinfo(process, column)) {
        info.Field.Precision = typeInfo->precision;
        info.Field.NumericScale = typeInfo->scale;
    }
    // In both branches, nullability comes from the Null field that dbcolinfo fills.
    info.Field.Attributes = described.Null ? adFldIsNullable : 0;
    // IsBinary follows the ADO type, so the per-value path hands these columns out as bytes, not
    // hex.
    info.IsBinary = info.Field.Type == adBinary || info.Field.Type == adVarBinary
                    || info.Field.Type == adLongVarBinary;
    return info;
}

bool DbLibValueText(
    DBPROCESS *process, int column, const TDbLibColumn &info, std::string &text, bool *converted)
{
    *converted = true;
    const BYTE *data = dbdata(process, column);
    const DBINT length = dbdatlen(process, column);
    // Only missing data with no length counts as NULL. Anything else yields text, possibly empty.
    if (data == nullptr && length <= 0)
        return false;

    text.clear();
    // For dates, money and floats, a conversion failure still returns true: the value is non-NULL
    // but unconvertible.
    if (info.Form != tfLibrary && info.Form != tfUpperHex) {
        *converted = FormattedText(process, info, data, length, text);
        return true;
    }
    if (IsCharacterType(info.LibraryType)) {
        text.assign(reinterpret_cast<const char *>(data), static_cast<std::size_t>(length));
        return true;
    }
    // Binary types become two upper-case hex digits per byte, without the library's conversion.
    if (info.LibraryType == SYBBINARY || info.LibraryType == SYBVARBINARY
        || info.LibraryType == SYBIMAGE) {
        AppendHexUpper(text, data, static_cast<std::size_t>(length));
        return true;
    }
    // Room for the longest text a number, a GUID or an sql_variant's value converts to.
    text.resize(static_cast<std::size_t>(std::max<DBINT>(length, 0)) * 4 + 256);
    // A negative count from dbconvert marks a value it cannot convert: the text is left empty and
    // *converted false, yet the value still counts as non-NULL. Otherwise the buffer is cut to the
    // bytes actually written.
    const DBINT written = dbconvert(process,
                                    info.LibraryType,
                                    data,
                                    length,
                                    SYBCHAR,
                                    reinterpret_cast<BYTE *>(text.data()),
                                    static_cast<DBINT>(text.size()));
    if (written < 0) {
        text.clear();
        *converted = false;
        return true;
    }
    text.resize(static_cast<std::size_t>(written));
    // uniqueidentifier text from the library is raised to upper case, matching the hex of binary
    // columns.
    if (info.Form == tfUpperHex)
        for (char &c : text)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
    return true;
}
