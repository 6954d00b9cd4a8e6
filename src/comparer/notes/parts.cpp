/*
 * Keeps the relationship ids of copied or merged markup pointing at real relationships in the part
 * that holds it. References are gathered from a Dom, looked up by id and expected type in a
 * package's relationships, and the parts they lead to are copied under a free name, after which
 * the attribute gets the new id or is cleared. One entry point does this for a subtree being moved
 * between packages, descending into the XML parts it copies. The two reconcile passes repair a
 * finished redline instead: one takes the main story's Dom, the other parses and rewrites the
 * remaining parts under word/. Their source packages are const and only read; changes go to the
 * destination package and the Dom.
 */
#include "comparer/notes/parts.h"

#include <array>
#include <set>

#include "comparer/finalize/helpers.h"
#include "inspect/source_sha256.h"
#include "namespaces.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comparer::parts {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Compared with the attribute's namespace, so the prefix a document binds to it does not matter.
constexpr std::string_view R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Attributes in this namespace with other local names are not taken as references, and their
// values stay as they are.
constexpr std::array<std::string_view, 9> REL_ATTRIBUTES = {"embed", "link", "id", "cs", "dm", "lo", "qs", "href",
                                                            "pict"};
// Written in lower case because the extension is lowered before it is compared with these.
constexpr std::array<std::string_view, 11> MEDIA_EXTENSIONS = {"png", "jpg", "jpeg", "gif", "tif", "tiff",
                                                               "bmp", "svg", "ico",  "emf", "wmf"};
// Bounds the recursion through copied parts. The caller's subtree is depth 0 and copied parts are
// opened at depths 1 to 8; what a part at depth 8 refers to is still copied, but not opened in
// turn.
constexpr std::uint32_t MAX_CARRY_DEPTH = 8;

// Both namespace and local name must match, so a plain id attribute without the relationships
// namespace is not a reference.
bool is_rel_attribute(const XName& name) {
  if (name.ns() != R_NS) return false;
  for (const std::string_view local : REL_ATTRIBUTES) {
    if (name.local() == local) return true;
  }
  return false;
}

// Either the relationship says it is external, or its type or target shows it, which catches a
// link stored without the external mode.
bool is_external(const opc::Rel& rel) { return rel.external() || is_external_relationship(rel.rel_type, rel.target); }

// The first relationship with the id whose type ends in suffix. An empty suffix fits every type,
// so the id alone decides; a null rels, for a part without relationships, finds nothing.
const opc::Rel* find_rel(const opc::PartRels* rels, std::string_view id, std::string_view suffix) {
  if (!rels) return nullptr;
  for (const opc::Rel& rel : rels->rels) {
    if (rel.id == id && rel.rel_type.ends_with(suffix)) return &rel;
  }
  return nullptr;
}

// Copies the related part of an internal relationship of the source part
// into the destination and relates it from the destination part; the new id,
// or nothing when the source package lacks the part. Pictures already
// related from the destination part with the same bytes are reused.
std::optional<std::string> carry_related_part(opc::PartFs& destination, std::string_view destination_part,
                                              const opc::PartFs& source, std::string_view source_part,
                                              const opc::Rel& rel, bool reuse_pictures, std::string* stored_as) {
  // There are no bytes to copy for an external target: only the relationship is made again, and
  // stored_as is left untouched.
  if (is_external(rel)) return destination.add_document_relationship_external(destination_part, rel.rel_type, rel.target);
  // Targets are relative to the part that owns the relationship, so the source part is needed to
  // get a package-wide name.
  const std::string name = opc::resolve_rel_target(source_part, rel.target);
  const auto bytes = source.part_bytes(name);
  if (!bytes) return std::nullopt;
  const auto content_type = source.content_type_for(name);
  // Reuse asks for the same relationship type, bytes and content type. The existing id is returned
  // and nothing is stored, so stored_as stays unset here too.
  if (reuse_pictures && rel.rel_type.size() >= 6 && rel.rel_type.ends_with("/image")) {
    if (const opc::PartRels* mine = destination.read_rels_for(destination_part)) {
      for (const opc::Rel& existing : mine->rels) {
        if (existing.rel_type != rel.rel_type || is_external(existing)) continue;
        const std::string target = opc::resolve_rel_target(destination_part, existing.target);
        const auto held = destination.part_bytes(target);
        if (held && *held == *bytes && destination.content_type_for(target) == content_type) return existing.id;
      }
    }
  }
  // The name returned is either free or already holds these very bytes, so the set_part below
  // cannot replace a different part.
  const std::string stored = dest_uri_for_reconciled_part(destination, name, *bytes);
  if (content_type) destination.add_content_type_override("/" + stored, *content_type);
  destination.set_part(stored, std::string(*bytes));
  if (stored_as) *stored_as = stored;
  // The target is written relative to the destination part, which may lie in another folder than
  // the source part did.
  return destination.part_rels_mut(destination_part).add(rel.rel_type, opc::relative_rel_target(destination_part, stored));
}

