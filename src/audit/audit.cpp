// audit: the package model, the nine rules, the selection and the report.
#include "audit/audit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "convert/render.h"
#include "inspect/project.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace audit {

// Checks a docx against a table of rules and reports the findings as JSON. audit_report_with
// resolves the requested rules, Package::read turns the opened file into stories (the body first,
// then the other story parts) plus facts about the paragraph styles, and each selected rule
// appends to one shared list of findings. Layout is costly, so it is passed in as a step that runs
// at most once, and only when a selected rule needs it. The table fixes the order of the output
// and supplies each finding's rule set and severity.
const std::array<Rule, 9> RULES = {{
    {"HEADING_SKIP", "a11y", "warning"},
    {"IMAGE_NO_DESCR", "a11y", "error"},
    {"TABLE_NO_HEADER_ROW", "a11y", "warning"},
    {"MISSING_LANG", "a11y", "warning"},
    {"LITERAL_BULLET", "style", "warning"},
    {"EMPTY_SPACER_PARAGRAPH", "style", "info"},
    {"DIRECT_FORMATTING_OVERRIDES_STYLE", "style", "info"},
    {"STALE_FIELD_CACHE", "structure", "warning"},
    {"FONT_SUBSTITUTED", "structure", "info"},
}};

namespace {

// Used only to list the choices in the error for an unknown rule. Matching goes by RULES, so a
// rule set added there has to be added here to be shown.
constexpr std::string_view RULE_SETS[] = {"a11y", "style", "structure"};

using W = namespaces::W;

// Returns a reference into a per-thread map. It stays valid as the cache grows, because a std::map
// does not move its entries, and no lock is needed.
const xmllinq::XName& wn(std::string_view local) {
  // Names the static table lacks are made once per thread.
  thread_local std::map<std::string, xmllinq::XName, std::less<>> cache;
  auto it = cache.find(local);
  if (it == cache.end()) it = cache.emplace(std::string(local), W::name(local)).first;
  return it->second;
}

std::optional<NodeId> first(const Dom& dom, NodeId parent, std::string_view local) {
  return dom.element(parent, wn(local));
}

// Accepts a missing element so that lookups can be chained: val_of(dom, first(...)) gives nullopt
// whether the element or the attribute is absent.
std::optional<std::string> val_of(const Dom& dom, std::optional<NodeId> e, std::string_view attr = "val") {
  if (!e) return std::nullopt;
  const auto v = dom.attribute(*e, wn(attr));
  if (!v) return std::nullopt;
  return std::string(*v);
}

// U8_NEXT yields a negative value for malformed UTF-8; such bytes count as non-space.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// mc:Fallback repeats content that the matching mc:Choice already holds in another form. Rules
// skip nodes below it so that one drawing or field is not counted twice.
bool has_fallback_ancestor(const Dom& dom, NodeId n) {
  const xmllinq::XName fallback = namespaces::MC::name("Fallback");
  for (auto p = dom.parent(n); p; p = dom.parent(*p))
    if (dom.name_is(*p, fallback)) return true;
  return false;
}

// Takes rule set and severity from RULES, so a rule passes only its code. A code that is not in
// the table is a programming error and throws.
AuditFinding finding(std::string_view code, std::string location, std::string message) {
  for (const Rule& r : RULES)
    if (r.code == code)
      return {std::string(r.code), std::string(r.rule_set), std::string(r.severity), std::move(location), std::move(message)};
  throw std::logic_error("finding codes come from RULES");
}

// Positions count from 0: the fifth paragraph of the body is "body:p:4".
std::string para_location(const Story& s, std::size_t index) { return s.id + ":p:" + std::to_string(index); }

// A field kind: the instruction's first word, ASCII upper-cased.
std::string kind_of(std::string_view instruction) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(instruction.data());
  std::size_t i = 0, start = std::string_view::npos;
  while (i < instruction.size()) {
    const std::size_t at = i;
    std::int32_t j = 0;
    UChar32 c;
    // At most four bytes are offered per step, enough for one UTF-8 character, so the 32-bit
    // length ICU expects cannot overflow on a long instruction.
    U8_NEXT(b + i, j, static_cast<std::int32_t>(std::min<std::size_t>(instruction.size() - i, 4)), c);
    i += static_cast<std::size_t>(j);
    if (is_space(c)) {
      if (start != std::string_view::npos) {
        // Steps back to the start of the space, so that the word ends before it: " NUMPAGES \*
        // MERGEFORMAT" gives "NUMPAGES".
        i = at;
        break;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // An empty or blank instruction has the kind "-", which no rule looks for.
  if (start == std::string_view::npos) return "-";
  std::string k(instruction.substr(start, i - start));
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

}  // namespace

// Names the nearest listed paragraph that is the node or encloses it. A paragraph missing from the
// story's list is passed over in favour of one further out. When none is found, the part name is
// the location.
std::string Story::location(NodeId node) const {
  std::map<std::uint32_t, std::size_t> index;  // built per call: audits locate few nodes
  for (std::size_t i = 0; i < paragraphs.size(); ++i) index.emplace(paragraphs[i].index, i);
  for (std::optional<NodeId> cur = node; cur; cur = dom.parent(*cur)) {
    if (!dom.is_element(*cur)) continue;
    // Above the starting node only paragraphs can match; the node itself is looked up whatever its
    // name is.
    if (cur != node && !dom.name_is(*cur, W::p())) continue;
    if (const auto it = index.find(cur->index); it != index.end()) return id + ":p:" + std::to_string(it->second);
  }
  return part;
}

// Returns nullopt when the paragraph names no style, which callers must read as the default style
// and not as an error.
std::optional<std::string> paragraph_style(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return std::nullopt;
  return val_of(dom, dom.element(*ppr, W::p_style()));
}

// Reads a heading level from 1 to 9 that follows the prefix, ignoring ASCII case. With "heading ",
// "Heading 2" gives 2, while "heading 1 char" and "heading 10" give nullopt.
std::optional<unsigned> level_after(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return std::nullopt;
  }
  std::string_view rest = util::utf8::trim_white(text.substr(prefix.size()));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked at each digit, so that a long run of digits cannot overflow the 64-bit value.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (n < 1 || n > 9) return std::nullopt;
  return static_cast<unsigned>(n);
}

// A numId of 0 switches numbering off. Without a numId the paragraph itself decides nothing, and
// the caller has to ask its style.
NumberingState numbering_on(const Dom& dom, NodeId num_pr) {
  const auto v = val_of(dom, first(dom, num_pr, "numId"));
  if (!v) return NumberingState::Unknown;
  return util::utf8::trim_white(*v) == "0" ? NumberingState::Off : NumberingState::On;
}

// Any one of the three attributes is enough; a blank value counts as not set.
bool has_lang(const Dom& dom, NodeId element) {
  for (const std::string_view a : {"val", "eastAsia", "bidi"})
    if (const auto v = dom.attribute(element, wn(a)); v && !util::utf8::trim_white(*v).empty()) return true;
  return false;
}

// The hAnsi font is used only if no ascii font is given. The size is returned as the raw text of
// w:sz, so later comparisons are between strings.
std::pair<std::optional<std::string>, std::optional<std::string>> run_font_and_size(const Dom& dom, NodeId r_pr) {
  std::optional<std::string> font;
  if (const auto fonts = first(dom, r_pr, "rFonts")) {
    font = val_of(dom, fonts, "ascii");
    if (!font) font = val_of(dom, fonts, "hAnsi");
  }
  return {font, val_of(dom, first(dom, r_pr, "sz"))};
}

// Lists the style itself first, then the styles it is based on, so the first entry that sets a
// property is the one in force. It stops at an unknown id or one already seen: if A is based on B
// and B on A, the result is A, B. The pointers lead into this package's `styles` and must not
// outlive it.
std::vector<const StyleFacts*> Package::style_chain(std::string_view id) const {
  std::vector<const StyleFacts*> chain;
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> cur{std::string(id)};
  while (cur && seen.insert(*cur).second) {
    const auto it = styles.find(*cur);
    if (it == styles.end()) break;
    chain.push_back(&it->second);
    cur = it->second.based_on;
  }
  return chain;
}

// Builds the model the rules work on. A missing styles or settings part just leaves its facts
// unset, but a part that exists and cannot be parsed ends the reading with an error.
std::expected<Package, inspect::InspectError> Package::read(inspect::Opened opened) {
  Package pkg;
  pkg.main_part = opened.main_part;
  // Story parts, styles and settings are looked up first, because the body below takes over
  // `opened.dom` by move.
  const auto story_parts = opened.story_parts();
  const auto styles = opened.related("styles");
  const auto settings = opened.related("settings");
  {
    Story body;
    body.id = "body";
    body.part = opened.main_part;
    body.root = opened.body;
    body.dom = std::move(opened.dom);
    body.paragraphs = inspect::body_paragraph_nodes(body.dom, body.root);
    // The body has to be the first story: rules that look at the body alone take
    // `stories.front()`.
    pkg.stories.push_back(std::move(body));
  }
  for (const auto& sp : story_parts) {
    auto parsed = inspect::parse_part(opened.package, sp.part);
    if (!parsed) return std::unexpected(parsed.error());
    Story s;
    s.id = sp.id;
    s.part = sp.part;
    s.root = parsed->root;
    s.dom = std::move(parsed->dom);
    s.paragraphs = inspect::story_paragraph_nodes(s.dom, s.root);
    pkg.stories.push_back(std::move(s));
  }
  if (!styles.empty()) {
    pkg.styles_part = styles.front();
    auto parsed = inspect::parse_part(opened.package, styles.front());
    if (!parsed) return std::unexpected(parsed.error());
    const Dom& d = parsed->dom;
    if (const auto defaults = first(d, parsed->root, "docDefaults")) {
      if (const auto rpr_default = first(d, *defaults, "rPrDefault"))
        if (const auto rpr = first(d, *rpr_default, "rPr")) std::tie(pkg.default_font, pkg.default_size) = run_font_and_size(d, *rpr);
      // Language marks are searched for at any depth below docDefaults, while font and size are
      // read only from its rPr.
      for (const NodeId lang : d.descendants(*defaults, wn("lang")))
        if (has_lang(d, lang)) pkg.defaults_language = true;
    }
    std::optional<std::string> marked_default, named_normal;
    for (const NodeId style : d.elements(parsed->root, wn("style"))) {
      const auto id = val_of(d, style, "styleId");
      if (!id) continue;
      const auto type = val_of(d, style, "type");
      // A style without a type counts as a paragraph style. Character, table and numbering styles
      // are left out of the model.
      if (type && *type != "paragraph") continue;
      // The first style marked as default wins; later marks are ignored.
      if (const auto def = val_of(d, style, "default"); def && (*def == "true" || *def == "on" || *def == "1"))
        if (!marked_default) marked_default = *id;
      StyleFacts f;
      f.name = val_of(d, first(d, style, "name"));
      f.based_on = val_of(d, first(d, style, "basedOn"));
      // In a style, a numPr without a numId counts as numbering on. For a paragraph the same case
      // is Unknown, and its style decides.
      if (const auto ppr = first(d, style, "pPr"))
        if (const auto num = first(d, *ppr, "numPr"))
          f.numbering = numbering_on(d, *num) == NumberingState::Off ? StyleFacts::Numbering::Off : StyleFacts::Numbering::On;
      if (const auto rpr = first(d, style, "rPr")) {
        std::tie(f.font, f.size) = run_font_and_size(d, *rpr);
        for (const NodeId lang : d.elements(*rpr, wn("lang")))
          if (has_lang(d, lang)) f.language = true;
      }
      // Has to run before `f` is moved into the map on the next line.
      if (!named_normal && f.name && util::ascii::iequals(*f.name, "normal")) named_normal = *id;
      pkg.styles[*id] = std::move(f);
    }
    // An explicit default mark takes precedence; a style named "normal", in any case, serves only
    // when no style is marked.
    if (marked_default)
      pkg.default_style = *marked_default;
    else if (named_normal)
      pkg.default_style = *named_normal;
  }
  if (!settings.empty()) {
    auto parsed = inspect::parse_part(opened.package, settings.front());
    if (!parsed) return std::unexpected(parsed.error());
    if (const auto lang = first(parsed->dom, parsed->root, "themeFontLang"))
      pkg.theme_language = has_lang(parsed->dom, *lang);
  }
  return pkg;
}

// Reads the cached result as a whole number. A field without a separator has no result, and text
// such as "1,024" or "xii" gives nullopt.
std::optional<std::uint64_t> Field::number() const {
  if (!separated) return std::nullopt;
  std::string_view r = util::utf8::trim_white(result);
  if (r.starts_with('+')) r.remove_prefix(1);
  if (r.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : r) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap: 18446744073709551615 is still accepted, while
    // the same digits ending in 6 give nullopt.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Collects a story's fields, both the begin/separate/end kind and fldSimple. Open fields are kept
// on a stack, since fields can nest, and each is added when it ends, so an inner field comes
// before the one around it.
std::vector<Field> scan_fields(const Package& package, std::size_t story) {
  const Story& s = package.stories[story];
  const Dom& dom = s.dom;
  std::vector<Field> open, done;
  const auto finish = [&](Field f) {
    f.kind = kind_of(f.instruction);
    f.location = s.location(f.node);
    done.push_back(std::move(f));
  };
  for (const NodeId e : dom.descendants(s.root)) {
    // Also skips field marks inside a Fallback, so that they cannot upset the pairing of begin and
    // end.
    if (has_fallback_ancestor(dom, e)) continue;
    if (dom.name_is(e, W::fld_char())) {
      const auto type = val_of(dom, e, "fldCharType");
      if (type == "begin") {
        Field f;
        f.story = story;
        f.node = e;
        open.push_back(std::move(f));
      } else if (type == "separate") {
        if (!open.empty()) open.back().separated = true;
      } else if (type == "end") {
        if (!open.empty()) {
          Field f = std::move(open.back());
          open.pop_back();
          finish(std::move(f));
        }
      }
    } else if (dom.name_is(e, W::instr_text())) {
      // Instruction text belongs to the innermost open field, and only until its separator. A
      // nested field's instruction does not mix with the outer one's.
      if (!open.empty() && !open.back().separated) open.back().instruction += dom.value_str(e).view();
    } else if (dom.name_is(e, W::t())) {
      const auto text = dom.value_str(e);
      // Text goes to each open field that is past its separator. An entry's page number produced
      // by a field inside a table of contents is thus part of both results.
      for (Field& f : open)
        if (f.separated) f.result += text.view();
    } else if (dom.name_is(e, W::fld_simple())) {
      // A fldSimple holds its instruction and result in one element, so it is finished at once and
      // does not go on the stack. The walk still visits its text afterwards, which adds it to any
      // field open around it.
      Field f;
      f.instruction = val_of(dom, e, "instr").value_or("");
      for (const NodeId t : dom.descendants(e, W::t())) f.result += dom.value_str(t).view();
      f.separated = true;
      f.node = e;
      f.story = story;
      finish(std::move(f));
    }
  }
  // Fields that are never closed are still reported, innermost first, with whatever was gathered
  // for them.
  while (!open.empty()) {
    Field f = std::move(open.back());
    open.pop_back();
    finish(std::move(f));
  }
  return done;
}

// Finds runs of two or more empty paragraphs that share a parent. Paragraphs in table cells are
// not considered, and a run next to a section break is not reported.
std::vector<SpacerRun> empty_spacers(const Story& story) {
  const Dom& dom = story.dom;
  const auto& ps = story.paragraphs;
  std::vector<char> empty(ps.size()), section(ps.size());
  for (std::size_t i = 0; i < ps.size(); ++i) {
    bool in_cell = false;
    // Looks at all ancestors, so paragraphs nested deeper inside a cell are excluded too. A cell
    // has to contain a paragraph even when it is blank, so an empty one there says nothing about
    // spacing.
    for (auto a = dom.parent(ps[i]); a; a = dom.parent(*a))
      if (dom.name_is(*a, W::tc())) in_cell = true;
    if (!in_cell) {
      const auto proj = inspect::project_paragraph(dom, ps[i]);
      // Blank text alone is not enough: a paragraph with a page break, or one whose projection
      // lists limitations, does not count as empty.
      empty[i] = util::utf8::trim_white(proj.text).empty() && !proj.page_break && proj.limitations.empty();
    }
    if (const auto ppr = dom.element(ps[i], W::p_pr())) section[i] = dom.element(*ppr, W::sect_pr()).has_value();
  }
  const auto same = [&](std::size_t a, std::size_t b) { return dom.parent(ps[a]) == dom.parent(ps[b]); };
  std::vector<SpacerRun> out;
  std::size_t i = 0;
  while (i < ps.size()) {
    if (!empty[i]) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < ps.size() && same(last + 1, i) && empty[last + 1] && !section[last]) ++last;
    const std::size_t count = last - i + 1;
    // A run is dropped if the paragraph right after it ends a section. If that paragraph is empty
    // itself, it is already the last of the run and the test on `section[last]` drops it. With 3
    // and 4 empty and a section end in 5, nothing is reported either way.
    const bool next_breaks = last + 1 < ps.size() && same(last + 1, i) && section[last + 1];
    if (count >= 2 && !section[last] && !next_breaks) out.push_back({i, last, count});
    i = last + 1;
  }
  return out;
}

namespace {

// Headings that skip a level, or a first heading below level 1.
void heading_skips(const Package& pkg, std::string_view code, std::vector<AuditFinding>& out) {
  // Only the body is checked; headings in the other stories do not take part in the sequence.
  const Story& body = pkg.stories.front();
  std::optional<unsigned> previous;
  for (std::size_t i = 0; i < body.paragraphs.size(); ++i) {
    const auto id = paragraph_style(body.dom, body.paragraphs[i]);
    if (!id) continue;
    std::optional<unsigned> level;
    if (const auto it = pkg.styles.find(*id); it != pkg.styles.end() && it->second.name)
      level = level_after(*it->second.name, "heading ");
    // The style's name is tried first, then its id, so "Heading2" still counts when the name
    // follows another pattern.
    if (!level) level = level_after(*id, "heading");
    if (!level) continue;
    if (!previous && *level >= 2)
      out.push_back(finding(code, para_location(body, i), "the first heading is level " + std::to_string(*level) + ", not level 1"));
    else if (previous && *level > *previous + 1)
      out.push_back(finding(code, para_location(body, i),
                            "a level " + std::to_string(*level) + " heading follows a level " + std::to_string(*previous) + " heading"));
    // The level is kept even after a skip, so each jump is reported once: levels 1, 3, 4 give one
    // finding, at the 3. Going back up, as from 3 to 1, is no skip.
    previous = level;
  }
}

// Drawings with neither alternative text nor a decorative mark.
void images_without_description(const Package& pkg, std::string_view code, std::vector<AuditFinding>& out) {
  for (const Story& s : pkg.stories)
    for (const NodeId e : s.dom.descendants(s.root, namespaces::WP::name("docPr"))) {
      if (has_fallback_ancestor(s.dom, e)) continue;
      const auto descr = s.dom.attribute(e, xmllinq::XName::get("descr", ""));
      // Blank alternative text is treated like none.
      if (descr && !util::utf8::trim_white(*descr).empty()) continue;
      bool decorative = false;
      // The mark is recognized by its local name in any namespace, and has to be switched on with
      // "1" or "true".
      for (const NodeId d : s.dom.descendants(e))
        if (s.dom.name_ref(d).local() == "decorative")
          if (const auto v = s.dom.attribute(d, xmllinq::XName::get("val", "")); v && (*v == "1" || *v == "true"))
            decorative = true;
      if (decorative) continue;
      const auto name = s.dom.attribute(e, xmllinq::XName::get("name", ""));
      out.push_back(finding(code, s.location(e),
                            "drawing \"" + std::string(name ? *name : "unnamed") +
                                "\" has no alternative text and is not marked decorative"));
    }
}

// Tables of two rows or more whose first row is no header row.
void tables_without_header_row(const Package& pkg, std::string_view code, std::vector<AuditFinding>& out) {
  for (const Story& s : pkg.stories)
    for (const NodeId tbl : s.dom.descendants(s.root, W::tbl())) {
      // Only the table's own rows count. A nested table is visited separately and judged on its
      // own rows.
      const auto rows = s.dom.elements(tbl, W::tr());
      if (rows.size() < 2) continue;
      bool header = false;
      if (const auto trpr = s.dom.element(rows.front(), W::tr_pr()))
        if (const auto h = first(s.dom, *trpr, "tblHeader")) {
          // The element is an on/off switch: present without a value it means on, and only
          // "false", "off" or "0" turn it off.
          const auto v = val_of(s.dom, h);
          header = !v || (*v != "false" && *v != "off" && *v != "0");
        }
      if (header) continue;
      // The first paragraph anywhere in the table gives the location; a table with none is located
      // by its part name.
      const auto paras = s.dom.descendants(tbl, W::p());
      out.push_back(finding(code, paras.empty() ? s.part : s.location(paras.front()),
                            "a " + std::to_string(rows.size()) + "-row table does not mark its first row as a header row"));
    }
}

// A document that sets no language anywhere its text inherits from.
void missing_language(const Package& pkg, std::string_view code, std::vector<AuditFinding>& out) {
  bool lang = pkg.defaults_language || pkg.theme_language;
  // A language set on a style that the default style is based on counts as well. At most one
  // finding results for the whole document.
  for (const StyleFacts* f : pkg.style_chain(pkg.default_style)) lang = lang || f->language;
  if (!lang)
    out.push_back(finding(code, pkg.styles_part.value_or(pkg.main_part),
                          "no document language is set (docDefaults, the default paragraph style and themeFontLang carry no w:lang)"));
}

// Paragraphs that start with a typed bullet instead of list numbering.
void literal_bullets(const Package& pkg, std::string_view code, std::vector<AuditFinding>& out) {
  static const char32_t BULLETS[] = {U'*', U'-', 0xB7, 0x2022, 0x25E6, 0x25AA};
  for (const Story& s : pkg.stories)
    for (std::size_t i = 0; i < s.paragraphs.size(); ++i) {
      const std::string text = inspect::project_paragraph(s.dom, s.paragraphs[i]).text;
      std::vector<std::pair<UChar32, std::size_t>> chars;  // the first few characters
      for (std::size_t k = 0; k < text.size() && chars.size() < 64;) {
        std::int32_t j = 0;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()) + k, j,
                static_cast<std::int32_t>(std::min<std::size_t>(text.size() - k, 4)), c);
        chars.emplace_back(c, k);
        k += static_cast<std::size_t>(j);
        // Stops at the first two neighbouring characters that are not spaces, since what follows
        // cannot change the outcome. Long paragraphs are therefore not decoded in full.
        if (c != 0x20 && c != 0xA0 && chars.size() >= 2 && chars[chars.size() - 2].first != 0x20 &&
            chars[chars.size() - 2].first != 0xA0)
          break;
      }
      std::size_t at = 0;
      while (at < chars.size() && (chars[at].first == 0x20 || chars[at].first == 0xA0)) ++at;
      // A bullet needs a character after it. "  - milk" passes with the dash at position 2, while
      // a paragraph holding only "-" is skipped.
      if (at + 1 >= chars.size()) continue;
      const UChar32 bullet = chars[at].first;
      const UChar32 after = chars[at + 1].first;
      if (std::find(std::begin(BULLETS), std::end(BULLETS), static_cast<char32_t>(bullet)) == std::end(BULLETS)) continue;
      // Without a space or tab after it the character is ordinary text, as the minus sign in "-5
      // degrees" is.
      if (after != 0x09 && after != 0x20 && after != 0xA0) continue;
      bool numbered = false;
      NumberingState own = NumberingState::Unknown;
      if (const auto ppr = s.dom.element(s.paragraphs[i], W::p_pr()))
        if (const auto num = s.dom.element(*ppr, W::num_pr())) own = numbering_on(s.dom, *num);
      // The paragraph's own setting wins over its style, in both directions. Otherwise the nearest
      // style in the chain that sets numbering on or off decides.
      if (own != NumberingState::Unknown) {
        numbered = own == NumberingState::On;
      } else if (const auto sid = paragraph_style(s.dom, s.paragraphs[i])) {
        for (const StyleFacts* f : pkg.style_chain(*sid))
          if (f->numbering != StyleFacts::Numbering::Unset) {
            numbered = f->numbering == StyleFacts::Numbering::On;
            break;
          }
      }
      if (numbered) continue;
      const std::size_t start = chars[at].second;
      // Measured in bytes up to the next character, so a bullet that takes several bytes in UTF-8
      // is quoted whole.
      const std::size_t len = chars[at + 1].second - start;
      out.push_back(finding(code, para_location(s, i),
                            "the paragraph starts with a typed \"" + text.substr(start, len) + "\" instead of list numbering"));
    }
}

// Runs of empty paragraphs used as vertical space.
void empty_spacer_paragraphs(const Package& pkg, std::string_view code, std::vector<AuditFinding>& out) {
  for (const Story& s : pkg.stories)
    for (const SpacerRun& r : empty_spacers(s))
      out.push_back(finding(code, para_location(s, r.first),
                            std::to_string(r.count) + " consecutive empty paragraphs (" + para_location(s, r.first) +
                                " to " + para_location(s, r.last) + ") are used as vertical space"));
}

// Default-style paragraphs whose runs mostly set another font or size than the style.
void direct_formatting_overrides(const Package& pkg, std::string_view code, std::vector<AuditFinding>& out) {
  const Story& body = pkg.stories.front();
  std::optional<std::string> font, size;
  // Font and size are resolved separately: one may come from the default style and the other from
  // a style it is based on. docDefaults fills whatever is still open.
  for (const StyleFacts* f : pkg.style_chain(pkg.default_style)) {
    if (!font && f->font) font = f->font;
    if (!size && f->size) size = f->size;
  }
  if (!font) font = pkg.default_font;
  if (!size) size = pkg.default_size;
  std::size_t total = 0, overriding = 0;
  for (const NodeId p : body.paragraphs) {
    const auto sid = paragraph_style(body.dom, p);
    // A paragraph without a style uses the default one, so it counts along with those that name
    // it.
    if (sid && *sid != pkg.default_style) continue;
    for (const NodeId r : body.dom.descendants(p, W::r())) {
      std::optional<NodeId> owner;
      // Finds the paragraph a run belongs to directly. A text box can put paragraphs inside a
      // paragraph, and without this test the inner runs would be counted for the outer one as
      // well.
      for (auto a = body.dom.parent(r); a; a = body.dom.parent(*a))
        if (body.dom.name_is(*a, W::p())) {
          owner = a;
          break;
        }
      if (owner != p || !body.dom.element(r, W::t())) continue;
      ++total;
      if (const auto rpr = body.dom.element(r, W::r_pr())) {
        const auto [rf, rs] = run_font_and_size(body.dom, *rpr);
        // If neither the styles nor docDefaults give a font, any font on the run counts as
        // differing; the same goes for size.
        if ((rf && (!font || *rf != *font)) || (rs && (!size || *rs != *size))) ++overriding;
      }
    }
  }
  // Reports once for the document when more than three runs in ten differ: 3 of 10 compares 30
  // with 30 and passes, 4 of 10 is reported. The integer form avoids rounding.
  if (total > 0 && overriding * 10 > total * 3)
    out.push_back(finding(code, pkg.main_part,
                          std::to_string(overriding) + " of " + std::to_string(total) +
                              " runs in default-style paragraphs set a font or size that differs from the style"));
}

// The codes of the rules `rules` names, by code or rule set; every rule
// when it names none.
std::expected<std::set<std::string_view>, AuditError> selected_rules(const std::vector<std::string>& rules) {
  // The views point at the text in RULES and not at the caller's strings, so the set can outlive
  // `rules`.
  std::set<std::string_view> selected;
  for (const std::string& given : rules) {
    const std::string_view name = util::utf8::trim_white(given);
    bool matched = false;
    // Does not stop at the first hit, since the name of a rule set selects several rules.
    for (const Rule& r : RULES)
      if (r.code == name || r.rule_set == name) {
        selected.insert(r.code);
        matched = true;
      }
    // One unknown name fails the whole request, even if the others are valid.
    if (!matched) {
      std::string sets, codes;
      for (const auto s : RULE_SETS) sets += (sets.empty() ? "" : ", ") + std::string(s);
      for (const Rule& r : RULES) codes += (codes.empty() ? "" : ", ") + std::string(r.code);
      return std::unexpected(AuditError{"INVALID_ARGUMENT: unknown audit rule " + std::string(name) + "; expected one of " + sets + " or " + codes});
    }
  }
  if (rules.empty())
    for (const Rule& r : RULES) selected.insert(r.code);
  return selected;
}

}  // namespace

