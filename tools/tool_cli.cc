/*
 * Derives the tool's usage errors, manual page and bash completion from the CLI11 definition of
 * its commands and options, so that the three follow changes to that definition. UsageFailure
 * turns a parse error into one message with a hint, guessing at mistyped names by edit distance.
 * ManualPage walks the command tree and writes roff through Manual, which escapes help text and
 * drops paragraphs it has already written. BashCompletion collects option names per command and
 * builds a shell script from them. Commands with an empty group stay out of all three.
 */
#include "tool_cli.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <vector>

#include "tool_config.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

constexpr char kTool[] = "vraxeg-tool";

// An empty group is CLI11's way of hiding a command from the help.
bool Hidden(const CLI::App* command) { return command->get_group().empty(); }

std::vector<CLI::App*> Commands(CLI::App& app) {
  // With a filter, get_subcommands goes through every declared command. Without arguments, as in
  // UsageFailure, it returns those found on the command line.
  return app.get_subcommands([](CLI::App* command) { return !Hidden(command); });
}

// Edit distance by insertions, deletions and substitutions, keeping one row of the table. Swapped
// letters count as two edits: "chekc" is at distance 2 from "check".
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the inner loop has already overwritten in
    // row.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three candidates are deleting a character of a, inserting one of b, and substituting,
      // which is free when the characters are equal. Here row[j] is still the previous row's
      // value.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Closest: the name a typo most likely meant, or empty when none is near.
std::string Closest(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  // Starting at 3 with a strict comparison accepts at most two edits. Among equally near names the
  // first in the list wins.
  size_t bestDistance = 3;
  for (const std::string& name : names) {
    const size_t d = Distance(word, name);
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

// A plain flag expects no values, so its maximum is 0.
bool TakesValue(const CLI::Option* option) { return option->get_expected_max() > 0; }

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The option names of a command a value follows, and all of them; the
// tool's own help option only before a command, which has its own.
void Names(const CLI::App& command, bool withHelp, std::vector<std::string>* all,
           std::vector<std::string>* withValue) {
  for (const CLI::Option* option : command.get_options()) {
    if (!withHelp && option == command.get_help_ptr()) continue;
    std::vector<std::string> names;
    // CLI11 stores the names without their dashes, so these are put back as the user types them.
    for (const std::string& n : option->get_snames()) names.push_back("-" + n);
    for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
    all->insert(all->end(), names.begin(), names.end());
    if (TakesValue(option)) withValue->insert(withValue->end(), names.begin(), names.end());
  }
}

std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> all, withValue;
  Names(command, true, &all, &withValue);
  return all;
}

}  // namespace

const char kExitStatusHelp[] =
    R"(  0  success: the command did what it was asked, verify matched, check passed
  1  a refusal, a mismatch or a failed check; the reason is on standard error
  2  a usage error: an unknown command or option, a missing, conflicting or
     malformed option; nothing was written
Messages go to standard error as "error: ..." and "warning: ..."; reports go
to standard output (as one JSON document with --json). A failure names the
library's code (`vraxeg-tool explain CODE` says what to do; --verbose adds
the library's whole record, its internal tags included).)";

CLI::Validator PositiveWhole() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Eighteen digits fit a 64-bit integer, so std::stoll cannot overflow. It runs only when
        // the digit test has passed, as it would throw on other text. "0" is refused and "007" is
        // accepted; an empty result tells CLI11 that the value is valid.
        const bool digits = !text.empty() && text.size() <= 18 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoll(text) < 1) {
          return "\"" + Shown(text) + "\" is not a positive whole number";
        }
        return {};
      },
      "NUMBER > 0");
}

