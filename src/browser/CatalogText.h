#pragma once

// The texts the object browser builds: names and values quoted for catalogue queries, and the
// captions of column and parameter nodes.

#include <string>

struct TDbField;

// A bracket-delimited identifier: [name] with every "]" doubled.
std::string QuoteName(const std::string &name);
// A Unicode string literal: N'text' with every "'" doubled.
std::string QuoteLiteral(const std::string &text);

// "Name(type, Null)" or "Name(type, Not Null)"; numeric and decimal show precision and scale,
// the character and binary types their length, every other type (user-defined ones included)
// its name alone.
std::string ColumnText(const std::string &Name,
                       const std::string &TypeName,
                       bool Nullable,
                       int Precision,
                       int Scale,
                       int Length);
// The SQL Server type name of an ADO data type code, or "unknown".
std::string FieldTypeName(int Type);
// The column text of a result column, from its description alone.
std::string FieldColumnText(const TDbField &Field);
// "Name(type, direction)" with the direction of an ODBC procedure-column type.
std::string ParameterText(const std::string &Name, const std::string &TypeName, int ColumnType);
