// append: options, inputs, errors, reconciliation, the body join and the
// driver.
#include "append/append.h"

#include <algorithm>
#include <limits>

#include "comments/family.h"
#include "comparer/notes/parts.h"
#include "comparer/produce/fixups.h"
#include "json/record.h"
#include "markdown/package.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "strict_translation.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace append {

namespace {

using W = namespaces::W;

// The positions matter: options_from_json tests the key index, 0 for the section break, 1 for the
// sections flag and otherwise the comments mode.
constexpr std::array<std::string_view, 3> KEYS = {"section_break", "keep_sections", "comments"};
// Listed in the order of the SectionBreak enumerators, because the matched index is cast straight
// to the enum: "continuous" is 1, which is SectionBreak::Continuous. COMMENT_MODES follows
// AppendComments in the same way.
constexpr std::array<std::string_view, 3> SECTION_BREAKS = {"next_page", "continuous", "none"};
constexpr std::array<std::string_view, 2> COMMENT_MODES = {"drop", "carry"};
constexpr std::string_view XMLNS_NS = "http://www.w3.org/2000/xmlns/";

// The refusal stays default-constructed here and in package_error; display() reads it only for
// Kind::Refused.
AppendError document_error(std::string_view label, std::string message) {
  return {AppendError::Kind::Document, std::string(label), {}, std::move(message)};
}
AppendError package_error(std::string_view label, std::string message) {
  return {AppendError::Kind::Package, std::string(label), {}, std::move(message)};
}

// A prefixed declaration such as xmlns:w has its name in the xmlns namespace, while the default
// declaration is a plain xmlns in no namespace, so both forms are tested.
bool is_declaration(const xmllinq::XName& n) {
  return n.namespace_uri() == XMLNS_NS || (n.namespace_uri().empty() && n.local() == "xmlns");
}

std::optional<std::string_view> w_id(const Dom& dom, NodeId n) { return dom.attribute(n, W::id()); }

}  // namespace

std::expected<AppendOptions, json::Error> options_from_json(std::string_view text) {
  return json::read_text(text, [](const json::Document& doc, json::NodeId id) -> std::expected<AppendOptions, json::Error> {
    // Starts from the struct's defaults, so a key that is absent from the object keeps its default
    // value.
    AppendOptions out;
    auto r = json::read_fields(
        doc, id, json::Fields{"AppendOptions", KEYS, json::UnknownKeys::Skip},
        [&](std::size_t key, json::NodeId v) -> std::expected<void, json::Error> {
          if (key == 1) {
            auto b = json::read_bool(doc, v);
            if (!b) return std::unexpected(std::move(b.error()));
            out.keep_sections = *b;
            return {};
          }
          if (key == 0) {
            auto index = json::read_variant(doc, v, SECTION_BREAKS, "enum SectionBreak");
            if (!index) return std::unexpected(std::move(index.error()));
            out.section_break = static_cast<SectionBreak>(*index);
            return {};
          }
          // The two tests above return for keys 0 and 1, so what arrives here is key 2,
          // "comments".
          auto index = json::read_variant(doc, v, COMMENT_MODES, "enum AppendComments");
          if (!index) return std::unexpected(std::move(index.error()));
          out.comments = static_cast<AppendComments>(*index);
          return {};
        });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  });
}

std::string AppendError::display() const {
  switch (kind) {
    case Kind::Refused: return "document " + label + ": " + refusal.display();
    case Kind::Package: return "INVALID_PACKAGE: document " + label + ": " + message;
    case Kind::Document: return "INVALID_DOCUMENT: document " + label + ": " + message;
  }
  // Each enumerator returns above; this line serves only a kind holding some other value.
  return message;
}

