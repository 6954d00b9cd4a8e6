/*
 * Turns the bytes of a DOCX into an opened document and answers questions about it. Opening is a
 * fixed chain of admission, translation of Strict markup, package opening, main part lookup, XML
 * parsing and body lookup, and the first failing stage ends it with an InspectError. The main part
 * stays parsed in the Opened value, while headers, notes, settings and the like are parsed into
 * short-lived trees when stories() or summary() needs them. Those parts are found through the main
 * part's relationships or by scanning the content types of the package.
 */
#include "inspect/opened.h"

#include <algorithm>
#include <set>
#include <utility>

#include "namespaces.h"
#include "strict_translation.h"
#include "xmllinq/parse.h"

namespace inspect {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using namespaces::W;

constexpr std::string_view WORDML_CONTENT_TYPE_PREFIX = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// The first invalid UTF-8 sequence of bytes, described, or nothing.
std::optional<std::string> utf8_problem(std::string_view bytes) {
  // Plain char may be signed, so the bytes are read as unsigned for the range tests on values from
  // 0x80 up.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    std::size_t len = 0;
    // The second byte starts with the ordinary continuation range; the lead bytes E0, ED, F0 and
    // F4 narrow it below.
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // After E0 a second byte under A0 would spell a value below U+0800, an overlong form; after
      // ED one above 9F would spell a surrogate.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // After F0 a second byte under 90 would be an overlong form of a value below U+10000; after
      // F4 one above 8F would pass U+10FFFF.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // len is still 0 for a stray continuation byte, C0, C1 and F5 to FF. The length test keeps the
    // loop inside the buffer: E2 82 at the very end has len 3 with two bytes left and is rejected
    // unread.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned b = s[i + k];
      ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    }
    if (!ok) return "invalid UTF-8 sequence at byte " + std::to_string(i);
    i += len;
  }
  return std::nullopt;
}

// The revision element names, sorted.
constexpr std::string_view REVISION_LOCALS[] = {
    "cellDel",  "cellIns",   "cellMerge",       "del",          "ins",
    "moveFrom", "moveTo",    "numberingChange", "pPrChange",    "rPrChange",
    "sectPrChange", "tblGridChange", "tblPrChange", "tcPrChange", "trPrChange",
};

// The binary search relies on REVISION_LOCALS being in byte order; a name added out of order could
// be missed without any error.
bool is_revision_local(std::string_view local) {
  return std::binary_search(std::begin(REVISION_LOCALS), std::end(REVISION_LOCALS), local);
}

// "word/header1.xml" gives "header1"; a name without a slash is used whole, and another extension
// is kept.
std::string story_id_of(std::string_view name) {
  const auto slash = name.rfind('/');
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (file.size() >= 4 && file.ends_with(".xml")) file.remove_suffix(4);
  return std::string(file);
}

// The search starts at the parent, so the node's own name does not count.
bool has_ancestor_named(const Dom& dom, NodeId node, const XName& a, const XName& b) {
  for (std::optional<NodeId> cur = dom.parent(node); cur; cur = dom.parent(*cur)) {
    if (!dom.is_element(*cur)) continue;
    const XName& name = dom.name_ref(*cur);
    if (name == a || name == b) return true;
  }
  return false;
}

}  // namespace

InspectError InspectError::open(std::string detail) {
  InspectError e;
  e.kind = Kind::Open;
  e.detail = std::move(detail);
  return e;
}

InspectError InspectError::no_main_part() {
  InspectError e;
  e.kind = Kind::NoMainPart;
  return e;
}

InspectError InspectError::invalid(std::string detail) {
  InspectError e;
  e.kind = Kind::Invalid;
  e.detail = std::move(detail);
  return e;
}

InspectError InspectError::refused(admission::AdmissionError refusal) {
  InspectError e;
  e.kind = Kind::Refused;
  e.refusal = std::move(refusal);
  return e;
}

