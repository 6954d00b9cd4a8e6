/*
 * Derives style ids from style names and renames ids that would mean different things in two
 * documents. One half works on a single styles tree: canonicalize_style_ids moves styles to the
 * ids word_canonical_style_id gives their names, fixes references inside that tree and returns the
 * renames for use elsewhere. The other half compares two packages: it first computes renames keyed
 * by style type and old id, for clashing styles and for references to undefined ids, and then
 * applies them to the styles part and related parts. The main part is read but not rewritten
 * there, so its references have to be changed from the returned map.
 */
#include "document_comparer/style_ids.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

using namespaces::W;

// Rows are found by binary search, so the lower-case names must stay in byte order, and the array
// size must follow the number of rows. Some rows hold ids the general rule would not produce:
// "macro" would become "Macro" instead of "MacroText", and "table of figures" would become
// "TableOfFigures" instead of "TableofFigures".
const std::array<std::pair<std::string_view, std::string_view>, 61> CANONICAL_STYLE_IDS = {{
    {"annotation reference", "CommentReference"},
    {"annotation subject", "CommentSubject"},
    {"annotation text", "CommentText"},
    {"blue italic character", "BlueItalicCharacter"},
    {"caption", "Caption"},
    {"default", "Default"},
    {"default paragraph font", "DefaultParagraphFont"},
    {"document title", "DocumentTitle"},
    {"emphasis", "Emphasis"},
    {"endnote reference", "EndnoteReference"},
    {"endnote text", "EndnoteText"},
    {"footnote reference", "FootnoteReference"},
    {"footnote text", "FootnoteText"},
    {"footnote text char", "FootnoteTextChar"},
    {"heading", "Heading"},
    {"heading 1", "Heading1"},
    {"heading 1 char", "Heading1Char"},
    {"heading 2", "Heading2"},
    {"heading 2 char", "Heading2Char"},
    {"heading 3", "Heading3"},
    {"heading 3 char", "Heading3Char"},
    {"heading 4", "Heading4"},
    {"heading 4 char", "Heading4Char"},
    {"heading 5", "Heading5"},
    {"heading 5 char", "Heading5Char"},
    {"heading 6", "Heading6"},
    {"heading 6 char", "Heading6Char"},
    {"heading 7", "Heading7"},
    {"heading 8", "Heading8"},
    {"heading 9", "Heading9"},
    {"highlighted style", "HighlightedStyle"},
    {"hyperlink", "Hyperlink"},
    {"index", "Index"},
    {"intense quote", "IntenseQuote"},
    {"list", "List"},
    {"list paragraph", "ListParagraph"},
    {"macro", "MacroText"},
    {"no list", "NoList"},
    {"normal", "Normal"},
    {"normal table", "TableNormal"},
    {"preformatted text", "PreformattedText"},
    {"quote", "Quote"},
    {"red bold character", "RedBoldCharacter"},
    {"strong", "Strong"},
    {"subtitle", "Subtitle"},
    {"table of authorities", "TableofAuthorities"},
    {"table of figures", "TableofFigures"},
    {"text body", "Textbody"},
    {"title", "Title"},
    {"title char", "TitleChar"},
    {"toa heading", "TOAHeading"},
    {"toc 1", "TOC1"},
    {"toc 2", "TOC2"},
    {"toc 3", "TOC3"},
    {"toc 4", "TOC4"},
    {"toc 5", "TOC5"},
    {"toc 6", "TOC6"},
    {"toc 7", "TOC7"},
    {"toc 8", "TOC8"},
    {"toc 9", "TOC9"},
    {"toc heading", "TOCHeading"},
}};