std::expected<opc::PartFs, AppendError> open(std::string_view label, std::string_view bytes) {
  // Admission judges the caller's original bytes, before translation and package opening spend any
  // work on them.
  if (auto admitted = admission::admit(bytes, admission::InputLimits{}); !admitted)
    return std::unexpected(AppendError{AppendError::Kind::Refused, std::string(label), admitted.error(), ""});
  const std::string translated = strict_translation::strict_to_transitional_docx_within(bytes, 536'870'912, 2'147'483'648ULL);
  auto package = opc::PartFs::open(translated);
  if (!package) return std::unexpected(package_error(label, package.error().display()));
  return std::move(*package);
}

std::expected<std::string, AppendError> main_part(std::string_view label, const opc::PartFs& package) {
  const auto main = package.main_document_part();
  if (!main) return std::unexpected(document_error(label, "no main document part"));
  const std::string name = opc::denorm(*main);
  // The relationship may name a part the package does not store; that gets the same error as
  // having no relationship at all.
  if (!package.part_bytes(name)) return std::unexpected(document_error(label, "no main document part"));
  return name;
}

std::expected<std::pair<NodeId, NodeId>, AppendError> parse(std::string_view label, Dom& dom,
                                                            const opc::PartFs& package, std::string_view name) {
  const auto bytes = package.part_bytes(name);
  if (!bytes) return std::unexpected(document_error(label, "missing part " + std::string(name)));
  // Encoding and well-formedness are checked before the tree is built, because parse_xdocument
  // returns a bare node and has no way to report a problem. The order also decides which message a
  // doubly broken part gets.
  if (!opc::xml_pull::valid_utf8(*bytes))
    return std::unexpected(document_error(label, std::string(name) + ": invalid UTF-8"));
  if (auto problem = xmllinq::parse::validate_xml(*bytes))
    return std::unexpected(document_error(label, std::string(name) + ": " + *problem));
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *bytes);
  const auto root = dom.root(doc);
  if (!root) return std::unexpected(document_error(label, std::string(name) + ": missing XML root"));
  return std::pair{doc, *root};
}

std::expected<NodeId, AppendError> body(std::string_view label, const Dom& dom, NodeId root) {
  if (const auto b = dom.element(root, W::body())) return *b;
  return std::unexpected(document_error(label, "the main part has no w:body"));
}

std::optional<NodeId> final_sect_pr(const Dom& dom, NodeId body) {
  // Only the last element child counts. A w:sectPr inside a paragraph's properties ends an earlier
  // section and is not the one looked for here.
  const auto kids = dom.elements(body);
  if (kids.empty() || !dom.name_is(kids.back(), W::sect_pr())) return std::nullopt;
  return kids.back();
}

void merge_namespace_declarations(Dom& dom, NodeId a_root, NodeId b_root) {
  const auto declared = [&](NodeId root, const xmllinq::XName& name) -> std::optional<std::string> {
    for (const auto& a : dom.attrs(root))
      if (is_declaration(a.name()) && a.name().eq(name)) return std::string(a.value());
    return std::nullopt;
  };
  // A prefix that A already declares keeps A's value, even when B binds it to another namespace.
  // The missing ones are gathered first and written after the loop has finished reading
  // attributes.
  std::vector<std::pair<xmllinq::XName, std::string>> missing;
  for (const auto& a : dom.attrs(b_root))
    if (is_declaration(a.name()) && !declared(a_root, a.name())) missing.emplace_back(a.name(), std::string(a.value()));
  for (const auto& [name, value] : missing) dom.set_attribute_value(a_root, name, value);
  const xmllinq::XName ignorable = namespaces::MC::name("Ignorable");
  const auto b_list = dom.attribute(b_root, ignorable);
  if (!b_list) return;
  std::vector<std::string> a_list;
  for (const std::string_view p : util::utf8::split_white(dom.attribute(a_root, ignorable).value_or(""))) a_list.emplace_back(p);
  for (const std::string_view piece : util::utf8::split_white(*b_list)) {
    const std::string prefix(piece);
    const xmllinq::XName decl = xmllinq::XName::get(prefix, XMLNS_NS);
    const auto in_a = declared(a_root, decl);
    const auto in_b = declared(b_root, decl);
    // A prefix may be ignorable in A only if it means the same namespace in both roots. With "w14"
    // in A's list and "w14 w15" in B's, the result is "w14 w15", unless A binds w15 to something
    // else. Declarations just added from B already count as A's here, which is why they are merged
    // first.
    if (in_a && in_b && *in_a == *in_b && std::find(a_list.begin(), a_list.end(), prefix) == a_list.end())
      a_list.push_back(prefix);
  }
  // With no prefix to list, no Ignorable attribute is written, so A's root does not gain an empty
  // one.
  if (a_list.empty()) return;
  std::string joined;
  for (const auto& p : a_list) joined += (joined.empty() ? "" : " ") + p;
  dom.set_attribute_value(a_root, ignorable, joined);
}

