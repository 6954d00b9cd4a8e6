#include "convert/chrome/chrome.h"

#include <algorithm>

#include "convert/numbering.h"
#include "convert/section.h"
#include "convert/settings.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

bool is_w(const Dom& dom, NodeId n, std::string_view local) {
  return dom.is_element(n) && dom.name_ref(n).ns() == namespaces::W::URI && dom.name_ref(n).local() == local;
}

// The part a relationship of the main part names, built once per target.
struct PartCache {
  const opc::PartFs& fs;
  std::string main;
  const StyleSheet& styles;
  std::map<std::string, std::shared_ptr<const ChromePart>> built;

  std::shared_ptr<const ChromePart> get(std::string_view rel_id) {
    std::string target;
    if (const opc::PartRels* rels = fs.read_rels_for(main))
      for (const opc::Rel& r : rels->rels)
        if (r.id == rel_id && !r.external()) target = opc::resolve_rel_target(main, r.target);
    if (auto it = built.find(target); it != built.end()) return it->second;
    auto part = std::make_shared<ChromePart>();
    if (!target.empty())
      if (auto text = fs.part_string(target)) {
        Dom dom;
        const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
        for (NodeId root : dom.children(doc)) {
          if (!dom.is_element(root)) continue;
          Numbering numbering = load_numbering(fs);
          AuthorColors colors;
          WalkCtx ctx;
          ctx.package = &fs;
          ctx.part = target;
          ctx.styles = &styles;
          ctx.colors = &colors;
          walk_container(ctx, dom, root, numbering, part->blocks);
          break;
        }
        // Page marks mean nothing in a header or footer.
        std::erase_if(part->blocks, [](const Block& b) {
          return !std::holds_alternative<ParagraphBlock>(b.v) && !std::holds_alternative<TableBlock>(b.v);
        });
      }
    built.emplace(target, part);
    return part;
  }
};

pdf::Text text_op(const font::Fonts& fonts, font::FaceRef face, std::string text, float size, float x, float y,
                  pdf::Rgb color = {}) {
  pdf::Text t;
  const font::Face& f = fonts.get(face);
  for (const auto& g : f.shape_kern(text, false, size)) t.glyphs.push_back(g.glyph);
  t.text = std::move(text);
  t.face = face;
  t.size = size;
  t.x = x;
  t.y = y;
  t.color = color;
  return t;
}

float text_width(const font::Fonts& fonts, font::FaceRef face, std::string_view text, float size) {
  float w = 0;
  for (const auto& g : fonts.get(face).shape_kern(text, false, size)) w += g.advance;
  return w;
}

// Greedy word wrap of a text into lines no wider than `width`.
std::vector<std::string> wrap_words(const font::Fonts& fonts, font::FaceRef face, std::string_view text, float size,
                                    float width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(pos, end - pos);
    std::string trial = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (!line.empty() && text_width(fonts, face, trial, size) > width) {
      lines.push_back(std::move(line));
      line = std::string(word);
    } else {
      line = std::move(trial);
    }
    pos = end + 1;
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string mark_of(const CommentRec& c) { return "[" + c.initials + c.label + "]"; }

}  // namespace

HfChrome document_hf(const opc::PartFs& fs, std::string_view main_part, const Dom& dom, NodeId body,
                     const StyleSheet& styles) {
  HfChrome out;
  out.even_and_odd = settings_flag(fs, "evenAndOddHeaders");
  PartCache cache{fs, std::string(main_part), styles, {}};
  SectionChrome prev;
  for (NodeId sect : live_sect_prs(dom, body)) {
    SectionChrome sc = prev;
    sc.title_page = false;
    for (NodeId c : dom.children(sect)) {
      const bool header = is_w(dom, c, "headerReference");
      if (!header && !is_w(dom, c, "footerReference")) continue;
      const std::string_view type = attr_any(dom, c, "type").value_or("default");
      const HfKind kind = type == "first" ? HfKind::first : type == "even" ? HfKind::even : HfKind::odd;
      auto id = attr_any(dom, c, "id");
      if (!id) continue;
      (header ? sc.headers : sc.footers)[static_cast<std::size_t>(kind)] = cache.get(*id);
    }
    for (NodeId c : dom.children(sect))
      if (is_w(dom, c, "titlePg")) sc.title_page = !val_is_false(dom, c);
    out.sections.push_back(sc);
    prev = std::move(sc);
  }
  if (out.sections.empty()) out.sections.emplace_back();
  return out;
}

HfKind page_kind(bool title_page, bool first_of_section, bool even_and_odd, std::uint32_t page_number) {
  if (title_page && first_of_section) return HfKind::first;
  if (even_and_odd && page_number % 2 == 0) return HfKind::even;
  return HfKind::odd;
}

std::string balloon_text(const CommentRec& c) { return "Commented " + mark_of(c) + ": " + c.text; }

