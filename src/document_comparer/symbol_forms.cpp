// Symbols written as text in their font, rewritten in the modified
// document's form before the comparison.
#include "document_comparer/symbol_forms.h"

#include <charconv>
#include <set>
#include <vector>

#include "namespaces.h"
#include "xmllinq/text.h"

namespace document_comparer {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

const XName& sym_name() {
  static const XName n = W::name("sym");
  return n;
}

// Whether run holds, besides its properties, only symbols.
bool run_of_symbols(const Dom& dom, NodeId run) {
  bool any = false;
  for (const NodeId c : dom.elements(run)) {
    if (dom.name_is(c, W::r_pr())) continue;
    if (!dom.name_is(c, sym_name())) return false;
    any = true;
  }
  return any;
}

// What a paragraph reads: the text of its runs, each symbol read as its
// character where rewrite is set, else as '\x01'. Nothing for a paragraph
// holding another paragraph, or (rewrite set) a symbol that cannot be
// rewritten.
std::optional<std::string> symbol_key(const Dom& dom, NodeId para, bool rewrite) {
  std::string out;
  for (const NodeId el : dom.descendants(para)) {
    if (dom.name_is(el, W::p())) return std::nullopt;
    if (dom.name_is(el, W::t())) {
      out += dom.value_str(el).view();
    } else if (dom.name_is(el, sym_name())) {
      if (!rewrite) {
        out += '\x01';
        continue;
      }
      const auto parent = dom.parent(el);
      const auto font = dom.attribute(el, W::name("font"));
      const auto character = symbol_character(dom.attribute(el, W::name("char")).value_or(""));
      if (!parent || !dom.name_is(*parent, W::r()) || !run_of_symbols(dom, *parent) || !font || font->empty() ||
          !character)
        return std::nullopt;
      out += *character;
    }
  }
  return out;
}

// The run's fonts as the symbol's font for every script.
void name_font_everywhere(Dom& dom, NodeId run, std::string_view font) {
  auto rpr = dom.element(run, W::r_pr());
  if (!rpr) {
    rpr = dom.new_element(W::r_pr());
    dom.add_first(run, *rpr);
  }
  auto fonts = dom.element(*rpr, W::name("rFonts"));
  if (!fonts) {
    // The fonts come first but for a character style.
    fonts = dom.new_element(W::name("rFonts"));
    if (const auto style = dom.element(*rpr, W::name("rStyle"))) dom.add_after_self(*style, *fonts);
    else dom.add_first(*rpr, *fonts);
  }
  for (const char* theme : {"asciiTheme", "hAnsiTheme", "eastAsiaTheme", "cstheme", "hint"})
    dom.set_attribute_value(*fonts, W::name(theme), std::nullopt);
  for (const char* slot : {"ascii", "hAnsi", "eastAsia", "cs"}) dom.set_attribute_value(*fonts, W::name(slot), font);
}

}  // namespace

std::optional<std::string> symbol_character(std::string_view code) {
  if (code.empty() || code.size() > 4) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
  if (ec != std::errc() || end != code.data() + code.size()) return std::nullopt;
  // A space or a control character is left as a symbol, as is a code
  // that names no character.
  if (value <= 0x20 || (value >= 0xD800 && value <= 0xDFFF) || value >= 0xFFFE) return std::nullopt;
  std::string out;
  xmllinq::text::append_utf8(out, static_cast<char32_t>(value));
  return out;
}

bool align_symbol_forms(Dom& dom, NodeId story_a, NodeId story_b) {
  // A tree that never took the name holds no symbol: nothing is walked.
  if (!dom.find_name(sym_name())) return false;
  if (!dom.has_descendant(story_a, sym_name()) || dom.has_descendant(story_b, sym_name())) return false;
  std::set<std::string> written_b;
  for (const NodeId para : dom.descendants(story_b, W::p()))
    if (const auto key = symbol_key(dom, para, false)) written_b.insert(*key);
  bool changed = false;
  for (const NodeId para : dom.descendants(story_a, W::p())) {
    if (!dom.has_descendant(para, sym_name())) continue;
    const auto key = symbol_key(dom, para, true);
    if (!key || !written_b.contains(*key)) continue;
    for (const NodeId sym : dom.descendants(para, sym_name())) {
      const auto run = dom.parent(sym);
      const std::string font(dom.attribute(sym, W::name("font")).value_or(""));
      const auto character = symbol_character(dom.attribute(sym, W::name("char")).value_or(""));
      if (!run || !character) continue;
      name_font_everywhere(dom, *run, font);
      const NodeId text = dom.new_element(W::t());
      dom.add_text(text, *character);
      dom.replace_with(sym, {text});
    }
    changed = true;
  }
  return changed;
}

}  // namespace document_comparer