std::expected<void, AppendError> merge_part_namespaces(opc::PartFs& package, std::string_view name, Dom& dom,
                                                       NodeId other_root) {
  auto parsed = parse("output", dom, package, name);
  if (!parsed) return std::unexpected(parsed.error());
  const auto [doc, root] = *parsed;
  // The attributes are compared as name and value pairs before and after the merge, so a part
  // whose root did not change keeps its stored bytes instead of being serialized again.
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& a : dom.attrs(root)) before.emplace_back(a.name().clark(), std::string(a.value()));
  merge_namespace_declarations(dom, root, other_root);
  std::vector<std::pair<std::string, std::string>> after;
  for (const auto& a : dom.attrs(root)) after.emplace_back(a.name().clark(), std::string(a.value()));
  if (after != before) package.set_part(name, xmllinq::serialize::serialize_document(dom, doc));
  return {};
}

// Accepts every element in the W namespace except notes, note references and comment anchors.
// Their w:id values name a note or a comment, so shifting them with the other ids would break that
// link; carried comment ids are renumbered in append_documents.
bool is_annotation(const xmllinq::XName& name) {
  if (name.namespace_uri() != W::URI) return false;
  static constexpr std::string_view EXCLUDED[] = {"footnote",          "endnote",         "footnoteReference",
                                                  "endnoteReference",  "commentRangeStart", "commentRangeEnd",
                                                  "commentReference"};
  return std::find(std::begin(EXCLUDED), std::end(EXCLUDED), name.local()) == std::end(EXCLUDED);
}

// Adds one common offset to B's ids, so elements that share an id, such as the start and end of a
// range, still match afterwards. If A's largest id is 7 the offset is 8, and B's ids 0 and 3
// become 8 and 11. Negative ids and ids that do not parse stay as they are.
void offset_annotation_ids(Dom& dom, NodeId a_scope, NodeId b_scope) {
  std::optional<std::int64_t> largest;
  for (const NodeId e : dom.descendants(a_scope))
    if (is_annotation(dom.name_ref(e)))
      if (const auto id = w_id(dom, e))
        if (const auto n = util::utf8::parse_i64(*id); n && (!largest || *n > *largest)) largest = n;
  // With no id in A, or only negative ones, no non-negative id of B can collide. At the largest
  // 64-bit value the addition below would overflow.
  if (!largest || *largest < 0 || *largest == std::numeric_limits<std::int64_t>::max()) return;
  const std::int64_t offset = *largest + 1;
  // The offset is used only when every raised id stays in range.
  std::vector<std::pair<NodeId, std::int64_t>> raised;
  for (const NodeId e : dom.descendants(b_scope)) {
    if (!is_annotation(dom.name_ref(e))) continue;
    const auto id = w_id(dom, e);
    const auto n = id ? util::utf8::parse_i64(*id) : std::nullopt;
    if (!n || *n < 0) continue;
    // Comparing with the maximum minus the offset tests the sum without computing it. Nothing has
    // been written at this point, so returning leaves all of B's ids unchanged instead of some
    // raised and some not.
    if (*n > std::numeric_limits<std::int64_t>::max() - offset) return;
    raised.emplace_back(e, *n + offset);
  }
  for (const auto& [e, v] : raised) dom.set_attribute_value(e, W::id(), std::to_string(v));
}