std::string InspectError::display() const {
  switch (kind) {
    case Kind::Open: return "opening DOCX: " + detail;
    case Kind::NoMainPart: return "DOCX has no main document part or body";
    case Kind::Invalid: return "invalid DOCX content: " + detail;
    case Kind::Refused: return "DOCX refused: " + refusal.display();
  }
  // The switch returns for each enumerator, so this is reached only if kind holds some other
  // value.
  return detail;
}

// The tree is not touched until the bytes have passed both the UTF-8 and the well-formedness
// check, so those failures leave dom as it was.
std::expected<std::pair<NodeId, NodeId>, InspectError> parse_part_into(Dom& dom, const opc::PartFs& package,
                                                                       std::string_view name) {
  const auto bytes = package.part_bytes(name);
  if (!bytes) return std::unexpected(InspectError::invalid("INVALID_PACKAGE: missing related part " + std::string(name)));
  if (auto problem = utf8_problem(*bytes)) {
    return std::unexpected(InspectError::invalid("INVALID_XML: " + std::string(name) + ": " + *problem));
  }
  if (auto problem = xmllinq::parse::validate_xml(*bytes)) {
    return std::unexpected(InspectError::invalid("INVALID_XML: " + std::string(name) + ": " + *problem));
  }
  // This call hands back a node and no error value, which is why malformed text has to be turned
  // away before it.
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *bytes);
  const auto root = dom.root(doc);
  if (!root) return std::unexpected(InspectError::invalid("INVALID_XML: " + std::string(name) + ": missing XML root"));
  return std::pair{doc, *root};
}

std::expected<ParsedPart, InspectError> parse_part(const opc::PartFs& package, std::string_view name) {
  Dom dom;
  auto ids = parse_part_into(dom, package, name);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // The ids are meaningful only with the tree they came from, so all three leave in one value.
  return ParsedPart{std::move(dom), ids->first, ids->second};
}

std::expected<Opened, InspectError> Opened::open(std::string_view bytes) {
  return open(bytes, admission::InputLimits{});
}

std::expected<Opened, InspectError> Opened::open(std::string_view bytes, const admission::InputLimits& limits) {
  // Admission looks at the raw bytes first, so a refused input costs no translation or parsing.
  if (auto admitted = admission::admit(bytes, limits, admission::XmlRule::Faithful); !admitted) {
    return std::unexpected(InspectError::refused(std::move(admitted.error())));
  }
  // The caller's limits are raised here to at least 512 MiB for a part and 2 GiB in total: a part
  // limit of 100 MiB becomes 512 MiB, one of 1 GiB is passed on unchanged. The limits as given
  // were already handed to admission above.
  const std::string translated = strict_translation::strict_to_transitional_docx_within(
      bytes, std::max<std::uint64_t>(limits.max_part_bytes, 536'870'912ULL),
      std::max<std::uint64_t>(limits.max_uncompressed_bytes, 2'147'483'648ULL));
  auto package = opc::PartFs::open(translated);
  if (!package) return std::unexpected(InspectError::open(package.error().display()));
  std::optional<std::string> main = package->main_document_part();
  if (!main) {
    // The fallback name is taken only if that part exists; otherwise the caller would get a
    // missing part error from parse_part_into instead of NoMainPart.
    if (!package->part_bytes("word/document.xml")) return std::unexpected(InspectError::no_main_part());
    main = "word/document.xml";
  }
  Dom dom;
  auto ids = parse_part_into(dom, *package, *main);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const auto body = dom.element(ids->second, W::body());
  if (!body) return std::unexpected(InspectError::no_main_part());
  return Opened{std::move(*package), std::move(*main), std::move(dom), ids->first, *body};
}

// Only the errors matter here, the summary and stories are thrown away. A part that both steps
// read and cannot parse is reported by summary(), which runs first.
std::optional<InspectError> reading_refusal(std::string_view bytes, const admission::InputLimits& limits) {
  auto opened = Opened::open(bytes, limits);
  if (!opened) return std::move(opened.error());
  if (auto summary = opened->summary(); !summary) return std::move(summary.error());
  if (auto stories = opened->stories(); !stories) return std::move(stories.error());
  return std::nullopt;
}

std::vector<std::string> Opened::related(std::string_view kind) const {
  // The set sorts the names and folds several relationships to one part into a single entry; it
  // works on resolved names, so different spellings of a target that resolve alike also fold.
  std::set<std::string> names;
  if (const opc::PartRels* rels = package.read_rels_for(main_part)) {
    for (const opc::Rel& rel : rels->rels) {
      // An external target names nothing inside the package. A relationship without a target mode
      // counts as internal.
      if (rel.target_mode && *rel.target_mode == "External") continue;
      const auto slash = rel.rel_type.rfind('/');
      const std::string_view last =
          slash == std::string::npos ? std::string_view(rel.rel_type) : std::string_view(rel.rel_type).substr(slash + 1);
      // Only the text after the last slash of the type is compared, so the prefix of the
      // relationship type does not matter.
      if (last != kind) continue;
      names.insert(opc::resolve_rel_target(main_part, rel.target));
    }
  }
  return {names.begin(), names.end()};
}

std::vector<StoryPart> Opened::story_parts() const {
  static constexpr std::string_view KINDS[] = {"header", "footer", "footnotes", "endnotes"};
  std::vector<StoryPart> out;
  for (const std::string_view kind : KINDS) {
    std::vector<std::string> names = related(kind);
    // Length comes first so that numbered names follow their numbers: "word/header2.xml" sorts
    // before "word/header10.xml", which byte order alone would reverse.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      if (a.size() != b.size()) return a.size() < b.size();
      return a < b;
    });
    // Braced initialisers are evaluated left to right, so the id is derived before the name is
    // moved away.
    for (std::string& name : names) out.push_back(StoryPart{story_id_of(name), kind, std::move(name)});
  }
  return out;
}