// Runs the selected rules and returns either a full report or the first error; findings gathered
// before an error are not returned. Rule names are checked before the document is opened, so a
// wrong name is reported even for a file that cannot be read.
std::expected<AuditReport, AuditError> audit_report_with(std::string_view docx, const std::vector<std::string>& rules,
                                                         const LayoutStep& layout) {
  const auto chosen = selected_rules(rules);
  if (!chosen) return std::unexpected(chosen.error());
  const std::set<std::string_view>& selected = *chosen;
  auto opened = inspect::Opened::open(docx);
  if (!opened) return std::unexpected(AuditError{opened.error().display()});
  auto pkg = Package::read(std::move(*opened));
  if (!pkg) return std::unexpected(AuditError{pkg.error().display()});

  AuditReport report;
  std::optional<LayoutRecord> laid;
  // Runs the layout on first use and keeps the result for later rules. `report.layout` becomes
  // true only if a layout was really made.
  const auto lay_out = [&]() -> std::expected<void, AuditError> {
    if (laid) return {};
    auto r = layout(docx);
    if (!r) return std::unexpected(r.error());
    laid = std::move(*r);
    report.layout = true;
    return {};
  };
  // Following the table and not the request gives a stable order and runs a rule once even if it
  // was named twice.
  for (const Rule& rule : RULES) {
    if (!selected.contains(rule.code)) continue;
    report.rules.emplace_back(rule.code);
    auto& out = report.findings;
    const std::string_view code = rule.code;
    // Each code in RULES needs a branch in this chain. One without it would be listed in the
    // report as checked but never produce a finding.
    if (code == "HEADING_SKIP") {
      heading_skips(*pkg, code, out);
    } else if (code == "IMAGE_NO_DESCR") {
      images_without_description(*pkg, code, out);
    } else if (code == "TABLE_NO_HEADER_ROW") {
      tables_without_header_row(*pkg, code, out);
    } else if (code == "MISSING_LANG") {
      missing_language(*pkg, code, out);
    } else if (code == "LITERAL_BULLET") {
      literal_bullets(*pkg, code, out);
    } else if (code == "EMPTY_SPACER_PARAGRAPH") {
      empty_spacer_paragraphs(*pkg, code, out);
    } else if (code == "DIRECT_FORMATTING_OVERRIDES_STYLE") {
      direct_formatting_overrides(*pkg, code, out);
    } else if (code == "STALE_FIELD_CACHE") {
      std::vector<Field> fields;
      for (std::size_t s = 0; s < pkg->stories.size(); ++s) {
        auto f = scan_fields(*pkg, s);
        fields.insert(fields.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
      }
      std::optional<std::uint64_t> pages;
      // The page count is needed only to compare with a cached number, so a document without one
      // is not laid out for this rule.
      if (std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.kind == "NUMPAGES" && f.number(); })) {
        if (auto r = lay_out(); !r) return std::unexpected(r.error());
        pages = laid->page_count;
      }
      for (const Field& f : fields) {
        const bool cached = f.separated && !util::utf8::trim_white(f.result).empty();
        if (f.kind == "NUMPAGES") {
          if (cached) {
            // A cached result that is not a plain number cannot be compared and gives no finding.
            if (const auto n = f.number(); n && pages && *n != *pages)
              out.push_back(finding(code, f.location,
                                    "the NUMPAGES field caches " + std::to_string(*n) + " pages but the document lays out to " +
                                        std::to_string(*pages)));
          } else {
            out.push_back(finding(code, f.location, "the NUMPAGES field has no cached page count; update fields"));
          }
        } else if (f.kind == "TOC" && !cached) {
          out.push_back(finding(code, f.location, "the table of contents has no cached entries; update fields"));
        }
      }
    } else if (code == "FONT_SUBSTITUTED") {
      if (auto r = lay_out(); !r) return std::unexpected(r.error());
      // Reports each requested font once, even when the layout lists it several times.
      std::set<std::string> reported;
      for (const FontUse& f : laid->fonts)
        if (f.substituted && reported.insert(f.requested).second)
          out.push_back(finding(code, pkg->main_part,
                                "font \"" + f.requested + "\" is not installed here and is drawn with " + f.physical + " (" + f.step + ")"));
    }
  }
  return report;
}

