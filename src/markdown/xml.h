// markdown::xml: the Markdown writer's flat item model of each story, its side
// tables, and the writer that turns one story's items into WordprocessingML
// text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace opc {
class PartFs;
}

namespace markdown::package {
struct Media;
}

namespace markdown::xml {

// Change kinds of runs, rows, paragraph marks and notes.
inline constexpr std::uint8_t INSERTED = 0, DELETED = 1, UNCHANGED = 2;

// An image ready for a package: the file's bytes, its alternative text, file
// extension ("png"), media type ("image/png") and display extent in EMU.
struct Picture {
  std::string bytes;
  std::string alt;
  std::string_view extension;
  std::string_view content_type;
  std::uint64_t cx = 0;
  std::uint64_t cy = 0;
};

// The content of one run.
struct RunContent {
  enum class Kind : std::uint8_t { Text, Break, Tab, NoteReference, Picture };
  Kind kind = Kind::Text;
  std::string text;          // Text
  std::uint64_t number = 0;  // NoteReference: 1-based footnote; Picture: index into pictures
};

struct ParagraphStart {
  bool numbered = false;
  std::uint64_t numbering = 0;  // index into the document's lists
  std::uint32_t level = 0;
  std::optional<std::uint32_t> indent;  // left indent in twips
  std::optional<std::uint32_t> mark_id;
  std::optional<std::string_view> style;
  std::optional<std::string_view> alignment;  // a w:jc value
  bool rule = false;   // a bottom border: a thematic break
  bool whole = false;  // the paragraph is wholly one change (reader's own)
  std::uint8_t mark_kind = UNCHANGED;
};
struct ParagraphEnd {};
struct Run {
  std::optional<std::uint64_t> highlight;
  RunContent content;
  bool bold = false, italic = false, strike = false, underline = false;
  bool superscript = false, subscript = false, code = false, link = false;
  std::uint8_t change_kind = UNCHANGED;
  std::uint32_t change_id = 0;
};
struct Anchor {
  std::uint64_t index = 0;  // into the document's anchors
};
struct CommentEnd {
  std::uint32_t number = 0;
};
struct CommentReference {
  std::uint32_t number = 0;
};
struct LinkStart {
  bool internal = false;
  std::string target;
};
struct LinkEnd {};
struct TableStart {
  std::vector<std::optional<std::string_view>> alignments;
};
struct RowStart {
  std::uint8_t change_kind = UNCHANGED;
  std::uint32_t change_id = 0;
  bool header = false;
};
struct CellStart {
  std::optional<std::string_view> alignment;
};
struct CellEnd {};
struct RowEnd {};
struct TableEnd {};

// One item of a story.
using Item = std::variant<ParagraphStart, ParagraphEnd, Run, Anchor, CommentEnd, CommentReference, LinkStart, LinkEnd,
                          TableStart, RowStart, CellStart, CellEnd, RowEnd, TableEnd>;

// A footnote's story and its change as a whole.
struct Note {
  std::vector<Item> items;
  std::uint8_t change_kind = UNCHANGED;
  std::uint32_t change_id = 0;
};

struct Comment {
  std::vector<std::string> paragraphs;
  std::optional<std::pair<std::string, std::string>> attribution;  // (author, date)
  std::uint32_t number = 0;                                        // its w:id
};

struct List {
  std::uint32_t level = 0;
  std::uint32_t start = 1;
  bool ordered = false;
};

// The reader's result: every story and the side tables its items point into.
struct Document {
  std::vector<Item> body;
  std::vector<Note> footnotes;
  std::vector<Comment> comments;
  std::vector<std::optional<std::uint32_t>> anchors;  // comment number anchored there
  std::vector<Picture> pictures;
  std::vector<List> lists;
  std::vector<std::string> warnings;
  std::optional<std::string> title, author;
  std::set<std::uint64_t> commented_highlights;
  std::set<std::string_view> styles;
  std::map<std::uint32_t, std::pair<std::string, std::string>> attributions;  // change id -> (author, date)
};

// The state the stories of one package share.
struct Context {
  std::string author, date;  // already escaped
  std::vector<std::uint32_t> num_ids;
  const Document* document = nullptr;
  std::uint32_t next_revision_id = 1;
  std::uint32_t note_id_base = 0;
  std::uint32_t next_drawing_id = 1;
  std::uint32_t text_width = 9360;

  // "{w:ins|w:del} w:id=.. w:author=.. w:date=..", taking the next revision
  // id; the change id's attribution when the document has one.
  std::string revision(std::uint8_t kind, std::optional<std::uint32_t> change_id);
};

// What a story writes into besides its text.
struct StoryTarget {
  std::string part;
  opc::PartFs& package;
  package::Media& media;
};

// The WordprocessingML of one story's items, without an enclosing element.
// note is (change kind, change id) of a footnote, absent for the body. Adds
// media parts, content types and relationships to the target's package.
std::string story(Context& context, const std::vector<Item>& items, StoryTarget& target,
                  std::optional<std::pair<std::uint8_t, std::uint32_t>> note);

// The kind of a generated list.
enum class Kind : std::uint8_t { Bullet = 0, Decimal = 1, LowerLetter = 2 };

// The w:style of a built-in style id (matched exactly), or none.
std::optional<std::string> style_definition(std::string_view id);

// A nine-level w:abstractNum of the kind.
std::string abstract_num(std::uint32_t id, Kind kind);

// A w:num pointing at the abstract id, with a start override (level, start).
std::string num(std::uint32_t id, std::uint32_t abstract_id,
                std::optional<std::pair<std::uint32_t, std::uint32_t>> override_start);

// Appends the w:drawing of an inline picture with relationship id r and
// drawing id id. The w, wp and r prefixes belong to the enclosing part.
void drawing_xml(const Picture& picture, std::string_view r, std::uint32_t id, std::string& out);

// XML escaping for text and attribute values: quote, ampersand, less-than and
// greater-than escaped; characters XML 1.0 cannot carry dropped.
std::string escape(std::string_view text);

}  // namespace markdown::xml
