// append: joining document B after document A. B's body comes over with a
// chosen separator, the notes it refers to, its comments (carried or dropped
// and counted), the styles and lists its content reaches, the parts its
// markup relates to and, on request, its final section. Only A's package
// changes; both documents' parts are parsed into one shared tree so that B's
// nodes can be cloned straight into A's parts.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admission/admit.h"
#include "json/value.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace append {

using xmllinq::Dom;
using xmllinq::NodeId;

enum class SectionBreak { NextPage, Continuous, None };
enum class AppendComments { Drop, Carry };

struct AppendOptions {
  SectionBreak section_break = SectionBreak::NextPage;
  bool keep_sections = false;
  AppendComments comments = AppendComments::Drop;
};

// Reads the options object ("section_break", "keep_sections", "comments";
// unknown keys skipped) or the array of those values in that order.
std::expected<AppendOptions, json::Error> options_from_json(std::string_view text);

// Why an append failed; label is "A", "B" or "output".
struct AppendError {
  enum class Kind { Refused, Package, Document };
  Kind kind = Kind::Document;
  std::string label;
  admission::AdmissionError refusal;  // Refused only
  std::string message;
  // "document {label}: {refusal}", "INVALID_PACKAGE: document {label}: {}",
  // "INVALID_DOCUMENT: document {label}: {}".
  std::string display() const;
};

// The joined package and the warnings (COMMENTS_DROPPED, at most one).
struct Appended {
  std::string bytes;
  std::vector<std::string> warnings;
};

// The whole append.
std::expected<Appended, AppendError> append_documents(std::string_view a, std::string_view b,
                                                      const AppendOptions& options);

// ---- Inputs ----------------------------------------------------------------

// Admits (default budgets), translates Strict markup, opens the package.
std::expected<opc::PartFs, AppendError> open(std::string_view label, std::string_view bytes);
// The main part the office-document relationship names, which must exist.
std::expected<std::string, AppendError> main_part(std::string_view label, const opc::PartFs& package);
// Reads a part (UTF-8, strictly well-formed) into the shared tree: (document, root).
std::expected<std::pair<NodeId, NodeId>, AppendError> parse(std::string_view label, Dom& dom,
                                                            const opc::PartFs& package, std::string_view name);
std::expected<NodeId, AppendError> body(std::string_view label, const Dom& dom, NodeId root);
// The body's last element child when it is a w:sectPr.
std::optional<NodeId> final_sect_pr(const Dom& dom, NodeId body);

// ---- Reconciliation --------------------------------------------------------

// B's root declarations A's root lacks, and B's ignorable prefixes A binds alike.
void merge_namespace_declarations(Dom& dom, NodeId a_root, NodeId b_root);
// The same on a stored part of A, stored back when its root changed.
std::expected<void, AppendError> merge_part_namespaces(opc::PartFs& package, std::string_view name, Dom& dom,
                                                       NodeId other_root);
// Raises B's annotation ids above A's largest (checked arithmetic).
void offset_annotation_ids(Dom& dom, NodeId a_scope, NodeId b_scope);
bool is_annotation(const xmllinq::XName& name);
// Drops w14:paraId and w14:textId of B paragraphs whose paraId A uses.
void drop_colliding_paragraph_ids(Dom& dom, NodeId a_scope, NodeId b_scope);
// Children w:{element} of root by their w:{attribute} value (later wins).
std::unordered_map<std::string, NodeId> index_by_attribute(const Dom& dom, std::optional<NodeId> root,
                                                           std::string_view element, std::string_view attribute);
// A part name beside source that the package does not hold: file, stem2.ext, stem3.ext...
std::string free_sibling(const opc::PartFs& package, std::string_view source, std::string_view file);

// ---- Notes, comments, join, styles and lists ------------------------------

// The existing part the source's first non-external relationship of that
// type suffix names.
std::optional<std::string> related(const opc::PartFs& package, std::string_view source, std::string_view suffix);
// Stores a new part with its relationship from source and its content type.
void add_related_part(opc::PartFs& package, std::string_view source, std::string_view name, std::string_view suffix,
                      std::string_view content_type, std::string bytes);

struct NoteKind {
  std::string_view element;  // footnote, endnote
  std::string_view file;
  std::string_view suffix;
  std::string_view content_type;
};
extern const std::array<NoteKind, 2> NOTE_KINDS;

struct CarriedNotes {
  std::string a_part;
  std::string b_part;
  NodeId a_document;
  NodeId a_root;
  NodeId holder;  // detached copies of B's notes, renumbered
};
std::expected<std::optional<CarriedNotes>, AppendError> carry_notes(const NoteKind& kind, opc::PartFs& a,
                                                                     std::string_view a_main, const opc::PartFs& b,
                                                                     std::string_view b_main, Dom& dom, NodeId staging);

std::vector<NodeId> comment_anchors(const Dom& dom, NodeId node);
// Removes every comment anchor below node; the number of distinct ids dropped.
std::size_t drop_comments(Dom& dom, NodeId node);
std::size_t drop_comments_in_new_parts(opc::PartFs& package, const std::set<std::string>& original_parts);

void join(Dom& dom, NodeId a_body, std::optional<NodeId> a_sect_pr, NodeId staging, std::optional<NodeId> kept,
          SectionBreak section_break);

// The (element, w:val) of node and its descendants named w:{one of names}.
std::vector<std::pair<NodeId, std::string>> w_vals(const Dom& dom, NodeId node,
                                                   std::initializer_list<std::string_view> names);
std::optional<std::string> abstract_of(const Dom& dom, NodeId num);
std::expected<void, AppendError> carry_styles_and_numbering(opc::PartFs& a, std::string_view a_main,
                                                            const opc::PartFs& b, std::string_view b_main, Dom& dom,
                                                            const std::vector<NodeId>& carried);

}  // namespace append
