#pragma once

// Text forms of values shared by every implementation of the data-access interface, so that a
// value reads the same whichever connection produced it: UTF-8 cuts at character boundaries,
// the bound value areas, and the program's forms of dates, money, floats and binary data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/DbAccess.h"

// The status words a bound value gets (ADO's field status values).
enum TBoundStatus : std::uint32_t {
    bsOk = 0,
    bsCannotConvert = 2,
    bsNull = 3,
    bsTruncated = 4,
};

// The byte length of the longest prefix of text that fits in maxBytes without splitting a UTF-8
// character.
std::size_t Utf8FitLength(std::string_view text, std::size_t maxBytes);

// Fills a binding's areas with a value's text: cut to the area (keeping room for the NUL) at a
// character boundary with status bsTruncated, else bsOk.
void StoreBoundText(const TDbColumnBinding &binding, std::string_view text);
// Fills a binding's areas for a value without text: bsNull or bsCannotConvert.
void StoreBoundEmpty(const TDbColumnBinding &binding, std::uint32_t status);

// "yyyy-mm-dd hh:mm:ss.mmm"
std::string FormatDbDateTime(
    int year, int month, int day, int hour, int minute, int second, int millisecond);
// The shortest text that reads back as the same value (1.5, not 1.500000).
std::string FormatDbDouble(double value);
std::string FormatDbReal(float value);
// A money value given in ten-thousandths, with 4 decimals ("-12.3400").
std::string FormatDbMoney(std::int64_t tenThousandths);
// Upper-case hexadecimal digits of the bytes, without a prefix.
void AppendHexUpper(std::string &out, const unsigned char *bytes, std::size_t count);