// Supplies the real renderer as the layout step. The lambda holds `limits` by reference, which is
// sound because the step is called only before this function returns.
std::expected<AuditReport, AuditError> audit_report(std::string_view docx, const std::vector<std::string>& rules,
                                                    const convert::RenderLimits& limits) {
  return audit_report_with(docx, rules, [&](std::string_view bytes) -> std::expected<LayoutRecord, AuditError> {
    convert::PdfOptions options;
    options.limits = limits;
    options.revisions.kind = convert::RevisionStyle::Kind::word;
    convert::RenderRequest request;
    // Asks for no PDF output; the rules need just the page count and the fonts used.
    request.pdf = false;
    auto rendered = convert::render(bytes, options, request);
    if (!rendered) return std::unexpected(AuditError{"layout pass failed: " + rendered.error().message()});
    LayoutRecord record;
    record.page_count = rendered->page_count;
    for (const auto& entry : rendered->fonts) {
      record.fonts.push_back(FontUse{entry.requested, entry.physical, std::string(convert::font::step_name(entry.step)),
                                     entry.substituted()});
    }
    return record;
  });
}

// Uses ordered_json so that keys appear in the order they are added here. The output is compact,
// on one line.
std::string to_json(const AuditReport& report) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const AuditFinding& f : report.findings) {
    nlohmann::ordered_json o;
    o["code"] = f.code;
    o["rule_set"] = f.rule_set;
    o["severity"] = f.severity;
    o["location"] = f.location;
    o["message"] = f.message;
    findings.push_back(std::move(o));
  }
  nlohmann::ordered_json o;
  o["findings"] = std::move(findings);
  o["rules"] = report.rules;
  o["layout"] = report.layout;
  // Text from the document can contain malformed UTF-8. The `replace` handler substitutes the bad
  // bytes, where the default one would throw.
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace audit
