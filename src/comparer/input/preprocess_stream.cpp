// comparer preprocess, the streamed text: a simple paragraph, table, row or
// cell written straight from the source as its copy serialises, without
// making the copy, and the hashes of a table's rows and cells taken from the
// text of the whole table.
#include "comparer/input/preprocess.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comparer/input/preprocess_internal.h"
#include "comparer/tables.h"
#include "namespaces.h"
#include "util/sha1.h"
#include "xmllinq/serialize.h"

namespace comparer::preprocess {

using namespace detail;

namespace {

// Deepest table nesting the streamed path writes; deeper blocks take the
// copy, which has no such limit.
constexpr int MAX_STREAM_DEPTH = 128;

// The name of a node known to be an element, read from its record without
// the general accessor's look at the node's kind.
const XName& element_name(const xmllinq::NodeData& element) {
  const XName* record = element.name_record();
  return record ? *record : element.name();
}

// ---- Streamed text ----

using xmllinq::serialize::StringXmlBuf;

constexpr std::string_view SPECIAL_RUN_CHILDREN[] = {"br", "cr", "tab", "softHyphen", "noBreakHyphen"};

bool is_special_run_child(const XName& name) {
  if (name.ns() != W_URI) return false;
  for (auto s : SPECIAL_RUN_CHILDREN)
    if (name.local() == s) return true;
  return false;
}

// Appends ' name="value"' (value escaped as the serializer does).
void append_attr(std::string& out, std::string_view prefix, std::string_view local,
                 std::string_view value) {
  out += ' ';
  out += prefix;
  out += local;
  out += "=\"";
  out += escape_xml_attr(value);
  out += '"';
}

// Appends an attribute in no namespace or in WordprocessingML's (written
// with the "w:" prefix the copy gets); false for any other namespace, which
// the caller leaves to the copy.
bool append_plain_or_w_attr(std::string& out, const XName& name, std::string_view value) {
  if (name.ns().empty())
    append_attr(out, "", name.local(), value);
  else if (name.ns() == W_URI)
    append_attr(out, "w:", name.local(), value);
  else
    return false;
  return true;
}

// Whether the serializer writes the text as it stands: ASCII without
// control characters other than tab and line feed, and without "&", "<"
// and ">", and U+00A0 (what every space becomes when spaces are
// conflated), which it writes as it is too. Sixteen bytes are told at a
// time while they last, then eight; a word with a byte in doubt is looked
// at byte by byte.
bool writes_as_it_stands(std::string_view text) {
  constexpr std::uint64_t ONES = SW_ONES;
  constexpr std::uint64_t HIGH = SW_HIGH;
  const auto eq = [](std::uint64_t x, unsigned char c) {
    const std::uint64_t y = x ^ (ONES * c);
    return (y - ONES) & ~y;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each block starts past the whole no-break spaces before it.
  const auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const unsigned high = mask(v);
    // The signed compare takes the bytes past ASCII for controls too.
    const unsigned controls = mask(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))) & ~high;
    const unsigned kept = mask(_mm_or_si128(is('\t'), is('\n')));
    const unsigned markup = mask(_mm_or_si128(_mm_or_si128(is('&'), is('<')), is('>')));
    if ((controls & ~kept) | markup) return false;
    if (high) {
      // Only no-break spaces: each lead byte followed by its second byte,
      // which for a lead byte last in the block is the next byte.
      const unsigned lead = mask(is('\xC2')), trail = mask(is('\xA0'));
      if ((lead | trail) != high || ((lead << 1) & 0xFFFFu) != trail) return false;
      if (lead & 0x8000u) {
        if (n - i == 16 || static_cast<unsigned char>(text[i + 16]) != 0xA0) return false;
        i += 17;
        continue;
      }
    }
    i += 16;
  }
#endif
  while (true) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      // Among the ASCII bytes: below 0x20 or a markup character (a tab or
      // line feed there, or a neighbour flagged through a borrow, leaves the
      // answer to the byte-wise look).
      if (((w - ONES * 0x20) | eq(w, '&') | eq(w, '<') | eq(w, '>')) & ~w & HIGH) break;
      const std::uint64_t high = w & HIGH;
      if (!high) continue;
      // The bytes past ASCII are no-break spaces whole within the word.
      const std::uint64_t lead = bytes_equal(w, 0xC2), trail = bytes_equal(w, 0xA0);
      if ((lead | trail) != high || (lead << 8) != trail || (lead >> 63)) break;
    }
    if (i >= n) return true;
    for (const std::size_t stop = std::min(n, i + 8); i < stop;) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
        i += 2;
        continue;
      }
      if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n') || c == '&' || c == '<' || c == '>') return false;
      ++i;
    }
  }
}

