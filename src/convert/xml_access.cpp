/*
 * Looks up elements, attributes and values in a document tree. The two deep searches share one
 * walk with its own stack and differ in what they match and which subtrees they enter; the other
 * lookups read only an element's own attributes or direct children. A lookup that finds nothing
 * returns an empty optional, so callers can tell a missing attribute from an empty one.
 */
#include "convert/xml_access.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "convert/text.h"
#include "namespaces.h"

namespace convert {
namespace {

constexpr std::array<std::string_view, 7> CHANGE_NAMES = {
    "pPrChange",  "rPrChange",    "tblPrChange", "trPrChange",
    "tcPrChange", "sectPrChange", "numPrChange"};

// Compares the local name only, so the namespace prefix of a snapshot element does not matter.
bool is_change_element(const xmllinq::Dom& dom, xmllinq::NodeId n) {
  std::string_view local = dom.name_ref(n).local();
  for (std::string_view c : CHANGE_NAMES)
    if (local == c) return true;
  return false;
}

// Pre-order walk of the element children below `element` (excluded). The
// visitor returns true to stop; `enter` decides whether a visited element's
// children are walked.
template <typename Visit, typename Enter>
std::optional<xmllinq::NodeId> walk_below(const xmllinq::Dom& dom,
                                          xmllinq::NodeId element,
                                          Visit&& visit, Enter&& enter) {
  // An explicit stack keeps deeply nested documents from exhausting the call stack.
  std::vector<xmllinq::NodeId> stack;
  auto push_children = [&](xmllinq::NodeId n) {
    auto kids = dom.children(n);
    // Children are pushed last to first so that the first is popped first. With children A and B,
    // where A holds C, the visits run A, C, B, which is document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (dom.is_element(*it)) stack.push_back(*it);
  };
  push_children(element);
  while (!stack.empty()) {
    xmllinq::NodeId n = stack.back();
    stack.pop_back();
    // The visit comes before the enter test, so an element whose subtree is barred can still be
    // the result itself.
    if (visit(n)) return n;
    if (enter(n)) push_children(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<xmllinq::NodeId> first_named(const xmllinq::Dom& dom,
                                           xmllinq::NodeId element,
                                           std::string_view local) {
  return walk_below(
      dom, element,
      [&](xmllinq::NodeId n) {
        const xmllinq::XName& name = dom.name_ref(n);
        return name.local() == local && name.ns() == namespaces::W::URI;
      },
      [&](xmllinq::NodeId n) { return !is_change_element(dom, n); });
}

std::optional<std::string_view> attr_any(const xmllinq::Dom& dom,
                                         xmllinq::NodeId element,
                                         std::string_view local) {
  static constexpr std::array<std::string_view, 6> ORDER = {
      "",
      namespaces::W::URI,
      namespaces::W14::URI,
      namespaces::WP::URI,
      "http://schemas.openxmlformats.org/drawingml/2006/main",
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships"};
  std::optional<std::string_view> best;
  // Starts one past the last rank, so an attribute in a namespace outside the list is never
  // chosen.
  std::size_t best_rank = ORDER.size();
  for (const xmllinq::Attr& a : dom.attrs(element)) {
    if (a.name().local() != local) continue;
    // Only ranks better than the current best are tried. If a w:val (rank 1) is stored before a
    // plain val (rank 0), the plain one replaces it; in the reverse order the loop has no rank
    // left to try.
    for (std::size_t r = 0; r < best_rank; ++r) {
      if (a.name().ns() == ORDER[r]) {
        best = a.value();
        best_rank = r;
        break;
      }
    }
  }
  return best;
}

std::optional<std::string_view> w_val(const xmllinq::Dom& dom,
                                      xmllinq::NodeId element) {
  for (const xmllinq::Attr& a : dom.attrs(element))
    if (a.name().local() == "val" && a.name().ns() == namespaces::W::URI)
      return a.value();
  return std::nullopt;
}

bool local_name_is(const xmllinq::Dom& dom, xmllinq::NodeId node,
                   std::string_view name) {
  return dom.is_element(node) && dom.name_ref(node).local() == name;
}

bool val_is_false(const xmllinq::Dom& dom,
                  std::optional<xmllinq::NodeId> element) {
  // A missing element and a missing w:val both give false here, so a bare toggle element does not
  // count as switched off.
  if (!element) return false;
  auto v = w_val(dom, *element);
  return v && (*v == "0" || *v == "off" || *v == "false");
}

std::optional<std::string_view> attr_local(const xmllinq::Dom& dom,
                                           xmllinq::NodeId element,
                                           std::string_view local) {
  for (const xmllinq::Attr& a : dom.attrs(element))
    if (a.name().local() == local) return a.value();
  return std::nullopt;
}

std::optional<xmllinq::NodeId> first_local(
    const xmllinq::Dom& dom, xmllinq::NodeId element, std::string_view local,
    std::optional<std::string_view> attr) {
  // Unlike first_named, this walk enters change elements too, and an attribute that is present but
  // empty satisfies the attr condition.
  return walk_below(
      dom, element,
      [&](xmllinq::NodeId n) {
        if (dom.name_ref(n).local() != local) return false;
        return !attr || attr_any(dom, n, *attr).has_value();
      },
      [](xmllinq::NodeId) { return true; });
}

std::optional<xmllinq::NodeId> child_local(const xmllinq::Dom& dom,
                                           xmllinq::NodeId element,
                                           std::string_view local) {
  for (xmllinq::NodeId c : dom.children(element))
    if (local_name_is(dom, c, local)) return c;
  return std::nullopt;
}

std::string local_text(const xmllinq::Dom& dom, xmllinq::NodeId element) {
  std::string out;
  // Text inside child elements is left out: "ab", then an element holding "c", then "d" gives
  // "abd".
  for (xmllinq::NodeId c : dom.children(element)) {
    const xmllinq::NodeData& d = dom.node(c);
    if (d.is_text() || d.is_comment()) out.append(d.text());
  }
  return out;
}

std::optional<double> parse_finite(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  double d = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over. Reading text[0] relies
  // on the empty check above.
  const char* b = text.data() + (text[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(b, text.data() + text.size(), d);
  // Trailing characters, as in "12pt", leave p short of the end. A value too large for a double
  // sets ec, and "inf" parses but fails the finite test.
  if (ec != std::errc{} || p != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace convert
