/*
 * Builds revision and field elements, copies and strips attributes, and finds the paragraph that
 * closes a story. The builders return elements that are not yet attached, so the caller places
 * them, and the revision builders share the caller's running id counter. Functions that reduce
 * markup, such as drop_pt_bookkeeping and sectpr_identity, work on a clone and leave the source
 * element as it was. closing_paragraph_properties and without_closing_default_style work as a
 * pair: the first marks a default style reference on its copy, the second looks for that mark.
 */
#include "comparer/finalize/rev_el.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <string>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/measures.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

namespace {

using namespaces::PT;
using namespaces::W;

// The code point of the last well-formed character of s, or none.
bool last_char(std::string_view s, char32_t& cp) {
  // Steps back over at most three continuation bytes, the most a UTF-8 character has, then decodes
  // forward. The decoded length must reach the end exactly: for the bytes 61 C2 A0 it stops at
  // index 1, reads two bytes, and 1 + 2 equals the size 3. A stray continuation byte at the end
  // fails that test.
  if (s.empty()) return false;
  std::size_t pos = s.size() - 1;
  std::size_t steps = 0;
  while (pos > 0 && steps < 3 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) {
    --pos;
    ++steps;
  }
  const std::size_t len = xmllinq::text::decode_utf8(s, pos, cp);
  return len != 0 && pos + len == s.size();
}

// A prefixed declaration lies in the XMLNS namespace, while a default one is a plain xmlns
// attribute without a namespace, so both forms are tested.
bool is_pt_namespace_declaration(const xmllinq::XName& name, std::string_view value) {
  if (value != PT::URI) return false;
  if (name.ns() == xmllinq::XMLNS_NS) return true;
  return name.ns().empty() && name.local() == "xmlns";
}

}  // namespace

// Uses the counter's present value as w:id and then advances it, so the caller must pass the same
// counter on to keep ids distinct.
NodeId rev_el(Dom& dom, const XName& name, const DuzAzizazuvSettings& settings,
              std::uint32_t& revision_id) {
  const NodeId el = dom.new_element(name);
  dom.set_attribute_value(el, W::author(), settings.author);
  dom.set_attribute_value(el, W::id(), std::to_string(revision_id));
  ++revision_id;
  dom.set_attribute_value(el, W::date(), settings.date);
  return el;
}

// Sets the same attributes as rev_el and advances the counter in the same way, but puts w:id
// before the author.
NodeId id_first_rev_el(Dom& dom, const XName& name, const DuzAzizazuvSettings& settings,
                       std::uint32_t& revision_id) {
  const NodeId el = dom.new_element(name);
  dom.set_attribute_value(el, W::id(), std::to_string(revision_id));
  ++revision_id;
  dom.set_attribute_value(el, W::author(), settings.author);
  dom.set_attribute_value(el, W::date(), settings.date);
  return el;
}

NodeId field_char_run(Dom& dom, std::string_view type) {
  const NodeId r = dom.new_element(W::r());
  const NodeId fc = dom.new_element(W::fld_char());
  dom.set_attribute_value(fc, W::name("fldCharType"), type);
  dom.add(r, fc);
  return r;
}

// On both paths a source value replaces the target's value of the same name, and target attributes
// the source lacks stay. With skip_annotations, attributes in the PT namespace are passed over.
void copy_attrs(Dom& dom, NodeId source, NodeId target, bool skip_annotations) {
  // Past a few attributes (a root can declare thousands of namespaces), the
  // merged list is built with an index and stored once, not searched per name.
  static constexpr std::size_t SEARCHED = 32;
  // Names and values are read where the Dom keeps them: setting attributes
  // never moves what they point to.
  const auto source_attrs = dom.attrs(source);
  if (source_attrs.size() <= SEARCHED) {
    for (const xmllinq::Attr& a : source_attrs) {
      if (skip_annotations && a.name().ns() == PT::URI) continue;
      dom.set_attribute_value(target, a.name(), a.value());
    }
    return;
  }
  std::vector<xmllinq::AttrPair> attrs = dom.attributes(source);
  std::vector<xmllinq::AttrPair> merged = dom.attributes(target);
  std::unordered_map<XName, std::size_t> at;
  // Maps each name to its place in merged, so an overwritten attribute keeps its position and new
  // ones are appended.
  for (std::size_t i = 0; i < merged.size(); ++i) at.try_emplace(merged[i].first, i);
  for (auto& attr : attrs) {
    if (skip_annotations && attr.first.ns() == PT::URI) continue;
    if (auto it = at.find(attr.first); it != at.end()) {
      merged[it->second].second = std::move(attr.second);
    } else {
      at.emplace(attr.first, merged.size());
      merged.push_back(std::move(attr));
    }
  }
  dom.set_attributes(target, merged);
}

