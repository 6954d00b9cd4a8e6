/*
 * Finds the fields of a document tree and helps callers take their instructions apart and read
 * their results. collect_fields keeps a stack of open complex fields for each text box, gathers
 * instruction text until the separate, and closes a field at its end; field_kind then names it
 * from the gathered code. That code can later go to parse_code, which splits it with tokens, and
 * only_switches judges the switches that come out. The field scan and text_piece both ask skipped,
 * so they leave out the same deleted or fallback content.
 */
#include "fields/scan.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "namespaces.h"
#include "util/ascii.h"

namespace fields {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Built on the first call and kept, so scanning many elements does not construct the name again.
const XName& fld_char_type() {
  static const XName n = W::name("fldCharType");
  return n;
}
const XName& instr_attr() {
  static const XName n = W::name("instr");
  return n;
}
const XName& tab_el() {
  static const XName n = W::name("tab");
  return n;
}
const XName& fallback_el() {
  static const XName n = namespaces::MC::name("Fallback");
  return n;
}

// The byte length of the Unicode white-space character at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Reads past the end give 0, which matches no pattern below, so a sequence cut short at the end
  // of s is not white space.
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The tokens of an instruction: quoted runs lose their quotes.
std::vector<std::string> tokens(std::string_view code) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < code.size()) {
    if (std::size_t w = space_at(code, i)) {
      i += w;
      continue;
    }
    // A quoted run is one token even with spaces in it or nothing between the quotes. A quote
    // further inside a word is an ordinary character, since the word scan below stops only at
    // white space.
    if (code[i] == '"') {
      const std::size_t close = code.find('"', i + 1);
      // Without a closing quote the rest of the code becomes the last token.
      if (close == std::string_view::npos) {
        out.emplace_back(code.substr(i + 1));
        break;
      }
      out.emplace_back(code.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t j = i;
    while (j < code.size() && space_at(code, j) == 0) ++j;
    out.emplace_back(code.substr(i, j - i));
    i = j;
  }
  return out;
}

// Key for nodes outside any text box; the others are keyed by the index of their nearest
// w:txbxContent.
constexpr std::uint32_t NO_BOX = UINT32_MAX;

std::uint32_t text_box_of(const Dom& dom, NodeId node) {
  for (std::optional<NodeId> p = dom.parent(node); p && dom.is_element(*p); p = dom.parent(*p))
    if (dom.name_is(*p, W::txbx_content())) return p->index;
  return NO_BOX;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    std::size_t w = space_at(text, 0);
    if (w == 0) break;
    text.remove_prefix(w);
  }
  for (;;) {
    bool cut = false;
    // space_at reads forwards, so each possible length is tried back from the end, and a match
    // must fill exactly len bytes. For U+3000 (E3 80 80), lengths 1 and 2 start on a continuation
    // byte and fail, and length 3 matches.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len)
      if (space_at(text, text.size() - len) == len) {
        text.remove_suffix(len);
        cut = true;
        break;
      }
    if (!cut) break;
  }
  return text;
}

std::string field_kind(std::string_view code) {
  std::size_t i = 0;
  while (i < code.size()) {
    if (std::size_t w = space_at(code, i)) {
      i += w;
      continue;
    }
    std::size_t j = i;
    while (j < code.size() && space_at(code, j) == 0) ++j;
    return ascii_upper(code.substr(i, j - i));
  }
  return {};
}

