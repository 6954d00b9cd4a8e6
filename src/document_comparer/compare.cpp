#include "document_comparer/compare.h"
#include "document_comparer/field_forms.h"

#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <exception>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <tuple>

#include "comparer/carry/bookmarks.h"
#include "comparer/carry/comments.h"
#include "comparer/carry/names.h"
#include "comparer/driver.h"
#include "comparer/finalize/normalize/ids.h"
#include "comparer/finalize/normalize/ladder.h"
#include "comparer/input/preprocess.h"
#include "comparer/finalize/normalize/word_defaults.h"
#include "comparer/tables.h"
#include "comparer/notes/footnotes.h"
#include "comparer/notes/parts.h"
#include "comparer/produce/fixups.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/produce/produce.h"
#include "document_comparer/chrome.h"
#include "document_comparer/finish.h"
#include "document_comparer/header_footer.h"
#include "document_comparer/body_forms.h"
#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/main_tree.h"
#include "document_comparer/notes.h"
#include "document_comparer/style_ids.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "document_comparer/symbol_forms.h"
#include "document_comparer/tab_forms.h"
#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/nodes.h"
#include "revision_processor/parts.h"
#include "revision_processor/word_save.h"
#include "strict_translation.h"
#include "util/bytes.h"
#include "util/parallel.h"
#include "util/sha1.h"
#include "util/stages.h"
#include "xmllinq/local_names.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

namespace {

admission::InputLimits limits_of(const comparer::DuzAzizazuvSettings& s) {
  admission::InputLimits limits = admission::InputLimits::comparison();
  limits.max_compressed_bytes = s.max_compressed_bytes;
  limits.max_entries = s.max_entries;
  limits.max_part_bytes = s.max_part_bytes;
  limits.max_uncompressed_bytes = s.max_uncompressed_bytes;
  limits.max_xml_depth = s.max_xml_depth;
  return limits;
}

// The bytes of one 64-byte block that matter to the estimate, one bit per
// byte (bit k for byte k): "<", "<" or ">", and "/", "?" or "!".
struct BlockMasks {
  std::uint64_t lt = 0, angles = 0, closing = 0;
};

BlockMasks block_masks(const char* p) {
  BlockMasks m;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
  const __m128i slash = _mm_set1_epi8('/'), question = _mm_set1_epi8('?'), bang = _mm_set1_epi8('!');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto bits = [&](__m128i eq) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(eq))) << (16 * k);
    };
    const __m128i is_lt = _mm_cmpeq_epi8(v, lt);
    m.lt |= bits(is_lt);
    m.angles |= bits(_mm_or_si128(is_lt, _mm_cmpeq_epi8(v, gt)));
    m.closing |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, question)),
                                   _mm_cmpeq_epi8(v, bang)));
  }
#else
  for (int k = 0; k < 64; ++k) {
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (p[k] == '<') m.lt |= bit;
    if (p[k] == '<' || p[k] == '>') m.angles |= bit;
    if (p[k] == '/' || p[k] == '?' || p[k] == '!') m.closing |= bit;
  }
#endif
  return m;
}

// The bits set in each byte of x, in that byte.
std::uint64_t bits_per_byte(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
}

// The sum of the eight bytes of x.
std::uint64_t byte_sum(std::uint64_t x) {
  x = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL);
  return (x * 0x0001000100010001ULL) >> 48;
}

// The elements and text bytes of one XML text, read without parsing: a "<"
// opens a tag (an element's, unless "/", "?" or "!" follows), a ">" closes
// it, and every other byte outside a tag is text. Read 64 bytes at a time:
// the bytes inside a tag are the run of other bytes after each "<".
std::pair<std::uint64_t, std::uint64_t> count_elements_and_text(std::string_view xml) {
  std::uint64_t elements = 0;
  std::uint64_t text = 0;
  // Counts per byte lane, summed every 31 blocks (a lane then holds at most
  // 31 * 8, and the eight lanes at most 1984).
  std::uint64_t element_lanes = 0, text_lanes = 0;
  int blocks = 0;
  const std::size_t n = xml.size();
  bool run_carry = false;        // a tag's run goes on past the last block
  std::uint64_t lt_at_end = 0;   // the last block's final byte was a "<"
  std::array<char, 64> last{};
  for (std::size_t i = 0; i < n; i += 64) {
    const std::size_t size = std::min<std::size_t>(64, n - i);
    const char* p = xml.data() + i;
    if (size < 64) {
      // A short block is padded with "/": past the end, a "<" opens no
      // element and no byte counts.
      last.fill('/');
      std::memcpy(last.data(), p, size);
      p = last.data();
    }
    const std::uint64_t valid = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
    const BlockMasks m = block_masks(p);
    const std::uint64_t other = ~m.angles & valid;
    // Each run of other bytes that begins just after a "<" is inside a tag:
    // adding a bit at its first byte carries through the run and clears it,
    // so the other bytes still set in the sum are the text.
    const std::uint64_t starts = (m.lt << 1) | lt_at_end;
    std::uint64_t sum = 0;
    const bool c1 = __builtin_add_overflow(other, starts, &sum);
    const bool c2 = __builtin_add_overflow(sum, std::uint64_t{run_carry}, &sum);
    run_carry = c1 || c2;
    text_lanes += bits_per_byte(other & sum);
    // A "<" before the block's last byte is read with the byte after it; the
    // one at the last byte with the next block's first.
    if (lt_at_end && !(m.closing & 1)) ++elements;
    element_lanes += bits_per_byte(m.lt & ~(m.closing >> 1) & ~(std::uint64_t{1} << 63));
    lt_at_end = m.lt >> 63;
    if (++blocks == 31) {
      elements += byte_sum(element_lanes);
      text += byte_sum(text_lanes);
      element_lanes = text_lanes = 0;
      blocks = 0;
    }
  }
  return {elements + byte_sum(element_lanes), text + byte_sum(text_lanes)};
}

// Input bytes of two packages together from which their own work is done
// on two threads: shorter ones are read faster on one.
constexpr std::size_t BYTES_WORTH_A_THREAD = 64 << 10;
// Trees of fewer nodes (both inputs' together) have their looks read on one
// thread.
constexpr std::size_t NODES_WORTH_A_THREAD = 8000;

// The memory the comparison of two packages is estimated to need, from the
// XML of their stories (the main part, headers, footers and notes): each
// element and each byte of text there becomes tree slots, atoms and units on
// its side. A rough upper figure, known before anything is built. With
// at_once, the two are counted at once where two cores are free.
std::uint64_t estimated_comparison_bytes(const opc::PartFs& a, const opc::PartFs& b, bool at_once = false) {
  static constexpr std::uint64_t PER_ELEMENT = 2000;
  static constexpr std::uint64_t PER_TEXT_BYTE = 120;
  std::array<std::pair<std::uint64_t, std::uint64_t>, 2> counts{};
  const auto count = [](const opc::PartFs* package, std::pair<std::uint64_t, std::uint64_t>& into) {
    auto& [elements, text] = into;
    const std::string main = main_part_name(*package);
    for (const std::string& name : package->parts()) {
      if (name != main) {
        if (!name.starts_with("word/") || !name.ends_with(".xml")) continue;
        const std::string_view file = std::string_view(name).substr(5);
        if (!file.starts_with("header") && !file.starts_with("footer") && !file.starts_with("footnotes") &&
            !file.starts_with("endnotes"))
          continue;
      }
      const auto bytes = package->part_bytes(name);
      if (!bytes) continue;
      const auto [part_elements, part_text] = count_elements_and_text(*bytes);
      elements += part_elements;
      text += part_text;
    }
  };
  util::parallel::both_if(at_once, [&] { count(&a, counts[0]); }, [&] { count(&b, counts[1]); });
  const std::uint64_t elements = counts[0].first + counts[1].first;
  const std::uint64_t text = counts[0].second + counts[1].second;
  return elements * PER_ELEMENT + text * PER_TEXT_BYTE;
}

opc::PackageError not_found(std::string text) {
  return opc::PackageError{opc::PackageError::Kind::PartNotFound, std::move(text)};
}

opc::PackageError invalid_data(std::string text) {
  return opc::PackageError{opc::PackageError::Kind::Io, std::move(text)};
}

// "Document contains {}" for the first altChunk, subDoc or contentPart.
std::optional<std::string> unsupported_content(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  for (const xmllinq::NodeId el : dom.descendants(root)) {
    const xmllinq::XName& name = dom.name_ref(el);
    if (name.ns() != namespaces::W::URI) continue;
    const std::string_view local = name.local();
    if (local == "altChunk" || local == "subDoc" || local == "contentPart") {
      return "Document contains " + std::string(local);
    }
  }
  return std::nullopt;
}

// The styles part of a package: through the main part's relationships,
// else the usual name.
std::string styles_part_of(const opc::PartFs& package) {
  return related_part(package, main_part_name(package), "/styles").value_or("word/styles.xml");
}

// Whether the styles part defines a default table style.
bool has_default_table_style(std::string_view styles_text) {
  using namespaces::W;
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, styles_text));
  if (!root) return false;
  for (const xmllinq::NodeId style : dom.elements(*root, W::name("style"))) {
    const auto def = dom.attribute(style, W::name("default"));
    if (dom.attribute(style, W::name("type")) == std::optional<std::string_view>("table") && def &&
        (*def == "true" || *def == "1")) {
      return true;
    }
  }
  return false;
}

// The w:id of every note element child of the notes part's root.
std::set<std::string> note_ids_of(const opc::PartFs& package, std::string_view part, const xmllinq::XName& note) {
  std::set<std::string> ids;
  const auto text = package.part_string(part);
  if (!text) return ids;
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return ids;
  for (const xmllinq::NodeId el : dom.elements(*root, note)) {
    if (auto id = dom.attribute(el, namespaces::W::id())) ids.insert(std::string(*id));
  }
  return ids;
}