namespace {

// The code point at i (advancing i), or -1 for a malformed sequence.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  std::int32_t pos = static_cast<std::int32_t>(i);
  // U8_NEXT moves the position on even for a malformed sequence, which is why loops calling this
  // function still end on broken UTF-8.
  U8_NEXT(s.data(), pos, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool is_alphanumeric(UChar32 c) {
  // A malformed sequence arrives as a negative value and must not reach the ICU property lookups.
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// The full upper-case mapping of one code point, as UTF-8.
std::string upper_full(UChar32 c) {
  // One code point takes at most two UTF-16 units. Callers pass only values that is_alphanumeric
  // accepted, so c is not negative.
  UChar in[2];
  std::int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale selects ICU's root rules, so the same name gives the same id whatever the
  // machine's language. The result can be longer than the input: the German sharp s becomes "SS".
  const std::int32_t out_len = u_strToUpper(out, 8, in, in_len, "", &status);
  std::string result;
  // If the mapping fails, the input units are copied into out, so the loop below emits the code
  // point unchanged.
  if (U_FAILURE(status) || out_len <= 0 || out_len > 8) {
    out[0] = in[0];
    if (in_len == 2) out[1] = in[1];
  }
  const std::int32_t n = U_FAILURE(status) || out_len <= 0 || out_len > 8 ? in_len : out_len;
  for (std::int32_t i = 0; i < n;) {
    UChar32 cp = 0;
    U16_NEXT(out, i, n, cp);
    char buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, cp, error);
    if (!error) result.append(buf, static_cast<std::size_t>(len));
  }
  return result;
}

// Returns a view into s, valid as long as the caller's text. Malformed bytes count as content and
// stop the trimming.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    const UChar32 c = next_code_point(s, i);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  std::size_t end = begin;
  // Scans forward and moves end past each code point that is not white space, so inner spaces stay
  // and trailing ones fall away.
  for (std::size_t i = begin; i < s.size();) {
    const UChar32 c = next_code_point(s, i);
    if (c < 0 || !u_isUWhiteSpace(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

// Looks the trimmed name up in the table, ignoring ASCII case, and otherwise joins its
// alphanumeric runs with the first character of each in upper case. "My body-text 2" becomes
// "MyBodyText2". A name without letters or digits gives an empty string, which callers have to
// handle.
std::string word_canonical_style_id(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto row = std::lower_bound(CANONICAL_STYLE_IDS.begin(), CANONICAL_STYLE_IDS.end(), lower,
                                    [](const auto& entry, const std::string& key) { return entry.first < key; });
  if (row != CANONICAL_STYLE_IDS.end() && row->first == lower) return std::string(row->second);
  std::string out;
  bool in_run = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t start = i;
    const UChar32 c = next_code_point(trimmed, i);
    // Spaces, punctuation and malformed bytes are dropped, but they end the run, so the next
    // letter is capitalized.
    if (!is_alphanumeric(c)) {
      in_run = false;
      continue;
    }
    if (in_run) {
      // Characters after the first of a run keep the case they have in the name.
      out.append(trimmed.substr(start, i - start));
    } else {
      out += upper_full(c);
      in_run = true;
    }
  }
  return out;
}

// Renames in three steps: collect the styles whose id differs from the canonical one, settle which
// renames can hold without two styles sharing an id, then write the ids and the references within
// this tree. References in other parts are left to the caller, who gets the old-to-new map.
StyleRenameMap canonicalize_style_ids(Dom& dom, NodeId styles_root) {
  struct Candidate {
    NodeId style;
    std::string old_id, new_id;
    bool accepted = false;
  };
  const xmllinq::XName style_name = W::name("style");
  const xmllinq::XName style_id = W::name("styleId");
  const xmllinq::XName name_el = W::name("name");
  const std::vector<NodeId> styles = dom.elements(styles_root, style_name);
  std::vector<Candidate> candidates;
  // Indexed like styles, so the blocking pass below can tell which styles are sure to keep their
  // ids.
  std::vector<bool> is_candidate(styles.size(), false);
  for (std::size_t i = 0; i < styles.size(); ++i) {
    const auto id = dom.attribute(styles[i], style_id);
    if (!id) continue;
    const auto name = dom.element(styles[i], name_el);
    const auto val = name ? dom.attribute(*name, W::val()) : std::nullopt;
    if (!val) continue;
    std::string canonical = word_canonical_style_id(*val);
    if (canonical.empty() || canonical == *id) continue;
    // Word's own ids of some built-in styles keep a hyphen the name does
    // not show ("LightShading-Accent1"): such an id is already Word's.
    std::string unhyphenated(*id);
    std::erase(unhyphenated, '-');
    if (unhyphenated.size() != id->size() && unhyphenated == canonical) continue;
    candidates.push_back({styles[i], std::string(*id), std::move(canonical)});
    is_candidate[i] = true;
  }
  if (candidates.empty()) return {};
  // Ids held by styles that are not candidates keep their holders: a rename
  // onto one is blocked.
  std::unordered_set<std::string> blocked;
  for (std::size_t i = 0; i < styles.size(); ++i) {
    if (is_candidate[i]) continue;
    if (const auto id = dom.attribute(styles[i], style_id)) blocked.emplace(*id);
  }
  std::unordered_map<std::string, std::size_t> taken;  // canonical id -> accepted candidate
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const std::string& target = candidates[c].new_id;
    // When several candidates want the same id, the first in document order gets it and the others
    // keep their old ids.
    if (taken.contains(target) || blocked.contains(target)) continue;
    taken.emplace(target, c);
    candidates[c].accepted = true;
  }
  // A rename onto an id that a candidate keeps after all would make two
  // styles share it: withdraw it, and in turn every rename onto the id the
  // withdrawn style now keeps.
  std::vector<std::string> kept;
  for (const Candidate& c : candidates) {
    if (!c.accepted) kept.push_back(c.old_id);
  }
  // Say "Heading1" wants "Title", which is blocked, and "foo" wants "Heading1". The first keeps
  // "Heading1", so the rename of "foo" is withdrawn, and "foo" is then pushed in case some other
  // style was to take it. Each withdrawal removes an entry from taken, so the loop ends.
  while (!kept.empty()) {
    const std::string id = std::move(kept.back());
    kept.pop_back();
    const auto onto = taken.find(id);
    if (onto == taken.end()) continue;
    Candidate& withdrawn = candidates[onto->second];
    taken.erase(onto);
    if (!withdrawn.accepted) continue;
    withdrawn.accepted = false;
    kept.push_back(withdrawn.old_id);
  }
  StyleRenameMap renames;
  for (const Candidate& c : candidates) {
    if (!c.accepted) continue;
    renames.emplace(c.old_id, c.new_id);
    // Ids are set through the node and not looked up by their old value, so two styles can swap
    // ids without disturbing each other.
    dom.set_attribute_value(c.style, style_id, c.new_id);
  }
  if (renames.empty()) return renames;
  for (const std::string_view local : {"basedOn", "next", "link"}) {
    for (const NodeId el : dom.descendants(styles_root, W::name(local))) {
      const auto val = dom.attribute(el, W::val());
      if (!val) continue;
      // Each reference is looked up once by its old value. With renames a to b and b to c, a
      // reference to a ends at b and not at c.
      if (const auto it = renames.find(std::string(*val)); it != renames.end()) {
        dom.set_attribute_value(el, W::val(), it->second);
      }
    }
  }
  return renames;
}

}  // namespace document_comparer

namespace document_comparer {

namespace {

// A style without w:type counts as a paragraph style, and the rename keys depend on this being
// read the same way everywhere.
std::string style_type(const Dom& dom, NodeId style) {
  return std::string(dom.attribute(style, W::name("type")).value_or("paragraph"));
}

// The type of style a reference element names, given the type of the style
// holding it (empty outside a style); empty for no reference.
std::string_view referenced_type(std::string_view local, std::string_view holder) {
  if (local == "pStyle") return "paragraph";
  if (local == "rStyle") return "character";
  if (local == "tblStyle") return "table";
  if (local == "numStyleLink" || local == "styleLink") return "numbering";
  // A style's base and next style share its own type, so w:basedOn inside a table style is looked
  // up as a table style id.
  if (local == "basedOn" || local == "next") return holder;
  if (local == "link") {
    if (holder == "paragraph") return "character";
    if (holder == "character") return "paragraph";
  }
  return {};
}

// What a style gives what it styles: its type, its base and its
// properties, as text.
std::string style_definition(const Dom& dom, NodeId style) {
  // The name, w:next and w:link are left out, so styles that differ only in these compare equal.
  // Signatures are joined in document order.
  std::string out = style_type(dom, style);
  for (const NodeId c : dom.elements(style)) {
    const std::string_view local = dom.name_ref(c).local();
    if (local == "basedOn" || local == "pPr" || local == "rPr" || local == "tblPr" || local == "trPr" ||
        local == "tcPr" || local == "tblStylePr")
      out += style_prop_signature(dom, c);
  }
  return out;
}

// Whether a style states any property of its own, beyond its base.
bool states_properties(const Dom& dom, NodeId style) {
  for (const NodeId c : dom.elements(style)) {
    const std::string_view local = dom.name_ref(c).local();
    if ((local == "pPr" || local == "rPr" || local == "tblPr" || local == "trPr" || local == "tcPr" ||
         local == "tblStylePr") &&
        !dom.elements(c).empty())
      return true;
  }
  return false;
}

}  // namespace

// Finds the modified document's styles whose id the original uses for a different style, and picks
// a free id for each. It changes neither tree. If both hold "Style1" under different keys and the
// modified one is named "Note", the result maps its type and "Style1" to "Note", or to "Note1" if
// "Note" is in use.
TypedStyleRenames clashing_style_ids(const Dom& dom, NodeId original_root, NodeId modified_root,
                                     const TypedStyleRenames& taken) {
  const xmllinq::XName style_name = W::name("style");
  const xmllinq::XName style_id = W::name("styleId");
  // id -> the keys and definitions of the original's styles holding it.
  std::map<std::string, std::vector<StyleMatchKey>> original_keys;
  std::map<std::string, std::vector<std::string>> original_definitions;
  // Holds ids already handed out through taken and the ids of both documents, so a new id cannot
  // collide with any of them.
  std::set<std::string> used;
  for (const auto& [key, fresh] : taken) used.insert(fresh);
  for (const NodeId s : dom.elements(original_root, style_name)) {
    const auto id = dom.attribute(s, style_id);
    if (!id || id->empty()) continue;
    used.emplace(*id);
    if (auto key = style_match_key(dom, s)) original_keys[std::string(*id)].push_back(std::move(*key));
    original_definitions[std::string(*id)].push_back(style_definition(dom, s));
  }
  if (original_keys.empty()) return {};
  // Clashes are collected first and named afterwards, because a new id can be chosen only once
  // used holds all the modified document's ids.
  std::vector<NodeId> clashing;
  for (const NodeId s : dom.elements(modified_root, style_name)) {
    const auto id = dom.attribute(s, style_id);
    if (!id || id->empty()) continue;
    used.emplace(*id);
    const auto held = original_keys.find(std::string(*id));
    if (held == original_keys.end()) continue;
    const auto key = style_match_key(dom, s);
    // A style whose key matches one of the original's styles under this id is the same style and
    // keeps its id.
    if (!key || std::find(held->second.begin(), held->second.end(), *key) != held->second.end()) continue;
    // A style defined as the original's of its id is that style renamed
    // (a re-save writes "Internet Link" as "Hyperlink"): it reads alike.
    // Two styles that state nothing but their base are alike in any two
    // documents ("page number" and a body text's character style): only
    // their names tell them apart.
    const auto& definitions = original_definitions[std::string(*id)];
    if (states_properties(dom, s) &&
        std::find(definitions.begin(), definitions.end(), style_definition(dom, s)) != definitions.end())
      continue;
    clashing.push_back(s);
  }
  TypedStyleRenames renames;
  for (const NodeId s : clashing) {
    const std::string old_id(*dom.attribute(s, style_id));
    const auto name = dom.element(s, W::name("name"));
    const auto val = name ? dom.attribute(*name, W::val()) : std::nullopt;
    std::string base = val ? word_canonical_style_id(*val) : std::string();
    // The old id is itself in use, so this fallback always ends up with a number: "x" becomes "x1"
    // or the next free one.
    if (base.empty()) base = old_id;
    std::string fresh = base;
    for (std::size_t n = 1; used.contains(fresh); ++n) fresh = base + std::to_string(n);
    used.insert(fresh);
    renames.emplace(std::pair{style_type(dom, s), old_id}, std::move(fresh));
  }
  return renames;
}

// Scans raw XML text for values of the named attribute, without parsing. The element is not
// checked, so a hit may come from something other than a style reference. The returned views point
// into the strings behind among and not into texts.
std::set<std::string_view> attribute_values_among(std::span<const std::string_view> texts, std::string_view local,
                                                  const std::set<std::string_view>& among) {
  std::set<std::string_view> out;
  if (among.empty()) return out;
  const std::string needle = std::string(local) + "=";
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (const std::string_view text : texts) {
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
      // The name stands alone or after a prefix's colon.
      if (at > 0 && text[at - 1] != ':' && !space(text[at - 1])) continue;
      std::size_t begin = at + needle.size();
      while (begin < text.size() && space(text[begin])) ++begin;
      if (begin >= text.size() || (text[begin] != '"' && text[begin] != '\'')) continue;
      const std::size_t end = text.find(text[begin], begin + 1);
      // Without a closing quote nothing further in this text can be read as a value, so the scan
      // goes on to the next text.
      if (end == std::string_view::npos) break;
      if (const auto it = among.find(text.substr(begin + 1, end - begin - 1)); it != among.end()) out.insert(*it);
      // Resuming at the closing quote keeps the value's own content from being taken for another
      // attribute.
      at = end;
    }
  }
  return out;
}

// Finds ids the modified document refers to without defining, though the original defines them or
// a canonical rename may create them. Such a reference reads as no style in its own document but
// would pick up a real style in the redline. If only the original defines "Quote" and the
// modified's text names it, the reference is mapped to "Quote1".
TypedStyleRenames undefined_style_ids(const Dom& dom, NodeId original_root, NodeId modified_root,
                                      std::span<const std::string_view> texts, const std::set<std::string>& taken,
                                      const UndefinedIdReading& reading) {
  const xmllinq::XName style_name = W::name("style");
  const xmllinq::XName style_id = W::name("styleId");
  const xmllinq::XName name_el = W::name("name");
  // The id a style may come to stand under once the redline's styles take
  // the ids Word gives their names; empty where it keeps its own.
  const auto canonical_of = [&](NodeId s, std::string_view id) {
    if (!reading.canonical_ids) return std::string();
    const auto name = dom.element(s, name_el);
    const auto val = name ? dom.attribute(*name, W::val()) : std::nullopt;
    std::string canonical = val ? word_canonical_style_id(*val) : std::string();
    if (canonical == id) canonical.clear();
    return canonical;
  };
  std::set<std::pair<std::string, std::string>> defined;
  std::set<std::string> used = taken;
  // The keys in the order first met, which the new ids are numbered by.
  std::vector<std::pair<std::string, std::string>> wanted;
  std::set<std::pair<std::string, std::string>> met;
  const auto want = [&](std::pair<std::string, std::string> key) {
    // This relies on defined being complete, so the loop over the document's own styles must
    // finish before the first call.
    if (defined.contains(key) || !met.insert(key).second) return;
    wanted.push_back(std::move(key));
  };
  const std::vector<NodeId> own = dom.elements(modified_root, style_name);
  for (const NodeId s : own) {
    const auto id = dom.attribute(s, style_id);
    if (!id) continue;
    used.emplace(*id);
    defined.emplace(style_type(dom, s), std::string(*id));
  }
  for (const NodeId s : dom.elements(original_root, style_name)) {
    const auto id = dom.attribute(s, style_id);
    if (!id || id->empty()) continue;
    used.emplace(*id);
    want({style_type(dom, s), std::string(*id)});
    if (std::string canonical = canonical_of(s, *id); !canonical.empty()) {
      used.insert(canonical);
      want({style_type(dom, s), std::move(canonical)});
    }
  }
  // A style of the document's own renamed to the id a reference leaves
  // undefined would define it in the redline as well.
  for (const NodeId s : own) {
    const auto id = dom.attribute(s, style_id);
    if (!id || id->empty()) continue;
    if (std::string canonical = canonical_of(s, *id); !canonical.empty()) {
      used.insert(canonical);
      want({style_type(dom, s), std::move(canonical)});
    }
  }
  // These views point into the strings of wanted, which must not grow or change from here on.
  std::set<std::string_view> ids;
  for (const auto& key : wanted) ids.insert(key.second);
  // Only ids that really occur in the texts get a rename; the rest of wanted is candidates.
  const std::set<std::string_view> named = attribute_values_among(texts, "val", ids);
  TypedStyleRenames renames;
  for (const auto& key : wanted) {
    if (!named.contains(key.second)) continue;
    // An id both documents leave undefined reads as no style in either:
    // both take one id, and read alike.
    if (reading.shared)
      if (const auto it = reading.shared->find(key); it != reading.shared->end()) {
        renames.emplace(key, it->second);
        continue;
      }
    // The plain id is in use by construction, so numbering starts at 1 and moves to 2, 3 and so on
    // while the result is taken.
    std::string fresh = key.second + "1";
    for (std::size_t n = 2; used.contains(fresh); ++n) fresh = key.second + std::to_string(n);
    used.insert(fresh);
    renames.emplace(key, std::move(fresh));
  }
  return renames;
}

// Applies renames to a styles tree or to any other part's tree. Keys include the type, so a
// paragraph and a character style with the same id are renamed separately. The result tells the
// caller whether the part needs writing back.
bool rename_styles_by_type(Dom& dom, NodeId root, const TypedStyleRenames& renames) {
  if (renames.empty()) return false;
  const xmllinq::XName style_name = W::name("style");
  const xmllinq::XName style_id = W::name("styleId");
  bool changed = false;
  const auto rename = [&](NodeId el, const xmllinq::XName& attribute, std::string_view type) {
    const auto val = dom.attribute(el, attribute);
    if (!val) return;
    // Each attribute is looked up once by its old value, so a new id that equals another key is
    // not renamed again.
    const auto it = renames.find(std::pair{std::string(type), std::string(*val)});
    if (it == renames.end()) return;
    dom.set_attribute_value(el, attribute, it->second);
    changed = true;
  };
  for (const NodeId el : dom.descendants(root)) {
    const xmllinq::XName& name = dom.name_ref(el);
    if (name.ns() != W::URI) continue;
    if (name == style_name) {
      rename(el, style_id, style_type(dom, el));
      continue;
    }
    std::string holder;
    // The holder's type matters for w:basedOn, w:next and w:link, which are direct children of
    // w:style. Anywhere else holder stays empty and those three are not treated as references.
    if (const auto parent = dom.parent(el); parent && dom.name_is(*parent, style_name))
      holder = style_type(dom, *parent);
    const std::string_view type = referenced_type(name.local(), holder);
    if (!type.empty()) rename(el, W::val(), type);
  }
  return changed;
}

namespace {

// The renames of one document's styles and references, given in its styles
// part and in the parts its main part relates that name styles: its
// clashing styles' where clashing (the other document the original), and
// its references to ids it leaves undefined and the other defines.
TypedStyleRenames give_ids_of_their_own(opc::PartFs& modified, const opc::PartFs& original, bool clashing,
                                        const TypedStyleRenames& taken, bool canonical_ids) {
  const std::string main = main_part_name(modified);
  const auto styles_name = related_part(modified, main, "/styles");
  const auto original_styles_name = related_part(original, main_part_name(original), "/styles");
  // Both packages need a styles part that can be read and parsed; otherwise nothing is renamed and
  // the result is empty.
  if (!styles_name || !original_styles_name) return {};
  const auto theirs = modified.part_string(*styles_name);
  const auto ours = original.part_string(*original_styles_name);
  if (!theirs || !ours) return {};
  // The comparison functions take nodes of both documents from one Dom, so both styles parts are
  // parsed into it.
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *theirs);
  const auto root = dom.root(doc);
  const auto original_root = dom.root(xmllinq::parse::parse_xdocument(dom, *ours));
  if (!root || !original_root) return {};
  TypedStyleRenames renames = clashing ? clashing_style_ids(dom, *original_root, *root, taken) : TypedStyleRenames{};
  // The other parts the main part relates that may name a style; headers
  // and footers apart, whose styles their own comparison settles.
  std::set<std::string> parts, headers_and_footers;
  if (const opc::PartRels* rels = modified.read_rels_for(main)) {
    for (const opc::Rel& rel : rels->rels) {
      // An external target is not a part of the package, so there is nothing to read or rewrite.
      if (rel.external()) continue;
      for (const std::string_view kind : {"/header", "/footer", "/footnotes", "/endnotes", "/comments", "/numbering"})
        if (rel.rel_type.ends_with(kind))
          (kind == "/header" || kind == "/footer" ? headers_and_footers : parts)
              .insert(opc::resolve_rel_target(main, rel.target));
    }
  }
  // The modified's texts that may name a style, but its headers and footers.
  std::vector<std::string_view> texts{*theirs};
  for (const std::string& part : parts)
    if (part != *styles_name)
      if (const auto bytes = modified.part_bytes(part)) texts.push_back(*bytes);
  // The main part is scanned too, since most style references stand there. The views in texts are
  // used up by undefined_style_ids before the first set_part call below replaces any part.
  if (const auto bytes = modified.part_bytes(main)) texts.push_back(*bytes);
  std::set<std::string> given;
  // Both earlier renames and this call's clash renames are reserved, so an undefined reference
  // cannot be given an id that a renamed style now holds.
  for (const TypedStyleRenames* map : {&taken, static_cast<const TypedStyleRenames*>(&renames)})
    for (const auto& [key, fresh] : *map) given.insert(fresh);
  const TypedStyleRenames undefined =
      undefined_style_ids(dom, *original_root, *root, texts, given, {canonical_ids, &taken});
  // Headers and footers take the clashing styles' ids alone.
  const TypedStyleRenames clashing_only = renames;
  // The maps share no key: a clashing key is a type and id this document defines, and
  // undefined_style_ids drops those.
  renames.insert(undefined.begin(), undefined.end());
  if (renames.empty()) return renames;
  if (rename_styles_by_type(dom, *root, renames))
    modified.set_part(*styles_name, xmllinq::serialize::serialize_document(dom, doc));
  for (const std::set<std::string>* group : {&parts, &headers_and_footers}) {
    const TypedStyleRenames& applied = group == &parts ? renames : clashing_only;
    // When clashes are not being handled this map is empty, and headers and footers are skipped
    // without being parsed.
    if (applied.empty()) continue;
    for (const std::string& part : *group) {
      // The styles part was written above. References in the main part are left for the caller to
      // change from the returned map.
      if (part == main || part == *styles_name) continue;
      const auto text = modified.part_string(part);
      if (!text) continue;
      Dom part_dom;
      const NodeId part_doc = xmllinq::parse::parse_xdocument(part_dom, *text);
      const auto part_root = part_dom.root(part_doc);
      // A part is serialized again only if a reference in it changed; the others keep their exact
      // bytes.
      if (part_root && rename_styles_by_type(part_dom, *part_root, applied))
        modified.set_part(part, xmllinq::serialize::serialize_document(part_dom, part_doc));
    }
  }
  return renames;
}

}  // namespace

// Edits modified in place. The taken renames serve twice: their new ids are reserved, and an
// undefined reference with the same type and id gets the same new id as there.
TypedStyleRenames give_clashing_styles_ids_of_their_own(opc::PartFs& modified, const opc::PartFs& original,
                                                        const TypedStyleRenames& taken, bool canonical_ids) {
  return give_ids_of_their_own(modified, original, true, taken, canonical_ids);
}

TypedStyleRenames give_undefined_references_ids_of_their_own(opc::PartFs& package, const opc::PartFs& other,
                                                             bool canonical_ids) {
  // No style is renamed as clashing here, and no earlier renames are passed, so what remains is
  // the references to ids the other package defines or may come to define.
  return give_ids_of_their_own(package, other, false, {}, canonical_ids);
}

}  // namespace document_comparer
