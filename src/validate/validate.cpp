// validate: the validation driver (ring 1 plus the mapped debug findings),
// the repair with its steps, and the tracked-edit audit.
#include "validate/validate.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "changes/carriers.h"
#include "changes/resolve.h"
#include "comparer/finalize/normalize/extensions.h"
#include "comparer/produce/fixups.h"
#include "debug/analyze.h"
#include "debug/checks.h"
#include "admission/code_first.h"
#include "inspect/opened.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "strict_translation.h"
#include "validate/ring1.h"
#include "xmllinq/serialize.h"

namespace validate {

namespace {

// Checks an opened document package, repairs the faults it knows how to mend, and audits an edited
// document against its original. validate gathers findings from ring 1, the reading calls and the
// debug analysis, brings debug codes to one vocabulary and drops twins. repair runs validate
// first, lets the codes found pick its steps and the parts they run on, saves, and validates the
// saved bytes again to learn what went away. The tree steps collect nodes first and change them
// afterwards. The audit stands apart: it rejects one author's changes and compares paragraph
// texts.
constexpr std::string_view RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// One row of the table below: the name the debug analysis gives a fault and the code validate
// reports for it.
struct DebugMapping {
  std::string_view debug;
  std::string_view validity;
};

// Several debug names may share one code: the four rows giving FIELD_UNBALANCED end up as findings
// of the same code, told apart by the debug name in their message. Whether a mapped finding is
// kept is decided later, in validate, by looking the mapped code up in the two lists below.
constexpr DebugMapping DEBUG_CODES[] = {
    {"t-under-del", "TEXT_INSIDE_DELETION"},
    {"instrText-under-del", "INSTR_TEXT_INSIDE_DELETION"},
    {"orphan-delText", "DELTEXT_OUTSIDE_DELETION"},
    {"orphan-delInstrText", "DELTEXT_OUTSIDE_DELETION"},
    {"field-unclosed", "FIELD_UNBALANCED"},
    {"field-end-without-begin", "FIELD_UNBALANCED"},
    {"field-separate-without-begin", "FIELD_UNBALANCED"},
    {"field-code-outside-field", "FIELD_UNBALANCED"},
    {"field-code-kind-vs-state", "FIELD_CODE_STATE"},
    {"field-partly-deleted", "FIELD_SPLIT_DELETION"},
    {"instrText-empty", "EMPTY_FIELD_CODE"},
    {"delInstrText-empty", "EMPTY_FIELD_CODE"},
    {"xml-unparsable", "MALFORMED_XML"},
    {"xml-undecodable", "MALFORMED_XML"},
    {"rid-not-in-rels", "DANGLING_RELATIONSHIP"},
    {"rel-duplicate-id", "DUPLICATE_RID"},
    {"rel-target-missing", "MISSING_REL_TARGET"},
    {"content-types-missing", "MISSING_CONTENT_TYPE"},
    {"part-without-content-type", "MISSING_CONTENT_TYPE"},
    {"override-without-part", "OVERRIDE_WITHOUT_PART"},
    {"row-without-cell", "ROW_WITHOUT_CELL"},
    {"cell-not-ending-in-p", "CELL_WITHOUT_PARAGRAPH"},
    {"body-sectPr-not-last", "SECTPR_NOT_LAST"},
    {"ins-nested-in-ins", "NESTED_SAME_REVISION"},
    {"del-nested-in-del", "NESTED_SAME_REVISION"},
    {"comment-range-unpaired", "COMMENT_RANGE_UNPAIRED"},
    {"commentReference-dangling", "COMMENT_ANCHOR_ORPHAN"},
    {"footnoteReference-dangling", "NOTE_REFERENCE_DANGLING"},
    {"endnoteReference-dangling", "NOTE_REFERENCE_DANGLING"},
    {"bare-run-in-deleted-textbox", "BARE_RUN_IN_DELETED_TEXTBOX"},
    {"ignorable-prefix-undeclared", "MC_UNBOUND_PREFIX"},
};

// Codes ring 1 reports itself; their debug twins are dropped.
constexpr std::string_view RING1_CODES[] = {
    "MALFORMED_XML",          "DUPLICATE_RID",           "MC_UNBOUND_PREFIX",          "MISSING_REL_TARGET",
    "DUPLICATE_DOCPR_ID",     "COMMENT_UNANCHORED",      "COMMENT_ID_REPEATED",        "MISSING_CONTENT_TYPE",
    "PARA_ID_OUT_OF_RANGE",   "TEXT_INSIDE_DELETION",    "COMMENT_RANGE_ORPHAN",       "COMMENT_PARENT_CYCLE",
    "DANGLING_RELATIONSHIP",  "DUPLICATE_REVISION_ID",   "MOVEFROM_WITH_DELTEXT",      "COMMENT_ANCHOR_ORPHAN",
    "RUN_OUTSIDE_PARAGRAPH",  "PICTURE_BULLET_UNDEFINED", "DELTEXT_OUTSIDE_DELETION",  "COMMENT_METADATA_MISMATCH",
    "COMMENT_PARTS_INCONSISTENT", "BOOKMARK_IN_SINGLE_VALUE_CONTROL"};

// Ring 1 reports these only for some causes; a debug twin is dropped only
// where ring 1 reported the code for the same part, so no fault goes unseen
// (a dangling r:dm, a missing styles target, a comment reference in a header).
constexpr std::string_view PER_PART_CODES[] = {"MISSING_REL_TARGET", "DANGLING_RELATIONSHIP", "COMMENT_ANCHOR_ORPHAN"};

bool in(std::span<const std::string_view> list, std::string_view code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

// Gives an empty name for nodes that are not elements, so callers can compare names without
// testing the node kind first. The namespace is not looked at.
std::string_view local(const Dom& dom, NodeId n) { return dom.is_element(n) ? dom.name_ref(n).local() : ""; }

// Returns a view, not a copy; steps that keep ids while they go on to change the tree put them
// into std::string sets or queues.
std::optional<std::string_view> w_id(const Dom& dom, NodeId n) { return dom.attribute(n, namespaces::W::id()); }

// A step works on a parsed tree, apart from the package's own text, so its edits reach the package
// only once they are serialized here.
void store(opc::PartFs& package, std::string_view name, const Parsed& p) {
  package.set_part(name, xmllinq::serialize::serialize_document(p.dom, p.document));
}

// The common per-part frame of the repair steps.
template <typename Step>
void rewrite_part(opc::PartFs& package, std::string_view name, Step&& step) {
  // A part that cannot be parsed is left as it was, without an error. One that parses is written
  // back even if the step changed nothing in it.
  auto p = parse_part(package, name);
  if (!p) return;
  step(p->dom, p->root);
  store(package, name, *p);
}

// The set names a part once however many findings it has, so a repair step runs once per part. A
// step therefore has to mend the whole part, not one finding. The parts come back in name order.
std::vector<std::string> parts_with_codes(const std::vector<Finding>& findings, std::initializer_list<std::string_view> codes) {
  std::set<std::string> parts;
  for (const Finding& f : findings)
    if (std::find(codes.begin(), codes.end(), f.code) != codes.end()) parts.insert(f.part);
  return {parts.begin(), parts.end()};
}

// Decides on the steps that work across the package or find their part themselves, where the part
// named by the finding does not matter.
bool any_code(const std::vector<Finding>& findings, std::initializer_list<std::string_view> codes) {
  return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
    return std::find(codes.begin(), codes.end(), f.code) != codes.end();
  });
}

// Reads a decimal id with an optional leading plus sign. Empty text, a lone plus, a minus sign,
// blanks and values beyond 64 bits give nullopt, so callers pass over such ids instead of
// misreading them.
std::optional<std::uint64_t> read_u64(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161 the digit 5 still fits, giving exactly the 64-bit maximum; the digit 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A text written as a debug string literal: quoted, with escapes.
std::string debug_literal(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

// The table is asked first, then the bookmark pattern, then a plain rewriting of the name. An
// unlisted debug code thus still yields a usable code: some-new-check becomes SOME_NEW_CHECK.
std::string debug_code_to_validity(std::string_view debug_code) {
  for (const DebugMapping& m : DEBUG_CODES)
    if (m.debug == debug_code) return std::string(m.validity);
  // The debug name carries the kind of control in its middle, so bookmark-in-date-control and its
  // siblings fall together under one code.
  if (debug_code.starts_with("bookmark-in-") && debug_code.ends_with("-control"))
    return "BOOKMARK_IN_SINGLE_VALUE_CONTROL";
  std::string out(debug_code);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
  }
  return out;
}

namespace {

// The reading calls' refusal as a finding of the same code: the code the
// refusal's text leads with once admission's code is put first, else the
// code of the reader's own fault.
Finding reading_finding(const inspect::InspectError& refusal) {
  const std::string text = refusal.display();
  std::string code = "INVALID_PACKAGE";
  std::string message = text;
  // A moved text has the form "CODE: message" and is split at the first colon and blank. Without
  // that separator substr takes the whole text as the code, and the message is left empty.
  if (auto moved = admission::code_first(text)) {
    const std::size_t colon = moved->find(": ");
    code = moved->substr(0, colon);
    message = colon == std::string::npos ? std::string() : moved->substr(colon + 2);
  } else if (refusal.kind == inspect::InspectError::Kind::NoMainPart ||
             text.find("DOCX has no main document part") != std::string::npos) {
    code = "UNSUPPORTED_PACKAGE";
  } else if (text.find("XML error") != std::string::npos || text.find("UTF-8 error") != std::string::npos) {
    code = "INVALID_XML";
  }
  return Finding::make(code, "", "", "the document cannot be read: " + message);
}

}  // namespace

// Returns an error only when the input is refused or cannot be opened; faults inside a readable
// document come back as findings. An empty list means that none of the checks reported anything.
std::expected<std::vector<Finding>, ValidateError> validate(std::string_view input) {
  const admission::InputLimits limits;
  if (auto admitted = admission::admit(input, limits); !admitted) {
    // Refused as the reading calls refuse it: their stricter reading may
    // meet another fault first.
    auto faithful = admission::admit(input, limits, admission::XmlRule::Faithful);
    // If the Faithful rule finds no fault, the refusal of the first call stands.
    return std::unexpected(ValidateError::refused(faithful ? admitted.error() : faithful.error()));
  }
  // Strict markup is read in its Transitional form, as every other operation
  // reads it, so that its faults are seen.
  const std::string bytes =
      strict_translation::strict_to_transitional_docx_within(input, limits.max_part_bytes, limits.max_uncompressed_bytes);
  auto package = opc::PartFs::open(bytes);
  if (!package) {
    // Admission can pass a package that still fails to open. The Faithful rule is asked first here
    // too, and the opener's own error is given only when that rule has no objection.
    if (auto faithful = admission::admit(input, limits, admission::XmlRule::Faithful); !faithful)
      return std::unexpected(ValidateError::refused(faithful.error()));
    return std::unexpected(ValidateError::unreadable(package.error().display()));
  }
  std::vector<Finding> findings = ring1(*package);
  // What the reading calls refuse is a finding of their code.
  if (auto refusal = inspect::reading_refusal(input, limits)) findings.push_back(reading_finding(*refusal));
  // Opens the same translated bytes that ring 1 checked, so both describe the same markup and
  // their part names can be matched below. The reading calls above were given the untranslated
  // input.
  auto debug_package = debug::Package::open(bytes);
  if (!debug_package) return std::unexpected(ValidateError::unreadable(debug_package.error()));
  debug::Options options;
  options.checks = {cli::DebugCheck::Orphans, cli::DebugCheck::Fields, cli::DebugCheck::Bookmarks,
                    cli::DebugCheck::Package, cli::DebugCheck::Structure};
  options.limit = 5;
  options.context = 0;
  const debug::Analysis analysis = debug::analyze(debug_package->entries, options);
  // Filled before the loop adds debug findings, so that only earlier findings can suppress a debug
  // one. Two debug examples with the same code and part do not cancel each other.
  std::set<std::pair<std::string, std::string>> ring1_per_part;
  for (const Finding& f : findings)
    if (in(PER_PART_CODES, f.code)) ring1_per_part.emplace(f.code, f.part);
  for (const auto& [code, examples] : analysis.findings.by_code) {
    const std::string mapped = debug_code_to_validity(code);
    for (const auto& [location, detail] : examples) {
      // This test has to come first: the three per-part codes also stand in RING1_CODES, and the
      // branch below would drop them for every part. If ring 1 reported DANGLING_RELATIONSHIP for
      // the main part only, a debug finding of that code in a header is kept.
      if (in(PER_PART_CODES, mapped)) {
        if (ring1_per_part.contains({mapped, location})) continue;
      } else if (in(RING1_CODES, mapped)) {
        continue;
      }
      std::string message = code + " in '" + location + "'";
      if (!detail.empty()) message += ": " + detail;
      findings.push_back(Finding::make(mapped, location, "", std::move(message)));
    }
  }
  // Findings without a part sort to the front. The sort is stable, so for equal part and path ring
  // 1's findings stay ahead of the debug ones.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.part != b.part) return a.part < b.part;
    return a.path < b.path;
  });
  return findings;
}

