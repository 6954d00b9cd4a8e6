#include "document_comparer/notes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comparer/carry/comments.h"
#include "comparer/notes/footnotes.h"
#include "comparer/produce/cleanup.h"
#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/nodes.h"
#include "unid.h"
#include "util/bytes.h"
#include "util/parallel.h"
#include "util/stop.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace document_comparer {

const std::string_view NOTES_PART_NAMESPACES =
    "xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" "
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\" "
    "xmlns:wpi=\"http://schemas.microsoft.com/office/word/2010/wordprocessingInk\" "
    "xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "mc:Ignorable=\"w14 wp14\"";

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The notes parts the main part's relationships name (the last of each kind).
struct NoteRels {
  std::optional<std::string> footnotes;
  std::optional<std::string> endnotes;
};

std::string_view last_segment(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

NoteRels find_note_rels(const opc::PartFs& package) {
  NoteRels found;
  const std::string main = main_part_name(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (!rels) return found;
  for (const opc::Rel& rel : rels->rels) {
    if (rel.target_mode && *rel.target_mode == "External") continue;
    const std::string_view last = last_segment(rel.rel_type);
    if (last == "footnotes") found.footnotes = opc::resolve_rel_target(main, rel.target);
    if (last == "endnotes") found.endnotes = opc::resolve_rel_target(main, rel.target);
  }
  return found;
}

opc::PackageError missing_definition(std::string_view kind, std::string_view id) {
  return opc::PackageError{opc::PackageError::Kind::Io, "Invalid document: " + std::string(kind) + " reference id '" +
                                                            std::string(id) + "' has no definition"};
}

// Every w:br of the list standing directly in a w:p wrapped in a run of its
// own.
void wrap_stray_breaks(Dom& dom, std::span<const NodeId> breaks) {
  const xmllinq::XName p = W::p();
  for (const NodeId br : breaks) {
    const auto parent = dom.parent(br);
    if (!parent || !dom.name_is(*parent, p)) continue;
    const NodeId run = dom.new_element(W::r());
    dom.add_before_self(br, run);
    dom.remove(br);
    dom.add(run, br);
  }
}

// The main story's note references and breaks, in document order.
struct StoryMarks {
  std::vector<NodeId> refs;
  std::vector<NodeId> breaks;
};

StoryMarks story_marks(Dom& dom, NodeId root) {
  const xmllinq::XName foot_ref = W::name("footnoteReference");
  const xmllinq::XName end_ref = W::name("endnoteReference");
  const xmllinq::XName br = W::name("br");
  StoryMarks out;
  // Each kind is found by its name; the references of both kinds, where
  // both stand in the story, in one walk that keeps their order.
  out.breaks = dom.descendants(root, br);
  std::vector<NodeId> foot = dom.descendants(root, foot_ref);
  std::vector<NodeId> end = dom.descendants(root, end_ref);
  if (foot.empty() || end.empty()) {
    out.refs = foot.empty() ? std::move(end) : std::move(foot);
    return out;
  }
  enum : std::uint8_t { OTHER, NOTE_REF };
  revision_processor::NameCodes codes(dom, [&](const xmllinq::XName& name) -> std::uint8_t {
    return name == foot_ref || name == end_ref ? NOTE_REF : OTHER;
  });
  revision_processor::for_each_descendant_element(dom, root, [&](NodeId el, const xmllinq::NodeData& data) {
    if (codes.of(data) == NOTE_REF) out.refs.push_back(el);
  });
  return out;
}

// Renumbers the note references in order from counter: a definition named
// by several references takes one id. refuse(is_foot, old_id) may stop at
// any reference; define(is_foot, old_id, new_id) is told each new id and
// may stop there.
template <class Refuse, class Define>
std::optional<opc::PackageError> renumber_note_references(Dom& dom, std::span<const NodeId> refs,
                                                          std::int64_t& counter, const Refuse& refuse,
                                                          const Define& define) {
  const xmllinq::XName foot_ref = W::name("footnoteReference");
  std::map<std::pair<bool, std::string>, std::string> renamed;
  for (const NodeId ref : refs) {
    const std::string old_id(dom.attribute(ref, W::id()).value_or(""));
    const bool is_foot = dom.name_is(ref, foot_ref);
    if (auto refused = refuse(is_foot, old_id)) return refused;
    if (const auto seen = renamed.find({is_foot, old_id}); seen != renamed.end()) {
      comparer::footnotes::set_id(dom, ref, seen->second);
      continue;
    }
    const std::string new_id = std::to_string(counter);
    counter = std::min<std::int64_t>(counter + 1, INT32_MAX);
    if (auto refused = define(is_foot, old_id, new_id)) return refused;
    comparer::footnotes::set_id(dom, ref, new_id);
    renamed.emplace(std::pair{is_foot, old_id}, new_id);
  }
  return std::nullopt;
}

// The marks readers of a prepared main part look for in its bytes, each
// with the place of its rarest byte.
constexpr std::array<std::pair<std::string_view, std::size_t>, 5> MAIN_PART_MARKS = {{{"bookmarkStart", 8},
                                                                                      {"headerReference", 6},
                                                                                      {"footerReference", 6},
                                                                                      {"paraId", 4},
                                                                                      {"purl.oclc.org/ooxml/", 13}}};

// Whether the text holds a byte a reader or the writer leaves out (a C0
// control other than tab, line feed and carriage return, or the start of
// U+FFFE or U+FFFF); high is set when it holds a byte past ASCII.
bool holds_dropped_byte(std::string_view text, bool& high) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto dropped_at = [&](std::size_t i) {
    const unsigned char c = p[i];
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
    high = true;
    return c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] & 0xFE) == 0xBE;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: only the bytes below 0x20 or past ASCII (both
  // below 0x20 as signed bytes) are looked at closer.
  const __m128i space = _mm_set1_epi8(0x20);
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, space))); bits; bits &= bits - 1)
      if (dropped_at(i + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
  }
#endif
  for (; i < n; ++i)
    if ((p[i] < 0x20 || p[i] >= 0x80) && dropped_at(i)) return true;
  return false;
}

