// Footnotes as the footnote area reads them: the paragraphs of every note
// by id, and the separator drawn above a page's notes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "convert/styles.h"
#include "convert/text_run.h"
#include "opc/package.h"

namespace convert {

// One paragraph of a note or of the separator.
struct FootnotePara {
  std::vector<TextRun> runs;  // page and column marks removed
  ParaStyle style;
};

// The footnotes of a document.
struct FootnoteCatalogue {
  std::map<std::string, std::vector<FootnotePara>> notes;  // by w:id; never empty
  std::vector<FootnotePara> separator;
  // Whether a rule stands above a page's notes: the separator note holds
  // its w:separator mark (no rule when the note is missing or empty).
  bool separator_rule = true;
  // Whether the separator note holds text of its own, drawn in the rule's
  // place.
  bool separator_text = false;
};

// Reads the footnotes part: ordinary notes with an id and at least one
// paragraph, and the separator note (a default one when the part has none)
// with whether it draws its rule.
// Empty without a footnotes part. Never fails.
FootnoteCatalogue load_footnotes(const opc::PartFs& fs, const StyleSheet& styles);

}  // namespace convert
