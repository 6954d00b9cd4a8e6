#include "comparer/input/preprocess.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comparer/lcs/tables.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "util/group_adjacent.h"
#include "util/sha1.h"
#include "util/stop.h"
#include "xmllinq/serialize.h"

namespace comparer::preprocess {

namespace {

using namespaces::W;
using xmllinq::same_name;

constexpr std::string_view W_URI = namespaces::W::URI;
constexpr std::string_view A14_URI = "http://schemas.microsoft.com/office/drawing/2010/main";
constexpr std::string_view W14_URI = namespaces::W14::URI;
constexpr std::string_view XMLNS_URI = xmllinq::XMLNS_NS;
constexpr std::string_view XML_URI = xmllinq::XML_NS;
constexpr std::string_view R_URI = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view WP_URI = namespaces::WP::URI;
constexpr std::string_view VML_URI = namespaces::VML::URI;

// Deepest table nesting the streamed path writes; deeper blocks take the
// copy, which has no such limit.
constexpr int MAX_STREAM_DEPTH = 128;

struct Names {
  XName p = W::p(), r = W::r(), t = W::t(), p_pr = W::p_pr(), r_pr = W::r_pr();
  XName tbl = W::tbl(), tr = W::tr(), tc = W::tc(), tc_pr = W::tc_pr();
  XName grid_span = W::grid_span(), val = W::val(), txbx_content = W::txbx_content();
  XName bookmark_start = W::bookmark_start(), bookmark_end = W::bookmark_end();
  XName footnote_reference = W::name("footnoteReference");
  XName endnote_reference = W::name("endnoteReference");
  XName sdt = W::sdt(), sdt_content = W::sdt_content(), hyperlink = W::hyperlink();
  XName drawing = W::drawing(), pict = W::pict(), object = W::object();
  XName alternate_content = namespaces::MC::name("AlternateContent");
  XName v_shape = namespaces::VML::name("shape");
  XName doc_pr = namespaces::WP::name("docPr");
  XName plain_val = XName::get("val", "");
  XName plain_style = XName::get("style", "");
  XName plain_id = XName::get("id", "");
  XName plain_name = XName::get("name", "");
  XName rel_content = namespaces::PT::name("RelContent");
  XName plain_type = XName::get("type", "");
  XName plain_xmlns = XName::get("xmlns", "");
  XName para_id = namespaces::W14::name("paraId");
  XName text_id = namespaces::W14::name("textId");
  XName sha1_hash = namespaces::PT::sha1_hash();
  XName structure_sha1_hash = namespaces::PT::structure_sha1_hash();
  XName correlated_sha1_hash = namespaces::PT::correlated_sha1_hash();
  XName unid = namespaces::PT::unid();
  XName pre_delete = namespaces::PT::name("PreDelete");
  XName pre_delete_salt = namespaces::PT::name("PreDeleteSalt");
};

const Names& names() {
  static const Names n;
  return n;
}

bool is_decl(const XName& a) {
  return a.ns() == XMLNS_URI || (a.ns().empty() && a.local() == "xmlns");
}

bool is_w14_id(const XName& a) {
  return a.ns() == W14_URI && (a.local() == "paraId" || a.local() == "textId");
}

bool is_predelete_orig(const Dom& dom, NodeId e) {
  return dom.attribute(e, names().pre_delete) == std::optional<std::string_view>("orig");
}

// The name of a node known to be an element, read from its record without
// the general accessor's look at the node's kind.
const XName& element_name(const xmllinq::NodeData& element) {
  const XName* record = element.name_record();
  return record ? *record : element.name();
}

// Decodes one UTF-8 scalar at s[i]; ill-formed bytes give U+FFFD and one byte.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string upper_full(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::string(text);
  std::u16string src(text.size() + 1, u'\0');
  u_strFromUTF8WithSub(src.data(), static_cast<int32_t>(src.size()), &len16, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::string(text);
  std::u16string dst(static_cast<std::size_t>(len16) * 3 + 8, u'\0');
  err = U_ZERO_ERROR;
  int32_t up = u_strToUpper(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "",
                            &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<std::size_t>(up) + 1, u'\0');
    err = U_ZERO_ERROR;
    up = u_strToUpper(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &err);
  }
  if (U_FAILURE(err)) return std::string(text);
  std::string out(static_cast<std::size_t>(up) * 3 + 4, '\0');
  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, dst.data(), up, &err);
  if (U_FAILURE(err)) return std::string(text);
  out.resize(static_cast<std::size_t>(len8));
  return out;
}


// ---- Row and cell lists, seen through content controls ----

