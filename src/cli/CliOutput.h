#pragma once

// What qorvane-cli prints for a finished run: each result set as tab-separated text (a header
// of column names, then the rows; a blank line between sets), then the message pane's text as
// the query window shows it. Lines end with LF. Inside a cell, a backslash, tab, CR or LF is
// written as \\, \t, \r or \n, so that every row stays one line of exactly its columns.

#include <memory>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "query/RunPresentation.h"
#include "results/RowData.h"

std::string FormatResultSet(const TRowDataList &list);
std::string FormatRunOutput(const std::vector<std::unique_ptr<TRowDataList>> &results,
                            const TRunPresentation &presentation,
                            TCliShow show);
// The exit status for a run: 0 completed, 1 completed with errors, 2 cancelled.
int RunExitStatus(bool hasError, bool cancelled);