// Appends an empty paragraph to each table cell that does not end in one, for instance a cell
// whose last child is a nested table. The cell's existing content is not moved.
void add_missing_cell_paragraphs(Dom& dom, NodeId root) {
  std::vector<NodeId> missing;
  for (const NodeId tc : dom.descendants(root, namespaces::W::tc()))
    if (!debug::cell_ends_in_paragraph(dom, tc)) missing.push_back(tc);
  for (const NodeId tc : missing) dom.add(tc, dom.new_element(namespaces::W::p()));
}

// Makes the element name of revision text fit its wrapper, in two passes. The first goes down from
// deletions and move sources and renames what lies in them; the second goes up from each deleted
// text and turns it back where no deletion covers it.
void rename_misplaced_revision_text(Dom& dom, NodeId root) {
  // Looks at the ancestors strictly between x and top. An insertion among them means the text
  // belongs to that inner insertion, so the outer wrapper must not rename it.
  const auto walk_blocked = [&](NodeId x, NodeId top) {
    for (auto p = dom.parent(x); p && *p != top; p = dom.parent(*p))
      if (local(dom, *p) == "ins") return true;
    return false;
  };
  std::vector<std::pair<NodeId, const xmllinq::XName*>> queue;
  for (const NodeId d : dom.descendants(root, namespaces::W::del())) {
    for (const NodeId t : dom.descendants(d, namespaces::W::t()))
      if (!walk_blocked(t, d)) queue.emplace_back(t, &namespaces::W::del_text());
    for (const NodeId t : dom.descendants(d, namespaces::W::instr_text()))
      if (!walk_blocked(t, d)) queue.emplace_back(t, &namespaces::W::del_instr_text());
  }
  for (const NodeId m : dom.descendants(root, namespaces::W::move_from()))
    for (const NodeId t : dom.descendants(m, namespaces::W::del_text()))
      if (!walk_blocked(t, m)) queue.emplace_back(t, &namespaces::W::t());
  // These renames must be applied before the second pass searches, as that pass judges the new
  // names. Plain text in a text box inside a deletion becomes deleted text here, because the first
  // pass does not stop at text boxes; the second pass finds the text box as nearest wrapper and
  // turns it back.
  for (const auto& [e, name] : queue) dom.set_name(e, *name);
  queue.clear();
  for (const NodeId x : dom.descendants(root, namespaces::W::del_text()))
    if (!covered_by_deletion(dom, x)) queue.emplace_back(x, &namespaces::W::t());
  for (const NodeId x : dom.descendants(root, namespaces::W::del_instr_text()))
    if (!covered_by_deletion(dom, x)) queue.emplace_back(x, &namespaces::W::instr_text());
  for (const auto& [e, name] : queue) dom.set_name(e, *name);
}