// Holds its own copy of the value, so the old id can still be looked up after the attribute has
// been rewritten.
struct Reference {
  NodeId element;
  XName name;
  std::string value;
};

// Collects the references of root and everything below it before any is changed, so callers can
// rewrite attributes while they go through the list. An element with two such attributes gives two
// entries.
std::vector<Reference> references(const Dom& dom, NodeId root) {
  std::vector<Reference> out;
  finalize::each_element_and_self(dom, root, [&](NodeId el) {
    for (const auto& attr : dom.attrs(el)) {
      if (is_rel_attribute(attr.name())) out.push_back(Reference{el, attr.name(), std::string(attr.value())});
    }
  });
  return out;
}

// Empty when the element expects no one type; since every string ends with the empty string,
// lookups then go by id alone.
std::string suffix_of(const Dom& dom, NodeId el) {
  return std::string(required_rel_type_suffix(dom.name_ref(el).local()).value_or(""));
}

// A moveTo ancestor counts like an insertion, as both hold content that came from the modified
// document.
bool inside_insertion(const Dom& dom, NodeId el) {
  for (const NodeId a : dom.ancestors(el)) {
    if (dom.name_is(a, namespaces::W::ins()) || dom.name_is(a, namespaces::W::name("moveTo"))) return true;
  }
  return false;
}

// Whether el is a header or footer reference of a section break whose
// paragraph mark is inserted (a section the modified document added), or
// one the body comparison marked as the modified document's (pt:ModifiedReference).
bool in_inserted_section_break(const Dom& dom, NodeId el) {
  using W = namespaces::W;
  // Only these two elements qualify; a reference of another kind is judged by its insertion
  // ancestors instead.
  if (!dom.name_is(el, W::name("headerReference")) && !dom.name_is(el, W::name("footerReference"))) return false;
  if (dom.attribute(el, namespaces::PT::name("ModifiedReference"))) return true;
  // Climbs from the reference to w:sectPr and then w:pPr, and looks for w:ins in that w:pPr's
  // w:rPr. A section break directly under the body has no w:pPr parent and gives false.
  const auto sect = dom.parent(el);
  if (!sect || !dom.name_is(*sect, W::name("sectPr"))) return false;
  const auto ppr = dom.parent(*sect);
  if (!ppr || !dom.name_is(*ppr, W::name("pPr"))) return false;
  const auto rpr = dom.element(*ppr, W::name("rPr"));
  return rpr && dom.element(*rpr, W::ins());
}

// Copies the part rel leads to under a name no part of destination holds
// yet, and relates it from destination_part: the new id, or nothing.
std::optional<std::string> carry_part_apart(opc::PartFs& destination, std::string_view destination_part,
                                            const opc::PartFs& source, std::string_view source_part,
                                            const opc::Rel& rel) {
  const std::string name = opc::resolve_rel_target(source_part, rel.target);
  const auto bytes = source.part_bytes(name);
  if (!bytes) return std::nullopt;
  // A name without a slash is put under word, which keeps the new name in a folder.
  std::string folder = "word";
  std::string file = name;
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
    folder = name.substr(0, slash);
    file = name.substr(slash + 1);
  }
  // Unlike dest_uri_for_reconciled_part, equal bytes do not make a name usable: the copy must be a
  // part of its own. For word/header1.xml the names tried are word/redlineB_header1.xml, then
  // word/redlineB_1_header1.xml, then word/redlineB_2_header1.xml.
  std::string stored = folder + "/redlineB_" + file;
  for (std::uint64_t n = 1; destination.part_bytes(stored); ++n) {
    stored = folder + "/redlineB_" + std::to_string(n) + "_" + file;
  }
  if (const auto content_type = source.content_type_for(name))
    destination.add_content_type_override("/" + stored, *content_type);
  destination.set_part(stored, std::string(*bytes));
  return destination.part_rels_mut(destination_part).add(rel.rel_type, opc::relative_rel_target(destination_part, stored));
}

