#include "tool_cli.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tool_config.h"
#include "tool_text.h"

namespace vraxeg::tool {
namespace {

constexpr char kTool[] = "vraxeg-tool";

bool Hidden(const CLI::App* command) { return command->get_group().empty(); }

std::vector<CLI::App*> Commands(CLI::App& app) {
  return app.get_subcommands([](CLI::App* command) { return !Hidden(command); });
}

size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Closest: the name a typo most likely meant, or empty when none is near.
std::string Closest(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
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
    R"(Exit status (every command):
  0  success: the command did what it was asked, verify matched, check passed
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
  const std::string kind = error.get_name();
  if (kind == "CallForHelp" || kind == "CallForAllHelp" || kind == "CallForVersion") {
    return app.exit(error);
  }
  CLI::App* command = nullptr;
  for (CLI::App* parsed : app.get_subcommands()) command = parsed;
  std::vector<std::string> extras = app.remaining(true);
  std::string message;
  std::string hint;
  if (command == nullptr) {
    std::vector<std::string> names;
    for (CLI::App* c : Commands(app)) names.push_back(c->get_name());
    hint = std::string("`") + kTool + " --help` describes every command";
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
    if (!extras.empty()) {
      const std::string& word = extras.front();
      if (word[0] == '-') {
        std::vector<std::string> names = OptionNames(*command);
        const std::vector<std::string> global = OptionNames(app);
        names.insert(names.end(), global.begin(), global.end());
        message = name + ": unknown option " + Shown(word);
        const std::string near = Closest(word.substr(0, word.find('=')), names);
        if (!near.empty()) message += " (did you mean " + near + "?)";
      } else {
        message = name + ": unexpected argument \"" + Shown(word) +
                  "\" (every input is given by an option)";
      }
    } else if (kind == "ArgumentMismatch" &&
               std::string(error.what()).find(" missing") != std::string::npos) {
      const std::string what = error.what();
      message = name + ": " + what.substr(0, what.find(':')) + " needs a value";
    } else {
      message = name + ": " + error.what();
    }
  }
  std::fprintf(stderr, "error: %s\n%s\n", message.c_str(), hint.c_str());
  return kExitUsage;
}

std::string BashCompletion(CLI::App& app) {
  std::vector<std::string> globalAll, globalValue, topAll, topValue;
  Names(app, false, &globalAll, &globalValue);
  Names(app, true, &topAll, &topValue);
  std::vector<std::string> commandNames;
  std::string cases;
  for (CLI::App* command : Commands(app)) {
    commandNames.push_back(command->get_name());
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
  script += "    case \" " + Joined(globalValue) + " \" in\n";
  script += "      *\" ${COMP_WORDS[i]} \"*) ((i++)); continue ;;\n";
  script += "    esac\n";
  script += "    if [[ ${COMP_WORDS[i]} != -* ]]; then command=${COMP_WORDS[i]}; break; fi\n";
  script += "  done\n";
  script += "  case $command in\n";
  script += "    \"\")\n      words=\"" + Joined(commandNames) + " " + Joined(topAll) +
            "\"\n      values=\"" + Joined(topValue) + "\" ;;\n";
  script += cases;
  script += "    *) return 0 ;;\n";
  script += "  esac\n";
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
