// debug text view: a Word package as one plain text, every story (body,
// headers and footers, footnotes, endnotes, comments) as indented lines under
// a "[heading]" line, tracked changes marked inline. What the text diffs
// compare of a Word side.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "debug/package.h"

namespace debug {

// The view of the package bytes: revision marks in CriticMarkup form when
// critic_marks is set, every tracked change accepted first when
// accept_changes is set. Errors: the admission refusal ("{code}: {message}"),
// the package's open error, "missing content types", "{part}: unsupported
// XML encoding", "{part}: {problem}", "{part}: missing XML root",
// "{part}: expected a Word document root and body", "{part}: expected a
// Word story root".
std::expected<std::string, std::string> document_text_view(std::string_view bytes, bool critic_marks,
                                                           bool accept_changes);

// The heading of each header and footer part that a section references,
// "section {n} {type} {kind}" of its first reference, by part name.
std::map<std::string, std::string> story_roles_all(const Package& package);

}  // namespace debug
