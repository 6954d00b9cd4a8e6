// validate: ring 1, the validation's own checks, and the comment graph.
#include "validate/ring1.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>
#include <unordered_set>

#include "comments/family.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace validate {

namespace {

// Runs a series of checks over an opened document package and gathers what they find in one list
// of findings. ring1 is the entry point: it calls the steps in a fixed order, and each step reads
// the package for itself and only appends to the shared list, so a step depends on no earlier
// step's result. Some steps search a part's raw text and so also work on parts that do not parse,
// while others walk the parsed tree and pass over a part without one. The comment graph check
// joins several parts by id: anchors in the main part, comment definitions, and the metadata parts
// keyed by paragraph and durable ids. The functions outside the unnamed namespace hold the rules
// that other code can call on their own.
constexpr std::string_view RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The tree lists namespace declarations as ordinary attributes, with xmlns:foo appearing as foo in
// this namespace. compatibility_prefixes relies on that to tell whether a prefix is bound.
constexpr std::string_view XMLNS_NS = "http://www.w3.org/2000/xmlns/";

// Gives an empty name for a node that is not an element, so callers can compare names while
// walking up the tree without testing the node kind first.
std::string_view local(const Dom& dom, NodeId n) { return dom.is_element(n) ? dom.name_ref(n).local() : ""; }

using namespaces::is_w;

// Both the local name and the W namespace must match, so an unprefixed id does not count as w:id.
// Use attr_local where the prefix may vary.
std::optional<std::string_view> w_attr(const Dom& dom, NodeId n, std::string_view l) {
  for (const auto& a : dom.attrs(n))
    if (a.name().local() == l && a.name().namespace_uri() == namespaces::W::URI) return a.value();
  return std::nullopt;
}

// Takes the first attribute with this local name in whatever namespace, in attribute order.
std::optional<std::string_view> attr_local(const Dom& dom, NodeId n, std::string_view l) {
  for (const auto& a : dom.attrs(n))
    if (a.name().local() == l) return a.value();
  return std::nullopt;
}

// Starts at the parent, so the node itself is never tested against pred.
bool has_ancestor(const Dom& dom, NodeId n, auto pred) {
  for (auto p = dom.parent(n); p; p = dom.parent(*p))
    if (dom.is_element(*p) && pred(*p)) return true;
  return false;
}

// Goes by the name's ending alone: [Content_Types].xml is included, while .rels parts are not.
// content_types_and_xml tests those separately.
std::vector<std::string> xml_parts(const opc::PartFs& package) {
  std::vector<std::string> out;
  for (auto& name : package.parts())
    if (name.ends_with(".xml")) out.push_back(std::move(name));
  return out;
}

// Each ampersand in text must open a reference closed by ";" before the next
// "&" (the reader stops text at "<").
std::optional<std::string> check_text_references(std::string_view text) {
  // For "a & b &amp;" the first ampersand is at 2, the next at 6 and the first semicolon at 10.
  // Since 6 comes before 10, the first one opens no reference and is reported.
  for (std::size_t i = text.find('&'); i != std::string_view::npos; i = text.find('&', i + 1)) {
    const std::size_t semi = text.find(';', i + 1);
    const std::size_t amp = text.find('&', i + 1);
    if (semi == std::string_view::npos || (amp != std::string_view::npos && amp < semi))
      return "an '&' that begins no reference";
  }
  return std::nullopt;
}

// Pulls events until the reader reports an error or the end of input, and returns the first
// problem met. Only text events get the extra ampersand check; other events matter only in that
// the reader accepted them.
std::optional<std::string> stream_problem(std::string_view text) {
  opc::xml_pull::Reader reader(text);
  for (;;) {
    auto event = reader.next();
    if (!event) {
      // A text that simply ends with elements still open reads as complete.
      if (reader.depth() > 0 && event.error().find("end of") != std::string::npos) return std::nullopt;
      return event.error();
    }
    if (*event == opc::xml_pull::Event::Eof) return std::nullopt;
    if (*event == opc::xml_pull::Event::Text)
      if (auto problem = check_text_references(reader.content())) return problem;
  }
}

// Input that starts with a UTF-16 byte order mark is converted to UTF-8 first, so both encodings
// go through the same strict check.
std::optional<std::string> faithful_problem(std::string_view bytes) {
  if (opc::xml_pull::has_utf16_bom(bytes))
    return xmllinq::parse::faithful_xml(opc::xml_pull::utf16_to_utf8(bytes), std::numeric_limits<std::size_t>::max());
  return xmllinq::parse::faithful_xml(bytes, std::numeric_limits<std::size_t>::max());
}

// Step 1.
void content_types_and_xml(const opc::PartFs& package, std::vector<Finding>& out) {
  for (const std::string& name : package.parts()) {
    // The content types part is exempt because it is the list itself, and names under [trash]/ are
    // exempt as well.
    if (!package.content_type_for(name) && name != "[Content_Types].xml" && !name.starts_with("[trash]/"))
      out.push_back(Finding::make("MISSING_CONTENT_TYPE", name, "", "part '" + name + "' has no content type"));
    // Relationship parts are XML under another ending, so they are checked here too.
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    const auto bytes = package.part_bytes(name);
    if (!bytes) {
      out.push_back(Finding::make("MALFORMED_XML", name, "", "part '" + name + "' unreadable as string"));
      continue;
    }
    // The stream pass sees text already repaired to UTF-8, so it cannot notice bad bytes. That is
    // why the strict pass below gets the original bytes.
    auto problem = stream_problem(opc::xml_pull::lossy_utf8(*bytes));
    // What the lenient reader would change or drop is malformed too: bytes
    // that are not UTF-8, forbidden characters, a second root, an unbound
    // prefix and the like.
    if (!problem) problem = faithful_problem(*bytes);
    if (problem)
      out.push_back(Finding::make("MALFORMED_XML", name, "", "part '" + name + "' is not well-formed XML: " + *problem));
  }
}

// Step 2.
void dropped_repeats(const opc::PartFs& package, std::vector<Finding>& out) {
  // Reads the repeats recorded in the package's dropped_rels rather than the relationships
  // themselves, since one of each identical pair is already gone from there. An empty source
  // stands for the package's own relationships.
  for (const auto& [source, id] : package.dropped_rels) {
    const std::string part = source.empty() ? "_rels/.rels" : opc::denorm(source);
    out.push_back(Finding::make("DUPLICATE_RID", part, "",
                                "duplicate rId '" + id + "' in relationships of '" + part + "' (identical; one kept)"));
  }
}

// Step 3.
void relationship_references(const opc::PartFs& package, std::vector<Finding>& out) {
  // First builds a table of the part's relationships by id, then searches the part's text for uses
  // of those ids. A use must name a known id, and an internal target must exist as a part. A part
  // without relationships keeps an empty table, so each nonempty id it uses is reported as
  // dangling.
  for (const std::string& name : xml_parts(package)) {
    const auto bytes = package.part_bytes(name);
    if (!bytes) continue;
    // Declared inside the loop because relationship ids are unique only within one source part;
    // rId1 may occur in many parts.
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, std::pair<std::string, bool>> targets;
    if (const opc::PartRels* rels = package.read_rels_for(name))
      for (const opc::Rel& r : rels->rels) {
        if (!seen.insert(r.id).second)
          out.push_back(Finding::make("DUPLICATE_RID", name, "",
                                      "duplicate rId '" + r.id + "' in relationships of '" + name + "'"));
        // With a repeated id the last entry wins, and the checks below use that one.
        targets[r.id] = {r.target, r.external()};
      }
    const std::string text = opc::xml_pull::lossy_utf8(*bytes);
    // Text search, not parsing: it matches these exact spellings, with the r prefix and a double
    // quote.
    for (const std::string_view pattern : {"r:id=\"", "r:embed=\"", "r:link=\""}) {
      for (std::size_t at = text.find(pattern); at != std::string::npos;) {
        const std::size_t start = at + pattern.size();
        const std::size_t end = text.find('"', start);
        if (end == std::string::npos) break;
        const std::string value = text.substr(start, end - start);
        // Must move on before the checks below, because each of them may continue the loop. Left
        // until later, an empty or external id would be found again without end.
        at = text.find(pattern, end + 1);
        if (value.empty()) continue;
        const auto it = targets.find(value);
        if (it == targets.end()) {
          out.push_back(Finding::make("DANGLING_RELATIONSHIP", name, "",
                                      "dangling relationship id '" + value + "' referenced from '" + name + "'"));
          continue;
        }
        // An external target lies outside the package, so there is no part to look for.
        if (it->second.second) continue;
        const std::string& stored = it->second.first;
        const std::string resolved = opc::denorm(opc::resolve_rel_target(name, xmllinq::parse::unescape_xml_text(stored)));
        // Two readings of the target are tried: unescaped and resolved against the source part,
        // then the stored text as it stands. Either one naming an existing part is enough.
        if (package.part_bytes(resolved) || package.part_bytes(opc::denorm(stored))) continue;
        // Web and mail addresses are accepted by their scheme even when the relationship is not
        // marked external.
        if (stored.starts_with("http://") || stored.starts_with("https://") || stored.starts_with("mailto:")) continue;
        out.push_back(Finding::make("MISSING_REL_TARGET", name, "",
                                    "relationship '" + value + "' on '" + name + "' targets missing part '" + stored +
                                        "' (resolved '" + resolved + "')"));
      }
    }
  }
}

// Step 4.
void picture_bullets(const opc::PartFs& package, std::vector<Finding>& out) {
  // Works in two passes, so a bullet may be used before the place where it is defined. Definitions
  // are taken only from direct children of the root, uses from any depth.
  const auto p = parse_part(package, "word/numbering.xml");
  if (!p) return;
  // The std::less<> comparator lets contains take the string_view from the tree without building a
  // string.
  std::set<std::string, std::less<>> defined;
  for (const NodeId c : p->dom.elements(p->root))
    if (is_w(p->dom, c, "numPicBullet"))
      if (auto id = w_attr(p->dom, c, "numPicBulletId")) defined.emplace(*id);
  for (const NodeId e : p->dom.descendants(p->root)) {
    if (!is_w(p->dom, e, "lvlPicBulletId")) continue;
    const auto val = w_attr(p->dom, e, "val");
    // A use without a w:val names nothing and is passed over.
    if (!val || defined.contains(*val)) continue;
    out.push_back(Finding::make("PICTURE_BULLET_UNDEFINED", "word/numbering.xml", element_path(p->dom, e),
                                "lvlPicBulletId '" + std::string(*val) + "' names no numPicBullet in word/numbering.xml"));
  }
}

// Step 5.
void revision_and_drawing_ids(const opc::PartFs& package, std::vector<Finding>& out) {
  for (const std::string& name : xml_parts(package)) {
    const auto p = parse_part(package, name);
    if (!p) continue;
    // Both sets start empty for each part, so the same id in two parts is not a repeat.
    std::unordered_set<std::string> revisions, drawings;
    for (const NodeId e : p->dom.descendants(p->root)) {
      const std::string_view l = local(p->dom, e);
      // These names share one id space: a w:ins and a w:del that both carry id 5 are reported. The
      // matching range end elements are left out because an end repeats its start's id and would
      // count as a duplicate each time.
      if (l == "ins" || l == "del" || l == "moveTo" || l == "moveFrom" || l == "moveToRangeStart" ||
          l == "moveFromRangeStart") {
        const auto id = w_attr(p->dom, e, "id");
        if (!id) continue;
        if (!revisions.insert("rev:" + std::string(*id)).second)
          out.push_back(Finding::make("DUPLICATE_REVISION_ID", name, element_path(p->dom, e),
                                      "duplicate w:id '" + std::string(*id) + "' on revision markup in '" + name + "' (" +
                                          std::string(l) + ":" + std::string(*id) + ")"));
      } else if (l == "docPr") {
        // An id in the WP namespace is preferred; otherwise the first attribute with the local
        // name id is taken, which covers the usual unprefixed form.
        std::optional<std::string_view> id;
        for (const auto& a : p->dom.attrs(e))
          if (a.name().local() == "id" && a.name().namespace_uri() == namespaces::WP::URI) id = a.value();
        if (!id) id = attr_local(p->dom, e, "id");
        if (!id) continue;
        if (!drawings.insert(std::string(*id)).second)
          out.push_back(Finding::make("DUPLICATE_DOCPR_ID", name, element_path(p->dom, e),
                                      "duplicate wp:docPr id '" + std::string(*id) + "' in '" + name + "'"));
      }
    }
  }
}

// Step 6.
void para_ids(const opc::PartFs& package, std::vector<Finding>& out) {
  // Uses the raw text, so a part that does not parse still has its ids checked. The range rule
  // itself is in out_of_range_para_ids.
  for (const std::string& name : xml_parts(package)) {
    const auto bytes = package.part_bytes(name);
    if (!bytes) continue;
    for (const auto& item : out_of_range_para_ids(opc::xml_pull::lossy_utf8(*bytes)))
      out.push_back(Finding{"PARA_ID_OUT_OF_RANGE", name, "",
                            item.needle + " value '" + item.value +
                                "' outside Word's range 1..0x7FFFFFFF (>= 0x80000000 or zero) in '" + name +
                                "' (id-paraid-overflow)",
                            false, true});
  }
}

// Whether an element named ins lies strictly between x and its ancestor top.
bool ins_between(const Dom& dom, NodeId x, NodeId top) {
  // Neither x nor top is tested. With del > ins > r > t, the walk from t passes r and then meets
  // ins, so the answer is true. If top is not met, the walk ends at the root.
  for (auto p = dom.parent(x); p && *p != top; p = dom.parent(*p))
    if (local(dom, *p) == "ins") return true;
  return false;
}

// Step 7.
void text_under_wrong_wrapper(const opc::PartFs& package, std::vector<Finding>& out) {
  // Two mirrored rules: deleted text must use w:delText, while text moved away keeps w:t.
  // ins_between exempts text that has an insertion between it and the wrapper, so the w:t in del >
  // ins > r > t is not reported.
  for (const std::string& name : xml_parts(package)) {
    const auto p = parse_part(package, name);
    if (!p) continue;
    for (const NodeId d : p->dom.descendants(p->root, namespaces::W::del()))
      for (const NodeId t : p->dom.descendants(d, namespaces::W::t()))
        if (!ins_between(p->dom, t, d))
          out.push_back(Finding{"TEXT_INSIDE_DELETION", name, element_path(p->dom, t),
                                "w:t under w:del in '" + name + "' (must be w:delText)", true, true});
    for (const NodeId m : p->dom.descendants(p->root, namespaces::W::move_from()))
      for (const NodeId t : p->dom.descendants(m, namespaces::W::del_text()))
        if (!ins_between(p->dom, t, m))
          out.push_back(Finding{"MOVEFROM_WITH_DELTEXT", name, element_path(p->dom, t),
                                "w:delText under w:moveFrom in '" + name + "' (Word requires w:t)", true, true});
  }
}

// Step 8.
void deleted_text_outside_deletion(const opc::PartFs& package, std::vector<Finding>& out) {
  // The reverse of the step before: it starts from the deleted text elements and asks
  // covered_by_deletion whether a wrapper is there. Deleted field instructions follow the same
  // rule as deleted text.
  for (const std::string& name : xml_parts(package)) {
    const auto p = parse_part(package, name);
    if (!p) continue;
    for (const xmllinq::XName* which : {&namespaces::W::del_text(), &namespaces::W::del_instr_text()})
      for (const NodeId e : p->dom.descendants(p->root, *which))
        if (!covered_by_deletion(p->dom, e))
          out.push_back(Finding{"DELTEXT_OUTSIDE_DELETION", name, element_path(p->dom, e),
                                "w:" + std::string(local(p->dom, e)) + " in '" + name +
                                    "' has no w:del in its own story (text boxes are separate stories)",
                                true, true});
  }
}

// Step 9.
void bookmarks_in_controls(const opc::PartFs& package, std::vector<Finding>& out) {
  for (const std::string& name : xml_parts(package)) {
    const auto bytes = package.part_bytes(name);
    if (!bytes) continue;
    const std::string text = opc::xml_pull::lossy_utf8(*bytes);
    // A cheap test that spares most of the work: without both words in the text there can be no
    // bookmark inside a control's content, so the part need not be parsed.
    if (text.find("bookmark") == std::string::npos || text.find("sdtContent") == std::string::npos) continue;
    // Parses the text already read above instead of fetching the part a second time.
    const auto p = parse_text(text);
    if (!p) continue;
    for (const auto& item : bookmarks_in_single_value_controls(p->dom, p->root))
      out.push_back(Finding{"BOOKMARK_IN_SINGLE_VALUE_CONTROL", name, element_path(p->dom, item.element),
                            "w:" + item.local_name + " in '" + name + "' sits in a " + item.kind +
                                " content control (Word keeps no bookmark there)",
                            true, true});
  }
}

// Step 11.
void compatibility_prefixes(const opc::PartFs& package, std::vector<Finding>& out) {
  // Looks at attributes whose value is a list of namespace prefixes. A prefix inside a value is
  // invisible to an ordinary XML check, so each one is looked up here among the declarations in
  // scope at that element.
  for (const std::string& name : xml_parts(package)) {
    const auto p = parse_part(package, name);
    if (!p) continue;
    for (const NodeId e : p->dom.descendants_and_self(p->root)) {
      for (const auto& a : p->dom.attrs(e)) {
        const auto& an = a.name();
        // The MC attributes count on whatever element they stand. Requires has no namespace of its
        // own, so it counts only on an MC Choice element.
        const bool listing =
            (an.namespace_uri() == namespaces::MC::URI &&
             (an.local() == "Ignorable" || an.local() == "ProcessContent" || an.local() == "MustUnderstand" ||
              an.local() == "PreserveElements" || an.local() == "PreserveAttributes")) ||
            (an.namespace_uri().empty() && an.local() == "Requires" &&
             p->dom.name_ref(e).namespace_uri() == namespaces::MC::URI && p->dom.name_ref(e).local() == "Choice");
        if (!listing) continue;
        const std::string_view value = a.value();
        const std::vector<std::string_view> tokens = util::utf8::split_white(value);
        for (const std::string_view token : tokens) {
          // Some lists hold qualified names: "w14:foo" gives "w14". With no colon, find returns
          // npos and substr keeps the whole token.
          const std::string_view prefix = token.substr(0, token.find(':'));
          // The xml prefix is bound by the XML namespaces standard and needs no declaration.
          if (prefix == "xml") continue;
          bool bound = false;
          // Starts at the element itself, because a declaration there is in scope for its own
          // attributes, then climbs until one is found or the root is passed.
          for (std::optional<NodeId> cur = e; cur && !bound; cur = p->dom.parent(*cur)) {
            if (!p->dom.is_element(*cur)) continue;
            for (const auto& d : p->dom.attrs(*cur)) {
              const auto& dn = d.name();
              // A declaration of the default namespace is a plain attribute named xmlns, so it can
              // match only a token spelled xmlns.
              if ((dn.namespace_uri() == XMLNS_NS && dn.local() == prefix) ||
                  (prefix == "xmlns" && dn.namespace_uri().empty() && dn.local() == "xmlns")) {
                bound = true;
                break;
              }
            }
          }
          if (bound) continue;
          // Does not decide whether to report, only what the finding's last field says: true when
          // the prefix is in the serializer's table of known prefixes.
          bool known = false;
          for (const auto& k : xmllinq::serialize::KNOWN_PREFIXES)
            if (k.prefix == prefix) known = true;
          out.push_back(Finding{"MC_UNBOUND_PREFIX", name, element_path(p->dom, e),
                                "unresolved namespace prefix '" + std::string(prefix) + "' in " + std::string(an.local()) +
                                    "='" + std::string(value) + "' in '" + name + "'",
                                true, known});
        }
      }
    }
  }
}

// Step 12.
void runs_outside_paragraphs(const opc::PartFs& package, std::vector<Finding>& out) {
  // Elements that hold paragraphs. Reaching one of these before a w:p means the run stands
  // directly in block content.
  static constexpr std::string_view CONTAINERS[] = {"body",    "tc",      "hdr",         "ftr",        "footnote",
                                                    "endnote", "comment", "txbxContent", "docPartBody"};
  for (const std::string& name : xml_parts(package)) {
    const auto p = parse_part(package, name);
    if (!p) continue;
    for (const NodeId r : p->dom.descendants(p->root, namespaces::W::r())) {
      bool inside = false;
      // The nearest paragraph or container decides. In p > hyperlink > r the hyperlink is passed
      // and p is found. In p > r > txbxContent > r the inner run stops at txbxContent and is
      // reported, although a paragraph lies further out.
      for (auto a = p->dom.parent(r); a; a = p->dom.parent(*a)) {
        if (!p->dom.is_element(*a) || p->dom.name_ref(*a).namespace_uri() != namespaces::W::URI) continue;
        const std::string_view l = p->dom.name_ref(*a).local();
        if (l == "p") {
          inside = true;
          break;
        }
        if (std::find(std::begin(CONTAINERS), std::end(CONTAINERS), l) != std::end(CONTAINERS)) break;
      }
      if (!inside)
        out.push_back(Finding{"RUN_OUTSIDE_PARAGRAPH", name, element_path(p->dom, r),
                              "a run outside any paragraph in '" + name + "'", true, false});
    }
  }
}

// Gives hex ids one spelling before they are compared, so "1a2b" and "1A2B" are the same key.
// Leading zeros stay, so "0A" and "A" remain different. Only ASCII letters change, whatever the
// locale.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Reports a bad form or a value out of range, but never both. Callers go on using the id as a key
// in either case. Durable ids are passed with check_range false, as the paraId limit is not
// applied to them.
void check_hex_id(std::string_view label, std::string_view value, bool check_range, std::string_view part,
                  std::vector<Finding>& out) {
  const bool well_formed = !value.empty() && value.size() <= 8 &&
                           value.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  if (!well_formed) {
    out.push_back(Finding::make("COMMENT_PARTS_INCONSISTENT", part, "",
                                std::string(label) + " '" + std::string(value) + "' is not a hexadecimal id of up to 8 digits"));
    // Must return here: std::stoul below throws on an empty or non-hex value. The limit of eight
    // digits keeps the number at 0xFFFFFFFF or less, which fits even a 32-bit unsigned long.
    return;
  }
  if (check_range && std::stoul(std::string(value), nullptr, 16) >= 0x80000000ul)
    out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", part, "",
                                std::string(label) + " '" + std::string(value) + "' is outside Word's paraId range"));
}

