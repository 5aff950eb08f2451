#pragma once

// The command line of qorvane-cli:
//   qorvane-cli -S SERVER [-U LOGIN] [-d DATABASE] [-i FILE] [--parse] [--show all|results|messages]
// The password never comes from the command line.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be used; the message says why.
class ECliUsage : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class TCliShow { All, Results, Messages };

struct TCliOptions
{
    std::string Server;
    std::optional<std::string> Login; // none: integrated security
    std::string Database;             // empty: the login's default
    std::string InputFile;            // empty: standard input
    bool ParseOnly = false;
    TCliShow Show = TCliShow::All;
    bool Help = false;
};

// Throws ECliUsage for an unknown option, a missing value or a missing server.
TCliOptions ParseCliArguments(const std::vector<std::string> &args);
std::string CliUsage();
