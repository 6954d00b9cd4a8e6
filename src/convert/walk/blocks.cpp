#include "convert/walk/blocks.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "convert/dates.h"
#include "convert/drawing/textbox.h"
#include "convert/walk/frames.h"
#include "convert/list_label.h"
#include "convert/number_format.h"
#include "convert/settings.h"
#include "convert/list_level.h"
#include "convert/para_format.h"
#include "convert/run_format.h"
#include "convert/table/table.h"
#include "convert/text.h"
#include "convert/theme.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "convert/walk/alternate.h"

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

// A paragraph holding a contents field's instruction and no text of its
// own (the field's entries stand in the paragraphs after it).
bool toc_field_only(const Dom& dom, NodeId p) {
  bool toc = false;
  for (NodeId d : dom.descendants(p)) {
    const std::string_view n = wname(dom, d);
    if (n == "t" && !blank(local_text(dom, d))) return false;
    if (n == "instrText" && !toc) {
      std::string instr = local_text(dom, d);
      for (char& c : instr)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      toc = instr.find("TOC") != std::string::npos;
    }
  }
  return toc;
}

// Some run of the pieces stands for something other than text: a label,
// a field, a picture, a check box, a note reference or a comment.
bool any_run_holds_content(const std::vector<std::vector<TextRun>>& pieces) {
  for (const auto& runs : pieces)
    for (const TextRun& r : runs)
      if (r.is_list_label || r.field || r.picture || r.checkbox || r.endnote_id || r.footnote_id || r.style.comment_id)
        return true;
  return false;
}

bool has_rtl(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) return true;
  }
  return false;
}