std::expected<std::vector<Story>, InspectError> Opened::stories() const {
  std::vector<Story> out;
  for (StoryPart& sp : story_parts()) {
    auto parsed = parse_part(package, sp.part);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    Story story;
    // The paragraph ids are built from sp.id, so this has to run before the id is moved into the
    // story below.
    story.paragraphs =
        paragraphs_of(parsed->dom, story_paragraph_nodes(parsed->dom, parsed->root), sp.id);
    story.id = std::move(sp.id);
    story.kind = std::string(sp.kind);
    story.part = std::move(sp.part);
    out.push_back(std::move(story));
  }
  return out;
}

std::expected<Summary, InspectError> Opened::summary() const {
  Summary s;
  // Paragraphs inside text boxes are left out here, while the table count takes each w:tbl at any
  // depth, nested tables included.
  s.paragraphs = body_paragraph_nodes(dom, body).size();
  s.tables = dom.descendants(body, W::tbl()).size();
  static const XName fld_char_type = W::name("fldCharType");
  for (const NodeId fc : dom.descendants(body, W::fld_char())) {
    const auto type = dom.attribute(fc, fld_char_type);
    // A complex field has several w:fldChar marks but one "begin", so counting those counts it
    // once; simple fields are added after the loop.
    if (type && *type == "begin") ++s.fields;
  }
  s.fields += dom.descendants(body, W::fld_simple()).size();
  s.list_numbering = dom.has_descendant(body, W::num_pr());
  const XName sect_pr_change = W::name("sectPrChange");
  const XName p_pr_change = W::p_pr_change();
  for (const NodeId sp : dom.descendants(body, W::sect_pr())) {
    // A w:sectPr inside a change record describes the former properties, and counting it would
    // report a section twice.
    if (!has_ancestor_named(dom, sp, sect_pr_change, p_pr_change)) ++s.sections;
  }

  std::size_t revisions = 0;
  for (const std::string& name : package.parts()) {
    const auto ct = package.content_type_for(name);
    if (!ct) continue;
    if (ct->starts_with("image/")) ++s.images;
    // Only XML parts are read: an embedded package or printer settings
    // carry a WordprocessingML content type too.
    if (name != main_part && ct->starts_with(WORDML_CONTENT_TYPE_PREFIX) && ct->ends_with("+xml")) {
      auto parsed = parse_part(package, name);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      revisions += revision_count(parsed->dom, parsed->root);
    }
  }
  // The scan left out the main part, whose revisions are counted here from the tree already
  // parsed, below the body only.
  s.revisions = revisions + revision_count(dom, body);

  static constexpr std::string_view RELATED_KINDS[] = {"header",  "footer",   "comments", "footnotes",
                                                       "endnotes", "settings", "styles"};
  static const XName comment = W::name("comment");
  static const XName track_revisions = W::name("trackRevisions");
  static const XName style = W::name("style");
  for (const std::string_view kind : RELATED_KINDS) {
    for (const std::string& name : related(kind)) {
      // Header and footer parts are parsed although they are only counted, so an unreadable one
      // fails the summary.
      auto parsed = parse_part(package, name);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      const Dom& pd = parsed->dom;
      const NodeId root = parsed->root;
      if (kind == "header") {
        ++s.headers;
      } else if (kind == "footer") {
        ++s.footers;
      } else if (kind == "comments") {
        s.comments += pd.descendants(root, comment).size();
      } else if (kind == "footnotes") {
        s.footnotes += note_count(pd, root, "footnote");
      } else if (kind == "endnotes") {
        s.endnotes += note_count(pd, root, "endnote");
      } else if (kind == "settings") {
        if (const auto tr = pd.element(root, track_revisions)) {
          const auto val = pd.attribute(*tr, W::val());
          // The element without a w:val means on. An unlisted spelling fails the summary instead
          // of being taken for either state.
          if (!val || *val == "1" || *val == "on" || *val == "true") {
            s.track_changes = true;
          } else if (*val == "0" || *val == "off" || *val == "false") {
            s.track_changes = false;
          } else {
            return std::unexpected(
                InspectError::invalid(name + ": invalid trackRevisions value " + std::string(*val)));
          }
        }
      } else if (kind == "styles" && !s.list_numbering) {
        // Styles are searched only while no numbering has been found. A paragraph style with
        // w:numPr is enough, whether or not a paragraph uses it.
        static const XName w_type = W::name("type");
        for (const NodeId st : pd.descendants(root, style)) {
          const auto type = pd.attribute(st, w_type);
          if (type && *type == "paragraph" && pd.has_descendant(st, W::num_pr())) {
            s.list_numbering = true;
            break;
          }
        }
      }
    }
  }
  return s;
}