// Compares both ways, first the expected ids that are absent, then the ids nobody expects, with
// one finding each. The comparison is exact, so both sets must already be in the upper case that
// upper_ascii gives.
void check_exact_key_set(std::string_view label, const std::set<std::string>& actual,
                         const std::set<std::string>& expected, std::string_view part, std::vector<Finding>& out) {
  for (const auto& id : expected)
    if (!actual.contains(id))
      out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", part, "", std::string(label) + " is missing '" + id + "'"));
  for (const auto& id : actual)
    if (!expected.contains(id))
      out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", part, "",
                                  std::string(label) + " '" + id + "' has no matching comment paragraph"));
}

}  // namespace

// Reads an unsigned hex number that must fit 32 bits, with one optional leading plus sign. Empty
// input, a lone "+", a non-hex character or a larger number gives nullopt. Leading zeros are fine,
// so length alone is no limit.
std::optional<std::uint32_t> read_hex32(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : v) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    n = n * 16 + static_cast<std::uint64_t>(d);
    // Tested after each digit, so n is at most 0xFFFFFFFF before the next multiplication and the
    // 64-bit sum cannot wrap. "FFFFFFFF" passes; "100000000" fails at its ninth digit.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Scans the text once for each attribute name, so the paraId items come before the textId items.
// Values that read_hex32 cannot read add nothing here.
std::vector<OutOfRangeId> out_of_range_para_ids(std::string_view text) {
  std::vector<OutOfRangeId> out;
  for (const std::string_view needle : {"w14:paraId=\"", "w14:textId=\""}) {
    for (std::size_t at = text.find(needle); at != std::string_view::npos;) {
      const std::size_t start = at + needle.size();
      const std::size_t end = text.find('"', start);
      // Without a closing quote there is no value to read, and no later match could have one
      // either.
      if (end == std::string_view::npos) break;
      const std::string_view value = text.substr(start, end - start);
      // The valid range is 1 to 0x7FFFFFFF: "7FFFFFFF" passes, while "00000000" and "80000000" are
      // reported.
      if (const auto n = read_hex32(value); n && (*n == 0 || *n >= 0x80000000u))
        out.push_back({std::string(needle), std::string(value)});
      at = text.find(needle, end + 1);
    }
  }
  return out;
}