enum class Utf16 { None, Little, Big };

// Goes by the byte-order mark alone: FF FE is little-endian and FE FF big-endian. Input shorter
// than two bytes, or without a mark, is None.
Utf16 utf16_form(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return Utf16::Little;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
    return Utf16::Big;
  return Utf16::None;
}

// Carries what the references in subtree lead to and rewrites them in dom. A newly stored XML part
// that has relationships of its own is parsed, carried the same way with itself as destination
// part, and stored again with its new ids.
void carry_subtree(opc::PartFs& destination, std::string_view destination_part, const opc::PartFs& source,
                   std::string_view source_part, Dom& dom, NodeId subtree, std::uint32_t depth) {
  // Remembers results by old id and expected type, failures included, so a picture used five times
  // in the subtree is carried once and all five references get the same id. The type belongs to
  // the key because it can change which relationship is found.
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> memo;
  for (const Reference& ref : references(dom, subtree)) {
    const std::string suffix = suffix_of(dom, ref.element);
    const auto key = std::pair{ref.value, suffix};
    if (auto it = memo.find(key); it != memo.end()) {
      dom.set_attribute_value(ref.element, ref.name,
                              it->second ? std::optional<std::string_view>(*it->second) : std::nullopt);
      continue;
    }
    std::optional<std::string> outcome;
    std::string stored;
    const opc::Rel* rel = find_rel(source.read_rels_for(source_part), ref.value, suffix);
    // Taken before the copy, to tell a part stored just now from one that was there already. An
    // older part may already hold ids of the destination, which must not be looked up in the
    // source again; it also keeps two parts that refer to each other from being opened in turn.
    const std::set<std::string> before = [&] {
      const auto names = destination.parts();
      return std::set<std::string>(names.begin(), names.end());
    }();
    if (rel) outcome = carry_related_part(destination, destination_part, source, source_part, *rel, true, &stored);
    if (outcome && rel && !is_external(*rel) && depth < MAX_CARRY_DEPTH && !stored.empty() &&
        stored.ends_with(".xml") && !before.contains(stored)) {
      const std::string source_name = opc::resolve_rel_target(source_part, rel->target);
      // A source part without relationships has no ids to translate, so its copy keeps its bytes.
      if (source.read_rels_for(source_name)) {
        // The part is read and written back in its own encoding: a UTF-16
        // part (byte-order mark first) stays UTF-16 with its mark.
        const auto raw = destination.part_bytes(stored);
        const Utf16 form = raw ? utf16_form(*raw) : Utf16::None;
        // The two bytes of the mark are cut off before conversion, so they do not reach the parser
        // as text.
        const auto text = form == Utf16::None ? destination.part_string(stored)
                                               : util::utf8::from_utf16(raw->substr(2), form == Utf16::Big);
        if (text) {
          Dom inner;
          const NodeId doc = xmllinq::parse::parse_xdocument(inner, *text);
          if (const auto root = inner.root(doc)) {
            // The copy becomes the destination part and the original name the source part, as ids
            // are local to the part that holds them.
            carry_subtree(destination, stored, source, source_name, inner, *root, depth + 1);
            const std::string out = xmllinq::serialize::serialize_document(inner, doc);
            // Replaces the raw copy stored by carry_related_part, whose ids were still those of
            // the source. The mark removed before parsing is put back in front of UTF-16 text.
            destination.set_part(stored, form == Utf16::None ? out
                                                          : std::string(form == Utf16::Big ? "\xFE\xFF" : "\xFF\xFE") +
                                                                util::utf8::to_utf16(out, form == Utf16::Big));
          }
        }
      }
    }
    memo.emplace(key, outcome);
    // Without a carried relationship the attribute is cleared, since the old id could name
    // something unrelated in the destination part.
    dom.set_attribute_value(ref.element, ref.name, outcome ? std::optional<std::string_view>(*outcome) : std::nullopt);
  }
}

