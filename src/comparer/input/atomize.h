// comparer atomize: cutting one story into the atoms every comparison step
// works on.
//
// One atom per character of text, per other run child, per whole picture,
// object or alternate-content block, and per paragraph mark, each with the
// chain of elements that encloses it; the SHA-1 of its content is made when
// the atoms are grouped into words (atom_hashes). Atomization
// also prepares the story: it refuses content the comparison does not
// handle, gives every element a Unid and moves the body-level section
// properties into the last paragraph.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <unordered_map>
#include <span>
#include <string>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::atomize {

using atoms::AncestorList;
using atoms::ComparisonUnitAtom;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Why a story cannot be atomized.
struct AtomizeError {
  enum class Kind { UnhandledContent, MultipleSectPr };
  Kind kind;
  // "Document contains {local name}" or
  // "Invalid document: multiple body-level sectPr".
  std::string message;

  // The text the comparison's caller shows: "invalid content in comparer
  // input: \"...\"" or "invalid document: multiple body sectPr: \"...\"".
  std::string user_message() const;
};

// The atoms of the story under root, in document order. Changes the tree:
// pt:Unid on every element lacking one, the body w:sectPr moved into the last
// paragraph's w:pPr, and new detached elements for characters and missing
// paragraph properties. Reads no setting.
std::expected<std::vector<ComparisonUnitAtom>, AtomizeError> create_comparison_unit_atom_list(
    Dom& dom, NodeId root, const DuzAzizazuvSettings& settings);

// Walks one element (and everything inside it) into atoms. The ancestor
// stack holds the enclosing elements, outermost first; it is left as found.
void recurse(Dom& dom, NodeId element, std::vector<ComparisonUnitAtom>& atoms,
             const DuzAzizazuvSettings& settings, std::vector<NodeId>& ancestors);

// Walks every child element of element except those named skip.
void recurse_children(Dom& dom, NodeId element, const std::optional<XName>& skip,
                      std::vector<ComparisonUnitAtom>& atoms,
                      const DuzAzizazuvSettings& settings, std::vector<NodeId>& ancestors);

// Walks every child element of element except those whose name is listed.
void annotate_element_with_props(Dom& dom, NodeId element, std::vector<ComparisonUnitAtom>& atoms,
                                 const std::optional<std::vector<XName>>& skip,
                                 const DuzAzizazuvSettings& settings,
                                 std::vector<NodeId>& ancestors);

// A new shared list: ids in order followed by element.
AncestorList chain_with(std::span<const NodeId> ids, NodeId element);

// Builds one atom from a content element and its shared ancestor list
// (deleted-original mark, revision element, status) and appends it.
void push_atom(Dom& dom, NodeId content, const AncestorList& ancestors,
               std::vector<ComparisonUnitAtom>& atoms);

// The SHA-1 naming atoms' contents before any field salt, asked atom by
// atom: the content's own marked hash, else that of its name, transformed
// text and distinguishing attributes; salted for a pre-deleted atom. The
// characters of a story share their elements, so the hashes of the last
// elements met are remembered. Reads the tree as atomization left it, and
// case_insensitive and conflate_spaces.
class ContentHashes {
 public:
  ContentHashes(const Dom& dom, const DuzAzizazuvSettings& settings, std::size_t atom_count);
  // The hash of one atom's content; valid until the next call.
  const atoms::AtomHash& of(const ComparisonUnitAtom& atom) {
    Seen& slot = seen_[atom.content.index & (seen_.size() - 1)];
    Seen& held = slot.node == atom.content ? slot : fill(slot, atom.content);
    if (!atom.predeleted) return held.plain;
    return predeleted(held);
  }
  // Whether a field character was among the contents asked for.
  bool met_field_char() const noexcept { return fields_; }

 private:
  struct Seen {
    NodeId node{UINT32_MAX};
    atoms::AtomHash plain;
    std::optional<atoms::AtomHash> predeleted;
  };
  // Fills the slot for content and gives it. Characters share their
  // elements and are met over and over: they keep the slots. Other content
  // (a mark, a break, a picture) is mostly one atom's alone: it is held
  // apart, leaving the characters' slots as they are.
  Seen& fill(Seen& slot, NodeId content);
  const atoms::AtomHash& predeleted(Seen& slot);

  const Dom& dom_;
  bool case_insensitive_;
  bool conflate_spaces_;
  bool fields_ = false;
  std::vector<Seen> seen_;
  Seen apart_;
  // The hash of a mark without a hash of its own (its name alone), once made.
  std::optional<atoms::AtomHash> bare_mark_;
};

// The SHA-1 naming each atom's content, in order: the content's own marked
// hash, else that of its name, transformed text and distinguishing
// attributes; salted for a pre-deleted atom, inside fields with the
// instructions of the fields around it and inside links with where they
// lead. Reads the tree as atomization left
// it, and case_insensitive and conflate_spaces.
std::vector<atoms::AtomHash> atom_hashes(const Dom& dom, std::span<const ComparisonUnitAtom> atoms,
                                         const DuzAzizazuvSettings& settings);