// Whether the text holds a byte past ASCII, eight at a time.
bool past_ascii(std::string_view text) {
  namespace swar = xmllinq::text::swar;
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8)
    if (swar::load(text.data() + i) & swar::HIGH) return true;
  return i < text.size() && (swar::load_short(text.data() + i, text.size() - i) & swar::HIGH);
}

// Whether the character reference at text[at] ("&#") stands for an ASCII
// character that is neither a letter, a digit, a control nor one of ".",
// "/" and "=": one that can join no mark.
bool plain_reference_at(std::string_view text, std::size_t at) {
  std::size_t i = at + 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  std::uint32_t code = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] != ';'; ++i, ++digits) {
    const char c = text[i];
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (value < 0 || digits >= 6) return false;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
  }
  if (i >= text.size() || digits == 0 || code >= 0x80) return false;
  const auto c = static_cast<unsigned char>(code);
  return !(c < 0x20 || std::isalnum(c) || c == '.' || c == '/' || c == '=');
}

// Whether "hint" stands at text[at] before an equals sign (white space
// between) or the text's end: where it stands so nowhere, no attribute is
// named so and no text holds "hint=".
bool hint_named_at(std::string_view text, std::size_t at) {
  if (text.compare(at, 4, "hint") != 0) return false;
  std::size_t i = at + 4;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i == text.size() || text[i] == '=';
}

// Whether the text holds nothing a reader could read otherwise than the
// tree: no "<!", no "<?" but at its start, no carriage return, no byte a
// reader drops (holds_dropped_byte), no character reference but a plain
// one (plain_reference_at) and no "hint" before an equals sign
// (hint_named_at). high is set when it holds a byte past ASCII. One pass:
// the places any of them may start at are found sixteen bytes at a time.
bool plainly_written(std::string_view text, bool& high) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Whether the place at i, whose byte may start one of them, is sound.
  const auto sound_at = [&](std::size_t i) {
    const unsigned char c = p[i];
    const unsigned char next = i + 1 < n ? p[i + 1] : 0;
    if (c == '<') return !(next == '!' || (next == '?' && i >= 2));
    if (c == '&') return next != '#' || plain_reference_at(text, i);
    if (c == 'h') return next != 'i' || !hint_named_at(text, i);
    if (c < 0x20) return c == '\t' || c == '\n';
    if (c < 0x80) return true;
    high = true;
    return !(c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] & 0xFE) == 0xBE);
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // A control or a byte past ASCII (both below 0x20 as signed bytes, tab
  // and line feed aside), and "<" before "!" or "?", "&" before "#" and
  // "h" before "i".
  const __m128i space = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
  const __m128i lt = _mm_set1_epi8('<'), bang = _mm_set1_epi8('!'), question = _mm_set1_epi8('?');
  const __m128i amp = _mm_set1_epi8('&'), hash = _mm_set1_epi8('#');
  const __m128i h = _mm_set1_epi8('h'), letter_i = _mm_set1_epi8('i');
  for (; n - i >= 17; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i odd = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmplt_epi8(v, space));
    const __m128i tag = _mm_and_si128(_mm_cmpeq_epi8(v, lt), _mm_or_si128(_mm_cmpeq_epi8(w, bang), _mm_cmpeq_epi8(w, question)));
    const __m128i ref = _mm_and_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(w, hash));
    const __m128i hint = _mm_and_si128(_mm_cmpeq_epi8(v, h), _mm_cmpeq_epi8(w, letter_i));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(odd, tag), _mm_or_si128(ref, hint))));
         bits; bits &= bits - 1)
      if (!sound_at(i + static_cast<std::size_t>(std::countr_zero(bits)))) return false;
  }
#endif
  for (; i < n; ++i)
    if (!sound_at(i)) return false;
  return true;
}