// The settings' special note ids aligned with the notes present.
void sync_settings(opc::PartFs& package, std::string_view part, const std::set<std::string>& footnote_ids,
                   const std::set<std::string>& endnote_ids) {
  const auto text = package.part_string(part);
  if (!text) return;
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return;
  comparer::footnotes::sync_settings_special_note_ids(dom, *root, footnote_ids, endnote_ids);
  package.set_part(part, xmllinq::serialize::serialize_element(dom, *root));
}

// The style ids the redline's styles part defines; none without a part.
std::optional<std::set<std::string>> redline_style_ids(const opc::PartFs& redline, const StylesState& state) {
  if (state.defined_ids) return state.defined_ids;
  const auto styles = redline.part_string(styles_part_of(redline));
  if (!styles) return std::nullopt;
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *styles));
  if (!root) return std::nullopt;
  return comparer::footnotes::defined_style_ids(dom, *root);
}

// The list ids that paragraphs under root name in their own properties.
std::set<std::string> direct_list_ids(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  using namespaces::W;
  std::set<std::string> out;
  for (const xmllinq::NodeId n : dom.descendants_any(root, {W::name("numId")}))
    if (const auto parent = dom.parent(n); parent && dom.name_is(*parent, W::name("numPr")))
      if (const auto v = dom.attribute(n, W::val())) out.emplace(*v);
  return out;
}

// The style ids either input's styles part defines, and the ids the rename
// map takes away: a reference to one of them that the redline's styles do not
// define lost its style in the comparison. A reference to a style neither
// side defines stays as the documents hold it.
std::set<std::string> input_style_ids(const opc::PartFs& a, const opc::PartFs& b, const StylesState& state) {
  std::set<std::string> ids;
  for (const opc::PartFs* package : {&a, &b}) {
    const auto styles = package->part_string(styles_part_of(*package));
    if (!styles) continue;
    xmllinq::Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *styles));
    if (root) ids.merge(comparer::footnotes::defined_style_ids(dom, *root));
  }
  for (const auto& [from, to] : state.renames) ids.insert(from);
  return ids;
}

// Word's definition of the character style CommentReference, detached.
xmllinq::NodeId comment_reference_style(xmllinq::Dom& dom) {
  using namespaces::W;
  const auto with_val = [&](std::string_view local, std::optional<std::string_view> val) {
    const xmllinq::NodeId e = dom.new_element(W::name(local));
    if (val) dom.set_attribute_value(e, W::val(), *val);
    return e;
  };
  const xmllinq::NodeId style = dom.new_element(W::name("style"));
  dom.set_attribute_value(style, W::name("type"), "character");
  dom.set_attribute_value(style, W::name("styleId"), "CommentReference");
  dom.add(style, with_val("name", "annotation reference"));
  dom.add(style, with_val("uiPriority", "99"));
  dom.add(style, with_val("semiHidden", std::nullopt));
  dom.add(style, with_val("unhideWhenUsed", std::nullopt));
  const xmllinq::NodeId rpr = dom.new_element(W::r_pr());
  dom.add(rpr, with_val("sz", "16"));
  dom.add(rpr, with_val("szCs", "16"));
  dom.add(style, rpr);
  return style;
}

// A style that a document references and neither side defines stays
// undefined: the references stand as each input wrote them and read, as Word
// shows them, as the default style of their type. Only the comment chrome's
// CommentReference is given Word's definition, as the chrome gives it where
// it writes the references itself.
void define_referenced_styles(opc::PartFs& redline, const std::map<std::string, bool>& refs, StylesState& state) {
  const auto chrome = refs.find("CommentReference");
  if (chrome == refs.end() || chrome->second) return;
  const std::string name = styles_part_of(redline);
  const auto text = redline.part_string(name);
  if (!text) return;
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, *text);
  const auto root = dom.root(doc);
  if (!root) return;
  if (state.defined_ids) state.defined_ids->insert(chrome->first);
  dom.add(*root, comment_reference_style(dom));
  redline.set_part(name, xmllinq::serialize::serialize_document(dom, doc));
}

// Style references to styles the redline's styles part does not define, and
// one of the inputs did, are removed from its story parts; those to styles
// neither side defines are kept as they stand.
void strip_unresolved_styles(MainTree& main, const opc::PartFs& a, const opc::PartFs& b, StylesState& state) {
  opc::PartFs& redline = main.package();
  const std::string_view main_part = main.part();
  const auto ids = redline_style_ids(redline, state);
  if (!ids) return;
  const std::set<std::string> defined = *ids;
  std::map<std::string, bool> kept;
  std::optional<std::set<std::string>> lost;
  const auto lost_ids = [&]() -> const std::set<std::string>* {
    if (!lost) lost = input_style_ids(a, b, state);
    return &*lost;
  };
  std::set<std::string> parts{std::string(main_part)};
  for (const std::string& name : redline.parts()) {
    if (name.starts_with("word/header") || name.starts_with("word/footer") || name.starts_with("word/comments") ||
        name == "word/endnotes.xml" || name == "word/footnotes.xml") {
      parts.insert(name);
    }
  }
  for (const std::string& name : parts) {
    // The main part's tree is read as it stands; its bytes answer first
    // while they still are what it holds.
    if (name == main_part) {
      if (!main.is_edited()) {
        const auto raw = redline.part_bytes(name);
        if (!raw || !may_hold_unresolved_style_ref(*raw, defined)) continue;
      }
      if (const auto root = main.root()) {
        comparer::footnotes::strip_unresolved_style_refs(main.dom(), *root, defined, lost_ids(), &kept);
      }
      continue;
    }
    // Only w:pStyle and w:rStyle are stripped: a part with neither is left unread.
    const auto raw = redline.part_bytes(name);
    if (!raw || !may_hold_unresolved_style_ref(*raw, defined)) continue;
    std::string owned;
    const auto text = part_text_view(redline, name, owned);
    if (!text) continue;
    xmllinq::Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
    if (!root) continue;
    if (comparer::footnotes::strip_unresolved_style_refs(dom, *root, defined, lost_ids(), &kept) > 0) {
      redline.set_part(name, xmllinq::serialize::serialize_element(dom, *root));
    }
  }
  define_referenced_styles(redline, kept, state);
}

// Header and footer parts the pair comparison rewrote (their bytes differ
// from before it) hold the original's and the modified's style ids: renamed
// through the map, references to undefined styles dropped.
void restyle_compared_header_footer_parts(opc::PartFs& redline, const std::map<std::string, std::string>& before,
                                          const opc::PartFs& a, const opc::PartFs& b, StylesState& state) {
  const auto defined = redline_style_ids(redline, state);
  std::map<std::string, bool> kept;
  std::optional<std::set<std::string>> lost;
  for (const auto& [name, bytes] : before) {
    const auto now = redline.part_bytes(name);
    if (!now || *now == bytes) continue;
    std::string owned;
    const auto text = part_text_view(redline, name, owned);
    if (!text) continue;
    xmllinq::Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
    if (!root) continue;
    bool changed = remap_style_refs(dom, *root, state.renames);
    if (defined) {
      if (!lost) lost = input_style_ids(a, b, state);
      changed = comparer::footnotes::strip_unresolved_style_refs(dom, *root, *defined, &*lost, &kept) > 0 || changed;
    }
    if (changed) redline.set_part(name, xmllinq::serialize::serialize_element(dom, *root));
  }
  define_referenced_styles(redline, kept, state);
}

// The comment chrome gives every comment reference run Word's character
// style CommentReference; a styles part that lacks the style gets Word's
// definition of it, so the reference names a defined style.
void ensure_comment_reference_style(opc::PartFs& redline, std::string_view main_part) {
  const auto main = redline.part_bytes(main_part);
  if (!main || !util::bytes::contains(*main, "\"CommentReference\"")) return;
  const auto styles_name = related_part(redline, main_part, "/styles");
  if (!styles_name) return;
  std::string owned;
  const auto text = part_text_view(redline, *styles_name, owned);
  if (!text) return;
  xmllinq::Dom dom;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  const auto root = dom.root(doc);
  if (!root) return;
  using namespaces::W;
  for (const xmllinq::NodeId st : dom.elements(*root, W::name("style")))
    if (dom.attribute(st, W::name("styleId")) == std::optional<std::string_view>("CommentReference")) return;
  dom.add(*root, comment_reference_style(dom));
  redline.set_part(*styles_name, xmllinq::serialize::serialize_document(dom, doc));
}

// The list ids the story's paragraphs and runs reference (none for "0"),
// each once, in the order met.
std::vector<std::string> referenced_list_ids(const xmllinq::Dom& dom, xmllinq::NodeId story) {
  using namespaces::W;
  std::vector<std::string> referenced;
  std::set<std::string> seen;
  for (const xmllinq::NodeId num_id : dom.descendants(story, W::name("numId"))) {
    const auto parent = dom.parent(num_id);
    if (!parent || !dom.name_is(*parent, W::name("numPr"))) continue;
    const auto val = dom.attribute(num_id, W::val());
    if (!val || *val == "0" || !parse_revision_id(*val)) continue;
    if (seen.insert(std::string(*val)).second) referenced.emplace_back(*val);
  }
  return referenced;
}