// A text cut into stretches of lower-case letters and of other characters,
// each upper-cased, with whether it was lower case.
std::vector<std::pair<std::string, bool>> small_caps_pieces(std::string_view text) {
  std::vector<std::pair<std::string, bool>> out;
  std::string piece;
  bool lower = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    const bool l = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
    if (!piece.empty() && l != lower) {
      out.emplace_back(upper(piece), lower);
      piece.clear();
    }
    lower = l;
    piece.append(text.substr(start, i - start));
  }
  if (!piece.empty()) out.emplace_back(upper(piece), lower);
  return out;
}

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
  if (eq_ignore_ascii_case(head, "STYLEREF")) {
    // The style name, quoted when it holds spaces ("Heading 1"); a number
    // names a heading level. \n (the paragraph's number) is not shown, nor
    // a name whose quote is not closed; \l looks from the page's bottom.
    bool bottom = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "\\n" || words[i] == "\\N") return std::nullopt;
      if (words[i] == "\\l" || words[i] == "\\L") bottom = true;
    }
    for (std::size_t i = 1; i < words.size(); ++i)
      if (!words[i].starts_with("\\")) {
        std::string name(words[i]);
        if (name.starts_with('"')) {
          while (!(name.size() > 1 && name.ends_with('"')) && i + 1 < words.size()) name += " " + std::string(words[++i]);
          if (!(name.size() > 1 && name.ends_with('"'))) return std::nullopt;
        }
        while (!name.empty() && name.front() == '"') name.erase(name.begin());
        while (!name.empty() && name.back() == '"') name.pop_back();
        if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') name = "heading " + name;
        arg = std::move(name);
        break;
      }
    if (arg.empty()) return std::nullopt;
    if (bottom) arg += '\x1e';
    return FieldKind::style_ref;
  }
  if (eq_ignore_ascii_case(head, "PAGEREF") || eq_ignore_ascii_case(head, "REF")) {
    for (std::size_t i = 1; i < words.size(); ++i)
      if (!words[i].starts_with("\\")) {
        // A quoted bookmark name is the name (Word reads "name" and name
        // alike, for page references too).
        std::string_view w = words[i];
        while (!w.empty() && w.front() == '"') w.remove_prefix(1);
        while (!w.empty() && w.back() == '"') w.remove_suffix(1);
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

// The check box of a form field beginning in a run: (explicit size in
// points, checked).
std::optional<std::pair<std::optional<float>, bool>> form_checkbox(const Dom& dom, NodeId r) {
  auto fc = first_named(dom, r, "fldChar");
  if (!fc || attr_any(dom, *fc, "fldCharType") != std::optional<std::string_view>("begin")) return std::nullopt;
  auto ff = first_named(dom, *fc, "ffData");
  if (!ff) return std::nullopt;
  auto box = first_named(dom, *ff, "checkBox");
  if (!box) return std::nullopt;
  std::optional<float> size;
  if (auto sz = first_named(dom, *box, "size"))
    if (auto v = attr_any(dom, *sz, "val"))
      if (auto n = parse_float(*v)) size = std::clamp(*n * 0.5f, 0.0f, 1584.0f);
  auto state = first_named(dom, *box, "checked");
  if (!state) state = first_named(dom, *box, "default");
  bool checked = false;
  if (state) {
    auto v = attr_any(dom, *state, "val");
    checked = !v || *v == "true" || *v == "on" || *v == "1";
  }
  return std::pair{size, checked};
}

// The entry a drop-down form field shows, or nothing.
std::optional<std::string> form_dropdown(const Dom& dom, NodeId fld_char) {
  auto ff = first_named(dom, fld_char, "ffData");
  if (!ff) return std::nullopt;
  auto dd = first_named(dom, *ff, "ddList");
  if (!dd) return std::nullopt;
  std::vector<std::string> entries;
  for (NodeId c : dom.children(*dd))
    if (wname(dom, c) == "listEntry")
      if (auto v = attr_any(dom, c, "val")) entries.emplace_back(*v);
  if (entries.empty()) return std::nullopt;
  std::optional<std::uint32_t> index;
  if (auto r = first_named(dom, *dd, "result"))
    if (auto v = attr_any(dom, *r, "val")) index = parse_u32(*v);
  if (!index)
    if (auto d = first_named(dom, *dd, "default"))
      if (auto v = attr_any(dom, *d, "val")) index = parse_u32(*v);
  const std::uint32_t i = index.value_or(0);
  return i < entries.size() ? entries[i] : entries.front();
}

struct Field {
  std::optional<std::string> dropdown;  // the entry a drop-down shows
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
// The pictures the runs of a paragraph that shows text stand for are drawn
// in its lines: each placeholder run of the first piece names the one
// inline picture of its drawing; other placeholders are dropped, and their
// pictures stand below the text.
void settle_inline_pictures(std::vector<std::vector<TextRun>>& pieces, std::vector<LaidImage>& images) {
  bool shows = false;
  if (!pieces.empty())
    for (const TextRun& r : pieces.front())
      shows = shows || r.field || r.checkbox || !trim_unicode_space(r.text).empty();
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    std::vector<TextRun>& runs = pieces[k];
    std::vector<TextRun> kept;
    kept.reserve(runs.size());
    for (TextRun& r : runs) {
      const std::uint32_t source = std::exchange(r.picture_source, 0);
      if (source && k == 0 && shows) {
        std::optional<std::size_t> hit;
        std::size_t found = 0;
        for (std::size_t i = 0; i < images.size(); ++i)
          if (images[i].source == source) ++found, hit = i;
        if (found == 1 && !images[*hit].slot && !images[*hit].in_line && *hit < UINT32_MAX) {
          images[*hit].in_line = true;
          r.picture = static_cast<std::uint32_t>(*hit) + 1;
        }
      }
      if (!source || r.picture) kept.push_back(std::move(r));
    }
    runs = std::move(kept);
  }
}

// The run properties a run leads with: the w:rPr children before its
// first other element (text and comments between them passed over). Run
// properties written after the run's text do not format it.
std::vector<NodeId> leading_rprs(const Dom& dom, NodeId r) {
  std::vector<NodeId> out;
  for (NodeId c : dom.children(r)) {
    const auto& n = dom.node(c);
    if (n.is_text() || n.is_comment()) continue;
    if (!n.is_element() || wname(dom, c) != "rPr") break;
    out.push_back(c);
  }
  return out;
}

struct RunWalker {
  WalkCtx& ctx;
  const Dom& dom;
  const RunStyle& base;
  std::vector<std::vector<TextRun>>& pieces;
  std::vector<bool>& marks;
  std::vector<std::string>& bookmarks;
  bool keep_spaces = false;  // a cell's or a bottom-bordered paragraph's spaces all stay
  bool in_ruby = false;      // the base runs of a ruby group are being read
  std::vector<Field> fields;
  bool toc_paragraph = false;  // an entry of a table of contents
  std::vector<RunStyle>* mark_styles = nullptr;  // the style of each break's run, when asked

  bool showing() const {
    return std::all_of(fields.begin(), fields.end(), [](const Field& f) { return f.result && !f.layout; });
  }

  void push(TextRun run) {
    if (pieces.empty()) pieces.emplace_back();
    if (!ctx.open_comments.empty() && !run.style.comment_id) run.style.comment_id = ctx.open_comments.back();
    if (run.style.comment_id && ctx.anchored_comments.size() < 65536) ctx.anchored_comments.insert(*run.style.comment_id);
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

  void mark(bool page, const RunStyle& style) {
    if (pieces.empty()) pieces.emplace_back();
    marks.push_back(page);
    if (mark_styles) mark_styles->push_back(style);
    pieces.emplace_back();
  }

  void field_begin() { fields.push_back({}); }
  void field_separate(const TextRun& proto) {
    if (fields.empty() || fields.back().result) return;
    Field& f = fields.back();
    f.result = true;
    if (f.dropdown) {
      const bool outer_showing =
          std::all_of(fields.begin(), fields.end() - 1, [](const Field& g) { return g.result && !g.layout; });
      f.layout = true;  // the stored result is not shown
      if (outer_showing) {
        const bool caps = proto.style.caps && !proto.style.small_caps;
        TextRun r = proto.with_text(caps ? upper(*f.dropdown) : *f.dropdown);
        if (pieces.empty()) pieces.emplace_back();
        pieces.back().push_back(std::move(r));
      }
      return;
    }
    f.kind = field_kind(f.instr, f.arg, f.copies);
    if (f.kind == FieldKind::style_ref && !ctx.chrome) f.kind.reset();
    if (!f.kind) return;
    if (*f.kind == FieldKind::ref || *f.kind == FieldKind::num_words || *f.kind == FieldKind::style_ref) {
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
    } else if (f.kind == FieldKind::num_words || f.kind == FieldKind::ref || f.kind == FieldKind::style_ref) {
      TextRun r;
      r.style = base;
      r.field = f.kind;
      r.field_arg = f.arg;
      r.field_group = f.group;
      r.ref_copies_text = f.kind == FieldKind::ref;
      if (f.kind == FieldKind::style_ref) r.text = " ";  // settled on its page
      push(std::move(r));
    }
  }

  RunStyle run_style(NodeId r) const {
    RunStyle style = base;
    for (NodeId r_pr_id : leading_rprs(dom, r)) {
      const std::optional<NodeId> r_pr = r_pr_id;
      // The entries of a table of contents keep their own look under the
      // Hyperlink character style their links carry.
      if (toc_paragraph)
        if (auto rs = first_named(dom, *r_pr, "rStyle"))
          if (auto id = w_val(dom, *rs); id && eq_ignore_ascii_case(*id, "hyperlink")) {
            static const ThemeFonts EMPTY;
            apply_rpr(dom, *r_pr, style, ctx.styles->theme ? *ctx.styles->theme : EMPTY);
            return style;
          }
      apply_mark_rpr(dom, *r_pr, style, *ctx.styles);
    }
    return style;
  }

  void run(NodeId r, const std::optional<Revision>& rev) {
    TextRun proto;
    proto.style = run_style(r);
    for (NodeId r_pr : leading_rprs(dom, r))
      if (auto rs = child_w(dom, r_pr, "rStyle"))
        if (auto id = w_val(dom, *rs); id && ctx.styles->named(*id)) proto.char_style = std::string(*id);
    if (rev) {
      proto.rev = rev->kind;
      proto.revised = true;
      const RevisionStyle& rs = current_revision_style();
      const Rgb color = rs.kind == RevisionStyle::Kind::word ? ctx.colors->color(rev->author) : [&] {
        const KindStyle k = RevisionPalette{}.of(rev->kind);
        return Rgb{k.red / 255.0f, k.green / 255.0f, k.blue / 255.0f};
      }();
      apply_rev(proto.style, rev->kind, color);
    }
    const bool hidden = proto.style.vanish;
    if (auto box = form_checkbox(dom, r); box && !hidden && showing()) {
      TextRun b;
      b.style = proto.style;
      const float e = proto.style.vert_align ? proto.style.size_pt * 0.65f : proto.style.size_pt;
      const float size = box->first.value_or(e);
      if (e > 0) b.style.scale = size * 1.15f / e;
      b.text = "\u2003";
      b.checkbox = box->second;
      push(std::move(b));
    }
    std::string text;
    // Text that does not keep its spaces shows them collapsed, by what
    // stands around each stretch within the run.
    const bool keep = rev || keep_spaces || preserves_space(r);
    SpaceContext before = SpaceContext::edge;
    auto flush = [&](SpaceContext after = SpaceContext::other) {
      if (!keep && !text.empty()) text = collapse_spaces(text, before, after);
      before = after;
      if (text.empty()) return;
      if (!hidden && showing()) push_text(proto, text);
      text.clear();
    };
    for (NodeId c : dom.children(r)) {
      const std::string_view n = wname(dom, c);
      if (n == "t" || n == "delText") {
        // Line ends inside a text are white space (collapsing like a
        // return): only w:br and w:cr break lines.
        for (char ch : local_text(dom, c)) text += ch == '\n' || ch == '\r' ? (keep ? ' ' : '\r') : ch;
      } else if (n == "ptab") {
        flush(SpaceContext::tab);
        TabStop stop;
        const std::string_view align = attr_any(dom, c, "alignment").value_or("left");
        stop.kind = align == "center" ? TabKind::center : align == "right" ? TabKind::right : TabKind::left;
        stop.pos = align == "center" ? 0.5f : align == "right" ? 1.0f : 0.0f;
        const std::string_view leader = attr_any(dom, c, "leader").value_or("none");
        stop.leader = leader == "dot" ? TabLeader::dot : leader == "hyphen" ? TabLeader::hyphen
                      : leader == "underscore" ? TabLeader::underscore : leader == "middleDot" ? TabLeader::middle_dot
                                                                                 : TabLeader::none;
        TextRun tab = proto.with_text("\t");
        tab.ptab = stop;
        tab.ptab_from_indent = attr_any(dom, c, "relativeTo").value_or("margin") == "indent";
        if (!hidden && showing()) push(std::move(tab));
      } else if (n == "tab") {
        text += '\t';
      } else if (n == "commentReference") {
        // The reference anchors its comment where no commented text does
        // (a comment on a point, or without a range): an empty run carries
        // it. Layout places a comment once, at its first painted run.
        flush();
        if (auto id = attr_any(dom, c, "id"); id && !hidden && showing() && ctx.comments.contains(std::string(*id)) &&
                                               !ctx.anchored_comments.contains(std::string(*id))) {
          TextRun anchor = proto.with_text("");
          anchor.style.comment_id = std::string(*id);
          push(std::move(anchor));
        }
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
      } else if (n == "ruby") {
        // A ruby group inside a run: its base runs flow here with their
        // reading (a group inside a group's base is not read again).
        flush();
        if (!in_ruby) {
          in_ruby = true;
          ruby(c, rev);
          in_ruby = false;
        }
      } else if (n == "drawing" || n == "pict" || n == "object" || local_name_is(dom, c, "AlternateContent")) {
        // A picture stands here in the line; the paragraph settles which
        // of these are inline pictures.
        std::optional<NodeId> source;
        if (!n.empty()) source = c;
        else
          for (NodeId d : dom.descendants(c))
            if (const auto k = wname(dom, d); k == "drawing" || k == "pict" || k == "object") {
              source = d;
              break;
            }
        if (source && !hidden && showing()) {
          flush();
          TextRun pic = proto.with_text("");
          pic.picture_source = source->index + 1;
          push(std::move(pic));
        }
      } else if (n == "br" || n == "cr") {
        flush(SpaceContext::line_feed);
        const std::string_view type = n == "br" ? attr_any(dom, c, "type").value_or("textWrapping") : "textWrapping";
        if (!showing() || hidden) continue;
        // Odd- and even-page breaks written on a w:br break the page too.
        if (type == "page" || type == "oddPage" || type == "evenPage") {
          mark(true, proto.style);
        } else if (type == "column") {
          mark(false, proto.style);
        } else {
          TextRun br = proto.with_text("");
          br.manual_break = true;
          push(std::move(br));
        }
      } else if (n == "fldChar") {
        flush();
        const std::string_view type = attr_any(dom, c, "fldCharType").value_or("");
        if (type == "begin") {
          field_begin();
          fields.back().dropdown = form_dropdown(dom, c);
        }
        else if (type == "separate") field_separate(proto);
        else if (type == "end") field_end(proto);
      } else if (n == "instrText" || n == "delInstrText") {
        if (!fields.empty() && !fields.back().result) fields.back().instr += local_text(dom, c);
      } else if (n == "footnoteReference") {
        flush();
        TextRun note = proto;
        note.style.vert_align = 1;
        if (ctx.footnotes < UINT32_MAX) ++ctx.footnotes;
        note.footnote_id = std::string(attr_any(dom, c, "id").value_or(""));
        if (!hidden && showing()) push(note.with_text(std::to_string(ctx.footnotes)));
      } else if (n == "endnoteReference" || n == "endnoteRef" || n == "footnoteRef") {
        flush();
        TextRun note = proto;
        note.style.vert_align = 1;
        if (n == "footnoteRef") {
          if (!hidden && showing()) push(note.with_text(ctx.current_note));
          continue;
        }
        // Numbered once every endnote is placed.
        note.endnote_id = n == "endnoteRef" ? std::string() : std::string(attr_any(dom, c, "id").value_or(""));
        if (!hidden && showing()) push(note.with_text(""));
      }
    }
    flush(SpaceContext::edge);
  }

  // A run's text: right-to-left text at the complex-script size, capitals
  // upper-cased, small capitals as pieces (lower-case letters as capitals
  // at 0.8 of the size).
  void push_text(const TextRun& proto, const std::string& text) {
    TextRun run = proto.with_text("");
    if (run.style.cs_size_pt && *run.style.cs_size_pt > 0 && (run.style.rtl || has_rtl(text)))
      run.style.size_pt = *run.style.cs_size_pt;
    if (!run.style.small_caps) {
      run.text = run.style.caps ? upper(text) : text;
      push(std::move(run));
      return;
    }
    for (auto& [piece, lower] : small_caps_pieces(text)) {
      TextRun p = run.with_text(std::move(piece));
      p.style.small_caps = false;
      if (lower) p.style.size_pt *= 0.8f;
      p.small_caps_lower = lower;
      push(std::move(p));
    }
  }

  // Some w:t of the run asks for its spaces to be kept.
  bool preserves_space(NodeId r) const {
    static const xmllinq::XName SPACE = xmllinq::XName::get("space", xmllinq::XML_NS);
    for (NodeId n : dom.children(r))
      if (wname(dom, n) == "t" && dom.attribute(n, SPACE) == std::optional<std::string_view>("preserve")) return true;
    return false;
  }

  // A run of math text: the paragraph's formatting in the math face,
  // italic letters unless the run is upright, raised or lowered by script.
  // Normal text in math (`plain`) keeps the paragraph's face and look.
  template <typename F>
  TextRun math_run(std::string text, const F& f, bool italic, bool plain = false) {
    TextRun r;
    r.style = base;
    if (!plain) {
      r.style.family = "Cambria Math";
      r.style.hansi_family.reset();
      r.style.italic = italic;
      r.math_italic = italic;
    }
    r.style.vert_align = f.script;
    r.text = std::move(text);
    if (f.rev) {
      r.rev = f.rev->kind;
      r.revised = true;
      const RevisionStyle& rs = current_revision_style();
      const KindStyle k = RevisionPalette{}.of(f.rev->kind);
      apply_rev(r.style, f.rev->kind,
                rs.kind == RevisionStyle::Kind::word ? ctx.colors->color(f.rev->author)
                                                     : Rgb{k.red / 255.0f, k.green / 255.0f, k.blue / 255.0f});
    }
    return r;
  }

  static std::optional<std::string> math_val(const Dom& dom, NodeId el) {
    if (auto v = dom.attribute(el, namespaces::M::name("val"))) return std::string(*v);
    if (auto v = attr_any(dom, el, "val")) return std::string(*v);
    return std::nullopt;
  }

  static std::optional<NodeId> math_child(const Dom& dom, NodeId el, std::string_view local) {
    for (NodeId c : dom.children(el))
      if (dom.is_element(c) && dom.name_ref(c).ns() == namespaces::M::URI && dom.name_ref(c).local() == local) return c;
    return std::nullopt;
  }

  // One Office Math element: runs of its text, delimiters, operators and
  // scripts in document order (no two-dimensional layout).
  template <typename F>
  void math(const F& f, std::vector<F>& stack) {
    const std::string_view n = dom.name_ref(f.node).local();
    auto push_child = [&](NodeId c, std::uint8_t script) { stack.push_back({c, f.rev, false, script, true, std::nullopt}); };
    auto children_reversed = [&](auto&& each) {
      auto c = dom.children(f.node);
      for (auto it = c.rbegin(); it != c.rend(); ++it) each(*it);
    };
    auto local = [&](NodeId c) { return dom.is_element(c) ? dom.name_ref(c).local() : std::string_view{}; };
    if (n == "r") {
      bool italic = true, plain = false;
      if (auto pr = math_child(dom, f.node, "rPr")) {
        if (auto nor = math_child(dom, *pr, "nor")) {
          auto v = math_val(dom, *nor);
          if (!v || (*v != "false" && *v != "off" && *v != "0")) italic = false, plain = true;
        }
        if (auto sty = math_child(dom, *pr, "sty"))
          if (auto v = math_val(dom, *sty); !plain && v && (*v == "p" || *v == "b")) italic = false;
      }
      // Its text, broken where a w:br (other than a page break) ends a line.
      std::string text;
      for (NodeId c : dom.children(f.node))
        if (local(c) == "t") {
          text += local_text(dom, c);
        } else if (wname(dom, c) == "br" && attr_any(dom, c, "type").value_or("textWrapping") == "textWrapping") {
          if (!showing()) continue;
          if (!text.empty()) push(math_run(std::exchange(text, {}), f, italic, plain));
          TextRun br = math_run("", f, italic, plain);
          br.manual_break = true;
          push(std::move(br));
        }
      if (!text.empty() && showing()) push(math_run(std::move(text), f, italic, plain));
    } else if (n == "d") {
      std::string beg = "(", sep = "|", end = ")";
      if (auto pr = math_child(dom, f.node, "dPr")) {
        if (auto c = math_child(dom, *pr, "begChr")) beg = math_val(dom, *c).value_or("");
        if (auto c = math_child(dom, *pr, "sepChr")) sep = math_val(dom, *c).value_or("");
        if (auto c = math_child(dom, *pr, "endChr")) end = math_val(dom, *c).value_or("");
      }
      std::vector<NodeId> es;
      for (NodeId c : dom.children(f.node))
        if (local(c) == "e") es.push_back(c);
      F close = f;
      close.literal = end;
      stack.push_back(close);
      for (std::size_t i = es.size(); i-- > 0;) {
        push_child(es[i], f.script);
        if (i > 0) {
          F s = f;
          s.literal = sep;
          stack.push_back(s);
        }
      }
      F open = f;
      open.literal = beg;
      stack.push_back(open);
    } else if (n == "nary") {
      children_reversed([&](NodeId c) {
        const std::string_view l = local(c);
        if (l == "naryPr") return;
        push_child(c, l == "sub" ? 2 : l == "sup" ? 1 : f.script);
      });
      for (NodeId c : dom.descendants(f.node))
        if (local(c) == "chr" && dom.name_ref(c).ns() == namespaces::M::URI) {
          if (auto v = math_val(dom, c); v && !v->empty()) {
            F op = f;
            op.literal = *v;
            stack.push_back(op);
          }
          break;
        }
    } else if (n == "sSup" || n == "sSub") {
      children_reversed([&](NodeId c) {
        const std::string_view l = local(c);
        push_child(c, l == "sup" ? 1 : l == "sub" ? 2 : f.script);
      });
    } else if (n == "f") {
      // A fraction without a bar stacks its numerator over its denominator;
      // one with a bar shows them one after the other.
      bool no_bar = false;
      for (NodeId c : dom.descendants(f.node))
        if (local(c) == "type" && dom.name_ref(c).ns() == namespaces::M::URI) {
          no_bar = eq_ignore_ascii_case(math_val(dom, c).value_or(""), "noBar");
          break;
        }
      children_reversed([&](NodeId c) {
        const std::string_view l = local(c);
        if (l == "fPr") return;
        push_child(c, no_bar && l == "num" ? 3 : no_bar && l == "den" ? 4 : f.script);
      });
    } else if (n.ends_with("Pr")) {
      // Properties of a math element: nothing to show.
    } else {
      children_reversed([&](NodeId c) { push_child(c, f.script); });
    }
  }

  // A ruby group: the base runs flow as text; the reading (the text of the
  // w:rt runs, at the w:hps size) rides on the first of them.
  void ruby(NodeId node, const std::optional<Revision>& rev) {
    std::string reading;
    float size = 0;
    if (auto pr = child_w(dom, node, "rubyPr"))
      if (auto hps = child_w(dom, *pr, "hps"))
        if (auto v = w_val(dom, *hps))
          if (auto n = parse_u32(*v); n && *n > 0 && *n <= 3276) size = static_cast<float>(*n) / 2;
    if (auto rt = child_w(dom, node, "rt"))
      for (NodeId c : dom.descendants(*rt))
        if (wname(dom, c) == "t") reading += local_text(dom, c);
    auto base_el = child_w(dom, node, "rubyBase");
    if (!base_el) return;
    const std::size_t piece = pieces.empty() ? 0 : pieces.size() - 1;
    const std::size_t at = pieces.empty() ? 0 : pieces.back().size();
    for (NodeId c : dom.children(*base_el)) {
      const std::string_view n = wname(dom, c);
      if (n == "r") {
        run(c, rev);
      } else if (n == "ins" || n == "del" || n == "moveTo" || n == "moveFrom") {
        const Revision inner{*rev_mark_of(dom, c), std::string(attr_any(dom, c, "author").value_or(""))};
        for (NodeId r : dom.children(c))
          if (wname(dom, r) == "r") run(r, inner);
      }
    }
    if (reading.empty() || pieces.size() <= piece) return;
    for (std::size_t i = piece; i < pieces.size(); ++i)
      for (std::size_t k = i == piece ? at : 0; k < pieces[i].size(); ++k)
        if (!pieces[i][k].text.empty() && !pieces[i][k].field) {
          TextRun& r = pieces[i][k];
          const float base_size = r.style.size_pt > 0 ? r.style.size_pt : 11;
          r.ruby = std::pair{std::move(reading), size > 0 ? size : base_size / 2};
          return;
        }
  }

  // Whether an element holds runs of the paragraph below it (not a
  // nested paragraph, table or drawing).
  bool wrapper_of_runs(NodeId node) const {
    for (NodeId d : dom.descendants(node)) {
      const std::string_view k = wname(dom, d);
      if (k == "p" || k == "tbl" || k == "drawing" || k == "pict" || k == "txbxContent") return false;
      if (k == "r") return true;
    }
    return false;
  }

  // Walks the paragraph's content in document order with an explicit stack.
  void walk(NodeId paragraph) {
    struct Frame {
      NodeId node;
      std::optional<Revision> rev;
      bool exit = false;  // the end of a simple field
      std::uint8_t script = 0;  // in math: 1 superscript, 2 subscript, 3 and 4 a stacked pair's halves
      bool math = false;
      std::optional<std::string> literal;  // a math delimiter or operator to show
    };
    std::vector<Frame> stack;
    auto kids = dom.children(paragraph);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, std::nullopt, false, 0, false, std::nullopt});
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      if (f.exit) {
        TextRun proto;
        proto.style = base;
        field_end(proto);
        continue;
      }
      if (f.literal) {
        if (!f.literal->empty() && showing()) push(math_run(*f.literal, f, false));
        continue;
      }
      if (!dom.is_element(f.node)) continue;
      const std::string_view n = wname(dom, f.node);
      auto descend = [&](std::optional<Revision> rev) {
        auto c = dom.children(f.node);
        for (auto it = c.rbegin(); it != c.rend(); ++it) stack.push_back({*it, rev, false, f.script, f.math, std::nullopt});
      };
      if (dom.name_ref(f.node).ns() == namespaces::M::URI) {
        math(f, stack);
        continue;
      }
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
        stack.push_back({f.node, f.rev, true, 0, false, std::nullopt});
        descend(f.rev);
      } else if (n == "bookmarkStart") {
        if (auto name = attr_any(dom, f.node, "name")) bookmarks.emplace_back(*name);
      } else if (n == "commentRangeStart") {
        if (auto id = attr_any(dom, f.node, "id"); id && ctx.open_comments.size() < 4096)
          ctx.open_comments.emplace_back(*id);
      } else if (n == "commentRangeEnd") {
        if (auto id = attr_any(dom, f.node, "id"))
          if (auto it = std::find(ctx.open_comments.begin(), ctx.open_comments.end(), *id); it != ctx.open_comments.end())
            ctx.open_comments.erase(it);
      } else if (n == "ruby") {
        ruby(f.node, f.rev);
      } else if (n == "hyperlink" || n == "smartTag" || n == "sdt" || n == "sdtContent" || n == "customXml" ||
                 n == "bdo" || n == "dir") {
        descend(f.rev);
      } else if (n.empty() && local_name_is(dom, f.node, "customXml")) {
        descend(f.rev);
      } else if (n != "pPr" && n != "rPr" && n != "p" && n != "tbl" && wrapper_of_runs(f.node)) {
        // Any other wrapper of runs is walked through (a paragraph or table
        // inside the paragraph is a block of its own, laid after it).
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

// A header or footer paragraph framed at the right or centre of the
// margins (2, 1), unless a positional tab of its own aligns its text.
std::uint8_t frame_alignment(const Dom& dom, NodeId p) {
  auto p_pr = child_w(dom, p, "pPr");
  if (!p_pr) return 0;
  auto fp = child_w(dom, *p_pr, "framePr");
  if (!fp) return 0;
  const std::string_view xa = attr_any(dom, *fp, "xAlign").value_or("");
  const std::uint8_t align = xa == "right" ? 2 : xa == "center" ? 1 : 0;
  if (align == 0) return 0;
  for (NodeId n : dom.descendants(p))
    if (local_name_is(dom, n, "ptab") && attr_any(dom, n, "relativeTo") == std::optional<std::string_view>("margin")) {
      const std::string_view a = attr_any(dom, n, "alignment").value_or("");
      if (a == "center" || a == "right") return 0;
    }
  return align;
}

bool para_mark_hidden(const Dom& dom, NodeId p) {
  auto p_pr = child_w(dom, p, "pPr");
  if (!p_pr) return false;
  auto r_pr = child_w(dom, *p_pr, "rPr");
  if (!r_pr) return false;
  auto v = child_w(dom, *r_pr, "vanish");
  return v && !val_is_false(dom, v);
}

}  // namespace

// The endnotes part: the notes by id and the separator.
struct EndnoteBag {
  Dom dom;
  std::map<std::string, NodeId> notes;
  std::optional<NodeId> separator;
};

namespace {

void push_note_blocks(WalkCtx& ctx, const Dom& dom, NodeId note, Numbering& numbering, std::vector<Block>& out,
                      const std::string& id) {
  ctx.current_note = id;
  // Its paragraphs, also those of its content controls and of its tables'
  // cells (row by row), so that no text of the note is lost.
  const auto collect = [&](const auto& self, NodeId parent, int depth) -> void {
    for (NodeId c : dom.children(parent)) {
      const std::string_view name = wname(dom, c);
      if (name == "p") {
        ParagraphBlock p = paragraph_block(ctx, dom, c, numbering);
        for (TextRun& r : p.runs)
          if (r.endnote_id && r.endnote_id->empty()) r.endnote_id = id;
        out.push_back({std::move(p)});
      } else if (depth < 32 && (name == "sdt" || name == "sdtContent" || name == "customXml" || name == "tbl" ||
                                name == "tr" || name == "tc")) {
        self(self, c, depth + 1);
      }
    }
  };
  collect(collect, note, 0);
  ctx.current_note.clear();
}

std::optional<std::pair<NumFmt, std::uint32_t>> endnote_format(const Dom& dom, NodeId sect) {
  auto pr = first_named(dom, sect, "endnotePr");
  if (!pr) return std::nullopt;
  NumFmt fmt = NumFmt::lower_roman;
  std::uint32_t start = 1;
  if (auto f = first_named(dom, *pr, "numFmt"))
    if (auto v = w_val(dom, *f)) fmt = parse_num_fmt(*v);
  if (auto st = first_named(dom, *pr, "numStart"))
    if (auto v = w_val(dom, *st))
      if (auto n = parse_u32(*v)) start = *n;
  return std::pair{fmt, start};
}

// The endnotes part related to the main part, read once per walk.
const EndnoteBag& endnote_bag(WalkCtx& ctx) {
  if (ctx.endnote_part) return *ctx.endnote_part;
  auto bag = std::make_shared<EndnoteBag>();
  if (auto text = ctx.package ? part_xml_by_rel_kind(*ctx.package, "endnotes") : std::nullopt) {
    const NodeId doc = xmllinq::parse::parse_xdocument(bag->dom, *text);
    settle_alternate_content(bag->dom, doc, *text);
    for (NodeId c : bag->dom.children(doc))
      if (bag->dom.is_element(c)) {
        for (NodeId n : bag->dom.descendants(c)) {
          if (wname(bag->dom, n) != "endnote") continue;
          const std::string_view type = attr_any(bag->dom, n, "type").value_or("");
          if (type == "separator") bag->separator = n;
          else if (type != "continuationSeparator" && type != "continuationNotice")
            if (auto id = attr_any(bag->dom, n, "id")) bag->notes[std::string(*id)] = n;
        }
        break;
      }
  }
  ctx.endnote_part = std::move(bag);
  return *ctx.endnote_part;
}

// The endnotes referenced and not yet placed, behind their separator.
void emit_pending_endnotes(WalkCtx& ctx, Numbering& numbering, std::vector<Block>& out) {
  const std::vector<std::string> pending = std::move(ctx.pending_endnotes);
  ctx.pending_endnotes.clear();
  if (pending.empty()) return;
  const EndnoteBag& bag = endnote_bag(ctx);
  const bool any = std::any_of(pending.begin(), pending.end(), [&](const std::string& id) { return bag.notes.contains(id); });
  if (any && bag.separator) push_note_blocks(ctx, bag.dom, *bag.separator, numbering, out, "");
  for (const std::string& id : pending)
    if (auto it = bag.notes.find(id); it != bag.notes.end()) push_note_blocks(ctx, bag.dom, it->second, numbering, out, id);
}

// Whether a w:endnotePr below the node places endnotes at the end of each
// section.
bool endnotes_at_section_end(const Dom& dom, NodeId node) {
  auto pr = first_named(dom, node, "endnotePr");
  if (!pr) return false;
  auto pos = first_named(dom, *pr, "pos");
  return pos && w_val(dom, *pos) == "sectEnd";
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
    // Endnotes placed at the end of their section close it.
    const bool at_end = first_named(dom, sect, "endnotePr") ? endnotes_at_section_end(dom, sect) : ctx.endnotes_at_section_end;
    if (at_end) emit_pending_endnotes(ctx, numbering, out);
    const SectionGeom next = apply_sect_pr(dom, ctx.live_sections[*i + 1], ctx.styles->default_section);
    const SectionGeom here = apply_sect_pr(dom, sect, ctx.styles->default_section);
    // A continuous section on another page size or orientation, or whose
    // text runs the other way, starts a page.
    const bool same_page = std::fabs(next.page_width - here.page_width) <= 0.5f &&
                           std::fabs(next.page_height - here.page_height) <= 0.5f && next.rotated == here.rotated;
    if (next.continuous && same_page)
      out.push_back({SectionChangeBlock{next}});
    else
      out.push_back({PageBreakBlock{std::nullopt, next, false}});
  }

  // Whether a w:sectPr ends a section (not the last) whose successor
  // starts on a new page.
  bool section_starts_page(NodeId sect) const {
    auto i = live_index(sect);
    if (i && *i + 1 == ctx.live_sections.size()) return false;
    if (!i) return true;
    const SectionGeom next = apply_sect_pr(dom, ctx.live_sections[*i + 1], ctx.styles->default_section);
    const SectionGeom here = apply_sect_pr(dom, sect, ctx.styles->default_section);
    const bool same_page = std::fabs(next.page_width - here.page_width) <= 0.5f &&
                           std::fabs(next.page_height - here.page_height) <= 0.5f && next.rotated == here.rotated;
    return !(next.continuous && same_page);
  }

  void observe_endnotes(NodeId node) {
    for (NodeId r : dom.descendants(node))
      if (wname(dom, r) == "endnoteReference")
        if (auto id = attr_any(dom, r, "id"); id && ctx.seen_endnotes.insert(std::string(*id)).second)
          ctx.pending_endnotes.emplace_back(*id);
  }

  // Automatic spacing comes before a list's first item and after its last,
  // not between two items.
  void autospace_between_items(ParagraphBlock& item) {
    auto* prev = std::get_if<ParagraphBlock>(&out.back().v);
    if (!prev || !prev->list_item) return;
    if (prev->style.after_autospacing) prev->style.space_after = 0;
    if (item.style.before_autospacing) item.style.space_before = 0;
  }

  // The paragraph's text boxes, their content laid out, and its shapes;
  // none inside a text box.
  std::vector<std::shared_ptr<const LaidTextBox>> paragraph_boxes(NodeId p) {
    std::vector<std::shared_ptr<const LaidTextBox>> boxes;
    std::vector<NodeId> groups_painted;  // drawings whose group members one of their boxes paints
    if (ctx.box_depth == 0)
      for (auto [content, holder] : paragraph_textboxes(dom, p)) {
        auto box = std::make_shared<LaidTextBox>(textbox_frame(dom, holder, ctx.styles->theme.get()));
        if (wname(dom, holder) == "drawing") {
          place_group_member_text(dom, content, holder, *box);
          // The group's members are painted once, under its first text box.
          const bool first = std::find(groups_painted.begin(), groups_painted.end(), holder) == groups_painted.end();
          if (first) groups_painted.push_back(holder);
          group_text_box(ctx.package, ctx.part, dom, holder, ctx.styles->theme.get(), first, *box);
        }
        // A box's lists count on from the body's but leave the body's count
        // as it was.
        Numbering box_numbering = numbering;
        ++ctx.box_depth;
        // Block content in document order: content controls and custom XML
        // around paragraphs and tables are opened.
        std::vector<NodeId> stack;
        const auto push_kids = [&](NodeId n) {
          auto kids = dom.children(n);
          for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            if (dom.is_element(*it)) stack.push_back(*it);
        };
        push_kids(content);
        while (!stack.empty()) {
          const NodeId c = stack.back();
          stack.pop_back();
          const std::string_view name = wname(dom, c);
          if (name == "p") {
            box->paragraphs.push_back(paragraph_block(ctx, dom, c, box_numbering));
          } else if (name == "tbl") {
            box->tables.emplace_back(box->paragraphs.size(),
                                     std::make_shared<const TableBlock>(table_block(ctx, dom, c, box_numbering)));
          } else if (name == "sdt") {
            if (auto inner = child_w(dom, c, "sdtContent")) push_kids(*inner);
          } else if (local_name_is(dom, c, "customXml")) {
            push_kids(c);
          }
        }
        --ctx.box_depth;
        // A DrawingML box without text shows its pictures as the drawing's
        // own (the paragraph's pictures have them); otherwise they stand in
        // its paragraphs.
        if (wname(dom, holder) == "drawing") {
          bool text = false;
          for (NodeId t : dom.descendants(content))
            if ((wname(dom, t) == "t" || wname(dom, t) == "delText") && !blank(local_text(dom, t))) {
              text = true;
              break;
            }
          if (!text)
            for (ParagraphBlock& bp : box->paragraphs) bp.images.clear();
        }
        boxes.push_back(std::move(box));
      }
    if (ctx.box_depth == 0)
      for (auto& shape : paragraph_shapes(ctx.package, ctx.part, dom, p, ctx.styles->theme.get()))
        boxes.push_back(std::move(shape));
    return boxes;
  }

  void paragraph(NodeId p) {
    observe_endnotes(p);
    auto [style, run_base] = para_base(dom, p, *ctx.styles);
    if (ctx.table_style && ctx.box_depth == ctx.table_box_depth)
      apply_table_style_font(dom, p, *ctx.styles, *ctx.table_style, run_base);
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
    std::vector<RunStyle> mark_styles;
    paragraph_runs(ctx, dom, p, run_base, pieces, marks, bookmarks, style.border_bottom.has_value(), &mark_styles);
    if (pieces.empty()) pieces.emplace_back();
    std::vector<LaidImage> images = collect_images(*ctx.package, ctx.part, dom, p, [&](NodeId n) -> std::optional<RunStyle> {
      auto parent = dom.parent(n);
      if (!parent || wname(dom, *parent) != "r") return std::nullopt;
      RunStyle st = run_base;
      if (auto r_pr = child_w(dom, *parent, "rPr")) apply_mark_rpr(dom, *r_pr, st, *ctx.styles);
      return st;
    });
    std::vector<std::shared_ptr<const LaidTextBox>> boxes = paragraph_boxes(p);
    settle_inline_pictures(pieces, images);
    if (level && !marker.num_id.empty())
      if (auto bullet = numbering.pic_image(marker.num_id, marker.ilvl)) {
        // A picture bullet stands where the label would, on the item's
        // first line.
        LaidImage im;
        im.kind = std::move(*bullet);
        const auto size = numbering.pic_size(marker.num_id, marker.ilvl);
        const float side = std::max(run_base.size_pt, 8.0f);
        im.width = size ? size->first : side;
        im.height = size ? size->second : side;
        im.in_line = true;
        images.insert(images.begin(), std::move(im));
        TextRun r;
        r.style = label_style;
        r.text = " ";
        r.is_list_label = true;
        r.picture = 1;
        label.assign(1, std::move(r));
        for (auto& piece : pieces)
          for (TextRun& run : piece)
            if (run.picture) ++run.picture;
      }
    pieces.front().insert(pieces.front().begin(), label.begin(), label.end());
    std::string chapter_text;
    if (style.outline_level && !marker.num_id.empty()) {
      // The counter holds the number the level shows next.
      const std::uint32_t next = numbering.next_number(marker.num_id, marker.ilvl);
      chapter_text = std::to_string(std::max<std::uint32_t>(next, 2) - 1);
    }
    if (para_mark_rev(dom, p)) style.has_revision = true;
    if (auto p_pr = child_w(dom, p, "pPr"); p_pr && child_w(dom, *p_pr, "pPrChange")) style.has_revision = true;
    std::optional<NodeId> sect;
    if (auto p_pr = child_w(dom, p, "pPr")) sect = child_w(dom, *p_pr, "sectPr");
    const bool all_blank = std::all_of(pieces.begin(), pieces.end(), [](const std::vector<TextRun>& runs) {
      return std::all_of(runs.begin(), runs.end(), [](const TextRun& r) { return blank(r.text) && !r.field; });
    });
    style.is_blank = all_blank;
    style.toc_field_only = toc_field_only(dom, p);
    // A paragraph of nothing but spaces, tabs and ideographic spaces sets
    // them in the face and size of its mark.
    const bool inline_object =
        std::any_of(images.begin(), images.end(), [](const LaidImage& im) { return im.in_line; }) ||
        std::any_of(boxes.begin(), boxes.end(), [](const auto& b) { return b && !b->slot; });
    bool spaces_only = !inline_object;
    bool any_run = false;
    for (const auto& runs : pieces)
      for (const TextRun& r : runs) {
        any_run = true;
        if (r.is_list_label || r.field || r.picture || r.checkbox || r.endnote_id || r.footnote_id) spaces_only = false;
        for (std::size_t i = 0; spaces_only && i < r.text.size();) {
          const char32_t c = next_char(r.text, i);
          spaces_only = c == U'\t' || c == U' ' || c == 0x3000;
        }
      }
    if (spaces_only && any_run) {
      RunStyle look = run_base;
      if (auto p_pr = child_w(dom, p, "pPr"))
        if (auto r_pr = child_w(dom, *p_pr, "rPr")) apply_mark_rpr(dom, *r_pr, look, *ctx.styles);
      for (auto& runs : pieces)
        for (TextRun& r : runs) {
          r.style.family = look.family;
          r.style.hansi_family = look.hansi_family;
          r.style.east_asia_family = look.east_asia_family;
          r.style.cs_family = look.cs_family;
          r.style.bold = look.bold;
          r.style.italic = look.italic;
          r.style.size_pt = look.size_pt;
        }
    }
    if (all_blank && images.empty() && boxes.empty() && marks.empty() && !sect && para_mark_hidden(dom, p)) return;
    // A blank paragraph that only ends a section starting a new page leaves
    // no line: the page break stands in its place (its bookmarks keep it).
    if (all_blank && images.empty() && boxes.empty() && marks.empty() && bookmarks.empty() && sect && !out.empty() &&
        section_starts_page(*sect)) {
      section_end(*sect);
      return;
    }
    // A paragraph of nothing but one page break: documents of Word 2013 on
    // keep its mark as a line of no spacing before the break, older ones
    // leave only the break.
    const bool break_only = all_blank && images.empty() && boxes.empty() && bookmarks.empty() && !sect &&
                            marks.size() == 1 && marks[0] && !any_run_holds_content(pieces);
    if (break_only && ctx.styles->legacy_compat) {
      out.push_back({PageBreakBlock{std::nullopt, std::nullopt, true}});
      return;
    }
    if (break_only) {
      style.space_before = style.space_after = 0;
      style.before_autospacing = style.after_autospacing = false;
      // The line left before the break is one space in the break run's
      // formatting, so its height is the break's, not the mark's.
      if (!mark_styles.empty()) {
        TextRun space;
        space.style = mark_styles.front();
        space.text = " ";
        pieces.front().assign(1, std::move(space));
      }
    }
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
      if (ctx.chrome && i == 0) block.frame_align = frame_alignment(dom, p);
      block.mark = run_base;
      if (auto p_pr = child_w(dom, p, "pPr"))
        if (auto r_pr = child_w(dom, *p_pr, "rPr")) apply_mark_rpr(dom, *r_pr, block.mark, *ctx.styles);
      if (i == 0) block.bookmarks = bookmarks;
      if (i == 0) block.chapter_text = chapter_text;
      if (i == 0) block.images = std::move(images);
      if (i == 0) block.text_boxes = std::move(boxes);
      block.list_item = !marker.num_id.empty();
      if (i == 0 && block.list_item && !out.empty()) autospace_between_items(block);
      // An empty piece after a closing page break leaves no line; after a
      // column break the paragraph's mark stands at the top of the next
      // column.
      const bool empty_piece = block.runs.empty();
      const bool after_column_break = i > 0 && i - 1 < marks.size() && !marks[i - 1];
      if (!(empty_piece && i > 0 && i + 1 == pieces.size() && !after_column_break)) out.push_back({std::move(block)});
      if (i < marks.size()) {
        if (marks[i]) out.push_back({PageBreakBlock{std::nullopt, std::nullopt, true}});
        else out.push_back({ColumnBreakBlock{}});
      }
    }
    if (sect) section_end(*sect);
  }
};

// The look Word gives a built-in title or heading style that the document
// only names among its latent styles: bold or italic, a size of its own
// and the theme's major font.
void builtin_heading_look(const StyleSheet& styles, std::string_view id, ParaStyle& para, RunStyle& run) {
  struct Look {
    std::string_view id;
    std::int8_t bold, italic;  // 1 on, 0 as before
    float size;                // 0: the base heading size
    bool tight;                // no space after, 10 pt before
  };
  static constexpr Look LOOKS[] = {
      {"Title", 0, 0, 28, false},    {"Subtitle", 0, 1, 12, false}, {"Heading1", 1, 0, 0, false},
      {"Heading2", 1, 1, 13, false}, {"Heading3", 1, 0, 12, true},  {"Heading4", 1, 1, 11, true},
      {"Heading5", 0, 1, 11, false}, {"Heading6", 0, 0, 11, false},
  };
  const auto it = std::find_if(std::begin(LOOKS), std::end(LOOKS), [&](const Look& l) { return l.id == id; });
  if (it == std::end(LOOKS)) return;
  std::string font = styles.theme && styles.theme->major_latin ? *styles.theme->major_latin : "Cambria";
  std::string lower = font;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (it->bold) run.bold = true;
  if (it->italic) run.italic = true;
  run.size_pt = it->size > 0 ? it->size : lower.find("aptos") != std::string::npos ? 20 : 14;
  if (it->tight) {
    para.space_after = 0;
    para.space_before = 10;
  }
  run.family = std::move(font);
  run.hansi_family.reset();
}

}  // namespace

