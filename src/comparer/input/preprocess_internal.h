// The pieces of comparer preprocess share these: the names and namespaces
// they read, the word-at-a-time byte tests, and the copy, stream and text
// helpers one piece makes and another takes.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comparer/input/preprocess.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"

namespace comparer::preprocess::detail {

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

struct Names {
  XName p = W::p(), r = W::r(), t = W::t(), p_pr = W::p_pr(), r_pr = W::r_pr();
  XName tbl = W::tbl(), tr = W::tr(), tc = W::tc(), tc_pr = W::tc_pr();
  XName grid_span = W::grid_span(), val = W::val(), txbx_content = W::txbx_content();
  XName bookmark_start = W::bookmark_start(), bookmark_end = W::bookmark_end();
  // Where the last layout broke a page: no content, read nowhere.
  XName last_rendered_page_break = W::name("lastRenderedPageBreak");
  // Where the spelling or grammar check marked a stretch: no content either.
  XName proof_err = W::name("proofErr");
  XName footnote_reference = W::name("footnoteReference");
  XName endnote_reference = W::name("endnoteReference");
  XName sdt = W::sdt(), sdt_content = W::sdt_content(), hyperlink = W::hyperlink();
  XName drawing = W::drawing(), pict = W::pict(), object = W::object();
  XName alternate_content = namespaces::MC::name("AlternateContent");
  XName v_shape = namespaces::VML::name("shape");
  XName doc_pr = namespaces::WP::name("docPr");
  XName picture = namespaces::PT::name("Picture");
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

inline const Names& names() {
  static const Names n;
  return n;
}

inline bool is_decl(const XName& a) {
  return a.ns() == XMLNS_URI || (a.ns().empty() && a.local() == "xmlns");
}

inline bool is_w14_id(const XName& a) {
  return a.ns() == W14_URI && (a.local() == "paraId" || a.local() == "textId");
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

// The w:tr rows of a table, including rows wrapped in content controls
// (w:sdt / w:sdtContent, at any depth), in document order.
std::vector<NodeId> rows_of(const Dom& dom, NodeId tbl, const XName& want);

// Appends what apply_text_transform gives, without a copy of its own when
// the text is not upper-cased.
void append_text_transform(std::string& out, std::string_view text, bool case_insensitive,
                           bool conflate_spaces);

// Appends what whitespace_invariant_for_hash gives.
void append_whitespace_invariant(std::string& out, std::string_view text);

// The copies of the blocks inside a block copied whole, by the node index
// of the source block: each what copying that block on its own gives, as
// long as the copies are left as they were made.
struct NestedCopies {
  // Which elements are blocks.
  revision_processor::NameCodes& blocks;
  std::unordered_map<std::uint32_t, NodeId> by_index;
};

// clone_block_level_content_for_hashing, taking the copy made with the block
// that holds it when nested has one, and recording the copies of the blocks
// below a block copied here.
NodeId copy_for_hashing(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings, const RelResolver& resolver,
                        NestedCopies* nested);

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
                                                                    const RelResolver& links);

// The streamed texts of a paragraph of runs and, when links, hyperlinks,
// each when given: plain (texts transformed) and invariant (without white
// space in the texts as well); false when a child is more than such runs
// hold, the texts then meaningless. A paragraph of runs alone reads the
// same either way.
bool paragraph_texts(const Dom& dom, NodeId paragraph, const DuzAzizazuvSettings& settings, bool links,
                     const RelResolver& resolver, std::string* plain, std::string* invariant,
                     bool may_be_predeleted = true);

}  // namespace comparer::preprocess::detail
