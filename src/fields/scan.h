// fields scanning: the fields of one story (complex fldChar fields and
// w:fldSimple), their instructions parsed into arguments and switches, and
// the node predicates the result writers share. Nothing here edits the tree.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"

namespace fields {

// One field of a story. For a w:fldSimple, separate, begin and end are the
// w:fldSimple itself; for a complex field they are the w:fldChar elements.
struct Field {
  std::optional<std::size_t> parent;  // innermost enclosing field whose result holds this one
  std::string kind;                   // first word of the code, ASCII upper case
  std::string code;                   // the instruction as written
  std::optional<xmllinq::NodeId> separate;
  xmllinq::NodeId begin;
  xmllinq::NodeId end;
  bool simple = false;
};

// A parsed instruction: plain arguments and (lower-cased name, value) switches.
struct Code {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> switches;
  bool operator==(const Code&) const = default;
};

// The fields under root in document order of their begin; one stack of open
// fields per text box; content under w:del, w:moveFrom or mc:Fallback is
// ignored and fields left open are dropped.
std::vector<Field> collect_fields(const xmllinq::Dom& dom, xmllinq::NodeId root);

// The first whitespace-separated word of an instruction, ASCII upper-cased;
// empty when there is none.
std::string field_kind(std::string_view code);

// The instruction without its kind word, as arguments and switches; the
// listed switches (and "#", "*", "@") take the next token as their value.
Code parse_code(std::string_view code, std::span<const std::string_view> value_switches);

// Whether every switch is allowed: "*" only with arabic, charformat or
// mergeformat; any other by name. True for no switches.
bool only_switches(const std::vector<std::pair<std::string, std::optional<std::string>>>& switches,
                   std::span<const std::string_view> allowed);

// Whether some ancestor of node (node excluded) is w:del, w:moveFrom or
// mc:Fallback.
bool skipped(const xmllinq::Dom& dom, xmllinq::NodeId node);

// Whether node's parent is a w:r.
bool in_run(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The visible text node gives a field result: a w:t's text, a tab for a
// w:tab in a run; nothing for anything else or skipped content.
std::optional<std::string> text_piece(const xmllinq::Dom& dom, xmllinq::NodeId node);

// Text with Unicode white space removed at both ends.
std::string_view trim(std::string_view text);

// Calls visit for every element under root that follows node in document
// order (node's own descendants first) until visit answers false.
void for_each_after(const xmllinq::Dom& dom, xmllinq::NodeId root, xmllinq::NodeId node,
                    const std::function<bool(xmllinq::NodeId)>& visit);

}  // namespace fields