// The first holder of an id in document order keeps it, and later ones get numbers above the
// highest in the part. With ids 5, 5 and 7 the second 5 becomes 8.
void renumber_duplicate_revision_ids(Dom& dom, NodeId root) {
  const std::vector<NodeId> all = dom.descendants(root);
  std::uint64_t next = 1;
  bool any = false;
  // Scans w:id on every element, not just on revisions, so a new number cannot collide with a
  // bookmark or comment id in this part. Ids that are not numbers are passed over; with no numeric
  // id at all numbering starts at 1.
  for (const NodeId e : all)
    if (const auto id = w_id(dom, e))
      if (const auto n = read_u64(*id)) {
        if (!any || *n >= next) next = *n == std::numeric_limits<std::uint64_t>::max() ? *n : *n + 1;
        any = true;
      }
  std::set<std::string, std::less<>> seen;
  std::vector<std::pair<NodeId, std::string>> queue;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const NodeId e = all[i];
    const std::string_view l = local(dom, e);
    if (l != "ins" && l != "del" && l != "moveTo" && l != "moveFrom" && l != "moveToRangeStart" &&
        l != "moveFromRangeStart")
      continue;
    const auto id = w_id(dom, e);
    if (!id) continue;
    if (seen.emplace(*id).second) continue;
    const std::string fresh = std::to_string(next);
    queue.emplace_back(e, fresh);
    if (l == "moveToRangeStart" || l == "moveFromRangeStart") {
      const std::string_view end = l == "moveToRangeStart" ? "moveToRangeEnd" : "moveFromRangeEnd";
      // A range start and its end are tied by id, so the end must take the same new number. The
      // search goes forward from the start and stops at the first end with the old id, which
      // leaves the end of an earlier range alone.
      for (std::size_t j = i + 1; j < all.size(); ++j)
        if (local(dom, all[j]) == end && w_id(dom, all[j]) == id) {
          queue.emplace_back(all[j], fresh);
          break;
        }
    }
    if (next < std::numeric_limits<std::uint64_t>::max()) ++next;
  }
  // Ids are written only after the scan, since the search for range ends compares the ids as they
  // were.
  for (const auto& [e, id] : queue) dom.set_attribute_value(e, namespaces::W::id(), id);
}