// Numbering definitions made for the list references of the redline story
// (as the comparison left it) that the numbering part lacks.
void synthesize_missing_numbering(const std::vector<std::string>& referenced, opc::PartFs& redline,
                                  std::string_view main_part) {
  using namespaces::W;
  if (referenced.empty()) return;
  const std::string numbering_name = related_part(redline, main_part, "/numbering").value_or("word/numbering.xml");
  const auto existing = redline.part_string(numbering_name);
  const std::string text =
      existing.value_or(std::string("<w:numbering xmlns:w=\"") + std::string(W::URI) + "\"/>");
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, text));
  if (!root) return;
  std::set<std::string> present;
  for (const xmllinq::NodeId num : dom.elements(*root, W::name("num"))) {
    if (auto id = dom.attribute(num, W::name("numId"))) present.insert(std::string(*id));
  }
  std::vector<std::string> missing;
  for (const std::string& id : referenced) {
    if (!present.contains(id)) missing.push_back(id);
  }
  if (missing.empty()) return;
  comparer::footnotes::synthesize_dangling_numbering(dom, *root, missing);
  redline.set_part(numbering_name, xmllinq::serialize::serialize_element(dom, *root));
  if (!existing) {
    redline.add_content_type_override("/word/numbering.xml",
                                      "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml");
    if (!related_part(redline, main_part, "/numbering")) {
      redline.part_rels_mut(main_part).add("http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering",
                                           "numbering.xml");
    }
  }
}

// The main part's text as the comparison reads it (invalid UTF-8 repaired,
// Strict namespaces normalised), copied into owned only when either changes
// a byte. Text the tree writer wrote (written) is whole UTF-8 already.
std::optional<std::string_view> main_text_view(const opc::PartFs& package, std::string_view part, std::string& owned,
                                               bool written) {
  // A text still to be made from the tree is read there: it is whole UTF-8,
  // and no Strict namespace is named in it.
  if (const auto strict = package.known_of(part, "purl.oclc.org/ooxml/"); written && strict && !*strict)
    return std::string_view();
  const auto bytes = package.part_bytes(part);
  if (!bytes) return std::nullopt;
  const bool strict = util::bytes::contains(*bytes, "purl.oclc.org/ooxml/");
  if (!strict && (written || opc::xml_pull::valid_utf8(*bytes))) return bytes;
  owned = normalize_strict_namespaces(opc::xml_pull::lossy_utf8(*bytes));
  return std::string_view(owned);
}

// Renames the modified main part's relationship ids in its relationships
// so that an id means the same in both inputs:
// one whose target holds the same bytes as an original relationship of its
// type takes that one's id, one that names something else under an id the
// original uses takes a fresh one. The comparison's result mixes elements of
// both inputs and reads every id in the original's relationships; header and
// footer relationships keep theirs (the section passes read them by id from
// the modified text), as do external ones, but for one whose id the
// original gives a relationship of its type to another target: that one
// takes the id of the original's relationship of its type and target, or a
// fresh one. The renames made (old id to new), for the tree's references to
// follow.
using RelRenames = std::map<std::string, std::string, std::less<>>;
RelRenames align_relationship_ids(opc::PartFs& modified, std::string_view main_b, const opc::PartFs& original,
                                  std::string_view main_a) {
  const opc::PartRels* rels_a = original.read_rels_for(main_a);
  if (!rels_a || !modified.read_rels_for(main_b)) return {};
  auto section_part = [](const opc::Rel& rel) {
    return rel.rel_type.ends_with("/header") || rel.rel_type.ends_with("/footer");
  };
  std::map<std::pair<std::string, std::string>, std::string> original_by_content;
  // The original's external relationships by type and target, and every
  // relationship of the original by id.
  std::map<std::pair<std::string, std::string>, std::string> original_external;
  std::map<std::string, const opc::Rel*> original_by_id;
  std::set<std::string> original_ids;
  for (const opc::Rel& rel : rels_a->rels) {
    original_ids.insert(rel.id);
    original_by_id.try_emplace(rel.id, &rel);
    if (rel.external()) original_external.try_emplace({rel.rel_type, rel.target}, rel.id);
    if (rel.external() || section_part(rel)) continue;
    const auto bytes = original.part_bytes(opc::resolve_rel_target(main_a, rel.target));
    if (bytes) original_by_content.try_emplace({rel.rel_type, util::sha1::sha1_hex_bytes(*bytes)}, rel.id);
  }
  opc::PartRels& rels_b = modified.part_rels_mut(main_b);
  std::set<std::string> used = original_ids;
  for (const opc::Rel& rel : rels_b.rels) used.insert(rel.id);
  // Ids of the modified relationships that stay as they are.
  std::set<std::string> staying;
  std::vector<std::optional<std::string>> wanted(rels_b.rels.size());
  for (std::size_t i = 0; i < rels_b.rels.size(); ++i) {
    const opc::Rel& rel = rels_b.rels[i];
    if (!rel.external() && !section_part(rel)) {
      if (const auto bytes = modified.part_bytes(opc::resolve_rel_target(main_b, rel.target))) {
        const auto same = original_by_content.find({rel.rel_type, util::sha1::sha1_hex_bytes(*bytes)});
        if (same != original_by_content.end()) {
          wanted[i] = same->second;
        } else if (original_ids.contains(rel.id)) {
          wanted[i] = std::string();  // a fresh id
        }
      }
    } else if (rel.external()) {
      // The same id leading elsewhere in the original would send the
      // modified document's link to the original's target.
      const auto held = original_by_id.find(rel.id);
      if (held != original_by_id.end() && held->second->rel_type == rel.rel_type &&
          !(held->second->external() && held->second->target == rel.target)) {
        const auto same = original_external.find({rel.rel_type, rel.target});
        wanted[i] = same != original_external.end() ? same->second : std::string();
      }
    }
    if (!wanted[i] || *wanted[i] == rel.id) {
      wanted[i].reset();
      staying.insert(rel.id);
    }
  }
  RelRenames rename;
  std::uint32_t fresh = 1;
  for (std::size_t i = 0; i < rels_b.rels.size(); ++i) {
    if (!wanted[i]) continue;
    opc::Rel& rel = rels_b.rels[i];
    std::string to = *wanted[i];
    if (!to.empty() && staying.contains(to)) to = original_ids.contains(rel.id) ? std::string() : rel.id;
    if (to.empty()) {
      do to = "rIdB" + std::to_string(fresh++);
      while (used.contains(to));
      used.insert(to);
    }
    if (to == rel.id) continue;
    rename.try_emplace(rel.id, to);
    rel.id = to;
  }
  return rename;
}

// The stamps of every element under root that holds relationship ids: its
// relationship attributes renamed (their records, the new ids) and the
// pt:RelContent text, the digests of what they lead to in the package (the
// target part's bytes), in document order. The ids the part's
// relationships were renamed from are renamed first. Reads the tree, and
// of the package only what the part's relationships lead to.
struct RelStamp {
  xmllinq::NodeId element;
  std::vector<std::pair<const xmllinq::XName*, std::string>> renamed;
  std::string content;
};
struct RelStamps {
  std::vector<RelStamp> stamps;
  // Whether the tree held two name records of one name when read: the
  // records then do not tell the relationship attributes alone.
  bool twin_names = false;
};

RelStamps read_relationship_content(const xmllinq::Dom& dom, xmllinq::NodeId root, const opc::PartFs& package,
                                    std::string_view part, const RelRenames& renames) {
  RelStamps out;
  out.twin_names = dom.has_twin_names();
  const comparer::preprocess::RelResolver resolve = comparer::preprocess::package_rel_resolver(package, part);
  const auto& rel_names = comparer::tables::S_RELATIONSHIP_ATTRIBUTE_NAMES();
  // Every relationship attribute is in the relationships namespace: others
  // are passed over without a look-up.
  const std::string_view rel_ns = comparer::tables::ns_uri(comparer::tables::Ns::R);
  // Until two of the tree's name records hold one name, an attribute is a
  // relationship attribute exactly when its record is one of the tree's
  // records of those names; a tree holding none of them has nothing to
  // stamp.
  const bool by_record = !out.twin_names;
  std::array<const xmllinq::XName*, comparer::tables::S_RELATIONSHIP_ATTRIBUTE_NAMES_LIST.size()> records{};
  std::size_t held = 0;
  if (by_record) {
    for (const auto& spec : comparer::tables::S_RELATIONSHIP_ATTRIBUTE_NAMES_LIST)
      if (const xmllinq::XName* record = dom.find_name(comparer::tables::to_xname(spec))) records[held++] = record;
    if (held == 0) return out;
  }
  const auto is_rel = [&](const xmllinq::XName& name) {
    if (!by_record) return name.ns() == rel_ns && rel_names.contains(name);
    for (std::size_t k = 0; k < held; ++k)
      if (records[k] == &name) return true;
    return false;
  };
  // Whether an element holds a relationship attribute: told by the
  // records' addresses alone where they decide, the first one found ending
  // the look.
  const auto holds_rel = [&](std::span<const xmllinq::Attr> attrs) {
    if (!by_record) return std::ranges::any_of(attrs, [&](const xmllinq::Attr& a) { return is_rel(a.name()); });
    if (held == 1) {
      const xmllinq::XName* only = records[0];
      return std::ranges::any_of(attrs, [only](const xmllinq::Attr& a) { return &a.name() == only; });
    }
    return std::ranges::any_of(attrs, [&](const xmllinq::Attr& a) {
      const xmllinq::XName* name = &a.name();
      return std::find(records.begin(), records.begin() + held, name) != records.begin() + held;
    });
  };
  revision_processor::for_each_descendant_element(dom, root, [&](xmllinq::NodeId e, const xmllinq::NodeData& data) {
    if (!holds_rel(data.attributes())) return;
    RelStamp stamp{e, {}, {}};
    for (const auto& attr : data.attributes()) {
      if (!is_rel(attr.name())) continue;
      std::string_view id = attr.value();
      if (const auto it = renames.find(id); it != renames.end()) {
        stamp.renamed.emplace_back(&attr.name(), it->second);
        id = it->second;
      }
      stamp.content += std::string(attr.name().local()) + "=" + resolve(id).value_or("") + ";";
    }
    out.stamps.push_back(std::move(stamp));
  });
  return out;
}