std::pair<ParaStyle, RunStyle> para_base(const Dom& dom, NodeId paragraph, const StyleSheet& styles) {
  ParaStyle para = styles.base_para;
  RunStyle run = styles.base_run;
  auto p_pr = child_w(dom, paragraph, "pPr");
  if (p_pr)
    if (auto ps = first_named(dom, *p_pr, "pStyle"))
      if (auto id = w_val(dom, *ps)) {
        if (const NamedStyle* st = styles.named(*id)) {
          if (!st->is_character_or_numbering) {
            para = st->para;
            run = st->run;
          }
        } else if (styles.has_latent_styles) {
          builtin_heading_look(styles, *id, para, run);
        }
        para.style_id = std::string(*id);
      }
  if (p_pr) apply_ppr(dom, *p_pr, para, true);
  run.no_auto_space_de = para.no_auto_space_de;
  run.no_auto_space_dn = para.no_auto_space_dn;
  if (para.bidi) {
    if (para.align == Align::start) para.align = Align::end;
    else if (para.align == Align::end) para.align = Align::start;
    std::swap(para.indent_left, para.indent_right);
  }
  // Display math: a paragraph whose text is an m:oMathPara alone takes the
  // math's justification, centred unless its m:jc says left or right.
  const auto is_math = [&](NodeId n, std::string_view local) {
    return dom.is_element(n) && dom.name_ref(n).ns() == namespaces::M::URI && dom.name_ref(n).local() == local;
  };
  const auto inside = [&](NodeId n, std::string_view local_w, bool math) {
    for (auto up = dom.parent(n); up && *up != paragraph; up = dom.parent(*up))
      if (math ? is_math(*up, local_w) : wname(dom, *up) == local_w) return true;
    return false;
  };
  std::optional<NodeId> display;
  for (NodeId d : dom.descendants(paragraph))
    if (is_math(d, "oMathPara") && !inside(d, "p", false)) {
      display = d;
      break;
    }
  if (display) {
    for (NodeId d : dom.descendants(paragraph))
      if (const std::string_view n = wname(dom, d); (n == "t" || n == "delText") && !inside(d, "oMathPara", true) &&
                                                     !local_text(dom, d).empty()) {
        display.reset();
        break;
      }
  }
  if (display) {
    para.align = Align::center;
    for (NodeId c : dom.children(*display))
      if (is_math(c, "oMathParaPr"))
        for (NodeId j : dom.children(c))
          if (is_math(j, "jc")) {
            auto v = dom.attribute(j, namespaces::M::name("val"));
            if (!v) v = attr_any(dom, j, "val");
            if (v == std::optional<std::string_view>("left")) para.align = Align::start;
            else if (v == std::optional<std::string_view>("right")) para.align = Align::end;
          }
  }
  return {para, run};
}

