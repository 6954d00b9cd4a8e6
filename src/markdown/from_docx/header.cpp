/*
 * Renders the facts gathered about a Word document as a YAML-style header block between two "---"
 * lines. render writes the source, view, revision, comment, author and body lines, then hands the
 * same output string to part_two for page setup, styles and sections. Lines with a key and value
 * go through kv, which lines up trailing # comments, and free text goes through scalar, which
 * quotes whatever would not read back as a plain string. Style text comes from resolve, which
 * gathers settings along the basedOn chain, and describe, which words them. story_text::walk
 * separately turns the runs of a header or footer into plain text with field codes in braces.
 */
#include "markdown/from_docx/header.h"

#include <charconv>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "markdown/from_docx/text.h"
#include "util/ascii.h"

namespace markdown::from_docx::header {
namespace {

using ooxml::Element;

// Zero takes the plural, so noun(0, "comment", "comments") gives "0 comments".
std::string noun(std::uint64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return text::fill("1 {}", one);
  return text::fill("{} {}", n, many);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one. kv pads by this count; padding by bytes would shift the # column after accented
// text.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A number formatted with `places` decimals, trailing zeros and point cut.
std::string trimmed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  std::string s = buf;
  // Zeros are cut just when there is a point; otherwise "100" printed with no decimals would
  // shrink to "1". With two decimals, 0.50 becomes "0.5" and 12.00 becomes "12".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// The whole text must be a number: empty text or a tail as in "12pt" gives nullopt, and callers
// then use their own default. from_chars rejects a leading plus, so it is stepped over first.
std::optional<double> number(std::string_view s) {
  double v = 0;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (b != e && *b == '+') ++b;
  const auto [ptr, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || ptr != e || b == e) return std::nullopt;
  return v;
}

// The date part of a timestamp: its first 10 bytes when they end a character.
std::string date_part(const std::string& s) {
  if (s.size() <= 10) return s;
  // If byte 10 continues a character, cutting there would leave broken UTF-8, so the text is
  // returned whole.
  if ((static_cast<unsigned char>(s[10]) & 0xC0) == 0x80) return s;
  return s.substr(0, 10);
}

// The first column is compared with RevTag::kind in render; the other two are the singular and
// plural for noun. Row order is the order of the breakdown. A kind without a row still counts in
// the revision total but gets no breakdown entry.
constexpr std::string_view KINDS[][3] = {
    {"ins", "insertion", "insertions"},       {"del", "deletion", "deletions"},
    {"sub", "substitution", "substitutions"}, {"mark", "paragraph mark", "paragraph marks"},
    {"row", "table row", "table rows"},       {"cell", "table cell", "table cells"},
};

// Looks at the borders set directly on the style and does not follow basedOn. Without styles, the
// style or its tblBorders, the bare id is returned.
std::string table_summary(const Facts& facts, const std::string& id) {
  if (!facts.styles) return id;
  const Element* style = style_by_id(*facts.styles, id);
  const Element* pr = style ? style->child("tblPr") : nullptr;
  const Element* borders = pr ? pr->child("tblBorders") : nullptr;
  if (!borders) return id;
  std::vector<std::optional<std::pair<std::string, std::string>>> sides;
  for (std::string_view side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    const Element* b = borders->child(side);
    if (!b) {
      sides.emplace_back();
      continue;
    }
    sides.emplace_back(std::pair{std::string(b->attr("val").value_or("")), std::string(b->attr("sz").value_or(""))});
  }
  // The top border sets the pattern: it must exist and be "single", and the other five must match
  // its val and sz. The short-circuit order matters, since sides[0] is dereferenced in the loop
  // just when it is known to be present.
  bool all = sides[0] && sides[0]->first == "single";
  for (const auto& s : sides) all = all && s && *s == *sides[0];
  if (!all) return text::fill("{}, borders vary", id);
  // Border sz is in eighths of a point, so "4" gives 0.5pt. A missing or unreadable size counts as
  // 8, which is 1pt.
  const double sz = number(sides[0]->second).value_or(8);
  return text::fill("{}, all borders {}pt", id, trimmed(sz / 8, 2));
}

void stories_of_first(std::string& out, const SectionFact& s, std::string_view kind) {
  std::vector<const StoryFact*> list;
  for (const StoryFact& st : s.stories)
    if (st.kind == kind) list.push_back(&st);
  // A section with a different first page gets the block even without stories of this kind,
  // because "first: none" tells the reader that page 1 is blank there.
  if (list.empty() && !s.title_page) return;
  out += text::fill("{}s:\n", kind);
  const auto first_of = [&](std::string_view type) -> const StoryFact* {
    for (const StoryFact* st : list)
      if (st->ref_type == type) return st;
    return nullptr;
  };
  if (s.title_page) {
    if (const StoryFact* f = first_of("first"))
      kv(out, text::fill("  first: {}", entry(*f)), "page 1 only (different first page)");
    else
      kv(out, "  first: none", kind == "header" ? "page 1 shows no header" : "page 1 shows no page number");
  }
  if (const StoryFact* d = first_of("default")) kv(out, text::fill("  default: {}", entry(*d)));
  else kv(out, "  default: none");
  if (const StoryFact* e = first_of("even"))
    kv(out, text::fill("  even: {}", entry(*e)), e->in_force ? "" : "defined, but even/odd headers are off");
}

}  // namespace

// Without a comment the line ends bare, with no trailing spaces. Otherwise the # goes at offset 35
// for lines under 34 characters: 33 characters get two spaces, 10 get 25. Longer lines get two
// spaces and let the column drift.
void kv(std::string& out, std::string_view line, std::string_view comment) {
  if (comment.empty()) {
    out += line;
    out.push_back('\n');
    return;
  }
  const std::size_t n = char_count(line);
  if (n < 34) {
    out += line;
    out.append(35 - n, ' ');
    out += text::fill("# {}\n", comment);
  } else {
    out += text::fill("{}  # {}\n", line, comment);
  }
}

// Returns the text plain when YAML would read it back as the same string, else as a JSON string,
// which YAML accepts as a double-quoted scalar. Set flow when the value sits inside {...} or
// [...], where commas and brackets would end it early.
std::string scalar(std::string_view v, bool flow) {
  const auto quoted = [&] {
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw on such
    // bytes and abort the whole header.
    return nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (v.empty()) return quoted();
  std::size_t n = 0;
  const char32_t first = text::decode(v, 0, n);
  if (text::is_ws(first)) return quoted();
  {
    std::size_t at = 0;
    char32_t last = 0;
    bool ws = false;
    // One pass finds control characters, notes whether there is whitespace anywhere, and leaves
    // the final character in last for the trailing-space test below.
    while (at < v.size()) {
      std::size_t k = 0;
      last = text::decode(v, at, k);
      // Line breaks and tabs are caught here too, so a value cannot spill onto a new line of the
      // block and be taken for another key.
      if (last < 0x20 || (last >= 0x7F && last <= 0x9F)) return quoted();
      ws = ws || text::is_ws(last);
      at += k;
    }
    if (text::is_ws(last)) return quoted();
    // These characters have a special meaning at the start of a YAML value, such as a quote, list
    // dash, anchor, alias or comment.
    if (std::string_view("!\"#%&'*,-:>?[]{|}@`").find(v[0]) != std::string_view::npos) return quoted();
    // Inside plain text ": " would start a mapping value and " #" a comment, and a final colon
    // would make the text a key.
    if (v.find(": ") != std::string_view::npos || v.find(" #") != std::string_view::npos || v.ends_with(':'))
      return quoted();
    if (flow && v.find_first_of(",[]{}") != std::string_view::npos) return quoted();
    const std::string lower = util::ascii::lower(v);
    // YAML readers may take these words as booleans, null or special numbers, in upper or lower
    // case, so an author called "No" must be quoted to stay text.
    for (std::string_view word : {"n", "y", "~", "no", "on", "yes", "off", "true", "null", ".nan", ".inf", "false"})
      if (lower == word) return quoted();
    // Text that starts like a number is quoted unless it contains whitespace: "2.5" is quoted, "12
    // copies" stays plain. A leading minus was already caught by the first-character test.
    if (((v[0] >= '0' && v[0] <= '9') || v[0] == '.' || v[0] == '+') && !ws) return quoted();
  }
  return std::string(v);
}

// Builds a flow mapping, hence scalar with flow set for the text. The id and align strings go in
// as they are, so they must already be valid inside braces.
std::string entry(const StoryFact& s) {
  std::string out = text::fill("{id: {}, text: {}", s.id, scalar(s.text, true));
  if (s.align) out += text::fill(", {}", *s.align);
  if (!s.in_force) out += ", inactive";
  out += "}";
  return out;
}

// Lists the stories of one kind that the previous section does not have under the same reference
// type and id. Texts are not compared, so the id alone decides whether a story of that type counts
// as carried over.
std::vector<std::string> section_entry(const SectionFact& section, const SectionFact& previous, std::string_view kind) {
  std::vector<std::string> out;
  for (const StoryFact& s : section.stories) {
    if (s.kind != kind) continue;
    bool same = false;
    for (const StoryFact& p : previous.stories)
      same = same || (p.kind == kind && p.ref_type == s.ref_type && p.id == s.id);
    if (!same) out.push_back(text::fill("{}: {}", s.ref_type, entry(s)));
  }
  return out;
}

std::string render(const Facts& f) {
  std::string out = "---\n";
  kv(out, text::fill("source: {}", scalar(f.source)));
  // A null handles or done pointer is read as an empty set: no author lines are written, and each
  // anchored thread counts as open.
  const agent::Handles empty;
  const agent::Handles& handles = f.handles ? *f.handles : empty;
  const std::set<std::string> none;
  const std::set<std::string>& done = f.done ? *f.done : none;
  // Just thread roots are split here; replies are attached to their root's label further down.
  std::vector<const CommentFact*> anchored, unanchored;
  for (const CommentFact& c : f.comments)
    if (!c.parent) (c.anchored ? anchored : unanchored).push_back(&c);
  // The keys are views that own no text, so these maps must not outlive the facts they are counted
  // from.
  std::map<std::string_view, std::uint64_t> revs_by, fmts_by, comments_by;
  for (const agent::RevTag& t : f.revisions)
    if (t.author) ++revs_by[*t.author];
  for (const auto& a : f.format_authors)
    if (a) ++fmts_by[*a];
  for (const CommentFact& c : f.comments)
    if (c.author) ++comments_by[*c.author];
  const auto count_of = [](const std::map<std::string_view, std::uint64_t>& m, std::string_view a) -> std::uint64_t {
    auto it = m.find(a);
    return it == m.end() ? 0 : it->second;
  };
  if (f.view == View::Tracked) {
    if (f.comments_shown) {
      kv(out, "view: tracked", "revisions as CriticMarkup, comments inline");
    } else {
      kv(out, "view: tracked, comments hidden",
         text::fill("{} ({}); carrying paragraphs are marked", noun(anchored.size(), "thread open", "threads open"),
                    noun(f.comments.size(), "comment", "comments")));
    }
  } else {
    std::vector<std::string> by;
    // Walking handles.authors rather than the count map keeps the names in handle order. Authors
    // without a handle or without revisions are left out.
    for (const std::string& a : handles.authors) {
      const auto h = handles.of(a);
      if (h && revs_by.contains(a)) by.push_back(*h);
    }
    const bool accept = f.view == View::AcceptAll;
    kv(out, text::fill("view: {}", accept ? "accept-all" : "reject-all"),
       text::fill("{}{} shown as {}; file unchanged", noun(f.revisions.size(), "revision", "revisions"),
                  by.empty() ? std::string() : " by " + join(by, ", "), accept ? "accepted" : "rejected"));
  }
  if (f.track_revisions) kv(out, "track_changes: on", "w:trackRevisions set; edits are tracked");
  else kv(out, "track_changes: off", "w:trackRevisions not set; new edits are not tracked unless edit sets it");
  if (f.revisions.empty()) {
    kv(out, "revisions: 0",
       f.format_changes ? noun(f.format_changes, "formatting change", "formatting changes") : std::string());
  } else {
    std::vector<std::string> kinds;
    for (const auto& k : KINDS) {
      std::uint64_t n = 0;
      for (const agent::RevTag& t : f.revisions) n += t.kind == k[0];
      if (n) kinds.push_back(noun(n, k[1], k[2]));
    }
    // The key counts revisions, while the brackets count the underlying Word marks, which can
    // differ: "revisions: 2" may carry "1 insertion, 1 deletion (5 Word marks, 1 formatting)".
    std::string marks = noun(f.word_marks, "Word mark", "Word marks");
    if (f.format_changes) marks += text::fill(", {} formatting", f.format_changes);
    kv(out, text::fill("revisions: {}", f.revisions.size()), text::fill("{} ({})", join(kinds, ", "), marks));
  }
  if (f.comments.empty()) {
    kv(out, "comments: 0");
  } else {
    std::uint64_t open = 0, resolved = 0;
    // The conditional picks which counter to raise. Unanchored roots are in neither counter and
    // get their own figure on the line.
    for (const CommentFact* c : anchored) (done.contains(c->id) ? resolved : open) += 1;
    std::string line = text::fill("comments: {}", noun(open, "thread open", "threads open"));
    if (resolved) line += text::fill(", {} resolved", resolved);
    if (!unanchored.empty()) line += text::fill(", {} unanchored", unanchored.size());
    std::vector<std::string> labels;
    // Groups replies by parent id in one pass, keeping their order in f.comments, so a root gets a
    // label such as "c4 (+ replies c5, c6)".
    std::map<std::string_view, std::vector<std::string>> replies_of;
    for (const CommentFact& c : f.comments)
      if (c.parent) replies_of[*c.parent].push_back(text::fill("c{}", c.id));
    for (const CommentFact* root : anchored) {
      // Gives the reference below an empty list to bind to when a root has no replies, without
      // copying the list when it has some.
      static const std::vector<std::string> none_replies;
      auto found = replies_of.find(root->id);
      const std::vector<std::string>& replies = found == replies_of.end() ? none_replies : found->second;
      if (replies.empty()) labels.push_back(text::fill("c{}", root->id));
      else if (replies.size() == 1) labels.push_back(text::fill("c{} (+ reply {})", root->id, replies[0]));
      else labels.push_back(text::fill("c{} (+ replies {})", root->id, join(replies, ", ")));
    }
    for (const CommentFact* root : unanchored)
      labels.push_back(text::fill("c{} (unanchored: in no story, Word shows no balloon)", root->id));
    kv(out, line, text::fill("{}: {}", noun(f.comments.size(), "comment", "comments"), join(labels, ", ")));
  }
  out += "authors:\n";
  switch (f.owner.kind) {
    case Owner::Kind::Creator: kv(out, text::fill("  document_owner: {}", scalar(f.owner.name)), "dc:creator"); break;
    case Owner::Kind::LastModifiedBy:
      kv(out, text::fill("  document_owner: {}", scalar(f.owner.name)), "cp:lastModifiedBy; no dc:creator");
      break;
    case Owner::Kind::Nameless:
      kv(out, "  document_owner: none", "docProps/core.xml names no dc:creator or cp:lastModifiedBy");
      break;
    case Owner::Kind::NoCoreXml: kv(out, "  document_owner: none", "no docProps/core.xml"); break;
  }
  for (const std::string& a : handles.authors) {
    const auto h = handles.of(a);
    if (!h) continue;
    std::vector<std::string> items;
    const std::uint64_t revs = count_of(revs_by, a), fmts = count_of(fmts_by, a), comments = count_of(comments_by, a);
    if (revs) items.push_back(noun(revs, "revision", "revisions"));
    if (fmts) items.push_back(noun(fmts, "formatting change", "formatting changes"));
    if (comments) items.push_back(noun(comments, "comment", "comments"));
    // A lone date is written in full; with several, the first and last stored ones are cut to
    // their date parts and shown as a span.
    if (auto d = handles.dates.find(a); d != handles.dates.end() && !d->second.empty()) {
      if (d->second.size() == 1) items.push_back(*d->second.begin());
      else items.push_back(text::fill("{}..{}", date_part(*d->second.begin()), date_part(*d->second.rbegin())));
    }
    kv(out, text::fill("  {}: {}", *h, scalar(a)), join(items, ", "));
  }
  // Paragraph numbers start at 0, so 12 paragraphs give "p0-p11". Zero needs its own wording
  // because there is no last index to subtract down to.
  const std::string span = f.paragraphs ? text::fill("p0-p{}", f.paragraphs - 1) : std::string("no paragraphs");
  const std::string_view source = f.pages_source == PagesSource::Layout         ? "pages from layout"
                                  : f.pages_source == PagesSource::CachedLayout ? "pages from Word's cached layout"
                                                                                : "page count estimated from breaks";
  kv(out, text::fill("body: {}, {}, {}", span, noun(f.tables, "table", "tables"), noun(f.pages, "page", "pages")),
     source);
  if (f.range) {
    // The range text can carry the caller's author text: written as one
    // scalar so that no caller text can add keys or break the block.
    std::string value = *f.range;
    if (f.paragraphs) value += text::fill(" of {}", span);
    std::string comment;
    // Tests the range itself, not value, which may already end in " of p0-p11" and would then
    // never match "(none)".
    if (f.range_hits_headers)
      comment = f.range->ends_with("(none)")
                    ? "no body block; header and footer text is on the headers:/footers: lines"
                    : "a header or footer change too: its text is on the headers:/footers: lines";
    kv(out, text::fill("range: {}", scalar(value)), comment);
  }
  part_two(out, f);
  out += "---\n";
  return out;
}

void part_two(std::string& out, const Facts& f) {
  if (!f.sections.empty() && f.sections.front().sect_pr)
    kv(out, text::fill("page: {}", page_setup(*f.sections.front().sect_pr)));
  out += "styles:\n";
  const std::string default_id = f.default_style.value_or("Normal");
  // The default style is described in full and then serves as the base for headings, whose lines
  // leave out paragraph settings equal to it.
  const Resolved base = resolve(f.styles, f.theme, default_id);
  kv(out, text::fill("  {}: {}", scalar(default_id), scalar(describe(base, nullptr))),
     "default; unannotated paragraphs use it");
  for (const auto& [level, id] : f.headings) {
    const Resolved r = resolve(f.styles, f.theme, id);
    // The key is the heading's Markdown prefix, "##" for level 2. It is written in quotes because
    // a bare # would start a comment.
    kv(out, text::fill("  \"{}\": {}", std::string(level, '#'), scalar(text::fill("{}, {}", id, describe(r, &base)))));
  }
  // Borders are summed up for a single table style; with several, just the ids are listed.
  if (f.table_styles.size() == 1) kv(out, text::fill("  table: {}", scalar(table_summary(f, f.table_styles[0]))));
  else if (f.table_styles.size() > 1) kv(out, text::fill("  tables: {}", scalar(join(f.table_styles, ", "))));
  if (!f.sections.empty()) {
    stories_of_first(out, f.sections.front(), "header");
    stories_of_first(out, f.sections.front(), "footer");
  }
  if (f.sections.size() >= 2) {
    out += "sections:\n";
    // Later sections compare their page setup with the first section's, which is on the "page:"
    // line, but their stories and columns with the section just before. If the first section has
    // no properties, each later setup is written.
    const std::optional<std::string> first_setup =
        f.sections[0].sect_pr ? std::optional(page_setup(*f.sections[0].sect_pr)) : std::nullopt;
    for (std::size_t i = 1; i < f.sections.size(); ++i) {
      const SectionFact& s = f.sections[i];
      std::vector<std::string> items{text::fill("p{}-p{}", s.first, s.last)};
      if (s.sect_pr) {
        const std::string setup = page_setup(*s.sect_pr);
        if (!first_setup || *first_setup != setup) items.push_back(text::fill("page: {}", setup));
      }
      for (std::string_view kind : {"header", "footer"}) {
        const auto e = section_entry(s, f.sections[i - 1], kind);
        if (!e.empty()) items.push_back(text::fill("{}s: {{}}", kind, join(e, ", ")));
      }
      if (s.columns != f.sections[i - 1].columns) items.push_back(text::fill("columns: {}", s.columns));
      // The index i starts at 1, so the first entry is labelled 2; section 1 is already covered by
      // the page, header and footer lines above.
      kv(out, text::fill("  {}: {{}}", i + 1, join(items, ", ")));
    }
  }
}

// ---- Page setup and styles ----------------------------------------------------------

std::optional<double> twips(const agent::Attrs& attrs, std::string_view name) {
  // Matches on the local name, so "w:top" and "top" are the same. The first match decides: if its
  // value is not a number the result is nullopt, and later attributes are not tried. No unit is
  // applied, which lets apply read half-point sizes with it too.
  for (const auto& [k, v] : attrs)
    if (text::local_name(k) == name) return number(v);
  return std::nullopt;
}

// A twip is a twentieth of a point: 240 gives "12" and 150 gives "7.5".
std::string points(double t) { return trimmed(t / 20.0, 1); }

std::string page_setup(const Element& sect) {
  // Letter size in twips, 8.5 by 11 inches at 1440 to the inch, used for a missing pgSz or side.
  double w = 12240, h = 15840;
  bool landscape = false;
  const Element* size = sect.child("pgSz");
  if (size) {
    w = twips(size->attrs, "w").value_or(12240);
    h = twips(size->attrs, "h").value_or(15840);
  }
  const auto orient = size ? size->attr("orient") : std::nullopt;
  // An orient of "landscape" settles it; any other value, or none, falls back to whether the page
  // is wider than tall.
  landscape = orient && *orient == "landscape" ? true : w > h;
  // Sorting the sides lets one test per paper size cover both orientations: 16838 by 11906 is
  // still A4.
  const auto shorter = static_cast<long long>(std::min(w, h));
  const auto longer = static_cast<long long>(std::max(w, h));
  std::string paper;
  if (shorter == 11906 && longer == 16838) paper = "A4";
  else if (shorter == 12240 && longer == 15840) paper = "Letter";
  else if (shorter == 12240 && longer == 20160) paper = "Legal";
  else {
    // Drops the two-character unit from the width so that it is written once, after the height.
    // This relies on agent::inches ending its text with such a unit.
    std::string wi = agent::inches(w);
    wi.resize(wi.size() - 2);
    paper = text::fill("{}x{}", wi, agent::inches(h));
  }
  std::string out = text::fill("{} {}", paper, landscape ? "landscape" : "portrait");
  const Element* mar = sect.child("pgMar");
  if (sect.elements().empty() || !mar) return out;
  // A margin that is absent or not a number takes the given default: 1440 twips, one inch, for the
  // page edges and 720, half an inch, for header and footer.
  const auto get = [&](std::string_view n, double d) { return twips(mar->attrs, n).value_or(d); };
  const double top = get("top", 1440), right = get("right", 1440), bottom = get("bottom", 1440),
               left = get("left", 1440);
  if (top == right && top == bottom && top == left) out += text::fill(", margins {}", agent::inches(top));
  else
    out += text::fill(", margins top {}, right {}, bottom {}, left {}", agent::inches(top), agent::inches(right),
                      agent::inches(bottom), agent::inches(left));
  const double hd = get("header", 720), ft = get("footer", 720);
  if (hd == ft) out += text::fill(", header/footer {}", agent::inches(hd));
  else out += text::fill(", header {}, footer {}", agent::inches(hd), agent::inches(ft));
  if (const auto g = twips(mar->attrs, "gutter"); g && *g > 0) out += text::fill(", gutter {}", agent::inches(*g));
  return out;
}

// A linear search for an exact id; the first match wins and nullptr means there is none.
const Element* style_by_id(const Element& styles, std::string_view id) {
  for (const Element* s : styles.children_named("style")) {
    const auto sid = s->attr("styleId");
    if (sid && *sid == id) return s;
  }
  return nullptr;
}

// Font, size, spacing, line and alignment are filled just while still empty, so callers must go
// from the nearest style outwards to the defaults. Calling in the other order would let defaults
// beat the style. Either property element may be null.
void apply(Resolved& r, const Element* ppr, const Element* rpr, const Element* theme) {
  if (rpr) {
    if (!r.font)
      if (const Element* fonts = rpr->child("rFonts")) {
        if (const auto a = fonts->attr("ascii")) {
          r.font = std::string(*a);
        } else {
          // With no literal ascii font, the theme reference is looked up: names starting with
          // "major" use majorFont, others minorFont. If the theme or its typeface is missing, the
          // font stays empty and a style further up the chain can still supply it.
          auto t = fonts->attr("asciiTheme");
          if (!t) t = fonts->attr("hAnsiTheme");
          if (t && theme) {
            const std::string_view family = t->starts_with("major") ? "majorFont" : "minorFont";
            if (const Element* fam = theme->find(family))
              if (const Element* latin = fam->child("latin"))
                if (const auto face = latin->attr("typeface")) r.font = std::string(*face);
          }
        }
      }
    if (!r.size)
      if (const Element* sz = rpr->child("sz")) r.size = twips(sz->attrs, "val");
    if (rpr->toggle("b").value_or(false)) r.bold = true;
    if (rpr->toggle("i").value_or(false)) r.italic = true;
  }
  if (ppr && !ppr->elements().empty()) {
    if (const Element* sp = ppr->child("spacing")) {
      if (!r.before) r.before = twips(sp->attrs, "before");
      if (!r.after) r.after = twips(sp->attrs, "after");
      // The value and its rule are stored as a pair because the rule sets the unit; describe reads
      // "auto", also used when no rule is given, as 240ths of a line.
      if (!r.line)
        if (const auto l = twips(sp->attrs, "line"))
          r.line = std::pair{*l, std::string(sp->attr("lineRule").value_or("auto"))};
    }
    if (ppr->child("keepNext")) r.keep_next = true;
    if (!r.align)
      if (const Element* jc = ppr->child("jc"))
        if (const auto v = jc->attr("val")) r.align = std::string(*v);
  }
}

Resolved resolve(const Element* styles, const Element* theme, std::string_view id) {
  Resolved r;
  if (!styles) return r;
  std::string current(id);
  // Sixteen steps bound the basedOn walk, so styles that name each other in a circle cannot loop
  // forever.
  for (int i = 0; i < 16; ++i) {
    const Element* s = style_by_id(*styles, current);
    if (!s) break;
    apply(r, s->child("pPr"), s->child("rPr"), theme);
    const Element* based = s->child("basedOn");
    const auto v = based ? based->attr("val") : std::nullopt;
    if (!v) break;
    current = std::string(*v);
  }
  // Document defaults come last so that they fill just what the chain left open. They apply even
  // when the id matches no style.
  if (const Element* defaults = styles->child("docDefaults")) {
    const Element* pd = defaults->child("pPrDefault");
    const Element* rd = defaults->child("rPrDefault");
    apply(r, pd ? pd->child("pPr") : nullptr, rd ? rd->child("rPr") : nullptr, theme);
  }
  return r;
}

// Missing, "start" and unknown values all become "left". describe compares these words rather than
// the raw values, so a style with "start" is not reported as differing from a base with none.
std::string align_word(const std::optional<std::string>& jc) {
  if (!jc) return "left";
  if (*jc == "right" || *jc == "end") return "right";
  if (*jc == "center") return "center";
  if (*jc == "both" || *jc == "distribute") return "justify";
  return "left";
}

// A null base gives the full description. With a base, font and size are still written, while
// spacing, line, keep-next and alignment appear when they differ from it.
std::string describe(const Resolved& r, const Resolved* base) {
  std::vector<std::string> items;
  std::string font = r.font.value_or("Times New Roman");
  if (r.bold) font += " bold";
  if (r.italic) font += " italic";
  // The size is stored in half-points, so 22 gives "11pt"; without any size 10pt is used.
  items.push_back(text::fill("{} {}pt", font, trimmed(r.size ? *r.size * 0.5 : 10.0, 1)));
  if (r.before && *r.before > 0 && (!base || base->before != r.before))
    items.push_back(text::fill("before {}pt", points(*r.before)));
  if (r.after && *r.after > 0 && (!base || base->after != r.after))
    items.push_back(text::fill("after {}pt", points(*r.after)));
  if (r.line && (!base || base->line != r.line)) {
    if (r.line->second == "auto") {
      const std::string t = trimmed(r.line->first / 240.0, 2);
      if (t != "1") items.push_back(text::fill("line {}", t));
    } else {
      items.push_back(text::fill("line {}pt {}", points(r.line->first), r.line->second));
    }
  }
  if (r.keep_next && (!base || !base->keep_next)) items.push_back("keep-next");
  const std::string word = align_word(r.align);
  if (!base || word != align_word(base->align)) items.push_back(word);
  return join(items, ", ");
}

// ---- Story text -------------------------------------------------------------------------

std::string story_text::code(std::string_view instruction) {
  // Keeps just the field's first word in upper case, so " page \* MERGEFORMAT " becomes "{PAGE}".
  // Blank instructions give "{FIELD}".
  const std::string_view t = text::trim(instruction);
  std::size_t end = 0;
  while (end < t.size()) {
    std::size_t n = 0;
    if (text::is_ws(text::decode(t, end, n))) break;
    end += n;
  }
  if (end == 0) return "{FIELD}";
  return "{" + text::upper(t.substr(0, end)) + "}";
}

// Appends visible text to st.out and shows a field as its code instead of its cached result.
// st.fields is a stack of open fields, each with its instruction and a flag for having passed
// "separate". It must live across the recursion, since a field can begin in one run and end in
// another. Elements not named here, deletions among them, are skipped with their text.
void story_text::walk(const Element& e, State& st) {
  for (const Element* c : e.elements()) {
    const std::string_view l = c->local();
    if (l == "r") {
      for (const Element* k : c->elements()) {
        const std::string_view kl = k->local();
        if (kl == "fldChar") {
          const auto type = k->attr("fldCharType");
          if (!type) continue;
          if (*type == "begin") {
            // The limit keeps input with endless "begin" marks from growing the stack without
            // bound.
            if (st.fields.size() < 256) st.fields.emplace_back();
          } else if (*type == "separate") {
            if (!st.fields.empty()) st.fields.back().second = true;
          } else if (*type == "end") {
            if (st.fields.empty()) continue;
            // The instruction is moved out first because pop_back destroys it. Code is written
            // just when the outermost field closes, so a field nested inside another adds nothing
            // of its own.
            const std::string instr = std::move(st.fields.back().first);
            st.fields.pop_back();
            if (st.fields.empty()) st.out += code(instr);
          }
        } else if (kl == "instrText") {
          // Instruction text belongs to the innermost open field and counts just before its
          // "separate" mark; what follows that mark is the result.
          if (!st.fields.empty() && !st.fields.back().second) k->collect_text(st.fields.back().first);
        } else if (st.fields.empty()) {
          if (kl == "t") k->collect_text(st.out);
          else if (kl == "tab") st.out.push_back('\t');
          else if (kl == "br" || kl == "cr") st.out.push_back('\n');
        }
      }
    } else if (l == "fldSimple") {
      st.out += code(c->attr("instr").value_or(""));
    } else if (l == "ins" || l == "smartTag" || l == "hyperlink" || l == "customXml") {
      walk(*c, st);
    } else if (l == "sdt") {
      // Descends into the content part alone, so the control's properties add no text.
      if (const Element* content = c->child("sdtContent")) walk(*content, st);
    }
  }
}

}  // namespace markdown::from_docx::header
