// The command line of vraxeg-tool as a Unix tool: the words of a usage
// error, the validators whose refusals read as sentences, and the shell
// completion written from the same CLI definition that parses.
#ifndef VRAXEG_TOOLS_TOOL_CLI_H_
#define VRAXEG_TOOLS_TOOL_CLI_H_

#include <string>

#include <CLI/CLI.hpp>

namespace vraxeg::tool {

// PositiveWhole accepts a decimal number of 1 or more (within the
// option's type) and refuses anything else naming the text given.
CLI::Validator PositiveWhole();

// UsageFailure writes the message of a command line that does not parse
// to stderr ("error: ...", the command and option named, and where the
// options are listed) and returns kExitUsage; help (-h, --help) is printed
// to stdout and returns kExitOk. app is the tool's whole definition, after
// the failed parse.
int UsageFailure(CLI::App& app, const CLI::ParseError& error);

// BashCompletion returns a bash completion script for every command and
// option of app (hidden commands left out): commands after the tool's
// name and its own options, each command's options after it, file names
// for an option that takes a value.
std::string BashCompletion(CLI::App& app);

// The help shared by every command: exit codes, environment, files.
extern const char kExitStatusHelp[];

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_CLI_H_