// Climbs from the parent, and the first telling ancestor decides. With del > r > txbxContent > p >
// r > delText the text box comes first and the answer is false, since a deletion around the box
// does not cover the story inside it. A moveFrom counts as a deletion here.
bool covered_by_deletion(const Dom& dom, NodeId node) {
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    const std::string_view l = local(dom, *p);
    if (l == "txbxContent") return false;
    if (l == "del" || l == "moveFrom") return true;
  }
  return false;
}

// Checks each enclosing control of each bookmark start and end, not just the nearest one, so a
// bookmark inside two nested single-value controls gives two items. Starts are listed before ends.
std::vector<BookmarkInControl> bookmarks_in_single_value_controls(const Dom& dom, NodeId root) {
  static constexpr std::string_view KINDS[] = {"text", "date", "picture", "comboBox", "checkbox", "dropDownList"};
  std::vector<BookmarkInControl> out;
  for (const xmllinq::XName* which : {&namespaces::W::bookmark_start(), &namespaces::W::bookmark_end()})
    for (const NodeId b : dom.descendants(root, *which))
      for (auto a = dom.parent(b); a; a = dom.parent(*a)) {
        if (!is_w(dom, *a, "sdt")) continue;
        // The kind of a control is told by a child of its sdtPr; without properties there is no
        // kind to judge, and the walk goes on outward.
        const auto pr = dom.element(*a, namespaces::W::sdt_pr());
        if (!pr) continue;
        for (const NodeId c : dom.elements(*pr)) {
          // Compared by local name only, so a kind element from a later Word namespace, such as
          // w14:checkbox, matches as well.
          const std::string_view l = local(dom, c);
          if (std::find(std::begin(KINDS), std::end(KINDS), l) != std::end(KINDS)) {
            out.push_back({std::string(local(dom, b)), b, std::string(l)});
            // Ends only the search for this control's kind, giving one item per control; the climb
            // to outer controls continues.
            break;
          }
        }
      }
  return out;
}

