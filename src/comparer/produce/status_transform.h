// comparer produce, status to revisions: turns the pt:Status annotations of
// a rebuilt story into revision markup (w:ins, w:del, w:moveFrom / w:moveTo
// with their range marks, w:rPrChange, w:pPrChange, marked paragraph marks).
// The transform works in place: a node keeps its slot unless its rule
// replaces it, and the pt annotations stay along.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::produce {

// The nodes that now stand for node (node itself, its revision wrapper, or
// three for a moved run or field), where node stood; without a parent they
// are left detached.
// Broken annotations stop the call: "Internal error - both deleted and
// inserted text in the same run", "Internal error - unknown run status: {}",
// "Internal error - unknown pPr status: {}".
std::vector<xmllinq::NodeId> mark_content_transform(xmllinq::Dom& dom, xmllinq::NodeId node,
                                                    const DuzAzizazuvSettings& settings,
                                                    std::uint32_t& revision_id);

// A new w:r with run's attributes (annotation ones left out when
// skip_annotations) and its children transformed.
xmllinq::NodeId rebuild_run(xmllinq::Dom& dom, xmllinq::NodeId run,
                            const DuzAzizazuvSettings& settings, std::uint32_t& revision_id,
                            bool skip_annotations);

// Below node, w:t becomes w:delText and w:instrText w:delInstrText; w:ins,
// w:del, w:moveFrom and w:moveTo are not entered.
void convert_run_text_to_del_text(xmllinq::Dom& dom, xmllinq::NodeId node);

// The descendants of node in pre-order (every kind), not entering elements
// named stop.
std::vector<xmllinq::NodeId> descendants_trimmed(const xmllinq::Dom& dom, xmllinq::NodeId node,
                                                 const xmllinq::XName& stop);
// descendants_trimmed appended to out, with stack as the caller's scratch.
void append_descendants_trimmed(const xmllinq::Dom& dom, xmllinq::NodeId node, const xmllinq::XName& stop,
                                std::vector<xmllinq::NodeId>& out, std::vector<xmllinq::NodeId>& stack);

// The element stored as text, parsed into the tree, as a detached copy
// without annotations; a new empty w:rPr without text or element.
xmllinq::NodeId parse_rpr(xmllinq::Dom& dom, std::optional<std::string_view> text);
// The same for paragraph properties (a new empty w:pPr as fallback).
xmllinq::NodeId parse_ppr(xmllinq::Dom& dom, std::string_view text);

}  // namespace comparer::produce