// Appends text as the serializer writes it; true when that is the text as
// it stands. as_is: the caller knows it is.
bool append_text_escaped_as(std::string& out, std::string_view text, bool as_is) {
  if (as_is || writes_as_it_stands(text)) {
    out.append(text);
    return true;
  }
  StringXmlBuf buf(std::move(out));
  xmllinq::serialize::write_escape_text(buf, text);
  out = std::move(buf.out);
  return false;
}

// Closes an element opened at mark: self-closing when nothing followed its
// start tag, else with its end tag.
void close_element(std::string& out, std::size_t mark, std::string_view local) {
  if (out.size() == mark) {
    out.pop_back();  // the ">" of the start tag
    out += " />";
  } else {
    out += "</w:";
    out += local;
    out += '>';
  }
}

// Where the body of a row or cell stands in the two texts of the table it
// was streamed with: [content_begin, content_end) and [structure_begin,
// structure_end).
struct BodySpan {
  NodeId block;
  std::size_t content_begin, content_end, structure_begin, structure_end;
};

// The body writers below take links, the resolver of hyperlinks'
// relationship ids, to write cell paragraphs of runs and hyperlinks too;
// without one they decline such a paragraph.
bool stream_tbl_body_at(const Dom& dom, NodeId tbl, const DuzAzizazuvSettings& settings, bool ws,
                        std::string& content, std::string& structure, int depth,
                        std::vector<BodySpan>* spans = nullptr, const RelResolver* links = nullptr);
bool stream_tr_body_at(const Dom& dom, NodeId tr, const DuzAzizazuvSettings& settings, bool ws,
                       std::string& content, std::string& structure, int depth,
                       std::vector<BodySpan>* spans = nullptr, const RelResolver* links = nullptr);

// The resolver a paragraph without hyperlinks is written with (it asks it
// nothing).
const RelResolver& no_links() {
  static const RelResolver resolver = null_rel_resolver;
  return resolver;
}

// Appends a paragraph of runs and, given links, hyperlinks as it reads
// inside a table's texts: its streamed text without the namespace
// declaration only a root carries, and the structure form of that (each
// w:t, the one element whose content is text, closed on itself without
// it). False when the paragraph is more than such runs hold. The table's
// stream has looked for pre-deletion marks already.
bool stream_cell_paragraph_into(const Dom& dom, NodeId p, const DuzAzizazuvSettings& settings, bool ws,
                                const RelResolver* links, std::string& content, std::string& structure) {
  // The text's room is kept on the thread from one paragraph to the next.
  thread_local std::string text;
  text.clear();
  if (!paragraph_texts(dom, p, settings, links != nullptr, links ? *links : no_links(),
                       ws ? nullptr : &text, ws ? &text : nullptr, false))
    return false;
  // The text opens with "<w:p", the declaration, then the attributes.
  const std::size_t head = std::string_view("<w:p xmlns:w=\"\"").size() + W_URI.size();
  content += "<w:p";
  content.append(text, head);
  structure += "<w:p";
  // Markup characters in texts and attribute values are written as
  // references: every "<" and ">" below is markup.
  std::size_t i = head;
  while (true) {
    const std::size_t t = text.find("<w:t", i);
    if (t == std::string::npos) {
      structure.append(text, i);
      return true;
    }
    const char after = text[t + 4];
    const std::size_t close = text.find('>', t);
    if (close == std::string::npos) return false;
    if ((after != '>' && after != ' ') || text[close - 1] == '/') {
      structure.append(text, i, close + 1 - i);
      i = close + 1;
      continue;
    }
    const std::size_t end = text.find("</w:t>", close);
    if (end == std::string::npos) return false;
    structure.append(text, i, close - i);
    structure += " />";
    i = end + std::string_view("</w:t>").size();
  }
}

