// edit notes: the footnotes a plan adds: the notes made in the footnotes
// story and the reference runs placed in their paragraphs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "xmllinq/dom.h"

namespace edit::notes {

// A detached w:rPr for a note's reference mark: w:rStyle of the style when
// one is given, else w:vertAlign "superscript".
xmllinq::NodeId reference_rpr(xmllinq::Dom& dom, std::optional<std::string_view> style);

// A detached w:footnote of the id: one paragraph (w:pStyle when a paragraph
// style is given) holding the w:footnoteRef run and a run of one space and
// the text.
xmllinq::NodeId footnote(xmllinq::Dom& dom, std::uint32_t id, std::string_view text,
                         std::optional<std::string_view> paragraph_style,
                         std::optional<std::string_view> reference_style);

// Puts the reference run of note id right after the paragraph's text up to
// offset (the run there split when the offset falls inside it). An offset no
// run reaches is a broken invariant.
void place_reference(xmllinq::Dom& dom, xmllinq::NodeId paragraph, std::size_t offset, std::uint32_t id,
                     std::optional<std::string_view> reference_style);

}  // namespace edit::notes