Code parse_code(std::string_view code, std::span<const std::string_view> value_switches) {
  Code out;
  std::vector<std::string> toks = tokens(code);
  // Token 0 is the kind word. With o among value_switches, TOC \o "1-3" \h gives the switches (o,
  // 1-3) and (h, no value) and no arguments.
  for (std::size_t k = 1; k < toks.size(); ++k) {
    const std::string& t = toks[k];
    if (t.empty() || t[0] != '\\') {
      out.args.push_back(t);
      continue;
    }
    // The name is lowered before the lookup, so value_switches must be listed in lower case.
    std::string name = util::ascii::lower(std::string_view(t).substr(1));
    const bool takes_value = name == "#" || name == "*" || name == "@" ||
                             std::find(value_switches.begin(), value_switches.end(), name) != value_switches.end();
    std::optional<std::string> value;
    // An empty quoted token counts as a value, but one that starts with a backslash is left to be
    // read as the next switch.
    if (takes_value && k + 1 < toks.size() && (toks[k + 1].empty() || toks[k + 1][0] != '\\')) value = toks[++k];
    out.switches.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

bool only_switches(const std::vector<std::pair<std::string, std::optional<std::string>>>& switches,
                   std::span<const std::string_view> allowed) {
  for (const auto& [name, value] : switches) {
    if (name == "*") {
      if (!value) return false;
      const std::string v = util::ascii::lower(*value);
      if (v != "arabic" && v != "charformat" && v != "mergeformat") return false;
      continue;
    }
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
  }
  return true;
}

bool skipped(const Dom& dom, NodeId node) {
  for (std::optional<NodeId> p = dom.parent(node); p && dom.is_element(*p); p = dom.parent(*p))
    if (dom.name_is(*p, W::del()) || dom.name_is(*p, W::move_from()) || dom.name_is(*p, fallback_el())) return true;
  return false;
}

bool in_run(const Dom& dom, NodeId node) {
  const std::optional<NodeId> p = dom.parent(node);
  return p && dom.name_is(*p, W::r());
}

std::optional<std::string> text_piece(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return std::nullopt;
  if (dom.name_is(node, W::t())) {
    if (skipped(dom, node)) return std::nullopt;
    return dom.value(node);
  }
  if (dom.name_is(node, tab_el()) && in_run(dom, node)) {
    if (skipped(dom, node)) return std::nullopt;
    return std::string("\t");
  }
  return std::nullopt;
}

void for_each_after(const Dom& dom, NodeId root, NodeId node, const std::function<bool(NodeId)>& visit) {
  struct Frame {
    NodeId parent;
    std::size_t next;
  };
  std::vector<NodeId> chain;  // node up to (not including) root
  bool under_root = false;
  for (std::optional<NodeId> n = node; n; n = dom.parent(*n)) {
    if (*n == root) {
      under_root = true;
      break;
    }
    chain.push_back(*n);
  }
  // A node outside root has no place to continue from, and root itself leaves the chain empty;
  // neither leads to a visit.
  if (!under_root || chain.empty()) return;
  std::vector<Frame> stack;
  // Each ancestor frame resumes just after the child on the path to node. With root holding a and
  // d, and a holding b and c, a start at b sets next to 1 for both root and a, so b's descendants
  // come first, then c, then d.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const NodeId parent = *dom.parent(*it);
    const auto kids = dom.children(parent);
    const std::size_t pos = static_cast<std::size_t>(std::find(kids.begin(), kids.end(), *it) - kids.begin());
    stack.push_back({parent, pos + 1});
  }
  stack.push_back({node, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const auto kids = dom.children(f.parent);
    if (f.next >= kids.size()) {
      stack.pop_back();
      continue;
    }
    // c is a copy and next is advanced before the push below, which may reallocate the stack and
    // leave f dangling.
    const NodeId c = kids[f.next++];
    if (!dom.is_element(c)) continue;
    if (!visit(c)) return;
    stack.push_back({c, 0});
  }
}

std::vector<Field> collect_fields(const Dom& dom, NodeId root) {
  std::vector<Field> all;
  std::vector<bool> closed;
  // Open fields by text box, held as indexes into all, which survive its growth where pointers
  // would not.
  std::map<std::uint32_t, std::vector<std::size_t>> stacks;
  const auto parent_candidate = [&](const std::vector<std::size_t>& stack) -> std::optional<std::size_t> {
    // A field still without its separate is in its code, not its result, so the search passes on
    // to the next one out.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
      if (all[*it].separate) return *it;
    return std::nullopt;
  };
  for (NodeId el : dom.descendants(root)) {
    const bool fld = dom.name_is(el, W::fld_char());
    const bool instr = !fld && dom.name_is(el, W::instr_text());
    const bool simple = !fld && !instr && dom.name_is(el, W::fld_simple());
    if (!fld && !instr && !simple) continue;
    if (skipped(dom, el)) continue;
    // A text box sits inside a run of the surrounding text, so with a shared stack an end in the
    // box could close a field outside it.
    std::vector<std::size_t>& stack = stacks[text_box_of(dom, el)];
    if (simple) {
      Field f;
      f.parent = parent_candidate(stack);
      f.code = std::string(dom.attribute(el, instr_attr()).value_or(""));
      f.kind = field_kind(f.code);
      f.separate = el;
      f.begin = el;
      f.end = el;
      f.simple = true;
      all.push_back(std::move(f));
      closed.push_back(true);
      continue;
    }
    if (instr) {
      // An instruction may be split over several runs, so the pieces are appended; once the
      // innermost field has its separate, further pieces are ignored.
      if (!stack.empty() && !all[stack.back()].separate) all[stack.back()].code += dom.value(el);
      continue;
    }
    const std::optional<std::string_view> type = dom.attribute(el, fld_char_type());
    if (!type) continue;
    if (*type == "begin") {
      Field f;
      f.parent = parent_candidate(stack);
      f.begin = el;
      // Holds the begin until the real end arrives; a field that gets none is dropped below.
      f.end = el;
      all.push_back(std::move(f));
      closed.push_back(false);
      stack.push_back(all.size() - 1);
    } else if (*type == "separate") {
      if (!stack.empty()) all[stack.back()].separate = el;
    } else if (*type == "end") {
      if (stack.empty()) continue;
      Field& f = all[stack.back()];
      stack.pop_back();
      f.end = el;
      f.kind = field_kind(f.code);
      closed[&f - all.data()] = true;
    }
  }
  // Dropping open fields shifts positions, so parent indexes are mapped once the survivors are
  // known. If field 0 stays open and field 1 closes, field 1 moves to position 0, and a parent of
  // 0 becomes empty.
  std::vector<std::optional<std::size_t>> renumber(all.size());
  std::vector<Field> out;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (!closed[k]) continue;
    renumber[k] = out.size();
    out.push_back(std::move(all[k]));
  }
  for (Field& f : out)
    if (f.parent) f.parent = renumber[*f.parent];
  return out;
}

}  // namespace fields