bool stream_tc_body_at(const Dom& dom, NodeId tc, const DuzAzizazuvSettings& settings, bool ws,
                       std::string& content, std::string& structure, int depth,
                       std::vector<BodySpan>* spans = nullptr, const RelResolver* links = nullptr) {
  const auto& n = names();
  for (NodeId c : dom.children(tc)) {
    if (!dom.is_element(c)) continue;
    const XName& name = dom.name_ref(c);
    if (same_name(name, n.bookmark_start) || same_name(name, n.bookmark_end) || same_name(name, n.p_pr) ||
        same_name(name, n.r_pr) || name.ns() == A14_URI)
      continue;
    if (name == n.tc_pr) {
      const auto spans = element_children_named(dom, c, n.grid_span);
      for (std::string* out : {&content, &structure}) {
        if (spans.empty()) {
          *out += "<w:tcPr />";
          continue;
        }
        *out += "<w:tcPr>";
        for (NodeId g : spans) {
          *out += "<w:gridSpan";
          append_attr(*out, "", "val", dom.attribute(g, n.val).value_or(std::string_view()));
          *out += " />";
        }
        *out += "</w:tcPr>";
      }
    } else if (name == n.p) {
      if (!stream_cell_paragraph_into(dom, c, settings, ws, links, content, structure)) return false;
    } else if (name == n.tbl) {
      if (depth >= MAX_STREAM_DEPTH) return false;
      content += "<w:tbl>";
      structure += "<w:tbl>";
      const std::size_t cm = content.size(), sm = structure.size();
      if (!stream_tbl_body_at(dom, c, settings, ws, content, structure, depth + 1, spans, links)) return false;
      close_element(content, cm, "tbl");
      close_element(structure, sm, "tbl");
    } else {
      return false;
    }
  }
  return true;
}

// Writes each child of parent named child (rows of a table, cells of a
// row, seen through content controls) as "<w:local>", its body written by
// body, and its closing; its span goes into spans when given.
template <typename Body>
bool stream_children_at(const Dom& dom, NodeId parent, const XName& child, std::string_view open,
                        std::string_view local, std::string& content, std::string& structure,
                        std::vector<BodySpan>* spans, Body&& body) {
  for (NodeId c : rows_of(dom, parent, child)) {
    content += open;
    structure += open;
    const std::size_t cm = content.size(), sm = structure.size();
    if (!body(c)) return false;
    if (spans) spans->push_back({c, cm, content.size(), sm, structure.size()});
    close_element(content, cm, local);
    close_element(structure, sm, local);
  }
  return true;
}

bool stream_tr_body_at(const Dom& dom, NodeId tr, const DuzAzizazuvSettings& settings, bool ws,
                       std::string& content, std::string& structure, int depth, std::vector<BodySpan>* spans,
                       const RelResolver* links) {
  return stream_children_at(dom, tr, names().tc, "<w:tc>", "tc", content, structure, spans, [&](NodeId tc) {
    return stream_tc_body_at(dom, tc, settings, ws, content, structure, depth, spans, links);
  });
}

bool stream_tbl_body_at(const Dom& dom, NodeId tbl, const DuzAzizazuvSettings& settings, bool ws,
                        std::string& content, std::string& structure, int depth, std::vector<BodySpan>* spans,
                        const RelResolver* links) {
  return stream_children_at(dom, tbl, names().tr, "<w:tr>", "tr", content, structure, spans, [&](NodeId tr) {
    return stream_tr_body_at(dom, tr, settings, ws, content, structure, depth, spans, links);
  });
}

}  // namespace

void append_text_escaped(std::string& out, std::string_view text) { (void)append_text_escaped_as(out, text, false); }

// ---- Streamed text ----

std::string escape_xml_attr(std::string_view text) {
  StringXmlBuf buf;
  xmllinq::serialize::write_escape_attr(buf, text);
  return std::move(buf.out);
}

void emit_open_root(std::string& out, std::string_view local_name) {
  out += "<w:";
  out += local_name;
  out += " xmlns:w=\"";
  out += W_URI;
  out += "\">";
}

std::optional<std::string> filtered_p_attr_xml(const Dom& dom, NodeId paragraph) {
  std::string out;
  for (const auto& a : dom.attrs(paragraph)) {
    const XName& name = a.name();
    if (is_decl(name) || is_rsid_attr(name) || is_pt(name) || is_w14_id(name)) continue;
    if (name.ns().empty())
      append_attr(out, "", name.local(), a.value());
    else if (name.ns() == W_URI)
      append_attr(out, "w:", name.local(), a.value());
    else
      return std::nullopt;
  }
  return out;
}

