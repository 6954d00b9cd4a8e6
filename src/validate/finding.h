// validate: Word-validity findings (faults Word refuses, repairs on opening or
// loses content over, beyond what the schemas catch), their per-code flags,
// the error of a validation that cannot run, and the part helpers the
// validation, repair and scrub steps share.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admission/admit.h"
#include "changes/change.h"
#include "inspect/opened.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace validate {

using xmllinq::Dom;
using xmllinq::NodeId;

// One validity finding; flags from traits(code) unless a check sets them.
struct Finding {
  std::string code;  // upper snake case
  std::string part;
  std::string path;  // element path inside the part, empty for the part as a whole
  std::string message;
  bool word_fatal = false;
  bool repairable = false;

  static Finding make(std::string_view code, std::string_view part, std::string_view path, std::string message);
  bool operator==(const Finding&) const = default;
};

// (word_fatal, repairable) of a code; (false, false) for codes outside the table.
struct Traits {
  bool word_fatal = false;
  bool repairable = false;
};
Traits traits(std::string_view code);

// Why validation cannot run.
struct ValidateError {
  enum class Kind { Refused, Unreadable, Change, Inspect };
  Kind kind = Kind::Unreadable;
  std::string text;  // the admission display, the reader's text or the wrapped error's display

  static ValidateError refused(const admission::AdmissionError& e);
  static ValidateError unreadable(std::string text);
  // "DOCX refused: {}", "invalid package: {}", or the wrapped display unchanged.
  std::string display() const;
};

// One part parsed leniently into its own tree (invalid UTF-8 replaced).
struct Parsed {
  Dom dom;
  NodeId document;
  NodeId root;
};

// The part's tree, or none when the part is absent or has no root element.
std::optional<Parsed> parse_part(const opc::PartFs& package, std::string_view name);
// The text parsed the same way.
std::optional<Parsed> parse_text(std::string_view text);

// "w:body[0]/w:tbl[1]/w:tr[0]": one segment per element below the root, the
// prefix from the serialiser's known-prefix table, the position among the
// parent's children of the same name.
std::string element_path(const Dom& dom, NodeId node);

// The main part: the officeDocument relationship's target, else
// word/document.xml when the package has it.
std::optional<std::string> main_part(const opc::PartFs& package);

// The part of a story, paragraph or change id: "body" and "" give
// word/document.xml, any other story word/{story}.xml.
std::string story_part(std::string_view id);

// The body's projected paragraphs, then those of each story part.
std::expected<std::vector<inspect::Paragraph>, ValidateError> all_paragraphs(std::string_view bytes);

// The findings as a compact JSON array, keys code, part, path, message,
// word_fatal, repairable; "[]" when empty.
std::string to_json(const std::vector<Finding>& findings);

// The part bytes as UTF-8 text with invalid sequences replaced.
std::string part_text(const opc::PartFs& package, std::string_view name);

}  // namespace validate