int UsageFailure(CLI::App& app, const CLI::ParseError& error) {
  // Requests for help or the version arrive as parse errors too. CLI11 prints those itself and
  // supplies the exit code.
  const std::string kind = error.get_name();
  if (kind == "CallForHelp" || kind == "CallForAllHelp" || kind == "CallForVersion") {
    return app.exit(error);
  }
  CLI::App* command = nullptr;
  // Keeps the last command that was parsed, or null when parsing did not reach one. That decides
  // whether the message speaks of the tool or of a command.
  for (CLI::App* parsed : app.get_subcommands()) command = parsed;
  // The recursive form also collects the words that the commands themselves left over.
  std::vector<std::string> extras = app.remaining(true);
  std::string message;
  std::string hint;
  if (command == nullptr) {
    std::vector<std::string> names;
    for (CLI::App* c : Commands(app)) names.push_back(c->get_name());
    hint = std::string("`") + kTool + " --help` describes every command";
    // A leftover word without a dash is taken for the mistyped command and goes before unknown
    // options. With "--foo chekc" the message is about chekc.
    const auto unknown = std::find_if(extras.begin(), extras.end(),
                                      [](const std::string& w) { return w[0] != '-'; });
    if (unknown != extras.end()) {
      message = "unknown command \"" + Shown(*unknown) + "\"";
      const std::string near = Closest(*unknown, names);
      if (!near.empty()) message += " (did you mean " + near + "?)";
      message += "; the commands are " + Joined(names);
    } else if (!extras.empty()) {
      message = "unknown option " + Shown(extras.front()) + " before the command";
      const std::string near = Closest(extras.front(), OptionNames(app));
      if (!near.empty()) message += " (did you mean " + near + "?)";
    } else if (kind == "RequiredError" && app.get_subcommands().empty()) {
      message = "a command is required: " + Joined(names);
    } else {
      message = error.what();
    }
  } else {
    const std::string name = command->get_name();
    hint = std::string("`") + kTool + " " + name + " --help` lists its options";
    // Leftover words are reported ahead of the parser's own message, since naming the word the
    // user typed says more than a general error.
    if (!extras.empty()) {
      const std::string& word = extras.front();
      if (word[0] == '-') {
        // The tool's own options may also follow the command, so they are candidates for the
        // suggestion as well.
        std::vector<std::string> names = OptionNames(*command);
        const std::vector<std::string> global = OptionNames(app);
        names.insert(names.end(), global.begin(), global.end());
        message = name + ": unknown option " + Shown(word);
        // The value after an equals sign must not count towards the distance: "--tokn=abc" is
        // compared as "--tokn". Without an equals sign the whole word is used.
        const std::string near = Closest(word.substr(0, word.find('=')), names);
        if (!near.empty()) message += " (did you mean " + near + "?)";
      } else {
        message = name + ": unexpected argument \"" + Shown(word) +
                  "\" (every input is given by an option)";
      }
    } else if (kind == "ArgumentMismatch" &&
               std::string(error.what()).find(" missing") != std::string::npos) {
      // CLI11 words this error like "--token: 1 required TEXT missing". The part before the colon
      // is the option, which gives "open-token: --token needs a value".
      const std::string what = error.what();
      message = name + ": " + what.substr(0, what.find(':')) + " needs a value";
    } else {
      message = name + ": " + error.what();
    }
  }
  std::fprintf(stderr, "error: %s\n%s\n", message.c_str(), hint.c_str());
  return kExitUsage;
}

std::string HelpFooter(std::span<const HelpSection> sections) {
  std::string out;
  for (const HelpSection& section : sections) {
    // Trailing line ends are stripped from each section, so exactly one blank line separates two
    // sections however their texts end.
    std::string text = std::string(section.label) + section.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    out += (out.empty() ? "" : "\n\n") + text;
  }
  return out;
}

namespace {

// Roff: text as roff reads it literally; a line that would start with a
// control character is guarded.
std::string Roff(const std::string& text) {
  std::string out;
  // Works character by character on plain text. The result already holds escapes, so passing it
  // through a second time would spoil them.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // The minus sign: option names stay what they are typed as, and are
      // never split at a line end.
      out += "\\-";
    } else if (c == ':' && i + 1 < text.size() && text[i + 1] != ' ') {
      // A line may end after it: an exception text is one long word.
      out += ":\\:";
    } else {
      out += c;
    }
  }
  // Roff takes a dot or an apostrophe at the start of a line for a request. The zero-width \& in
  // front makes ".apk" print as text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// Ends by switching to the roman font, not to the previous one, so these two helpers cannot be
