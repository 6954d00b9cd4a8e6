// inspect::Opened: the reading entry for every operation that works on one
// document without comparing it. Admits the bytes, translates Strict markup,
// opens the package, parses the main part and finds its body; reads further
// parts as XML with uniform error texts; lists related parts and the
// non-body stories; counts revisions and notes; summarises the document.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admission/admit.h"
#include "inspect/project.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace inspect {

// Why a package cannot be inspected; display() is the user-facing message.
struct InspectError {
  enum class Kind {
    Open,        // "opening DOCX: {detail}" (the package layer's text)
    NoMainPart,  // "DOCX has no main document part or body"
    Invalid,     // "invalid DOCX content: {detail}"
    Refused,     // "DOCX refused: {refusal.display()}"
  };
  Kind kind = Kind::Invalid;
  std::string detail;
  admission::AdmissionError refusal;  // meaningful for Refused only

  static InspectError open(std::string detail);
  static InspectError no_main_part();
  static InspectError invalid(std::string detail);
  static InspectError refused(admission::AdmissionError refusal);
  std::string display() const;
};

// One part read as XML: its own tree, document node and root element.
struct ParsedPart {
  xmllinq::Dom dom;
  xmllinq::NodeId document;
  xmllinq::NodeId root;
};

// Reads one part of the package as XML into a new tree. Invalid failures:
// "missing related part {name}", "{name}: {UTF-8 or well-formedness
// problem}", "{name}: missing XML root".
std::expected<ParsedPart, InspectError> parse_part(const opc::PartFs& package, std::string_view name);

// The same into an existing tree; gives (document node, root element).
std::expected<std::pair<xmllinq::NodeId, xmllinq::NodeId>, InspectError> parse_part_into(
    xmllinq::Dom& dom, const opc::PartFs& package, std::string_view name);

// A non-body story part: id (file name without ".xml"), kind ("header",
// "footer", "footnotes" or "endnotes") and package-relative part name.
struct StoryPart {
  std::string id;
  std::string_view kind;
  std::string part;
};

// The counts and switches of the inspection summary, in writing order.
struct Summary {
  std::size_t paragraphs = 0;
  std::size_t tables = 0;
  std::size_t fields = 0;
  std::size_t sections = 0;
  std::size_t comments = 0;
  std::size_t revisions = 0;
  std::size_t footnotes = 0;
  std::size_t endnotes = 0;
  std::size_t headers = 0;
  std::size_t footers = 0;
  std::size_t images = 0;
  bool list_numbering = false;
  bool track_changes = false;
};

// An opened document, owned by the caller (who may edit the tree and write
// parts back through the package).
struct Opened {
  opc::PartFs package;
  std::string main_part;  // e.g. "word/document.xml", no leading slash
  xmllinq::Dom dom;       // the main part's tree
  xmllinq::NodeId document;
  xmllinq::NodeId body;  // first w:body child of the root element

  // Admits (default input limits), translates Strict markup, opens the
  // package, finds the main part (the officeDocument relationship, else
  // word/document.xml when present), parses it and finds its w:body.
  static std::expected<Opened, InspectError> open(std::string_view bytes);
  // The same under the given admission budgets.
  static std::expected<Opened, InspectError> open(std::string_view bytes, const admission::InputLimits& limits);

  // The sorted set of part names the main part relates to by internal
  // relationships whose type ends in "/{kind}" (header, footer, footnotes,
  // endnotes, comments, styles, numbering, settings, ...).
  std::vector<std::string> related(std::string_view kind) const;

  // The non-body stories: headers, footers, footnotes, endnotes in that
  // order; within a kind by (name length, name bytes).
  std::vector<StoryPart> story_parts() const;

  // One Story per story part, in story_parts order; the first part that
  // cannot be read fails the whole call.
  std::expected<std::vector<Story>, InspectError> stories() const;

  // The inspection summary (counts of the body, the part scan and the
  // related parts); fails when a part it reads cannot be parsed, or on an
  // unrecognised w:trackRevisions value.
  std::expected<Summary, InspectError> summary() const;
};

// The records of the body paragraphs of a document (story id "body").
std::expected<std::vector<Paragraph>, InspectError> paragraphs(std::string_view bytes);

// The rules every call reads a document by: nothing when it opens, its
// summary reads and its stories read; else the refusal. Calls that read
// or write a document refuse what this refuses, and validation reports it.
std::optional<InspectError> reading_refusal(std::string_view bytes,
                                            const admission::InputLimits& limits = admission::InputLimits{});

// Opened::open followed by Opened::stories.
std::expected<std::vector<Story>, InspectError> stories(std::string_view bytes);

// Number of revision elements (w:ins, w:del, w:moveTo, w:moveFrom, cell
// insertions, deletions and merges, and the property-change records) in node
// and its descendants.
std::size_t revision_count(const xmllinq::Dom& dom, xmllinq::NodeId node);

// Number of w:{local} descendants of node whose w:type is neither separator
// nor continuationSeparator ("footnote" or "endnote").
std::size_t note_count(const xmllinq::Dom& dom, xmllinq::NodeId node, std::string_view local);

}  // namespace inspect
