/*
 * Gives the finishing passes their shared reads and edits on a WordprocessingML tree, with the
 * text scans these rest on. The scans walk UTF-8 forward, asking at each position for the length
 * of a white space or of a character. One test of w:t and w:delText decides what counts as text,
 * so the joined text, the emptiness test and the list of text elements agree. Edits that need a
 * child element reuse the first one of that name before making one. The annotation removers differ
 * in which pt names they spare, and the one for text boxes falls back on the simpler one when
 * there is no box.
 */
#include "comparer/finalize/helpers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

bool is_text_leaf(const Dom& tree, NodeId node) {
  if (!tree.is_element(node)) return false;
  const auto& n = tree.name_ref(node);
  return n.ns() == W::URI && (n.local() == "t" || n.local() == "delText");
}

}  // namespace

// A decimal number: optional sign, digits, optional fraction, optional
// exponent, or the words for infinity and not-a-number.
std::optional<double> read_decimal_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars takes a leading minus itself, so without this test "+-5" would read as -5.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // The number must use up the whole text: "12pt" stops after "12" and gives nothing. An
  // out-of-range number is still consumed to its end, so it passes on to the next test.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow saturates to infinity; underflow reads as zero.
    value = 0;
    // from_chars reports too large and too small with the same code and gives no value, so the
    // digits and the exponent's sign tell them apart: "1e999" has a nonzero digit and no minus
    // after the e and becomes infinity, "1e-999" becomes 0.
    bool big = false;
    for (const char c : body) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') big = true;
    }
    const auto epos = body.find_first_of("eE");
    if (epos != std::string_view::npos && body.substr(epos + 1).starts_with('-')) big = false;
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string rounded_i64_text(double x) {
  if (std::isnan(x)) return "0";
  const double r = std::round(x);  // halves away from zero
  // As a double this bound is 2^63, one more than the largest 64-bit value. Casting anything from
  // there on would be undefined, hence >= and the early return; not-a-number is taken out above
  // for the same reason.
  if (r >= 9223372036854775807.0) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (r <= -9223372036854775808.0) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(r));
}


// The result is a view into text, valid only as long as text's own storage. The scan goes forward
// only: end moves up after each character that is not white space, so inner spaces are kept and
// trailing ones fall away. For "  ab c " start is 2 and end 6, which gives "ab c".
std::string_view trim_ws(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = xmllinq::text::ws_len_at(text, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < text.size()) {
    const std::size_t ws = xmllinq::text::ws_len_at(text, pos);
    if (ws > 0) {
      pos += ws;
      continue;
    }
    // The step of at least one byte keeps the loop moving even where the character length comes
    // back as 0; the other scans do the same.
    pos += std::max<std::size_t>(1, xmllinq::text::char_len_at(text, pos));
    end = pos;
  }
  return text.substr(start, end - start);
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos += std::max<std::size_t>(1, xmllinq::text::char_len_at(text, pos));
    ++count;
  }
  return count;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ws = xmllinq::text::ws_len_at(text, pos);
    if (ws > 0) {
      in_word = false;
      pos += ws;
      continue;
    }
    // A word is counted at its first character, so runs of white space and blanks at either end
    // add nothing: " a  b " gives 2.
    if (!in_word) ++words;
    in_word = true;
    pos += std::max<std::size_t>(1, xmllinq::text::char_len_at(text, pos));
  }
  return words;
}

std::vector<std::string> white_space_pieces(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ws = xmllinq::text::ws_len_at(text, pos);
    if (ws > 0) {
      if (!piece.empty()) out.push_back(std::move(piece));
      // A moved-from string has an unspecified content, so it is cleared before the next piece is
      // gathered.
      piece.clear();
      pos += ws;
      continue;
    }
    const std::size_t n = std::max<std::size_t>(1, xmllinq::text::char_len_at(text, pos));
    piece.append(text.substr(pos, n));
    pos += n;
  }
  // The last piece has no white space after it to push it out when the text ends in a word.
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::uint32_t max_numeric_id(const Dom& tree, NodeId node) {
  // A Dom that never took the name holds it on no element; where it did,
  // its attributes mostly point to the Dom's own copy.
  const XName* id_name = tree.find_name(W::id());
  // Without the name in the Dom no element can carry an id, so the walk is spared.
  if (id_name == nullptr) return 0;
  std::uint32_t best = 0;
  // Whether an attribute's name record is the id's, told once per record
  // (records stay while the Dom lives).
  struct Told {
    const XName* name = nullptr;
    bool id = false;
  };
  std::array<Told, 64> told{};
  const auto is_id = [&](const XName& name) {
    if (&name == id_name) return true;
    // The slot comes from the record's address without its low four bits: 0x1230 gives 0x123, and
    // its low six bits give slot 35. The mask needs a table size that is a power of two. Two
    // records sharing a slot only overwrite each other, which costs a new comparison but no wrong
    // answer, since the stored address is checked.
    Told& slot = told[(reinterpret_cast<std::uintptr_t>(&name) >> 4) & (told.size() - 1)];
    if (slot.name != &name) slot = {&name, xmllinq::same_name(name, *id_name)};
    return slot.id;
  };
  // The elements below node in place, without listing them first (the
  // order they are met in does not change the largest).
  std::vector<std::span<const NodeId>> stack{tree.children(node)};
  while (!stack.empty()) {
    const std::span<const NodeId> kids = stack.back();
    stack.pop_back();
    for (const NodeId el : kids) {
      const xmllinq::NodeData& d = tree.node(el);
      if (!d.is_element()) continue;
      for (const auto& attr : d.attributes()) {
        if (!is_id(attr.name())) continue;
        // A value that does not parse as an unsigned 32-bit number is passed over. The search ends
        // at the first id either way, as an element has no two attributes of one name.
        if (const auto v = util::ascii::parse_u32(attr.value())) best = std::max(best, *v);
        break;
      }
      if (const auto below = d.children(); !below.empty()) stack.push_back(below);
    }
  }
  return best;
}

