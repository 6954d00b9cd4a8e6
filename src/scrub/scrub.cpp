// scrub: the scrub and the leak search.
#include "scrub/scrub.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <set>

#include "admission/admit.h"
#include "comments/family.h"
#include "json/record.h"
#include "markup_simplifier.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/comments.h"
#include "revision_processor/parts.h"
#include "strict_translation.h"
#include "util/utf8.h"
#include "validate/validate.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"
#include "zip/reader.h"

namespace scrub {

namespace {

// The order is part of the contract with options_from_json, which tells the fields apart by their
// index here.
constexpr std::array<std::string_view, 4> KEYS = {"author_alias", "rsids", "docprops", "comments"};

constexpr std::string_view DC_NS = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view CP_NS = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view DCTERMS_NS = "http://purl.org/dc/terms/";
constexpr std::string_view EXTENDED_NS = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr std::string_view CUSTOM_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
constexpr std::string_view EXTENDED_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
constexpr std::string_view CORE_REL_SUFFIX = "/metadata/core-properties";
constexpr std::string_view XMLNS_NS = "http://www.w3.org/2000/xmlns/";

// Open is for input or output that does not get through admission, opening, saving or validation;
// refused is for a document or option the scrub will not work with. display picks its prefix by
// this kind.
ScrubError open_error(std::string text) { return {ScrubError::Kind::Open, std::move(text)}; }
ScrubError refused(std::string text) { return {ScrubError::Kind::Refused, std::move(text)}; }

using Parsed = validate::Parsed;

// Edits to a parsed tree reach the package only when it is written back here.
void store(opc::PartFs& package, std::string_view name, const Parsed& p) {
  package.set_part(name, xmllinq::serialize::serialize_document(p.dom, p.document));
}

// The part a package-level relationship of this type (or type suffix) names,
// else the usual name.
std::string package_part(const opc::PartFs& package, std::string_view type, bool suffix, std::string_view fallback) {
  // External relationships and those whose part is absent are passed over and the next one is
  // tried. The fallback is returned without a look at whether it exists, so callers must test the
  // part themselves.
  for (const opc::Rel& r : package.package_rels.rels) {
    if (r.external()) continue;
    if (suffix ? r.rel_type.ends_with(type) : r.rel_type == type) {
      const std::string name = opc::denorm(opc::resolve_rel_target("", r.target));
      if (package.part_bytes(name)) return name;
    }
  }
  return std::string(fallback);
}

std::string related_part(const opc::PartFs& package, std::string_view source, std::string_view type,
                         std::string_view fallback) {
  // Same rules as package_part, but the target is resolved against the source part: people.xml
  // named from word/document.xml becomes word/people.xml.
  if (const opc::PartRels* rels = package.read_rels_for(source))
    for (const opc::Rel& r : rels->rels)
      if (!r.external() && r.rel_type == type) {
        const std::string name = opc::denorm(opc::resolve_rel_target(source, r.target));
        if (package.part_bytes(name)) return name;
      }
  return std::string(fallback);
}

// Detaches the root's children with one of these names; whether any went.
bool remove_children(Parsed& p, std::initializer_list<xmllinq::XName> names) {
  bool removed = false;
  for (const xmllinq::XName& name : names)
    for (const auto c : p.dom.elements(p.root, name)) {
      p.dom.remove(c);
      removed = true;
    }
  return removed;
}

bool is_control(UChar32 c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

bool valid_alias(std::string_view alias) {
  // An alias of nothing but white space has no words and is refused.
  if (util::utf8::split_white(alias).empty()) return false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(alias.data());
  std::size_t i = 0;
  while (i < alias.size()) {
    std::int32_t j = 0;
    UChar32 c;
    // Decodes one code point per step. U8_NEXT works with 32-bit indexes, so it gets a window of
    // at most 4 bytes, the longest UTF-8 sequence, and i keeps the full position.
    U8_NEXT(b + i, j, static_cast<std::int32_t>(std::min<std::size_t>(alias.size() - i, 4)), c);
    i += static_cast<std::size_t>(j);
    if (is_control(c)) return false;
  }
  return true;
}

// Takes the first code point of each word in upper case, so "review team" gives "RT". The root
// locale keeps the result the same on every machine, and one letter may grow into two, as ß does
// into SS.
std::string initials_of(std::string_view alias) {
  std::string out;
  for (const std::string_view w : util::utf8::split_white(alias)) {
    std::int32_t j = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(w.data()), j, static_cast<std::int32_t>(std::min<std::size_t>(w.size(), 4)), c);
    // U8_NEXT gives a negative value for malformed bytes; such a word adds no initial.
    if (c < 0) continue;
    icu::UnicodeString u(c);
    u.toUpper(icu::Locale::getRoot());
    u.toUTF8String(out);
  }
  return out;
}

void remove_comments(opc::PartFs& package) {
  std::vector<std::string> stories;
  // Style parts are left out, as they are not stories. The references go first and the changed
  // parts are stored, so that prune_orphan_comments then finds the comments without a reference.
  for (const auto& entry : revision_processor::revision_bearing_parts(package))
    if (!entry.styles) stories.push_back(entry.name);
  const xmllinq::XName reference = namespaces::W::name("commentReference");
  for (const std::string& name : stories) {
    auto p = validate::parse_part(package, name);
    if (!p) continue;
    const auto refs = p->dom.descendants(p->root, reference);
    if (refs.empty()) continue;
    for (const auto ref : refs) {
      // Read before the removal, since a detached element has no parent to ask for.
      const auto parent = p->dom.parent(ref);
      p->dom.remove(ref);
      if (!parent || !p->dom.name_is(*parent, namespaces::W::r())) continue;
      // A run left with nothing but its w:rPr is dropped, while one that also holds text stays.
      // With two references in one run, the first removal leaves the run standing and the second
      // takes it away.
      bool only_props = true;
      for (const auto c : p->dom.elements(*parent))
        if (!p->dom.name_is(c, namespaces::W::r_pr())) only_props = false;
      if (only_props) p->dom.remove(*parent);
    }
    store(package, name, *p);
  }
  revision_processor::comments::prune_orphan_comments(package, stories);
}

void rename_authors(opc::PartFs& package, const std::string& alias, std::string_view main) {
  const std::string initials = initials_of(alias);
  const std::string people = related_part(package, main, comments::PEOPLE_REL, "word/people.xml");
  for (const std::string& name : word_parts(package)) {
    // The people part keeps names in another namespace and needs its entries merged, so it is
    // handled after the loop.
    if (name == people) continue;
    auto p = validate::parse_part(package, name);
    if (!p) continue;
    bool changed = false;
    for (const auto e : p->dom.descendants_and_self(p->root)) {
      // Values are written only where they differ, so a part that already has the alias throughout
      // is not serialized again.
      if (const auto a = p->dom.attribute(e, namespaces::W::author()); a && *a != alias) {
        p->dom.set_attribute_value(e, namespaces::W::author(), alias);
        changed = true;
      }
      const xmllinq::XName in = namespaces::W::name("initials");
      if (const auto i = p->dom.attribute(e, in); i && *i != initials) {
        p->dom.set_attribute_value(e, in, initials);
        changed = true;
      }
    }
    if (changed) store(package, name, *p);
  }
  if (auto p = validate::parse_part(package, people)) {
    const xmllinq::XName person = xmllinq::XName::get("person", comments::W15_URI);
    const xmllinq::XName author = xmllinq::XName::get("author", comments::W15_URI);
    const xmllinq::XName presence = xmllinq::XName::get("presenceInfo", comments::W15_URI);
    const auto persons = p->dom.descendants(p->root, person);
    // Every author now has the same name, so one entry is enough: the first takes the alias and
    // loses its presence data, which would still identify the account, and the others go.
    for (std::size_t i = 0; i < persons.size(); ++i) {
      if (i == 0) {
        p->dom.set_attribute_value(persons[i], author, alias);
        for (const auto c : p->dom.elements(persons[i], presence)) p->dom.remove(c);
      } else {
        p->dom.remove(persons[i]);
      }
    }
    store(package, people, *p);
  }
}

void remove_rsids(opc::PartFs& package) {
  for (const std::string& name : word_parts(package)) {
    // A plain text search first spares parsing the parts that cannot hold a revision id; "rsid" is
    // also inside w:rsids and w:rsidR.
    if (validate::part_text(package, name).find("rsid") == std::string::npos) continue;
    auto p = validate::parse_part(package, name);
    if (!p) continue;
    // The list of ids goes as a whole before the transform runs over the rest of the tree.
    for (const auto e : p->dom.descendants(p->root, namespaces::W::name("rsids"))) p->dom.remove(e);
    markup_simplifier::remove_rsid_transform(p->dom, p->root);
    store(package, name, *p);
  }
}

void remove_properties(opc::PartFs& package) {
  const std::string core = package_part(package, CORE_REL_SUFFIX, true, "docProps/core.xml");
  // Only these fields go, and others such as the title stay. The part is stored only if one of
  // them was there.
  if (auto p = validate::parse_part(package, core))
    if (remove_children(*p, {xmllinq::XName::get("creator", DC_NS), xmllinq::XName::get("lastModifiedBy", CP_NS),
                             xmllinq::XName::get("revision", CP_NS), xmllinq::XName::get("lastPrinted", CP_NS),
                             xmllinq::XName::get("created", DCTERMS_NS), xmllinq::XName::get("modified", DCTERMS_NS)}))
      store(package, core, *p);
  const std::string app = package_part(package, EXTENDED_REL, false, "docProps/app.xml");
  if (auto p = validate::parse_part(package, app))
    if (remove_children(*p, {xmllinq::XName::get("Manager", EXTENDED_NS), xmllinq::XName::get("Company", EXTENDED_NS)}))
      store(package, app, *p);
  const std::string custom = package_part(package, CUSTOM_REL, false, "docProps/custom.xml");
  // The part, its package relationship and its content type entry go together, so that neither of
  // the last two points to a part that is gone. Content type entries name parts with a leading
  // slash, which the names used here lack.
  if (package.part_bytes(custom)) {
    package.remove_part(custom);
    package.remove_package_relationships_by_type(CUSTOM_REL);
    package.remove_content_type_override("/" + custom);
  }
}

// Counts findings by code and part, so that introduced can compare two reports without relying on
// their order or wording.
std::map<std::pair<std::string, std::string>, std::size_t> finding_counts(const std::vector<validate::Finding>& f) {
  std::map<std::pair<std::string, std::string>, std::size_t> counts;
  for (const auto& x : f) ++counts[{x.code, x.part}];
  return counts;
}

}  // namespace

std::expected<ScrubOptions, json::Error> options_from_json(std::string_view text) {
  return json::read_text(text, [](const json::Document& doc, json::NodeId id) -> std::expected<ScrubOptions, json::Error> {
    // Fields absent from the text keep the defaults of ScrubOptions.
    ScrubOptions out;
    auto r = json::read_fields(doc, id, json::Fields{"ScrubOptions", KEYS},
                               [&](std::size_t key, json::NodeId v) -> std::expected<void, json::Error> {
                                 if (key == 0) {
                                   auto alias = json::read_optional(doc, v, json::read_string);
                                   if (!alias) return std::unexpected(std::move(alias.error()));
                                   out.author_alias = std::move(*alias);
                                   return {};
                                 }
                                 // The other three keys are all booleans: 1 sets rsids, 2 docprops
                                 // and 3 comments.
                                 auto flag = json::read_bool(doc, v);
                                 if (!flag) return std::unexpected(std::move(flag.error()));
                                 (key == 1 ? out.rsids : key == 2 ? out.docprops : out.comments) = *flag;
                                 return {};
                               });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  });
}

std::string ScrubError::display() const {
  return (kind == Kind::Open ? "opening DOCX: " : "cannot scrub: ") + text;
}

std::vector<std::string> word_parts(const opc::PartFs& package) {
  // Takes in subfolders such as word/glossary/ as well; relationship parts end in .rels and stay
  // out.
  std::vector<std::string> out;
  for (auto& n : package.parts())
    if (n.starts_with("word/") && n.ends_with(".xml")) out.push_back(std::move(n));
  return out;
}

std::vector<std::string> introduced(const std::vector<validate::Finding>& before,
                                    const std::vector<validate::Finding>& after) {
  const auto b = finding_counts(before);
  std::vector<std::string> out;
  // Only a rise in the count matters. Two findings of a code in a part before and three after name
  // that pair once; two before and two after name nothing, so a document with old findings can
  // still be scrubbed.
  for (const auto& [key, n] : finding_counts(after)) {
    const auto it = b.find(key);
    if (n > (it == b.end() ? 0 : it->second)) out.push_back(key.first + " in " + key.second);
  }
  return out;
}

std::expected<std::string, ScrubError> scrub(std::string_view input, const ScrubOptions& options) {
  // Limits are checked on the raw input before it is translated or opened. The translation comes
  // next because the steps below look for the transitional namespaces and relationship types.
  const admission::InputLimits limits;
  if (auto admitted = admission::admit(input, limits, admission::XmlRule::Faithful); !admitted)
    return std::unexpected(open_error(validate::ValidateError::refused(admitted.error()).display()));
  const std::string bytes =
      strict_translation::strict_to_transitional_docx_within(input, limits.max_part_bytes, limits.max_uncompressed_bytes);
  auto package = opc::PartFs::open(bytes);
  if (!package) return std::unexpected(open_error(package.error().display()));
  const auto main = package->main_document_part();
  if (!main || !package->part_bytes(*main)) return std::unexpected(refused("UNSUPPORTED_PACKAGE: the package has no main document part"));
  if (options.author_alias && !valid_alias(*options.author_alias))
    return std::unexpected(refused("INVALID_ARGUMENT: author_alias must be a nonempty name without control characters"));
  // Taken from the translated bytes and not from the input, so that findings which come from the
  // translation are not put down to the scrub.
  auto baseline = validate::validate(bytes);
  if (!baseline) return std::unexpected(open_error(baseline.error().display()));
  // Comments go first, so the author pass has no removed ones left to rename. Each step reads the
  // package as the step before stored it.
  if (options.comments) remove_comments(*package);
  if (options.author_alias) rename_authors(*package, *options.author_alias, *main);
  if (options.rsids) remove_rsids(*package);
  if (options.docprops) remove_properties(*package);
  auto saved = package->to_zip();
  if (!saved) return std::unexpected(open_error(saved.error().display()));
  auto after = validate::validate(*saved);
  if (!after) return std::unexpected(open_error(after.error().display()));
  // The saved bytes are validated again and returned only if no code became more frequent in a
  // part; otherwise the caller gets the list and no document.
  const auto added = introduced(*baseline, *after);
  if (!added.empty()) {
    std::string list;
    for (const auto& a : added) list += (list.empty() ? "" : ", ") + a;
    return std::unexpected(refused("scrubbing would introduce " + list));
  }
  return std::move(*saved);
}

namespace {

// Attributes whose values are usually measures or ids. Without this list a search for "12" would
// report w:w="1200" as a hit. The names are compared without their namespace.
constexpr std::string_view NUMERIC_ATTRS[] = {
    "id",     "paraId", "textId", "durableId", "w",    "h",     "top",   "bottom", "left",     "right", "start", "end",
    "header", "footer", "gutter", "before",    "after", "line", "firstLine", "hanging", "pos", "x",     "y",     "cx",
    "cy",     "sz",     "space",  "num",       "numId", "ilvl", "abstractNumId", "colFirst", "colLast", "percent"};

// Hexadecimal letters are allowed because ids such as w14:paraId use them. "-240" and "00A1F3"
// count as numbers; "rId5" does not and is searched.
bool numeric_value(std::string_view v) {
  if (v.starts_with('-')) v.remove_prefix(1);
  return !v.empty() && v.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool xml_holds(const xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view text) {
  std::vector<xmllinq::NodeId> nodes;
  dom.walk_descendant_nodes(root, nodes);
  for (const auto n : nodes) {
    if (const auto t = dom.text_value(n); t && t->find(text) != std::string_view::npos) return true;
    if (const auto* pi = dom.pi_data(n); pi && pi->data.find(text) != std::string::npos) return true;
    if (!dom.is_element(n)) continue;
    for (const auto& a : dom.attrs(n)) {
      const auto& name = a.name();
      // Namespace declarations hold URIs, not content of the document.
      if (name.namespace_uri() == XMLNS_NS || (name.namespace_uri().empty() && name.local() == "xmlns")) continue;
      if (std::find(std::begin(NUMERIC_ATTRS), std::end(NUMERIC_ATTRS), name.local()) != std::end(NUMERIC_ATTRS) &&
          numeric_value(a.value()))
        continue;
      if (a.value().find(text) != std::string_view::npos) return true;
    }
  }
  // Word may split a word over several runs, so "sam" and "ple" in two w:t would each miss
  // "sample". Joining the text of a paragraph finds it; text that runs on into the next paragraph
  // is not joined.
  for (const auto p : dom.descendants_and_self(root, namespaces::W::p())) {
    std::string joined;
    for (const auto e : dom.descendants(p))
      if (dom.name_is(e, namespaces::W::t()) || dom.name_is(e, namespaces::W::del_text()) ||
          dom.name_is(e, namespaces::W::instr_text()))
        joined += dom.value_str(e).view();
    if (joined.find(text) != std::string::npos) return true;
  }
  return false;
}

// Declared ahead because entry_holds and package_holds call each other for packages inside
// packages; depth and the shared budget bound that recursion.
bool entry_holds(std::string_view name, std::string_view data, std::string_view text, std::string_view utf16,
                 std::uint64_t& budget, int depth);

// Whether an embedded ZIP package holds the text in any of its entries,
// read within what is left of the admission budget.
bool package_holds(std::string_view data, std::string_view text, std::string_view utf16, std::uint64_t& budget,
                   int depth) {
  // Entries of the outer file have depth 0, so packages nested five deep are still read. False
  // means not found within the limits: it also stands for a package that is too deep, does not
  // open or has too many entries.
  if (depth > 4) return false;
  auto archive = zip::open(data);
  if (!archive || archive->entries.size() > admission::InputLimits{}.max_entries) return false;
  for (const zip::Entry& e : archive->entries) {
    if (e.uncompressed_size > budget) return false;
    std::string inner;
    auto got = zip::read(*archive, e, std::min<std::uint64_t>(budget, admission::InputLimits{}.max_part_bytes), inner);
    if (!got) continue;
    // The budget is passed by reference and shrinks across all entries and nested packages. The
    // min keeps the unsigned value from wrapping round below zero.
    budget -= std::min<std::uint64_t>(budget, *got);
    if (entry_holds(e.name, inner, text, utf16, budget, depth + 1)) return true;
  }
  return false;
}

bool entry_holds(std::string_view name, std::string_view data, std::string_view text, std::string_view utf16,
                 std::uint64_t& budget, int depth) {
  if (name.ends_with(".xml") || name.ends_with(".rels")) {
    const std::string decoded = opc::xml_pull::lossy_utf8(data);
    // Parsing resolves entities, so "A&B" is found where the part has A&amp;B. The raw text is
    // searched only when parsing fails; searching it as well would bring back the hits that
    // xml_holds leaves out on purpose.
    if (const auto p = validate::parse_text(decoded)) return xml_holds(p->dom, p->root, text);
    return decoded.find(text) != std::string::npos;
  }
  // Binary entries, such as embedded OLE objects, may keep their text in UTF-16, so both encodings
  // are searched.
  if (data.find(text) != std::string_view::npos || data.find(utf16) != std::string_view::npos) return true;
  // Deflated text in an embedded document would pass a raw search.
  return data.starts_with("PK\x03\x04") && package_holds(data, text, utf16, budget, depth);
}

}  // namespace

std::vector<std::string> leaks(std::string_view bytes, std::string_view text) {
  // Empty text would be found in everything, so it yields no names.
  if (text.empty()) return {};
  std::string utf16;
  {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // Low byte first, as UTF-16 stands in Windows files: "A" becomes the bytes 41 00. A character
    // outside the basic plane gives two units and so four bytes.
    for (std::int32_t i = 0; i < u.length(); ++i) {
      const char16_t c = u.charAt(i);
      utf16 += static_cast<char>(c & 0xFF);
      utf16 += static_cast<char>(c >> 8);
    }
  }
  auto archive = zip::open(bytes);
  if (!archive) return {};
  const admission::InputLimits limits;
  std::uint64_t budget = limits.max_uncompressed_bytes;
  // A set, so the names come back sorted and a name that occurs twice in the archive is listed
  // once.
  std::set<std::string> found;
  for (const zip::Entry& e : archive->entries) {
    std::string data;
    auto got = zip::read(*archive, e, std::min<std::uint64_t>(budget, limits.max_part_bytes), data);
    if (!got) continue;
    budget -= std::min<std::uint64_t>(budget, *got);
    if (entry_holds(e.name, data, text, utf16, budget, 0)) found.insert(e.name);
  }
  return {found.begin(), found.end()};
}

}  // namespace scrub
