// The module's own argument conversions, shared by several functions: a
// diff side, the comparison settings with input-limit overrides, the change
// filter, the context count of the text diffs and the patch options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binding.h"
#include "changes/filter.h"
#include "comparer/settings.h"
#include "convert/render.h"

namespace native {

// One side of a diff call: a Word document (the caller's bytes, read in
// place for the call) or Markdown text (copied).
struct Side {
  bool word = false;
  std::string_view bytes;  // when word
  std::string text;        // when Markdown
};

// bytes (or subclass) is Word, str (or subclass) is Markdown; anything else
// raises TypeError naming Side, its two cases and why each did not fit,
// with the parameter note.
bool to_side(PyObject* obj, const char* param, Side& out);

// The comparison settings with the caller's `input_limits` mapping applied:
// the defaults when the mapping is absent or None. The mapping must be a
// dict of str keys and integer values from 0 to 2^64 - 1 (TypeError or
// OverflowError with the parameter note); a key outside the seven budgets
// raises QuorvelError "invalid input limits: {}". Returns false with the
// exception set.
bool settings_with_limits(PyObject* mapping, const char* param, comparer::DuzAzizazuvSettings& out);

// The render limits with the same mapping applied, read and refused alike:
// the comparison's admission budgets and the decoded-picture budget of one
// render, each replaced by its key (max_comparison_bytes has nothing to
// bound in a render and is accepted unused).
bool render_limits(PyObject* mapping, const char* param, convert::RenderLimits& out);

// The change filter read from JSON text; a fault raises QuorvelError
// "invalid change filter: {}" around the reader's message.
bool change_filter(std::string_view filter_json, changes::ChangeFilter& out);

// The context-line count of the text diffs: an int (not a bool) from 0 to
// 2^32 - 1, 3 when absent; anything else raises ValueError "context must be
// an integer in the u32 range (0..4294967295)" with the parameter note.
bool to_context(PyObject* obj, const char* param, std::uint32_t& out);

// The four texts that own and name a paragraph patch.
struct PatchOptions {
  std::string old_name;
  std::string new_name;
  std::string author;
  std::string date;
};

// Copies the four texts into patch options, in that order.
PatchOptions patch_options(std::string old_name, std::string new_name, std::string author,
                           std::string date);

// A text as a quoted literal: between double quotes, a double quote or
// backslash preceded by a backslash, tab, carriage return, line feed and NUL
// as \t, \r, \n and \0, other unprintable characters as \u{hex}.
std::string quoted(std::string_view text);

}  // namespace native
