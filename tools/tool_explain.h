// explain: the failure codes and tags of vraxeg/codes.h for people. It
// turns a code (with its tag, when the code means different things under
// different tags) or a whole exception text into the names, meanings and
// what to do, and writes docs/error-codes.md from the same tables.
#ifndef VRAXEG_TOOLS_TOOL_EXPLAIN_H_
#define VRAXEG_TOOLS_TOOL_EXPLAIN_H_

#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "tool_server.h"

namespace vraxeg::tool {

// CodeInfo: one row of VO_CODES. tag is the text of the tag under which
// the row's meaning holds, for a value with several rows; null otherwise.
struct CodeInfo {
  const char* name;
  int value;
  const char* meaning;
  const char* action;
  const char* tag;
};

// TagInfo: one row of VO_TAGS.
struct TagInfo {
  const char* name;
  const char* text;
  const char* meaning;
};

// CodesOf returns the rows of value in table order: none for a value the
// library never reports, one, or one per tag.
std::vector<const CodeInfo*> CodesOf(int value);

// CodeOf returns the row of value under tag: the row named for tag, the
// value's only row, or null (an unknown value, or a shared value whose tag
// names none of its rows).
const CodeInfo* CodeOf(int value, std::string_view tag);

// CauseOf returns what happened when value fails under tag: its meaning
// up to what extra and preserve hold; empty when CodeOf finds no row.
std::string CauseOf(int value, std::string_view tag = {});

// TagOf returns the row whose text is tag, or, for an entry tag ("T-" and
// the start of a text), the first row that text begins; null when none.
const TagInfo* TagOf(std::string_view tag);

// ExplainCode writes what explain prints for code under tag (empty: not
// known) to *out; false when the code is none of the library's.
bool ExplainCode(int code, std::string_view tag, std::string* out);

// ExplainText does the same for an exception text
// "functionName:<tag>:errorCode:<code>:extraData:<extra>:preserve:<p>"
// (anything before "functionName:" is skipped, such as the exception's
// class): the tag, the code and, when the code's extra is itself a code,
// the extra. False when the text is no such text or the code is unknown.
bool ExplainText(std::string_view text, std::string* out);

// ErrorCodesReference returns docs/error-codes.md.
std::string ErrorCodesReference();

// AddExplainCommand adds `explain` to app and its entry to commands.
void AddExplainCommand(CLI::App& app, std::vector<ServerCommand>* commands);

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_EXPLAIN_H_