namespace {

// Walks the children of one run as the streamed text reads them: on_text
// with each w:t's text, on_element with each empty special child and the
// text of its attributes; false when a child makes the run not simple.
template <class OnText, class OnElement>
bool walk_run(const Dom& dom, NodeId run, std::string& attrs, OnText&& on_text, OnElement&& on_element) {
  const auto& n = names();
  const auto& trim = tables::ATTRIBUTES_TO_TRIM_WHEN_CLONING();
  for (NodeId rc : dom.children(run)) {
    const xmllinq::NodeData& rd = dom.node(rc);
    if (!rd.is_element()) continue;
    const XName& rn = element_name(rd);
    if (same_name(rn, n.r_pr) || same_name(rn, n.last_rendered_page_break)) continue;
    if (same_name(rn, n.t)) {
      // A w:t holds only text; anything else inside it is left to the copy,
      // whose rules may drop or rewrite it.
      for (NodeId tc : rd.children())
        if (dom.is_element(tc)) return false;
      on_text(dom.value_str(rc).view());
      continue;
    }
    if (!is_special_run_child(rn)) return false;
    // Any child at all (element, text, comment) is left to the copy.
    if (!rd.children().empty()) return false;
    attrs.clear();
    for (const auto& a : rd.attributes()) {
      const XName& an = a.name();
      if (is_decl(an) || is_pt(an) || is_w14_id(an) || trim.contains(an)) continue;
      if (!append_plain_or_w_attr(attrs, an, a.value())) return false;
    }
    on_element(rn.local(), std::string_view(attrs));
  }
  return true;
}

// Writes a paragraph's merged runs piece by piece: the texts met in a row
// are joined and written as one run, <w:r><w:t>..</w:t></w:r> (structure
// form: <w:r><w:t /></w:r>), when something else comes or at flush(); each
// empty run child as <w:r><w:x .. /></w:r>.
class RunWriter {
 public:
  // joined: room for the joined texts, emptied here.
  RunWriter(std::string& out, std::string& joined) : out_(out), joined_(joined) { joined_.clear(); }
  // The writer of the same runs' plain texts, flushed right before this one
  // each time: this one's texts are those without their white space, which
  // write as they stand whenever the plain ones do.
  void follow(const RunWriter& plain) { plain_ = &plain; }
  // The joined text of the runs in a row, for a text to be appended to.
  std::string& text() {
    open_ = true;
    return joined_;
  }
  void element(std::string_view local, std::string_view attrs) {
    flush();
    out_.append(std::string_view("<w:r><w:"));
    out_.append(local);
    out_.append(attrs);
    out_.append(std::string_view(" /></w:r>"));
  }
  void flush() {
    as_is_ = false;
    if (!open_) return;
    out_.append(std::string_view("<w:r><w:t>"));
    as_is_ = append_text_escaped_as(out_, joined_, plain_ && plain_->as_is_);
    out_.append(std::string_view("</w:t></w:r>"));
    joined_.clear();
    open_ = false;
  }

 private:
  std::string& out_;
  std::string& joined_;
  bool open_ = false;
  // Whether the last flush wrote a text as it stands.
  bool as_is_ = false;
  const RunWriter* plain_ = nullptr;
};

// Writes one run's children into plain (texts transformed) and invariant
// (texts transformed and without white space), each when given; false when
// a child makes the run not simple.
bool write_run(const Dom& dom, NodeId run, const DuzAzizazuvSettings& settings, std::string& attrs,
               RunWriter* plain, RunWriter* invariant) {
  return walk_run(
      dom, run, attrs,
      [&](std::string_view t) {
        if (plain)
          append_text_transform(plain->text(), t, settings.case_insensitive, settings.conflate_spaces);
        if (!invariant) return;
        // Both kinds of space the transform leaves are white space, so only
        // upper-casing needs the transformed text.
        if (settings.case_insensitive)
          append_whitespace_invariant(invariant->text(),
                                      apply_text_transform(t, true, settings.conflate_spaces));
        else
          append_whitespace_invariant(invariant->text(), t);
      },
      [&](std::string_view local, std::string_view a) {
        if (plain) plain->element(local, a);
        if (invariant) invariant->element(local, a);
      });
}

// Writes the start tag of a copied paragraph with the given attribute text;
// the content starts at the returned mark (for close_element).
std::size_t open_paragraph(std::string& out, std::string_view attrs) {
  out += "<w:p xmlns:w=\"";
  out += W_URI;
  out += '"';
  out += attrs;
  out += '>';
  return out.size();
}

}  // namespace

