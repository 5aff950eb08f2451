/*
 * Turns a connection's queued messages into display text with a status, and cuts scripts into
 * batches at GO lines. GetProviderErrors drains the pending records once and sends each through
 * FormatServerError, or GetErrorDescription for library records. It joins the non-empty texts with
 * CR LF, and the marks gathered over the whole reading decide the returned status. SplitSqlBatches
 * first splits the script into line views with ScriptLines, then hands each run of lines between
 * separator lines to AppendBatch.
 */
#include "db/Pub.h"

#include <cstdio>

namespace {

constexpr int InfoMessageNumber = 0;
constexpr int DatabaseChangedNumber = 5701;
constexpr int ConnectionLostNumber = 11;

// Always takes three ints so a format with fewer placeholders gets zeros it ignores; snprintf cuts
// output longer than 95 bytes.
std::string Formatted(const char *format, int a, int b, int c)
{
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

bool IsBlank(char c)
{
    // Space and every control byte count as blank, including tab, CR, LF and NUL; bytes of
    // non-ASCII UTF-8 characters are 128 or more, so they are never blank.
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trimmed(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

bool IsSeparatorLine(std::string_view line)
{
    const std::string_view word = Trimmed(line);
    // "  go\t" trims to "go" and separates; "GO;", "GOTO" or "GO -- x" do not.
    return word.size() == 2 && (word[0] == 'G' || word[0] == 'g')
           && (word[1] == 'O' || word[1] == 'o');
}

// The lines of the script: breaks are CR LF, lone CR or lone LF; a NUL ends the script and a
// break at the very end opens no further line.
std::vector<std::string_view> ScriptLines(std::string_view script)
{
    const std::size_t nul = script.find('\0');
    if (nul != std::string_view::npos)
        script = script.substr(0, nul);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.push_back(script.substr(start, i - start));
        // CR LF is consumed as one break, so "a\r\r\nb" gives the lines "a", "" and "b".
        i += (c == '\r' && i + 1 < script.size() && script[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    // Text after the last break is a line of its own; "x\n" yields only "x".
    if (start < script.size())
        lines.push_back(script.substr(start));
    return lines;
}

void AppendBatch(std::vector<std::string> &batches,
                 const std::vector<std::string_view> &lines,
                 std::size_t first,
                 std::size_t end)
{
    std::string batch;
    for (std::size_t i = first; i < end; ++i) {
        batch.append(lines[i]);
        // Every line, the last included, gets CR LF, whatever break it had in the script.
        batch.append("\r\n");
    }
    // A segment of only blank lines is dropped, so two GO lines in a row produce no batch between
    // them.
    if (!Trimmed(batch).empty())
        batches.push_back(std::move(batch));
}

} // namespace

bool FormatServerError(const TDbMessage &record, std::string &text, TServerErrorMarks &marks)
{
    if (!record.IsServerMessage)
        return false;
    // The informational numbers are checked before any formatting, so they never get the header
    // line.
    if (record.Number == InfoMessageNumber) {
        text = record.Text;
        marks.Info = true;
        return true;
    }
    if (record.Number == DatabaseChangedNumber) {
        text.clear();
        marks.Info = true;
        return true;
    }
    text = Formatted("服务器: 消息 %d, 级别 %d, 状态 %d",
                     record.Number,
                     record.Severity,
                     record.State);
    // The procedure part appears only when the record names one; the line part is always there.
    if (!record.Procedure.empty())
        text += ", 过程 " + record.Procedure;
    text += Formatted(", 行 %d", record.Line, 0, 0);
    text += "\r\n";
    text += record.Text;
    // The mark is set after the text is built, so the lost-connection message is still shown.
    if (record.Number == ConnectionLostNumber)
        marks.ConnectionLost = true;
    return true;
}

std::string GetErrorDescription(const TDbMessage &record)
{
    return record.Text;
}

TProviderErrorStatus GetProviderErrors(TDbConnection &connection, std::string &text)
{
    const std::vector<TDbMessage> records = connection.TakePendingMessages();
    // An empty queue leaves text untouched and reports esNone.
    if (records.empty())
        return esNone;

    TServerErrorMarks marks;
    for (const TDbMessage &record : records) {
        std::string recordText;
        if (!FormatServerError(record, recordText, marks)) {
            recordText = GetErrorDescription(record);
            // The library reports a broken link under the server's lost-connection number.
            if (record.Number == ConnectionLostNumber)
                marks.ConnectionLost = true;
        }
        // Skipping empty texts keeps the CR LF separator from doubling; a database-changed record
        // adds no text but has still set Info.
        if (recordText.empty())
            continue;
        if (!text.empty())
            text += "\r\n";
        text += recordText;
    }
    // Info is checked first, so it wins even when a lost connection was also marked.
    if (marks.Info)
        return esInfo;
    return marks.ConnectionLost ? esConnectionLost : esError;
}

bool IsConnectionOpen(const TDbConnection &connection)
{
    return connection.IsOpen();
}

// "select 1\r\nGO\r\nselect 2" gives "select 1\r\n" and "select 2\r\n"; the GO line belongs to
// neither.
std::vector<std::string> SplitSqlBatches(std::string_view script)
{
    const std::vector<std::string_view> lines = ScriptLines(script);
    std::vector<std::string> batches;
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!IsSeparatorLine(lines[i]))
            continue;
        AppendBatch(batches, lines, segmentStart, i);
        segmentStart = i + 1;
    }
    // Closes the segment after the last separator, or the whole script when there is none.
    AppendBatch(batches, lines, segmentStart, lines.size());
    return batches;
}