// What the readers of the prepared main part would find in the bytes the
// writer makes of the document node (read from text, whose nodes up to
// end_slot are the tree's): whether they may hold each mark, and the
// scripts the story's text elements show as note_story_scripts reads them.
// Every text the tree holds comes from text's own bytes where they hold no
// comment, CDATA section, document type, processing instruction (but the
// declaration), byte a reader drops or character reference but to plain
// ASCII: an ASCII mark the written text holds then stands in text (the
// writer adds only its punctuation and ASCII ids and prefixes). Nothing
// where text holds any of those, or may name "hint" (an attribute so named
// or a text holding "hint=" gives a script), or names a bookmark start
// elsewhere than in an element, or where a text past ASCII stands beside
// another text or after a text element.
struct MainPartReadings {
  std::array<bool, MAIN_PART_MARKS.size()> holds{};
  ShownScripts scripts{false, false, false};
  // Whether the bytes lay a section out on a grid, as lays_out_on_grid
  // reads them, where the tree tells (laid_out_on_grid).
  std::optional<bool> grid;
};

// A main part's text this long has its readings read from the text and
// from the tree on a core each where two are free.
constexpr std::size_t TEXT_WORTH_A_THREAD = std::size_t{1} << 20;

// The name of a section's grid element.
constexpr std::string_view GRID = "docGrid";

// The start and end tags text names the grid in, as laid_out_on_grid
// counts them; nothing where text names it otherwise. Reads text alone.
struct GridTags {
  std::size_t starts = 0, ends = 0;
};
std::optional<GridTags> grid_tags(std::string_view text) {
  // The places text names the grid, found by its rarest byte: each must
  // be the name of a start or an end tag, with or without a prefix.
  const auto name_byte = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t starts = 0, ends = 0;
  constexpr std::size_t LEAD = 3;  // the "G"
  for (std::size_t from = LEAD; from + GRID.size() - LEAD <= text.size();) {
    const void* hit = std::memchr(text.data() + from, GRID[LEAD], text.size() - from - (GRID.size() - LEAD - 1));
    if (!hit) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) - LEAD;
    from = at + LEAD + 1;
    if (text.compare(at, GRID.size(), GRID) != 0) continue;
    const std::size_t past = at + GRID.size();
    if (past >= text.size() || !(text[past] == ' ' || text[past] == '\t' || text[past] == '\n' ||
                                 text[past] == '\r' || text[past] == '/' || text[past] == '>'))
      return std::nullopt;
    std::size_t begin = at;
    if (begin > 0 && text[begin - 1] == ':') {
      std::size_t p = begin - 1;
      while (p > 0 && name_byte(text[p - 1])) --p;
      if (p == begin - 1) return std::nullopt;
      begin = p;
    }
    if (begin > 0 && text[begin - 1] == '<')
      ++starts;
    else if (begin > 1 && text[begin - 1] == '/' && text[begin - 2] == '<')
      ++ends;
    else
      return std::nullopt;
  }
  return GridTags{starts, ends};
}

// The elements named as the grid among doc's nodes up to end_slot, and how
// many of them hold children, as laid_out_on_grid counts them; nothing
// where the tree tells nothing. Reads the tree alone.
struct GridElements {
  std::size_t named = 0, holding = 0;
  std::vector<NodeId> grids;
};
std::optional<GridElements> grid_elements(const Dom& dom, NodeId doc, std::uint32_t end_slot) {
  // The elements so named, each read from one start tag, and end tags at
  // least for those holding children: as many as the tags, text names the
  // grid nowhere else.
  constexpr std::size_t MOST_GRIDS = 4096;
  std::size_t named = 0, holding = 0;
  std::vector<NodeId> grids;
  for (std::uint32_t j = doc.index + 1; j < end_slot; ++j) {
    const xmllinq::NodeData& d = dom.node(NodeId{j});
    if (!d.is_element()) {
      if (d.is_text()) continue;
      return std::nullopt;
    }
    const auto children = d.children();
    if (d.name().local() == GRID) {
      // Each is looked up to the document below: past a few thousand, the
      // bytes are made and read instead.
      if (++named > MOST_GRIDS) return std::nullopt;
      if (!children.empty()) ++holding;
      grids.push_back(NodeId{j});
    }
    for (std::size_t k = 1; k < children.size(); ++k)
      if (dom.node(children[k]).is_text() && dom.node(children[k - 1]).is_text()) return std::nullopt;
  }
  return GridElements{named, holding, std::move(grids)};
}

