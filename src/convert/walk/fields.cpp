/*
 * Results that need the finished block list are computed and written back into the runs here.
 * apply_field_results first collects the bookmark names and texts, then makes one pass over the
 * paragraphs that rewrites reference and word-count runs. The collectors and that pass share one
 * walk in reading order, which matters because the first paragraph holding a bookmark supplies its
 * text.
 */
#include "convert/walk/fields.h"

#include <algorithm>
#include <functional>
#include <set>

#include "convert/layout/layout.h"
#include "convert/text.h"

namespace convert {
namespace {

// Visits every paragraph in document order, table cells included; iterative.
void visit_paragraphs(std::vector<Block>& blocks, const std::function<void(ParagraphBlock&)>& visit) {
  // `next` remembers where a list was left, so the blocks after a table are resumed once its cells
  // are done.
  struct Frame {
    std::vector<Block>* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{&blocks, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.list->size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before any cell is pushed, since push_back may reallocate the stack and
    // leave `f` dangling.
    Block& b = (*f.list)[f.next++];
    if (auto* p = std::get_if<ParagraphBlock>(&b.v)) {
      visit(*p);
    } else if (auto* t = std::get_if<TableBlock>(&b.v)) {
      // Cells in reverse so that the first cell is walked first.
      for (auto row = t->rows.rbegin(); row != t->rows.rend(); ++row)
        for (auto cell = row->rbegin(); cell != row->rend(); ++cell) stack.push_back({&cell->blocks, 0});
    }
  }
}

void visit_paragraphs(const std::vector<Block>& blocks, const std::function<void(const ParagraphBlock&)>& visit) {
  // The cast only lets the two overloads share one walk; the wrapper hands each paragraph on as
  // const.
  visit_paragraphs(const_cast<std::vector<Block>&>(blocks), [&](ParagraphBlock& p) { visit(p); });
}

bool is_ref_result(const TextRun& r) {
  return r.field == FieldKind::page_ref || r.field == FieldKind::ref;
}

// A word is counted at its first non-space character, so leading, trailing and repeated spaces add
// nothing: " a  b " gives 2. The count stops at the maximum instead of wrapping.
std::uint32_t words_of(std::string_view text) {
  std::uint32_t n = 0;
  bool in = false;
  for (std::size_t i = 0; i < text.size();) {
    const bool space = is_unicode_space(next_char(text, i));
    if (!space && !in && n < UINT32_MAX) ++n;
    in = !space;
  }
  return n;
}

}  // namespace

std::vector<std::string> document_bookmark_names(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  visit_paragraphs(blocks, [&](const ParagraphBlock& p) { out.insert(out.end(), p.bookmarks.begin(), p.bookmarks.end()); });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::map<std::string, std::string> document_bookmark_texts(const std::vector<Block>& blocks) {
  std::map<std::string, std::string> out;
  visit_paragraphs(blocks, [&](const ParagraphBlock& p) {
    if (p.bookmarks.empty()) return;
    std::string text;
    for (const TextRun& r : p.runs)
      if (!is_ref_result(r) && !r.is_list_label) text += r.text;
    // emplace keeps an existing entry, so a bookmark name repeated later does not replace the
    // earlier text. Each bookmark gets the text of its whole paragraph, which may be empty.
    for (const std::string& b : p.bookmarks) out.emplace(b, text);
  });
  return out;
}

std::uint32_t document_word_count(const std::vector<Block>& blocks) {
  std::uint32_t total = 0;
  visit_paragraphs(blocks, [&](const ParagraphBlock& p) {
    std::string joined;
    for (const TextRun& r : p.runs)
      if (r.field != FieldKind::num_words && !r.is_list_label) joined += r.text;
    const std::uint32_t n = words_of(joined);
    // Saturates rather than wrapping past the 32-bit maximum.
    total = n > UINT32_MAX - total ? UINT32_MAX : total + n;
  });
  return total;
}

void apply_field_results(std::vector<Block>& blocks) {
  const std::vector<std::string> names = document_bookmark_names(blocks);
  const std::map<std::string, std::string> texts = document_bookmark_texts(blocks);
  std::optional<std::uint32_t> words;
  visit_paragraphs(blocks, [&](ParagraphBlock& p) {
    // Result groups already met in this paragraph.
    std::set<std::uint32_t> seen;
    for (TextRun& r : p.runs) {
      if (!r.field) continue;
      const bool known = std::binary_search(names.begin(), names.end(), r.field_arg);
      if (r.field == FieldKind::page_ref && !known) {
        r.text = std::string(BOOKMARK_MISSING);
        r.style.bold = true;
        // With the field cleared, the message stays as ordinary text. References to known
        // bookmarks keep their field here.
        r.field.reset();
        continue;
      }
      if (r.field != FieldKind::ref && r.field != FieldKind::num_words) continue;
      // The first run of a result takes the new text; the others are emptied.
      const bool first = seen.insert(r.field_group).second;
      std::optional<std::string> text;
      if (r.field == FieldKind::ref) {
        if (!known) {
          text = std::string(REFERENCE_MISSING);
          r.style.bold = true;
        } else if (r.ref_copies_text) {
          auto t = texts.find(r.field_arg);
          if (t != texts.end() && !t->second.empty()) text = t->second;
        }
      } else {
        // Counted at the first word-count result and reused after that. Word-count runs are not
        // part of the count, so writing the number does not alter it.
        if (!words) words = document_word_count(blocks);
        text = std::to_string(*words);
      }
      // Without a new text the run keeps what the walk gave it, as for a known reference that does
      // not copy text or whose bookmark text is empty. A result of three runs ends as the text and
      // two empty runs.
      if (text) r.text = first ? *text : std::string();
    }
  });
}

}  // namespace convert