// nested.
std::string Bold(const std::string& text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(const std::string& text) { return "\\fI" + Roff(text) + "\\fR"; }

// What an option's value is ("INT:NUMBER > 0"), never split at a line end.
std::string Value(const CLI::Option& option) {
  std::string out;
  for (const char c : Italic(option.get_type_name()))
    out += c == ' ' ? std::string("\\ ") : std::string(1, c);
  return out;
}

std::string Trimmed(const std::string& text) {
  // A text of nothing but spaces and line ends has no start; returning here keeps npos out of
  // substr.
  const size_t start = text.find_first_not_of(" \n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \n") - start + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The condition includes the end position, so "a\n" gives "a" and an empty line, and an empty
  // text gives one empty line. After the last line, start lies past the end and the loop stops.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "  WORD  text": an entry of a list as --help indents it.
bool ListEntry(const std::string& line, std::string* word, std::string* text) {
  // An entry is indented by exactly two spaces, and its word is followed by at least two more. "
  // 0  success" is one; a command line with single spaces between its words is not and will be
  // shown literally.
  if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') return false;
  const size_t end = line.find(' ', 2);
  if (end == std::string::npos || line.compare(end, 2, "  ") != 0) return false;
  *word = line.substr(2, end - 2);
  *text = Trimmed(line.substr(end));
  return !text->empty();
}

// Manual: the page as it is written, and the paragraphs it already holds.
class Manual {
 public:
  // Writes roff as given, so the caller has to escape plain text with Roff first.
  void Line(const std::string& line) { page_ += line + "\n"; }

  // Paragraphs of a help text, laid out as --help shows them.
  void Text(const std::string& text) {
    std::vector<std::string> paragraph;
    for (const std::string& line : Lines(text)) {
      if (!Trimmed(line).empty()) {
        paragraph.push_back(line);
        continue;
      }
      Paragraph(paragraph);
      paragraph.clear();
    }
    // The last paragraph has no blank line after it and is written here. Paragraph ignores an
    // empty one, so repeated blank lines do no harm.
    Paragraph(paragraph);
  }

  std::string page() const { return page_; }

 private:
  void Paragraph(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string whole;
    for (const std::string& line : lines) whole += line + "\n";
    // A paragraph whose exact text was written before is dropped before any output. Help shared by
    // several commands thus appears at the first one, which makes the order of the calls to Text
    // matter.
    if (!seen_.insert(whole).second) return;
    Line(".PP");
    // Set when the next unindented line has to start its own .PP, either after a list or literal
    // block or after a line that seems to end a paragraph.
    bool newParagraph = false;
    for (size_t i = 0; i < lines.size();) {
      std::string word, text;
      // Text keeps blank lines out of the paragraph, so every line has a first character to look
      // at.
      if (lines[i][0] != ' ') {
        if (newParagraph) Line(".PP");
        Line(Roff(lines[i]));
        // A line ending in a full stop before one that starts with a capital is taken as a
        // paragraph break, even without a blank line between them.
        newParagraph = lines[i].back() == '.' && i + 1 < lines.size() &&
                       std::isupper(static_cast<unsigned char>(lines[i + 1][0])) != 0;
        ++i;
      } else if (ListEntry(lines[i], &word, &text)) {
        // Takes the whole run of indented lines. One that is no entry itself continues the text of
        // the entry before it.
        for (; i < lines.size() && lines[i][0] == ' '; ++i) {
          if (ListEntry(lines[i], &word, &text)) {
            Line(".TP");
            Line(Bold(word));
            Line(Roff(text));
          } else {
            Line(Roff(Trimmed(lines[i])));
          }
        }
        newParagraph = true;
      } else {
        // Other indented lines, such as examples, keep their line breaks through .nf. The two
        // columns that substr drops come back through .RS 2. A line that starts with a space and
        // is not blank has at least two characters, so substr cannot throw.
        Line(".RS 2");
        Line(".nf");
        for (; i < lines.size() && lines[i][0] == ' '; ++i) Line(Roff(lines[i].substr(2)));
        Line(".fi");
        Line(".RE");
        newParagraph = true;
      }
    }
  }

  std::string page_;
  // Holds the paragraphs written so far, for the whole page and not per command.
  std::set<std::string> seen_;
};

std::string OptionTag(const CLI::Option& option) {
  std::string tag;
  for (const std::string& n : option.get_snames()) tag += (tag.empty() ? "" : ", ") + Bold("-" + n);
  for (const std::string& n : option.get_lnames()) {
    tag += (tag.empty() ? "" : ", ") + Bold("--" + n);
  }
  // An option without short or long names is positional and is shown by its bare name.
  if (tag.empty()) return Italic(option.get_name());
  if (TakesValue(&option)) tag += " " + Value(option);
  return tag;
}

// Leaves out the help option, which ManualPage describes once for all commands, and options hidden
// by an empty group.
bool Listed(const CLI::App& command, const CLI::Option* option) {
  return option != command.get_help_ptr() && !option->get_group().empty();
}

void Options(Manual& manual, const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (!Listed(command, option)) continue;
    // Roff takes the line after .TP as the tag and what follows as its text, so the tag has to
    // stay on one line.
    manual.Line(".TP");
    manual.Line(OptionTag(*option));
    manual.Line(Roff(option->get_description()) + (option->get_required() ? " (required)" : ""));
  }
}

void Command(Manual& manual, CLI::App& command, const std::string& path) {
  manual.Line(".SS \"" + Roff(path) + "\"");
  std::string synopsis = Bold(std::string(kTool) + " " + path);
  for (const CLI::Option* option : command.get_options()) {
    if (!Listed(command, option)) continue;
    // The synopsis shows one name per option: the first long one, else the first short one, else
    // the positional name.
    std::string word = option->get_lnames().empty() ? "" : Bold("--" + option->get_lnames()[0]);
    if (word.empty() && !option->get_snames().empty()) word = Bold("-" + option->get_snames()[0]);
    if (word.empty()) {
      word = Italic(option->get_name());
    } else if (TakesValue(option)) {
      // The escaped space keeps an option and its value on the same line.
      word += "\\ " + Value(*option);
    }
    synopsis += " " + (option->get_required() ? word : "[" + word + "]");
  }
  const std::vector<CLI::App*> commands = Commands(command);
  if (!commands.empty()) synopsis += " " + Italic("COMMAND");
  manual.Line(".PP");
  manual.Line(synopsis);
  manual.Text(command.get_description());
  Options(manual, command);
  manual.Text(command.get_footer());
  // Nested commands follow their parent's footer, each under the full path typed to reach it.
  for (CLI::App* sub : commands) Command(manual, *sub, path + " " + sub->get_name());
}

}  // namespace

