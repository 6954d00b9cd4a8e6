// validate: findings, traits, errors and the shared part helpers.
#include "validate/finding.h"

#include <algorithm>
#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "opc/xml_pull.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace validate {

namespace {

struct CodeTraits {
  std::string_view code;
  bool word_fatal;
  bool repairable;
};

// The codes with at least one flag set, sorted by code for lookup.
constexpr std::array<CodeTraits, 28> TRAITS = {{
    {"BOOKMARK_IN_SINGLE_VALUE_CONTROL", true, true},
    {"CELL_WITHOUT_PARAGRAPH", true, true},
    {"COMMENT_ANCHOR_ORPHAN", true, true},
    {"COMMENT_PARTS_INCONSISTENT", true, false},
    {"COMMENT_RANGE_ORPHAN", false, true},
    {"DANGLING_RELATIONSHIP", true, true},
    {"DELTEXT_OUTSIDE_DELETION", true, true},
    {"DUPLICATE_DOCPR_ID", false, true},
    {"DUPLICATE_REVISION_ID", false, true},
    {"DUPLICATE_RID", true, true},
    {"EMPTY_FIELD_CODE", true, false},
    {"FIELD_SPLIT_DELETION", true, false},
    {"FIELD_UNBALANCED", true, false},
    {"INSTR_TEXT_INSIDE_DELETION", false, true},
    {"MALFORMED_XML", true, false},
    {"MC_UNBOUND_PREFIX", true, true},
    {"MISSING_CONTENT_TYPE", true, false},
    {"MISSING_REL_TARGET", true, false},
    {"MOVEFROM_WITH_DELTEXT", true, true},
    {"NESTED_SAME_REVISION", true, false},
    {"NOTE_REFERENCE_DANGLING", true, false},
    {"OVERRIDE_WITHOUT_PART", true, false},
    {"PARA_ID_OUT_OF_RANGE", false, true},
    {"PICTURE_BULLET_UNDEFINED", true, false},
    {"ROW_WITHOUT_CELL", true, false},
    {"RUN_OUTSIDE_PARAGRAPH", true, false},
    {"SECTPR_NOT_LAST", true, false},
    {"TEXT_INSIDE_DELETION", true, true},
}};

// The binary search in traits relies on this order. A new code put in the wrong place stops the
// build instead of being missed at run time.
static_assert(std::is_sorted(TRAITS.begin(), TRAITS.end(),
                             [](const CodeTraits& a, const CodeTraits& b) { return a.code < b.code; }));

}  // namespace

Traits traits(std::string_view code) {
  const auto it = std::lower_bound(TRAITS.begin(), TRAITS.end(), code,
                                   [](const CodeTraits& t, std::string_view c) { return t.code < c; });
  // lower_bound gives the first entry not below `code`, which may be a different one, so equality
  // is checked. A misspelt code gets both flags false without any error.
  if (it == TRAITS.end() || it->code != code) return {};
  return {it->word_fatal, it->repairable};
}

// The flags are copied from the table at this moment; a caller that needs others sets them on the
// returned finding.
Finding Finding::make(std::string_view code, std::string_view part, std::string_view path, std::string message) {
  const Traits t = traits(code);
  return Finding{std::string(code), std::string(part), std::string(path), std::move(message), t.word_fatal,
                 t.repairable};
}

ValidateError ValidateError::refused(const admission::AdmissionError& e) { return {Kind::Refused, e.display()}; }
ValidateError ValidateError::unreadable(std::string text) { return {Kind::Unreadable, std::move(text)}; }

std::string ValidateError::display() const {
  switch (kind) {
    case Kind::Refused: return "DOCX refused: " + text;
    case Kind::Unreadable: return "invalid package: " + text;
    case Kind::Change:
    case Kind::Inspect: return text;
  }
  return text;
}

// An absent part and an empty one both give the empty string; a caller that must tell them apart
// has to ask the package.
std::string part_text(const opc::PartFs& package, std::string_view name) {
  const auto bytes = package.part_bytes(name);
  return bytes ? opc::xml_pull::lossy_utf8(*bytes) : std::string();
}

