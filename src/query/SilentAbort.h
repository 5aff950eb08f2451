#pragma once

// The silent abort: ends an operation whose reason the user already sees (the server's message
// stands in the query window's message pane). Error boxes must let it pass without a word.

#include <exception>

class EAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};
