#pragma once

// How the DB-Library connection describes a result's columns in the program's type vocabulary
// and turns their values into text. Only src/db includes this header.

#include <string>

#include <sybdb.h>
#include <sybfront.h>

#include "db/DbAccess.h"

// How a column's value becomes text.
enum TDbLibTextForm {
    tfLibrary,  // the library's own conversion (characters, integers, decimals, bit)
    tfUpperHex, // the library's conversion, then upper case (binary, uniqueidentifier)
    tfDateTime, // yyyy-mm-dd hh:mm:ss.mmm
    tfMoney,    // 4 decimals
    tfFloat,    // shortest round-trip form
    tfReal,
};

struct TDbLibColumn
{
    TDbField Field;
    int LibraryType = 0; // dbcoltype: the form dbdata delivers
    TDbLibTextForm Form = tfLibrary;
    bool IsBinary = false; // the per-value path gives bytes
};

// Describes result column `column` (1-based) of the current result.
TDbLibColumn DescribeDbLibColumn(DBPROCESS *process, int column);

// The value of column `column` of the current row as text: false when it is NULL. *converted is
// false when the library could not convert it.
bool DbLibValueText(
    DBPROCESS *process, int column, const TDbLibColumn &info, std::string &text, bool *converted);