bool stream_tbl_body(const Dom& dom, NodeId tbl, const DuzAzizazuvSettings& settings,
                     bool whitespace_invariant, std::string& content, std::string& structure) {
  return stream_tbl_body_at(dom, tbl, settings, whitespace_invariant, content, structure, 0);
}

bool stream_tr_body(const Dom& dom, NodeId tr, const DuzAzizazuvSettings& settings,
                    bool whitespace_invariant, std::string& content, std::string& structure) {
  return stream_tr_body_at(dom, tr, settings, whitespace_invariant, content, structure, 0);
}

bool stream_tc_body(const Dom& dom, NodeId tc, const DuzAzizazuvSettings& settings,
                    bool whitespace_invariant, std::string& content, std::string& structure) {
  return stream_tc_body_at(dom, tc, settings, whitespace_invariant, content, structure, 0);
}

namespace {

// stream_simple_table_or_tr_texts, the bodies of the rows and cells below
// the block listed in spans when given.
std::optional<std::pair<std::string, std::string>> stream_table_like_texts(const Dom& dom, NodeId block,
                                                                           const DuzAzizazuvSettings& settings,
                                                                           bool whitespace_invariant,
                                                                           std::vector<BodySpan>* spans,
                                                                           const RelResolver* links = nullptr) {
  const auto& n = names();
  if (!dom.is_element(block)) return std::nullopt;
  const XName& name = dom.name_ref(block);
  const bool is_tbl = name == n.tbl, is_tr = name == n.tr, is_tc = name == n.tc;
  if (!is_tbl && !is_tr && !is_tc) return std::nullopt;
  if (element_or_desc_has_predelete_orig(dom, block)) return std::nullopt;
  std::string content, structure;
  content.reserve(256);
  structure.reserve(256);
  emit_open_root(content, name.local());
  emit_open_root(structure, name.local());
  const std::size_t cm = content.size(), sm = structure.size();
  const bool ws = whitespace_invariant;
  bool ok = is_tbl  ? stream_tbl_body_at(dom, block, settings, ws, content, structure, 0, spans, links)
            : is_tr ? stream_tr_body_at(dom, block, settings, ws, content, structure, 0, spans, links)
                    : stream_tc_body_at(dom, block, settings, ws, content, structure, 0, spans, links);
  if (!ok) return std::nullopt;
  close_element(content, cm, name.local());
  close_element(structure, sm, name.local());
  return std::make_pair(std::move(content), std::move(structure));
}

// The hash of the text a row or cell streamed on its own reads: its body
// as it stands in the text of the table it was streamed with, under its
// own root, fed to the digest where it stands.
std::string body_sha1_hex(std::string_view local, std::string_view table_text, std::size_t begin, std::size_t end) {
  thread_local std::string head;
  head.clear();
  emit_open_root(head, local);
  util::sha1::Hasher digest;
  if (begin == end) {
    // Nothing followed the start tag: the element closes on itself.
    head.pop_back();
    head += " />";
    digest.update(head);
  } else {
    digest.update(head);
    digest.update(table_text.substr(begin, end - begin));
    head.assign("</w:");
    head += local;
    head += '>';
    digest.update(head);
  }
  return util::sha1::hex_string_from_bytes(digest.finish());
}

}  // namespace

namespace detail {

std::optional<std::pair<std::string, std::string>> hash_table_whole(const Dom& dom, NodeId tbl,
                                                                    const DuzAzizazuvSettings& settings, bool ws,
                                                                    bool structures, bool cells, InnerHashes& inner,
                                                                    const RelResolver& links) {
  std::vector<BodySpan> spans;
  const auto texts = stream_table_like_texts(dom, tbl, settings, ws, &spans, &links);
  if (!texts) return std::nullopt;
  for (const BodySpan& span : spans) {
    const std::string_view local = dom.name_ref(span.block).local();
    if (!cells && local == "tc") continue;
    std::string content_hash = body_sha1_hex(local, texts->first, span.content_begin, span.content_end);
    std::string structure_hash;
    if (structures && local == "tr")
      structure_hash = body_sha1_hex(local, texts->second, span.structure_begin, span.structure_end);
    inner.try_emplace(span.block.index, std::move(content_hash), std::move(structure_hash));
  }
  return std::make_pair(util::sha1::sha1_hex_bytes(texts->first),
                        structures ? util::sha1::sha1_hex_bytes(texts->second) : std::string());
}

}  // namespace detail