std::string ManualPage(CLI::App& app, const std::string& summary, const std::string& version,
                       std::span<const HelpSection> sections) {
  Manual manual;
  manual.Line(".\\\" The manual page of vraxeg-tool; `vraxeg-tool manual` writes it from the");
  manual.Line(".\\\" tool's own definition of its commands and options.");
  manual.Line(".TH " + Roff("VRAXEG-TOOL") + " 1 \"\" \"" +
              Roff(std::string(kTool) + " " + version) + "\" \"User Commands\"");
  manual.Line(".nh");
  manual.Line(".SH NAME");
  manual.Line(Roff(std::string(kTool) + " - " + summary));
  manual.Line(".SH SYNOPSIS");
  manual.Line(Bold(kTool) + " [" + Italic("OPTIONS") + "] " + Italic("COMMAND") + " [" +
              Italic("COMMAND OPTIONS") + "]");
  manual.Line(".SH DESCRIPTION");
  std::string description = app.get_description();
  const std::string self = std::string(kTool) + ": ";
  // The help text opens with the tool's name and a colon; in running text the colon is dropped. A
  // description that starts differently is used as it is.
  if (description.compare(0, self.size(), self) == 0) {
    description = std::string(kTool) + " " + description.substr(self.size());
  }
  manual.Text(description);
  manual.Line(".SH OPTIONS");
  manual.Line("The tool's own options go before the command or after it, among its own.");
  manual.Line(".TP");
  // The help option is written by hand because Options skips it through Listed. The app must
  // therefore have one.
  manual.Line(OptionTag(*app.get_help_ptr()));
  manual.Line(Roff(app.get_help_ptr()->get_description()) +
              "; after a command, that command's options.");
  Options(manual, app);
  // The commands belong just before EXIT STATUS. The flag makes sure they are written once, and
  // the call after the loop covers a list of sections without that heading.
  bool commandsDone = false;
  const auto commands = [&] {
    manual.Line(".SH COMMANDS");
    manual.Line("Every command takes " + Bold("-h") + ", " + Bold("--help") +
                "; every input is given by an option. A paragraph several commands share is "
                "given at its first one.");
    for (CLI::App* command : Commands(app)) Command(manual, *command, command->get_name());
    commandsDone = true;
  };
  for (const HelpSection& section : sections) {
    if (!commandsDone && std::string(section.heading) == "EXIT STATUS") commands();
    manual.Line(".SH \"" + Roff(section.heading) + "\"");
    manual.Text(section.text);
  }
  if (!commandsDone) commands();
  return manual.page();
}