// Whether the bytes the writer makes of the document node doc (its nodes
// read up to end_slot from text, which holds no comment, processing
// instruction, character reference to a letter or character the writer
// drops) lay a section out on a grid as lays_out_on_grid reads them: a
// w:docGrid element whose attribute named type (of the main namespace or
// none) holds other than "default". The bytes then name "docGrid" only in
// such elements' tags, and "type" there only in those attributes' names.
// Nothing where text names "docGrid" but in the start and end tags of as
// many elements so named as the tree read (and as many of them holding
// children), where two texts stand side by side (the writer joins them),
// or where a grid element stands in another namespace or an attribute of
// one declares a namespace, stands in another, or holds "type" or ">".
// Read from text's grid tags and the tree's grid elements (grid_tags and
// grid_elements).
std::optional<bool> laid_out_on_grid(const Dom& dom, NodeId doc, const std::optional<GridTags>& tags,
                                     const std::optional<GridElements>& elements) {
  if (const xmllinq::XDeclaration* declared = dom.node(doc).declaration())
    for (const auto* part : {&declared->version, &declared->encoding, &declared->standalone})
      if (*part && util::bytes::contains(**part, GRID)) return std::nullopt;
  if (!tags || !elements) return std::nullopt;
  const auto& [starts, ends] = *tags;
  const auto& [named, holding, grids] = *elements;
  if (named != starts || holding != ends) return std::nullopt;
  const xmllinq::XName grid = W::name("docGrid");
  bool laid_out = false;
  for (const NodeId g : grids) {
    // An element taken out of the tree is not written.
    std::optional<NodeId> up = g;
    while (up && *up != doc) up = dom.parent(*up);
    if (!up) continue;
    if (!dom.name_is(g, grid)) return std::nullopt;
    for (const xmllinq::Attr& a : dom.attrs(g)) {
      const xmllinq::XName& name = a.name();
      if (!name.ns().empty() && name.ns() != W::URI) return std::nullopt;
      if (name.ns().empty() && name.local() == "xmlns") return std::nullopt;
      if (util::bytes::contains(a.value(), "type") || a.value().find('>') != std::string_view::npos)
        return std::nullopt;
      if (name.local() == "type" && a.value() != "default") laid_out = true;
    }
  }
  return laid_out;
}

// The scripts the texts past ASCII among doc's nodes (read up to end_slot)
// show where each of them leaves the readings standing (read_prepared_main_part);
// nothing where one does not. Reads the tree alone.
std::optional<ShownScripts> scripts_past_ascii(const Dom& dom, NodeId doc, std::uint32_t end_slot) {
  ShownScripts scripts{false, false, false};
  // Each text past ASCII is read when the tag written last before it is a
  // text element's start tag. The tree's nodes are those read from text
  // (the breaks moved into runs stand beside no text).
  const auto is_text_element = [](const xmllinq::XName& name) {
    return name.local() == "t" || name.local() == "delText";
  };
  // Whether the text at place k of element e's children leaves the
  // readings standing; its scripts are noted where e is a text element.
  const auto stands = [&](const xmllinq::NodeData& e, std::span<const NodeId> children, std::size_t k) {
    if (k == 0) {
      if (is_text_element(e.name())) note_text_scripts(dom.node(children[0]).text(), scripts);
      return true;
    }
    const xmllinq::NodeData& before = dom.node(children[k - 1]);
    return before.is_element() && !(is_text_element(before.name()) && !before.children().empty());
  };
  // The texts past ASCII are found by their slots, each one's place among
  // its parent's children looked up. The places looked through are at most
  // as many as the slots: past that, every element's children are read in
  // turn instead.
  std::size_t budget = dom.size();
  for (std::uint32_t j = doc.index + 1; j < dom.size(); ++j) {
    const xmllinq::NodeData& d = dom.node(NodeId{j});
    if (!d.is_text() || !past_ascii(d.text())) continue;
    const auto parent = d.parent();
    if (!parent || parent->index <= doc.index || parent->index >= end_slot) continue;
    const xmllinq::NodeData& e = dom.node(*parent);
    if (!e.is_element()) continue;
    const auto children = e.children();
    std::size_t k = 0;
    while (k < children.size() && children[k].index != j && budget > 0) {
      ++k;
      --budget;
    }
    if (budget == 0) break;
    if (k < children.size() && !stands(e, children, k)) return std::nullopt;
  }
  if (budget > 0) return scripts;
  for (std::uint32_t i = doc.index + 1; i < end_slot; ++i) {
    const xmllinq::NodeData& e = dom.node(NodeId{i});
    if (!e.is_element()) continue;
    const auto children = e.children();
    for (std::size_t k = 0; k < children.size(); ++k) {
      const xmllinq::NodeData& d = dom.node(children[k]);
      if (d.is_text() && past_ascii(d.text()) && !stands(e, children, k)) return std::nullopt;
    }
  }
  return scripts;
}

