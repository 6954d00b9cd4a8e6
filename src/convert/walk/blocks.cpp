#include "convert/walk/blocks.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "convert/dates.h"
#include "convert/list_label.h"
#include "convert/list_level.h"
#include "convert/para_format.h"
#include "convert/run_format.h"
#include "convert/table/table.h"
#include "convert/text.h"
#include "convert/theme.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// The local name of an element of the main namespace; empty otherwise.
std::string_view wname(const Dom& dom, NodeId n) {
  if (!dom.is_element(n) || dom.name_ref(n).ns() != namespaces::W::URI) return {};
  return dom.name_ref(n).local();
}

std::optional<NodeId> child_w(const Dom& dom, NodeId parent, std::string_view local) {
  for (NodeId c : dom.children(parent))
    if (wname(dom, c) == local) return c;
  return std::nullopt;
}

std::string upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Words of an instruction: cut at white space, double quotes kept.
std::vector<std::string_view> instr_words(std::string_view instr) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < instr.size()) {
    while (i < instr.size() && (instr[i] == ' ' || instr[i] == '\t' || instr[i] == '\r' || instr[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < instr.size() && !(instr[i] == ' ' || instr[i] == '\t' || instr[i] == '\r' || instr[i] == '\n')) ++i;
    if (i > start) words.push_back(instr.substr(start, i - start));
  }
  return words;
}

// The field kinds written after the walk or by layout, by the instruction's
// first word; `arg` receives the bookmark of a reference.
std::optional<FieldKind> field_kind(std::string_view instr, std::string& arg, bool& copies) {
  const auto words = instr_words(instr);
  if (words.empty()) return std::nullopt;
  const std::string_view head = words[0];
  if (eq_ignore_ascii_case(head, "PAGE")) return FieldKind::page;
  if (eq_ignore_ascii_case(head, "NUMPAGES")) return FieldKind::num_pages;
  if (eq_ignore_ascii_case(head, "SECTIONPAGES")) return FieldKind::section_pages;
  if (eq_ignore_ascii_case(head, "NUMWORDS")) return FieldKind::num_words;
  if (eq_ignore_ascii_case(head, "PAGEREF") || eq_ignore_ascii_case(head, "REF")) {
    for (std::size_t i = 1; i < words.size(); ++i)
      if (!words[i].starts_with("\\")) {
        std::string_view w = words[i];
        if (head.size() == 3) {
          while (!w.empty() && w.front() == '"') w.remove_prefix(1);
          while (!w.empty() && w.back() == '"') w.remove_suffix(1);
        }
        arg = std::string(w);
        break;
      }
    if (arg.empty()) return std::nullopt;
    copies = true;
    for (std::size_t i = 1; i < words.size(); ++i)
      if (words[i].size() == 2 && words[i][0] == '\\' && std::string_view("nprwNPRW").find(words[i][1]) != std::string_view::npos)
        copies = false;
    return head.size() == 3 ? FieldKind::ref : FieldKind::page_ref;
  }
  return std::nullopt;
}

struct Field {
  std::string instr;
  bool result = false;  // past the separator
  bool layout = false;  // layout writes the result; the stored one is not shown
  std::optional<FieldKind> kind;
  std::string arg;
  bool copies = false;
  std::uint32_t group = 0;
  bool has_result = false;
};

// The run walker of one paragraph.
struct RunWalker {
  WalkCtx& ctx;
  const Dom& dom;
  const RunStyle& base;
  std::vector<std::vector<TextRun>>& pieces;
  std::vector<bool>& marks;
  std::vector<std::string>& bookmarks;
  std::vector<Field> fields;

  bool showing() const {
    return std::all_of(fields.begin(), fields.end(), [](const Field& f) { return f.result && !f.layout; });
  }

  void push(TextRun run) {
    if (pieces.empty()) pieces.emplace_back();
    if (!fields.empty()) {
      Field& f = fields.back();
      f.has_result = true;
      if (f.result && f.kind && !f.layout && !run.field) {
        run.field = f.kind;
        run.field_arg = f.arg;
        run.field_group = f.group;
        run.ref_copies_text = f.copies;
      }
    }
    pieces.back().push_back(std::move(run));
  }

  void mark(bool page) {
    if (pieces.empty()) pieces.emplace_back();
    marks.push_back(page);
    pieces.emplace_back();
  }

  void field_begin() { fields.push_back({}); }
  void field_separate(const TextRun& proto) {
    if (fields.empty() || fields.back().result) return;
    Field& f = fields.back();
    f.result = true;
    f.kind = field_kind(f.instr, f.arg, f.copies);
    if (!f.kind) return;
    if (*f.kind == FieldKind::ref || *f.kind == FieldKind::num_words) {
      f.group = ++ctx.field_groups;
      return;
    }
    const bool outer_showing =
        std::all_of(fields.begin(), fields.end() - 1, [](const Field& g) { return g.result && !g.layout; });
    f.layout = true;
    if (outer_showing) {
      TextRun r = proto.with_text("");
      r.field = f.kind;
      r.field_arg = f.arg;
      if (pieces.empty()) pieces.emplace_back();
      pieces.back().push_back(std::move(r));
    }
  }
  void field_end(const TextRun& proto) {
    if (fields.empty()) return;
    if (!fields.back().result) field_separate(proto);
    Field f = std::move(fields.back());
    fields.pop_back();
    if (f.has_result || f.layout || !showing()) return;
    // A field without a stored result gets a placeholder.
    if (is_datetime_field(f.instr)) {
      TextRun r = proto.with_text(datetime_field_text(f.instr));
      r.style = base;
      push(std::move(r));
    } else if (f.kind == FieldKind::num_words || f.kind == FieldKind::ref) {
      TextRun r;
      r.style = base;
      r.field = f.kind;
      r.field_arg = f.arg;
      r.field_group = f.group;
      r.ref_copies_text = f.kind == FieldKind::ref;
      push(std::move(r));
    }
  }

  RunStyle run_style(NodeId r) const {
    RunStyle style = base;
    if (auto r_pr = child_w(dom, r, "rPr")) apply_mark_rpr(dom, *r_pr, style, *ctx.styles);
    return style;
  }

  void run(NodeId r, const std::optional<Revision>& rev) {
    TextRun proto;
    proto.style = run_style(r);
    if (rev) {
      proto.rev = rev->kind;
      proto.revised = true;
      const RevisionStyle& rs = current_revision_style();
      const Rgb color = rs.kind == RevisionStyle::Kind::word ? ctx.colors->color(rev->author) : [&] {
        const KindStyle& k = RevisionPalette{}.of(rev->kind);
        return Rgb{k.red / 255.0f, k.green / 255.0f, k.blue / 255.0f};
      }();
      apply_rev(proto.style, rev->kind, color);
    }
    const bool hidden = proto.style.vanish;
    const bool caps = proto.style.caps || proto.style.small_caps;
    std::string text;
    auto flush = [&] {
      if (text.empty()) return;
      if (!hidden && showing()) push(proto.with_text(caps ? upper(text) : text));
      text.clear();
    };
    for (NodeId c : dom.children(r)) {
      const std::string_view n = wname(dom, c);
      if (n == "t" || n == "delText") {
        text += local_text(dom, c);
      } else if (n == "tab" || n == "ptab") {
        text += '\t';
      } else if (n == "noBreakHyphen") {
        text += "\u2011";
      } else if (n == "sym") {
        if (auto ch = attr_any(dom, c, "char")) {
          std::uint32_t cp = 0;
          bool ok = !ch->empty() && ch->size() <= 6;
          for (char d : *ch) {
            int v = (d >= '0' && d <= '9') ? d - '0' : (d >= 'a' && d <= 'f') ? d - 'a' + 10 : (d >= 'A' && d <= 'F') ? d - 'A' + 10 : -1;
            if (v < 0) ok = false;
            cp = cp * 16 + static_cast<std::uint32_t>(std::max(v, 0));
          }
          if (ok && cp >= 0x20 && cp < 0x110000 && !(cp >= 0xD800 && cp < 0xE000)) {
            flush();
            TextRun sym = proto;
            if (auto font = attr_any(dom, c, "font")) sym.style.family = std::string(*font);
            std::string s;
            append_utf8(s, cp);
            if (!hidden && showing()) push(sym.with_text(s));
          }
        }
      } else if (n == "br" || n == "cr") {
        flush();
        const std::string_view type = n == "br" ? attr_any(dom, c, "type").value_or("textWrapping") : "textWrapping";
        if (!showing() || hidden) continue;
        if (type == "page") {
          mark(true);
        } else if (type == "column") {
          mark(false);
        } else {
          TextRun br = proto.with_text("");
          br.manual_break = true;
          push(std::move(br));
        }
      } else if (n == "fldChar") {
        flush();
        const std::string_view type = attr_any(dom, c, "fldCharType").value_or("");
        if (type == "begin") field_begin();
        else if (type == "separate") field_separate(proto);
        else if (type == "end") field_end(proto);
      } else if (n == "instrText" || n == "delInstrText") {
        if (!fields.empty() && !fields.back().result) fields.back().instr += local_text(dom, c);
      } else if (n == "footnoteReference" || n == "endnoteReference") {
        flush();
        TextRun note = proto;
        note.style.vert_align = 1;
        std::uint32_t& counter = n == "endnoteReference" ? ctx.endnotes : ctx.footnotes;
        if (counter < UINT32_MAX) ++counter;
        if (!hidden && showing()) push(note.with_text(std::to_string(counter)));
      }
    }
    flush();
  }

  // Walks the paragraph's content in document order with an explicit stack.
  void walk(NodeId paragraph) {
    struct Frame {
      NodeId node;
      std::optional<Revision> rev;
      bool exit = false;  // the end of a simple field
    };
    std::vector<Frame> stack;
    auto kids = dom.children(paragraph);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, std::nullopt});
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      if (f.exit) {
        TextRun proto;
        proto.style = base;
        field_end(proto);
        continue;
      }
      if (!dom.is_element(f.node)) continue;
      const std::string_view n = wname(dom, f.node);
      auto descend = [&](std::optional<Revision> rev) {
        auto c = dom.children(f.node);
        for (auto it = c.rbegin(); it != c.rend(); ++it) stack.push_back({*it, rev});
      };
      if (n == "r") {
        run(f.node, f.rev);
      } else if (n == "ins" || n == "del" || n == "moveTo" || n == "moveFrom") {
        Revision rev{*rev_mark_of(dom, f.node), std::string(attr_any(dom, f.node, "author").value_or(""))};
        descend(rev);
      } else if (n == "fldSimple") {
        field_begin();
        fields.back().instr = std::string(attr_any(dom, f.node, "instr").value_or(""));
        TextRun proto;
        proto.style = base;
        if (auto r = child_w(dom, f.node, "r")) proto.style = run_style(*r);
        field_separate(proto);
        stack.push_back({f.node, f.rev, true});
        descend(f.rev);
      } else if (n == "bookmarkStart") {
        if (auto name = attr_any(dom, f.node, "name")) bookmarks.emplace_back(*name);
      } else if (n == "hyperlink" || n == "smartTag" || n == "sdt" || n == "sdtContent" || n == "customXml" ||
                 n == "bdo" || n == "dir") {
        descend(f.rev);
      } else if (n.empty() && local_name_is(dom, f.node, "customXml")) {
        descend(f.rev);
      }
    }
    while (!fields.empty()) {
      TextRun proto;
      proto.style = base;
      field_end(proto);
    }
  }
};

