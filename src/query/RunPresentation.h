#pragma once

// What a query window shows when a run has ended: the message pane's entries, the status text
// and which page comes first. Shared by the query window and the command-line front end so both
// present a run the same way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TExecuteThread;

enum TResultPage { rpGrids, rpMessages };

struct TRunPresentation
{
    // The message pane, one entry per added text; an entry starts on a new line and may hold
    // CR LF breaks of its own: the run's messages, "命令执行成功." when there were none, then
    // "\r\n耗时: " and one " %d" line per batch sent.
    std::vector<std::string> MessageEntries;
    // "批查询已完成, 但有错误.", "批查询已取消." or "批查询已完成.".
    std::string StatusText;
    // The messages page when the run had no result set or had errors, the grids page otherwise.
    TResultPage FirstPage = rpMessages;

    // The pane's text: the entries joined by lineBreak, with each entry's own CR LF breaks
    // turned into lineBreak as well.
    std::string MessageText(const std::string &lineBreak = "\r\n") const;
};

TRunPresentation PresentRun(const std::vector<std::string> &messages,
                            const std::vector<std::uint32_t> &times,
                            bool hasError,
                            bool cancelled,
                            std::size_t resultCount);
// The same for a finished thread.
TRunPresentation PresentRun(const TExecuteThread &thread);
