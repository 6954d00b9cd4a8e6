// debug: the bookmark check of one part and the style check of a package.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <set>

#include "debug/checks.h"
#include "util/quote.h"

namespace debug {

namespace {

// One kind of boundary a bookmark should not cross: the word used in the finding's name, and the
// local names of the elements that form it.
struct ContainerKind {
  std::string_view kind;
  std::initializer_list<std::string_view> names;
};

const ContainerKind CONTAINER_KINDS[] = {
    {"sdt", {"sdtContent"}},
    {"cell", {"tc"}},
    {"textbox", {"txbxContent"}},
    {"revision", {"ins", "del", "moveFrom", "moveTo"}},
};

constexpr std::string_view TYPED_CONTROLS[] = {"text", "date", "picture", "comboBox", "checkbox", "dropDownList"};

// Lists all ancestors of the given kind, innermost first, without the node itself. Callers compare
// whole lists, so nesting counts: a mark in an inner table's cell gives inner and outer cell, one
// beside that table only the outer.
std::vector<NodeId> containers(const Dom& dom, NodeId node, const ContainerKind& kind) {
  std::vector<NodeId> out;
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    if (!dom.is_element(*p)) continue;
    const std::string_view l = local(dom, *p);
    for (const std::string_view n : kind.names)
      if (n == l) {
        out.push_back(*p);
        break;
      }
  }
  return out;
}

// The typed kind of the nearest content control around node that has one.
std::optional<std::string_view> typed_control(const Dom& dom, NodeId node) {
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    // A control without a typed kind does not end the search; the climb goes on to the controls
    // around it.
    if (!dom.is_element(*p) || local(dom, *p) != "sdt") continue;
    for (const NodeId pr : dom.elements(*p)) {
      if (local(dom, pr) != "sdtPr") continue;
      for (const NodeId c : dom.elements(pr)) {
        const std::string_view l = local(dom, c);
        for (const std::string_view t : TYPED_CONTROLS)
          if (t == l) return l;
      }
      // Only the first sdtPr of a control is read.
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

// Collects the marks in document order and then passes over them several times: ids and names
// first, then pairing, container crossings, typed controls and the optional tally. The later
// passes rely on the start map and the end ids that the first one fills.
void check_bookmarks(const Dom& dom, NodeId root, std::string_view part, Findings& findings,
                     std::map<std::string, std::size_t, std::less<>>* counts) {
  std::vector<NodeId> marks;
  for (const NodeId e : dom.descendants(root)) {
    const std::string_view l = local(dom, e);
    if (l == "bookmarkStart" || l == "bookmarkEnd") marks.push_back(e);
  }
  auto is_start = [&](NodeId m) { return local(dom, m) == "bookmarkStart"; };
  // Filled while the marks are read in order, so during the first pass it holds just the ends met
  // so far; the end-before-start test depends on that.
  std::set<std::string_view> end_ids;
  std::set<std::string_view> start_names;
  std::map<std::string_view, NodeId> starts;
  for (const NodeId m : marks) {
    const std::string_view id = attr(dom, m, "id");
    if (!is_start(m)) {
      if (!end_ids.insert(id).second) findings.add("bookmark-duplicate-end", part, "id " + std::string(id));
      continue;
    }
    const std::string_view name = attr(dom, m, "name");
    if (!start_names.insert(name).second) findings.add("bookmark-duplicate-name", part, std::string(name));
    const bool seen = starts.contains(id);
    // A repeated id replaces the earlier start, so the pairing below works with the last start of
    // that id.
    starts[id] = m;
    const std::string label = "id " + std::string(id) + " (" + std::string(name) + ")";
    if (seen) findings.add("bookmark-duplicate-id", part, label);
    if (end_ids.contains(id)) findings.add("bookmark-end-before-start", part, label);
  }
  // Runs after all marks are read, since an end may stand anywhere in the part. The ids are
  // ordered as text, so "10" comes before "9".
  for (const auto& [id, s] : starts)
    if (!end_ids.contains(id))
      findings.add("bookmark-start-without-end", part,
                   "id " + std::string(id) + " (" + std::string(attr(dom, s, "name")) + ")");
  for (const std::string_view id : end_ids)
    if (!starts.contains(id)) findings.add("bookmark-end-without-start", part, "id " + std::string(id));
  for (const NodeId m : marks) {
    if (is_start(m)) continue;
    const auto s = starts.find(attr(dom, m, "id"));
    // An end without a start was reported above and has nothing to compare with.
    if (s == starts.end()) continue;
    for (const ContainerKind& kind : CONTAINER_KINDS)
      if (containers(dom, s->second, kind) != containers(dom, m, kind))
        findings.add("bookmark-crosses-" + std::string(kind.kind), part,
                     std::string(attr(dom, s->second, "name")) + ": start " + path(dom, s->second) + " and end " +
                         path(dom, m) + " sit in different " + std::string(kind.kind) + " containers");
  }
  // Starts and ends are both tested, so a bookmark lying wholly inside a typed control is reported
  // twice, once per mark.
  for (const NodeId m : marks) {
    const auto kind = typed_control(dom, m);
    if (!kind) continue;
    const std::string_view id = attr(dom, m, "id");
    const auto s = starts.find(id);
    // An end is labelled with the name of its start, found through the shared id; without a start
    // the name stays empty.
    const std::string_view name = s == starts.end() ? std::string_view() : attr(dom, s->second, "name");
    findings.add("bookmark-in-" + std::string(*kind) + "-control", part,
                 std::string(name) + " (id " + std::string(id) + ") " + path(dom, m));
  }
  if (counts == nullptr) return;
  for (const NodeId m : marks) {
    std::vector<std::string_view> chain;
    for (auto p = dom.parent(m); p; p = dom.parent(*p)) {
      if (!dom.is_element(*p)) continue;
      const std::string_view l = local(dom, *p);
      // The climb stops at the nearest story element, which is left out of the chain.
      if (is_story(l)) break;
      chain.push_back(l);
    }
    std::string key = std::string(part) + (is_start(m) ? " start " : " end ");
    // The chain was gathered from the inside out and is written in reverse: p, tc, tr, tbl becomes
    // tbl/tr/tc/p. The slash is skipped after the innermost name.
    for (std::size_t i = chain.size(); i-- > 0;) {
      key += chain[i];
      if (i) key += '/';
    }
    ++(*counts)[key];
  }
}

namespace {

// Lowercases by the root locale, so the result does not change with the machine's language
// settings, such as the Turkish dotless i.
std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// A quoted literal: backslash escapes for quotes, backslashes and the usual
// control characters, \u{..} for any other non-printable character; bytes
// that are not UTF-8 read as U+FFFD.
std::string quoted(std::string_view s) {
  return util::quote::quoted(s, util::quote::Style{util::quote::Shown::unprintable, util::quote::Invalid::replaced});
}

}  // namespace

// Reads the style ids first, then checks the links between styles, groups styles by type and name,
// and last looks up the references in all parts. Without a styles part it adds nothing, not even
// for references.
void check_styles(const std::vector<ParsedPart>& parts, Findings& findings) {
  const ParsedPart* styles_part = nullptr;
  for (const ParsedPart& p : parts)
    if (p.name == "word/styles.xml") {
      styles_part = &p;
      break;
    }
  if (styles_part == nullptr) return;
  const Dom& dom = styles_part->dom;
  std::vector<NodeId> styles;
  // Complete before any link is checked, because a style may name one defined further down.
  std::set<std::string_view> ids;
  for (const NodeId e : dom.descendants(styles_part->root))
    if (local(dom, e) == "style") {
      styles.push_back(e);
      ids.insert(attr(dom, e, "styleId"));
    }
  std::map<std::pair<std::string, std::string>, std::vector<std::string_view>> groups;
  for (const NodeId s : styles) {
    const std::string_view id = attr(dom, s, "styleId");
    std::string type(attr(dom, s, "type"));
    // A style without a type is grouped with the paragraph styles, so it can be the twin of one
    // that states the type.
    if (type.empty()) type = "paragraph";
    std::string name;
    for (const NodeId c : dom.elements(s)) {
      const std::string_view l = local(dom, c);
      const std::string_view v = attr(dom, c, "val");
      if (l == "basedOn" || l == "next" || l == "link") {
        if (!ids.contains(v))
          findings.add("style-link-dangling", "word/styles.xml", std::string(id) + " " + std::string(l) + " " + std::string(v));
      } else if (l == "name") {
        // Names are compared without regard to case: "Heading 1" and "heading 1" of the same type
        // land in one group.
        name = unicode_lower(v);
      }
    }
    groups[{std::move(type), std::move(name)}].push_back(id);
  }
  for (const auto& [key, list] : groups) {
    // A group of one is a unique name. Larger groups give one finding that lists the ids in
    // document order.
    if (list.size() < 2) continue;
    std::string text = key.first + " " + quoted(key.second) + ": ";
    for (std::size_t i = 0; i < list.size(); ++i) text += (i ? ", " : "") + std::string(list[i]);
    findings.add("style-name-twin", "word/styles.xml", std::move(text));
  }
  for (const ParsedPart& p : parts)
    for (const NodeId e : p.dom.descendants(p.root)) {
      const std::string_view l = local(p.dom, e);
      // The three reference kinds share one id set, so the test is whether the id exists, not
      // whether the style has the matching type.
      if (l != "pStyle" && l != "rStyle" && l != "tblStyle") continue;
      const std::string_view v = attr(p.dom, e, "val");
      if (!ids.contains(v)) findings.add("style-ref-dangling", p.name, std::string(l) + " " + std::string(v));
    }
}

}  // namespace debug
