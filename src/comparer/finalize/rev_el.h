// comparer finalize, revision elements: the small shared builders of
// revision markup every later pass uses: revision elements with their
// author, id and date, attribute copies, the xml:space decision, the run
// properties text of a run, the closing paragraph's properties, copies free
// of the internal annotations, the identity text of section properties and
// simple fields rewritten as complex-field runs.
//
// New nodes are created detached in the same tree; the caller attaches them.
// The header also brings the tree types and the two namespaces the passes
// name their markup in (w, pt) into comparer::finalize, for every file of
// the stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/settings.h"
#include "namespaces.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using namespaces::PT;
using namespaces::W;

// A new detached, childless element named name carrying w:author (settings'
// author, also when empty), w:id (the counter in decimal) and w:date
// (settings' date), in that order; the counter then grows by one.
NodeId rev_el(Dom& dom, const XName& name, const DuzAzizazuvSettings& settings,
              std::uint32_t& revision_id);

// The same element with its attributes in the order w:id, w:author,
// w:date.
NodeId id_first_rev_el(Dom& dom, const XName& name, const DuzAzizazuvSettings& settings,
                       std::uint32_t& revision_id);

// Sets every attribute of source on target in source's stored order: an
// attribute the target already has keeps its position and takes the new
// value, any other is appended. With skip_annotations, attributes in the
// annotation namespace are left out (namespace declarations are still
// copied, the one of the annotation namespace included).
void copy_attrs(Dom& dom, NodeId source, NodeId target, bool skip_annotations);

// "preserve" when text is not empty and its first or last character is
// Unicode White_Space; nothing otherwise. The caller writes it as xml:space.
std::optional<std::string> xml_space_attr(std::string_view text);

// True when c has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The serialised first w:rPr child of node, or the empty text.
std::string rpr_string(const Dom& dom, NodeId node);

// Whether the element only marks where a range (bookmark, comment, move,
// permission, proofing mark) starts or ends, holding no content.
bool is_range_marker(const Dom& dom, NodeId element);
// The story's closing paragraph: the last child element of root other than
// w:sectPr and range markers decides; a w:p is it, anything else, or no
// such child, gives nothing.
std::optional<NodeId> closing_paragraph_of_story(const Dom& dom, NodeId story_root);
// The properties of the story's closing paragraph (the last paragraph of a
// block content control closing the story included): a cleaned detached
// copy of its w:pPr (drop_pt_bookkeeping) or a new empty w:pPr when it has
// none, keeping the paragraph's look, and on a style reference naming its
// document's default paragraph style closing_default_style_name; nothing
// where the story has no closing paragraph.
std::optional<NodeId> closing_paragraph_properties(Dom& dom, NodeId story_root);
// The mark closing_paragraph_properties sets on such a reference.
const XName& closing_default_style_name();
// A copy of the properties without a style reference so marked; nothing
// where they hold none.
std::optional<NodeId> without_closing_default_style(Dom& dom, NodeId p_pr);

// A detached deep copy of element without annotation attributes and without
// namespace declarations of the annotation namespace; element is untouched.
NodeId drop_pt_bookkeeping(Dom& dom, NodeId element);

// The identity text of a w:sectPr: a detached copy (left in the tree) freed
// of annotation attributes and of every attribute whose local name begins
// with "rsid", with measures written with units rewritten, serialised.
// Children and attributes keep their order.
std::string sectpr_identity(Dom& dom, NodeId sect_pr);

// The four detached runs of the complex field equivalent to a w:fldSimple:
// begin (w:fldChar "begin", carrying w:dirty and w:fldLock when the field
// has them), instruction (w:instrText, or w:delInstrText when deleted, with
// the w:instr text and xml:space as xml_space_attr asks), separate and end.
// The w:fldSimple is untouched; its result runs are not part of the list.
std::vector<NodeId> complex_field_runs(Dom& dom, NodeId fld_simple, bool deleted);

// A new detached w:r holding one w:fldChar whose w:fldCharType is type.
NodeId field_char_run(Dom& dom, std::string_view type);

}  // namespace comparer::finalize