// Works by id, not by position: once one mark of a bookmark lies in such a control, both its start
// and end are removed wherever they stand in the part. Taking just the inner mark would leave its
// partner unpaired.
void drop_bookmarks_in_single_value_controls(Dom& dom, NodeId root) {
  std::set<std::string, std::less<>> ids;
  for (const auto& item : bookmarks_in_single_value_controls(dom, root))
    if (const auto id = w_id(dom, item.element)) ids.emplace(*id);
  if (ids.empty()) return;
  std::vector<NodeId> drop;
  for (const xmllinq::XName* which : {&namespaces::W::bookmark_start(), &namespaces::W::bookmark_end()})
    for (const NodeId b : dom.descendants(root, *which))
      if (const auto id = w_id(dom, b); id && ids.contains(*id)) drop.push_back(b);
  for (const NodeId b : drop) dom.remove(b);
}

// rel_ids holds the ids the part's relationships define. An attribute in the relationships
// namespace whose value is not among them is dangling; with an empty list that is the case for all
// of them.
void drop_dangling_relationship_references(Dom& dom, NodeId root, const std::vector<std::string>& rel_ids) {
  // For these elements a dangling r:id takes the element away with its content, as it would
  // otherwise refer to nothing. Elsewhere only the attribute goes: a picture's blip with a
  // dangling r:embed stays in place without it.
  static constexpr std::string_view WHOLE[] = {"movie",           "subDoc",          "altChunk",        "contentPart",
                                               "headerReference", "footerReference", "attachedTemplate"};
  const std::set<std::string, std::less<>> ids(rel_ids.begin(), rel_ids.end());
  std::vector<std::pair<NodeId, xmllinq::XName>> attributes;
  std::vector<NodeId> elements;
  for (const NodeId e : dom.descendants_and_self(root))
    for (const auto& a : dom.attrs(e)) {
      if (a.name().namespace_uri() != RELATIONSHIPS_NS || ids.contains(a.value())) continue;
      if (a.name().local() == "id" && std::find(std::begin(WHOLE), std::end(WHOLE), local(dom, e)) != std::end(WHOLE))
        elements.push_back(e);
      else
        attributes.emplace_back(e, a.name());
    }
  // Attributes go before elements because one element can be in both lists, through a dangling
  // r:id and a second dangling attribute. This order avoids editing an element that is already
  // removed.
  for (const auto& [e, name] : attributes) dom.set_attribute_value(e, name, std::nullopt);
  for (const NodeId e : elements) dom.remove(e);
}

