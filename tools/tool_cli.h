// The command line of vraxeg-tool as a Unix tool: the words of a usage
// error, the validators whose refusals read as sentences, and the shell
// completion and manual page written from the same CLI definition that
// parses.
#ifndef VRAXEG_TOOLS_TOOL_CLI_H_
#define VRAXEG_TOOLS_TOOL_CLI_H_

#include <span>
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

// A part of the tool's manual beside its commands. --help shows label and
// text after the commands; the manual page shows the text under heading.
struct HelpSection {
  const char* heading;  // the manual page's section: "EXIT STATUS"
  const char* label;    // what introduces it in --help: "Exit status ...:\n"
  const char* text;
};

// HelpFooter returns the sections as --help shows them, a blank line
// between two (a text's own last line end is not doubled).
std::string HelpFooter(std::span<const HelpSection> sections);

// ManualPage returns the manual page of app in roff (man(7), section 1):
// NAME (summary), SYNOPSIS, DESCRIPTION (app's description), OPTIONS (the
// tool's own), then sections in their order with COMMANDS before the first
// one headed "EXIT STATUS" (at the end when none is). COMMANDS holds every
// command that is not hidden, a command's commands after it ("profile
// new"), each with its synopsis, description, options and footer. Texts
// keep --help's layout: a blank line or a sentence ending a line starts a
// paragraph, indented lines are kept as they are, and indented "WORD  text"
// lines are a list. A paragraph the page already holds is not repeated.
std::string ManualPage(CLI::App& app, const std::string& summary, const std::string& version,
                       std::span<const HelpSection> sections);

// The exit codes shared by every command, for the "EXIT STATUS" section.
extern const char kExitStatusHelp[];

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_CLI_H_