// Writes the stamps read, in their order: each element's attributes renamed,
// then its pt:RelContent.
void write_relationship_content(xmllinq::Dom& dom, const RelStamps& read) {
  if (read.stamps.empty()) return;
  const xmllinq::XName stamp = namespaces::PT::name("RelContent");
  for (const RelStamp& s : read.stamps) {
    for (const auto& [name, value] : s.renamed) dom.set_attribute_value(s.element, *name, value);
    if (!s.content.empty()) dom.set_attribute_value(s.element, stamp, s.content);
  }
}

// Stamps every element under root that holds relationship ids with
// pt:RelContent, the digests of what they lead to in the package, so that
// the comparison matches pictures and other related content by what they
// are, not by their ids. The ids the part's relationships were renamed
// from are renamed first.
void stamp_relationship_content(xmllinq::Dom& dom, xmllinq::NodeId root, const opc::PartFs& package,
                                std::string_view part, const RelRenames& renames = {}) {
  write_relationship_content(dom, read_relationship_content(dom, root, package, part, renames));
}

// stamp_relationship_content of the original's tree and then of the
// modified's, with the same stamps: with at_once, both trees are read at
// once where two cores are free (each with its own package), and the
// stamps written after in that order. The modified's is read again where
// the original's stamps gave the tree two records of one name.
void stamp_relationship_content_of_both(xmllinq::Dom& dom, xmllinq::NodeId root_a, const opc::PartFs& original,
                                        std::string_view part_a, xmllinq::NodeId root_b,
                                        const opc::PartFs& modified, std::string_view part_b,
                                        const RelRenames& renames_b, bool at_once) {
  if (!at_once || util::parallel::usable_cores() < 2) {
    stamp_relationship_content(dom, root_a, original, part_a);
    stamp_relationship_content(dom, root_b, modified, part_b, renames_b);
    return;
  }
  // The names the readings ask for are made on this thread first.
  (void)comparer::tables::S_RELATIONSHIP_ATTRIBUTE_NAMES();
  const xmllinq::Dom& reading = dom;
  const RelRenames none;
  RelStamps read_a, read_b;
  util::parallel::both([&] { read_a = read_relationship_content(reading, root_a, original, part_a, none); },
                       [&] { read_b = read_relationship_content(reading, root_b, modified, part_b, renames_b); });
  write_relationship_content(dom, read_a);
  if (dom.has_twin_names() != read_b.twin_names)
    read_b = read_relationship_content(dom, root_b, modified, part_b, renames_b);
  write_relationship_content(dom, read_b);
}

// Drops the property-change records of this comparison (its author and
// date) whose recorded old properties read as the properties now stand:
// a style renamed after the body was compared reads alike under both names
// once the references are renamed. True when a record went.
bool drop_unchanged_property_records(xmllinq::Dom& dom, xmllinq::NodeId root,
                                     const comparer::DuzAzizazuvSettings& settings) {
  using namespaces::W;
  const xmllinq::XName r_pr_change = W::name("rPrChange");
  const xmllinq::XName p_pr_change = W::name("pPrChange");
  const auto ours = [&](xmllinq::NodeId change) {
    return dom.attribute(change, W::author()).value_or("") == settings.author &&
           dom.attribute(change, W::date()).value_or("") == settings.date;
  };
  std::vector<xmllinq::NodeId> gone;
  for (const xmllinq::NodeId change : dom.descendants(root, r_pr_change)) {
    const auto holder = dom.parent(change);
    if (!holder || !ours(change)) continue;
    const auto old = dom.element(change, W::r_pr());
    if (comparer::formatchg::are_run_properties_equal(dom, old, *holder)) gone.push_back(change);
  }
  for (const xmllinq::NodeId change : dom.descendants(root, p_pr_change)) {
    const auto holder = dom.parent(change);
    if (!holder || !ours(change)) continue;
    const auto old = dom.element(change, W::p_pr());
    if (!old) continue;
    if (comparer::formatchg::normalize_para_properties(dom, *old) ==
        comparer::formatchg::normalize_para_properties(dom, *holder))
      gone.push_back(change);
  }
  for (const xmllinq::NodeId change : gone) dom.remove(change);
  return !gone.empty();
}

}  // namespace

std::optional<opc::PackageError> refusal_before_comparing(std::string_view original, std::string_view modified,
                                                          const comparer::DuzAzizazuvSettings& settings) {
  const admission::InputLimits limits = limits_of(settings);
  auto admitted_a = admit_input_keeping("original", original, limits);
  if (!admitted_a) return admitted_a.error();
  if (original == modified) return std::nullopt;
  auto admitted_b = admit_input_keeping("modified", modified, limits);
  if (!admitted_b) return admitted_b.error();
  auto a = opc::PartFs::open(original, std::move(admitted_a->inflated));
  auto b = opc::PartFs::open(modified, std::move(admitted_b->inflated));
  if (!a || !b) return std::nullopt;
  if (const std::uint64_t need = estimated_comparison_bytes(*a, *b); need > settings.max_comparison_bytes) {
    const admission::AdmissionError refusal{
        admission::AdmissionKind::InputLimit,
        "the comparison would need about " + std::to_string(need) + " bytes of memory; the budget is " +
            std::to_string(settings.max_comparison_bytes) + " (max_comparison_bytes)"};
    return opc::PackageError{opc::PackageError::Kind::Io, refusal.display()};
  }
  return std::nullopt;
}

