/*
 * Opens a document for one run of an edit plan and answers questions about it from the state
 * gathered then. The start checks plan and package, settles the document, loads its stories and
 * projects its paragraphs, so that paragraphs, locations and projections share one global index.
 * The id, report and formatting queries read that state, and the report also takes in the outcomes
 * recorded after the start. Styles are parsed on demand into a separate tree, which only the
 * formatting query keeps; node ids of that tree must not be used with opened.dom.
 */
#include "edit/transaction.h"

#include <unicode/unistr.h>

#include <map>
#include <utility>

#include "convert/dates.h"
#include "edit/messages.h"
#include "edit/text.h"
#include "inspect/source_sha256.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"

namespace edit {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Part names compare ASCII-case-insensitively, as OPC part names do.
bool signed_or_macro(std::string_view name) {
  // Dropping a leading slash lets "/_xmlsignatures/x" and "_xmlsignatures/x" match alike.
  if (name.starts_with('/')) name.remove_prefix(1);
  constexpr std::string_view SIGNATURES = "_xmlsignatures/";
  constexpr std::string_view MACROS = "vbaProject.bin";
  // Signatures are matched as a prefix, the macro part as a suffix in any folder, such as
  // "word/VBAPROJECT.BIN". The size test has to come first: for a shorter name the subtraction
  // would wrap and substr would throw.
  return (name.size() >= SIGNATURES.size() && util::ascii::iequals(name.substr(0, SIGNATURES.size()), SIGNATURES)) ||
         (name.size() >= MACROS.size() && util::ascii::iequals(name.substr(name.size() - MACROS.size()), MACROS));
}

// Takes the first character of each word, however many bytes it has, and uppercases the result as
// Unicode: "big red dog" gives "brd" and then "BRD". Uppercasing can lengthen the text, as "ß"
// becomes "SS".
std::string initials_of(std::string_view author) {
  std::string firsts;
  for (const auto piece : util::utf8::split_white(author)) {
    std::size_t i = 0;
    text::next(piece, i);
    firsts += piece.substr(0, i);
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(firsts.data(), static_cast<std::int32_t>(firsts.size())));
  u.toUpper();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The styles part parsed into a tree of its own, or nothing.
struct StylesPart {
  // The root is a node of this tree, so the two have to stay together.
  Dom dom;
  NodeId root;
};
std::optional<StylesPart> styles_part(const inspect::Opened& opened) {
  // Only the first related styles part is read; a package without one, or one without text or an
  // XML root, gives nothing.
  const auto names = opened.related("styles");
  if (names.empty()) return std::nullopt;
  const auto text = opened.package.part_string(names.front());
  if (!text) return std::nullopt;
  StylesPart out;
  const NodeId doc = xmllinq::parse::parse_xdocument(out.dom, *text);
  const auto root = out.dom.root(doc);
  if (!root) return std::nullopt;
  out.root = *root;
  return out;
}

}  // namespace

// Refusals come before any state is built, and the checks on the plan alone come before the
// package is opened. The transaction keeps a pointer to the plan, not a copy, so the caller has to
// keep the plan alive as long as the transaction is used.
std::expected<Transaction, EditError> Transaction::start(std::string_view bytes, const EditPlan& plan) {
  if (plan.schema_version != SCHEMA_VERSION) {
    return std::unexpected(err("UNSUPPORTED_SCHEMA", std::nullopt,
                               "schema_version " + std::to_string(plan.schema_version) +
                                   " is not supported (expected 1)"));
  }
  // The digest is taken over the bytes as received, before settling. A plan without a digest skips
  // the comparison and is reported as unguarded.
  std::string source = inspect::source_sha256(bytes);
  if (plan.source_sha256 && *plan.source_sha256 != source) {
    return std::unexpected(err("STALE_SOURCE", std::nullopt, "source bytes do not match the plan's source_sha256"));
  }
  if (text::trim(plan.author).empty()) {
    return std::unexpected(err("INVALID_PLAN", std::nullopt, "author must be nonempty"));
  }
  auto opened = inspect::Opened::open(bytes);
  if (!opened) return std::unexpected(open_error(opened.error()));
  for (const auto& name : opened->package.parts()) {
    if (signed_or_macro(name)) {
      return std::unexpected(err("UNSUPPORTED_PACKAGE", std::nullopt, "signed or macro-bearing package"));
    }
  }
  auto settled = settle(bytes, plan, std::move(*opened));
  if (!settled) return std::unexpected(std::move(settled.error()));

  // From here on nodes, indexes and ids refer to the settled document, which may differ from the
  // bytes received. Two digests are kept for that reason, one of each.
  Transaction t(std::move(settled->opened));
  t.plan = &plan;
  t.source_sha256 = std::move(source);
  t.settled = std::move(settled->bytes);
  t.base_sha256 = inspect::source_sha256(t.settled);
  t.resolved_revisions = std::move(settled->resolved);
  auto loaded = load_stories(t.opened);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  t.stories = std::move(loaded->stories);
  t.ids = t.story_ids();
  t.tables = origin::numbered_tables(t.opened.dom, t.opened.body);
  t.paragraphs = std::move(loaded->paragraphs);
  t.locations = std::move(loaded->locations);
  // The map is built from the original bytes and only when settling changed something. Otherwise
  // origin stays empty and the report lists no paragraph id moves.
  if (settled->changed) {
    auto built = origin::Origin::build(bytes, plan, t.story_ids(), t.locations);
    if (!built) return std::unexpected(std::move(built.error()));
    t.origin = std::move(*built);
  }
  // Projections are pushed in paragraph order, so entry g describes paragraph g. The index map
  // gives the way back from a node to g.
  t.projections.reserve(t.paragraphs.size());
  for (std::size_t g = 0; g < t.paragraphs.size(); ++g) {
    t.projections.push_back(inspect::project_paragraph(t.opened.dom, t.paragraphs[g]));
    t.paragraph_index.emplace(t.paragraphs[g], g);
  }
  // The clock is read once, so that everything stamped in this run carries one date.
  t.date = plan.date ? *plan.date : convert::utc_now_iso8601();
  t.initials = plan.initials ? *plan.initials : initials_of(plan.author);
  // Widening before the addition keeps a largest id of 4294967295 from wrapping to 0; it gives
  // 4294967296. A document without comments leaves the next id at 0.
  if (const auto largest = existing_comment_ids(t.opened)) t.next_comment_id = std::uint64_t{*largest} + 1;
  t.control_nodes = inspect::body_control_nodes(t.opened.dom, t.opened.body);
  t.controls = inspect::collect_controls(t.opened.dom, t.opened.body);
  auto family = comments::CommentFamily::load(t.opened.package, t.opened.main_part);
  if (!family) return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, family.error().display()));
  t.comments = std::move(*family);
  return t;
}

