/*
 * Quotes names and literals for catalogue statements and builds the captions of column and
 * parameter nodes. Quoting doubles the closing delimiter through Doubled. Column captions come
 * either from catalogue values through ColumnText or from an ADO field description, whose type
 * code FieldTypeName first turns into a SQL Server type name. Type names are matched regardless of
 * case.
 */
#include "browser/CatalogText.h"

#include <cstdint>
#include <initializer_list>

#include <QString>

#include "db/DbAccess.h"

namespace {

// ADO's type code for a file-time value, which the data-access interface does not name.
constexpr int adDBFileTime = 137;

// ODBC procedure-column types, as sp_sproc_columns reports them in COLUMN_TYPE.
enum TProcedureColumnType : int {
    SqlParamInput = 1,
    SqlParamInputOutput = 2,
    SqlResultColumn = 3,
    SqlParamOutput = 4,
    SqlReturnValue = 5,
};

// Copies the text and writes each quote character twice, so with ']' the text a]b becomes a]]b.
// The reserve covers the two delimiters the callers add around it.
std::string Doubled(const std::string &text, char quote)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        out += c;
        if (c == quote) {
            out += c;
        }
    }
    return out;
}

// Compares through QString so that case is ignored, so NUMERIC and numeric both match. Returns
// true at the first candidate equal to name.
bool IsOneOf(const std::string &name, std::initializer_list<const char *> candidates)
{
    const QString text = QString::fromStdString(name);
    for (const char *candidate : candidates) {
        if (text.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string QuoteName(const std::string &name)
{
    return "[" + Doubled(name, ']') + "]";
}

std::string QuoteLiteral(const std::string &text)
{
    return "N'" + Doubled(text, '\'') + "'";
}

std::string ColumnText(const std::string &Name,
                       const std::string &TypeName,
                       bool Nullable,
                       int Precision,
                       int Scale,
                       int Length)
{
    // For a decimal with precision 10 and scale 2, a non-nullable Price gives Price(decimal(10,
    // 2), Not Null). A nullable varchar of length 50 named Code gives Code(varchar(50), Null).
    std::string type = TypeName;
    if (IsOneOf(TypeName, {"numeric", "decimal"})) {
        type += "(" + std::to_string(Precision) + ", " + std::to_string(Scale) + ")";
    } else if (IsOneOf(TypeName, {"varchar", "nvarchar", "binary", "varbinary", "char", "nchar"})) {
        type += "(" + std::to_string(Length) + ")";
    }
    return Name + "(" + type + (Nullable ? ", Null)" : ", Not Null)");
}

std::string FieldTypeName(int Type)
{
    // Several ADO codes share one SQL Server name, such as the signed and unsigned integers of one
    // width or every date and time code. Any code not listed gives unknown, which ColumnText then
    // shows without a length.
    switch (Type) {
    case adTinyInt:
    case adUnsignedTinyInt:
        return "tinyint";
    case adSmallInt:
    case adUnsignedSmallInt:
        return "smallint";
    case adInteger:
    case adUnsignedInt:
        return "int";
    case adBigInt:
    case adUnsignedBigInt:
        return "bigint";
    case adSingle:
        return "real";
    case adDouble:
        return "float";
    case adCurrency:
        return "money";
    case adDecimal:
        return "decimal";
    case adNumeric:
    case adVarNumeric:
        return "numeric";
    case adBoolean:
        return "bit";
    case adVariant:
        return "sql_variant";
    case adGUID:
        return "uniqueidentifier";
    case adDate:
    case adFileTime:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adDBFileTime:
        return "datetime";
    case adBSTR:
    case adVarChar:
        return "varchar";
    case adChar:
        return "char";
    case adWChar:
        return "nchar";
    case adVarWChar:
        return "nvarchar";
    case adLongVarChar:
        return "text";
    case adLongVarWChar:
        return "ntext";
    case adBinary:
    case adVarBinary:
        return "binary";
    case adLongVarBinary:
        return "image";
    default:
        return "unknown";
    }
}

// The casts keep only the low byte of precision and scale. A decimal field of precision 10 and
// scale 2 still gives decimal(10, 2), and nullability comes from the adFldIsNullable bit.
std::string FieldColumnText(const TDbField &Field)
{
    // The provider describes precision and scale in one byte each.
    return ColumnText(Field.Name,
                      FieldTypeName(Field.Type),
                      (Field.Attributes & adFldIsNullable) != 0,
                      static_cast<std::uint8_t>(Field.Precision),
                      static_cast<std::uint8_t>(Field.NumericScale),
                      static_cast<int>(Field.DefinedSize));
}

std::string ParameterText(const std::string &Name, const std::string &TypeName, int ColumnType)
{
    const char *direction = "未知";
    // Input, input/output and output parameters each get their own caption. Result columns (3) and
    // the return value (5) share one caption, and any other code keeps the unknown caption.
    switch (ColumnType) {
    case SqlParamInput:
        direction = "输入";
        break;
    case SqlParamInputOutput:
        direction = "输入/输出";
        break;
    case SqlResultColumn:
    case SqlReturnValue:
        direction = "返回值";
        break;
    case SqlParamOutput:
        direction = "输出";
        break;
    default:
        break;
    }
    return Name + "(" + TypeName + ", " + direction + ")";
}
