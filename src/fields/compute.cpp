/*
 * Works out new result texts for one story's fields in a single pass, in the order given. Each
 * handled field's code is split into arguments and switches; a field that does not fit the rules
 * of its kind is skipped and gets no entry in the returned map. REF text is read from the tree,
 * page numbers come from the layout facts, and a SEQ number depends on the SEQ fields before it,
 * so the fields must arrive in story order.
 */
#include "fields/compute.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "fields/result.h"
#include "namespaces.h"

namespace fields {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using Switches = std::vector<std::pair<std::string, std::optional<std::string>>>;

const XName& name_attr() {
  static const XName n = W::name("name");
  return n;
}
const XName& tab_el() {
  static const XName n = W::name("tab");
  return n;
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing characters such as in "12a"; a value above 4294967295 comes
  // back as an error code.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool has_switch(const Switches& sw, std::string_view name) {
  for (const auto& s : sw)
    if (s.first == name) return true;
  return false;
}

// The text between a bookmark's start and its end, when it lies within one
// paragraph.
std::optional<std::string> bookmarked_text(const Dom& dom, NodeId root, NodeId start) {
  const std::optional<std::string_view> id = dom.attribute(start, W::id());
  if (!id) return std::nullopt;
  const std::string want(*id);
  std::string out;
  bool crossed = false;
  std::optional<std::string> result;
  for_each_after(dom, root, start, [&](NodeId el) {
    if (dom.name_is(el, W::bookmark_end()) && dom.attribute(el, W::id()) == std::optional<std::string_view>(want)) {
      result = out;
      return false;
    }
    if (dom.name_is(el, W::p())) crossed = true;
    // A w:tab also occurs among paragraph properties as a tab stop, so only one inside a run
    // counts as a tab character.
    std::optional<std::string> piece;
    if (dom.name_is(el, W::t()))
      piece = dom.value(el);
    else if (dom.name_is(el, tab_el()) && in_run(dom, el))
      piece = "\t";
    if (!piece || skipped(dom, el)) return true;
    // Text beyond a paragraph boundary ends the walk with no result. An end mark that opens the
    // next paragraph was already accepted above, as no text came between.
    if (crossed) return false;
    out += *piece;
    return true;
  });
  return result;
}

// A SEQ counter: a number, or broken for the rest of the story.
struct Counter {
  std::uint32_t number = 0;
  bool broken = false;
};

}  // namespace

std::map<std::size_t, std::string> compute_results(const Dom& dom, NodeId root, bool is_body,
                                                   const std::vector<Field>& fields,
                                                   const std::set<std::string, std::less<>>& bookmarks,
                                                   const convert::LayoutFacts& facts) {
  std::map<std::size_t, std::string> out;
  std::map<std::string, Counter> counters;
  // The first w:bookmarkStart of each name in this story, found once.
  std::optional<std::map<std::string, NodeId, std::less<>>> starts;
  const auto first_start = [&](std::string_view name) -> std::optional<NodeId> {
    if (!starts) {
      starts.emplace();
      // emplace keeps the first entry, so a repeated bookmark name resolves to its first start.
      for (NodeId b : dom.descendants(root, W::bookmark_start()))
        if (auto n = dom.attribute(b, name_attr())) starts->emplace(std::string(*n), b);
    }
    auto it = starts->find(name);
    if (it == starts->end()) return std::nullopt;
    return it->second;
  };
  static constexpr std::array<std::string_view, 1> REF_VALUES = {"d"};
  static constexpr std::array<std::string_view, 1> REF_ALLOWED = {"h"};
  static constexpr std::array<std::string_view, 2> SEQ_VALUES = {"r", "s"};
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const Field& f = fields[k];
    if (f.kind == "REF") {
      const Code c = parse_code(f.code, REF_VALUES);
      if (c.args.size() != 1 || !only_switches(c.switches, REF_ALLOWED)) continue;
      if (!bookmarks.contains(c.args[0])) {
        out[k] = std::string(REF_MISSING);
        continue;
      }
      const std::optional<NodeId> start = first_start(c.args[0]);
      // The bookmark set can name bookmarks of other stories, whose start is not below this root.
      if (!start) continue;
      if (auto text = bookmarked_text(dom, root, *start)) out[k] = std::move(*text);
    } else if (f.kind == "PAGEREF") {
      const Code c = parse_code(f.code, {});
      if (c.args.size() != 1) continue;
      bool ok = true;
      for (const auto& s : c.switches) ok = ok && (s.first == "*" || s.first == "h");
      if (!ok) continue;
      if (!bookmarks.contains(c.args[0])) {
        out[k] = std::string(PAGEREF_MISSING);
        continue;
      }
      auto page = facts.bookmark_pages.find(c.args[0]);
      if (page == facts.bookmark_pages.end()) continue;
      const std::optional<NumberFormat> format = number_format(c.switches);
      if (!format) continue;
      // The layout's page text is passed through as it is, so a label such as "iv" survives; the
      // other forms need a plain number and skip the field otherwise.
      if (format->form == NumberFormat::Form::Arabic) {
        out[k] = page->second;
        continue;
      }
      const std::optional<std::uint32_t> n = read_u32(page->second);
      if (!n) continue;
      out[k] = format->write(*n);
    } else if (f.kind == "NUMPAGES") {
      const Code c = parse_code(f.code, {});
      if (!c.args.empty()) continue;
      bool ok = true;
      for (const auto& s : c.switches) ok = ok && s.first == "*";
      if (!ok) continue;
      const std::optional<NumberFormat> format = number_format(c.switches);
      // The count is narrowed to 32 bits below, so a larger one is refused first.
      if (!format || facts.page_count > UINT32_MAX) continue;
      out[k] = format->write(static_cast<std::uint32_t>(facts.page_count));
    } else if (f.kind == "SEQ" && is_body) {
      const Code c = parse_code(f.code, SEQ_VALUES);
      if (c.args.empty()) continue;
      // Fetched before the checks, so that a malformed field breaks the counter of its name and no
      // later SEQ of that name gets a number from a doubtful count.
      Counter& counter = counters[c.args[0]];
      bool valid = c.args.size() == 1;
      for (const auto& s : c.switches)
        valid = valid && (s.first == "c" || s.first == "h" || s.first == "n" || s.first == "r" || s.first == "*");
      const std::optional<NumberFormat> format = number_format(c.switches);
      if (!valid || !format) counter.broken = true;
      if (counter.broken) continue;
      std::uint32_t number = 0;
      const auto r = std::find_if(c.switches.begin(), c.switches.end(), [](const auto& s) { return s.first == "r"; });
      // The r switch is looked at before c. Fields of one name reading plain, c, plain, r 5, plain
      // give 1, 1, 2, 5, 6.
      if (r != c.switches.end()) {
        const std::optional<std::uint32_t> v = r->second ? read_u32(*r->second) : std::nullopt;
        if (!v) {
          counter.broken = true;
          continue;
        }
        number = *v;
      } else if (has_switch(c.switches, "c")) {
        number = counter.number;
      } else {
        // Checked: a counter at the top of the range breaks instead of
        // wrapping to 0.
        if (counter.number == UINT32_MAX) {
          counter.broken = true;
          continue;
        }
        number = counter.number + 1;
      }
      counter.number = number;
      // A hidden field still moves the counter, so the next plain field after a hidden 3 shows 4.
      out[k] = has_switch(c.switches, "h") ? std::string() : format->write(number);
    }
  }
  return out;
}

}  // namespace fields