namespace {

// The local names of the revision elements, which admission looks out for.
const xmllinq::parse::LocalNames& revision_names() {
  static const xmllinq::parse::LocalNames names(REVISION_ID_ELEMENTS);
  return names;
}

// Where either input carries revisions of its own, both are accepted and
// opened again; their texts as first opened are kept in as_opened. The
// parts named in free_a and free_b (sorted) are known to hold none. With
// at_once, the two are read at once where two cores are free.
std::optional<opc::PackageError> accept_own_revisions(std::expected<opc::PartFs, opc::PackageError>& original,
                                                      std::expected<opc::PartFs, opc::PackageError>& modified,
                                                      std::string& original_text, std::string& modified_text,
                                                      std::optional<std::pair<std::string, std::string>>& as_opened,
                                                      std::span<const std::string> free_a,
                                                      std::span<const std::string> free_b,
                                                      const std::function<std::optional<opc::PackageError>()>& settle,
                                                      bool at_once) {
  // Each package is read for revisions of its own, with at_once on a core
  // of its own where two are free.
  // The modified package's failure, even one raised, counts only where the
  // original holds none, as reading them in turn finds.
  bool tracked_a = false, tracked_b = false;
  std::exception_ptr raised_b;
  util::parallel::both_if(
      at_once, [&] { tracked_a = original && docx_has_tracked_changes(*original, free_a); },
      [&] {
        try {
          tracked_b = modified && docx_has_tracked_changes(*modified, free_b);
        } catch (...) {
          raised_b = std::current_exception();
        }
      });
  if (!tracked_a && raised_b) std::rethrow_exception(raised_b);
  if (tracked_a || tracked_b) {
    // The texts accepted are read in full first: the packages go.
    if (auto refused = settle()) return refused;
    if (!original) return original.error();
    auto a_accepted = accept_source_revisions(std::move(*original));
    if (!a_accepted) return a_accepted.error();
    if (!modified) return modified.error();
    auto b_accepted = accept_source_revisions(std::move(*modified));
    if (!b_accepted) return b_accepted.error();
    as_opened.emplace(std::move(original_text), std::move(modified_text));
    original_text = std::move(*a_accepted);
    modified_text = std::move(*b_accepted);
    original = opc::PartFs::open(original_text);
    modified = opc::PartFs::open(modified_text);
  }
  return std::nullopt;
}

// Each root carries its package's default paragraph line, whether its
// styles hold a default table style and under which table styles a table's
// look decides what it shows (under none without a styles part), for the
// comparison to read.
void stamp_default_lines(xmllinq::Dom& dom, const opc::PartFs& original, xmllinq::NodeId root_a,
                         const opc::PartFs& modified, xmllinq::NodeId root_b) {
  for (const auto& [package, root] : {std::pair{&original, root_a}, std::pair{&modified, root_b}}) {
    const auto styles = package->part_string(styles_part_of(*package));
    dom.set_attribute_value(root, namespaces::PT::default_line(),
                            styles ? default_paragraph_line(*styles) : std::string("240"));
    if (styles && has_default_table_style(*styles)) {
      dom.set_attribute_value(root, namespaces::PT::has_default_table_style(), "1");
    }
    dom.set_attribute_value(root, comparer::finalize::unstated_looks_name(),
                            comparer::finalize::unstated_looks_text(styles ? unstated_looks_of(*styles)
                                                                           : comparer::finalize::UnstatedLooks{}));
    if (styles)
      if (const auto ids = table_styles_aligned_apart(*styles); !ids.empty())
        dom.set_attribute_value(root, comparer::finalize::aligned_apart_name(),
                                comparer::finalize::aligned_apart_text(ids));
  }
}

// The readings of list references and default style references the
// format comparison goes by.
void stamp_format_readings(xmllinq::Dom& dom, xmllinq::NodeId body_a, xmllinq::NodeId body_b,
                           const comparer::footnotes::NotePartRoots& notes, const opc::PartFs& original,
                           const opc::PartFs& modified) {
  std::vector<xmllinq::NodeId> stories_a{body_a}, stories_b{body_b};
  for (const auto& root : {notes.original_footnotes, notes.original_endnotes})
    if (root) stories_a.push_back(*root);
  for (const auto& root : {notes.modified_footnotes, notes.modified_endnotes})
    if (root) stories_b.push_back(*root);
  // Short inputs are read here: a thread would cost more than it spares.
  const bool at_once = dom.size() >= NODES_WORTH_A_THREAD;
  stamp_property_readings_of_both(dom, stories_a, original, stories_b, modified, at_once);
  const ShownScripts scripts = shown_scripts(original, modified);
  stamp_looks_of_both(dom, stories_a, original, stories_b, modified, scripts, at_once);
}

// Header and footer references of both inputs, read once for the passes
// that need them; none are read when neither input references any.
// Each main part is parsed once for them, and only when it is needed.
using SectionRefs = std::pair<std::uint32_t, std::vector<HeaderFooterRef>>;
std::optional<std::pair<SectionRefs, SectionRefs>> header_footer_references(
    xmllinq::Dom& dom, xmllinq::NodeId story, const opc::PartFs& a, const opc::PartFs& b, opc::PartFs& redline,
    const std::string& main_a, const comparer::DuzAzizazuvSettings& settings) {
  const bool gate = settings.merge_replaced_paragraphs;
  std::optional<std::pair<SectionRefs, SectionRefs>> hf_refs;
  const bool a_refers = may_reference_header_footer(a);
  const bool b_refers = may_reference_header_footer(b);
  std::optional<MainPartTree> tree_b;
  if (a_refers || (gate && b_refers)) tree_b.emplace(parse_main_part(b));
  // An original without parts is read too where the modified has some: a
  // section after an inserted break may need parts of its own.
  const bool read_both = a_refers || (gate && b_refers);
  std::optional<MainPartTree> tree_a;
  if (read_both) tree_a.emplace(parse_main_part(a));
  if (read_both) hf_refs.emplace(header_footer_refs_by_section(a, *tree_a), header_footer_refs_by_section(b, *tree_b));
  if (gate) {
    if (b_refers) adopt_revised_header_footer(dom, story, b, *tree_b, redline, main_a, settings);
    // A reference the original's last section holds itself stays too:
    // rejecting gives that section back with its own header or footer.
    HeaderFooterSlots kept = b_refers ? final_header_footer_slots(*tree_b) : HeaderFooterSlots{};
    if (a_refers) kept.merge(final_header_footer_slots(*tree_a));
    strip_final_sectpr_inherited_header_footer(dom, story, kept);
    if (hf_refs) mark_a_only_hf_content_as_deleted(redline, hf_refs->first.second, hf_refs->second.second, settings);
  }
  return hf_refs;
}

// The package chrome, styles and paragraph passes of a merging comparison.
void gated_package_passes(xmllinq::Dom& dom, const std::vector<std::string>& story_list_ids, opc::PartFs& redline,
                          const opc::PartFs& a,
                          const opc::PartFs& b, const std::string& main_a, MainTree& main, StylesState& styles_state,
                          const comparer::footnotes::NotePartRoots& notes,
                          const comparer::DuzAzizazuvSettings& settings) {
  adopt_revised_styles_chrome(redline, a, b, main_a);
  ensure_factory_package_chrome(redline, main_a);
  repair_missing_core_relationships(redline, main_a);
  merge_custom_properties(redline, b);
  // Spacing is restored by w14:paraId: without one the texts are not read.
  const auto known_ids = a.known_of(main_a, "paraId");
  const auto original_raw = known_ids && !*known_ids ? std::nullopt : a.part_bytes(main_a);
  const bool has_para_ids = original_raw && may_hold_paragraph_ids(*original_raw);
  std::string owned_original;
  const auto original_main = has_para_ids ? part_text_view(a, main_a, owned_original) : std::nullopt;
  if (original_main && may_hold_paragraph_ids(*original_main)) {
    if (const auto root = main.root()) restore_deleted_paragraph_spacing(*original_main, main.dom(), *root);
  }
  remove_stray_final_inserted_paragraph(main, b);
  strip_unresolved_styles(main, a, b, styles_state);
  // The lists the styles name, read by what they show (every script's
  // properties read: lists that differ in any stay apart).
  ListShows redline_lists(redline, ShownScripts{});
  ListShows modified_lists(b, ShownScripts{});
  StyleLists style_lists{redline_lists, modified_lists};
  reconcile_style_definitions(main, a, b, settings, &style_lists);
  // Before the styles are read by what they show: the lists they name are
  // then the redline's.
  renumber_style_list_references(redline, a, main_a, styles_state.list_renumbering);
  {
    // The notes are written to the package later: their texts (with
    // the style ids they are about to be given) count as uses.
    std::vector<std::string> notes_texts;
    for (const auto& root : {notes.redline_footnotes, notes.redline_endnotes}) {
      if (!root) continue;
      std::string text = xmllinq::serialize::serialize_element(dom, *root);
      for (const auto& [from, to] : styles_state.renames)
        if (text.find("\"" + from + "\"") != std::string::npos) text += " \"" + to + "\"";
      notes_texts.push_back(std::move(text));
    }
    settle_alike_styles(main, a, b, settings.author, settings.date, notes_texts);
    mark_styles_shown_otherwise(main, a, b, settings, notes_texts);
    // After the looks are settled: they read a list without the restarts
    // of its levels, and would give such a style its original back.
    mark_styles_whose_lists_changed(main, a, b, styles_state.list_renumbering, style_lists, settings, notes_texts);
  }
  // The modified document's tables read through its own default table
  // style once accepted, where the redline's reads otherwise.
  name_modified_default_table_style(main, a, b);
  pin_modified_table_style_properties(main, a, b, settings);
  // So do those that show no table style, or the one their document reads
  // for a style it leaves undefined.
  name_plain_table_style_for_modified_tables(main, a, b, styles_state.renames);
  synthesize_missing_numbering(story_list_ids, redline, main_a);
  if (!styles_state.renames.empty()) {
    for (const auto& root : {notes.redline_footnotes, notes.redline_endnotes}) {
      if (root) remap_style_refs(dom, *root, styles_state.renames);
    }
  }
}

// The header and footer pairs compared into the redline, their styles
// settled after.
std::expected<void, opc::PackageError> compare_headers_and_footers(
    const opc::PartFs& a, const opc::PartFs& b, opc::PartFs& redline, MainTree& main,
    const comparer::DuzAzizazuvSettings& settings, const std::pair<SectionRefs, SectionRefs>& hf_refs,
    StylesState& styles_state) {
  const bool gate = settings.merge_replaced_paragraphs;
  util::stages::begin("headers");
  // The pair comparisons' own stages count to this one.
  const util::stages::Quiet quiet;
  std::map<std::string, std::string> before;
  // The header and footer parts the main part relates.
  const auto related_stories = [&] {
    std::set<std::string> out;
    if (const opc::PartRels* rels = redline.read_rels_for(main.part()))
      for (const opc::Rel& rel : rels->rels)
        if (!rel.external() && (rel.rel_type.ends_with("/header") || rel.rel_type.ends_with("/footer")))
          out.insert(opc::resolve_rel_target(main.part(), rel.target));
    return out;
  };
  std::set<std::string> present;
  if (gate) {
    for (const HeaderFooterRef& ref : hf_refs.first.second) {
      if (const auto bytes = redline.part_bytes(ref.part)) before.emplace(ref.part, std::string(*bytes));
    }
    for (const std::string& part : related_stories())
      if (redline.part_bytes(part)) present.insert(part);
  }
  std::map<std::string, std::string> copies;
  if (auto ok = compare_header_footer_pairs(a, b, main, settings, hf_refs.first, hf_refs.second, &copies);
      !ok) {
    return std::unexpected(ok.error());
  }
  for (const auto& [copy, part] : copies)
    if (const auto it = before.find(part); it != before.end()) before.emplace(copy, it->second);
  // A part the comparison adopted from the modified document holds its ids
  // as they stood before the redline's styles were renamed, as the parts
  // the styles pass took from it did: it is restyled as a compared one.
  if (gate)
    for (const std::string& part : related_stories())
      if (!present.contains(part) && !before.contains(part) && redline.part_bytes(part)) before.emplace(part, "");
  if (gate) {
    restyle_compared_header_footer_parts(redline, before, a, b, styles_state);
    if (!styles_state.renames.empty())
      for (const auto& [part, bytes] : before) {
        const auto text = redline.part_string(part);
        if (!text || *text == bytes) continue;
        xmllinq::Dom part_dom;
        const auto doc = xmllinq::parse::parse_xdocument(part_dom, *text);
        if (const auto r = part_dom.root(doc); r && drop_unchanged_property_records(part_dom, *r, settings))
          redline.set_part(part, xmllinq::serialize::serialize_document(part_dom, doc));
      }
  }
  return {};
}

}  // namespace