// The number is the paragraph's place in its own story, not the global index passed in: a location
// with index 4 in a story with id "s" gives "s:p:4". An index out of range throws.
std::string Transaction::paragraph_id(std::size_t index) const {
  const Location& l = locations.at(index);
  return stories.at(l.story).id + ":p:" + std::to_string(l.index);
}

std::vector<std::string> Transaction::story_ids() const {
  std::vector<std::string> out;
  for (const auto& s : stories) out.push_back(s.id);
  return out;
}

// Looks through all ancestors for one kind of container before trying the next. The body is the
// fallback when none matches, without a check that the node lies in it.
std::pair<NodeId, std::string_view> Transaction::story_container(NodeId node) const {
  const Dom& dom = opened.dom;
  const std::pair<const xmllinq::XName*, std::string_view> order[] = {
      {&W::footnote(), "a footnote"}, {&W::endnote(), "an endnote"}, {&W::hdr(), "a header"}, {&W::ftr(), "a footer"}};
  for (const auto& [name, words] : order) {
    for (const NodeId a : dom.ancestors(node)) {
      if (dom.name_is(a, *name)) return {a, words};
    }
  }
  return {opened.body, "the body"};
}

// Needs the plan pointer that start sets. Only story 0, the body, is counted: locations in stories
// 0, 0 and 2 give 2 for both paragraph counts, and a caller that knows the finished document
// replaces the second.
EditReport Transaction::report() const {
  EditReport r;
  r.source_sha256 = source_sha256;
  r.base_sha256 = base_sha256;
  r.guarded = plan->source_sha256.has_value();
  r.author = plan->author;
  r.date = date;
  r.existing_revisions = plan->existing_revisions;
  r.resolved_revisions = resolved_revisions;
  if (origin) r.paragraph_ids = origin->moves([this](std::size_t j) { return paragraph_id(j); });
  std::uint64_t body = 0;
  for (const auto& l : locations) body += l.story == 0 ? 1 : 0;
  r.paragraphs = ParagraphDelta{body, body};
  r.operations = outcomes;
  r.comments_added = comments_added;
  return r;
}