bool para_mark_hidden(const Dom& dom, NodeId p) {
  auto p_pr = child_w(dom, p, "pPr");
  if (!p_pr) return false;
  auto r_pr = child_w(dom, *p_pr, "rPr");
  if (!r_pr) return false;
  auto v = child_w(dom, *r_pr, "vanish");
  return v && !val_is_false(dom, v);
}

struct Walker {
  WalkCtx& ctx;
  const Dom& dom;
  Numbering& numbering;
  std::vector<Block>& out;

  std::optional<std::size_t> live_index(NodeId sect) const {
    auto it = std::find(ctx.live_sections.begin(), ctx.live_sections.end(), sect);
    if (it == ctx.live_sections.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ctx.live_sections.begin());
  }

  // The blocks a w:sectPr that ends a section (not the last) leaves.
  void section_end(NodeId sect) {
    auto i = live_index(sect);
    if (i && *i + 1 == ctx.live_sections.size()) return;
    if (!i) {
      out.push_back({PageBreakBlock{}});
      return;
    }
    const SectionGeom next = apply_sect_pr(dom, ctx.live_sections[*i + 1], ctx.styles->default_section);
    if (next.continuous)
      out.push_back({SectionChangeBlock{next}});
    else
      out.push_back({PageBreakBlock{std::nullopt, next, false}});
  }