std::optional<Parsed> parse_text(std::string_view text) {
  Parsed p;
  p.document = xmllinq::parse::parse_xdocument(p.dom, text);
  // The root is the first element child of the document, so comments or processing instructions
  // ahead of it are passed over. The ids in the result refer to the Dom returned with them.
  for (const NodeId c : p.dom.children(p.document))
    if (p.dom.is_element(c)) {
      p.root = c;
      return p;
    }
  return std::nullopt;
}

std::optional<Parsed> parse_part(const opc::PartFs& package, std::string_view name) {
  const auto bytes = package.part_bytes(name);
  if (!bytes) return std::nullopt;
  return parse_text(opc::xml_pull::lossy_utf8(*bytes));
}

// Climbs from the node to the root, building one segment per level, then joins them in reverse.
// The root itself, or a node that is not an element, gives the empty path.
std::string element_path(const Dom& dom, NodeId node) {
  std::vector<std::string> segments;
  for (std::optional<NodeId> cur = node; cur && dom.is_element(*cur);) {
    const auto parent = dom.parent(*cur);
    // Stops at the root, whose parent is not an element, so the root gets no segment. It also
    // stops when the parent element has no parent of its own.
    if (!parent || !dom.is_element(*parent) || !dom.parent(*parent)) break;
    const xmllinq::XName& name = dom.name_ref(*cur);
    // Zero-based, counting only earlier sibling elements of the same name: in a body holding a
    // table, a paragraph and a table, the last is w:tbl[1].
    std::size_t index = 0;
    for (const NodeId sib : dom.children(*parent)) {
      if (sib == *cur) break;
      if (dom.is_element(sib) && dom.name_ref(sib).eq(name)) ++index;
    }
    std::string seg;
    // The prefix is looked up by namespace URI, so the path does not depend on the prefixes the
    // document declares. A namespace without a known prefix leaves the local name alone.
    if (const auto prefix = xmllinq::serialize::known_prefix(name.namespace_uri())) {
      seg += *prefix;
      seg += ':';
    }
    seg += name.local();
    seg += '[' + std::to_string(index) + ']';
    segments.push_back(std::move(seg));
    cur = parent;
  }
  std::string out;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += *it;
  }
  return out;
}

std::optional<std::string> main_part(const opc::PartFs& package) {
  // The relationship's target wins over the conventional name. Leading slashes are removed so that
  // it has the same form as the fallback below.
  if (auto main = package.main_document_part()) {
    std::string_view m = *main;
    while (m.starts_with('/')) m.remove_prefix(1);
    return std::string(m);
  }
  if (package.part_bytes("word/document.xml")) return std::string("word/document.xml");
  return std::nullopt;
}

std::string story_part(std::string_view id) {
  // Without a colon, find returns npos and substr keeps the whole id, so "footnotes:4" and
  // "footnotes" both lead to word/footnotes.xml.
  const std::string_view story = id.substr(0, id.find(':'));
  if (story.empty() || story == "body") return "word/document.xml";
  return "word/" + std::string(story) + ".xml";
}

// Both reads must succeed: if either fails, its error is wrapped as Kind::Inspect and no partial
// list is returned.
std::expected<std::vector<inspect::Paragraph>, ValidateError> all_paragraphs(std::string_view bytes) {
  auto body = inspect::paragraphs(bytes);
  if (!body) return std::unexpected(ValidateError{ValidateError::Kind::Inspect, body.error().display()});
  auto stories = inspect::stories(bytes);
  if (!stories) return std::unexpected(ValidateError{ValidateError::Kind::Inspect, stories.error().display()});
  std::vector<inspect::Paragraph> out = std::move(*body);
  for (auto& story : *stories)
    for (auto& p : story.paragraphs) out.push_back(std::move(p));
  return out;
}

std::string to_json(const std::vector<Finding>& findings) {
  // Made an array explicitly, because a default-constructed value would print as null when there
  // are no findings. The ordered type keeps the keys as inserted below.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Finding& f : findings) {
    nlohmann::ordered_json o;
    o["code"] = f.code;
    o["part"] = f.part;
    o["path"] = f.path;
    o["message"] = f.message;
    o["word_fatal"] = f.word_fatal;
    o["repairable"] = f.repairable;
    array.push_back(std::move(o));
  }
  // The -1 asks for output without line breaks or indentation. The replace handler writes U+FFFD
  // for invalid UTF-8 in a string, where the default handler would throw.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace validate
