// comparer preprocess: block-level hashing of a story, the normalised block
// copy it hashes, the streamed fast path for simple blocks, and removal of
// annotation markup a caller's document may already carry.
//
// Block hashes are pt:SHA1Hash (content), pt:StructureSHA1Hash (shape of a
// table or row without text) and pt:CorrelatedSHA1Hash (content hash of the
// same block, found by pt:Unid, in a second version of the story), each 40
// lower-case hex digits. A block's content hash is the SHA-1 of the
// serialisation of its normalised copy; the streamed path writes exactly that
// text for the blocks it accepts and declines everything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace comparer::preprocess {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// ---- Shared helpers ----

// Maps a relationship id to the text the copy writes in its place (nothing:
// the attribute is left out).
using RelResolver = std::function<std::optional<std::string>(std::string_view rel_id)>;

// Answers "NULL Relationship" for every id: the hash then does not depend on
// the part a relationship points to.
std::optional<std::string> null_rel_resolver(std::string_view rel_id);

// A resolver for callers that hold the package: each id listed maps to its
// given text (for example the SHA-1 of the target part's bytes, so that a
// picture replaced by another under the same id hashes differently); ids not
// listed answer "NULL Relationship".
RelResolver digest_rel_resolver(std::vector<std::pair<std::string, std::string>> id_to_text);

// The resolver of one part of a package: each relationship id of the part
// maps to "part:" and the SHA-1 of its target part's bytes (or "missing"),
// an external one to "external:" and its target, so that a block's hash
// changes when what it refers to changes (a picture replaced under the same
// id, an edited embedded object). Unknown ids answer "NULL Relationship".
RelResolver package_rel_resolver(const opc::PartFs& package, std::string_view part_name);

// Full Unicode upper-casing when case_insensitive, then U+0020 -> U+00A0
// when conflate_spaces. Nothing else changes.
std::string apply_text_transform(std::string_view text, bool case_insensitive,
                                 bool conflate_spaces);

// The text without its White_Space characters (U+0009-000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string whitespace_invariant_for_hash(std::string_view text);

// True for w:rsid, w:rsidP, w:rsidR, w:rsidTr, w:rsidDel, w:rsidRPr,
// w:rsidSect and w:rsidRDefault.
bool is_rsid_attr(const XName& attribute);

// True when the attribute is in the annotation namespace.
bool is_pt(const XName& attribute);

// True when element or any element below it has pt:PreDelete="orig".
bool element_or_desc_has_predelete_orig(const Dom& dom, NodeId element);

// The direct element children named name, in order.
std::vector<NodeId> element_children_named(const Dom& dom, NodeId node, const XName& name);

// The element children named name, in order, with those wrapped in content
// controls (w:sdt / w:sdtContent, at any depth) among them.
std::vector<NodeId> children_named_through_controls(const Dom& dom, NodeId node, const XName& name);

// ---- Normalised block copy ----

// The normalised copy of one block (detached, in the same Dom), ready to be
// serialised for its hash. The resolver rewrites relationship ids.
NodeId clone_block_level_content_for_hashing(Dom& dom, NodeId block,
                                             const DuzAzizazuvSettings& settings,
                                             const RelResolver& resolver = null_rel_resolver);

// The copy of one node as a list of new nodes (empty when left out, several
// when a run is split), salted where the source carries pt:PreDelete="orig".
std::vector<NodeId> clone_internal(Dom& dom, NodeId node, const DuzAzizazuvSettings& settings,
                                   const RelResolver& resolver);
// The same without salting the node's own copies.
std::vector<NodeId> clone_internal_unsalted(Dom& dom, NodeId node,
                                            const DuzAzizazuvSettings& settings,
                                            const RelResolver& resolver);
// clone_internal of every child (all kinds), concatenated.
std::vector<NodeId> clone_children(Dom& dom, NodeId node, const DuzAzizazuvSettings& settings,
                                   const RelResolver& resolver);
// clone_internal of every element child, concatenated.
std::vector<NodeId> clone_children_elements(Dom& dom, NodeId node,
                                            const DuzAzizazuvSettings& settings,
                                            const RelResolver& resolver);

// A new element named name with the source's attributes that pass keep (in
// the source's order) and the given children appended.
NodeId new_with_filtered_attrs(Dom& dom, const XName& name, NodeId source,
                               const std::function<bool(const XName&)>& keep,
                               std::span<const NodeId> children);