std::optional<MainPartReadings> read_prepared_main_part(const Dom& dom, NodeId doc, std::uint32_t end_slot,
                                                        std::string_view text) {
  using util::bytes::contains_led_by;
  MainPartReadings out;
  // A text naming what a parsing reader looks for is written whatever the
  // rest holds: those marks are looked for first. The caller has made sure
  // it names no Strict namespace.
  for (std::size_t m = MAIN_PART_MARKS.size() - 1; m-- > 1;)
    if ((out.holds[m] = contains_led_by(text, MAIN_PART_MARKS[m].first, MAIN_PART_MARKS[m].second))) return out;
  // (A carriage return the preparation takes out of a text could join one.)
  // The rest of the text and the tree (its grid elements and its texts past
  // ASCII) are read apart, at once where the text is long and two cores are
  // free: each reading reads only the text or only the tree.
  bool high = false, plain = false, bookmarked = false;
  std::optional<GridTags> tags;
  std::optional<GridElements> grid_elements_read;
  std::optional<ShownScripts> scripts;
  // Read in turn, the tree is read only where the text is plainly written,
  // and its texts only where the text holds a byte past ASCII.
  const bool at_once = text.size() >= TEXT_WORTH_A_THREAD;
  util::parallel::both_if(
      at_once,
      [&] {
        plain = plainly_written(text, high);
        if (!plain) return;
        bookmarked = contains_led_by(text, MAIN_PART_MARKS[0].first, MAIN_PART_MARKS[0].second);
        tags = grid_tags(text);
      },
      [&] {
        if (!at_once && !plain) return;
        grid_elements_read = grid_elements(dom, doc, end_slot);
        if (at_once || high) scripts = scripts_past_ascii(dom, doc, end_slot);
      });
  if (!plain) return std::nullopt;
  std::optional<NodeId> root;
  for (const NodeId c : dom.children(doc)) {
    if (dom.node(c).is_text()) continue;
    if (root || !dom.is_element(c)) return std::nullopt;
    root = c;
  }
  if (!root) return std::nullopt;
  out.holds[0] = bookmarked;
  // A bookmark start is told only where an element is named so: the text
  // then holds the name.
  if (out.holds[0] && !dom.has_descendant(*root, W::name("bookmarkStart"))) return std::nullopt;
  out.grid = laid_out_on_grid(dom, doc, tags, grid_elements_read);
  if (!high) return out;
  if (!scripts) return std::nullopt;
  out.scripts = *scripts;
  return out;
}

// The answers a deferred main part's readers take from its readings.
std::map<std::string, bool, std::less<>> known_answers(const MainPartReadings& readings) {
  std::map<std::string, bool, std::less<>> known;
  for (std::size_t m = 0; m < MAIN_PART_MARKS.size(); ++m)
    known.emplace(std::string(MAIN_PART_MARKS[m].first), readings.holds[m]);
  known.emplace(std::string(STORY_HOLDS_EAST_ASIAN), readings.scripts.east_asian);
  known.emplace(std::string(STORY_HOLDS_COMPLEX), readings.scripts.complex);
  if (readings.grid) known.emplace(std::string(MAIN_LAID_OUT_ON_GRID), *readings.grid);
  return known;
}

// The main part's text as the preparation writes it for a caller that
// keeps the tree (before identities), made again from the text it read.
std::string prepared_main_text(std::string_view text, std::int64_t note_id_base) {
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  if (const auto root = dom.root(doc)) {
    if (may_hold_layout_white_space(text)) drop_layout_white_space(dom, *root);
    const StoryMarks marks = story_marks(dom, *root);
    std::int64_t counter = std::min<std::int64_t>(note_id_base, INT32_MAX);
    const auto none = [](auto&&...) -> std::optional<opc::PackageError> { return std::nullopt; };
    renumber_note_references(dom, marks.refs, counter, none, none);
    wrap_stray_breaks(dom, marks.breaks);
    comparer::produce::ignore_pt14_namespace(dom, *root);
  }
  return xmllinq::serialize::serialize_document(dom, doc);
}

}  // namespace

std::pair<std::string, std::string> notes_part_names(const opc::PartFs& package) {
  const NoteRels found = find_note_rels(package);
  return {found.footnotes.value_or("word/footnotes.xml"), found.endnotes.value_or("word/endnotes.xml")};
}

bool may_define_comments(const opc::PartFs& package) {
  const std::string part = comparer::comments::family_part_names(package, main_part_name(package))[0];
  const auto bytes = package.part_bytes(part);
  if (!bytes) return false;
  // A byte the parser drops could join a name.
  bool high = false;
  return may_hold_element(*bytes, "comment") || holds_dropped_byte(*bytes, high);
}

struct MainReadAhead {
  // The part's bytes as read, in the package.
  std::string_view text;
  // The tree, read with the room the preparation reads with, and the
  // document node and end of the parse there.
  Dom dom;
  NodeId doc;
  std::uint32_t end = 0;
  bool sound = false;
};

std::shared_ptr<MainReadAhead> read_main_ahead(const opc::PartFs& package, const MainJudge* judge) {
  const auto bytes = package.part_bytes(main_part_name(package));
  if (!bytes || !opc::xml_pull::valid_utf8(*bytes)) return nullptr;
  auto ahead = std::make_shared<MainReadAhead>();
  ahead->text = *bytes;
  Dom& dom = ahead->dom;
  dom.set_read_room(1);
  ahead->doc = judge ? xmllinq::parse::parse_xdocument(dom, *bytes, judge->max_depth, judge->tag_test, ahead->sound)
                     : xmllinq::parse::parse_xdocument(dom, *bytes);
  ahead->end = static_cast<std::uint32_t>(dom.size());
  // Only the tree is read: whether the judge takes it is told later.
  if (const auto root = dom.root(ahead->doc); root && may_hold_layout_white_space(*bytes))
    drop_layout_white_space(dom, *root);
  return ahead;
}