// Counts how often each w:id occurs on the named element. Elements without an id are left out, so
// each count in the map is at least 1.
std::map<std::string, std::size_t> comment_id_counts(const Dom& dom, NodeId root, std::string_view local_name) {
  std::map<std::string, std::size_t> counts;
  const xmllinq::XName name = namespaces::W::name(local_name);
  const xmllinq::XName fallback = namespaces::MC::name("Fallback");
  for (const NodeId e : dom.descendants(root, name)) {
    // Alternate content gives the same material twice, once in a Choice and once in the Fallback.
    // Counting both would make a single anchor look repeated.
    if (has_ancestor(dom, e, [&](NodeId a) { return dom.name_is(a, fallback); })) continue;
    if (const auto id = w_attr(dom, e, "id")) ++counts[std::string(*id)];
  }
  return counts;
}

// Returns one name per row of FAMILY_PARTS and in the same order, so callers can index the result
// with the comments:: constants. A name in the list does not mean that the part exists.
std::vector<std::string> comment_parts(const opc::PartFs& package, std::string_view main) {
  std::vector<std::string> out;
  const opc::PartRels* rels = package.read_rels_for(main);
  for (const auto& row : comments::FAMILY_PARTS) {
    std::string name(row.default_name);
    if (rels)
      for (const opc::Rel& r : rels->rels)
        if (!r.external() && r.rel_type == row.rel_type) {
          const std::string target = opc::denorm(opc::resolve_rel_target(main, r.target));
          // Only the first internal relationship of the matching type is considered. If its target
          // is not there, the default name stays, and check_comment_graph reports the mismatch.
          if (package.part_bytes(target)) name = target;
          break;
        }
    out.push_back(std::move(name));
  }
  return out;
}