// Changes only A to Z; other bytes, those of UTF-8 sequences among them, pass through unaltered.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A name may be used when nothing is stored there or when what is stored is identical, which lets
// repeated carries of one part share a single copy.
bool free_for(const opc::PartFs& package, std::string_view name, std::string_view bytes) {
  const auto held = package.part_bytes(name);
  return !held || *held == bytes;
}

}  // namespace

std::optional<std::string_view> required_rel_type_suffix(std::string_view local) {
  // An embedded object (o:OLEObject) is related as an OLE object or, an
  // Office document embedded whole, as a package: its reference expects
  // no one type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TABLE = {{
      {"blip", "/image"},
      {"chart", "/chart"},
      {"footerReference", "/footer"},
      {"headerReference", "/header"},
      {"hlinkClick", "/hyperlink"},
      {"hyperlink", "/hyperlink"},
      {"imagedata", "/image"},
  }};
  // Matches the local name exactly; a name not listed gives nothing, which suffix_of turns into
  // the empty suffix.
  for (const auto& [name, suffix] : TABLE) {
    if (name == local) return suffix;
  }
  return std::nullopt;
}

bool is_external_relationship(std::string_view rel_type, std::string_view target) {
  // A hyperlink counts as external whatever its target looks like, even a relative one.
  if (rel_type.ends_with("/hyperlink")) return true;
  if (target.starts_with('/')) return false;
  // Looks for a URI scheme: a letter, then letters, digits, plus, minus or dot up to the first
  // colon. With file:a.png the colon is at 4 and the four letters before it pass, so it is
  // external; in media/a:b.png the slash before the colon fails the test, so it is a part name.
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(target.front())) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string dest_uri_for_reconciled_part(const opc::PartFs& redline, std::string_view source_part,
                                         std::string_view bytes) {
  const std::size_t dot = source_part.rfind('.');
  std::string extension(dot == std::string_view::npos ? source_part : source_part.substr(dot + 1));
  // With no dot in the name, or the last dot in a folder name, the piece taken contains a slash
  // and is no extension. For word/embeddings/object the whole name is taken, and bin is used
  // instead.
  if (extension.find('/') != std::string::npos) extension = "bin";
  extension = lower_ascii(extension);
  // Either sign is enough: a place under word/media/ or a known picture extension. A picture kept
  // elsewhere therefore also ends up in word/media/.
  bool media = source_part.starts_with("word/media/");
  for (const std::string_view e : MEDIA_EXTENSIONS) media = media || extension == e;
  if (media) {
    // Naming pictures by content brings equal bytes with the same extension to the same name,
    // whatever they were called in their package. A number is added only if that name already
    // holds different bytes.
    const std::string hash = inspect::source_sha256(bytes);
    std::string candidate = "word/media/P" + hash + "." + extension;
    for (std::uint64_t n = 1; !free_for(redline, candidate, bytes); ++n) {
      candidate = "word/media/P" + hash + "_" + std::to_string(n) + "." + extension;
    }
    return candidate;
  }
  // Other parts keep their own name while it is free or holds the same bytes, and only a real
  // clash leads to the redlineB_ names.
  if (free_for(redline, source_part, bytes)) return std::string(source_part);
  std::string folder = "word";
  std::string file(source_part);
  if (const std::size_t slash = source_part.rfind('/'); slash != std::string_view::npos) {
    folder = std::string(source_part.substr(0, slash));
    file = std::string(source_part.substr(slash + 1));
  }
  std::string candidate = folder + "/redlineB_" + file;
  for (std::uint64_t n = 1; !free_for(redline, candidate, bytes); ++n) {
    candidate = folder + "/redlineB_" + std::to_string(n) + "_" + file;
  }
  return candidate;
}