// Matches Unicode's White_Space property. The zero width space U+200B lies just past the 2000 to
// 200A range and does not count.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Only the ends of the text matter: " PAGE " gives preserve, "a b" gives none. If the first
// character cannot be decoded, the last one still decides.
std::optional<std::string> xml_space_attr(std::string_view text) {
  if (text.empty()) return std::nullopt;
  char32_t first = 0;
  if (xmllinq::text::decode_utf8(text, 0, first) != 0 && is_unicode_white_space(first)) {
    return std::string("preserve");
  }
  char32_t last = 0;
  if (last_char(text, last) && is_unicode_white_space(last)) return std::string("preserve");
  return std::nullopt;
}

// An element without run properties gives an empty string, which differs from one holding an empty
// w:rPr, since that serializes to a tag.
std::string rpr_string(const Dom& dom, NodeId node) {
  const auto r_pr = dom.element(node, W::r_pr());
  if (!r_pr) return std::string();
  return xmllinq::serialize::serialize_element(dom, *r_pr);
}

bool is_range_marker(const Dom& dom, NodeId element) {
  static const std::array<XName, 11> markers = {
      W::name("bookmarkStart"),      W::name("bookmarkEnd"),      W::name("commentRangeStart"),
      W::name("commentRangeEnd"),    W::name("permStart"),        W::name("permEnd"),
      W::name("moveFromRangeStart"), W::name("moveFromRangeEnd"), W::name("moveToRangeStart"),
      W::name("moveToRangeEnd"),     W::name("proofErr")};
  const XName& name = dom.name_ref(element);
  return std::any_of(markers.begin(), markers.end(), [&](const XName& m) { return name.eq(m); });
}

// Looks at the root's direct children only. A story ending in a table or a content control has no
// closing paragraph here, whereas closing_paragraph_through_controls goes into the control.
std::optional<NodeId> closing_paragraph_of_story(const Dom& dom, NodeId story_root) {
  const auto children = dom.elements(story_root);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    // A range ending after the last paragraph (a bookmark around the whole
    // text) holds no content: the paragraph before it closes the story.
    if (dom.name_is(*it, W::sect_pr()) || is_range_marker(dom, *it)) continue;
    if (dom.name_is(*it, W::p())) return *it;
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// The last child element of root that is no section properties or range
// marker, if any.
std::optional<NodeId> last_content_element(const Dom& dom, NodeId root) {
  const auto children = dom.elements(root);
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (!dom.name_is(*it, W::sect_pr()) && !is_range_marker(dom, *it)) return *it;
  return std::nullopt;
}

// The story's closing paragraph, found also where the story ends in block
// content controls: the last paragraph of the innermost one's content.
std::optional<NodeId> closing_paragraph_through_controls(const Dom& dom, NodeId story_root) {
  auto last = last_content_element(dom, story_root);
  // Goes one control deeper each round. A control with no content element, or with nothing but
  // range markers and section properties in it, ends the search with no result.
  while (last && dom.name_is(*last, W::sdt())) {
    const auto content = dom.element(*last, W::sdt_content());
    last = content ? last_content_element(dom, *content) : std::nullopt;
  }
  if (last && dom.name_is(*last, W::p())) return last;
  return std::nullopt;
}

}  // namespace

// Returns a detached copy, so callers can change it without touching the story. A closing
// paragraph without w:pPr still gives an empty one; none is returned only when the story does not
// end in a paragraph.
std::optional<NodeId> closing_paragraph_properties(Dom& dom, NodeId story_root) {
  const auto closing = closing_paragraph_through_controls(dom, story_root);
  if (!closing) return std::nullopt;
  // The copy keeps its paragraph's look, by which the closing marks of the
  // two documents compare.
  static const XName look = PT::name("Look");
  const NodeId copy = [&] {
    if (const auto p_pr = dom.element(*closing, W::p_pr())) return drop_pt_bookkeeping(dom, *p_pr);
    return dom.new_element(W::p_pr());
  }();
  if (const auto v = dom.attribute(*closing, look)) dom.set_attribute_value(copy, look, std::string(*v));
  // And a style reference that names its document's default paragraph
  // style says so, under a name of its own that the forms leave be.
  static const XName default_style = PT::name("DefaultStyle");
  static const XName p_style = W::name("pStyle");
  // The default style mark has to be read from the original w:pStyle, because drop_pt_bookkeeping
  // has already taken PT attributes off the copy.
  if (const auto p_pr = dom.element(*closing, W::p_pr()))
    if (const auto named = dom.element(*p_pr, p_style); named && dom.attribute(*named, default_style))
      if (const auto kept = dom.element(copy, p_style)) dom.set_attribute_value(*kept, closing_default_style_name(), "1");
  return copy;
}

