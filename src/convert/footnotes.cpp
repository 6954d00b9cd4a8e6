/*
 * Reads the footnotes part into a DOM and turns each footnote element into paragraphs of runs with
 * a style, by way of paragraph_block. One walking context, with its comments, author colours and
 * numbering, serves the whole pass in document order. Ordinary notes go into a map by id, while
 * the separator note is kept apart and searched for its mark. The flags about the separator's rule
 * and text are settled before a default separator is made, so they describe only what the part
 * holds.
 */
#include "convert/footnotes.h"

#include "convert/comments.h"
#include "convert/text.h"
#include "convert/walk/blocks.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "convert/walk/alternate.h"

namespace convert {
namespace {

// How deep content controls and tables inside a note are followed.
constexpr int MAX_NOTE_NESTING = 32;

}  // namespace

FootnoteCatalogue load_footnotes(const opc::PartFs& fs, const StyleSheet& styles) {
  FootnoteCatalogue out;
  auto text = part_xml_by_rel_kind(fs, "footnotes");
  // Both early returns hand back the struct's defaults: no notes, an empty separator and
  // separator_rule still true.
  if (!text) return out;
  xmllinq::Dom dom;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  settle_alternate_content(dom, doc, *text);
  std::optional<xmllinq::NodeId> root;
  for (xmllinq::NodeId c : dom.children(doc))
    if (dom.is_element(c)) {
      root = c;
      break;
    }
  if (!root) return out;
  AuthorColors colors;
  WalkCtx ctx;
  ctx.package = &fs;
  ctx.styles = &styles;
  ctx.colors = &colors;
  ctx.comments = load_comments(fs, "");
  Numbering numbering = load_numbering(fs);
  bool had_separator = false;
  for (xmllinq::NodeId note : dom.descendants(*root)) {
    if (!dom.is_element(note) || dom.name_ref(note).ns() != namespaces::W::URI ||
        dom.name_ref(note).local() != "footnote")
      continue;
    const std::string_view type = attr_any(dom, note, "type").value_or("");
    if (type == "continuationSeparator" || type == "continuationNotice") continue;
    const bool separator = type == "separator";
    const std::string id(attr_any(dom, note, "id").value_or(""));
    // The separator may lack an id because it has a field of its own; an ordinary note needs one
    // as its map key.
    if (!separator && id.empty()) continue;
    ctx.current_note = id;
    std::vector<FootnotePara> paras;
    // The note's paragraphs, also those inside its content controls and
    // tables (a table's cells give theirs row by row), so that no text of
    // a note is lost.
    const auto collect = [&](const auto& self, xmllinq::NodeId parent, int depth) -> void {
      for (xmllinq::NodeId c : dom.children(parent)) {
        if (!dom.is_element(c) || dom.name_ref(c).ns() != namespaces::W::URI) continue;
        const std::string_view name = dom.name_ref(c).local();
        if (name == "p") {
          ParagraphBlock p = paragraph_block(ctx, dom, c, numbering);
          paras.push_back({std::move(p.runs), std::move(p.style)});
        } else if (depth < MAX_NOTE_NESTING && (name == "sdt" || name == "sdtContent" || name == "customXml" ||
                                                name == "tbl" || name == "tr" || name == "tc")) {
          // The lambda receives itself as self in order to recurse. Starting from depth 0, it
          // reads paragraphs inside up to 32 nested containers and skips a 33rd, which bounds the
          // stack.
          self(self, c, depth + 1);
        }
      }
    };
    collect(collect, note, 0);
    if (separator) {
      out.separator = std::move(paras);
      had_separator = true;
      // The rule is the note's w:separator mark; a note without one (or an
      // empty note) draws none.
      out.separator_rule = false;
      for (xmllinq::NodeId d : dom.descendants(note))
        if (dom.is_element(d) && dom.name_ref(d).ns() == namespaces::W::URI &&
            (dom.name_ref(d).local() == "separator" || dom.name_ref(d).local() == "continuationSeparator")) {
          out.separator_rule = true;
          break;
        }
    } else if (!paras.empty()) {
      // A repeated id replaces the earlier note. A note without paragraphs gets no entry, which
      // keeps the map's vectors non-empty.
      out.notes[id] = std::move(paras);
    }
  }
  // The flag defaults to true, so a part without a separator note has to clear it here.
  if (!had_separator) out.separator_rule = false;
  for (const FootnotePara& p : out.separator)
    for (const TextRun& r : p.runs)
      if (!trim_unicode_space(r.text).empty()) out.separator_text = true;
  // A separator note that yielded no paragraphs also gets the default one, but keeps the rule flag
  // found above.
  if (!had_separator || out.separator.empty()) {
    FootnotePara sep;
    TextRun mark;
    mark.style = styles.base_run;
    sep.runs.push_back(mark);
    sep.style = styles.base_para;
    sep.style.space_before = 0;
    sep.style.space_after = 0;
    sep.style.line_multiple = 1;
    sep.style.line_exact.reset();
    sep.style.line_at_least.reset();
    out.separator = {std::move(sep)};
  }
  return out;
}

}  // namespace convert