  void paragraph(NodeId p) {
    auto [style, run_base] = para_base(dom, p, *ctx.styles);
    if (style.page_break_before && !out.empty()) out.push_back({PageBreakBlock{}});
    std::vector<TextRun> label;
    ListMarker marker = list_marker(dom, p, *ctx.styles, numbering);
    const NumLevel* level = marker.num_id.empty() ? nullptr : numbering.level(marker.num_id, marker.ilvl);
    RunStyle label_style = apply_list_level(dom, p, *ctx.styles, level, style, run_base);
    if (!marker.label.empty()) {
      TextRun r;
      r.style = label_style;
      r.text = marker.label;
      r.is_list_label = true;
      label.push_back(std::move(r));
      style.list_label = marker.label;
      auto rev = label_rev(dom, p, *ctx.styles, marker.num_id, marker.ilvl);
      revise_list_label(label, rev, numbering.prior_label, *ctx.colors);
    }
    std::vector<std::vector<TextRun>> pieces;
    std::vector<bool> marks;
    std::vector<std::string> bookmarks;
    paragraph_runs(ctx, dom, p, run_base, pieces, marks, bookmarks);
    if (pieces.empty()) pieces.emplace_back();
    pieces.front().insert(pieces.front().begin(), label.begin(), label.end());
    if (para_mark_rev(dom, p)) style.has_revision = true;
    if (auto p_pr = child_w(dom, p, "pPr"); p_pr && child_w(dom, *p_pr, "pPrChange")) style.has_revision = true;
    std::optional<NodeId> sect;
    if (auto p_pr = child_w(dom, p, "pPr")) sect = child_w(dom, *p_pr, "sectPr");
    const bool all_blank = std::all_of(pieces.begin(), pieces.end(), [](const std::vector<TextRun>& runs) {
      return std::all_of(runs.begin(), runs.end(), [](const TextRun& r) { return blank(r.text) && !r.field; });
    });
    style.is_blank = all_blank;
    if (all_blank && marks.empty() && !sect && para_mark_hidden(dom, p)) return;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      ParagraphBlock block;
      block.style = style;
      if (i > 0) {
        block.style.space_before = 0;
        block.style.page_break_before = false;
        block.style.list_label.clear();
      }
      if (i + 1 < pieces.size()) block.style.space_after = 0;
      block.runs = std::move(pieces[i]);
      block.mark = run_base;
      if (auto p_pr = child_w(dom, p, "pPr"))
        if (auto r_pr = child_w(dom, *p_pr, "rPr")) apply_mark_rpr(dom, *r_pr, block.mark, *ctx.styles);
      if (i == 0) block.bookmarks = bookmarks;
      const bool empty_piece = block.runs.empty();
      if (!(empty_piece && i > 0 && i + 1 == pieces.size())) out.push_back({std::move(block)});
      if (i < marks.size()) {
        if (marks[i]) out.push_back({PageBreakBlock{std::nullopt, std::nullopt, true}});
        else out.push_back({ColumnBreakBlock{}});
      }
    }
    if (sect) section_end(*sect);
  }
};

}  // namespace