std::optional<std::pair<std::string, std::string>> stream_simple_table_or_tr_texts(
    const Dom& dom, NodeId block, const DuzAzizazuvSettings& settings, bool whitespace_invariant) {
  return stream_table_like_texts(dom, block, settings, whitespace_invariant, nullptr);
}

std::optional<std::pair<std::string, std::string>> try_stream_hash_simple_table_or_tr(
    const Dom& dom, NodeId block, const DuzAzizazuvSettings& settings, bool whitespace_invariant) {
  auto texts = stream_simple_table_or_tr_texts(dom, block, settings, whitespace_invariant);
  if (!texts) return std::nullopt;
  return std::make_pair(util::sha1::sha1_hex_bytes(texts->first),
                        util::sha1::sha1_hex_bytes(texts->second));
}

namespace {

// Appends the start-tag attributes of an element copied with the copy's
// general rule (declarations, annotations, w14 ids and trimmed names left
// out); false for an attribute in a namespace this text does not write.
bool append_copied_attrs(const Dom& dom, NodeId e, std::string& out) {
  const auto& trim = tables::ATTRIBUTES_TO_TRIM_WHEN_CLONING();
  for (const auto& a : dom.attrs(e)) {
    const XName& an = a.name();
    if (is_decl(an) || is_pt(an) || is_w14_id(an) || trim.contains(an)) continue;
    if (an.ns().empty())
      append_attr(out, "", an.local(), a.value());
    else if (an.ns() == W_URI)
      append_attr(out, "w:", an.local(), a.value());
    else if (an.ns() == XML_URI)
      append_attr(out, "xml:", an.local(), a.value());
    else
      return false;
  }
  return true;
}

// Appends a w:hyperlink as its serialised copy reads: the relationship ids
// replaced by what they lead to (with the declaration of their prefix), and
// each child of its runs in a run of its own. False (out then partly
// written) for anything the copy would write otherwise.
bool append_hyperlink_copy(const Dom& dom, NodeId link, const DuzAzizazuvSettings& settings,
                           bool whitespace_invariant, const RelResolver& resolver,
                           std::string& out) {
  const auto& n = names();
  const auto& trim = tables::ATTRIBUTES_TO_TRIM_WHEN_CLONING();
  const auto& rel = tables::S_RELATIONSHIP_ATTRIBUTE_NAMES();
  std::string attrs;
  // The prefix is bound only when an attribute in its namespace is written.
  bool bound = false;
  for (const auto& a : dom.attrs(link)) {
    const XName& an = a.name();
    if (is_decl(an) || is_pt(an) || trim.contains(an)) continue;
    if (rel.contains(an)) {
      if (an.ns() != R_URI) return false;
      std::optional<std::string> target;
      if (const auto content = dom.attribute(link, n.rel_content))
        target = std::string(*content);
      else
        target = resolver(a.value());
      if (target) {
        append_attr(attrs, "r:", an.local(), *target);
        bound = true;
      }
      continue;
    }
    if (!append_plain_or_w_attr(attrs, an, a.value())) return false;
  }
  out += "<w:hyperlink";
  if (bound) {
    out += " xmlns:r=\"";
    out += R_URI;
    out += '"';
  }
  out += attrs;
  out += '>';
  const std::size_t mark = out.size();
  for (NodeId c : dom.children(link)) {
    // Text or comments beside the runs are kept by the copy.
    const xmllinq::NodeData& cd = dom.node(c);
    if (!cd.is_element()) return false;
    const XName& name = element_name(cd);
    if (same_name(name, n.p_pr) || same_name(name, n.r_pr) || same_name(name, n.bookmark_start) ||
        same_name(name, n.bookmark_end) || name.ns() == A14_URI)
      continue;
    if (!same_name(name, n.r)) return false;
    for (NodeId rc : cd.children()) {
      const xmllinq::NodeData& rd = dom.node(rc);
      if (!rd.is_element()) continue;
      const XName& rn = element_name(rd);
      if (same_name(rn, n.r_pr) || same_name(rn, n.last_rendered_page_break)) continue;
      const bool text = same_name(rn, n.t);
      if (!text && !is_special_run_child(rn)) return false;
      out += "<w:r><w:";
      out += rn.local();
      if (!append_copied_attrs(dom, rc, out)) return false;
      const auto kids = dom.children(rc);
      if (kids.empty()) {
        out += " /></w:r>";
        continue;
      }
      if (!text) return false;
      out += '>';
      for (NodeId tc : kids) {
        const auto& d = dom.node(tc);
        if (!d.is_text()) return false;
        std::string value =
            apply_text_transform(d.text(), settings.case_insensitive, settings.conflate_spaces);
        if (whitespace_invariant) value = whitespace_invariant_for_hash(value);
        append_text_escaped(out, value);
      }
      out += "</w:t></w:r>";
    }
  }
  close_element(out, mark, "hyperlink");
  return true;
}

}  // namespace