std::expected<Prepared, opc::PackageError> pre_process_markup(opc::PartFs& package, std::int64_t note_id_base,
                                                              Dom* tree, bool defer_main, const MainJudge* judge,
                                                              const TypedStyleRenames* style_renames,
                                                              std::optional<std::string_view> opened_from,
                                                              MainReadAhead* ahead) {
  Prepared prepared;
  prepared.next_note_id = note_id_base;
  std::vector<std::string>& written = prepared.written;
  const std::string main = main_part_name(package);
  std::string owned_main;
  // A part read ahead is taken while it holds the bytes read, where they
  // were read: a part set since stands elsewhere (the package keeps each
  // part it is given), and a text too short to be held apart is read again.
  if (ahead && tree) {
    const auto bytes = package.part_bytes(main);
    if (!bytes || bytes->data() != ahead->text.data() || bytes->size() != ahead->text.size() ||
        bytes->size() <= sizeof(std::string))
      ahead = nullptr;
  } else {
    ahead = nullptr;
  }
  const auto main_text = ahead ? std::optional<std::string_view>(ahead->text) : part_text_view(package, main, owned_main);
  if (!main_text) return prepared;
  const NoteRels rels = find_note_rels(package);

  Dom own_dom;
  Dom& dom = tree ? *tree : own_dom;
  // Every element of the stories takes its identity below: each is read
  // with room for it.
  dom.set_read_room(1);
  bool sound = false;
  NodeId main_doc;
  std::uint32_t main_end = 0;
  if (ahead) {
    // The nodes the parse here would have made, with the ids it would
    // have given them.
    const NodeId first = dom.take_nodes(std::move(ahead->dom));
    main_doc = NodeId{first.index + ahead->doc.index};
    main_end = first.index + ahead->end;
    sound = ahead->sound;
  } else {
    main_doc = judge ? xmllinq::parse::parse_xdocument(dom, *main_text, judge->max_depth, judge->tag_test, sound)
                     : xmllinq::parse::parse_xdocument(dom, *main_text);
    main_end = static_cast<std::uint32_t>(dom.size());
  }
  // A repaired text is not the part's bytes: nothing is vouched for it.
  if (judge)
    if (auto refused = judge->told(main, sound && owned_main.empty())) {
      dom.set_read_room(0);
      return std::unexpected(std::move(*refused));
    }
  const auto main_root = dom.root(main_doc);
  if (!main_root) {
    dom.set_read_room(0);
    return prepared;
  }
  // White space laid out between elements is no content of the stories
  // (a part read ahead was read without it).
  if (!ahead && may_hold_layout_white_space(*main_text)) drop_layout_white_space(dom, *main_root);
  // Renamed styles: the text is the tree's.
  if (style_renames && rename_styles_by_type(dom, *main_root, *style_renames)) defer_main = false;
  struct NotesDoc {
    std::optional<std::string> name;
    std::optional<NodeId> doc;
    std::optional<NodeId> root;
  };
  NotesDoc foot{rels.footnotes, {}, {}};
  NotesDoc end{rels.endnotes, {}, {}};
  for (NotesDoc* notes : {&foot, &end}) {
    if (!notes->name) continue;
    if (const auto text = package.part_string(*notes->name)) {
      notes->doc = xmllinq::parse::parse_xdocument(dom, *text);
      notes->root = dom.root(*notes->doc);
      if (notes->root && may_hold_layout_white_space(*text)) drop_layout_white_space(dom, *notes->root);
    }
  }
  dom.set_read_room(0);

  // Note references renumbered into one sequence from the base; the main
  // story's breaks are listed in the same walk.
  const xmllinq::XName br = W::name("br");
  const StoryMarks marks = story_marks(dom, *main_root);
  // A definition named by several references is renumbered once: later
  // references take the id the first one gave it.
  std::int64_t counter = std::min<std::int64_t>(note_id_base, INT32_MAX);
  if (!marks.refs.empty() || foot.root || end.root) {
    // Definitions are found by the ids they were read with: a new id may
    // equal the old id of a later note.
    std::map<std::pair<bool, std::string>, NodeId> definitions;
    for (const bool is_foot : {true, false}) {
      const auto& notes_root = is_foot ? foot.root : end.root;
      if (!notes_root) continue;
      for (const NodeId def : dom.elements(*notes_root, is_foot ? W::footnote() : W::endnote()))
        if (const auto id = dom.attribute(def, W::id())) definitions.emplace(std::pair{is_foot, std::string(*id)}, def);
    }
    const auto kind = [](bool is_foot) { return is_foot ? std::string_view("footnote") : std::string_view("endnote"); };
    const auto refuse = [&](bool is_foot, const std::string& old_id) -> std::optional<opc::PackageError> {
      if (!(is_foot ? foot.root : end.root)) return missing_definition(kind(is_foot), old_id);
      return std::nullopt;
    };
    const auto define = [&](bool is_foot, const std::string& old_id,
                            const std::string& new_id) -> std::optional<opc::PackageError> {
      const auto found = definitions.find({is_foot, old_id});
      if (found == definitions.end()) return missing_definition(kind(is_foot), old_id);
      comparer::footnotes::set_id(dom, found->second, new_id);
      return std::nullopt;
    };
    if (auto refused = renumber_note_references(dom, marks.refs, counter, refuse, define))
      return std::unexpected(std::move(*refused));
  }
  prepared.next_note_id = counter;

  // The headers, footers and styles are read from their parts: one laid out
  // with white space between its elements is written again without it (the
  // styles' definitions are compared element by element, and indenting is
  // no property).
  if (const opc::PartRels* main_rels = package.read_rels_for(main)) {
    // The main part, should such a relationship name it, is not one of
    // them: it is prepared in the tree, and its text as read is read on
    // below (writing it here would free that text under the reader).
    std::vector<std::string> chrome;
    for (const opc::Rel& rel : main_rels->rels)
      if (!rel.external() && (rel.rel_type.ends_with("/header") || rel.rel_type.ends_with("/footer") ||
                              rel.rel_type.ends_with("/styles")))
        if (std::string part = opc::resolve_rel_target(main, rel.target); part != main)
          chrome.push_back(std::move(part));
    for (const std::string& part : chrome) {
      const auto text = package.part_string(part);
      if (!text || !may_hold_layout_white_space(*text)) continue;
      Dom part_dom;
      const NodeId doc = xmllinq::parse::parse_xdocument(part_dom, *text);
      const auto root = part_dom.root(doc);
      if (root && drop_layout_white_space(part_dom, *root))
        package.set_part(part, xmllinq::serialize::serialize_document(part_dom, doc));
    }
  }

  // Breaks standing directly in paragraphs are wrapped in runs. Style
  // references stay as the document holds them, those to styles it does not
  // define too: the redline drops only the ones whose style it lost.
  std::vector<NodeId> stories{*main_root};
  if (foot.root) stories.push_back(*foot.root);
  if (end.root) stories.push_back(*end.root);
  wrap_stray_breaks(dom, marks.breaks);
  for (std::size_t i = 1; i < stories.size(); ++i) wrap_stray_breaks(dom, dom.descendants(stories[i], br));
  // The main part is written before its identities when the caller keeps
  // the tree: they live only there (no reader of the part's bytes looks for
  // them), and its text is a third of the size without them. A text the
  // comparison parses again (repaired, or naming a Strict namespace) keeps
  // them, as does a part whose tree goes.
  const bool bare_main =
      tree && owned_main.empty() && !util::bytes::contains(*main_text, "purl.oclc.org/ooxml/");
  if (bare_main) {
    comparer::produce::ignore_pt14_namespace(dom, *main_root);
    // Where the readers to come would only look for marks and scripts,
    // the tree tells them and the text is made only if one asks for it;
    // a reader that parses it (of header and footer references or
    // paragraph ids) or a Strict mark has it written now.
    std::optional<MainPartReadings> readings;
    if (defer_main) readings = read_prepared_main_part(dom, main_doc, main_end, *main_text);
    if (readings && !readings->holds[1] && !readings->holds[2] && !readings->holds[3] && !readings->holds[4]) {
      std::string& bytes = package.part_data[opc::part_key(main)];
      if (opened_from) {
        // The text read is the main part of the bytes the package was
        // opened from as they stand (valid UTF-8, no Strict namespace):
        // they give it again should a reader ask, so it is not held through
        // the comparison.
        std::string().swap(bytes);
        package.defer_part(main, opc::DeferredPart{[from = *opened_from, main, note_id_base] {
                                                     const auto again = main_part_xml(from, main);
                                                     if (!again) util::stop::fail("main part not read again: " + main);
                                                     return prepared_main_text(*again, note_id_base);
                                                   },
                                                   known_answers(*readings)});
      } else {
        auto read = std::make_shared<const std::string>(std::move(bytes));
        package.defer_part(main, opc::DeferredPart{[read, note_id_base] { return prepared_main_text(*read, note_id_base); },
                                                   known_answers(*readings)});
      }
      prepared.main_deferred = true;
    } else {
      package.set_part(main, xmllinq::serialize::serialize_document(dom, main_doc));
    }
  }
  for (const NodeId story : stories) {
    unid::assign_to_all_elements(dom, story);
    comparer::produce::ignore_pt14_namespace(dom, story);
  }
  if (foot.root) comparer::footnotes::fill_in_empty_footnotes_endnotes(dom, *foot.root, true);
  if (end.root) comparer::footnotes::fill_in_empty_footnotes_endnotes(dom, *end.root, false);

  if (!bare_main) package.set_part(main, xmllinq::serialize::serialize_document(dom, main_doc));
  written.push_back(main);
  if (tree) prepared.main_document = main_doc;
  for (const NotesDoc* notes : {&foot, &end}) {
    if (notes->name && notes->doc) {
      package.set_part(*notes->name, xmllinq::serialize::serialize_document(dom, *notes->doc));
      written.push_back(*notes->name);
    }
  }

  // Missing notes parts created empty; a part already under the wanted name
  // that nothing relates is kept, and the new part takes a free name.
  const std::size_t slash = main.rfind('/');
  const std::string folder = slash == std::string::npos ? "word" : main.substr(0, slash);
  for (const auto& [found, word] : {std::pair{rels.footnotes.has_value(), std::string("footnotes")},
                                    std::pair{rels.endnotes.has_value(), std::string("endnotes")}}) {
    if (found) continue;
    const std::string text = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<w:" +
                             word + " " + std::string(NOTES_PART_NAMESPACES) + "></w:" + word + ">";
    const std::string name = unique_part_name(package, folder + "/" + word + ".xml", text);
    package.set_part(name, text);
    package.part_rels_mut(main).add(std::string(REL_BASE) + word, opc::relative_rel_target(main, name));
    package.add_content_type_override("/" + name,
                                      "application/vnd.openxmlformats-officedocument.wordprocessingml." + word + "+xml");
    written.push_back(name);
  }

  return prepared;
}