std::expected<std::string, opc::PackageError> compare_documents_impl(std::string_view original_bytes,
                                                                     std::string_view modified_bytes,
                                                                     const comparer::DuzAzizazuvSettings& settings) {
  using namespaces::W;
  const bool gate = settings.merge_replaced_paragraphs;
  const admission::InputLimits limits = limits_of(settings);

  // Admission and the short-cuts.
  util::stages::begin("admission");
  // Each main part's faithful reading is left to its parse below, which
  // reads the same bytes: it is made in full (settled) wherever the
  // comparison goes another way or stops first, the original's before the
  // modified's and both before anything found after admission.
  // The inputs' own work is done for both at once where two cores are free
  // and the inputs are long enough to be worth a thread.
  const bool at_once = original_bytes.size() + modified_bytes.size() >= BYTES_WORTH_A_THREAD;
  // Two inputs that differ are admitted at once where two cores are free:
  // each admission reads its own bytes alone, and their answers are taken
  // in the order one after the other gives them (the modified input's
  // failure, even one raised, counts only past the original's admission).
  std::optional<std::expected<admission::Admitted, opc::PackageError>> early_a, early_b;
  std::exception_ptr raised_b;
  const auto admit_a = [&] { early_a = admit_input_deferring_main("original", original_bytes, limits, &revision_names()); };
  if (original_bytes != modified_bytes)
    util::parallel::both_if(at_once, admit_a, [&] {
      try {
        early_b = admit_input_deferring_main("modified", modified_bytes, limits, &revision_names());
      } catch (...) {
        raised_b = std::current_exception();
      }
    });
  else
    admit_a();
  auto& admitted_a = *early_a;
  if (!admitted_a) return std::unexpected(admitted_a.error());
  std::optional<admission::Admitted*> report_b;
  // The part bytes of an opened package, while they are the entry's as
  // admitted (no Strict translation, no own revisions accepted).
  const auto settle_one = [&](std::string_view label, std::string_view bytes, admission::Admitted& report,
                              const opc::PartFs* package) -> std::optional<opc::PackageError> {
    if (report.deferred.empty()) return std::nullopt;
    std::optional<std::string_view> entry;
    if (package && !report.names_strict) entry = package->part_bytes(report.deferred);
    if (auto settled = settle_deferred(label, bytes, report, limits, entry); !settled) return settled.error();
    return std::nullopt;
  };
  const opc::PartFs* opened_a = nullptr;
  const opc::PartFs* opened_b = nullptr;
  const auto settle = [&]() -> std::optional<opc::PackageError> {
    if (auto refused = settle_one("original", original_bytes, *admitted_a, opened_a)) return refused;
    if (report_b) return settle_one("modified", modified_bytes, **report_b, opened_b);
    return std::nullopt;
  };
  auto translate = [&](std::string_view bytes) {
    return strict_translation::strict_to_transitional_docx_within(bytes, settings.max_part_bytes,
                                                                   settings.max_uncompressed_bytes);
  };
  if (original_bytes == modified_bytes) {
    if (auto refused = settle()) return std::unexpected(std::move(*refused));
    std::string same = translate(original_bytes);
    if (gate && docx_has_tracked_changes(same)) {
      auto accepted = accept_source_revisions(same);
      if (!accepted) return std::unexpected(accepted.error());
      same = std::move(*accepted);
    }
    return comparer::fixups::fix_up_drawing_ids_in_package(same);
  }
  if (raised_b) std::rethrow_exception(raised_b);
  auto& admitted_b = *early_b;
  if (!admitted_b) {
    if (auto refused = settle()) return std::unexpected(std::move(*refused));
    return std::unexpected(admitted_b.error());
  }
  report_b = &*admitted_b;
  // A Strict package is opened translated: its main part is not parsed
  // as admitted.
  if (admitted_a->names_strict || admitted_b->names_strict)
    if (auto refused = settle()) return std::unexpected(std::move(*refused));
  // A package that names no Strict namespace is its own Transitional form:
  // it is opened with the entries its admission inflated. Each input is
  // opened once; only accepting its own revisions makes new bytes to open
  // again.
  auto open_admitted = [&](std::string_view bytes, admission::Admitted& report, std::string& text) {
    if (report.names_strict) {
      text = translate(bytes);
      return opc::PartFs::open(text);
    }
    text = std::string(bytes);
    return opc::PartFs::open(text, std::move(report.inflated));
  };
  std::string original_text, modified_text;
  // The two are opened at once where two cores are free, each from its own
  // bytes and report.
  std::optional<std::expected<opc::PartFs, opc::PackageError>> open_a, open_b;
  util::parallel::both_if(at_once, [&] { open_a = open_admitted(original_bytes, *admitted_a, original_text); },
                          [&] { open_b = open_admitted(modified_bytes, *admitted_b, modified_text); });
  auto original = std::move(*open_a);
  auto modified = std::move(*open_b);
  open_a.reset();
  open_b.reset();
  if (original) opened_a = &*original;
  if (modified) opened_b = &*modified;
  // The main parts these texts name, for reading them again at the end.
  const std::string opened_main_a = original ? main_part_name(*original) : std::string();
  const std::string opened_main_b = modified ? main_part_name(*modified) : std::string();
  // The bytes as first opened, before their own revisions were accepted:
  // the finishing passes read the main parts as they came. They are read
  // again only then, so the main parts' text is not held through the body
  // comparison.
  std::optional<std::pair<std::string, std::string>> as_opened;
  if (gate) {
    // The parts admission read holding no revision element are not read
    // again for one; a translated package's are its own.
    const auto known_free = [](admission::Admitted& report) {
      if (report.names_strict) report.unwatched.clear();
      std::sort(report.unwatched.begin(), report.unwatched.end());
      return std::span<const std::string>(report.unwatched);
    };
    if (auto failed = accept_own_revisions(original, modified, original_text, modified_text, as_opened,
                                           known_free(*admitted_a), known_free(*admitted_b), settle, at_once))
      return std::unexpected(std::move(*failed));
  }
  // Past here the packages are the ones opened from the admitted entries
  // unless both were settled above.
  if (original_text == modified_text) {
    if (auto refused = settle()) return std::unexpected(std::move(*refused));
    return comparer::fixups::fix_up_drawing_ids_in_package(original_text);
  }
  // Packages whose parts read the same are one document written twice.
  if (original && modified && same_parts(*original, *modified)) {
    if (auto refused = settle()) return std::unexpected(std::move(*refused));
    return comparer::fixups::fix_up_drawing_ids_in_package(original_text);
  }

  // Note preparation and the shared tree.
  if (!original || !modified)
    if (auto refused = settle()) return std::unexpected(std::move(*refused));
  if (!original) return std::unexpected(original.error());
  if (!modified) return std::unexpected(modified.error());
  // The finishing passes read both main parts as they came. Where neither
  // input carried revisions of its own or named a Strict namespace, those
  // are the texts the packages hold now, read again only when a pass needs
  // them; what the passes ask of them first is read here, before the
  // preparation rewrites them.
  const bool main_parts_as_opened = gate && !as_opened && !admitted_a->names_strict && !admitted_b->names_strict;
  // Neither input holding revisions of its own in a part named as XML, a
  // modified main part so named holds no w:ins; one named otherwise is read.
  bool revised_may_name_insertion = true;
  if (main_parts_as_opened) {
    if (opened_main_b.size() > 3 && opened_main_b.ends_with(".xml")) revised_may_name_insertion = false;
    else if (const auto bytes = modified->part_bytes(opened_main_b))
      revised_may_name_insertion = comparer::finalize::may_name_insertion(*bytes);
  }
  align_even_page_headers(*original, *modified);
  // A pair whose comparison would need more memory than the budget is
  // refused before anything is built.
  if (const std::uint64_t need = estimated_comparison_bytes(*original, *modified, at_once);
      need > settings.max_comparison_bytes) {
    if (auto refused = settle()) return std::unexpected(std::move(*refused));
    const admission::AdmissionError refusal{
        admission::AdmissionKind::InputLimit,
        "the comparison would need about " + std::to_string(need) + " bytes of memory; the budget is " +
            std::to_string(settings.max_comparison_bytes) + " (max_comparison_bytes)"};
    return std::unexpected(opc::PackageError{opc::PackageError::Kind::Io, refusal.display()});
  }
  // The modified document's note ids start above the original's last one,
  // so the two ranges never meet however many notes the original has.
  // The main parts are prepared in the shared tree, which then holds what
  // their new texts read as.
  util::stages::begin("preparation");
  xmllinq::Dom dom;
  // A main part whose text no pass reads but for marks and scripts is left
  // to be made when a reader asks: the comments carry reads both texts
  // where either document may define a comment, and the modified text is
  // parsed for its sections where the original's may reference a header
  // or footer (which has the original's written).
  const bool comments = may_define_comments(*original) || may_define_comments(*modified);
  // The parse of a main part its admission left unread vouches for it when
  // it finds the text sound; otherwise the reading is made in full before
  // the tree is read. A refusal so found is returned as it is.
  std::optional<opc::PackageError> refused_main;
  const auto judge_of = [&](std::string_view label, std::string_view bytes, admission::Admitted& report,
                            const opc::PartFs& package) {
    return MainJudge{admission::deferred_depth(limits), admission::deferred_tag_test(),
                     [&settle_one, &refused_main, label, bytes, report = &report, package = &package](
                         std::string_view part, bool sound) -> std::optional<opc::PackageError> {
                       if (report->deferred.empty()) return std::nullopt;
                       if (sound && part == report->deferred) {
                         report->deferred.clear();
                         return std::nullopt;
                       }
                       refused_main = settle_one(label, bytes, *report, package);
                       return refused_main;
                     }};
  };
  const MainJudge judge_a = judge_of("original", original_bytes, *admitted_a, *original);
  const MainJudge judge_b = judge_of("modified", modified_bytes, *admitted_b, *modified);
  // The original's references to ids it leaves undefined and the
  // modified defines take ids neither uses: they read as no style in the
  // original, and the redline holds the modified's styles too. Each
  // package was opened from its text, which lives until the redline is
  // written; a main part whose references are renamed is not left to be
  // made from it.
  // The redline's styles take the ids Word gives their names where
  // replaced paragraphs are merged: an id a name gives is defined there.
  const bool canonical_ids = settings.merge_replaced_paragraphs;
  const TypedStyleRenames undefined_a =
      give_undefined_references_ids_of_their_own(*original, *modified, canonical_ids);
  // The modified's main part is read into a tree of its own meanwhile
  // where two cores are free: the reading reads only the modified package,
  // which nothing else touches until it ends. Should it fail, the part is
  // read again in turn below.
  std::optional<std::expected<Prepared, opc::PackageError>> preparing_a;
  std::shared_ptr<MainReadAhead> ahead_b;
  const auto prepare_a = [&] {
    preparing_a = pre_process_markup(*original, std::int64_t{settings.note_id_base} + 1000, &dom, !comments, &judge_a,
                                     undefined_a.empty() ? nullptr : &undefined_a, original_text);
  };
  if (at_once && util::parallel::usable_cores() > 1)
    util::parallel::both(prepare_a, [&] {
      try {
        ahead_b = read_main_ahead(*modified, &judge_b);
      } catch (...) {
        ahead_b = nullptr;
      }
    });
  else
    prepare_a();
  const auto& prepared_a = *preparing_a;
  if (refused_main) return std::unexpected(std::move(*refused_main));
  if (auto refused = settle_one("original", original_bytes, *admitted_a, &*original))
    return std::unexpected(std::move(*refused));
  if (!prepared_a) {
    if (auto refused = settle()) return std::unexpected(std::move(*refused));
    return std::unexpected(prepared_a.error());
  }
  const std::int64_t base_b = std::max(std::int64_t{settings.note_id_base} + 2000, prepared_a->next_note_id);
  // The modified's styles whose ids the original gives other styles take
  // ids of their own, so that each reference reads the style its document
  // means in the redline too.
  const TypedStyleRenames clashing =
      give_clashing_styles_ids_of_their_own(*modified, *original, undefined_a, canonical_ids);
  const auto prepared_b = pre_process_markup(*modified, base_b, &dom, prepared_a->main_deferred, &judge_b,
                                             clashing.empty() ? nullptr : &clashing, modified_text, ahead_b.get());
  ahead_b.reset();
  if (refused_main) return std::unexpected(std::move(*refused_main));
  if (auto refused = settle()) return std::unexpected(std::move(*refused));
  if (!prepared_b) return std::unexpected(prepared_b.error());
  // The prepared parts were written through a growing buffer and live until
  // the redline is written: each keeps only its own length.
  for (const auto& [package, prepared] :
       {std::pair{&*original, &*prepared_a}, std::pair{&*modified, &*prepared_b}})
    for (const std::string& name : prepared->written)
      if (const auto it = package->part_data.find(opc::part_key(name)); it != package->part_data.end())
        it->second.shrink_to_fit();
  const std::string main_a = main_part_name(*original);
  const std::string main_b = main_part_name(*modified);
  std::string owned_a, owned_b;
  // The preparation wrote each main part it lists with the tree writer.
  const auto written = [](const Prepared& prepared, const std::string& part) {
    return std::find(prepared.written.begin(), prepared.written.end(), part) != prepared.written.end();
  };
  const auto text_a = main_text_view(*original, main_a, owned_a, written(*prepared_a, main_a));
  if (!text_a) return std::unexpected(not_found("original main document missing: " + main_a));
  const auto text_b = main_text_view(*modified, main_b, owned_b, written(*prepared_b, main_b));
  if (!text_b) return std::unexpected(not_found("modified main document missing: " + main_b));
  // A text the comparison reads otherwise than it stands (repaired or
  // normalised) is parsed again.
  const auto main_root = [&](const Prepared& prepared, std::string_view text, const std::string& owned) {
    if (prepared.main_document && owned.empty()) return dom.root(*prepared.main_document);
    return dom.root(xmllinq::parse::parse_xdocument(dom, text));
  };
  const auto root_a = main_root(*prepared_a, *text_a, owned_a);
  const auto root_b = main_root(*prepared_b, *text_b, owned_b);
  if (!root_a) return std::unexpected(not_found("original has no root element"));
  if (!root_b) return std::unexpected(not_found("modified has no root element"));
  // The bookmarks of a main story whose prepared tree reads as its part
  // does are read there, before the comparison reshapes it, rather than
  // from the part's text.
  comparer::bookmarks::MainReadings bookmark_readings;
  // A text still to be made says whether it names a bookmark start.
  const auto read_bookmarks = [&](const opc::PartFs& package, const std::string& part, xmllinq::NodeId root) {
    if (const auto marked = package.known_of(part, "bookmarkStart"))
      return *marked ? comparer::bookmarks::read_tree(dom, root) : comparer::bookmarks::Reading{};
    return comparer::bookmarks::read_tree_if_marked(package, part, dom, root);
  };
  // The two readings only read the tree, each its own story and package,
  // and run at once where two cores are free. The names they go by are made
  // on this thread first, so that they are the ones its trees hold.
  (void)comparer::carry::names();
  for (const xmllinq::XName* name : {&W::bookmark_start(), &W::bookmark_end(), &W::t(), &W::p(), &W::id(), &W::sdt()})
    (void)name;
  util::parallel::both_if(
      at_once,
      [&] {
        if (prepared_a->main_document && owned_a.empty())
          bookmark_readings.original = read_bookmarks(*original, main_a, *root_a);
      },
      [&] {
        if (prepared_b->main_document && owned_b.empty())
          bookmark_readings.modified = read_bookmarks(*modified, main_b, *root_b);
      });
  // A document root holding more than one w:body reads as its first body
  // alone, as the document's own readings read it: the others are no part
  // of what is compared.
  for (const xmllinq::NodeId root : {*root_a, *root_b}) {
    const auto bodies = dom.elements(root, W::body());
    for (std::size_t k = 1; k < bodies.size(); ++k) dom.remove(bodies[k]);
  }
  const auto body_a = merged_body(dom, *root_a);
  if (!body_a) return std::unexpected(not_found("original has no w:body"));
  const auto body_b = merged_body(dom, *root_b);
  if (!body_b) return std::unexpected(not_found("modified has no w:body"));

  const auto [foot_a, end_a] = notes_part_names(*original);
  const auto [foot_b, end_b] = notes_part_names(*modified);
  comparer::footnotes::NotePartRoots notes;
  notes.original_footnotes = parse_part_root(dom, *original, foot_a);
  notes.modified_footnotes = parse_part_root(dom, *modified, foot_b);
  notes.original_endnotes = parse_part_root(dom, *original, end_a);
  notes.modified_endnotes = parse_part_root(dom, *modified, end_b);
  notes.redline_footnotes = parse_part_root(dom, *original, foot_a);
  notes.redline_endnotes = parse_part_root(dom, *original, end_a);

  // A body with no paragraph reads as the one empty paragraph it shows.
  align_empty_bodies(dom, *body_a, *body_b);
  // A field of the original that the modified document writes in another
  // form or spelling is read in the modified document's.
  align_field_forms(dom, *body_a, *body_b, link_targets(original->read_rels_for(main_a)),
                    link_targets(modified->read_rels_for(main_b)));
  // So is a symbol the modified document writes as text in its font.
  align_symbol_forms(dom, *body_a, *body_b);
  // So is a positional tab the modified document writes as a plain tab.
  if (dom.has_descendant(*body_a, namespaces::W::name("ptab")))
    if (const auto width = shared_text_width(dom, *body_a)) align_tab_forms(dom, *body_a, *body_b, *original, *width);

  if (gate) stamp_default_lines(dom, *original, *root_a, *modified, *root_b);

  // The readings of list references and default style references the
  // format comparison goes by.
  stamp_format_readings(dom, *body_a, *body_b, notes, *original, *modified);

  // The body.
  const RelRenames renames_b = align_relationship_ids(*modified, main_b, *original, main_a);
  stamp_relationship_content_of_both(dom, *root_a, *original, main_a, *root_b, *modified, main_b, renames_b, at_once);
  // The notes too, by their own parts' relationships.
  for (const auto& [root_a_notes, root_b_notes, part_a, part_b] :
       {std::tuple{notes.original_footnotes, notes.modified_footnotes, &foot_a, &foot_b},
        std::tuple{notes.original_endnotes, notes.modified_endnotes, &end_a, &end_b}}) {
    if (!root_a_notes || !root_b_notes) continue;
    const RelRenames renames = align_relationship_ids(*modified, *part_b, *original, *part_a);
    stamp_relationship_content(dom, *root_a_notes, *original, *part_a);
    stamp_relationship_content(dom, *root_b_notes, *modified, *part_b, renames);
  }
  // A link field of the original that the modified document writes as a
  // link element of a relationship reads as that element.
  align_link_fields(dom, *body_a, *body_b, link_targets(modified->read_rels_for(main_b)));
  auto compared = comparer::try_compare_bodies_faithful_with_notes(dom, *root_a, *root_b, *body_a, *body_b, settings,
                                                                   notes);
  if (!compared) return std::unexpected(invalid_data(compared.error().display()));
  const xmllinq::NodeId story = *compared;
  util::stages::begin("carry");
  for (const xmllinq::NodeId root : {*root_a, *root_b}) {
    dom.set_attribute_value(root, namespaces::PT::default_line(), std::nullopt);
    dom.set_attribute_value(root, namespaces::PT::has_default_table_style(), std::nullopt);
    dom.set_attribute_value(root, comparer::finalize::unstated_looks_name(), std::nullopt);
    dom.set_attribute_value(root, comparer::finalize::aligned_apart_name(), std::nullopt);
  }

  // The redline package and its main part.
  opc::PartFs redline = *original;
  const opc::PartFs& a = *original;
  const opc::PartFs& b = *modified;
  comparer::parts::reconcile_dangling_relationships(dom, story, redline, main_a, a, b);
  // Header and footer references of both inputs, read once for the passes
  // that need them; none are read when the original references none.
  // Each main part is parsed once for them, and only when it is needed.
  auto hf_refs = header_footer_references(dom, story, a, b, redline, main_a, settings);
  const bool had_comments = related_part(a, main_a, "/comments").has_value() ||
                            related_part(b, main_b, "/comments").has_value();
  // Comments and bookmarks are carried in the note stories as in the main one.
  std::vector<comparer::comments::NoteStory> note_stories;
  for (const auto& [root, part_a, part_b] : {std::tuple{notes.redline_footnotes, foot_a, foot_b},
                                             std::tuple{notes.redline_endnotes, end_a, end_b}}) {
    if (root) note_stories.push_back({*root, a.part_bytes(part_a) ? part_a : "", b.part_bytes(part_b) ? part_b : ""});
  }
  comparer::comments::carry_comments(dom, story, {&a, main_a}, {&b, main_b}, {&redline, main_a}, settings.author,
                                     note_stories);
  if (had_comments) comparer::finalize::fix_up_revision_ids(dom, story);
  comparer::finalize::reorder_replacements_ins_before_del(dom, story);
  comparer::produce::convert_outer_math_wraps_to_internal(dom, story, settings);
  comparer::bookmarks::carry_bookmarks(dom, story, {&a, main_a}, {&b, main_b}, settings.author, note_stories,
                                       bookmark_readings);
  bookmark_readings = {};
  comparer::fixups::fix_up_doc_pr_ids(dom, story);
  comparer::fixups::fix_up_shape_ids(dom, story);
  comparer::fixups::fix_up_shape_type_ids(dom, story);
  // The passes below share one tree of the main part, the story itself as
  // its text reads, written back when a reader of its bytes comes and at
  // the end.
  util::stages::begin("styles");
  StylesState styles_state;
  styles_state.original_list_ids = direct_list_ids(dom, *body_a);
  const std::vector<std::string> story_list_ids = gate ? referenced_list_ids(dom, story) : std::vector<std::string>();
  // The main part's tree is the shared one from here on, the story its
  // root; the note stories stay in it.
  MainTree main(redline, main_a);
  main.adopt(std::move(dom), story);
  xmllinq::Dom& shared = main.dom();

  // Styles, numbering, fonts.
  styles_state.original_lists = take_original_lists(main);
  merge_styles_and_numbering(redline, b, main, settings, styles_state);
  if (gate && !styles_state.renames.empty()) {
    remap_package_style_refs(redline, main, styles_state.renames);
    if (const auto root = main.root(); root && drop_unchanged_property_records(main.dom(), *root, settings))
      main.edited();
  }
  {
    const auto fonts_r = redline.part_string("word/fontTable.xml");
    const auto fonts_b = b.part_string("word/fontTable.xml");
    if (fonts_r && fonts_b) {
      if (auto merged = merge_revised_font_table(*fonts_r, *fonts_b)) redline.set_part("word/fontTable.xml", *merged);
    }
  }

  // Gated package chrome and paragraph passes.
  if (gate) gated_package_passes(shared, story_list_ids, redline, a, b, main_a, main, styles_state, notes, settings);
  else renumber_style_list_references(redline, a, main_a, styles_state.list_renumbering);

  // Notes and settings.
  util::stages::begin("note-parts");
  std::set<std::string> footnote_ids, endnote_ids;
  const std::array<std::tuple<std::optional<xmllinq::NodeId>, std::string, xmllinq::XName, std::set<std::string>*>, 2>
      note_parts = {{{notes.redline_footnotes, foot_a, W::footnote(), &footnote_ids},
                     {notes.redline_endnotes, end_a, W::endnote(), &endnote_ids}}};
  for (const auto& [root, name, note, ids] : note_parts) {
    if (!root) continue;
    for (const xmllinq::NodeId el : shared.elements(*root, note)) {
      if (auto id = shared.attribute(el, W::id())) ids->insert(std::string(*id));
    }
    redline.set_part(name, xmllinq::serialize::serialize_element(shared, *root));
  }
  if (gate) adopt_b_notes_when_a_lacks_separators(redline, a, b, main_a);
  const std::string settings_part = related_part(redline, main_a, "/settings").value_or("word/settings.xml");
  sync_settings(redline, settings_part, footnote_ids, endnote_ids);

  // Headers and footers, relationships.
  if (hf_refs) {
    if (auto compared_hf = compare_headers_and_footers(a, b, redline, main, settings, *hf_refs, styles_state);
        !compared_hf)
      return std::unexpected(compared_hf.error());
  }
  util::stages::begin("finish-parts");
  comparer::parts::reconcile_part_relationships(redline, main_a, a, b);
  redline.adopt_missing_content_types(b, a);
  std::optional<std::pair<std::string, std::string>> main_xml_pair;
  std::optional<comparer::finalize::LadderInputs> ladder;
  if (gate && main_parts_as_opened && prepared_a->main_document && prepared_b->main_document) {
    // Each prepared main part was read with a root element.
    ladder.emplace(comparer::finalize::LadderInputs{{}, {}, settings,
                                                    [&] { return main_part_xml(original_text, opened_main_a); },
                                                    [&] { return main_part_xml(modified_text, opened_main_b); },
                                                    revised_may_name_insertion});
  } else if (gate) {
    auto xml_a = main_part_xml(as_opened ? as_opened->first : original_text, opened_main_a);
    auto xml_b = main_part_xml(as_opened ? as_opened->second : modified_text, opened_main_b);
    if (xml_a && xml_b) {
      main_xml_pair.emplace(std::move(*xml_a), std::move(*xml_b));
      ladder.emplace(comparer::finalize::LadderInputs{main_xml_pair->first, main_xml_pair->second, settings});
    }
  }
  finish_redline_parts(main, a, settings, ladder);
  // The main part's bytes are the finished tree's from here on (the marks
  // the finishing loop moves last neither make nor take a comment
  // reference).
  main.write();
  ensure_comment_reference_style(redline, main_a);

  // Finish.
  util::stages::begin("saving");
  footnote_ids = note_ids_of(redline, foot_a, W::footnote());
  endnote_ids = note_ids_of(redline, end_a, W::endnote());
  sync_settings(redline, settings_part, footnote_ids, endnote_ids);
  {
    revision_processor::comments::Trees trees(redline);
    if (auto parsed = main.take(); parsed && parsed->name == revision_processor::main_part_or_default(redline))
      trees.adopt(std::move(*parsed));
    revision_processor::word_save::drop_unreferenced_headers_footers(trees);
  }
  return redline.to_zip();
}