void apply_table_style_font(const Dom& dom, NodeId paragraph, const StyleSheet& styles, const TblStyle& table_style,
                            RunStyle& run) {
  std::optional<std::string_view> id;
  if (auto p_pr = child_w(dom, paragraph, "pPr"))
    if (auto ps = first_named(dom, *p_pr, "pStyle")) id = w_val(dom, *ps).value_or("");
  if (!id) {
    if (table_style.apply_size) run.size_pt = table_style.size;
    if (table_style.font && !styles.normal_sets_latin_font) run.family = *table_style.font;
    return;
  }
  const NamedStyle* named = styles.named(*id);
  if (table_style.apply_size && named && !named->is_character_or_numbering && !named->sets_size)
    run.size_pt = table_style.size;
}

void paragraph_runs(WalkCtx& ctx, const Dom& dom, NodeId paragraph, const RunStyle& base,
                    std::vector<std::vector<TextRun>>& pieces, std::vector<bool>& marks,
                    std::vector<std::string>& bookmarks, bool keep_spaces, std::vector<RunStyle>* mark_styles) {
  RunWalker walker{ctx, dom, base, pieces, marks, bookmarks, keep_spaces, false, {}};
  walker.mark_styles = mark_styles;
  // A paragraph in a contents style (TOC1, toc 2, Sumario1 ...).
  if (auto p_pr = child_w(dom, paragraph, "pPr"))
    if (auto ps = first_named(dom, *p_pr, "pStyle"))
      if (auto id = w_val(dom, *ps)) {
        std::string lower(*id);
        for (char& c : lower)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        walker.toc_paragraph = lower.starts_with("toc") || lower.starts_with("sumrio") || lower.starts_with("sumario");
      }
  for (auto up = dom.parent(paragraph); up && !walker.keep_spaces; up = dom.parent(*up))
    walker.keep_spaces = wname(dom, *up) == "tc";
  walker.walk(paragraph);
}