// Removes range marks and references in the main part whose id has no comment behind it. If the
// comments part cannot be parsed, the definitions stay empty and every anchor with an id counts as
// an orphan. Anchors without an id are kept.
void drop_orphan_comment_anchors(opc::PartFs& package) {
  const auto main = main_part(package);
  if (!main) return;
  std::map<std::string, std::size_t> definitions;
  // The comments part the main part names, the usual name standing in.
  if (const auto c = parse_part(package, comment_parts(package, *main)[0]))
    definitions = comment_id_counts(c->dom, c->root, "comment");
  auto p = parse_part(package, *main);
  if (!p) return;
  const auto orphan = [&](NodeId e) {
    const auto id = w_id(p->dom, e);
    return id && !definitions.contains(std::string(*id));
  };
  std::vector<NodeId> marks;
  for (const auto* name : {"commentRangeStart", "commentRangeEnd"})
    for (const NodeId e : p->dom.descendants(p->root, namespaces::W::name(name)))
      if (orphan(e)) marks.push_back(e);
  for (const NodeId e : marks) p->dom.remove(e);
  std::vector<NodeId> refs;
  for (const NodeId e : p->dom.descendants(p->root, namespaces::W::name("commentReference")))
    if (orphan(e)) refs.push_back(e);
  for (const NodeId ref : refs) {
    // The parent has to be read before the reference is removed, as it is needed to judge the run
    // that is left.
    const auto parent = p->dom.parent(ref);
    p->dom.remove(ref);
    if (!parent || !p->dom.name_is(*parent, namespaces::W::r())) continue;
    // A run left with nothing but its properties is removed too, while one that still holds text
    // stays. If a run holds two orphan references, the first removal keeps it because of the
    // second, and the second removal then takes it.
    bool only_props = true;
    for (const NodeId c : p->dom.elements(*parent))
      if (!p->dom.name_is(c, namespaces::W::r_pr())) only_props = false;
    if (only_props) p->dom.remove(*parent);
  }
  store(package, *main, *p);
}