// The w:tr rows of a table, including rows wrapped in content controls
// (w:sdt / w:sdtContent, at any depth), in document order.
std::vector<NodeId> rows_of(const Dom& dom, NodeId tbl, const XName& want) {
  const auto& n = names();
  std::vector<NodeId> out;
  std::vector<std::pair<NodeId, std::size_t>> stack{{tbl, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const auto kids = dom.children(node);
    if (next >= kids.size()) {
      stack.pop_back();
      continue;
    }
    const NodeId c = kids[next++];
    if (!dom.is_element(c)) continue;
    if (dom.name_is(c, want)) {
      out.push_back(c);
    } else if (dom.name_is(c, n.sdt)) {
      if (auto content = dom.element(c, n.sdt_content)) stack.push_back({*content, 0});
    }
  }
  return out;
}

// ---- Normalised copy ----

enum class CopyKind : std::uint8_t {
  Paragraph,
  Run,
  Table,
  Row,
  Cell,
  TcPr,
  TxbxContent,
  RelElement,
  VShape,
  Object,
  DocPr,
  Other,
};

struct CopyFrame {
  NodeId src;
  CopyKind kind;
  bool salt;
  std::vector<NodeId> kids;
  std::size_t next = 0;
  std::vector<NodeId> results;
};

// The copies of the blocks inside a block copied whole, by the node index
// of the source block: each what copying that block on its own gives, as
// long as the copies are left as they were made.
struct NestedCopies {
  // Which elements are blocks.
  revision_processor::NameCodes& blocks;
  std::unordered_map<std::uint32_t, NodeId> by_index;
};

class Copier {
 public:
  Copier(Dom& dom, const DuzAzizazuvSettings& settings, const RelResolver& resolver)
      : dom_(dom), settings_(settings), resolver_(resolver), n_(names()) {}

  // Records the copy of every block below the node copied next in nested. A
  // block inside another copies as it does on its own: each node's copy
  // depends on its source subtree alone, and its pre-deletion salt is
  // looked at as it is for a block copied whole.
  void record_into(NestedCopies* nested) { nested_ = nested; }

  std::vector<NodeId> copy(NodeId node, bool salt_top) {
    std::vector<NodeId> out;
    if (leaf(node, salt_top, out)) return out;
    std::vector<CopyFrame> stack;
    stack.push_back(open(node, salt_top));
    while (true) {
      CopyFrame& top = stack.back();
      if (top.next < top.kids.size()) {
        const NodeId child = top.kids[top.next++];
        std::vector<NodeId> done;
        if (leaf(child, true, done)) {
          deliver(top, std::move(done));
        } else {
          stack.push_back(open(child, true));
        }
        continue;
      }
      std::vector<NodeId> done = finish(top);
      stack.pop_back();
      if (stack.empty()) return done;
      deliver(stack.back(), std::move(done));
    }
  }

 private:
  bool transform_on() const { return settings_.case_insensitive || settings_.conflate_spaces; }

  void salt(std::vector<NodeId>& list) {
    for (NodeId id : list)
      if (dom_.is_element(id)) dom_.set_attribute_value(id, n_.pre_delete_salt, "1");
  }

  // Nodes copied without visiting children; false when a frame is needed.
  bool leaf(NodeId node, bool salt_it, std::vector<NodeId>& out) {
    const auto& data = dom_.node(node);
    if (data.is_text()) {
      out.push_back(dom_.new_text(transform_on() ? apply_text_transform(data.text(),
                                                                        settings_.case_insensitive,
                                                                        settings_.conflate_spaces)
                                                 : std::string(data.text())));
      return true;
    }
    if (!data.is_element()) {
      out.push_back(dom_.clone_subtree(node));
      return true;
    }
    const XName& name = data.name();
    if (name == n_.bookmark_start || name == n_.bookmark_end || name == n_.p_pr ||
        name == n_.r_pr || name.ns() == A14_URI)
      return true;
    if (name == n_.footnote_reference || name == n_.endnote_reference) {
      out.push_back(dom_.new_element(name));
    } else if (name == n_.grid_span) {
      const NodeId g = dom_.new_element(name);
      dom_.set_attribute_value(g, n_.plain_val,
                               dom_.attribute(node, n_.val).value_or(std::string_view()));
      out.push_back(g);
    } else {
      return false;
    }
    if (salt_it && is_predelete_orig(dom_, node)) salt(out);
    return true;
  }

  void children_all(NodeId src, std::vector<NodeId>& kids) {
    const auto c = dom_.children(src);
    kids.assign(c.begin(), c.end());
  }
  void children_elements(NodeId src, std::vector<NodeId>& kids) {
    for (NodeId c : dom_.children(src))
      if (dom_.is_element(c)) kids.push_back(c);
  }

  CopyFrame open(NodeId src, bool salt_it) {
    CopyFrame f{src, CopyKind::Other, salt_it && is_predelete_orig(dom_, src), {}, 0, {}};
    const XName& name = dom_.name_ref(src);
    if (name == n_.p) {
      f.kind = CopyKind::Paragraph;
      children_all(src, f.kids);
    } else if (name == n_.r) {
      f.kind = CopyKind::Run;
      for (NodeId c : dom_.children(src))
        if (dom_.is_element(c) && !dom_.name_is(c, n_.r_pr)) f.kids.push_back(c);
    } else if (name == n_.tbl) {
      f.kind = CopyKind::Table;
      f.kids = rows_of(dom_, src, n_.tr);
    } else if (name == n_.tr) {
      f.kind = CopyKind::Row;
      f.kids = rows_of(dom_, src, n_.tc);
    } else if (name == n_.tc) {
      f.kind = CopyKind::Cell;
      children_elements(src, f.kids);
    } else if (name == n_.tc_pr) {
      f.kind = CopyKind::TcPr;
      f.kids = element_children_named(dom_, src, n_.grid_span);
    } else if (name == n_.txbx_content) {
      f.kind = CopyKind::TxbxContent;
      children_elements(src, f.kids);
    } else if (tables::S_ELEMENTS_WITH_RELATIONSHIP_IDS().contains(name)) {
      f.kind = CopyKind::RelElement;
      children_all(src, f.kids);
    } else if (name == n_.v_shape) {
      f.kind = CopyKind::VShape;
      children_all(src, f.kids);
    } else if (name == n_.object) {
      f.kind = CopyKind::Object;
      children_all(src, f.kids);
    } else if (name == n_.doc_pr) {
      f.kind = CopyKind::DocPr;
      children_all(src, f.kids);
    } else {
      f.kind = CopyKind::Other;
      children_all(src, f.kids);
    }
    return f;
  }

  void deliver(CopyFrame& parent, std::vector<NodeId> done) {
    if (parent.kind == CopyKind::Run) {
      const NodeId r = dom_.new_element(n_.r);
      for (NodeId id : done) dom_.add(r, id);
      parent.results.push_back(r);
    } else {
      parent.results.insert(parent.results.end(), done.begin(), done.end());
    }
  }

  // Copies the source's attributes that pass keep onto e.
  template <typename Keep>
  void copy_attrs(NodeId e, NodeId src, Keep keep) {
    for (const auto& a : dom_.attrs(src)) {
      if (is_decl(a.name())) continue;  // declarations never reach the copy
      if (keep(a.name())) dom_.set_attribute_value(e, a.name(), a.value());
    }
  }

  NodeId element_with(const XName& name, const std::vector<NodeId>& kids) {
    const NodeId e = dom_.new_element(name);
    for (NodeId id : kids) dom_.add(e, id);
    return e;
  }

  std::vector<NodeId> finish_paragraph(CopyFrame& f) {
    enum class Key : std::uint8_t { Plain, Salted, Other };
    std::vector<NodeId> kept;
    for (NodeId id : f.results)
      if (dom_.is_element(id)) kept.push_back(id);
    auto key = [&](NodeId id) {
      if (!dom_.name_is(id, n_.r)) return Key::Other;
      const auto els = dom_.elements(id);
      if (els.size() != 1 || !dom_.name_is(els[0], n_.t)) return Key::Other;
      return dom_.attribute(id, n_.pre_delete_salt) ? Key::Salted : Key::Plain;
    };
    const auto groups = util::group_adjacent::group_adjacent<Key>(kept, key);
    const NodeId p = dom_.new_element(n_.p);
    copy_attrs(p, f.src, [](const XName& a) { return !is_rsid_attr(a) && !is_pt(a) && !is_w14_id(a); });
    for (const auto& [k, members] : groups) {
      if (k == Key::Other) {
        for (NodeId id : members) dom_.add(p, id);
        continue;
      }
      std::string text;
      for (NodeId run : members) text += dom_.value_str(run).view();
      const NodeId r = dom_.new_element(n_.r);
      if (k == Key::Salted) dom_.set_attribute_value(r, n_.pre_delete_salt, "1");
      const NodeId t = dom_.new_element(n_.t);
      dom_.add_text(t, apply_text_transform(text, settings_.case_insensitive,
                                            settings_.conflate_spaces));
      dom_.add(r, t);
      dom_.add(p, r);
    }
    return {p};
  }

  std::vector<NodeId> finish(CopyFrame& f) {
    std::vector<NodeId> out;
    const XName& name = dom_.name_ref(f.src);
    switch (f.kind) {
      case CopyKind::Paragraph:
        out = finish_paragraph(f);
        break;
      case CopyKind::Run:
        out = std::move(f.results);
        break;
      case CopyKind::Table:
      case CopyKind::Row:
      case CopyKind::Cell:
      case CopyKind::TcPr:
      case CopyKind::TxbxContent:
        out.push_back(element_with(name, f.results));
        break;
      case CopyKind::RelElement: {
        const NodeId e = dom_.new_element(name);
        const auto& trim = tables::ATTRIBUTES_TO_TRIM_WHEN_CLONING();
        const auto& rel = tables::S_RELATIONSHIP_ATTRIBUTE_NAMES();
        for (const auto& a : dom_.attrs(f.src)) {
          if (is_decl(a.name()) || is_pt(a.name()) || trim.contains(a.name())) continue;
          if (rel.contains(a.name())) {
            // What the caller stamped the ids as leading to, when it did.
            if (const auto content = dom_.attribute(f.src, n_.rel_content)) {
              dom_.set_attribute_value(e, a.name(), *content);
              continue;
            }
            if (auto v = resolver_(a.value())) dom_.set_attribute_value(e, a.name(), *v);
            continue;
          }
          dom_.set_attribute_value(e, a.name(), a.value());
        }
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
      case CopyKind::VShape: {
        const NodeId e = dom_.new_element(name);
        copy_attrs(e, f.src, [&](const XName& a) {
          return !is_pt(a) && !(a == n_.plain_style || a == n_.plain_id || a == n_.plain_type);
        });
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
      case CopyKind::Object: {
        const NodeId e = dom_.new_element(name);
        copy_attrs(e, f.src, [&](const XName& a) { return !is_pt(a); });
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
      case CopyKind::DocPr: {
        // The drawing's id and object name ("Picture 3") are bookkeeping
        // each writer numbers its own way, not content.
        const NodeId e = dom_.new_element(name);
        copy_attrs(e, f.src, [&](const XName& a) { return !is_pt(a) && !(a == n_.plain_id || a == n_.plain_name); });
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
      case CopyKind::Other: {
        const NodeId e = dom_.new_element(name);
        const auto& trim = tables::ATTRIBUTES_TO_TRIM_WHEN_CLONING();
        copy_attrs(e, f.src,
                   [&](const XName& a) { return !is_pt(a) && !is_w14_id(a) && !trim.contains(a); });
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
    }
    if (f.salt) salt(out);
    if (nested_ && out.size() == 1 && nested_->blocks.of(f.src)) nested_->by_index.insert_or_assign(f.src.index, out.front());
    return out;
  }

  Dom& dom_;
  const DuzAzizazuvSettings& settings_;
  const RelResolver& resolver_;
  const Names& n_;
  NestedCopies* nested_ = nullptr;
};

// clone_block_level_content_for_hashing, taking the copy made with the block
// that holds it when nested has one, and recording the copies of the blocks
// below a block copied here.
NodeId copy_for_hashing(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings, const RelResolver& resolver,
                        NestedCopies* nested) {
  if (nested) {
    if (const auto made = nested->by_index.find(block.index); made != nested->by_index.end()) return made->second;
  }
  Copier copier(dom, settings, resolver);
  copier.record_into(nested);
  const auto list = copier.copy(block, true);
  if (list.size() != 1) util::stop::fail("block copy is not a single node");
  strip_nsdecls(dom, list.front());
  return list.front();
}

// ---- Streamed text ----

using xmllinq::serialize::StringXmlBuf;

constexpr std::string_view SPECIAL_RUN_CHILDREN[] = {"br",     "cr",        "tab", "softHyphen",
                                                     "noBreakHyphen", "lastRenderedPageBreak"};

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

// Texts read eight bytes at a time: a byte's flag is its high bit, and the
// byte after another is the one above it in the word.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t SW_ONES = 0x0101010101010101ull;
constexpr std::uint64_t SW_HIGH = 0x8080808080808080ull;
constexpr std::uint64_t SW_LOW7 = 0x7F7F7F7F7F7F7F7Full;

// The flags of the bytes of w that equal c, and of no other byte.
inline std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t y = w ^ (SW_ONES * c);
  return ~(((y & SW_LOW7) + SW_LOW7) | y | SW_LOW7);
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

bool paragraph_texts(const Dom& dom, NodeId paragraph, const DuzAzizazuvSettings& settings, bool links,
                     const RelResolver& resolver, std::string* plain, std::string* invariant,
                     bool may_be_predeleted = true);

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

bool stream_tr_body_at(const Dom& dom, NodeId tr, const DuzAzizazuvSettings& settings, bool ws,
                       std::string& content, std::string& structure, int depth, std::vector<BodySpan>* spans,
                       const RelResolver* links) {
  for (NodeId tc : rows_of(dom, tr, names().tc)) {
    content += "<w:tc>";
    structure += "<w:tc>";
    const std::size_t cm = content.size(), sm = structure.size();
    if (!stream_tc_body_at(dom, tc, settings, ws, content, structure, depth, spans, links)) return false;
    if (spans) spans->push_back({tc, cm, content.size(), sm, structure.size()});
    close_element(content, cm, "tc");
    close_element(structure, sm, "tc");
  }
  return true;
}

bool stream_tbl_body_at(const Dom& dom, NodeId tbl, const DuzAzizazuvSettings& settings, bool ws,
                        std::string& content, std::string& structure, int depth, std::vector<BodySpan>* spans,
                        const RelResolver* links) {
  for (NodeId tr : rows_of(dom, tbl, names().tr)) {
    content += "<w:tr>";
    structure += "<w:tr>";
    const std::size_t cm = content.size(), sm = structure.size();
    if (!stream_tr_body_at(dom, tr, settings, ws, content, structure, depth, spans, links)) return false;
    if (spans) spans->push_back({tr, cm, content.size(), sm, structure.size()});
    close_element(content, cm, "tr");
    close_element(structure, sm, "tr");
  }
  return true;
}

void set_hash(Dom& dom, NodeId e, const XName& name, const std::string& value) {
  dom.set_attribute_value(e, name, value);
}

}  // namespace

void append_text_escaped(std::string& out, std::string_view text) { (void)append_text_escaped_as(out, text, false); }

// ---- Shared helpers ----

std::optional<std::string> null_rel_resolver(std::string_view) { return "NULL Relationship"; }

RelResolver digest_rel_resolver(std::vector<std::pair<std::string, std::string>> id_to_text) {
  auto map = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  for (auto& [id, text] : id_to_text) map->emplace(std::move(id), std::move(text));
  return [map](std::string_view id) -> std::optional<std::string> {
    auto it = map->find(id);
    if (it == map->end()) return "NULL Relationship";
    return it->second;
  };
}

RelResolver package_rel_resolver(const opc::PartFs& package, std::string_view part_name) {
  std::vector<std::pair<std::string, std::string>> ids;
  if (const auto* rels = package.read_rels_for(part_name)) {
    for (const auto& rel : rels->rels) {
      if (rel.external()) {
        ids.emplace_back(rel.id, "external:" + rel.target);
        continue;
      }
      const std::string target = opc::resolve_rel_target(part_name, rel.target);
      const auto bytes = package.part_bytes(target);
      ids.emplace_back(rel.id, bytes ? "part:" + util::sha1::sha1_hex_bytes(*bytes)
                                     : std::string("part:missing"));
    }
  }
  return digest_rel_resolver(std::move(ids));
}

namespace {

// Appends text with every U+0020 written as U+00A0, in place past what out
// holds. Each space takes one byte more, so the text takes at most twice
// its length; eight more bytes of room take the whole-word stores.
void append_conflated(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  const char* const p = text.data();
  const std::size_t at = out.size();
  std::size_t o = 0;
  out.resize_and_overwrite(at + 2 * n + 8, [&](char* data, std::size_t) {
    char* const base = data + at;
    std::size_t i = 0;
    // A word is stored whole; past a space in it, the next word is read from
    // the byte after the space.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      std::memcpy(base + o, &w, 8);
      const std::uint64_t spaces = bytes_equal(w, ' ');
      if (!spaces) {
        o += 8;
        i += 8;
        continue;
      }
      const auto k = static_cast<std::size_t>(std::countr_zero(spaces)) / 8;
      o += k;
      base[o++] = '\xC2';
      base[o++] = '\xA0';
      i += k + 1;
    }
    for (; i < n; ++i) {
      if (p[i] == ' ') {
        base[o++] = '\xC2';
        base[o++] = '\xA0';
      } else {
        base[o++] = p[i];
      }
    }
    return at + o;
  });
}

// Appends what apply_text_transform gives, without a copy of its own when
// the text is not upper-cased.
void append_text_transform(std::string& out, std::string_view text, bool case_insensitive,
                           bool conflate_spaces) {
  if (case_insensitive) {
    const std::string upper = upper_full(text);
    if (conflate_spaces)
      append_conflated(out, upper);
    else
      out += upper;
    return;
  }
  if (conflate_spaces)
    append_conflated(out, text);
  else
    out += text;
}

}  // namespace

std::string apply_text_transform(std::string_view text, bool case_insensitive,
                                 bool conflate_spaces) {
  if (!case_insensitive && !conflate_spaces) return std::string(text);
  std::string out;
  append_text_transform(out, text, case_insensitive, conflate_spaces);
  return out;
}

namespace {

// Appends what whitespace_invariant_for_hash gives.
void append_whitespace_invariant(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  const char* const p = text.data();
  const std::size_t at = out.size();
  // Bytes are written at o, never past where they are read from; eight
  // more bytes of room take the whole-word stores of the last word.
  out.resize(at + n + 8);
  char* const base = out.data() + at;
  std::size_t o = 0;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!(w & SW_HIGH)) {
        // An ASCII word: its white space is the spaces and U+0009-000D.
        const std::uint64_t controls = (w + SW_ONES * 0x77) & ~(w + SW_ONES * 0x72) & SW_HIGH;
        std::uint64_t drop = controls | bytes_equal(w, 0x20);
        // What is left of the word is stored whole at each dropped byte:
        // the bytes before it stay, and the next store, of the bytes past
        // it, writes over the rest.
        std::size_t left = 8;
        while (drop) {
          const auto k = static_cast<std::size_t>(std::countr_zero(drop)) / 8;
          std::memcpy(base + o, &w, 8);
          o += k;
          left -= k + 1;
          if (k == 7) {
            w = 0;
            drop = 0;
          } else {
            w >>= 8 * (k + 1);
            drop >>= 8 * (k + 1);
          }
        }
        std::memcpy(base + o, &w, 8);
        o += left;
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      base[o] = static_cast<char>(b);
      o += !(b == 0x20 || (b >= 0x09 && b <= 0x0D));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = decode_at(text, i);
    if (!is_white_space(c)) {
      std::memcpy(base + o, p + start, i - start);
      o += i - start;
    }
  }
  out.resize(at + o);
}

}  // namespace

std::string whitespace_invariant_for_hash(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_whitespace_invariant(out, text);
  return out;
}

bool is_rsid_attr(const XName& a) {
  if (a.ns() != W_URI) return false;
  const auto l = a.local();
  return l == "rsid" || l == "rsidP" || l == "rsidR" || l == "rsidTr" || l == "rsidDel" ||
         l == "rsidRPr" || l == "rsidSect" || l == "rsidRDefault";
}

bool is_pt(const XName& a) { return a.ns() == namespaces::PT::URI; }

bool element_or_desc_has_predelete_orig(const Dom& dom, NodeId element) {
  const auto& data = dom.node(element);
  if (!data.is_element()) return false;
  const XName& wanted = names().pre_delete;
  // Names of another length are passed over without comparing their texts.
  const std::size_t length = wanted.local().size();
  const auto marked = [&](const xmllinq::NodeData& d) {
    for (const auto& a : d.attributes()) {
      if (a.name().local().size() == length && a.name().eq(wanted)) return a.value() == "orig";
    }
    return false;
  };
  if (marked(data)) return true;
  std::vector<std::span<const NodeId>> stack{data.children()};
  while (!stack.empty()) {
    std::span<const NodeId>& rest = stack.back();
    if (rest.empty()) {
      stack.pop_back();
      continue;
    }
    const auto& d = dom.node(rest.front());
    rest = rest.subspan(1);
    if (!d.is_element()) continue;
    if (marked(d)) return true;
    if (!d.children().empty()) stack.push_back(d.children());
  }
  return false;
}

std::vector<NodeId> element_children_named(const Dom& dom, NodeId node, const XName& name) {
  return dom.elements(node, name);
}

// ---- Normalised copy ----

std::vector<NodeId> clone_internal(Dom& dom, NodeId node, const DuzAzizazuvSettings& settings,
                                   const RelResolver& resolver) {
  return Copier(dom, settings, resolver).copy(node, true);
}

std::vector<NodeId> clone_internal_unsalted(Dom& dom, NodeId node,
                                            const DuzAzizazuvSettings& settings,
                                            const RelResolver& resolver) {
  return Copier(dom, settings, resolver).copy(node, false);
}

std::vector<NodeId> clone_children(Dom& dom, NodeId node, const DuzAzizazuvSettings& settings,
                                   const RelResolver& resolver) {
  std::vector<NodeId> out;
  Copier copier(dom, settings, resolver);
  const auto kids = dom.nodes(node);
  for (NodeId c : kids) {
    auto part = copier.copy(c, true);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<NodeId> clone_children_elements(Dom& dom, NodeId node,
                                            const DuzAzizazuvSettings& settings,
                                            const RelResolver& resolver) {
  std::vector<NodeId> out;
  Copier copier(dom, settings, resolver);
  for (NodeId c : dom.elements(node)) {
    auto part = copier.copy(c, true);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

NodeId new_with_filtered_attrs(Dom& dom, const XName& name, NodeId source,
                               const std::function<bool(const XName&)>& keep,
                               std::span<const NodeId> children) {
  const NodeId e = dom.new_element(name);
  for (const auto& a : dom.attributes(source))
    if (keep(a.first)) dom.set_attribute_value(e, a.first, a.second);
  for (NodeId c : children) dom.add(e, c);
  return e;
}

void strip_nsdecls(Dom& dom, NodeId element) {
  for (NodeId e : dom.descendants_and_self(element)) {
    std::vector<XName> decls;
    for (const auto& a : dom.attrs(e))
      if (is_decl(a.name())) decls.push_back(a.name());
    for (const auto& d : decls) dom.set_attribute_value(e, d, std::nullopt);
  }
}

NodeId clone_block_level_content_for_hashing(Dom& dom, NodeId block,
                                             const DuzAzizazuvSettings& settings,
                                             const RelResolver& resolver) {
  return copy_for_hashing(dom, block, settings, resolver, nullptr);
}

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
    if (same_name(rn, n.r_pr)) continue;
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

// The hash of a block that is not a simple paragraph; a copy it makes
// without leaving out white space is recorded in and taken from nested,
// when given.
std::string block_sha1_not_simple_p(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings,
                                    bool whitespace_invariant, const RelResolver& resolver,
                                    NestedCopies* nested = nullptr);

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

// The hashes of rows and cells, by node index: content, and structure for a
// row when asked.
using InnerHashes = std::unordered_map<std::uint32_t, std::pair<std::string, std::string>>;

// The content and (when structures) structure hashes of a table streamed
// whole, its cells' paragraphs of runs and hyperlinks written with links
// resolving the hyperlinks' relationship ids; the hashes of the rows and
// (when cells) cells below it, taken from the same texts, go into inner.
// Nothing when the stream declines the table.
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

}  // namespace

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
      if (same_name(rn, n.r_pr)) continue;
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

namespace {

// The streamed texts of a paragraph of runs and, when links, hyperlinks,
// each when given: plain (texts transformed) and invariant (without white
// space in the texts as well); false when a child is more than such runs
// hold, the texts then meaningless. A paragraph of runs alone reads the
// same either way.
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

}  // namespace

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

// ---- Block-level hashing ----

std::string block_sha1_from_source(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings,
                                   bool whitespace_invariant, const RelResolver& resolver) {
  if (auto text = stream_simple_paragraph(dom, block, settings, whitespace_invariant))
    return util::sha1::sha1_hex_bytes(*text);
  return block_sha1_not_simple_p(dom, block, settings, whitespace_invariant, resolver);
}

namespace {

std::string block_sha1_not_simple_p(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings,
                                    bool whitespace_invariant, const RelResolver& resolver, NestedCopies* nested) {
  if (auto streamed = try_stream_hash_simple_table_or_tr(dom, block, settings, whitespace_invariant))
    return streamed->first;
  if (auto text = stream_linked_paragraph(dom, block, settings, whitespace_invariant, resolver))
    return util::sha1::sha1_hex_bytes(*text);
  // The copy loses its white space below: it is not one to share.
  const NodeId copy = copy_for_hashing(dom, block, settings, resolver, whitespace_invariant ? nullptr : nested);
  if (whitespace_invariant) {
    std::vector<NodeId> all;
    dom.walk_descendant_nodes(copy, all);
    for (NodeId id : all) {
      auto text = dom.text_value(id);
      if (!text || !dom.node(id).is_text()) continue;
      std::string changed = whitespace_invariant_for_hash(*text);
      if (changed.size() != text->size()) dom.set_text_value(id, changed);
    }
  }
  return xmllinq::serialize::serialize_element_sha1_hex(dom, copy);
}

// The key of a text in the memo's table: its bytes mixed eight at a time.
std::uint64_t memo_key(std::string_view text) {
  constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = MIX ^ text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * MIX;
    h ^= h >> 29;
  }
  std::uint64_t w = 0;
  if (n) std::memcpy(&w, p, n);
  h = (h ^ w) * MIX;
  return h ^ (h >> 32);
}

// No entry of the memo.
constexpr std::size_t NO_ENTRY = SIZE_MAX;

// The room of one block of the memo's texts (a longer text takes a block of
// its own length).
constexpr std::size_t MEMO_BLOCK = std::size_t{1} << 20;

// The SHA-1 hex of a streamed text, from the memo when the same text was
// hashed before: a digest is the text's alone. A text is kept only while
// the room lasts; one past it is looked up all the same. When asked, met
// tells whether the text was in the memo and entry which entry holds it
// (NO_ENTRY when none does).
ParagraphHashMemo::Hex memo_digest(ParagraphHashMemo& memo, std::string_view text, bool* met = nullptr,
                                   std::size_t* entry = nullptr) {
  using Slot = ParagraphHashMemo::DigestSlot;
  std::vector<Slot>& slots = memo.digest_slots;
  auto& entries = memo.digest_entries;
  if (slots.empty()) slots.resize(1024);
  const std::uint64_t key = memo_key(text);
  std::size_t mask = slots.size() - 1;
  if (met) *met = false;
  if (entry) *entry = NO_ENTRY;
  for (std::size_t i = key & mask;; i = (i + 1) & mask) {
    const Slot& s = slots[i];
    if (s.entry == 0) break;
    if (s.key != key) continue;
    const ParagraphHashMemo::DigestEntry& e = entries[s.entry - 1];
    if (e.size == text.size() && (text.empty() || std::memcmp(e.text, text.data(), text.size()) == 0)) {
      if (met) *met = true;
      if (entry) *entry = s.entry - 1;
      return e.hex;
    }
  }
  const ParagraphHashMemo::Hex hex = util::sha1::hex_encode_20(util::sha1::sha1_digest(text));
  if (text.size() > memo.digest_room) return hex;
  if (2 * (entries.size() + 1) > slots.size()) {
    std::vector<Slot> grown(2 * slots.size());
    mask = grown.size() - 1;
    for (const Slot& s : slots) {
      if (s.entry == 0) continue;
      std::size_t i = s.key & mask;
      while (grown[i].entry != 0) i = (i + 1) & mask;
      grown[i] = s;
    }
    slots = std::move(grown);
  }
  if (text.size() > memo.digest_block_left) {
    const std::size_t room = std::max(MEMO_BLOCK, text.size());
    memo.digest_blocks.push_back(std::make_unique_for_overwrite<char[]>(room));
    memo.digest_block_next = memo.digest_blocks.back().get();
    memo.digest_block_left = room;
  }
  char* const kept = memo.digest_block_next;
  if (!text.empty()) std::memcpy(kept, text.data(), text.size());
  memo.digest_block_next += text.size();
  memo.digest_block_left -= text.size();
  memo.digest_room -= text.size();
  entries.push_back({kept, static_cast<std::uint32_t>(text.size()), false, hex, {}});
  std::size_t i = key & mask;
  while (slots[i].entry != 0) i = (i + 1) & mask;
  slots[i] = Slot{key, static_cast<std::uint32_t>(entries.size())};
  if (entry) *entry = entries.size() - 1;
  return hex;
}

// The home slot of a node index in a table of mask + 1 slots.
std::size_t index_home(std::uint32_t index, std::size_t mask) {
  return static_cast<std::size_t>((std::uint64_t{index} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The blocks of a story by their identity texts: an open table of entries
// keyed by memo_key of each text, at most half full.
class BlocksByUnid {
 public:
  explicit BlocksByUnid(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.resize(size);
    entries_.reserve(count);
  }
  // Files block under unid; false (nothing filed) when a block has it already.
  bool add(std::string_view unid, NodeId block) {
    const std::uint64_t key = memo_key(unid);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = key & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
      const Entry& e = entries_[slots_[i] - 1];
      if (e.key == key && e.unid == unid) return false;
    }
    entries_.push_back({key, unid, block});
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
    return true;
  }
  // The block filed under unid, if any.
  std::optional<NodeId> find(std::string_view unid) const {
    const std::uint64_t key = memo_key(unid);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key & mask; slots_[i] != 0; i = (i + 1) & mask) {
      const Entry& e = entries_[slots_[i] - 1];
      if (e.key == key && e.unid == unid) return e.block;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    std::uint64_t key;
    std::string_view unid;
    NodeId block;
  };
  // One past the entry's index; 0 for an empty slot.
  std::vector<std::uint32_t> slots_;
  std::vector<Entry> entries_;
};

}  // namespace

const ParagraphHashMemo::Hex* ParagraphHashMemo::ByIndex::find(std::uint32_t index) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = index_home(index, mask); slots_[i].index != 0; i = (i + 1) & mask)
    if (slots_[i].index == index + 1) return &hexes_[slots_[i].hex];
  return nullptr;
}

void ParagraphHashMemo::ByIndex::set(std::uint32_t index, const Hex& hex) {
  if (slots_.empty()) slots_.resize(1024);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = index_home(index, mask); slots_[i].index != 0; i = (i + 1) & mask) {
    if (slots_[i].index == index + 1) {
      hexes_[slots_[i].hex] = hex;
      return;
    }
  }
  if (2 * (hexes_.size() + 1) > slots_.size()) {
    std::vector<Slot> grown(2 * slots_.size());
    mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.index == 0) continue;
      std::size_t i = index_home(slot.index - 1, mask);
      while (grown[i].index != 0) i = (i + 1) & mask;
      grown[i] = slot;
    }
    slots_ = std::move(grown);
  }
  std::size_t i = index_home(index, mask);
  while (slots_[i].index != 0) i = (i + 1) & mask;
  slots_[i] = Slot{index + 1, static_cast<std::uint32_t>(hexes_.size())};
  hexes_.push_back(hex);
}

void add_sha1_hash_to_block_level_content(Dom& dom, NodeId root,
                                          const DuzAzizazuvSettings& settings,
                                          const RelResolver& resolver,
                                          const ParagraphHashMemo* memo) {
  const auto& n = names();
  const auto& stamped = tables::ELEMENTS_TO_HAVE_SHA1();
  // The answer for each of the tree's own names, found once.
  revision_processor::NameCodes is_stamped(dom, [&](const XName& name) -> std::uint8_t {
    return stamped.contains(name) || name == n.object || name == n.alternate_content;
  });
  std::vector<NodeId> blocks;
  revision_processor::for_each_descendant_element(dom, root, [&](NodeId d, const xmllinq::NodeData& data) {
    if (is_stamped.of(data)) blocks.push_back(d);
  });
  // The hashes of rows and cells found while their table was streamed.
  InnerHashes inner;
  // The copies of blocks made with the block that holds them.
  NestedCopies nested{is_stamped, {}};
  for (NodeId b : blocks) {
    const XName& name = dom.name_ref(b);
    if (name == n.p) {
      if (memo) {
        if (const ParagraphHashMemo::Hex* hex = memo->plain.find(b.index)) {
          dom.set_attribute_value(b, n.sha1_hash, std::string_view(hex->data(), hex->size()));
          continue;
        }
      }
      if (auto text = stream_simple_paragraph(dom, b, settings, false))
        set_hash(dom, b, n.sha1_hash, util::sha1::sha1_hex_bytes(*text));
      else
        set_hash(dom, b, n.sha1_hash, block_sha1_not_simple_p(dom, b, settings, false, resolver, &nested));
      continue;
    }
    const bool table_like = name == n.tbl || name == n.tr || name == n.tc;
    const bool structured = name == n.tbl || name == n.tr;
    if (table_like && name != n.tbl) {
      if (const auto it = inner.find(b.index); it != inner.end()) {
        set_hash(dom, b, n.sha1_hash, it->second.first);
        if (structured) set_hash(dom, b, n.structure_sha1_hash, it->second.second);
        continue;
      }
    }
    if (name == n.tbl) {
      // A table streamed whole holds the texts of its rows and cells, which
      // are hashed from there rather than streamed again each.
      if (const auto whole = hash_table_whole(dom, b, settings, false, true, true, inner, resolver)) {
        set_hash(dom, b, n.sha1_hash, whole->first);
        set_hash(dom, b, n.structure_sha1_hash, whole->second);
        continue;
      }
    }
    if (table_like && name != n.tbl) {
      if (auto streamed = try_stream_hash_simple_table_or_tr(dom, b, settings, false)) {
        set_hash(dom, b, n.sha1_hash, streamed->first);
        if (structured) set_hash(dom, b, n.structure_sha1_hash, streamed->second);
        continue;
      }
    }
    const NodeId copy = copy_for_hashing(dom, b, settings, resolver, &nested);
    set_hash(dom, b, n.sha1_hash, xmllinq::serialize::serialize_element_sha1_hex(dom, copy));
    if (structured)
      set_hash(dom, b, n.structure_sha1_hash, xmllinq::serialize::structure_sha1_hex(dom, copy));
  }
}

std::expected<void, std::string> hash_block_level_content(Dom& dom, NodeId target, NodeId source,
                                                          const DuzAzizazuvSettings& settings,
                                                          const RelResolver& resolver,
                                                          ParagraphHashMemo* memo) {
  const auto& n = names();
  // The answer for each of the tree's own names, found once.
  revision_processor::NameCodes block_names(dom, [&](const XName& name) -> std::uint8_t {
    return name == n.p || name == n.tbl || name == n.tr;
  });
  // The target's blocks with their identities, read as views of the tree's
  // own attribute texts, which stay where they are while other attributes
  // are set.
  struct Block {
    NodeId node;
    std::string_view unid;
    bool has_unid;
  };
  std::vector<Block> target_blocks;
  revision_processor::for_each_descendant_element(dom, target, [&](NodeId d, const xmllinq::NodeData& data) {
    if (block_names.of(data) == 0) return;
    const auto unid = dom.attribute(d, n.unid);
    target_blocks.push_back({d, unid.value_or(std::string_view()), unid.has_value()});
  });
  BlocksByUnid by_unid(target_blocks.size());
  for (const Block& b : target_blocks)
    if (b.has_unid && !by_unid.add(b.unid, b.node)) return std::unexpected("duplicate Unid in source: " + std::string(b.unid));
  // A story hashed onto itself, its identities all distinct, finds each
  // block under its own identity.
  const bool onto_itself = source == target;
  std::vector<Block> source_blocks;
  if (!onto_itself) {
    revision_processor::for_each_descendant_element(dom, source, [&](NodeId d, const xmllinq::NodeData& data) {
      if (block_names.of(data) == 0) return;
      const auto unid = dom.attribute(d, n.unid);
      if (unid) source_blocks.push_back({d, *unid, true});
    });
  }
  const std::vector<Block>& sources = onto_itself ? target_blocks : source_blocks;
  // A Dom that never took the pre-deletion mark has it on no element.
  const bool predelete_held = dom.find_name(n.pre_delete) != nullptr;
  // The hashes of rows found while their table was streamed.
  InnerHashes inner;
  // The streamed texts of one paragraph, their room kept from one to the next.
  std::string plain, invariant;
  // Whether the last paragraph's plain text was in the memo.
  bool plain_met = false;
  for (const Block& block : sources) {
    if (!block.has_unid) continue;
    const NodeId s = block.node;
    std::optional<NodeId> found = s;
    if (!onto_itself) found = by_unid.find(block.unid);
    if (!found) continue;
    const NodeId to = *found;
    const bool ws = settings.merge_replaced_paragraphs;
    if (memo && source == target && dom.name_is(s, n.p)) {
      // A paragraph of runs and hyperlinks is streamed both ways in one walk
      // (a paragraph without white space in its texts reads the same both
      // ways); one whose text carries an rsid attribute, which the
      // acceptance drops, is not remembered.
      plain.clear();
      invariant.clear();
      // After a paragraph whose plain text was met before, the plain text is
      // written alone first: when it was met before as well, the digest of
      // the text without white space is kept with it, and that text is not
      // written.
      const bool both = ws && !plain_met;
      if (paragraph_texts(dom, s, settings, true, resolver, &plain, both ? &invariant : nullptr, predelete_held)) {
        std::size_t entry = NO_ENTRY;
        const ParagraphHashMemo::Hex hash = memo_digest(*memo, plain, &plain_met, &entry);
        ParagraphHashMemo::Hex correlated = hash;
        if (ws) {
          // Every text byte of the plain text stands for one character read
          // from the paragraph unless U+FFFD stands for ill-formed bytes:
          // without one, white space leaves the same text for every
          // paragraph of that plain text.
          const bool decides = plain.find("\xEF\xBF\xBD") == std::string::npos;
          auto& entries = memo->digest_entries;
          if (decides && entry != NO_ENTRY && entries[entry].invariant_known) {
            correlated = entries[entry].invariant;
          } else {
            if (!both && !paragraph_texts(dom, s, settings, true, resolver, nullptr, &invariant, predelete_held)) {
              dom.set_attribute_value(to, n.correlated_sha1_hash,
                                      block_sha1_not_simple_p(dom, s, settings, ws, resolver));
              continue;
            }
            correlated = invariant == plain ? hash : memo_digest(*memo, invariant);
            if (decides && entry != NO_ENTRY) {
              entries[entry].invariant = correlated;
              entries[entry].invariant_known = true;
            }
          }
        }
        dom.set_attribute_value(to, n.correlated_sha1_hash,
                                std::string_view(correlated.data(), correlated.size()));
        if (plain.find(" w:rsid") == std::string::npos) memo->plain.set(s.index, hash);
        continue;
      }
      dom.set_attribute_value(to, n.correlated_sha1_hash,
                              block_sha1_not_simple_p(dom, s, settings, ws, resolver));
      continue;
    }
    if (dom.name_is(s, n.tbl)) {
      if (const auto whole = hash_table_whole(dom, s, settings, ws, false, false, inner, resolver)) {
        dom.set_attribute_value(to, n.correlated_sha1_hash, whole->first);
        continue;
      }
    } else if (const auto row = inner.find(s.index); row != inner.end()) {
      dom.set_attribute_value(to, n.correlated_sha1_hash, row->second.first);
      continue;
    }
    const std::string hash = block_sha1_from_source(dom, s, settings, ws, resolver);
    dom.set_attribute_value(to, n.correlated_sha1_hash, hash);
  }
  return {};
}

// ---- Annotation removal ----

void remove_existing_vovevizeda_markup(Dom& dom, NodeId root) {
  const auto& n = names();
  std::vector<NodeId> elements;
  if (dom.is_element(root)) elements.push_back(root);
  const auto below = dom.descendants(root);
  elements.insert(elements.end(), below.begin(), below.end());
  for (NodeId e : elements) {
    std::vector<XName> doomed;
    for (const auto& a : dom.attrs(e))
      if (is_pt(a.name()) && !(a.name() == n.unid)) doomed.push_back(a.name());
    for (const auto& d : doomed) dom.set_attribute_value(e, d, std::nullopt);
  }
}

}  // namespace comparer::preprocess