std::expected<std::vector<comparer::atoms::DuzAzizazuvRevision>, opc::PackageError> get_revisions(
    std::string_view docx, const comparer::DuzAzizazuvSettings& settings) {
  using comparer::atoms::DuzAzizazuvRevision;
  using namespaces::W;
  auto admitted = admit_input_keeping("input", docx, limits_of(settings));
  if (!admitted) return std::unexpected(admitted.error());
  // A Strict package is read in its Transitional form.
  std::string translated;
  if (admitted->names_strict) {
    translated = strict_translation::strict_to_transitional_docx_within(docx, settings.max_part_bytes,
                                                                        settings.max_uncompressed_bytes);
  }
  auto package = admitted->names_strict ? opc::PartFs::open(translated)
                                        : opc::PartFs::open(docx, std::move(admitted->inflated));
  if (!package) return std::unexpected(package.error());
  const std::string main = main_part_name(*package);
  const auto main_text = package->part_string(main);
  if (!main_text) return std::unexpected(not_found(main));
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *main_text));
  if (!root) return std::unexpected(not_found("input main document has no root element: " + main));
  if (auto refused = unsupported_content(dom, *root)) return std::unexpected(invalid_data(*refused));
  comparer::preprocess::remove_existing_vovevizeda_markup(dom, *root);

  struct NotePart {
    std::string name;
    xmllinq::XName note;
    xmllinq::NodeId root;
  };
  std::vector<NotePart> notes;
  const auto [footnotes, endnotes] = notes_part_names(*package);
  for (const auto& [name, note] : {std::pair{footnotes, W::footnote()}, std::pair{endnotes, W::endnote()}}) {
    if (auto note_root = parse_part_root(dom, *package, name)) {
      comparer::preprocess::remove_existing_vovevizeda_markup(dom, *note_root);
      notes.push_back(NotePart{name, note, *note_root});
    }
  }
  const auto body = dom.element(*root, W::body());
  if (!body) return std::unexpected(not_found(main + ": no w:body"));

  auto list = comparer::revisions::get_revisions_from_body(dom, *body, main, settings);
  if (!list) return std::unexpected(invalid_data(list.error()));
  for (const NotePart& part : notes) {
    for (const xmllinq::NodeId note : dom.elements(part.root, part.note)) {
      auto records = comparer::revisions::get_revisions_from_note(dom, note, part.name, settings);
      if (!records) return std::unexpected(invalid_data(records.error()));
      for (auto& r : *records) list->push_back(std::move(r));
    }
  }
  std::vector<std::pair<xmllinq::NodeId, std::string>> roots{{*root, main}};
  for (const NotePart& part : notes) roots.emplace_back(part.root, part.name);
  for (auto& r : comparer::revisions::get_format_change_revisions(dom, roots)) list->push_back(std::move(r));
  comparer::revisions::detect_moves(*list, settings);
  return std::move(*list);
}