void drop_colliding_paragraph_ids(Dom& dom, NodeId a_scope, NodeId b_scope) {
  const xmllinq::XName para_id = namespaces::W14::name("paraId");
  const xmllinq::XName text_id = namespaces::W14::name("textId");
  // Holds only A's ids; they are all collected before the first paragraph of B is tested.
  std::set<std::string, std::less<>> used;
  for (const NodeId p : dom.descendants(a_scope, W::p()))
    if (const auto v = dom.attribute(p, para_id)) used.emplace(*v);
  for (const NodeId p : dom.descendants(b_scope, W::p()))
    if (const auto v = dom.attribute(p, para_id); v && used.contains(*v)) {
      dom.set_attribute_value(p, para_id, std::nullopt);
      dom.set_attribute_value(p, text_id, std::nullopt);
    }
}

std::unordered_map<std::string, NodeId> index_by_attribute(const Dom& dom, std::optional<NodeId> root,
                                                           std::string_view element, std::string_view attribute) {
  std::unordered_map<std::string, NodeId> out;
  if (!root) return out;
  const xmllinq::XName attr = W::name(attribute);
  for (const NodeId c : dom.elements(*root, W::name(element)))
    if (const auto v = dom.attribute(c, attr)) out[std::string(*v)] = c;
  return out;
}

std::string free_sibling(const opc::PartFs& package, std::string_view source, std::string_view file) {
  return markdown::package::free_sibling(package, source, file);
}

std::optional<std::string> related(const opc::PartFs& package, std::string_view source, std::string_view suffix) {
  return markdown::package::related(package, source, suffix);
}

void add_related_part(opc::PartFs& package, std::string_view source, std::string_view name, std::string_view suffix,
                      std::string_view content_type, std::string bytes) {
  package.part_rels_mut(source).add(
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships" + std::string(suffix),
      opc::relative_rel_target(source, name));
  package.add_content_type_override("/" + std::string(name), content_type);
  package.set_part(name, std::move(bytes));
}

// Places B's blocks at the end of A's body. With a kept section, A's final section properties move
// into a paragraph that closes A's content, and B's become the last element of the body. Without
// one, B's text falls under A's final section, and only NextPage adds a separator; Continuous and
// None add nothing.
void join(Dom& dom, NodeId a_body, std::optional<NodeId> a_sect_pr, NodeId staging, std::optional<NodeId> kept,
          SectionBreak section_break) {
  std::vector<NodeId> blocks;
  if (kept) {
    const NodeId p = dom.new_element(W::p());
    const NodeId ppr = dom.new_element(W::p_pr());
    dom.add(p, ppr);
    // A clone is used because the original w:sectPr is still needed below as the insertion point.
    // If A has none, an empty one still ends A's section, so B's properties do not reach back over
    // A's text.
    dom.add(ppr, a_sect_pr ? dom.clone_subtree(*a_sect_pr) : dom.new_element(W::sect_pr()));
    blocks.push_back(p);
    // The type of B's section says how that section starts. Without the element the format's
    // default is a new page, so removing it is all NextPage needs; both other choices get
    // "continuous".
    for (const NodeId t : dom.elements(*kept, W::name("type"))) dom.remove(t);
    if (section_break != SectionBreak::NextPage) {
      const NodeId type = dom.new_element(W::name("type"));
      dom.set_attribute_value(type, W::val(), "continuous");
      // The schema fixes the order of children in w:sectPr: header and footer references and note
      // properties come before w:type. For headerReference, pgSz the search stops at pgSz, giving
      // headerReference, type, pgSz. If only leading elements exist, the type goes last.
      std::optional<NodeId> before;
      for (const NodeId c : dom.elements(*kept)) {
        const auto& n = dom.name_ref(c);
        const bool leading = n.namespace_uri() == W::URI && (n.local() == "headerReference" || n.local() == "footerReference" ||
                                                           n.local() == "footnotePr" || n.local() == "endnotePr");
        if (!leading) {
          before = c;
          break;
        }
      }
      if (before)
        dom.add_before_self(*before, type);
      else
        dom.add(*kept, type);
    }
  } else if (section_break == SectionBreak::NextPage) {
    // The page break is a paragraph of its own, so B's first paragraph is not altered.
    const NodeId p = dom.new_element(W::p());
    const NodeId r = dom.new_element(W::r());
    const NodeId br = dom.new_element(W::name("br"));
    dom.set_attribute_value(br, W::name("type"), "page");
    dom.add(r, br);
    dom.add(p, r);
    blocks.push_back(p);
  }
  for (const NodeId c : dom.elements(staging)) blocks.push_back(c);
  for (const NodeId b : blocks) {
    // Staged blocks still hang from the staging body and are detached first; the separator
    // paragraph built above has no parent.
    if (dom.parent(b)) dom.remove(b);
    // Inserting each block directly before the same anchor keeps their order and leaves the
    // section properties as the body's last element.
    if (a_sect_pr)
      dom.add_before_self(*a_sect_pr, b);
    else
      dom.add(a_body, b);
  }
  // Done after the loop, because A's w:sectPr was the anchor for every block until now.
  if (kept) {
    if (a_sect_pr)
      dom.replace_with(*a_sect_pr, {*kept});
    else
      dom.add(a_body, *kept);
  }
}