// Works over the whole package in three rounds: collect the values in use, choose a replacement
// for each one out of range, then rewrite the text of the parts. One shared mapping is needed
// because comments, replies and metadata in different parts refer to the same paragraph id.
void renumber_out_of_range_para_ids(opc::PartFs& package) {
  std::vector<std::string> names;
  for (auto& n : package.parts())
    if (n.ends_with(".xml")) names.push_back(std::move(n));
  // Holds values from all .xml parts before the first replacement is chosen; otherwise a new id
  // could match one in a part not yet read.
  std::set<std::uint32_t> used;
  for (const std::string& name : names) {
    const std::string text = part_text(package, name);
    for (const std::string_view needle : {"w14:paraId=\"", "w14:textId=\""})
      for (std::size_t at = text.find(needle); at != std::string::npos;) {
        const std::size_t start = at + needle.size();
        const std::size_t end = text.find('"', start);
        if (end == std::string::npos) break;
        if (const auto n = read_hex32(std::string_view(text).substr(start, end - start))) used.insert(*n);
        at = text.find(needle, end + 1);
      }
  }
  // New ids by value, so spellings that differ only in letter case are one id
  // and its comment, reply and metadata keep pointing at one paragraph.
  std::map<std::uint32_t, std::string> by_value;
  for (const std::string& name : names)
    for (const auto& item : out_of_range_para_ids(part_text(package, name))) {
      // Dereferenced without a test, so out_of_range_para_ids must return only values that
      // read_hex32 can read.
      const std::uint32_t old = *read_hex32(item.value);
      if (!by_value.contains(old)) {
        // Clearing the top bit keeps the new id close to the old: 9A3B4C5D becomes 1A3B4C5D.
        // 80000000 would become 0, which is out of range as well, so it starts at 1.
        std::uint32_t candidate = old & 0x7FFFFFFFu;
        if (candidate == 0) candidate = 1;
        // Every step takes a fresh value; there are at most as many steps as
        // values in use, far below the 2^31 - 1 in range.
        while (used.contains(candidate)) candidate = candidate == 0x7FFFFFFFu ? 1 : candidate + 1;
        // Reserved at once, so two old values cannot get the same new one. With 80000000 and
        // 80000001 both out of range and 1 and 2 unused, the first takes 1 and the second moves on
        // to 2.
        used.insert(candidate);
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08X", candidate);
        by_value.emplace(old, buf);
      }
    }
  if (by_value.empty()) return;
  for (const std::string& name : names) {
    const std::string text = part_text(package, name);
    std::string out;
    out.reserve(text.size());
    // One pass: at each attribute of the three names whose quoted value
    // reads as an old id, whatever its spelling, write the new id. The next place of each name is kept
    // and looked up again only once the pass has moved past it.
    static constexpr std::string_view ATTRS[] = {"paraId=\"", "textId=\"", "paraIdParent=\""};
    // The searched names carry no prefix, so the attributes are found under whatever prefix a part
    // uses. The equals sign and quote in the pattern keep paraId from matching inside
    // paraIdParent.
    std::size_t next[3];
    for (int k = 0; k < 3; ++k) next[k] = text.find(ATTRS[k]);
    std::size_t pos = 0;
    for (;;) {
      // Picks the name that occurs next. npos is the largest value of its type, so a name with no
      // further place loses to one that has a place, and the loop ends when even the smallest is
      // npos.
      int k = 0;
      for (int j = 1; j < 3; ++j)
        if (next[j] < next[k]) k = j;
      if (next[k] == std::string::npos) break;
      const std::size_t start = next[k] + ATTRS[k].size();
      const std::size_t end = text.find('"', start);
      if (end == std::string::npos) break;
      // Copies up to and including the opening quote. The value follows, old or new, and pos then
      // rests on the closing quote, which the next copy takes along. Text between the values is
      // thus carried over byte for byte.
      out.append(text, pos, start - pos);
      const std::string_view value = std::string_view(text).substr(start, end - start);
      const auto number = read_hex32(value);
      const auto it = number ? by_value.find(*number) : by_value.end();
      if (it == by_value.end())
        out += value;
      else
        out += it->second;
      pos = end;
      for (int j = 0; j < 3; ++j)
        if (next[j] != std::string::npos && next[j] < pos) next[j] = text.find(ATTRS[j], pos);
    }
    // Adds the rest after the last value, and also the part from a value without a closing quote
    // onwards, which is left as it is.
    out.append(text, pos, std::string::npos);
    if (out != text) package.set_part(name, std::move(out));
  }
}

