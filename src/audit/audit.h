// audit: the accessibility, style and structure audit of a document. It
// reads the package once into a small model, runs the selected rules of a
// fixed table and lays the document out at most once, only when a rule
// needs the page count or the font report. Findings are data, not errors.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/render.h"
#include "inspect/opened.h"
#include "xmllinq/dom.h"

namespace audit {

using xmllinq::Dom;
using xmllinq::NodeId;

// One rule: code, rule set, severity, in the order rules run.
struct Rule {
  std::string_view code;
  std::string_view rule_set;
  std::string_view severity;
};
extern const std::array<Rule, 9> RULES;

struct AuditFinding {
  std::string code;
  std::string rule_set;
  std::string severity;
  std::string location;
  std::string message;
  bool operator==(const AuditFinding&) const = default;
};

struct AuditReport {
  std::vector<AuditFinding> findings;
  std::vector<std::string> rules;  // codes that ran, in table order
  bool layout = false;             // the layout step ran
};

// Why an audit gives no report: the document cannot be read (the inspection
// error's text), "layout pass failed: {}", or "unknown audit rule {}; expected
// one of {sets} or {codes}".
struct AuditError {
  std::string message;
  std::string display() const { return message; }
};

// What the layout step hands back: the page count and the fonts resolved.
struct FontUse {
  std::string requested;
  std::string physical;
  std::string step;  // embedded, explicit, altName, theme, word_substitution, open_fallback, generic, unknown
  bool substituted = false;
};
struct LayoutRecord {
  std::uint64_t page_count = 0;
  std::vector<FontUse> fonts;
};
using LayoutStep = std::function<std::expected<LayoutRecord, AuditError>(std::string_view docx)>;

// The audit with the given layout step (called at most once). An empty rule
// list selects every rule.
std::expected<AuditReport, AuditError> audit_report_with(std::string_view docx, const std::vector<std::string>& rules,
                                                         const LayoutStep& layout);
// The audit laid out by the renderer under the given render limits.
std::expected<AuditReport, AuditError> audit_report(std::string_view docx, const std::vector<std::string>& rules,
                                                    const convert::RenderLimits& limits = {});

// {"findings":[{code,rule_set,severity,location,message}...],"rules":[...],"layout":b}
std::string to_json(const AuditReport& report);

// ---- The package model the rules read -------------------------------------

// What a paragraph style contributes.
struct StyleFacts {
  std::optional<std::string> name;
  std::optional<std::string> based_on;
  std::optional<std::string> font;
  std::optional<std::string> size;
  bool language = false;
  enum class Numbering { On, Off, Unset } numbering = Numbering::Unset;
};

struct Story {
  std::string id;
  std::string part;
  Dom dom;
  NodeId root;
  std::vector<NodeId> paragraphs;

  // "{id}:p:{n}" of the node's paragraph (itself or its nearest listed w:p
  // ancestor), else the part name.
  std::string location(NodeId node) const;
};

struct Package {
  std::string main_part;
  std::vector<Story> stories;  // the body first
  std::string default_style = "Normal";
  std::optional<std::string> styles_part;
  std::optional<std::string> default_font;
  std::optional<std::string> default_size;
  std::map<std::string, StyleFacts> styles;  // paragraph styles by id
  bool defaults_language = false;
  bool theme_language = false;

  static std::expected<Package, inspect::InspectError> read(inspect::Opened opened);
  // The style and its basedOn ancestors, nearest first, each once.
  std::vector<const StyleFacts*> style_chain(std::string_view id) const;
};

// The paragraph's w:pPr/w:pStyle/@w:val as written.
std::optional<std::string> paragraph_style(const Dom& dom, NodeId p);
// The heading level 1..9 of a text that begins with the prefix (ASCII case folded).
std::optional<unsigned> level_after(std::string_view text, std::string_view prefix);
enum class NumberingState { On, Off, Unknown };
NumberingState numbering_on(const Dom& dom, NodeId num_pr);
bool has_lang(const Dom& dom, NodeId element);
std::pair<std::optional<std::string>, std::optional<std::string>> run_font_and_size(const Dom& dom, NodeId r_pr);

// A field as the audit sees it.
struct Field {
  std::string instruction;
  std::string result;
  std::string kind;
  std::string location;
  std::size_t story = 0;
  NodeId node;
  bool separated = false;
  // The cached result read as a count.
  std::optional<std::uint64_t> number() const;
};
// The story's fields, finished, in the order their ends are met.
std::vector<Field> scan_fields(const Package& package, std::size_t story);

// Runs of two or more empty paragraphs used as vertical space.
struct SpacerRun {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t count = 0;
};
std::vector<SpacerRun> empty_spacers(const Story& story);

}  // namespace audit
