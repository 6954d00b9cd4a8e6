// Word defaults stripped: paragraph properties that record nothing and
// elements that only restate Word's defaults, below the root's w:body.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "xmllinq/dom.h"

namespace comparer::finalize {

// Revision marks found in a paragraph's content.
struct ContentRevisionMarks {
  bool inserted = false;
  bool deleted = false;
  bool operator==(const ContentRevisionMarks&) const = default;
};

// Removes w:pPrChange elements holding no old property and w:pPr elements
// left without element children, from the body's paragraphs.
void strip_propertyless_ppr(xmllinq::Dom& tree, xmllinq::NodeId root);

// Removes next-page section types, off w:cantSplit and w:rtl, implicit
// decimal w:pgNumType, left table justification, the 276 line spacing of
// paragraphs with a deleted mark, and the properties of a last paragraph
// whose only property is an inserted mark. default_line is the original's
// default paragraph line (removal of spacing allowed when absent or "276").
// aligned_apart holds the ids (sorted) of the table styles that align their
// tables otherwise, "" standing for the default one: the left justification
// of a table naming one of them states what its style does not, and stays.
void strip_unrecorded_word_defaults(xmllinq::Dom& tree, xmllinq::NodeId root,
                                    std::optional<std::string_view> default_line,
                                    std::span<const std::string> aligned_apart = {});

// pt:AlignedApart, the annotation a document's root carries the ids of its
// table styles that align their tables otherwise than at the start by ("",
// the default one), for the story's finishing; its text, and the ids
// (sorted) read back from it.
const xmllinq::XName& aligned_apart_name();
std::string aligned_apart_text(std::span<const std::string> ids);
std::vector<std::string> aligned_apart_from_text(std::string_view text);

// True when every attribute of element is a "fmt" of value "decimal".
bool pg_num_type_is_implicit_decimal(const xmllinq::Dom& tree, xmllinq::NodeId element);

// Whether paragraph has w:ins / w:del descendants outside ppr.
ContentRevisionMarks content_revision_marks(const xmllinq::Dom& tree, xmllinq::NodeId paragraph,
                                            std::optional<xmllinq::NodeId> ppr);

}  // namespace comparer::finalize