// Removes namespace declarations from element and every element below it.
void strip_nsdecls(Dom& dom, NodeId element);

// ---- Streamed hashing of simple blocks ----

// The attribute text of a paragraph's start tag, or nothing when an
// attribute makes the paragraph not simple.
std::optional<std::string> filtered_p_attr_xml(const Dom& dom, NodeId paragraph);

// Appends text escaped exactly as the serializer writes it.
void append_text_escaped(std::string& out, std::string_view text);

// Attribute escaping exactly as the serializer writes it.
std::string escape_xml_attr(std::string_view text);

// Appends "<w:" name " xmlns:w=\"<WordprocessingML main namespace>\">".
void emit_open_root(std::string& out, std::string_view local_name);

// Body writers of the table stream: write the element's body into both texts;
// false to decline (what was written is then meaningless).
bool stream_tbl_body(const Dom& dom, NodeId tbl, const DuzAzizazuvSettings& settings,
                     bool whitespace_invariant, std::string& content, std::string& structure);
bool stream_tr_body(const Dom& dom, NodeId tr, const DuzAzizazuvSettings& settings,
                    bool whitespace_invariant, std::string& content, std::string& structure);
bool stream_tc_body(const Dom& dom, NodeId tc, const DuzAzizazuvSettings& settings,
                    bool whitespace_invariant, std::string& content, std::string& structure);

// (content text, structure text) of a simple w:tbl, w:tr or w:tc: what its
// copy serialises to and what emit_structure writes for it; nothing for any
// other node or a block that is not simple.
std::optional<std::pair<std::string, std::string>> stream_simple_table_or_tr_texts(
    const Dom& dom, NodeId block, const DuzAzizazuvSettings& settings, bool whitespace_invariant);

// (content hash, structure hash) of a simple w:tbl, w:tr or w:tc, or nothing
// for any other node or a block that is not simple.
std::optional<std::pair<std::string, std::string>> try_stream_hash_simple_table_or_tr(
    const Dom& dom, NodeId block, const DuzAzizazuvSettings& settings, bool whitespace_invariant);

// The streamed text of a simple paragraph (what its copy serialises to), or
// nothing when the paragraph is not simple.
std::optional<std::string> stream_simple_paragraph(const Dom& dom, NodeId paragraph,
                                                   const DuzAzizazuvSettings& settings,
                                                   bool whitespace_invariant);

// The streamed text of a paragraph of runs and hyperlinks (what its copy
// serialises to, the links' relationship ids resolved by resolver), or
// nothing when a child is more than such runs hold.
std::optional<std::string> stream_linked_paragraph(const Dom& dom, NodeId paragraph,
                                                   const DuzAzizazuvSettings& settings,
                                                   bool whitespace_invariant,
                                                   const RelResolver& resolver);

// ---- Block-level hashing ----

// The content hash of one block, 40 lower-case hex digits.
std::string block_sha1_from_source(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings,
                                   bool whitespace_invariant,
                                   const RelResolver& resolver = null_rel_resolver);

// The content hashes of simple paragraphs and of paragraphs of runs and
// hyperlinks, by node index, taken while a story's correlated hashes are
// computed from the story itself. Valid while what such a paragraph's hash
// reads stays as it was: its attributes other than rsid and annotation ones,
// its runs' texts and empty run children, its hyperlinks' attributes and
// relationship annotations. Paragraphs whose hashed text carries an rsid
// attribute are left out.
struct ParagraphHashMemo {
  // A content hash: 40 lower-case hex digits.
  using Hex = std::array<char, 40>;
  // Hashes by node index: the hashes in the order given, and an open table
  // of them by index, at most half full, so that no hash takes an
  // allocation of its own.
  class ByIndex {
   public:
    std::size_t size() const { return hexes_.size(); }
    // The hash given for index, or null.
    const Hex* find(std::uint32_t index) const;
    // Gives index its hash, in place of one given before.
    void set(std::uint32_t index, const Hex& hex);