void walk_container(WalkCtx& ctx, const Dom& dom, NodeId container, Numbering& numbering, std::vector<Block>& out) {
  Walker w{ctx, dom, numbering, out};
  std::vector<NodeId> stack;
  auto push_children = [&](NodeId n) {
    auto kids = dom.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  };
  // The blocks a paragraph holds among its children: paragraphs, tables
  // and content controls around them.
  auto push_nested_blocks = [&](NodeId p) {
    auto holds_blocks = [&](NodeId sdt) {
      auto content = child_w(dom, sdt, "sdtContent");
      if (!content) return false;
      for (NodeId c : dom.children(*content))
        if (dom.is_element(c) && (wname(dom, c) == "p" || wname(dom, c) == "tbl")) return true;
      return false;
    };
    std::vector<NodeId> nested;
    for (NodeId c : dom.children(p)) {
      if (!dom.is_element(c)) continue;
      const std::string_view k = wname(dom, c);
      if (k == "p" || k == "tbl" || (k == "sdt" && holds_blocks(c))) nested.push_back(c);
    }
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) stack.push_back(*it);
  };
  push_children(container);
  // Text frames: runs of framed paragraphs become boxes, carried by the
  // next paragraph block; frames left at the end go with the last one.
  const std::size_t start = out.size();
  std::vector<NodeId> frame_group;
  std::string frame_group_key;
  std::vector<std::shared_ptr<const LaidTextBox>> pending_frames;
  const auto close_frame = [&] {
    if (frame_group.empty()) return;
    if (auto box = frame_box(ctx, dom, frame_group, numbering))
      pending_frames.push_back(std::make_shared<const LaidTextBox>(std::move(*box)));
    frame_group.clear();
  };
  const auto carry_frames = [&](std::size_t from) {
    if (pending_frames.empty()) return;
    for (std::size_t i = from; i < out.size(); ++i)
      if (auto* pb = std::get_if<ParagraphBlock>(&out[i].v)) {
        for (auto& f : pending_frames) pb->text_boxes.push_back(std::move(f));
        pending_frames.clear();
        return;
      }
  };
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    if (!dom.is_element(n)) continue;
    const std::string_view name = wname(dom, n);
    if (name == "p" && ctx.box_depth == 0)
      if (auto attrs = para_frame_attrs(dom, n, *ctx.styles))
        if (auto key = frame_key(*attrs)) {
          if (frame_group.empty() || *key != frame_group_key) close_frame();
          frame_group_key = *key;
          frame_group.push_back(n);
          continue;
        }
    close_frame();
    const std::size_t before = out.size();
    if (name == "p") {
      w.paragraph(n);
      carry_frames(before);
      // Paragraphs and tables written inside a paragraph (not valid, but
      // their text is the document's) follow it as blocks of their own.
      push_nested_blocks(n);
    } else if (name == "tbl") {
      w.observe_endnotes(n);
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
  close_frame();
  if (pending_frames.empty()) return;
  for (std::size_t i = out.size(); i-- > start;)
    if (auto* pb = std::get_if<ParagraphBlock>(&out[i].v)) {
      for (auto& f : pending_frames) pb->text_boxes.push_back(std::move(f));
      return;
    }
  ParagraphBlock carrier;  // no paragraph to carry the frames: an empty one
  carrier.style = ctx.styles->base_para;
  carrier.style.space_before = carrier.style.space_after = 0;
  carrier.style.is_blank = true;
  carrier.mark = ctx.styles->base_run;
  carrier.text_boxes = std::move(pending_frames);
  out.push_back({std::move(carrier)});
}

