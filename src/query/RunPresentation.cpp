/*
 * Turns a finished run into what the query window shows. PresentRun builds the message entries,
 * the status text and the page to show first, from either plain values or a thread. MessageText
 * then joins the entries using the line break the caller's widget wants.
 */
#include "query/RunPresentation.h"

#include "query/ExecuteThread.h"

namespace {
// Appends entry to out with every CR LF pair replaced by lineBreak; a lone CR or LF is copied
// unchanged. For example, "a\r\nb" with "\n" becomes "a\nb".
void AppendConverted(std::string &out, const std::string &entry, const std::string &lineBreak)
{
    std::size_t start = 0;
    for (std::size_t pos = entry.find("\r\n"); pos != std::string::npos;
         pos = entry.find("\r\n", start)) {
        out.append(entry, start, pos - start);
        out += lineBreak;
        start = pos + 2;
    }
    out.append(entry, start, std::string::npos);
}
} // namespace

std::string TRunPresentation::MessageText(const std::string &lineBreak) const
{
    std::string text;
    for (std::size_t i = 0; i < MessageEntries.size(); ++i) {
        // The separator goes before every entry except the first, so the text has neither a
        // leading nor a trailing break.
        if (i > 0)
            text += lineBreak;
        AppendConverted(text, MessageEntries[i], lineBreak);
    }
    return text;
}

TRunPresentation PresentRun(const std::vector<std::string> &messages,
                            const std::vector<std::uint32_t> &times,
                            bool hasError,
                            bool cancelled,
                            std::size_t resultCount)
{
    TRunPresentation presentation;
    presentation.MessageEntries = messages;
    if (presentation.MessageEntries.empty())
        presentation.MessageEntries.emplace_back("命令执行成功.");
    for (std::size_t i = 0; i < times.size(); ++i) {
        // The "耗时" header is added only before the first time, so a run with no times gets no
        // header at all.
        if (i == 0)
            presentation.MessageEntries.emplace_back("\r\n耗时: ");
        presentation.MessageEntries.push_back(" " + std::to_string(times[i]));
    }
    if (hasError)
        presentation.StatusText = "批查询已完成, 但有错误.";
    else if (cancelled)
        presentation.StatusText = "批查询已取消.";
    else
        presentation.StatusText = "批查询已完成.";
    // An error sends the user to the messages page even when result sets came back.
    presentation.FirstPage = resultCount == 0 || hasError ? rpMessages : rpGrids;
    return presentation;
}

TRunPresentation PresentRun(const TExecuteThread &thread)
{
    return PresentRun(thread.Messages(),
                      thread.Times(),
                      thread.HasError(),
                      thread.Cancelled(),
                      thread.ResultCount());
}