namespace {

bool has_separator_note(const Dom& dom, NodeId root, const xmllinq::XName& note) {
  for (const NodeId n : dom.elements(root, note)) {
    if (dom.attribute(n, W::name("type")) == std::optional<std::string_view>("separator")) return true;
  }
  return false;
}

// Whether the notes part text holds a separator note (read as elements).
bool part_has_separator(std::string_view text, const xmllinq::XName& note) {
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, text));
  return root && has_separator_note(dom, *root, note);
}

}  // namespace

void adopt_b_notes_when_a_lacks_separators(opc::PartFs& redline, const opc::PartFs& original,
                                           const opc::PartFs& modified, std::string_view main_part) {
  const auto names_a = notes_part_names(original);
  const auto names_b = notes_part_names(modified);
  const auto names_r = notes_part_names(redline);
  struct Kind {
    std::string a, b, r;
    std::string word;
    xmllinq::XName note;
  };
  const std::array<Kind, 2> kinds = {{{names_a.first, names_b.first, names_r.first, "footnotes", W::footnote()},
                                      {names_a.second, names_b.second, names_r.second, "endnotes", W::endnote()}}};
  for (const Kind& kind : kinds) {
    if (const auto a = original.part_string(kind.a); a && part_has_separator(*a, kind.note)) continue;
    const auto b = modified.part_string(kind.b);
    if (!b || !part_has_separator(*b, kind.note)) continue;
    if (const auto r = redline.part_string(kind.r)) {
      if (part_has_separator(*r, kind.note)) continue;
      Dom dom;
      const auto r_root = dom.root(xmllinq::parse::parse_xdocument(dom, *r));
      const auto b_root = dom.root(xmllinq::parse::parse_xdocument(dom, *b));
      if (!r_root || !b_root) continue;
      std::vector<NodeId> copies;
      for (const NodeId n : dom.elements(*b_root, kind.note)) {
        if (comparer::footnotes::is_structural_note(dom, n)) copies.push_back(dom.clone_subtree(n));
      }
      const auto existing = dom.elements(*r_root, kind.note);
      for (const NodeId copy : copies) {
        if (existing.empty()) dom.add(*r_root, copy); else dom.add_before_self(existing.front(), copy);
      }
      redline.set_part(kind.r, xmllinq::serialize::serialize_element(dom, *r_root));
      continue;
    }
    // No notes part of this kind in the redline: the modified's is adopted
    // whole under a name that overwrites nothing, with its related parts.
    const std::string name = unique_part_name(redline, kind.b, *b);
    redline.set_part(name, *b);
    redline.add_content_type_override(
        "/" + name, "application/vnd.openxmlformats-officedocument.wordprocessingml." + kind.word + "+xml");
    bool related = false;
    if (const opc::PartRels* rels = redline.read_rels_for(main_part)) {
      for (const opc::Rel& rel : rels->rels) related = related || rel.rel_type.ends_with("/" + kind.word);
    }
    if (!related) {
      redline.part_rels_mut(main_part).add(std::string(REL_BASE) + kind.word, opc::relative_rel_target(main_part, name));
    }
    if (const opc::PartRels* rels = modified.read_rels_for(kind.b)) {
      opc::PartRels carried;
      for (const opc::Rel& rel : rels->rels) {
        opc::Rel copy = rel;
        if (!rel.external()) {
          const std::string source = opc::resolve_rel_target(kind.b, rel.target);
          if (const auto bytes = modified.part_bytes(source)) {
            const std::string stored = unique_part_name(redline, source, *bytes);
            if (!redline.part_bytes(stored)) redline.set_part(stored, std::string(*bytes));
            if (stored != source) copy.target = opc::relative_rel_target(name, stored);
          }
        }
        carried.rels.push_back(std::move(copy));
      }
      const std::size_t slash = name.rfind('/');
      const std::string rels_name = slash == std::string::npos
                                        ? "_rels/" + name + ".rels"
                                        : name.substr(0, slash) + "/_rels/" + name.substr(slash + 1) + ".rels";
      redline.set_part(rels_name, opc::write_relationships(carried));
    }
  }
}

}  // namespace document_comparer