ParagraphBlock paragraph_block(WalkCtx& ctx, const Dom& dom, NodeId p, Numbering& numbering) {
  std::vector<Block> out;
  // The sections belong to the body's tree; a note paragraph has none.
  std::vector<NodeId> sections;
  std::swap(sections, ctx.live_sections);
  Walker w{ctx, dom, numbering, out};
  w.paragraph(p);
  std::swap(sections, ctx.live_sections);
  ParagraphBlock joined;
  bool first = true;
  for (Block& b : out)
    if (auto* para = std::get_if<ParagraphBlock>(&b.v)) {
      if (first) {
        joined = std::move(*para);
        first = false;
      } else {
        // A page or column break inside a note does not break the page; its
        // line ends there, so the words on either side stay apart.
        if (!para->runs.empty() && !joined.runs.empty()) {
          TextRun br;
          br.style = joined.runs.back().style;
          br.manual_break = true;
          joined.runs.push_back(std::move(br));
        }
        joined.runs.insert(joined.runs.end(), para->runs.begin(), para->runs.end());
        joined.style.space_after = para->style.space_after;
      }
    }
  if (first) joined.style = para_base(dom, p, *ctx.styles).first;
  return joined;
}

void label_comments(const Dom& dom, NodeId body, const std::map<std::string, std::string>& parents,
                    std::map<std::string, CommentRec>& comments, const std::set<std::string>* only) {
  std::set<std::string> seen;
  std::map<std::string, std::uint32_t> numbers, replies;
  std::uint32_t counter = 0;
  for (NodeId n : dom.descendants(body)) {
    if (wname(dom, n) != "commentReference") continue;
    auto id_text = attr_any(dom, n, "id");
    if (!id_text) continue;
    const std::string id(*id_text);
    if (only && !only->contains(id)) continue;
    if (!seen.insert(id).second) continue;
    std::string root = id;
    for (int step = 0; step < 64; ++step) {
      auto it = parents.find(root);
      if (it == parents.end()) break;
      root = it->second;
    }
    std::string label;
    auto number_of = [&](const std::string& c) {
      auto [it, fresh] = numbers.try_emplace(c, 0);
      if (fresh) it->second = ++counter;
      return it->second;
    };
    if (root == id) {
      label = std::to_string(number_of(id));
    } else {
      const std::uint32_t root_number = number_of(root);
      auto [it, fresh] = replies.try_emplace(root, 1);
      label = std::to_string(root_number) + "R" + std::to_string(++it->second);
    }
    if (auto c = comments.find(id); c != comments.end()) c->second.label = label;
  }
}