void carry_subtree_relationships(opc::PartFs& destination, std::string_view destination_part,
                                 const opc::PartFs& source, std::string_view source_part, Dom& dom, NodeId subtree,
                                 CarriedParts*) {
  carry_subtree(destination, destination_part, source, source_part, dom, subtree, 0);
}

void reconcile_dangling_relationships(Dom& dom, NodeId story, opc::PartFs& redline, std::string_view main_part,
                                      const opc::PartFs& original, const opc::PartFs& modified) {
  const auto refs = references(dom, story);
  if (refs.empty()) return;
  // The package's own answer for its main part wins, and main_part is used only when it has none.
  const std::string h = redline.main_document_part().value_or(std::string(main_part));
  // Ids and types as they stand before anything is carried. Relationships added in the loop must
  // not make a later stale reference with the same id look as if it had been held from the start.
  std::map<std::string, std::string> snapshot;
  if (const opc::PartRels* rels = redline.read_rels_for(h)) {
    for (const opc::Rel& rel : rels->rels) snapshot.emplace(rel.id, rel.rel_type);
  }
  struct Candidate {
    const opc::PartFs* package;
    std::string part;
    opc::Rel rel;
  };
  std::vector<Candidate> candidates;
  // The order matters: searching forwards prefers the original, searching backwards prefers the
  // modified document.
  for (const opc::PartFs* package : {&original, &modified}) {
    const std::string part = package->main_document_part().value_or("word/document.xml");
    if (const opc::PartRels* rels = package->read_rels_for(part)) {
      for (const opc::Rel& rel : rels->rels) candidates.push_back(Candidate{package, part, rel});
    }
  }
  for (const Reference& ref : refs) {
    const std::string suffix = suffix_of(dom, ref.element);
    const auto held = snapshot.find(ref.value);
    // Read before the next line clears the marker it depends on. The marker is working data and is
    // taken off each element with a reference, whichever branch follows.
    const bool modified_section = in_inserted_section_break(dom, ref.element);
    dom.set_attribute_value(ref.element, namespaces::PT::name("ModifiedReference"), std::nullopt);
    if (held != snapshot.end() && modified_section) {
      // A section the modified document added names the modified header or
      // footer: it gets that part, stored apart, as the original's part of
      // the same id is compared (and rewritten) for its own section.
      const Candidate* found = nullptr;
      for (const Candidate& c : candidates) {
        if (c.package == &modified && c.rel.id == ref.value && c.rel.rel_type.ends_with(suffix)) {
          found = &c;
          break;
        }
      }
      // Leaves the reference with the id it has, which the redline does hold.
      if (!found || is_external(found->rel)) continue;
      if (auto id = carry_part_apart(redline, h, modified, found->part, found->rel)) {
        dom.set_attribute_value(ref.element, ref.name, *id);
      }
      continue;
    }
    // An id of the right type can still mean another thing in inserted content. If rId5 is a cat
    // picture in the original and a dog picture in the modified document, an inserted rId5
    // resolves in the redline but would show the cat.
    if (held != snapshot.end() && held->second.ends_with(suffix)) {
      if (!inside_insertion(dom, ref.element) || candidates.empty()) continue;
      const Candidate* found = nullptr;
      // Searched from the end so that the modified document's relationship is found before the
      // original's, as inserted content was written against its ids.
      for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (it->rel.id == ref.value && it->rel.rel_type.ends_with(suffix)) {
          found = &*it;
          break;
        }
      }
      if (!found || is_external(found->rel)) continue;
      const auto bytes = found->package->part_bytes(opc::resolve_rel_target(found->part, found->rel.target));
      if (!bytes) continue;
      // The empty suffix asks for the id alone. If the redline's part already has the same bytes,
      // the id is right as it stands and no second relationship is made.
      const opc::Rel* mine = find_rel(redline.read_rels_for(h), ref.value, "");
      if (mine && !mine->external()) {
        const auto current = redline.part_bytes(opc::resolve_rel_target(h, mine->target));
        if (current && *current == *bytes) continue;
      }
      if (auto id = carry_related_part(redline, h, *found->package, found->part, found->rel, false, nullptr)) {
        dom.set_attribute_value(ref.element, ref.name, *id);
      }
      continue;
    }
    // Reached when the redline lacks the id or holds it with another type. The first fitting
    // relationship is carried, the original's ahead of the modified document's; with none, or with
    // its part missing, the reference is cleared.
    const Candidate* found = nullptr;
    for (const Candidate& c : candidates) {
      if (c.rel.id == ref.value && c.rel.rel_type.ends_with(suffix)) {
        found = &c;
        break;
      }
    }
    std::optional<std::string> id;
    if (found) id = carry_related_part(redline, h, *found->package, found->part, found->rel, false, nullptr);
    dom.set_attribute_value(ref.element, ref.name, id ? std::optional<std::string_view>(*id) : std::nullopt);
  }
}