std::pair<ParaStyle, RunStyle> para_base(const Dom& dom, NodeId paragraph, const StyleSheet& styles) {
  ParaStyle para = styles.base_para;
  RunStyle run = styles.base_run;
  auto p_pr = child_w(dom, paragraph, "pPr");
  if (p_pr)
    if (auto ps = first_named(dom, *p_pr, "pStyle"))
      if (auto id = w_val(dom, *ps)) {
        if (const NamedStyle* st = styles.named(*id)) {
          para = st->para;
          run = st->run;
        }
        para.style_id = std::string(*id);
      }
  if (p_pr) apply_ppr(dom, *p_pr, para);
  run.no_auto_space_de = para.no_auto_space_de;
  run.no_auto_space_dn = para.no_auto_space_dn;
  if (para.bidi) {
    if (para.align == Align::start) para.align = Align::end;
    else if (para.align == Align::end) para.align = Align::start;
    std::swap(para.indent_left, para.indent_right);
  }
  return {para, run};
}

void paragraph_runs(WalkCtx& ctx, const Dom& dom, NodeId paragraph, const RunStyle& base,
                    std::vector<std::vector<TextRun>>& pieces, std::vector<bool>& marks,
                    std::vector<std::string>& bookmarks) {
  RunWalker walker{ctx, dom, base, pieces, marks, bookmarks, {}};
  walker.walk(paragraph);
}