   private:
    struct Slot {
      // One past the node index; 0 for an empty slot.
      std::uint32_t index = 0;
      std::uint32_t hex = 0;
    };
    std::vector<Slot> slots_;
    std::vector<Hex> hexes_;
  };
  ByIndex plain;
  // The digests of the streamed paragraph texts met so far, found by the
  // texts themselves, so that a paragraph reading as one met before (in
  // either story) is not hashed again; texts are kept up to digest_room
  // bytes in all. Each text kept is an entry, its bytes in blocks that stay
  // where they are; the slots are an open table of the entries by a key
  // worked out from each text's bytes, at most half full. A plain text's
  // entry may also hold the digest of its paragraph's text without white
  // space, which the plain text decides when no byte of it was written as
  // U+FFFD.
  struct DigestEntry {
    const char* text = nullptr;
    std::uint32_t size = 0;
    bool invariant_known = false;
    Hex hex{};
    Hex invariant{};
  };
  struct DigestSlot {
    std::uint64_t key = 0;
    // One past the entry's index; 0 for an empty slot.
    std::uint32_t entry = 0;
  };
  std::vector<DigestEntry> digest_entries;
  std::vector<DigestSlot> digest_slots;
  std::vector<std::unique_ptr<char[]>> digest_blocks;
  char* digest_block_next = nullptr;
  std::size_t digest_block_left = 0;
  std::size_t digest_room = std::size_t{32} << 20;
};

// The hashes hash_block_level_content gives the simple paragraphs (of runs
// and hyperlinks) of a story it hashes onto itself with a memo, worked out
// ahead from the tree alone (nothing is written), so that two stories' are
// worked out at once where two cores are free: by paragraph node index, its
// plain hash, its correlated hash, and whether its plain text carries an
// rsid attribute (such a paragraph is not remembered); a paragraph that is
// not simple is listed as such.
struct SimpleParagraphHashes {
  struct Entry {
    std::uint32_t index = 0;
    bool simple = false;
    bool rsid = false;
    ParagraphHashMemo::Hex plain{};
    ParagraphHashMemo::Hex correlated{};
  };
  std::vector<Entry> entries;  // ascending by index
  // The entry of the paragraph of this node index, or null.
  const Entry* find(std::uint32_t index) const;
};

// The hashes of those of paragraphs that hash_block_level_content would
// stream, read from the tree only: calls for different stories may run at
// once while nothing changes the tree.
SimpleParagraphHashes simple_paragraph_hashes(const Dom& dom, std::span<const NodeId> paragraphs,
                                              const DuzAzizazuvSettings& settings,
                                              const RelResolver& resolver = null_rel_resolver);

// Writes pt:SHA1Hash on every w:p, w:tbl, w:tr, w:tc, w:drawing, w:pict and
// w:txbxContent below root (root excluded), and on w:object and
// mc:AlternateContent, whose atoms take their hash from it; and
// pt:StructureSHA1Hash on every w:tbl and w:tr. A paragraph found in memo
// takes its hash from there.
void add_sha1_hash_to_block_level_content(Dom& dom, NodeId root,
                                          const DuzAzizazuvSettings& settings,
                                          const RelResolver& resolver = null_rel_resolver,
                                          const ParagraphHashMemo* memo = nullptr);

// Sets apart, in both their content and correlated hashes, the paragraphs
// of root whose w:pPr holds a section break: a paragraph that ends a
// section pairs only with one that ends a section too, so that among
// paragraphs alike (empty ones above all) the breaks keep their places on
// both sides. The break's own settings stay out of the hash.
void set_section_breaks_apart(Dom& dom, NodeId root);

// Writes pt:CorrelatedSHA1Hash on the target's w:p, w:tbl and w:tr from the
// source blocks of the same pt:Unid (whitespace-invariant when
// merge_replaced_paragraphs is on). Fails with "duplicate Unid in source: {}"
// when a Unid repeats among the target's blocks; nothing is written then.
// When memo is given and source is target, the plain hashes of the simple
// paragraphs are recorded in it too, and a paragraph listed in ahead (made
// by simple_paragraph_hashes for this story as it stands) takes the hashes
// listed.
std::expected<void, std::string> hash_block_level_content(
    Dom& dom, NodeId target, NodeId source, const DuzAzizazuvSettings& settings,
    const RelResolver& resolver = null_rel_resolver, ParagraphHashMemo* memo = nullptr,
    const SimpleParagraphHashes* ahead = nullptr);

// ---- Annotation removal ----

// Removes every annotation attribute except pt:Unid from root (when an
// element) and every element below it.
void remove_existing_vovevizeda_markup(Dom& dom, NodeId root);

}  // namespace comparer::preprocess
