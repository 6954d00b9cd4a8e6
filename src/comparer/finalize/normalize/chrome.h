// Table and comment chrome: the default table look, zero row margins and the
// comment reference run formatting Word writes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xmllinq/dom.h"

namespace comparer::finalize {

// What a styles part says of tables that state no w:tblLook: the ids of
// its table styles (sorted), those of them that format rows or columns of
// their own, theirs or through the styles they rest on (sorted), and
// whether the default table style does. Under such a style the look
// decides which formats show, and a table stating none shows what Word
// takes for none.
struct UnstatedLooks {
  std::vector<std::string> known;
  std::vector<std::string> formatting;
  bool by_default = false;
};

// Whether a table naming the table style id (none: nullopt) shows row or
// column formats as its look decides: the style, or the default one where
// the id names no table style, formats rows or columns.
bool look_decides(const UnstatedLooks& looks, std::optional<std::string_view> id);

// pt:UnstatedLooks, the annotation a document's root carries them by for
// the story's finishing.
const xmllinq::XName& unstated_looks_name();
// The text of the annotation, and the record read back from it.
std::string unstated_looks_text(const UnstatedLooks& looks);
UnstatedLooks unstated_looks_from_text(std::string_view text);

// Below the root's first w:body: default w:tblLook on tables lacking one
// (but where a look decides what the table shows under any of looks),
// zero top and bottom row margins where the table's are zero (and its old
// properties', where it records them), comment reference formatting on
// runs holding a w:commentReference.
void align_word_table_and_comment_chrome(xmllinq::Dom& tree, xmllinq::NodeId root,
                                         std::span<const UnstatedLooks> looks = {});

}  // namespace comparer::finalize