std::expected<std::vector<Paragraph>, InspectError> paragraphs(std::string_view bytes) {
  auto opened = Opened::open(bytes);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return paragraphs_of(opened->dom, body_paragraph_nodes(opened->dom, opened->body), "body");
}

std::expected<std::vector<Story>, InspectError> stories(std::string_view bytes) {
  auto opened = Opened::open(bytes);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return opened->stories();
}

// Nested revisions count separately: a w:del inside a w:ins gives two. The namespace test keeps
// foreign elements with the same local name out.
std::size_t revision_count(const Dom& dom, NodeId node) {
  std::size_t n = 0;
  for (const NodeId el : dom.descendants_and_self(node)) {
    const XName& name = dom.name_ref(el);
    if (name.ns() == W::URI && is_revision_local(name.local())) ++n;
  }
  return n;
}

std::size_t note_count(const Dom& dom, NodeId node, std::string_view local) {
  static const XName w_type = W::name("type");
  std::size_t n = 0;
  for (const NodeId note : dom.descendants(node, W::name(local))) {
    const auto type = dom.attribute(note, w_type);
    // A note without a w:type is an ordinary note and is counted.
    if (type && (*type == "separator" || *type == "continuationSeparator")) continue;
    ++n;
  }
  return n;
}

}  // namespace inspect