namespace detail {

bool paragraph_texts(const Dom& dom, NodeId paragraph, const DuzAzizazuvSettings& settings, bool links,
                     const RelResolver& resolver, std::string* plain, std::string* invariant,
                     bool may_be_predeleted) {
  const auto& n = names();
  if (!dom.name_is(paragraph, n.p)) return false;
  if (may_be_predeleted && element_or_desc_has_predelete_orig(dom, paragraph)) return false;
  auto attrs = filtered_p_attr_xml(dom, paragraph);
  if (!attrs) return false;
  struct Text {
    std::string* out;
    bool invariant;
    std::size_t mark = 0;
    std::optional<RunWriter> runs;
  };
  std::array<Text, 2> texts{{{plain, false, 0, std::nullopt}, {invariant, true, 0, std::nullopt}}};
  // The joined texts and attribute texts of the writers, their room kept
  // on the thread from one paragraph to the next (no call nests in another).
  thread_local std::array<std::string, 2> joined_room;
  thread_local std::string run_attrs;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    Text& t = texts[k];
    if (!t.out) continue;
    t.out->reserve(512);
    t.mark = open_paragraph(*t.out, *attrs);
    t.runs.emplace(*t.out, joined_room[k]);
  }
  RunWriter* const plain_runs = texts[0].runs ? &*texts[0].runs : nullptr;
  RunWriter* const invariant_runs = texts[1].runs ? &*texts[1].runs : nullptr;
  if (plain_runs && invariant_runs) invariant_runs->follow(*plain_runs);
  for (NodeId c : dom.children(paragraph)) {
    const xmllinq::NodeData& d = dom.node(c);
    if (!d.is_element()) continue;
    const XName& name = element_name(d);
    if (same_name(name, n.r)) {
      if (!write_run(dom, c, settings, run_attrs, plain_runs, invariant_runs)) return false;
      continue;
    }
    if (same_name(name, n.p_pr) || same_name(name, n.bookmark_start) || same_name(name, n.bookmark_end)) continue;
    if (!links || !same_name(name, n.hyperlink)) return false;
    // The runs before a link merge among themselves only.
    for (Text& t : texts) {
      if (!t.out) continue;
      t.runs->flush();
      if (!append_hyperlink_copy(dom, c, settings, t.invariant, resolver, *t.out)) return false;
    }
  }
  for (Text& t : texts) {
    if (!t.out) continue;
    t.runs->flush();
    close_element(*t.out, t.mark, "p");
  }
  return true;
}

}  // namespace detail

std::optional<std::string> stream_linked_paragraph(const Dom& dom, NodeId paragraph,
                                                   const DuzAzizazuvSettings& settings,
                                                   bool whitespace_invariant,
                                                   const RelResolver& resolver) {
  std::string out;
  if (!paragraph_texts(dom, paragraph, settings, true, resolver, whitespace_invariant ? nullptr : &out,
                       whitespace_invariant ? &out : nullptr))
    return std::nullopt;
  return out;
}

std::optional<std::string> stream_simple_paragraph(const Dom& dom, NodeId paragraph,
                                                   const DuzAzizazuvSettings& settings,
                                                   bool whitespace_invariant) {
  std::string out;
  if (!paragraph_texts(dom, paragraph, settings, false, null_rel_resolver, whitespace_invariant ? nullptr : &out,
                       whitespace_invariant ? &out : nullptr))
    return std::nullopt;
  return out;
}

}  // namespace comparer::preprocess