// Salts the hashes (one per atom) of every atom inside a field (begin
// through end) with the instruction texts of the fields that enclose it.
void salt_field_results(const Dom& dom, std::span<const ComparisonUnitAtom> atoms,
                        std::vector<atoms::AtomHash>& hashes);

// Where the links around atoms lead, read once per chain of ancestors (the
// atoms of one run share theirs): for the innermost enclosing w:hyperlink
// that leads anywhere (where a click goes), the target of its relationship
// as the comparison stamped it (pt:RelContent), its w:anchor and its
// w:docLocation; for a simple HYPERLINK field, the same read from its
// instruction. A URL of a host and no path reads with
// the path "/", and an outside target of no fragment takes the anchor as
// its fragment. A link whose id was not stamped reads as a link of some
// relationship. The tooltip and target frame are not read: they do not say
// where the link leads.
class LinkReadings {
 public:
  explicit LinkReadings(const Dom& dom);
  // Whether the tree ever held a link: without one no atom is in a link.
  bool any() const noexcept { return any_; }
  // The digest of where the links around atom lead; null for an atom in
  // no link that leads anywhere. Links that lead to one place share one
  // digest, at one address. Valid as long as this reader.
  const atoms::AtomHash* of(const ComparisonUnitAtom& atom) {
    if (!any_) return nullptr;
    const void* key = atom.ancestors().get();
    // Atoms of one run share their chain: the last answer serves them.
    if (key == last_) return key ? link_ : nullptr;
    return read(atom);
  }
  // The number of where the links around atom lead: 0 for an atom in no
  // link that leads anywhere, else one number per place, from 1.
  std::uint32_t number(const ComparisonUnitAtom& atom) {
    const atoms::AtomHash* link = of(atom);
    return link ? number_of(*link) : 0;
  }
  // The hash of an atom of content hash inside links of digest link.
  static atoms::AtomHash salted(const atoms::AtomHash& hash, const atoms::AtomHash& link);
  // salted, remembered: link must be an answer of this reader's of.
  const atoms::AtomHash& salt(const atoms::AtomHash& hash, const atoms::AtomHash& link);

 private:
  const atoms::AtomHash* read(const ComparisonUnitAtom& atom);
  // The place a link element leads to (NO_PLACE for nowhere), read once.
  std::uint32_t place_of(NodeId link);

  // A place: its digest first, so that an answer of of() is its place.
  struct Place {
    atoms::AtomHash digest;
    std::uint32_t number;
  };
  static std::uint32_t number_of(const atoms::AtomHash& link) {
    return reinterpret_cast<const Place*>(&link)->number;
  }
  static constexpr std::uint32_t NO_PLACE = UINT32_MAX;

  struct SaltKey {
    const atoms::AtomHash* link;
    atoms::AtomHash hash;
    friend bool operator==(const SaltKey&, const SaltKey&) = default;
  };
  struct SaltKeyHash {
    std::size_t operator()(const SaltKey& k) const noexcept;
  };

  // Whether element e is a link element (w:hyperlink or w:fldSimple).
  bool is_link(NodeId e) const {
    if (by_record_) {
      const XName* record = dom_.node(e).name_record();
      return record && (record == hyperlink_record_ || record == fld_simple_record_);
    }
    return dom_.name_is(e, hyperlink_) || dom_.name_is(e, fld_simple_);
  }

  const Dom& dom_;
  bool any_ = false;
  const XName& hyperlink_;
  const XName& fld_simple_;
  // Until two of the tree's name records hold one name, an element is a
  // link element exactly when its record is one of these (null for a name
  // the tree never held).
  bool by_record_;
  const XName* hyperlink_record_;
  const XName* fld_simple_record_;
  const void* last_ = nullptr;
  const atoms::AtomHash* link_ = nullptr;
  // The chain read last, held, and for each of its elements the place of
  // the innermost link at or above it that leads anywhere: the chain after
  // shares its outer elements, whose answers stand.
  AncestorList last_chain_;
  std::vector<std::uint32_t> inner_places_;
  // The places met so far, by number less one, and by reading.
  std::deque<Place> places_;
  std::map<std::string, std::uint32_t, std::less<>> place_by_reading_;
  // Where each link element read so far leads.
  std::unordered_map<NodeId, std::uint32_t> readings_;
  std::unordered_map<SaltKey, atoms::AtomHash, SaltKeyHash> salts_;
};

// Salts the hashes (one per atom) of every atom inside a link that leads
// somewhere with where its links lead, so that the same text linking
// elsewhere, or linking and not, compares as other content.
void salt_link_runs(const Dom& dom, std::span<const ComparisonUnitAtom> atoms, std::vector<atoms::AtomHash>& hashes);

}  // namespace comparer::atomize