// Repairs by the findings of a first validation; they are not refreshed between steps. What was
// mended is judged by a second validation of the saved package, not by which steps ran.
std::expected<Repaired, ValidateError> repair(std::string_view docx) {
  auto first = validate(docx);
  if (!first) return std::unexpected(first.error());
  // A part that is not well formed has no tree to repair; handing it back
  // would pass it on broken.
  for (const Finding& f : *first) {
    if (f.code != "MALFORMED_XML") continue;
    return std::unexpected(ValidateError::refused(
        admission::AdmissionError{admission::AdmissionKind::InvalidXml, f.part + ": cannot be repaired: " + f.message}));
  }
  Repaired result;
  // With nothing to repair the input is handed back byte for byte, without a round through the
  // package writer.
  if (std::none_of(first->begin(), first->end(), [](const Finding& f) { return f.repairable; })) {
    result.bytes = std::string(docx);
    result.remaining = std::move(*first);
    return result;
  }
  std::string working(docx);
  // This fix takes and returns a whole package as bytes, so it has to run before the package is
  // opened for the steps below, which then work on its result.
  if (any_code(*first, {"DUPLICATE_DOCPR_ID"})) {
    auto fixed = comparer::fixups::fix_up_drawing_ids_in_package(working);
    if (!fixed) return std::unexpected(ValidateError::unreadable(fixed.error().display()));
    working = std::move(*fixed);
  }
  auto package = opc::PartFs::open(working);
  if (!package) return std::unexpected(ValidateError::unreadable(package.error().display()));
  for (const std::string& part : parts_with_codes(*first, {"MC_UNBOUND_PREFIX"}))
    rewrite_part(*package, part, [](Dom& d, NodeId r) { comparer::finalize::bind_compatibility_prefixes(d, r); });
  for (const std::string& part : parts_with_codes(*first, {"TEXT_INSIDE_DELETION", "DELTEXT_OUTSIDE_DELETION",
                                                           "MOVEFROM_WITH_DELTEXT", "INSTR_TEXT_INSIDE_DELETION"}))
    rewrite_part(*package, part, rename_misplaced_revision_text);
  for (const std::string& part : parts_with_codes(*first, {"BOOKMARK_IN_SINGLE_VALUE_CONTROL"}))
    rewrite_part(*package, part, drop_bookmarks_in_single_value_controls);
  for (const std::string& part : parts_with_codes(*first, {"DANGLING_RELATIONSHIP"})) {
    // Stays empty if the part has no relationships, and the step then treats each relationship
    // attribute in it as dangling.
    std::vector<std::string> ids;
    if (const opc::PartRels* rels = package->read_rels_for(part))
      for (const opc::Rel& r : rels->rels) ids.push_back(r.id);
    rewrite_part(*package, part, [&](Dom& d, NodeId r) { drop_dangling_relationship_references(d, r, ids); });
  }
  for (const std::string& part : parts_with_codes(*first, {"DUPLICATE_REVISION_ID"}))
    rewrite_part(*package, part, renumber_duplicate_revision_ids);
  if (any_code(*first, {"PARA_ID_OUT_OF_RANGE"})) renumber_out_of_range_para_ids(*package);
  for (const std::string& part : parts_with_codes(*first, {"CELL_WITHOUT_PARAGRAPH"}))
    rewrite_part(*package, part, add_missing_cell_paragraphs);
  if (any_code(*first, {"COMMENT_ANCHOR_ORPHAN", "COMMENT_RANGE_ORPHAN"})) drop_orphan_comment_anchors(*package);
  auto saved = package->to_zip();
  if (!saved) return std::unexpected(ValidateError::unreadable(saved.error().display()));
  auto second = validate(*saved);
  if (!second) return std::unexpected(second.error());
  for (const Finding& f : *first) {
    if (!f.repairable) continue;
    // The path is not compared, so a fault that remains but is reported at another place is not
    // taken for repaired. Findings that were not repairable are not listed as repaired even if
    // they vanish; remaining holds all that the second validation reports, new faults included.
    const bool again = std::any_of(second->begin(), second->end(), [&](const Finding& g) {
      return g.code == f.code && g.part == f.part && g.message == f.message;
    });
    if (!again) result.repaired.push_back(f);
  }
  result.bytes = std::move(*saved);
  result.remaining = std::move(*second);
  return result;
}

