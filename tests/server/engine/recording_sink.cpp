/*
 * Turns each result_sink callback into one line of text, so a batch's whole output can be compared
 * as a vector of strings. columns and row also store typed metadata and values in results, where
 * rows attach to the result that the last columns call opened. msg also keeps each message.
 * cancelled and wait answer from public fields the tests set, so attention and WAITFOR run without
 * real delay or a client.
 */
#include "recording_sink.h"

#include <cstdio>

namespace {

// Lowercase, at least two digits: 0x11 gives "0x11" and 0x100 gives "0x100".
std::string hex(std::uint16_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

// Prints the unscaled magnitude and ignores the scale, so -1234.568 in a decimal(10,3) gives
// "-1234568". The do-while yields "0" for a zero magnitude.
std::string decimal_text(const qts::decimal_value &d)
{
    std::string s;
    unsigned __int128 m = d.magnitude;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    return (d.negative ? "-" : "") + s;
}

} // namespace

// Chooses the format by the variant's position. %g keeps six significant digits, so 2.25 prints
// "2.25". Bytes print as uppercase hex after "0x", so empty bytes give just "0x". Date values
// print as dt(days,ticks).
std::string recording_sink::text(const qts::value &v)
{
    switch (v.index()) {
    case 0:
        return "NULL";
    case 1:
        return std::to_string(std::get<1>(v));
    case 2: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", std::get<2>(v));
        return buf;
    }
    case 3:
        return std::get<3>(v);
    case 4: {
        std::string s = "0x";
        char buf[4];
        for (auto b : std::get<4>(v)) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            s += buf;
        }
        return s;
    }
    case 5:
        return decimal_text(std::get<5>(v));
    case 6: {
        const auto &d = std::get<6>(v);
        return "dt(" + std::to_string(d.days) + "," + std::to_string(d.ticks) + ")";
    }
    }
    // Reached for any variant position above 6.
    return "?";
}

void recording_sink::columns(const std::vector<qts::column_info> &cols)
{
    results.push_back({cols, {}});
    std::string e = "columns";
    for (const auto &c : cols)
        e += " " + c.name + ":" + std::to_string(static_cast<int>(c.type));
    events.push_back(e);
}

// rows_seen counts every row, even one that arrives before any columns call. cancelled() compares
// this count with cancel_after_rows.
void recording_sink::row(const std::vector<qts::value> &values)
{
    ++rows_seen;
    if (!results.empty())
        results.back().rows.push_back(values);
    std::string e = "row";
    // The first value follows a space and later ones a bar, so the values 1 and "x" give "row
    // 1|x".
    for (std::size_t i = 0; i < values.size(); ++i)
        e += (i ? "|" : " ") + text(values[i]);
    events.push_back(e);
}

void recording_sink::msg(const qts::message &m)
{
    messages.push_back(m);
    events.push_back("msg " + std::to_string(m.number) + " " + std::to_string(m.severity) + " "
                     + std::to_string(m.state) + " line " + std::to_string(m.line) + ": " + m.text);
}

// The done kind is not recorded, only the status and the count.
void recording_sink::done(qts::done_kind, std::uint16_t status, std::uint64_t count)
{
    events.push_back("done " + hex(status) + " " + std::to_string(count));
}

void recording_sink::return_status(std::int32_t status)
{
    events.push_back("return " + std::to_string(status));
}

void recording_sink::database_changed(const std::string &old_db, const std::string &new_db)
{
    events.push_back("database " + old_db + " -> " + new_db);
}

// Records only whether the descriptor is zero.
void recording_sink::transaction_changed(qts::tran_change change, std::uint64_t descriptor)
{
    const char *what = change == qts::tran_change::begin    ? "begin"
                       : change == qts::tran_change::commit ? "commit"
                                                            : "rollback";
    events.push_back(std::string("tran ") + what + (descriptor ? " nonzero" : " zero"));
}

// Adds up the requested time without sleeping, then answers wait_result.
bool recording_sink::wait(std::chrono::milliseconds d)
{
    waited += d;
    return wait_result;
}