namespace revision_to_json {

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string write(const std::vector<comparer::atoms::DuzAzizazuvRevision>& list) {
  std::string out = "[";
  bool first = true;
  auto quoted = [&](const std::optional<std::string>& s) {
    out += '"';
    if (s) out += esc(*s);
    out += '"';
  };
  for (const auto& r : list) {
    if (!first) out += ',';
    first = false;
    out += "{\"type\":\"";
    out += comparer::to_string(r.type);
    out += "\",\"author\":";
    quoted(r.author);
    out += ",\"date\":";
    quoted(r.date);
    out += ",\"part\":";
    quoted(r.part);
    out += ",\"moveGroupId\":";
    out += r.move_group_id ? std::to_string(*r.move_group_id) : "null";
    out += ",\"isMoveSource\":";
    out += r.is_move_source ? (*r.is_move_source ? "true" : "false") : "null";
    out += ",\"formatChange\":";
    if (r.format_change) {
      out += "{\"changedProperties\":[";
      for (std::size_t i = 0; i < r.format_change->size(); ++i) {
        if (i) out += ',';
        out += '"';
        out += esc((*r.format_change)[i]);
        out += '"';
      }
      out += "]}";
    } else {
      out += "null";
    }
    out += ",\"text\":";
    quoted(r.text);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace revision_to_json

}  // namespace document_comparer