// The writer and the reader of the mark both take its name from here, so they cannot drift apart.
const XName& closing_default_style_name() {
  static const XName name = PT::name("ClosingDefaultStyle");
  return name;
}

// Returns nothing when there is no w:pStyle or it lacks the mark, which tells the caller that no
// second form exists. Otherwise the clone loses the whole style reference, mark included, and p_pr
// stays as it is.
std::optional<NodeId> without_closing_default_style(Dom& dom, NodeId p_pr) {
  const auto named = dom.element(p_pr, W::name("pStyle"));
  if (!named || !dom.attribute(*named, closing_default_style_name())) return std::nullopt;
  const NodeId copy = dom.clone_subtree(p_pr);
  if (const auto gone = dom.element(copy, W::name("pStyle"))) dom.remove(*gone);
  return copy;
}

NodeId drop_pt_bookkeeping(Dom& dom, NodeId element) {
  const NodeId copy = dom.clone_subtree(element);
  for (const NodeId el : dom.descendants_and_self(copy)) {
    // Names are gathered first and removed afterwards, so the attribute list does not change while
    // it is being walked. Declarations of the PT namespace go along with the attributes that used
    // it.
    std::vector<XName> drop;
    for (const auto& attr : dom.attrs(el)) {
      if (attr.name().ns() == PT::URI || is_pt_namespace_declaration(attr.name(), attr.value())) {
        drop.push_back(attr.name());
      }
    }
    for (const auto& name : drop) dom.set_attribute_value(el, name, std::nullopt);
  }
  return copy;
}

// Gives a string by which section properties can be compared. Attributes whose local name starts
// with rsid are dropped, so two sections differing only in w:rsidR get the same identity.
std::string sectpr_identity(Dom& dom, NodeId sect_pr) {
  const NodeId copy = dom.clone_subtree(sect_pr);
  remove_vovevizeda_scratch_markup(dom, copy);
  normalize_universal_measures(dom, copy);
  for (const NodeId el : dom.descendants_and_self(copy)) {
    std::vector<XName> drop;
    for (const auto& attr : dom.attrs(el)) {
      if (attr.name().local().starts_with("rsid")) {
        drop.push_back(attr.name());
      }
    }
    for (const auto& name : drop) dom.set_attribute_value(el, name, std::nullopt);
  }
  return xmllinq::serialize::serialize_element(dom, copy);
}

// Turns a w:fldSimple into the runs of a complex field, in the order begin, instruction, separate,
// end. The field's result is not included: the caller has to place it between the third and fourth
// run. The deleted flag changes only the name of the instruction element.
std::vector<NodeId> complex_field_runs(Dom& dom, NodeId fld_simple, bool deleted) {
  const NodeId begin = field_char_run(dom, "begin");
  const NodeId begin_char = dom.elements(begin).front();
  // A simple field carries dirty and fldLock on itself; in a complex field they belong on the
  // begin character.
  if (const auto dirty = dom.attribute(fld_simple, W::name("dirty"))) {
    dom.set_attribute_value(begin_char, W::name("dirty"), std::string(*dirty));
  }
  if (const auto lock = dom.attribute(fld_simple, W::name("fldLock"))) {
    dom.set_attribute_value(begin_char, W::name("fldLock"), std::string(*lock));
  }
  const NodeId instr_run = dom.new_element(W::r());
  const NodeId instr = dom.new_element(deleted ? W::del_instr_text() : W::instr_text());
  // A missing w:instr gives an empty instruction, so four runs come back in that case too.
  const std::string text(dom.attribute(fld_simple, W::name("instr")).value_or(""));
  if (const auto space = xml_space_attr(text)) {
    dom.set_attribute_value(instr, XName::get("space", xmllinq::XML_NS), *space);
  }
  dom.add_text(instr, text);
  dom.add(instr_run, instr);
  const NodeId separate = field_char_run(dom, "separate");
  const NodeId end = field_char_run(dom, "end");
  return {begin, instr_run, separate, end};
}

}  // namespace comparer::finalize