void number_endnote_refs(std::vector<Block>& blocks, NumFmt fmt, std::uint32_t start) {
  std::map<std::string, std::string> labels;
  for (Block& b : blocks)
    if (auto* p = std::get_if<ParagraphBlock>(&b.v))
      for (TextRun& r : p->runs) {
        if (!r.endnote_id || r.endnote_id->empty()) continue;
        auto [it, fresh] = labels.try_emplace(*r.endnote_id);
        if (fresh) {
          const std::uint64_t n = std::uint64_t(start) + labels.size() - 1;
          it->second = format_num(fmt, static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)));
        }
        r.text = it->second;
      }
}

std::vector<Block> collect_blocks(const opc::PartFs& package, const Dom& dom, NodeId body, const StyleSheet& styles) {
  Numbering numbering = load_numbering(package);
  AuthorColors colors;
  WalkCtx ctx;
  ctx.package = &package;
  if (auto named = package.main_document_part()) ctx.part = *named;
  ctx.styles = &styles;
  ctx.live_sections = live_sect_prs(dom, body);
  ctx.colors = &colors;
  ctx.comments = load_comments(package, "");
  label_comments(dom, body, comment_reply_parents(package, ""), ctx.comments);
  if (auto settings = settings_dom(package)) ctx.endnotes_at_section_end = endnotes_at_section_end(settings->dom, settings->root);
  std::vector<Block> out;
  walk_container(ctx, dom, body, numbering, out);

  // Endnotes after the body (those of earlier sections already placed at
  // their end), behind their separator, numbered in order of first reference.
  emit_pending_endnotes(ctx, numbering, out);
  std::optional<std::pair<NumFmt, std::uint32_t>> format;
  if (!ctx.live_sections.empty()) format = endnote_format(dom, ctx.live_sections.back());
  if (!format)
    if (auto settings = settings_dom(package)) format = endnote_format(settings->dom, settings->root);
  const auto [fmt, start] = format.value_or(std::pair{NumFmt::lower_roman, 1u});
  number_endnote_refs(out, fmt, start);
  return out;
}

}  // namespace convert