std::vector<StyleEntry> Transaction::paragraph_styles() const {
  std::vector<StyleEntry> out;
  const auto part = styles_part(opened);
  if (!part) return out;
  const Dom& dom = part->dom;
  for (const NodeId s : dom.elements(part->root, W::name("style"))) {
    const auto type = dom.attribute(s, W::name("type"));
    // A style without a type counts as a paragraph style; one without an id is skipped below,
    // since nothing could refer to it. A missing name is kept as an empty string.
    if (type && *type != "paragraph") continue;
    const auto id = dom.attribute(s, W::name("styleId"));
    if (!id) continue;
    std::string name;
    if (const auto n = dom.element(s, W::name("name"))) {
      if (const auto v = dom.attribute(*n, W::val())) name = std::string(*v);
    }
    out.push_back(StyleEntry{std::string(*id), std::move(name)});
  }
  return out;
}

namespace {

// A toggle property as the views read it: absent is none; a value of "0",
// "off", "none" or "false" is off; anything else is on.
std::optional<bool> view_toggle(const Dom& dom, NodeId rpr, std::string_view local) {
  const auto el = dom.element(rpr, W::name(local));
  if (!el) return std::nullopt;
  const auto v = dom.attribute(*el, W::val());
  return !v || !(*v == "0" || *v == "off" || *v == "none" || *v == "false");
}

// Kept apart from the toggles because only "none" turns an underline off; a value of "0" or
// "false" counts as on here.
std::optional<bool> view_underline(const Dom& dom, NodeId rpr) {
  const auto el = dom.element(rpr, W::name("u"));
  if (!el) return std::nullopt;
  const auto v = dom.attribute(*el, W::val());
  return !(v && *v == "none");
}

// Reads the value of a named child of the properties, used for both paragraph and run style ids. A
// missing child and a child without a value both give nothing.
std::optional<std::string> style_of(const Dom& dom, NodeId props, std::string_view local) {
  const auto el = dom.element(props, W::name(local));
  if (!el) return std::nullopt;
  const auto v = dom.attribute(*el, W::val());
  if (!v) return std::nullopt;
  return std::string(*v);
}

}  // namespace

// The nodes in by_id belong to this dom, so the map is useless without it.
struct StyleChains {
  Dom dom;
  std::map<std::string, NodeId, std::less<>> by_id;

  // The first value that a style or its bases (at most 16) give.
  template <typename Read>
  std::optional<bool> first(std::string_view id, Read&& read) const {
    std::string current(id);
    // The bound ends a loop such as A based on B based on A. The starting style uses up the first
    // of the sixteen steps.
    for (int depth = 0; depth < 16; ++depth) {
      const auto it = by_id.find(current);
      if (it == by_id.end()) return std::nullopt;
      if (const auto rpr = dom.element(it->second, W::r_pr())) {
        // An explicit off is a value too: if A says nothing and its base B turns bold off, the
        // answer is false and B's own bases are not asked.
        if (const auto v = read(dom, *rpr)) return v;
      }
      const auto based = dom.element(it->second, W::name("basedOn"));
      const auto next = based ? dom.attribute(*based, W::val()) : std::nullopt;
      if (!next) return std::nullopt;
      current = std::string(*next);
    }
    return std::nullopt;
  }
};