std::string BashCompletion(CLI::App& app) {
  // The global lists leave out the tool's help option, as each command brings its own. The top
  // lists include it, for completion before any command.
  std::vector<std::string> globalAll, globalValue, topAll, topValue;
  Names(app, false, &globalAll, &globalValue);
  Names(app, true, &topAll, &topValue);
  std::vector<std::string> commandNames;
  std::string cases;
  for (CLI::App* command : Commands(app)) {
    commandNames.push_back(command->get_name());
    // Each command starts from copies of the global lists, since the tool's options are also
    // accepted after the command.
    std::vector<std::string> all = globalAll, withValue = globalValue;
    Names(*command, true, &all, &withValue);
    cases += "    " + command->get_name() + ")\n      words=\"" + Joined(all) +
             "\"\n      values=\"" + Joined(withValue) + "\" ;;\n";
  }
  std::string script;
  script += "# bash completion of vraxeg-tool; `vraxeg-tool completion` writes it from\n";
  script += "# the tool's own definition of its commands and options.\n";
  script += "_vraxeg_tool() {\n";
  script += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  script += "  local command=\"\" i words values\n";
  script += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  // The loop looks for the command among the words already typed. A tool option that takes a value
  // makes it skip the next word too, or that value would be mistaken for the command. The spaces
  // around the list and the word make whole names match, not parts of them.
  script += "    case \" " + Joined(globalValue) + " \" in\n";
  script += "      *\" ${COMP_WORDS[i]} \"*) ((i++)); continue ;;\n";
  script += "    esac\n";
  script += "    if [[ ${COMP_WORDS[i]} != -* ]]; then command=${COMP_WORDS[i]}; break; fi\n";
  script += "  done\n";
  script += "  case $command in\n";
  // While no command has been typed, the command names are offered together with the tool's own
  // options.
  script += "    \"\")\n      words=\"" + Joined(commandNames) + " " + Joined(topAll) +
            "\"\n      values=\"" + Joined(topValue) + "\" ;;\n";
  script += cases;
  script += "    *) return 0 ;;\n";
  script += "  esac\n";
  // After an option that takes a value, file names are offered. The -n test matters when values is
  // empty: an empty prev would then match the two spaces of the padding.
  script += "  if [[ -n $prev && \" $values \" == *\" $prev \"* ]]; then\n";
  script += "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
  script += "    return 0\n";
  script += "  fi\n";
  script += "  mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n";
  script += "}\n";
  script += "complete -o filenames -o bashdefault -F _vraxeg_tool vraxeg-tool\n";
  return script;
}

}  // namespace vraxeg::tool