// Checks anchors against definitions, then relationships and content types, then the paragraph
// ids, then each metadata part, and last the reply chains. Later stages use sets built by earlier
// ones, so the order matters. Without a main part that parses there is nothing to join, and no
// finding is made.
void check_comment_graph(const opc::PartFs& package, std::vector<Finding>& out) {
  const auto main = main_part(package);
  if (!main) return;
  const auto doc = parse_part(package, *main);
  if (!doc) return;
  const std::vector<std::string> parts = comment_parts(package, *main);
  const std::string& comments_name = parts[comments::COMMENTS];
  // The order is relied on below: entries 0 and 1 are the range marks, entry 2 is the reference.
  const std::pair<std::string_view, std::map<std::string, std::size_t>> anchors[] = {
      {"commentRangeStart", comment_id_counts(doc->dom, doc->root, "commentRangeStart")},
      {"commentRangeEnd", comment_id_counts(doc->dom, doc->root, "commentRangeEnd")},
      {"commentReference", comment_id_counts(doc->dom, doc->root, "commentReference")},
  };
  const auto comments_part = parse_part(package, comments_name);
  const auto orphan = [&](std::string_view code, std::string_view l, const std::string& id) {
    out.push_back(Finding::make(code, *main, "", std::string(l) + " id '" + id + "' has no entry in word/comments.xml"));
  };
  // With no definitions, each anchor id is an orphan and each metadata part describes nothing. It
  // returns here because all later stages need the definitions.
  if (!comments_part) {
    for (const auto& [l, counts] : anchors)
      for (const auto& [id, n] : counts) orphan("COMMENT_ANCHOR_ORPHAN", l, id);
    // Starts at 1 to pass over the comments part itself, which is the first row.
    for (std::size_t i = 1; i < parts.size(); ++i)
      if (package.part_bytes(parts[i]))
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", parts[i], "",
                                    "'" + parts[i] + "' exists without word/comments.xml"));
    return;
  }
  const auto definitions = comment_id_counts(comments_part->dom, comments_part->root, "comment");
  // Repeated ids.
  const auto repeated = [&](std::string_view label, const std::map<std::string, std::size_t>& counts,
                            std::string_view part, std::string_view code) {
    for (const auto& [id, n] : counts)
      if (n != 1)
        out.push_back(Finding::make(code, part, "",
                                    std::string(label) + " id '" + id + "' occurs " + std::to_string(n) + " times"));
  };
  repeated("comment definition", definitions, comments_name, "COMMENT_ID_REPEATED");
  repeated("commentRangeStart", anchors[0].second, *main, "COMMENT_ID_REPEATED");
  repeated("commentRangeEnd", anchors[1].second, *main, "COMMENT_ID_REPEATED");
  repeated("commentReference", anchors[2].second, *main, "COMMENT_PARTS_INCONSISTENT");
  // Only the reference is required; a definition without range marks is accepted, as a comment may
  // be anchored at a point.
  for (const auto& [id, n] : definitions)
    if (!anchors[2].second.contains(id))
      out.push_back(Finding::make("COMMENT_UNANCHORED", comments_name, "",
                                  "comment definition id '" + id +
                                      "' has no commentReference in the document: Word opens it and shows no comment"));
  // The reverse direction: ids used in the document but defined nowhere. A reference gets a
  // different code from a range mark.
  for (std::size_t k = 0; k < 3; ++k)
    for (const auto& [id, n] : anchors[k].second)
      if (!definitions.contains(id)) orphan(k < 2 ? "COMMENT_RANGE_ORPHAN" : "COMMENT_ANCHOR_ORPHAN", anchors[k].first, id);

  // Relationships and content types.
  const opc::PartRels* rels = package.read_rels_for(*main);
  for (std::size_t row = 0; row < comments::FAMILY_PARTS.size(); ++row) {
    const auto& spec = comments::FAMILY_PARTS[row];
    const std::string& part = parts[row];
    // Collects external relationships too, so that they count as matches and are then reported by
    // the loop below.
    std::vector<const opc::Rel*> matches;
    if (rels)
      for (const opc::Rel& r : rels->rels)
        if (r.rel_type == spec.rel_type) matches.push_back(&r);
    // The part is optional: absent with no relationship is fine, absent with one is a broken link.
    // Either way the remaining checks need the part.
    if (!package.part_bytes(part)) {
      if (!matches.empty())
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", *main, "",
                                    "'" + *main + "' has a relationship for missing comment part '" + part + "'"));
      continue;
    }
    // Compared as optionals, so a part with no content type at all also fails.
    if (package.content_type_for(part) != std::optional<std::string>(std::string(spec.content_type)))
      out.push_back(Finding::make("COMMENT_PARTS_INCONSISTENT", part, "",
                                  "'" + part + "' has the wrong content type (expected '" + std::string(spec.content_type) + "')"));
    if (matches.size() != 1)
      out.push_back(Finding::make("COMMENT_PARTS_INCONSISTENT", *main, "",
                                  "'" + *main + "' needs exactly one relationship to '" + part + "', found " +
                                      std::to_string(matches.size())));
    for (const opc::Rel* r : matches) {
      const std::string resolved =
          opc::denorm(opc::resolve_rel_target(*main, xmllinq::parse::unescape_xml_text(r->target)));
      if (r->external() || resolved != part)
        out.push_back(Finding::make("COMMENT_PARTS_INCONSISTENT", *main, "",
                                    "comment relationship '" + r->id + "' on '" + *main + "' resolves to '" + r->target +
                                        "' instead of '" + part + "'"));
    }
  }
  // Paragraph ids matter only when some metadata part refers to them, so this decides whether a
  // comment without one is reported.
  bool extension_exists = false;
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (package.part_bytes(parts[i])) extension_exists = true;

  // Comment paragraph ids.
  const xmllinq::XName para_id = namespaces::W14::name("paraId");
  // seen_para covers each comment paragraph, to find repeats. expected holds one id per comment
  // and is the key set the metadata parts must match.
  std::set<std::string> seen_para, expected;
  for (const NodeId c : comments_part->dom.elements(comments_part->root, namespaces::W::name("comment"))) {
    const std::string cid(w_attr(comments_part->dom, c, "id").value_or("<missing>"));
    // Ends up as the id of the last paragraph that has one, since the metadata parts key a comment
    // by its last paragraph. A comment whose paragraphs carry 1A and 2B adds only 2B to expected.
    std::optional<std::string> last;
    for (const NodeId p : comments_part->dom.descendants(c, namespaces::W::p())) {
      const auto v = comments_part->dom.attribute(p, para_id);
      if (!v) continue;
      check_hex_id("paraId", *v, true, comments_name, out);
      const std::string up = upper_ascii(*v);
      if (!seen_para.insert(up).second)
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", comments_name, "",
                                    "duplicate comment paraId '" + std::string(*v) + "' in word/comments.xml"));
      last = up;
    }
    if (last)
      expected.insert(*last);
    else if (extension_exists)
      out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", comments_name, "",
                                  "comment id '" + cid + "' has no w14:paraId for its auxiliary metadata"));
  }

  // commentsExtended.
  const std::string& ext_name = parts[comments::COMMENTS_EXTENDED];
  // The set holds the paraIds, the map leads from a reply to its parent. It stays empty when the
  // part is absent or does not parse, which turns off the reply checks at the end.
  std::optional<std::pair<std::set<std::string>, std::map<std::string, std::string>>> extended;
  if (const auto ext = parse_part(package, ext_name)) {
    auto& [ids, replies] = extended.emplace();
    for (const NodeId e : ext->dom.elements(ext->root)) {
      const auto v = attr_local(ext->dom, e, "paraId");
      if (!v) {
        out.push_back(Finding::make("COMMENT_PARTS_INCONSISTENT", ext_name, "", "commentsExtended entry has no paraId"));
        continue;
      }
      check_hex_id("commentsExtended paraId", *v, true, ext_name, out);
      const std::string up = upper_ascii(*v);
      if (!ids.insert(up).second)
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", ext_name, "",
                                    "duplicate commentsExtended paraId '" + std::string(*v) + "'"));
      if (const auto parent = attr_local(ext->dom, e, "paraIdParent")) {
        const std::string pup = upper_ascii(*parent);
        // The parent's form is checked here, but whether it exists must wait until all entries are
        // read, since a parent may come after its reply.
        check_hex_id("commentsExtended paraIdParent", pup, true, ext_name, out);
        if (pup == up)
          out.push_back(Finding::make("COMMENT_PARENT_CYCLE", ext_name, "",
                                      "commentsExtended paraId '" + up + "' is its own parent"));
        replies[up] = pup;
      }
    }
    check_exact_key_set("commentsExtended paraId", ids, expected, ext_name, out);
  }

  // commentsIds.
  const std::string& ids_name = parts[comments::COMMENTS_IDS];
  // Kept outside the block because commentsExtensible is checked against it. Unset means there is
  // no readable commentsIds part, which differs from a part that lists no ids.
  std::optional<std::set<std::string>> durable;
  if (const auto ids_part = parse_part(package, ids_name)) {
    auto& durables = durable.emplace();
    std::set<std::string> paras;
    for (const NodeId e : ids_part->dom.elements(ids_part->root)) {
      const auto v = attr_local(ids_part->dom, e, "paraId");
      if (!v) {
        out.push_back(Finding::make("COMMENT_PARTS_INCONSISTENT", ids_name, "", "commentsIds entry has no paraId"));
        continue;
      }
      check_hex_id("commentsIds paraId", *v, true, ids_name, out);
      // A repeated paraId is reported but its durableId is still read, so that commentsExtensible
      // does not get further findings for it.
      if (!paras.insert(upper_ascii(*v)).second)
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", ids_name, "",
                                    "duplicate commentsIds paraId '" + std::string(*v) + "'"));
      if (const auto d = attr_local(ids_part->dom, e, "durableId")) {
        check_hex_id("commentsIds durableId", *d, false, ids_name, out);
        if (!durables.insert(upper_ascii(*d)).second)
          out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", ids_name, "",
                                      "duplicate commentsIds durableId '" + std::string(*d) + "'"));
      } else {
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", ids_name, "",
                                    "commentsIds paraId '" + std::string(*v) + "' has no durableId"));
      }
    }
    check_exact_key_set("commentsIds paraId", paras, expected, ids_name, out);
  }

  // commentsExtensible.
  const std::string& cex_name = parts[comments::COMMENTS_EXTENSIBLE];
  // This part is keyed by durableId instead of paraId, so its entries are matched against
  // commentsIds and not against the comments.
  if (const auto cex = parse_part(package, cex_name)) {
    std::set<std::string> seen;
    for (const NodeId e : cex->dom.elements(cex->root)) {
      const auto d = attr_local(cex->dom, e, "durableId");
      if (!d) {
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", cex_name, "", "commentsExtensible entry has no durableId"));
        continue;
      }
      check_hex_id("commentsExtensible durableId", *d, false, cex_name, out);
      if (!seen.insert(upper_ascii(*d)).second)
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", cex_name, "",
                                    "duplicate commentsExtensible durableId '" + std::string(*d) + "'"));
    }
    if (!durable)
      out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", cex_name, "", "commentsExtensible exists without commentsIds"));
    else
      check_exact_key_set("commentsExtensible durableId", seen, *durable, cex_name, out);
  }

  // Replies. Each walk marks what it visited, so a long chain costs its
  // length once per start and a cycle ends at its first repeat.
  if (extended) {
    const auto& [ids, replies] = *extended;
    for (const auto& [id, parent] : replies)
      if (!ids.contains(parent))
        out.push_back(Finding::make("COMMENT_METADATA_MISMATCH", ext_name, "",
                                    "commentsExtended paraIdParent '" + parent + "' does not resolve"));
    // The reply map is a functional graph: every walk either ends quietly or
    // runs into a cycle, whose first repeated id is the start itself when it
    // lies on the cycle, else the cycle node where its chain joins it. One
    // pass over each entry finds them all.
    enum class State { Open, OnPath, Done };
    std::map<std::string, State> state;
    std::map<std::string, std::string> first_repeat;  // entries whose walk hits a cycle
    for (const auto& [start, parent] : replies) {
      // An earlier walk has already settled this entry, so no entry is walked twice.
      if (state[start] != State::Open) continue;
      std::vector<std::string> path;
      std::string cur = start;
      std::optional<std::string> joins;  // cycle node the tail of the path reaches
      while (true) {
        const auto it = replies.find(cur);
        // Reached an id that has no parent, the top of a thread. joins stays unset, so the path is
        // marked Done without a cycle.
        if (it == replies.end()) break;
        State& st = state[cur];
        // The walk has met its own path. With A to B, B to C and C to B, the path is A, B, C when
        // B comes up again: B and C form the cycle and each records itself, while A is left as the
        // tail and records B.
        if (st == State::OnPath) {
          const auto at = std::find(path.begin(), path.end(), cur);
          for (auto c = at; c != path.end(); ++c) {
            first_repeat[*c] = *c;
            state[*c] = State::Done;
          }
          joins = cur;
          // Cuts the cycle off the path so that the loop after the walk does not overwrite the ids
          // just recorded for its nodes.
          path.erase(at, path.end());
          break;
        }
        // Runs into an entry settled by an earlier walk. If that one leads to a cycle, this path
        // leads to the same one and takes over its joining node; otherwise the path ends quietly.
        if (st == State::Done) {
          if (const auto r = first_repeat.find(cur); r != first_repeat.end())
            joins = r->second;
          break;
        }
        st = State::OnPath;
        path.push_back(cur);
        cur = it->second;
      }
      // Settles what is left on the path, which is the tail before a cycle or a whole chain
      // without one.
      for (const auto& node : path) {
        if (joins) first_repeat[node] = *joins;
        state[node] = State::Done;
      }
    }
    // Reporting waits until all walks are done, so the findings come in id order and not in the
    // order the walks met them.
    for (const auto& [start, parent] : replies)
      if (const auto r = first_repeat.find(start); r != first_repeat.end())
        out.push_back(Finding::make("COMMENT_PARENT_CYCLE", ext_name, "",
                                    "commentsExtended paraIdParent cycle contains '" + r->second + "'"));
  }
}

// The order of the calls is the order of the findings in the result. The steps share nothing but
// the list, and an empty list means that no check found a problem.
std::vector<Finding> ring1(const opc::PartFs& package) {
  std::vector<Finding> out;
  content_types_and_xml(package, out);
  dropped_repeats(package, out);
  relationship_references(package, out);
  picture_bullets(package, out);
  revision_and_drawing_ids(package, out);
  para_ids(package, out);
  text_under_wrong_wrapper(package, out);
  deleted_text_outside_deletion(package, out);
  bookmarks_in_controls(package, out);
  check_comment_graph(package, out);
  compatibility_prefixes(package, out);
  runs_outside_paragraphs(package, out);
  return out;
}

}  // namespace validate
