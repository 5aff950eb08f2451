/*
 * Renders a finished run as the text qorvane-cli prints. AppendField escapes each cell,
 * FormatResultSet builds one set's header and rows, FormatRunOutput joins the sets and the message
 * text according to the show mode, and RunExitStatus maps the outcome to a status.
 */
#include "cli/CliOutput.h"

namespace {
void AppendField(std::string &out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
}
} // namespace

std::string FormatResultSet(const TRowDataList &list)
{
    std::string out;
    for (int col = 0; col < list.ColCount(); ++col) {
        if (col > 0)
            out += '\t';
        AppendField(out, list.GetColName(col));
    }
    out += '\n';
    // The header line is written even when there are no rows, so an empty set still shows its
    // columns.
    for (int row = 0; row < list.RowCount(); ++row) {
        for (int col = 0; col < list.ColCount(); ++col) {
            if (col > 0)
                out += '\t';
            AppendField(out, list.CellText(row, col));
        }
        out += '\n';
    }
    return out;
}

std::string FormatRunOutput(const std::vector<std::unique_ptr<TRowDataList>> &results,
                            const TRunPresentation &presentation,
                            TCliShow show)
{
    std::string out;
    if (show != TCliShow::Messages) {
        for (std::size_t i = 0; i < results.size(); ++i) {
            // Each set already ends with LF, so this extra one leaves a blank line between sets.
            if (i > 0)
                out += '\n';
            out += FormatResultSet(*results[i]);
        }
    }
    if (show != TCliShow::Results) {
        if (!out.empty())
            out += '\n';
        out += presentation.MessageText("\n");
        out += '\n';
    }
    return out;
}

int RunExitStatus(bool hasError, bool cancelled)
{
    // An error wins over a cancel, so a cancelled run that also had an error returns 1.
    if (hasError)
        return 1;
    return cancelled ? 2 : 0;
}