void paint_comment_balloons(const font::Fonts& fonts, const std::map<std::string, CommentRec>& comments,
                            std::vector<pdf::Page>& pages) {
  const font::FaceRef face = fonts.resolve("Calibri", false, false);
  const font::FaceRef bold = fonts.resolve("Calibri", true, false);
  constexpr float SIZE = 9, LINE = 11, PAD = 4, GAP = 6, PANE_GAP = 9.15f, PANE_W = 257.3f;
  for (pdf::Page& page : pages) {
    if (page.comments.empty()) continue;
    page.comment_pane = true;
    std::vector<const pdf::PdfComment*> order;
    for (const pdf::PdfComment& c : page.comments) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->anchor_top > b->anchor_top; });
    const float left = page.width - page.right_margin + PANE_GAP + 6;
    const float width = PANE_W - 12;
    float next_top = page.height - 18;
    std::vector<pdf::Op> ops;
    for (const pdf::PdfComment* pc : order) {
      CommentRec rec;
      if (auto it = comments.find(pc->id); it != comments.end()) rec = it->second;
      else rec = {pc->author, pc->initials, pc->text, pc->number, pc->muted};
      const std::string head = "Commented " + mark_of(rec) + ":";
      const std::vector<std::string> lines =
          wrap_words(fonts, face, head + " " + rec.text, SIZE, width - 2 * PAD);
      const float h = static_cast<float>(lines.size()) * LINE + 2 * PAD;
      const float top = std::min(pc->anchor_top + 2, next_top);
      const float bottom = top - h;
      const pdf::Rgb tint{0.96f, 0.90f, 0.90f};
      ops.push_back(pdf::FillRect{left, bottom, width, h, tint});
      ops.push_back(pdf::StrokeRect{left, bottom, width, h, 0.5f, pdf::Rgb{pc->color.r, pc->color.g, pc->color.b}});
      // A leader from the anchor to the balloon.
      ops.push_back(pdf::Line{pc->x, pc->anchor_bottom, left, top - PAD - LINE / 2, 0.5f,
                              pdf::Rgb{pc->color.r, pc->color.g, pc->color.b}});
      float y = top - PAD - SIZE;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i == 0 && line.starts_with(head)) {
          // The mark in bold, the text after it plain.
          ops.push_back(text_op(fonts, bold, head, SIZE, left + PAD, y));
          const std::string rest = line.substr(head.size());
          if (!rest.empty())
            ops.push_back(text_op(fonts, face, rest, SIZE, left + PAD + text_width(fonts, bold, head, SIZE), y));
        } else {
          ops.push_back(text_op(fonts, face, std::move(line), SIZE, left + PAD, y));
        }
        y -= LINE;
      }
      next_top = bottom - GAP;
    }
    for (pdf::Op& op : ops) page.ops.push_back(std::move(op));
  }
}

void list_comments_at_end(const font::Fonts& fonts, const std::map<std::string, CommentRec>& comments,
                          std::vector<pdf::Page>& pages) {
  // The comments in the order of their anchors, with the page each stands on.
  std::vector<std::pair<const pdf::PdfComment*, std::uint32_t>> found;
  for (std::size_t i = 0; i < pages.size(); ++i)
    for (const pdf::PdfComment& c : pages[i].comments)
      found.emplace_back(&c, pages[i].number ? pages[i].number : static_cast<std::uint32_t>(i + 1));
  if (found.empty()) return;
  struct Entry {
    CommentRec rec;
    std::uint32_t page;
  };
  std::vector<Entry> entries;
  for (const auto& [pc, n] : found) {
    CommentRec rec;
    if (auto it = comments.find(pc->id); it != comments.end()) rec = it->second;
    else rec = {pc->author, pc->initials, pc->text, pc->number, pc->muted};
    entries.push_back({std::move(rec), n});
  }
  const float width = pages.empty() ? 612 : pages.back().width;
  const float height = pages.empty() ? 792 : pages.back().height;
  const font::FaceRef face = fonts.resolve("Calibri", false, false);
  const font::FaceRef bold = fonts.resolve("Calibri", true, false);
  const float left = 72, text_w = std::max(width - 144, 72.0f);
  auto fresh = [&] {
    pdf::Page p;
    p.width = width;
    p.height = height;
    p.number = 0;
    pages.push_back(std::move(p));
    return height - 72;
  };
  float y = fresh() - 16;
  pages.back().ops.push_back(text_op(fonts, bold, "Comments", 16, left, y));
  y -= 28;
  for (const Entry& e : entries) {
    const std::vector<std::string> lines = wrap_words(fonts, face, e.rec.text, 11, text_w - 36);
    const float need = 14 + static_cast<float>(lines.size()) * 14 + 10;
    if (y - need < 72) y = fresh() - 11;
    auto& ops = pages.back().ops;
    const std::string mark = mark_of(e.rec);
    ops.push_back(text_op(fonts, bold, mark, 11, left, y));
    std::string who = e.rec.author + ", page " + std::to_string(e.page);
    if (e.rec.done) who += " (resolved)";
    ops.push_back(text_op(fonts, face, who, 11, left + 36, y, pdf::Rgb{0.35f, 0.35f, 0.35f}));
    y -= 14;
    for (const std::string& line : lines) {
      ops.push_back(text_op(fonts, face, line, 11, left + 36, y));
      y -= 14;
    }
    y -= 10;
  }
}

}  // namespace convert
