// Fields written two ways: a simple field (w:fldSimple) and the same field
// as begin, instruction, separator, result and end runs, or one
// instruction spelt two ways (spacing, quoting, the order of its switches,
// a switch that only keeps the result's formatting on update), a field of
// no result written with or without a separator, or a hyperlink written as
// a HYPERLINK field. Before the
// bodies are compared, a field of the original that the modified document
// holds in the other form or spelling is rewritten in that form, so that
// the same field reads alike on both sides.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "xmllinq/dom.h"

namespace opc {
struct PartRels;
class PartFs;
}

namespace document_comparer {

// The reading of a field instruction by which two spellings are the same
// field: its words split at white space outside quotes, the field's name
// in capitals, a quoted argument read without its escapes, a
// "\* MERGEFORMAT" or "\* CHARFORMAT" left out, a link's empty screen tip
// (HYPERLINK's \o "") left out, and its switches (each
// with the argument after it) in sorted order after the words before the
// first switch.
std::string field_instruction_key(std::string_view instruction);

// Rewrites, under body_a, every simple field whose instruction the body
// under body_b holds as a complex field (and not as a simple one) as that
// complex field's runs, each with the properties of the field's first
// result run; and every complex field of one instruction element whose
// instruction reads as one of body_b's but is spelt otherwise (and not as
// any of body_b's) with body_b's spelling. The field's result runs are
// kept as they are. The other way round, every complex field of runs
// standing in no other field, whose instruction body_b holds as a simple
// field (and not as a complex one), becomes that simple field holding its
// result runs.
//
// A complex field of body_a of no separator, whose instruction body_b
// holds as a field whose separator its end follows with no result between
// (and not as one of no separator), takes a separator before its end, in a
// run of its end run's properties: no result shows either way.
//
// A hyperlink element of body_a whose target (its relationship's target
// by links_a and its anchor; a web address of no path read with the root
// path, a screen tip and target frame not compared) body_b holds as a HYPERLINK
// field (and not as a hyperlink element, by links_b) becomes that field,
// in body_b's spelling, holding the hyperlink's runs (and the proofing
// marks and bookmark edges among them) as its result; a link nested in
// another is rewritten first. Where body_b holds the link both ways, the
// links of that target pair in document order when both bodies show the
// same texts in the same order, and an element paired with a field
// becomes it; otherwise only an element showing the text of one of
// body_b's fields of that target and of none of its elements does. The
// other way round, a HYPERLINK field of body_a to a place in the document
// (no outside target), standing in a paragraph and in no other field,
// whose link body_b holds as a hyperlink element (and not as a HYPERLINK
// field) becomes that element, with body_b's attributes, holding the
// field's result runs.
using LinkTargets = std::function<std::optional<std::string>(std::string_view relationship_id)>;
// The targets of a part's relationships by id (none without them); rels
// must outlive the result.
LinkTargets link_targets(const opc::PartRels* rels);
void align_field_forms(xmllinq::Dom& dom, xmllinq::NodeId body_a, xmllinq::NodeId body_b,
                       const LinkTargets& links_a = {}, const LinkTargets& links_b = {});

// Rewrites, under body_a, every HYPERLINK field to an outside target whose
// link body_b holds as a hyperlink element of a relationship (by links_b,
// and not as a HYPERLINK field) as a copy of that element (its attributes,
// relationship id and content stamp), holding the field's result runs. For
// use once the modified document's relationship ids read as the redline's.
void align_link_fields(xmllinq::Dom& dom, xmllinq::NodeId body_a, xmllinq::NodeId body_b, const LinkTargets& links_b);

// Stamps every w:hyperlink under root that names a relationship with where
// it leads by the part's relationships in package (pt:RelContent, as the
// body's relationship stamps read), so that the comparison reads a link's
// target in a story compared on its own (a header, a footer, the notes).
void stamp_link_targets(xmllinq::Dom& dom, xmllinq::NodeId root, const opc::PartFs& package, std::string_view part);

}  // namespace document_comparer