std::vector<NodeId> body_paragraphs(const Dom& tree, NodeId node) {
  return tree.descendants(node, W::p());
}

std::string markup_text(const Dom& tree, NodeId node) {
  std::string out;
  // descendants leaves out node itself, so a text element given directly is read here.
  if (is_text_leaf(tree, node)) out += tree.value_str(node).view();
  for (const NodeId el : tree.descendants(node)) {
    if (is_text_leaf(tree, el)) out += tree.value_str(el).view();
  }
  return out;
}

// Deleted text counts too, so a wholly deleted paragraph with words in it is not empty, while one
// holding just a tab or a picture is.
bool has_no_markup_text(const Dom& tree, NodeId node) { return trim_ws(markup_text(tree, node)).empty(); }

std::vector<NodeId> text_leaves(const Dom& tree, NodeId node) {
  std::vector<NodeId> out;
  for (const NodeId el : tree.descendants(node)) {
    if (is_text_leaf(tree, el)) out.push_back(el);
  }
  return out;
}

std::optional<NodeId> run_holding(const Dom& tree, NodeId node, NodeId stop) {
  const auto r = W::r();
  NodeId current = node;
  while (true) {
    // The stop node is tested before the name, so a w:r given as its own stop yields nothing. For
    // a w:t in a w:r in a w:p, with the w:p as stop, the w:r comes back.
    if (current == stop) return std::nullopt;
    if (tree.is_element(current) && tree.name_ref(current).eq(r)) return current;
    const auto parent = tree.parent(current);
    if (!parent || *parent == stop) return std::nullopt;
    current = *parent;
  }
}

// Only the mark's own w:del inside the paragraph properties is looked at; a w:del around the
// paragraph's runs does not count.
bool has_deleted_mark(const Dom& tree, NodeId paragraph) {
  const auto ppr = tree.element(paragraph, W::p_pr());
  if (!ppr) return false;
  const auto rpr = tree.element(*ppr, W::r_pr());
  return rpr && tree.element(*rpr, W::del()).has_value();
}

std::optional<std::vector<std::pair<std::string, std::string>>> spacing_signature(const Dom& tree,
                                                                                  NodeId paragraph) {
  const auto ppr = tree.element(paragraph, W::p_pr());
  if (!ppr) return std::nullopt;
  const auto spacing = tree.element(*ppr, W::spacing_el());
  if (!spacing) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& attr : tree.attrs(*spacing)) {
    pairs.emplace_back(std::string(attr.name().local()), std::string(attr.value()));
  }
  if (pairs.empty()) return std::nullopt;
  // Sorting makes the signature independent of attribute order: before="120" after="0" and the
  // reverse compare equal.
  std::stable_sort(pairs.begin(), pairs.end());
  return pairs;
}

void append_empty_ppr_change(Dom& tree, NodeId ppr, const DuzAzizazuvSettings& settings,
                             std::uint32_t& next_id) {
  const NodeId change = rev_el(tree, W::p_pr_change(), settings, next_id);
  // The inner w:pPr holds the former properties, and left empty it says there were none. The
  // change is added at the end of ppr, where the schema wants it.
  tree.add(change, tree.new_element(W::p_pr()));
  tree.add(ppr, change);
}

// An existing child is returned where it stands, without being moved to the front.
NodeId child_or_new_first(Dom& tree, NodeId parent, const XName& name) {
  if (const auto existing = tree.element(parent, name)) return *existing;
  const NodeId child = tree.new_element(name);
  tree.add_first(parent, child);
  return child;
}

NodeId child_or_new_last(Dom& tree, NodeId parent, const XName& name) {
  if (const auto existing = tree.element(parent, name)) return *existing;
  const NodeId child = tree.new_element(name);
  tree.add(parent, child);
  return child;
}