std::string repair_report_json(const Repaired& r) {
  const auto list = [](const std::vector<Finding>& findings) {
    nlohmann::json a = nlohmann::json::array();
    for (const Finding& f : findings)
      a.push_back({{"code", f.code}, {"part", f.part}, {"path", f.path}, {"message", f.message},
                   {"word_fatal", f.word_fatal}, {"repairable", f.repairable}});
    return a;
  };
  nlohmann::json o = {{"remaining", list(r.remaining)}, {"repaired", list(r.repaired)}};
  // An indent of -1 writes the report on one line. The replace handler puts U+FFFD for bytes that
  // are not valid UTF-8, where the default handler would throw; messages can carry text from the
  // document.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Looks for edits that the given author's tracked changes do not account for. Changes by others,
// or without an author, are reported as foreign; then the author's changes are rejected, and the
// text left should equal the original's.
std::expected<std::vector<Finding>, ValidateError> audit_tracked(std::string_view original, std::string_view edited,
                                                                 std::string_view author) {
  auto list = changes::list_changes(edited);
  if (!list) return std::unexpected(ValidateError{ValidateError::Kind::Change, list.error().display()});
  std::vector<Finding> findings;
  for (const changes::Change& c : *list)
    if (!c.author || *c.author != author)
      findings.push_back(Finding::make("FOREIGN_AUTHOR", story_part(c.id), "",
                                       c.id + " by " + (c.author ? *c.author : std::string("<no author>"))));
  // Limits the rejection to this author, so foreign changes stay in the result and can show up
  // again as differing text.
  changes::ChangeFilter filter;
  filter.authors = std::vector<std::string>{std::string(author)};
  auto rejected = changes::resolve(edited, filter, true);
  if (!rejected) return std::unexpected(ValidateError{ValidateError::Kind::Change, rejected.error().display()});
  auto before = all_paragraphs(original);
  if (!before) return std::unexpected(before.error());
  auto after = all_paragraphs(*rejected);
  if (!after) return std::unexpected(after.error());
  // Paragraphs are paired by index, which makes sense only for equal counts. With 12 before and 13
  // after, every pair behind the extra paragraph would be shifted and reported, so a single
  // finding gives the two counts instead.
  if (before->size() == after->size()) {
    for (std::size_t i = 0; i < before->size(); ++i) {
      const auto& b = (*before)[i];
      const auto& a = (*after)[i];
      // Only the text decides; a difference in formatting or paragraph id alone is not reported.
      if (b.text == a.text) continue;
      findings.push_back(Finding::make("UNTRACKED_EDIT", story_part(a.id), a.id,
                                       a.id + " differs after rejecting " + std::string(author) + "'s changes: " +
                                           debug_literal(b.text) + " vs " + debug_literal(a.text)));
    }
  } else {
    findings.push_back(Finding::make("UNTRACKED_EDIT", "word/document.xml", "",
                                     std::to_string(before->size()) + " paragraphs before, " +
                                         std::to_string(after->size()) + " after rejecting " + std::string(author) +
                                         "'s changes"));
  }
  return findings;
}

}  // namespace validate