void walk_container(WalkCtx& ctx, const Dom& dom, NodeId container, Numbering& numbering, std::vector<Block>& out) {
  Walker w{ctx, dom, numbering, out};
  std::vector<NodeId> stack;
  auto push_children = [&](NodeId n) {
    auto kids = dom.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  };
  push_children(container);
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    if (!dom.is_element(n)) continue;
    const std::string_view name = wname(dom, n);
    if (name == "p") {
      w.paragraph(n);
    } else if (name == "tbl") {
      TableBlock t = table_block(ctx, dom, n, numbering);
      if (!t.rows.empty()) out.push_back({std::move(t)});
    } else if (name == "sdt") {
      if (auto content = child_w(dom, n, "sdtContent")) {
        if (auto pr = child_w(dom, n, "sdtPr"))
          if (auto gallery = first_named(dom, *pr, "docPartGallery"))
            if (auto v = w_val(dom, *gallery); v && eq_ignore_ascii_case(*v, "Cover Pages") && !out.empty() &&
                                               !std::holds_alternative<PageBreakBlock>(out.back().v))
              out.push_back({PageBreakBlock{}});
        push_children(*content);
      }
    } else if (local_name_is(dom, n, "customXml")) {
      push_children(n);
    } else if (name == "sectPr") {
      w.section_end(n);
    }
  }
}

std::vector<Block> collect_blocks(const opc::PartFs& package, const Dom& dom, NodeId body, const StyleSheet& styles) {
  Numbering numbering = load_numbering(package);
  AuthorColors colors;
  WalkCtx ctx;
  ctx.package = &package;
  ctx.styles = &styles;
  ctx.live_sections = live_sect_prs(dom, body);
  ctx.colors = &colors;
  std::vector<Block> out;
  walk_container(ctx, dom, body, numbering, out);
  return out;
}

}  // namespace convert
