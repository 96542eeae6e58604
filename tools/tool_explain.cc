/*
 * Looks up failure codes and tags in tables expanded from the macros of vraxeg/codes.h, and
 * renders them as terminal text or as a Markdown reference. RunExplain chooses between the
 * reference, a whole exception text and a bare code. ExplainText splits a message into its numbers
 * and passes code and tag to ExplainCode, which tries the table rows first and a sum of single-bit
 * codes last. The tables do not change once built, so the row pointers passed between these
 * functions stay valid for the rest of the run.
 */
#include "tool_explain.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/error_record.h"
#include "tool_config.h"
#include "vraxeg/codes.h"

namespace vraxeg::tool {
namespace {

struct CodeTag {
  const char* name;
  const char* tag;
};

// Rows are tied to codes by name, not by value, since several names may share one value and the
// tag is what tells them apart.
constexpr CodeTag kCodeTags[] = {
#define VO_CODE_TAG_ROW_(code, tag) {#code, tag},
    VO_CODE_TAGS(VO_CODE_TAG_ROW_)
#undef VO_CODE_TAG_ROW_
};

constexpr TagInfo kTags[] = {
#define VO_TAG_ROW_(name, text, meaning) {#name, text, meaning},
    VO_TAGS(VO_TAG_ROW_)
#undef VO_TAG_ROW_
};

constexpr int kCodesWithCodeExtra[] = {
#define VO_CODE_EXTRA_ROW_(code) code,
    VO_CODES_WITH_CODE_EXTRA(VO_CODE_EXTRA_ROW_)
#undef VO_CODE_EXTRA_ROW_
};

// Null means the code's meaning does not depend on a tag. Codes() calls this once per row while it
// builds its table.
const char* TagOfCode(const char* name) {
  for (const CodeTag& row : kCodeTags) {
    if (std::strcmp(row.name, name) == 0) return row.tag;
  }
  return nullptr;
}

// Built on the first call and not modified afterwards. CodesOf and CodeOf return pointers into
// this vector, so adding rows later could leave those pointers dangling.
const std::vector<CodeInfo>& Codes() {
  static const std::vector<CodeInfo> rows = [] {
    std::vector<CodeInfo> all;
#define VO_CODE_ROW_(name, value, meaning, action) \
  all.push_back({#name, value, meaning, action, TagOfCode(#name)});
    VO_CODES(VO_CODE_ROW_)
#undef VO_CODE_ROW_
    return all;
  }();
  return rows;
}

bool ExtraIsCode(int code) {
  for (int value : kCodesWithCodeExtra) {
    if (value == code) return true;
  }
  return false;
}

// Writes three lines: value and name, meaning, action. The last two are indented by the label's
// leading spaces plus 2, so "code " gives 2 and the "  " used for the bits of a status word gives
// 4.
void AppendRow(const char* label, const CodeInfo& row, bool withTag, std::string* out) {
  *out += std::string(label) + std::to_string(row.value) + " " + row.name;
  if (withTag && row.tag != nullptr) *out += std::string(" (under ") + row.tag + ")";
  const std::string indent(std::strspn(label, " ") + 2, ' ');
  *out += "\n" + indent + row.meaning + "\n" + indent + "what to do: " + row.action + "\n";
}

// A positive code none of the rows has is the status word of the Java
// steps that failed: one bit per step.
bool AppendStatusWord(const char* label, int code, std::string* out) {
  // Rows are collected before anything is written, so that a false return leaves *out untouched
  // and the caller can print its own line for an unknown code.
  std::vector<const CodeInfo*> bits;
  int rest = code;
  for (const CodeInfo& row : Codes()) {
    // A value with a single bit set gives 0 when ANDed with itself minus one: 8 & 7 is 0, but 6 &
    // 5 is 4. Clearing the bit from rest also keeps a second row of the same value from being
    // listed.
    if (row.value > 0 && (row.value & (row.value - 1)) == 0 && (rest & row.value) != 0) {
      bits.push_back(&row);
      rest &= ~row.value;
    }
  }
  // Every bit must have a row. If 1 and 4 have rows and 2 has none, 5 is explained as two steps
  // and 7 is refused as a whole.
  if (code <= 0 || rest != 0) return false;
  *out += std::string(label) + std::to_string(code) +
          ": the status word of the Java steps that "
          "failed, one bit each\n";
  for (const CodeInfo* row : bits) AppendRow("  ", *row, false, out);
  return true;
}

// Goes from the most to the least certain reading: the one row that fits, then all rows of a
// shared value, each shown with its tag because the given tag did not decide, then a status word.
// A code with a row of its own is thus not split into bits.
bool AppendCode(const char* label, int code, std::string_view tag, std::string* out) {
  if (const CodeInfo* row = CodeOf(code, tag)) {
    AppendRow(label, *row, false, out);
    return true;
  }
  const std::vector<const CodeInfo*> rows = CodesOf(code);
  if (rows.empty()) return AppendStatusWord(label, code, out);
  for (const CodeInfo* row : rows) AppendRow(label, *row, true, out);
  return true;
}

void AppendTag(std::string_view tag, std::string* out) {
  if (tag.empty()) return;
  const TagInfo* row = TagOf(tag);
  *out += "tag " + std::string(tag) + ": ";
  // TagOf also matches entry tags by their beginning. Comparing with the row's full text separates
  // such a match from a tag whose own text starts with "T-".
  if (row == nullptr) {
    *out += "none of the library's tags\n";
  } else if (tag.substr(0, 2) == "T-" && tag != row->text) {
    *out += std::string("the entry tag of ") + row->text + ", " + row->meaning +
            " (no step after it reported a tag of its own)\n";
  } else {
    *out += std::string(row->meaning) + "\n";
  }
}

// ReadInt reads a decimal int at the front of *text and drops it.
bool ReadInt(std::string_view* text, int* value) {
  // The number ends at a colon, a blank or the end of the text. It is copied because strtol needs
  // a terminated string, which a view into a longer message does not provide.
  const std::string digits(text->substr(0, text->find_first_of(": \t\r\n")));
  if (digits.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long read = std::strtol(digits.c_str(), &end, 10);
  // Refuses trailing characters ("12ab") and values outside 32 bits, which long may be wide enough
  // to hold. On failure neither *text nor *value has changed.
  if (errno != 0 || *end != '\0' || read < INT32_MIN || read > INT32_MAX) return false;
  *value = static_cast<int>(read);
  text->remove_prefix(digits.size());
  return true;
}

// Drops label from the front of *text if it is there and otherwise leaves *text alone, so calls
// can be chained with && together with ReadInt.
bool Expect(std::string_view* text, std::string_view label) {
  if (text->substr(0, label.size()) != label) return false;
  text->remove_prefix(label.size());
  return true;
}

// IsCodeWord: a word a reader types as it stands (a tag, a path, *.RSA,
// Class.method), which Markdown would otherwise take for markup.
bool IsCodeWord(std::string_view word) {
  if (word.find_first_of("_/*") != std::string_view::npos) return true;
  // A dot counts only between other characters and before a letter: "Class.method" is a code word,
  // "1.5" and a sentence's last word are not.
  const size_t dot = word.find('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < word.size() &&
         std::isalpha(static_cast<unsigned char>(word[dot + 1]));
}

// Markdown text of a table cell: code words in backticks, the characters
// that would end the cell or open HTML escaped.
std::string Cell(std::string_view text) {
  // Works word by word, splitting at single spaces and putting each one back, so the spacing of
  // the text is preserved.
  std::string cell;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, end - at);
    // Punctuation around a word stays outside the backticks: "(T-__JIa)," becomes "(`T-__JIa`),".
    const size_t first = word.find_first_not_of("(\"'");
    const size_t last = word.find_last_not_of("),;:'\"");
    // For a word made only of such punctuation the two searches may find nothing or cross over: in
    // "()" first is 1 and last is 0. Without these tests the length passed to substr would be
    // wrong.
    if (first != std::string_view::npos && last != std::string_view::npos && first <= last &&
        IsCodeWord(word.substr(first, last - first + 1))) {
      cell += std::string(word.substr(0, first)) + "`" +
              std::string(word.substr(first, last - first + 1)) + "`" +
              std::string(word.substr(last + 1));
    } else {
      for (char c : word) {
        if (std::strchr("\\|<>", c) != nullptr) cell += '\\';
        cell += c;
      }
    }
    if (end < text.size()) cell += ' ';
    at = end + 1;
  }
  return cell;
}

struct ExplainOptions {
  std::string what;
  std::string tag;
  bool reference = false;
};

// Returns 0 when the code is known and 1 when it is not; input that cannot be read at all throws
// UsageError instead. --reference wins over any other argument.
int RunExplain(const ExplainOptions& options) {
  if (options.reference) {
    std::fputs(ErrorCodesReference().c_str(), stdout);
    return 0;
  }
  if (options.what.empty()) throw UsageError("explain needs a code or an exception text");
  std::string out;
  bool known = false;
  if (options.what.find("functionName:") != std::string::npos) {
    known = ExplainText(options.what, &out);
    // ExplainText returns false both for a malformed text and for an unknown code. Only the
    // malformed one leaves out empty, since ExplainCode writes at least one line.
    if (out.empty()) throw UsageError("not an exception text: " + options.what);
  } else {
    std::string_view text = options.what;
    int code = 0;
    // Text left over after the number, as in "-120 x", makes the argument invalid rather than
    // being ignored.
    if (!ReadInt(&text, &code) || !text.empty()) {
      throw UsageError(options.what + " is neither a code nor an exception text");
    }
    known = ExplainCode(code, options.tag, &out);
  }
  std::fputs(out.c_str(), stdout);
  return known ? 0 : 1;
}

}  // namespace

std::vector<const CodeInfo*> CodesOf(int value) {
  std::vector<const CodeInfo*> rows;
  for (const CodeInfo& row : Codes()) {
    if (row.value == value) rows.push_back(&row);
  }
  return rows;
}

// A value with a single row matches under any tag, even one that the row does not name. The tag
// decides only between several rows.
const CodeInfo* CodeOf(int value, std::string_view tag) {
  const std::vector<const CodeInfo*> rows = CodesOf(value);
  if (rows.size() == 1) return rows.front();
  for (const CodeInfo* row : rows) {
    // The null test must come first, because a string_view cannot be compared with a null pointer.
    if (row->tag != nullptr && tag == row->tag) return row;
  }
  return nullptr;
}

std::string CauseOf(int value, std::string_view tag) {
  const CodeInfo* row = CodeOf(value, tag);
  if (row == nullptr) return {};
  const std::string_view meaning = row->meaning;
  // The part after the first "; " is dropped: "a; b" gives "a". Without a separator the whole
  // meaning is returned, so the wording in the table affects this result.
  return std::string(meaning.substr(0, meaning.find("; ")));
}

// Full texts are tried over the whole table before beginnings, so an exact match wins whatever its
// position. Among beginnings the first row in table order wins.
const TagInfo* TagOf(std::string_view tag) {
  for (const TagInfo& row : kTags) {
    if (tag == row.text) return &row;
  }
  // A bare "T-" is refused here, since its empty remainder would match the first row.
  if (tag.size() <= 2 || tag.substr(0, 2) != "T-") return nullptr;
  const std::string_view start = tag.substr(2);
  for (const TagInfo& row : kTags) {
    if (std::string_view(row.text).substr(0, start.size()) == start) return &row;
  }
  return nullptr;
}

bool ExplainCode(int code, std::string_view tag, std::string* out) {
  out->clear();
  AppendTag(tag, out);
  // Zero is answered before the tables are searched and counts as known, so explain exits with 0
  // for it.
  if (code == 0) {
    *out += "code 0: no failure";
    *out += tag.empty() ? "\n" : " (the tag is the last stage the call entered)\n";
    return true;
  }
  if (AppendCode("code ", code, tag, out)) return true;
  *out += "code " + std::to_string(code) + ": none of the library's codes\n";
  return false;
}

// Walks the message from left to right, consuming each label and number in turn.
// "functionName:AppSignatureCheck:errorCode:-120:extraData:-91:preserve:0" yields tag
// AppSignatureCheck, code -120 and extra -91. preserve must be a number but is not printed, and
// what follows it is not examined.
bool ExplainText(std::string_view text, std::string* out) {
  out->clear();
  const size_t at = text.find("functionName:");
  if (at == std::string_view::npos) return false;
  text.remove_prefix(at + std::strlen("functionName:"));
  const size_t tagEnd = text.find(":errorCode:");
  if (tagEnd == std::string_view::npos) return false;
  const std::string_view tag = text.substr(0, tagEnd);
  // Stops just before ":errorCode:", which the first Expect below then consumes.
  text.remove_prefix(tagEnd);
  int code = 0, extra = 0, preserve = 0;
  if (!Expect(&text, ":errorCode:") || !ReadInt(&text, &code) || !Expect(&text, ":extraData:") ||
      !ReadInt(&text, &extra) || !Expect(&text, ":preserve:") || !ReadInt(&text, &preserve)) {
    return false;
  }
  std::string explained;
  const bool known = ExplainCode(code, tag, &explained);
  *out += explained;
  // The extra is looked up without a tag, because the message's tag belongs to the main code; a
  // shared value therefore lists all its rows. An extra that is not found does not change the
  // return value.
  if (known && ExtraIsCode(code) && extra != 0) {
    if (!AppendCode("extra ", extra, {}, out)) {
      *out += "extra " + std::to_string(extra) + ": none of the library's codes\n";
    }
  }
  return known;
}

std::string ErrorCodesReference() {
  std::string md =
      "# Error codes\n"
      "\n"
      "<!-- Generated from include/vraxeg/codes.h by `vraxeg-tool explain --reference`: edit "
      "the header, not this file. -->\n"
      "\n"
      "Every failure reaches the app as a `java.lang.Exception` (or the error fields of a "
      "RetObject) whose message reads\n"
      "\n"
      "    functionName:<tag>:errorCode:<code>:extraData:<extra>:preserve:<preserve>\n"
      "\n"
      "The tag names the routine or stage that failed, the code what went wrong; extra and "
      "preserve are details, given with each code. `vraxeg-tool explain '<message>'` explains a "
      "whole message, `vraxeg-tool explain <code> [--tag <tag>]` one code. A co-loaded component "
      "tests a record against the names below, from `vraxeg/codes.h`.\n"
      "\n"
      "Codes 1 to 1024 are the steps of routines that drive Java objects; under "
      "`ReflectGetCertParser` the code is the sum of the steps that failed. A code with a tag "
      "below means that only under that tag.\n"
      "\n"
      "## Codes\n"
      "\n"
      "| Code | Name | Meaning | What to do |\n"
      "|---:|---|---|---|\n";
  // Meanings and actions pass through Cell, since a bare '|' in them would end the table cell
  // early.
  for (const CodeInfo& row : Codes()) {
    std::string name = std::string("`") + row.name + "`";
    if (row.tag != nullptr) name += std::string(" under `") + row.tag + "`";
    md += "| " + std::to_string(row.value) + " | " + name + " | " + Cell(row.meaning) + " | " +
          Cell(row.action) + " |\n";
  }
  md += "\n"
        "## Tags\n"
        "\n"
        "An entry tag, `T-` and the start of a tag (`T-__JIa`), is the last stage a call entered; "
        "it stays with a failure that no later step reported under a tag of its own.\n"
        "\n"
        "| Tag | Where |\n"
        "|---|---|\n";
  for (const TagInfo& row : kTags) {
    md += std::string("| `") + row.text + "` | " + Cell(row.meaning) + " |\n";
  }
  return md;
}

void AddExplainCommand(CLI::App& app, std::vector<ServerCommand>* commands) {
  // CLI11 stores parsed values through references to these members, after this function has
  // returned. The lambda's copy of the shared pointer keeps them alive, so the entry in commands
  // must exist until parsing and running are done.
  auto options = std::make_shared<ExplainOptions>();
  CLI::App* command = app.add_subcommand(
      "explain", "explain a failure code or an exception text: each code's name, meaning and "
                 "what to do (exit 1 for a code the library never reports)");
  command->add_option("what", options->what,
                      "a code (-120), or an exception text "
                      "('functionName:AppSignatureCheck:errorCode:-120:extraData:-91:preserve:0')");
  command->add_option("--tag", options->tag,
                      "the tag the code came with: some codes mean different things under "
                      "different tags");
  command->add_flag("--reference", options->reference,
                    "print docs/error-codes.md, the reference of every code and tag");
  commands->push_back({command, [options] { return RunExplain(*options); }});
}

}  // namespace vraxeg::tool