NodeId paragraph_properties(Dom& tree, NodeId paragraph) { return child_or_new_first(tree, paragraph, W::p_pr()); }

// A new w:rPr goes to the very end of ppr, so a w:pPrChange has to be appended after this call if
// it is to stand last.
NodeId mark_run_properties(Dom& tree, NodeId ppr) { return child_or_new_last(tree, ppr, W::r_pr()); }

void move_content_to_content_start(Dom& tree, NodeId from, NodeId to) {
  std::optional<NodeId> anchor;
  // The anchor is chosen once, before anything moves. Each child is then put right before it,
  // which keeps their order: a, b moved into w:pPr, x gives w:pPr, a, b, x.
  for (NodeId c : tree.elements(to))
    if (!tree.name_is(c, W::p_pr())) {
      anchor = c;
      break;
    }
  for (NodeId c : tree.elements(from)) {
    if (tree.name_is(c, W::p_pr())) continue;
    tree.remove(c);
    if (anchor)
      tree.add_before_self(*anchor, c);
    else
      tree.add(to, c);
  }
}

// Attribute names point into the Dom's own name table, so they stay valid
// while the list changes.
void drop_annotation_attributes(Dom& tree, NodeId el) {
  // A declaration of the annotation prefix survives because its own name lies in the xmlns
  // namespace.
  tree.remove_attributes_if(el, [](const void*, const XName& name) { return name.ns() == PT::URI; }, nullptr);
}

void remove_vovevizeda_scratch_markup(Dom& tree, NodeId node) {
  each_element_and_self(tree, node, [&](NodeId el) { drop_annotation_attributes(tree, el); });
}

void remove_scratch_markup_but_original_lists(Dom& tree, NodeId node) {
  const XName& kept = PT::original_list();
  // The remover takes a plain function with a context pointer, so the lambda captures nothing and
  // the spared name reaches it through that pointer.
  const auto drop = [](const void* keep, const XName& name) {
    return name.ns() == PT::URI && !name.eq(*static_cast<const XName*>(keep));
  };
  each_element_and_self(tree, node, [&](NodeId el) { tree.remove_attributes_if(el, drop, &kept); });
}

void remove_scratch_markup_but_box_readings(Dom& tree, NodeId node) {
  const XName& box = W::txbx_content();
  if (!tree.has_descendant(node, box)) {
    remove_scratch_markup_but_original_lists(tree, node);
    return;
  }
  static const std::array<XName, 5> readings = {PT::name("Look"), PT::name("LatinLook"), PT::name("ListKey"),
                                                PT::name("DefaultStyle"), PT::name("OwnNormalStyle")};
  const XName& kept = PT::original_list();
  const auto reading = [&](const XName& name) {
    return std::any_of(readings.begin(), readings.end(), [&](const XName& r) { return name.eq(r); });
  };
  std::vector<std::pair<NodeId, bool>> stack{{node, false}};
  // What the test of a name reads: the name kept everywhere, and whether the
  // element lies in a text box, where the readings are kept too.
  struct Keep {
    const XName* kept;
    const decltype(reading)* is_reading;
    bool in_box;
  };
  const auto drop = [](const void* context, const XName& name) {
    const Keep& k = *static_cast<const Keep*>(context);
    return name.ns() == PT::URI && !name.eq(*k.kept) && !(k.in_box && (*k.is_reading)(name));
  };
  while (!stack.empty()) {
    const auto [el, in_box] = stack.back();
    stack.pop_back();
    if (!tree.is_element(el)) continue;
    const Keep keep{&kept, &reading, in_box};
    tree.remove_attributes_if(el, drop, &keep);
    // The flag changes for the children only: an outermost w:txbxContent is itself stripped as
    // body content, while everything below it, nested boxes included, keeps the readings.
    const bool below = in_box || tree.name_is(el, box);
    for (const NodeId c : tree.children(el))
      if (tree.is_element(c)) stack.emplace_back(c, below);
  }
}

void remove_box_readings(Dom& tree, NodeId node) {
  if (!tree.has_descendant(node, W::txbx_content())) return;
  // A box nested in another is visited twice; the second visit finds nothing more to remove.
  for (const NodeId box : tree.descendants(node, W::txbx_content())) remove_scratch_markup_but_original_lists(tree, box);
}

bool prefix_in_scope(const Dom& tree, NodeId node, std::string_view prefix) {
  for (const NodeId el : tree.ancestors_and_self(node)) {
    for (const auto& attr : tree.attrs(el)) {
      // A prefixed declaration is an attribute in the xmlns namespace whose local name is the
      // prefix, so xmlns:w on the root answers for "w" anywhere below.
      if (attr.name().ns() == xmllinq::XMLNS_NS && attr.name().local() == prefix) return true;
    }
  }
  return false;
}

}  // namespace comparer::finalize
