/*
 * Turns numbers into field text and reads or replaces the result of a field in the tree. A simple
 * field keeps its result inside its own element, while a complex field's result lies between the
 * separate and end characters, which for writing must sit in sibling runs. number_format picks the
 * form from the switches, and write applies it. write_result makes its checks before its first
 * change, so false means an untouched tree.
 */
#include "fields/result.h"

#include <algorithm>

#include "convert/number_format.h"
#include "fields/field_chars.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace fields {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

const XName& xml_space() {
  static const XName n = XName::get("space", xmllinq::XML_NS);
  return n;
}

std::size_t index_in(const Dom& dom, NodeId parent, NodeId child) {
  const auto kids = dom.children(parent);
  return static_cast<std::size_t>(std::find(kids.begin(), kids.end(), child) - kids.begin());
}

}  // namespace

std::string NumberFormat::write(std::uint32_t n) const {
  switch (form) {
    case Form::Arabic: return std::to_string(n);
    case Form::Roman:
      if (n == 0) return " ";
      if (n > 32'767) return std::string(NUMBER_ERROR);
      return convert::roman_label(n, upper);
    case Form::Alphabetic: {
      if (n == 0) return " ";
      if (n > 780) return std::string(NUMBER_ERROR);
      // Letters repeat instead of carrying: 27 is "aa", 28 is "bb", and 780 is "z" thirty times.
      char letter = static_cast<char>('a' + (n - 1) % 26);
      if (upper) letter = static_cast<char>(letter - 'a' + 'A');
      return std::string((n - 1) / 26 + 1, letter);
    }
  }
  return std::to_string(n);
}

std::optional<NumberFormat> number_format(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& switches) {
  // Starts as the default, and the last form named wins: roman followed by mergeformat stays
  // roman. An empty or unknown value clears the choice, but a later known form sets it again.
  std::optional<NumberFormat> out = NumberFormat{};
  for (const auto& [name, value] : switches) {
    if (name != "*") continue;
    if (!value) return std::nullopt;
    if (value->empty()) {
      out.reset();
      continue;
    }
    const std::string v = util::ascii::lower(*value);
    // The first letter alone decides the case, so "Roman" gives capitals. The empty value was
    // handled above, so index 0 exists.
    const bool upper = (*value)[0] >= 'A' && (*value)[0] <= 'Z';
    if (v == "arabic")
      out = NumberFormat{};
    else if (v == "roman")
      out = NumberFormat{NumberFormat::Form::Roman, upper};
    else if (v == "alphabetic")
      out = NumberFormat{NumberFormat::Form::Alphabetic, upper};
    else if (v != "charformat" && v != "mergeformat")
      out.reset();
  }
  return out;
}

std::string result_text(const Dom& dom, NodeId root, const Field& field) {
  std::string out;
  if (field.simple) {
    for (NodeId d : dom.descendants(field.begin))
      if (auto piece = text_piece(dom, d)) out += *piece;
    return out;
  }
  if (!field.separate) return out;
  bool pending = false;
  bool any = false;
  for_each_after(dom, root, *field.separate, [&](NodeId el) {
    if (el == field.end) return false;
    // The line break waits for the next text: "A", an empty paragraph and "B" read as two lines,
    // with no break at either end.
    if (dom.name_is(el, W::p()) && any) pending = true;
    if (auto piece = text_piece(dom, el)) {
      if (pending) out += '\n';
      pending = false;
      out += *piece;
      any = true;
    }
    return true;
  });
  return out;
}

NodeId result_run(Dom& dom, std::optional<NodeId> rpr, std::string_view text) {
  const NodeId run = dom.new_element(W::r());
  if (rpr) dom.add(run, *rpr);
  const NodeId t = dom.new_element(W::t());
  // Without preserve, spaces at the ends of the text may be dropped.
  dom.set_attribute_value(t, xml_space(), "preserve");
  dom.add_text(t, text);
  dom.add(run, t);
  return run;
}

bool write_result(Dom& dom, const Field& field, std::string_view text) {
  if (field.simple) {
    std::optional<NodeId> rpr;
    for (NodeId d : dom.descendants(field.begin))
      if (dom.name_is(d, W::r_pr())) {
        // Copied before remove_nodes empties the field.
        rpr = dom.clone_subtree(d);
        break;
      }
    dom.remove_nodes(field.begin);
    if (!text.empty()) dom.add(field.begin, result_run(dom, rpr, text));
    return true;
  }
  const std::optional<NodeId> begin_run = dom.parent(field.begin);
  const std::optional<NodeId> end_run = dom.parent(field.end);
  if (!begin_run || !end_run) return false;
  std::optional<NodeId> sep_run;
  bool made = false;
  if (field.separate) {
    sep_run = dom.parent(*field.separate);
    if (!sep_run) return false;
  } else {
    if (!dom.parent(*begin_run) || !dom.parent(*end_run)) return false;
  }
  const std::optional<NodeId> end_parent = dom.parent(*end_run);
  if (!end_parent) return false;
  if (sep_run) {
    const std::optional<NodeId> sep_parent = dom.parent(*sep_run);
    if (!sep_parent || *sep_parent != *end_parent) return false;
    // The old result is removed as the siblings between the two runs, so the separator has to come
    // first.
    if (index_in(dom, *end_parent, *sep_run) >= index_in(dom, *end_parent, *end_run)) return false;
  }
  if (!sep_run) {
    sep_run = fld_char_run(dom, "separate");
    dom.add_before_self(*end_run, *sep_run);
    made = true;
  }
  // Properties: the first run of the old result, else the begin run.
  std::optional<NodeId> rpr;
  const auto kids = dom.nodes(*end_parent);
  // Measured after a missing separator was inserted, since that shifts the end run. In that case
  // to is from + 1 and the begin run supplies the properties.
  const std::size_t from = index_in(dom, *end_parent, *sep_run);
  const std::size_t to = index_in(dom, *end_parent, *end_run);
  for (std::size_t k = from + 1; k < to; ++k)
    if (dom.name_is(kids[k], W::r())) {
      if (auto r = dom.element(kids[k], W::r_pr())) rpr = *r;
      break;
    }
  if (!rpr)
    if (auto r = dom.element(*begin_run, W::r_pr())) rpr = *r;
  if (rpr) rpr = dom.clone_subtree(*rpr);
  for (std::size_t k = from + 1; k < to; ++k) dom.remove(kids[k]);
  // Old result content can also share the run of the separate or end character; a separator made
  // here has no such remains.
  if (!made)
    for (NodeId n : dom.nodes_after_self(*field.separate)) dom.remove(n);
  for (NodeId n : dom.nodes_before_self(field.end))
    if (!dom.name_is(n, W::r_pr())) dom.remove(n);
  if (!text.empty()) dom.add_before_self(*end_run, result_run(dom, rpr, text));
  return true;
}

}  // namespace fields