// Works on packages held in memory and builds the output only at the end, so an early error
// returns no partial result. B's content is first prepared in detached trees, where ids, styles
// and relationships are adjusted, and is joined to A's body after that.
std::expected<Appended, AppendError> append_documents(std::string_view a_bytes, std::string_view b_bytes,
                                                      const AppendOptions& options) {
  auto a = open("A", a_bytes);
  if (!a) return std::unexpected(a.error());
  auto b = open("B", b_bytes);
  if (!b) return std::unexpected(b.error());
  // Taken before anything is carried over, so that drop_comments_in_new_parts can later tell A's
  // own parts from those that came with B.
  const auto names = a->parts();
  const std::set<std::string> a_parts(names.begin(), names.end());
  auto a_main = main_part("A", *a);
  if (!a_main) return std::unexpected(a_main.error());
  auto b_main = main_part("B", *b);
  if (!b_main) return std::unexpected(b_main.error());
  Dom dom;
  auto a_doc = parse("A", dom, *a, *a_main);
  if (!a_doc) return std::unexpected(a_doc.error());
  auto b_doc = parse("B", dom, *b, *b_main);
  if (!b_doc) return std::unexpected(b_doc.error());
  const NodeId a_root = a_doc->second, b_root = b_doc->second;
  auto a_body = body("A", dom, a_root);
  if (!a_body) return std::unexpected(a_body.error());
  auto b_body = body("B", dom, b_root);
  if (!b_body) return std::unexpected(b_body.error());
  const auto a_sect = final_sect_pr(dom, *a_body);
  const auto b_sect = final_sect_pr(dom, *b_body);
  merge_namespace_declarations(dom, a_root, b_root);

  // Staging holds clones, so B's parsed tree stays intact. B's final w:sectPr is left out, since
  // it may only be the last child of a body; it returns through kept when sections are kept.
  const NodeId staging = dom.new_element(W::body());
  for (const NodeId c : dom.elements(*b_body))
    if (!b_sect || c != *b_sect) dom.add(staging, dom.clone_subtree(c));
  std::optional<NodeId> kept;
  // Stays empty when B has no final section properties, even if keep_sections is set; join then
  // falls back to the plain separator.
  if (options.keep_sections && b_sect) kept = dom.clone_subtree(*b_sect);

  std::size_t dropped = 0;
  if (options.comments == AppendComments::Drop) dropped += drop_comments(dom, staging);
  if (kept) dropped += drop_comments(dom, *kept);
  // A's tree must not contain any of B's nodes yet, or their ids would count towards A's largest.
  // Since A's ids do not change between the two calls, staging and the kept section are shifted by
  // the same offset.
  offset_annotation_ids(dom, a_root, staging);
  if (kept) offset_annotation_ids(dom, a_root, *kept);
  drop_colliding_paragraph_ids(dom, a_root, staging);

  std::vector<CarriedNotes> notes;
  for (const NoteKind& kind : NOTE_KINDS) {
    auto carried = carry_notes(kind, *a, *a_main, *b, *b_main, dom, staging);
    if (!carried) return std::unexpected(carried.error());
    if (*carried) {
      // Comments anchored inside footnotes and endnotes are dropped in both comment modes; Carry
      // covers only those anchored in the body.
      dropped += drop_comments(dom, (*carried)->holder);
      notes.push_back(**carried);
    }
  }
  // Lists the detached trees whose styles and lists have to be brought into A. The holder of
  // staged comments joins it later, if there is one.
  std::vector<NodeId> carry_list{staging};
  for (const CarriedNotes& n : notes) carry_list.push_back(n.holder);

  std::optional<comments::CommentFamily> a_family;
  // What the carried comments need between staging and storing. The meta map is keyed by the new
  // id and holds the new parent id, the done flag and the date; b_root is the root of B's comments
  // part, kept for merging its namespaces at the end.
  struct Staged {
    std::string b_part;
    std::map<std::uint32_t, std::tuple<std::optional<std::uint32_t>, bool, std::optional<std::string>>> meta;
    NodeId holder;
    NodeId b_root;
  };
  std::optional<Staged> staged;
  if (options.comments == AppendComments::Carry) {
    auto family = comments::CommentFamily::load(*a, *a_main);
    if (!family) return std::unexpected(document_error("A", family.error().display()));
    a_family = std::move(*family);
    // Stage B's comments: keep the anchors whose comment exists, renumber
    // them above A's ids, copy the comments they name.
    auto b_family = comments::CommentFamily::load(*b, *b_main);
    if (!b_family) return std::unexpected(document_error("B", b_family.error().display()));
    // Reads an unsigned 32-bit id with an optional leading plus: "+7" gives 7, while "", "-1" and
    // "4294967296" give nothing. At most ten digits are accepted, so the 64-bit sum cannot
    // overflow before the range check.
    const auto number = [](std::optional<std::string_view> v) -> std::optional<std::uint32_t> {
      if (!v) return std::nullopt;
      std::string_view s = *v;
      if (s.starts_with('+')) s.remove_prefix(1);
      if (s.empty() || s.size() > 10) return std::nullopt;
      std::uint64_t n = 0;
      for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      return static_cast<std::uint32_t>(n);
    };
    // A set, because one comment usually has a range start, a range end and a reference; dropping
    // all three counts as one comment.
    std::set<std::string> dropped_ids;
    std::set<std::uint32_t> used;
    std::vector<NodeId> kept_anchors;
    for (const NodeId anchor : comment_anchors(dom, staging)) {
      const auto n = number(w_id(dom, anchor));
      if (n && b_family->meta.contains(*n)) {
        used.insert(*n);
        kept_anchors.push_back(anchor);
        continue;
      }
      dropped_ids.insert(std::string(w_id(dom, anchor).value_or("")));
      // The parent is looked up before the removal, which detaches the anchor from it.
      const auto parent = dom.parent(anchor);
      dom.remove(anchor);
      if (parent && dom.name_is(*parent, W::r())) {
        // A run that held nothing but the reference is now empty or has only its properties, so it
        // is removed too. A run with text or other content stays.
        bool only_props = true;
        for (const NodeId c : dom.elements(*parent))
          if (!dom.name_is(c, W::r_pr())) only_props = false;
        if (only_props) dom.remove(*parent);
      }
    }
    // Finds one more than the highest id that A uses, looking at anchors as well as comments,
    // since an anchor may name an id no comment has. Anchors 2 and 5 with comments 0 to 4 give 6;
    // a document without either starts at 0. The sum is 64-bit, so the largest 32-bit id does not
    // wrap to 0.
    std::optional<std::uint64_t> next;
    for (const NodeId anchor : comment_anchors(dom, a_root))
      if (const auto n = number(w_id(dom, anchor)); n && (!next || *n + 1ull > *next)) next = *n + 1ull;
    for (const auto& [id, meta] : a_family->meta)
      if (!next || id + 1ull > *next) next = id + 1ull;
    std::uint64_t fresh = next.value_or(0);
    std::map<std::uint32_t, std::uint32_t> renumber;
    // New ids follow the order of B's comments, and those without a kept anchor take none. With 6
    // as the first free id and used comments 4 and 1 in that order, 4 becomes 6 and 1 becomes 7.
    for (const std::uint32_t id : b_family->order()) {
      if (!used.contains(id) || renumber.contains(id)) continue;
      // A comment that cannot get a fresh 32-bit id is not carried.
      if (fresh > std::numeric_limits<std::uint32_t>::max()) continue;
      renumber[id] = static_cast<std::uint32_t>(fresh++);
    }
    // A second pass, because only now is it known which comments received an id. Anchors of those
    // that did not are removed like the unmatched ones above, with the same test for runs left
    // without content.
    for (const NodeId anchor : kept_anchors) {
      const auto n = number(w_id(dom, anchor));
      const auto it = n ? renumber.find(*n) : renumber.end();
      if (it != renumber.end()) {
        dom.set_attribute_value(anchor, W::id(), std::to_string(it->second));
        continue;
      }
      dropped_ids.insert(std::string(w_id(dom, anchor).value_or("")));
      const auto parent = dom.parent(anchor);
      dom.remove(anchor);
      if (parent && dom.name_is(*parent, W::r()) && dom.elements(*parent, W::r_pr()).size() == dom.elements(*parent).size())
        dom.remove(*parent);
    }
    dropped += dropped_ids.size();
    if (!renumber.empty()) {
      // Looked up only when a comment is actually carried, so a B without a comments part is no
      // error otherwise.
      const auto b_comments = related(*b, *b_main, "/comments");
      if (!b_comments) return std::unexpected(document_error("B", "no comments part"));
      auto parsed = parse("B", dom, *b, *b_comments);
      if (!parsed) return std::unexpected(parsed.error());
      Staged s{*b_comments, {}, dom.new_element(W::name("comments")), parsed->second};
      for (const NodeId c : dom.elements(parsed->second, W::name("comment"))) {
        const auto n = number(w_id(dom, c));
        const auto it = n ? renumber.find(*n) : renumber.end();
        if (it == renumber.end()) continue;
        const NodeId copy = dom.clone_subtree(c);
        dom.set_attribute_value(copy, W::id(), std::to_string(it->second));
        dom.add(s.holder, copy);
      }
      const xmllinq::XName date_utc = xmllinq::XName::get("dateUtc", comments::W16CEX_URI);
      for (const auto& [old_id, new_id] : renumber) {
        const auto m = b_family->meta.find(old_id);
        if (m == b_family->meta.end()) continue;
        // A reply keeps its parent only if the parent is carried as well, and then under the new
        // id. With 4 as a reply to 1 and the numbers 4 to 6 and 1 to 7, the new comment 6 gets
        // parent 7; if 1 was not carried, 6 has no parent.
        std::optional<std::uint32_t> parent;
        if (m->second.parent)
          if (const auto p = renumber.find(*m->second.parent); p != renumber.end()) parent = p->second;
        std::optional<std::string> date;
        // The extensible node belongs to the comment family's own tree, not to the shared one, so
        // it must be read through b_family->dom.
        if (m->second.extensible)
          if (const auto v = b_family->dom.attribute(*m->second.extensible, date_utc)) date = std::string(*v);
        s.meta[new_id] = {parent, m->second.done, date};
      }
      staged = std::move(s);
      carry_list.push_back(staged->holder);
    }
  }

  // Works while B's content is still in separate trees; after the join, B's nodes could not be
  // told from A's by their subtree.
  if (auto r = carry_styles_and_numbering(*a, *a_main, *b, *b_main, dom, carry_list); !r) return std::unexpected(r.error());
  // Relationship ids are only valid within the part that holds them, so each tree is carried with
  // its own pair of parts: main to main here, then notes to notes and comments to comments.
  comparer::parts::carry_subtree_relationships(*a, *a_main, *b, *b_main, dom, staging);
  if (kept) comparer::parts::carry_subtree_relationships(*a, *a_main, *b, *b_main, dom, *kept);
  for (const CarriedNotes& n : notes) {
    comparer::parts::carry_subtree_relationships(*a, n.a_part, *b, n.b_part, dom, n.holder);
    // The notes enter A's part only after their relationships were carried, and the part is
    // serialized last so that it includes both changes.
    for (const NodeId c : dom.elements(n.holder)) dom.add(n.a_root, c);
    a->set_part(n.a_part, xmllinq::serialize::serialize_document(dom, n.a_document));
  }
  // staged is set only in the Carry branch, after a_family was loaded, so a_family holds a value
  // wherever staged does.
  if (staged) comparer::parts::carry_subtree_relationships(*a, a_family->part_name(), *b, staged->b_part, dom, staged->holder);
  // Has to follow the relationship copying, which can bring in further parts of B, such as
  // headers, with comment anchors of their own.
  dropped += drop_comments_in_new_parts(*a, a_parts);
  join(dom, *a_body, a_sect, staging, kept, options.section_break);
  a->set_part(*a_main, xmllinq::serialize::serialize_document(dom, a_doc->first));

  if (staged) {
    for (const NodeId c : dom.elements(staged->holder, W::name("comment"))) {
      const auto id = w_id(dom, c);
      std::uint32_t n = 0;
      // Carried ids were written as plain digits above. The digit and length checks also keep
      // std::stoull from throwing on anything else.
      if (!id || id->empty() || id->size() > 10 || id->find_first_not_of("0123456789") != std::string_view::npos) continue;
      const std::uint64_t v = std::stoull(std::string(*id));
      if (v > std::numeric_limits<std::uint32_t>::max()) continue;
      n = static_cast<std::uint32_t>(v);
      const auto m = staged->meta.find(n);
      std::optional<std::uint32_t> parent;
      bool done = false;
      std::optional<std::string> date;
      if (m != staged->meta.end()) std::tie(parent, done, date) = m->second;
      // The comment family keeps its own tree, so the comment is handed over as serialized XML
      // rather than as a node of the shared tree.
      a_family->adopt(xmllinq::serialize::serialize_element(dom, c), n, parent, done,
                      date ? std::optional<std::string_view>(*date) : std::nullopt);
    }
    // Storing consumes the family, so a_family must not be used after this. The namespace merge
    // comes next because it needs the stored comments part, whose root must declare the prefixes
    // B's comments use.
    std::move(*a_family).store(*a, *a_main);
    if (const auto comments_part = related(*a, *a_main, "/comments"))
      if (auto r = merge_part_namespaces(*a, *comments_part, dom, staged->b_root); !r) return std::unexpected(r.error());
  }

  Appended out;
  // All drop counts are reported in one warning; a count of 1 reads "COMMENTS_DROPPED: 1 comment
  // of B was not carried".
  if (dropped > 0)
    out.warnings.push_back("COMMENTS_DROPPED: " + std::to_string(dropped) + (dropped == 1 ? " comment" : " comments") +
                           " of B " + (dropped == 1 ? "was" : "were") + " not carried");
  auto saved = a->to_zip();
  if (!saved) return std::unexpected(package_error("output", saved.error().display()));
  // Takes the saved package, so it runs when the content of both documents is already together.
  auto fixed = comparer::fixups::fix_up_drawing_ids_in_package(*saved);
  if (!fixed) return std::unexpected(package_error("output", fixed.error().display()));
  out.bytes = std::move(*fixed);
  return out;
}

}  // namespace append