void reconcile_part_relationships(opc::PartFs& redline, std::string_view main_part, const opc::PartFs& original,
                                  const opc::PartFs& modified) {
  // Matches the quoted namespace value of a declaration whatever its prefix. A part without that
  // text is passed over before the cost of parsing it.
  const std::string r_decl = "=\"" + std::string(R_NS) + "\"";
  for (const std::string& part : redline.parts()) {
    if (!part.starts_with("word/") || !part.ends_with(".xml") || part == main_part) continue;
    const auto text = redline.part_string(part);
    if (!text || text->find(r_decl) == std::string::npos) continue;
    Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
    if (!root) continue;
    std::map<std::string, std::string> snapshot;
    if (const opc::PartRels* rels = redline.read_rels_for(part)) {
      for (const opc::Rel& rel : rels->rels) snapshot.emplace(rel.id, rel.rel_type);
    }
    std::vector<std::pair<const opc::PartFs*, std::string>> sources;
    const std::size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    // A redlineB_ name is turned back into the name the part had in the modified package, where
    // its relationships are found: redlineB_2_header1.xml gives header1.xml. The original is not
    // asked, as the part did not come from there.
    if (file.size() >= 9 && file.starts_with("redlineB_")) {
      file = file.substr(9);
      const std::size_t underscore = file.find('_');
      // The piece before the underscore is removed only if it is all digits. In
      // redlineB_header_2.xml the rest is header_2.xml, whose first non-digit is at 0 and not at
      // the underscore, so it stays whole.
      if (underscore != std::string::npos && underscore > 0 &&
          file.find_first_not_of("0123456789") == underscore) {
        file = file.substr(underscore + 1);
      }
      sources.emplace_back(&modified, folder.empty() ? file : folder + "/" + file);
    } else {
      // A part under its ordinary name may come from either package; the modified one is asked
      // first.
      sources.emplace_back(&modified, part);
      sources.emplace_back(&original, part);
    }
    std::map<std::pair<std::string, std::string>, std::string> memo;
    bool changed = false;
    for (const Reference& ref : references(dom, *root)) {
      const std::string suffix = suffix_of(dom, ref.element);
      const auto held = snapshot.find(ref.value);
      // An id that is held with a fitting type is kept, without comparing what it leads to.
      if (held != snapshot.end() && held->second.ends_with(suffix)) continue;
      const auto key = std::pair{ref.value, suffix};
      std::optional<std::string> id;
      if (auto it = memo.find(key); it != memo.end()) {
        id = it->second;
      } else {
        for (const auto& [package, name] : sources) {
          const opc::Rel* rel = find_rel(package->read_rels_for(name), ref.value, suffix);
          if (!rel) continue;
          id = carry_related_part(redline, part, *package, name, *rel, true, nullptr);
          // If this package has the relationship but not the part, the next source still gets its
          // turn.
          if (id) break;
        }
        // Only successes are remembered; a reference that found nothing is searched for again when
        // it recurs.
        if (id) memo.emplace(key, *id);
      }
      dom.set_attribute_value(ref.element, ref.name, id ? std::optional<std::string_view>(*id) : std::nullopt);
      changed = true;
    }
    // A part whose references were all in order is not serialized again, so its stored bytes stay
    // as they were.
    if (changed) redline.set_part(part, xmllinq::serialize::serialize_element(dom, *root));
  }
}

}  // namespace comparer::parts