std::vector<std::uint8_t> Transaction::text_marks(std::size_t p) const {
  const inspect::Projection& pr = projections[p];
  std::vector<std::uint8_t> out(pr.text.size(), 0);
  const Dom& dom = opened.dom;
  // Parses the styles on the first lookup and keeps them for later calls. An empty set is stored
  // when there is no styles part, so the parse is not tried again.
  const auto chains = [&]() -> const StyleChains& {
    if (!style_chains) {
      auto made = std::make_shared<StyleChains>();
      if (auto part = styles_part(opened)) {
        // The tree is moved before its styles are gathered, so that the map is filled from the
        // tree it is stored with. If an id occurs twice, emplace keeps the first.
        made->dom = std::move(part->dom);
        for (const NodeId s : made->dom.elements(part->root, W::name("style"))) {
          if (const auto id = made->dom.attribute(s, W::name("styleId"))) made->by_id.emplace(std::string(*id), s);
        }
      }
      style_chains = std::move(made);
    }
    return *style_chains;
  };
  const auto toggle = [](std::string_view local) {
    return [local](const Dom& d, NodeId rpr) { return view_toggle(d, rpr, local); };
  };
  // The paragraph style supplies defaults for bold and italic only; underline starts as off for
  // each run.
  bool para_bold = false, para_italic = false;
  if (const auto ppr = dom.element(paragraphs[p], W::p_pr())) {
    if (const auto id = style_of(dom, *ppr, "pStyle")) {
      para_bold = chains().first(*id, toggle("b")).value_or(false);
      para_italic = chains().first(*id, toggle("i")).value_or(false);
    }
  }
  std::optional<NodeId> last_run;
  std::uint8_t mask = 0;
  for (const auto& seg : pr.segments) {
    if (seg.start >= seg.end) continue;
    // A run can span several segments, so its mask is worked out when the run changes and reused
    // until the next one.
    if (seg.run != last_run) {
      last_run = seg.run;
      bool bold = para_bold, italic = para_italic, underline = false;
      std::string_view script;
      if (const auto rpr = dom.element(seg.run, W::r_pr())) {
        const auto rstyle = style_of(dom, *rpr, "rStyle");
        const auto from_style = [&](auto&& read) -> std::optional<bool> {
          return rstyle ? chains().first(*rstyle, read) : std::nullopt;
        };
        // The run's own property wins, then its character style, then the paragraph default. In a
        // bold paragraph style, a run with bold set to "0" comes out not bold, because an optional
        // holding false still counts as found.
        if (const auto v = view_toggle(dom, *rpr, "b")) bold = *v;
        else if (const auto v2 = from_style(toggle("b"))) bold = *v2;
        if (const auto v = view_toggle(dom, *rpr, "i")) italic = *v;
        else if (const auto v2 = from_style(toggle("i"))) italic = *v2;
        if (const auto v = view_underline(dom, *rpr)) underline = *v;
        else if (const auto v2 = from_style(view_underline)) underline = *v2;
        if (const auto va = dom.element(*rpr, W::name("vertAlign"))) script = dom.attribute(*va, W::val()).value_or("");
        if (dom.element(seg.run, W::name("footnoteReference")) || dom.element(seg.run, W::name("endnoteReference"))) {
          script = {};
        }
      }
      mask = static_cast<std::uint8_t>((bold ? TextMarks::BOLD : 0) | (italic ? TextMarks::ITALIC : 0) |
                                       (underline ? TextMarks::UNDERLINE : 0) |
                                       (script == "superscript" ? TextMarks::SUPERSCRIPT : 0) |
                                       (script == "subscript" ? TextMarks::SUBSCRIPT : 0));
    }
    // The mask is repeated for every byte of the segment, so a character of several bytes has it
    // on each. Bytes that no segment covers keep 0.
    for (std::size_t i = seg.start; i < seg.end && i < out.size(); ++i) out[i] = mask;
  }
  return out;
}

// All ids are tried, exactly, before any name, so a text that is one style's id and another's name
// picks the first. Names ignore ASCII case. The refusal lists at most twelve ids to keep the
// message short.
std::expected<std::string, std::string> Transaction::resolve_style(std::string_view text) const {
  const auto styles = paragraph_styles();
  for (const auto& s : styles) {
    if (s.id == text) return s.id;
  }
  for (const auto& s : styles) {
    if (util::ascii::iequals(s.name, text)) return s.id;
  }
  std::string defined;
  for (std::size_t k = 0; k < styles.size() && k < 12; ++k) {
    if (k) defined += ", ";
    defined += styles[k].id;
  }
  return std::unexpected("no paragraph style has id or name " + messages::quoted(text) + "; defined: " + defined);
}

bool Transaction::style_defined(std::string_view id) const {
  const auto part = styles_part(opened);
  if (!part) return false;
  for (const NodeId s : part->dom.elements(part->root, W::name("style"))) {
    // Comparing optionals means a style without an id never matches, not even an empty one.
    if (part->dom.attribute(s, W::name("styleId")) == std::optional<std::string_view>(id)) return true;
  }
  return false;
}

// Works on a copy of the outcomes, so the caller's list is unchanged. The sentence is used for the
// error first and moved into the outcome last, and at() checks the index before the plain
// subscripts use it.
EditError Transaction::conflict(const std::vector<EditOutcome>& outcomes, std::size_t index, std::string sentence) {
  EditError e = err("OVERLAPPING_EDITS", outcomes.at(index).id, sentence);
  e.outcomes = outcomes;
  e.outcomes[index].status = "failed";
  e.outcomes[index].code = "OVERLAPPING_EDITS";
  e.outcomes[index].message = std::move(sentence);
  return e;
}

}  // namespace edit
