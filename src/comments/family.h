// comments::CommentFamily: the comment parts of one document (comments,
// commentsExtended, commentsIds, commentsExtensible) as one model in one XML
// tree, indexed per comment id, written back consistently by store (which
// also keeps the people part in line with the authors added and removed).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comments/error.h"
#include "opc/package.h"
#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace comments {

// Namespaces of the comment parts.
inline constexpr std::string_view R_URI = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view W15_URI = "http://schemas.microsoft.com/office/word/2012/wordml";
inline constexpr std::string_view W16CID_URI = "http://schemas.microsoft.com/office/word/2016/wordml/cid";
inline constexpr std::string_view W16CEX_URI = "http://schemas.microsoft.com/office/word/2018/wordml/cex";

// The people part's relationship type.
inline constexpr std::string_view PEOPLE_REL = "http://schemas.microsoft.com/office/2011/relationships/people";

// One row of the family's fixed part table.
struct FamilyPart {
  std::string_view default_name;
  std::string_view content_type;
  std::string_view rel_type;
};

// The family's parts; the row index is the index of the family's part slots.
inline constexpr std::array<FamilyPart, 4> FAMILY_PARTS = {{
    {"word/comments.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml",
     "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments"},
    {"word/commentsExtended.xml",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsExtended+xml",
     "http://schemas.microsoft.com/office/2011/relationships/commentsExtended"},
    {"word/commentsIds.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsIds+xml",
     "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds"},
    {"word/commentsExtensible.xml",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsExtensible+xml",
     "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible"},
}};

// Slot indexes of FAMILY_PARTS.
inline constexpr std::size_t COMMENTS = 0;
inline constexpr std::size_t COMMENTS_EXTENDED = 1;
inline constexpr std::size_t COMMENTS_IDS = 2;
inline constexpr std::size_t COMMENTS_EXTENSIBLE = 3;

// One loaded or created part of the family.
struct Part {
  std::string name;          // package-relative, no leading slash
  xmllinq::NodeId doc;       // document node in the family tree
  xmllinq::NodeId root;      // its root element
};

// What the family knows of one comment.
struct Meta {
  std::optional<std::uint32_t> parent;         // the comment this one replies to
  std::optional<xmllinq::NodeId> extended;     // its w15:commentEx row
  std::optional<xmllinq::NodeId> ids;          // its w16cid:commentId row
  std::optional<xmllinq::NodeId> extensible;   // its w16cex:commentExtensible row
  xmllinq::NodeId comment;                     // the w:comment element
  bool done = false;                           // the thread is resolved
};

// One comment as listed (fields in the order of the list JSON keys).
struct CommentRecord {
  std::uint32_t id = 0;
  std::string author;  // "" when the attribute is missing
  std::optional<std::string> initials;
  std::optional<std::string> date;  // as written
  std::string text;
  std::optional<std::uint32_t> parent;
  bool done = false;
  // Anchor fields, filled by the listing from comments::Anchors.
  std::optional<std::string> paragraph;
  std::string anchor_text;
  std::string before;
  std::string after;
};

// The comment parts of one document. Callers edit the fields in place: a new
// comment is appended under comments_root() with a fresh w:id, a meta entry
// (parent for a reply, no rows, done false) and its author pushed onto
// added_authors; a deleted comment is detached, its entry erased and its
// author put into removed_authors.
struct CommentFamily {
  xmllinq::Dom dom;  // the documents of every loaded or created part
  std::array<std::optional<Part>, 4> parts;  // one slot per FAMILY_PARTS row
  std::map<std::uint32_t, Meta> meta;        // by comment id, ascending
  std::vector<std::string> added_authors;    // no repeats, order of addition
  std::set<std::string> removed_authors;

  // Loads the parts the main part reaches by relationship. Failures: "missing
  // part {}", "{part}: {well-formedness problem}", "{part}: missing XML root".
  // Comments whose w:id is not an unsigned 32-bit number get no entry.
  static std::expected<CommentFamily, CommentError> load(const opc::PartFs& package,
                                                         std::string_view main_part);

  // The w:comments root, creating an empty "word/comments.xml" part (no
  // relationship or content type yet; store adds them) when there is none.
  xmllinq::NodeId comments_root();

  // The comments part's name, or "word/comments.xml" without one.
  std::string part_name() const;

  // Comment ids in document order (readable ids that meta holds; an id given
  // by two elements comes twice).
  std::vector<std::uint32_t> order() const;

  // The record of a comment meta holds (anchor fields left empty). Text: the
  // comment's paragraphs joined with "\n"; w:t text, w:br and w:cr as "\n",
  // w:tab as "\t" unless inside w:pPr.
  CommentRecord record(std::uint32_t id) const;

  // The id, then its replies breadth first, each level in ascending id.
  std::vector<std::uint32_t> with_replies(std::uint32_t id) const;

  // Adopts one comment of another document: `xml` is one serialised
  // w:comment element; it is appended last under the comments root with
  // w:id new_id, its paragraphs stripped of w14:paraId and w14:textId; parent
  // is kept only when the family holds it; a date gives a detached
  // commentsExtensible row carrying it. Text without a w:comment is ignored.
  void adopt(std::string_view xml, std::uint32_t new_id, std::optional<std::uint32_t> parent, bool done,
             std::optional<std::string_view> date_utc);

  // Writes the family back (consuming it): fresh paragraph ids, extension
  // rows rebuilt from the entries, durable ids kept or made, namespaces,
  // parts with relationships and content-type overrides, then the people
  // part. With no comment left the family's parts are removed instead; a
  // comments part that still holds comments with unreadable ids is kept and
  // written, those comments keeping their rows. Never fails.
  void store(opc::PartFs& package, std::string_view main_part) &&;

  // Brings the people part in line: persons of removed authors no longer in
  // use are dropped, added authors in use get a person. Never creates the part.
  void store_people(opc::PartFs& package, std::string_view main_part,
                    const std::set<std::string>& authors_in_use) const;
};

// Fills the paragraph of a new comment: a run with w:annotationRef, then one
// run per line of text (split at "\n", empty lines kept), each after the
// first starting with w:br, each holding a w:t xml:space="preserve".
void fill_comment_paragraph(xmllinq::Dom& dom, xmllinq::NodeId p, std::string_view text);

// The w14:paraId of the last w:p inside the comment, as written.
std::optional<std::string> last_para_id(const xmllinq::Dom& dom, xmllinq::NodeId comment);

// Detaches every child element of parent named name.
void clear_rows(xmllinq::Dom& dom, xmllinq::NodeId parent, const xmllinq::XName& name);

// The existing part the first internal relationship of rel_type from source
// points to, or nothing (later relationships of the type are not tried).
std::optional<std::string> related_part(const opc::PartFs& package, std::string_view source,
                                        std::string_view rel_type);

// A comment id: an unsigned 32-bit decimal number, optional leading "+".
std::optional<std::uint32_t> parse_comment_id(std::string_view text);

}  // namespace comments
