/*
 * Turns the argument list, without the program name, into TCliOptions in one pass from left to
 * right, and supplies the usage text printed with a usage error or for -h. Flags stand alone,
 * every other known option takes the next argument as its value, and a repeated option keeps its
 * last value.
 */
#include "cli/CliOptions.h"

std::string CliUsage()
{
    return "usage: qorvane-cli -S SERVER [-U LOGIN] [-d DATABASE] [-i FILE] [--parse] "
           "[--show all|results|messages]\n"
           "The password of LOGIN comes from QORVANE_PASSWORD or, on a terminal, a prompt.\n";
}

TCliOptions ParseCliArguments(const std::vector<std::string> &args)
{
    TCliOptions options;
    bool haveServer = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--parse") {
            options.ParseOnly = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            options.Help = true;
            continue;
        }
        // Anything unknown is rejected here, before a value is read, so an unknown flag never
        // takes the argument after it.
        if (arg != "-S" && arg != "-U" && arg != "-d" && arg != "-i" && arg != "--show")
            throw ECliUsage("unknown option: " + arg);
        if (i + 1 >= args.size())
            throw ECliUsage("option " + arg + " needs a value");
        // The value is taken as it stands, even when it begins with a dash: "-S --parse" names a
        // server called --parse.
        const std::string &value = args[++i];
        if (arg == "-S") {
            options.Server = value;
            haveServer = true;
        } else if (arg == "-U") {
            options.Login = value;
        } else if (arg == "-d") {
            options.Database = value;
        } else if (arg == "-i") {
            options.InputFile = value;
        } else if (value == "all") {
            options.Show = TCliShow::All;
        } else if (value == "results") {
            options.Show = TCliShow::Results;
        } else if (value == "messages") {
            options.Show = TCliShow::Messages;
        } else {
            throw ECliUsage("--show takes all, results or messages, not " + value);
        }
    }
    // With -h the server may be missing, because main prints the usage and stops before a server
    // is needed.
    if (!haveServer && !options.Help)
        throw ECliUsage("option -S is required");
    return options;
}
