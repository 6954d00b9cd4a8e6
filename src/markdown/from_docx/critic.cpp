/*
 * Turns a stream of text, comment and change tokens into styled inline pieces with CriticMarkup,
 * and joins finished strings without breaking their marks. Critic collects tokens in document
 * order; into_inline then builds a properly nested tree, tidies it, renders it to pieces and
 * spreads emphasis over the markers. The marks may overlap in the input, so nesting is repaired in
 * the tree and not by the caller. The functions at the end work on rendered strings and depend on
 * the exact delimiters and attributions that render writes.
 */
#include "markdown/from_docx/critic.h"

#include <array>
#include <set>
#include <utility>

#include "markdown/from_docx/agent.h"
#include "markdown/from_docx/text.h"

namespace markdown::from_docx::critic {
namespace {

// Prefix of tags that carry agent data; it takes three bytes in UTF-8. body_of cuts these bytes
// without a check, so callers test is_agent_tag first.
constexpr std::string_view AGENT_MARK = "\xEE\x80\x80";  // U+E000

enum class LeafKind : std::uint8_t { Text, Raw, Comment };

// Either a leaf, which uses kind, text and the style fields, or a mark, which uses mark, tag and
// children.
struct CNode {
  bool leaf = true;
  LeafKind kind = LeafKind::Text;
  std::string text;
  std::optional<std::string> link;
  bool bold = false, italic = false, underline = false;
  Mark mark = Mark::Insert;
  std::optional<std::string> tag;
  std::vector<CNode> children;

  // Comments don't count as content, so a mark holding nothing but comments is seen as empty and
  // tidy can dissolve it.
  bool has_content() const {
    if (leaf) return kind != LeafKind::Comment;
    for (const CNode& c : children)
      if (c.has_content()) return true;
    return false;
  }
};

struct Frame {
  Mark mark;
  std::optional<std::string> tag;
  std::vector<CNode> children;
};

CNode marked(Frame&& f) {
  CNode n;
  n.leaf = false;
  n.mark = f.mark;
  n.tag = std::move(f.tag);
  n.children = std::move(f.children);
  return n;
}

// Closes frames from the innermost outwards until d remain, handing each finished mark to the
// frame below it, or to root when none is left.
void close_from(std::vector<Frame>& stack, std::vector<CNode>& root, std::size_t d) {
  while (stack.size() > d) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    CNode n = marked(std::move(f));
    if (stack.empty()) root.push_back(std::move(n));
    else stack.back().children.push_back(std::move(n));
  }
}

// Builds the tree with at most one open frame per mark kind. Marks left open at the end are closed
// there, so unbalanced input still gives a whole tree.
std::vector<CNode> tree(std::vector<Token>&& tokens) {
  std::vector<Frame> stack;
  std::vector<CNode> root;
  // Counts, per mark kind, the opens that made no frame. The same number of closes must be
  // swallowed later; the index is the value of Mark.
  std::array<std::size_t, 3> ignored{0, 0, 0};
  const auto sink = [&]() -> std::vector<CNode>& { return stack.empty() ? root : stack.back().children; };
  for (Token& t : tokens) {
    switch (t.kind) {
      case Token::Kind::Text:
      case Token::Kind::Raw:
      case Token::Kind::Comment: {
        CNode n;
        n.kind = t.kind == Token::Kind::Text ? LeafKind::Text : t.kind == Token::Kind::Raw ? LeafKind::Raw
                                                                                             : LeafKind::Comment;
        n.text = std::move(t.text);
        n.link = std::move(t.link);
        n.bold = t.bold;
        n.italic = t.italic;
        n.underline = t.underline;
        sink().push_back(std::move(n));
        break;
      }
      case Token::Kind::Open: {
        bool open_already = false;
        for (const Frame& f : stack) open_already = open_already || f.mark == t.mark;
        if (t.repeat == 0) break;
        if (open_already) {
          // A kind that is already open is not nested again, and the tag of the first open stays.
          // Opening an insertion three times gives one frame and a count of 2, so only the third
          // close ends it.
          ignored[static_cast<std::size_t>(t.mark)] += t.repeat;
        } else {
          stack.push_back(Frame{t.mark, std::move(t.tag), {}});
          ignored[static_cast<std::size_t>(t.mark)] += t.repeat - 1;
        }
        break;
      }
      case Token::Kind::Close: {
        std::size_t& count = ignored[static_cast<std::size_t>(t.mark)];
        if (count > 0) {
          --count;
          break;
        }
        std::size_t w = stack.size();
        for (std::size_t i = 0; i < stack.size(); ++i)
          if (stack[i].mark == t.mark) w = i;
        // A close without a matching frame is dropped.
        if (w == stack.size()) break;
        // Overlapping marks are split. Closing an insertion while a deletion is open inside it
        // ends both and reopens the deletion with its tag: insert a, delete b, close insert, c
        // becomes an insertion holding a and deleted b, followed by a deletion holding c.
        std::vector<std::pair<Mark, std::optional<std::string>>> inner;
        for (std::size_t i = w + 1; i < stack.size(); ++i) inner.emplace_back(stack[i].mark, stack[i].tag);
        close_from(stack, root, w);
        for (auto& [m, tag] : inner) stack.push_back(Frame{m, std::move(tag), {}});
        break;
      }
    }
  }
  close_from(stack, root, 0);
  return root;
}

void collect_comments(const std::vector<CNode>& nodes, std::vector<CNode>& out) {
  for (const CNode& n : nodes) {
    if (n.leaf) {
      if (n.kind == LeafKind::Comment) out.push_back(n);
    } else {
      collect_comments(n.children, out);
    }
  }
}

// Takes comments out at any depth, in order, and leaves the rest of the structure as it was.
std::vector<CNode> lift_comments(std::vector<CNode>&& nodes, std::vector<CNode>& lifted) {
  std::vector<CNode> out;
  for (CNode& n : nodes) {
    if (n.leaf) {
      if (n.kind == LeafKind::Comment) lifted.push_back(std::move(n));
      else out.push_back(std::move(n));
    } else {
      n.children = lift_comments(std::move(n.children), lifted);
      out.push_back(std::move(n));
    }
  }
  return out;
}

std::string_view body_of(std::string_view tag) { return tag.substr(AGENT_MARK.size()); }

// Works level by level: empty marks are dissolved, neighbours of the same kind and author are
// merged, and then the children and adjacent texts are treated. Comments survive even if their
// mark does not.
std::vector<CNode> tidy(std::vector<CNode>&& nodes) {
  std::vector<CNode> out;
  for (CNode& n : nodes) {
    if (n.leaf) {
      out.push_back(std::move(n));
      continue;
    }
    std::vector<CNode> aside;
    // Comments inside a highlight are moved behind it. Once there, they also keep the next
    // highlight from merging with this one, because the last node is then a comment.
    if (n.mark == Mark::Highlight) n.children = lift_comments(std::move(n.children), aside);
    if (!n.has_content()) {
      collect_comments(n.children, out);
      for (CNode& c : aside) out.push_back(std::move(c));
      continue;
    }
    CNode* last = out.empty() ? nullptr : &out.back();
    if (last && !last->leaf && last->mark == n.mark && same_author(last->tag, n.tag)) {
      // Two agent tags are combined so that the merged mark still names both changes; in other
      // cases the first tag stands for both.
      if (last->tag && n.tag && is_agent_tag(*last->tag) && is_agent_tag(*n.tag))
        last->tag = join_tagged(body_of(*last->tag), body_of(*n.tag));
      for (CNode& c : n.children) last->children.push_back(std::move(c));
    } else {
      out.push_back(std::move(n));
    }
    for (CNode& c : aside) out.push_back(std::move(c));
  }
  // Runs after the merge, because joining two marks can bring inner nodes together that were apart
  // before.
  for (CNode& n : out)
    if (!n.leaf) n.children = tidy(std::move(n.children));
  // Texts of equal style and link become one leaf. This matters for escaping, which works leaf by
  // leaf: "{+" and "+" in separate runs are recognised as "{++" only once joined.
  std::vector<CNode> joined;
  for (CNode& n : out) {
    if (!joined.empty() && n.leaf && n.kind == LeafKind::Text) {
      CNode& p = joined.back();
      if (p.leaf && p.kind == LeafKind::Text && p.bold == n.bold && p.italic == n.italic &&
          p.underline == n.underline && p.link == n.link) {
        p.text.append(n.text);
        continue;
      }
    }
    joined.push_back(std::move(n));
  }
  return joined;
}

// A set group marks a delimiter or comment piece, and pieces of one change share the number, so
// into_inline can style them all or not at all.
struct RPiece {
  std::optional<unsigned> group;
  std::string text;
  std::optional<std::string> link;
  bool bold = false, italic = false, underline = false;
};

void marker(std::vector<RPiece>& out, unsigned group, std::string text) {
  RPiece p;
  p.group = group;
  p.text = std::move(text);
  out.push_back(std::move(p));
}

void attribution(std::vector<RPiece>& out, const std::optional<std::string>& tag, unsigned group) {
  if (!tag) return;
  marker(out, group, "{>>" + display(*tag) + "<<}");
}

void render(const std::vector<CNode>& nodes, bool verbatim, unsigned& counter, std::vector<RPiece>& out) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const CNode& n = nodes[i];
    if (n.leaf) {
      if (n.kind == LeafKind::Comment) {
        marker(out, ++counter, "{>>" + n.text + "<<}");
        continue;
      }
      RPiece p;
      if (n.kind == LeafKind::Text) {
        // Text is escaped with backslashes while raw text gets a space inside the delimiter;
        // verbatim output leaves both alone.
        p.text = verbatim ? n.text : escape(n.text);
        p.link = n.link;
        p.bold = n.bold;
        p.italic = n.italic;
        p.underline = n.underline;
      } else {
        p.text = verbatim ? n.text : spaced(n.text);
      }
      out.push_back(std::move(p));
      continue;
    }
    if (i + 1 < nodes.size() && !nodes[i + 1].leaf) {
      const CNode& m = nodes[i + 1];
      // A deletion next to an insertion, in either order, becomes one substitution with the
      // deleted text first: deleted "old" beside inserted "new" gives "{~~old~>new~~}".
      const bool sub = (n.mark == Mark::Delete && m.mark == Mark::Insert) ||
                       (n.mark == Mark::Insert && m.mark == Mark::Delete);
      if (sub) {
        const CNode& del = n.mark == Mark::Delete ? n : m;
        const CNode& ins = n.mark == Mark::Delete ? m : n;
        const unsigned g = ++counter;
        marker(out, g, "{~~");
        render(del.children, verbatim, counter, out);
        marker(out, g, "~>");
        render(ins.children, verbatim, counter, out);
        marker(out, g, "~~}");
        // One tag is written as it is, and two agent tags of the same author are combined.
        // Otherwise the deletion's tag comes first and the insertion's follows only if it differs.
        if (!del.tag && !ins.tag) {
        } else if (!del.tag || !ins.tag) {
          attribution(out, del.tag ? del.tag : ins.tag, g);
        } else if (is_agent_tag(*del.tag) && is_agent_tag(*ins.tag) && same_author(del.tag, ins.tag)) {
          attribution(out, join_tagged(body_of(*del.tag), body_of(*ins.tag)), g);
        } else {
          attribution(out, del.tag, g);
          if (*del.tag != *ins.tag) attribution(out, ins.tag, g);
        }
        // The neighbour has been rendered as part of the substitution and must not be rendered
        // again.
        ++i;
        continue;
      }
    }
    const unsigned g = ++counter;
    marker(out, g, std::string(opening(n.mark)));
    render(n.children, verbatim, counter, out);
    marker(out, g, std::string(closing(n.mark)));
    attribution(out, n.tag, g);
  }
}

bool styled(const RPiece& p) { return p.bold || p.italic || p.underline || p.link; }
bool same_style(const RPiece& a, const RPiece& b) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.link == b.link;
}

// The three tables are matched by index, so an entry added or moved in one has to be added or
// moved in the others.
constexpr std::array<std::string_view, 11> DELIMS = {"{++", "{--", "{~~", "{>>", "{==", "++}",
                                                     "--}", "~~}", "<<}", "==}", "~>"};
constexpr std::array<std::string_view, 11> ESCAPED = {"{\\++", "{\\--", "{\\~~", "{\\>>", "{\\==", "++\\}",
                                                      "--\\}", "~~\\}", "<<\\}", "==\\}", "~\\>"};
constexpr std::array<std::string_view, 11> SPACED = {"{ ++", "{ --", "{ ~~", "{ >>", "{ ==", "++ }",
                                                     "-- }", "~~ }", "<< }", "== }", "~ >"};

std::string replace_delims(std::string_view text, const std::array<std::string_view, 11>& with) {
  // Every delimiter contains a brace or a tilde, so text without these is returned at once.
  if (text.find_first_of("{}~") == std::string_view::npos) return std::string(text);
  std::string s(text);
  // The replacements run one after another on the same string, which catches overlapping
  // delimiters: "{++}" first becomes "{\++}" and then, through "++}", "{\++\}".
  for (std::size_t i = 0; i < DELIMS.size(); ++i) s = text::replace_all(s, DELIMS[i], with[i]);
  return s;
}

}  // namespace

std::string_view opening(Mark m) {
  switch (m) {
    case Mark::Insert: return "{++";
    case Mark::Delete: return "{--";
    default: return "{==";
  }
}

std::string_view closing(Mark m) {
  switch (m) {
    case Mark::Insert: return "++}";
    case Mark::Delete: return "--}";
    default: return "==}";
  }
}

void Critic::open(Mark m, std::optional<std::string> tag) {
  Token t;
  t.kind = Token::Kind::Open;
  t.mark = m;
  t.tag = std::move(tag);
  tokens.push_back(std::move(t));
}

// One token stands for count opens without a tag. It needs as many closes, of which tree swallows
// all but the last.
void Critic::open_repeated(Mark m, std::size_t count) {
  if (count == 0) return;
  Token t;
  t.kind = Token::Kind::Open;
  t.mark = m;
  t.repeat = count;
  tokens.push_back(std::move(t));
}

void Critic::close(Mark m) {
  Token t;
  t.kind = Token::Kind::Close;
  t.mark = m;
  tokens.push_back(std::move(t));
}

void Critic::raw(std::string text) {
  if (text.empty()) return;
  Token t;
  t.kind = Token::Kind::Raw;
  t.text = std::move(text);
  tokens.push_back(std::move(t));
}

void Critic::comment(std::string text) {
  Token t;
  t.kind = Token::Kind::Comment;
  t.text = std::move(text);
  tokens.push_back(std::move(t));
}

void Critic::push_styled(std::string text, bool bold, bool italic, bool underline, std::optional<std::string> link) {
  if (text.empty()) return;
  Token t;
  t.text = std::move(text);
  t.bold = bold;
  t.italic = italic;
  t.underline = underline;
  t.link = std::move(link);
  tokens.push_back(std::move(t));
}

// Consumes the collected tokens, so the Critic can't be rendered a second time.
ooxml::Inline Critic::into_inline() && {
  std::vector<CNode> nodes = tidy(tree(std::move(tokens)));
  // A cell's final untagged mark takes the white space that ends the text
  // before it.
  if (in_cell && nodes.size() >= 2) {
    CNode& last = nodes.back();
    CNode& before = nodes[nodes.size() - 2];
    if (!last.leaf && last.mark != Mark::Highlight && (!last.tag || !is_agent_tag(*last.tag)) &&
        !last.children.empty() && last.children.front().leaf && last.children.front().kind == LeafKind::Text &&
        before.leaf && before.kind == LeafKind::Text) {
      const std::string_view kept = text::trim_end(before.text);
      // For example, "sum " before an inserted "5" becomes "sum{++ 5++}". Text of white space
      // alone stays in place, since moving it would leave an empty node.
      if (kept.size() < before.text.size() && !kept.empty()) {
        const std::string ws = before.text.substr(kept.size());
        before.text.resize(kept.size());
        last.children.front().text.insert(0, ws);
      }
    }
  }
  std::vector<RPiece> pieces;
  unsigned counter = 0;
  render(nodes, verbatim, counter, pieces);
  // Carry emphasis and links across runs of marker pieces.
  std::vector<std::optional<std::size_t>> slot(pieces.size());
  // Finds each run of markers and notes the styled piece before it, but only if the piece after it
  // has the same style and link. Runs at the very start or end get no slot.
  std::size_t i = 0;
  while (i < pieces.size()) {
    if (!pieces[i].group) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < pieces.size() && pieces[j].group) ++j;
    if (i > 0 && j < pieces.size()) {
      const RPiece& p = pieces[i - 1];
      const RPiece& n = pieces[j];
      if (styled(p) && same_style(p, n))
        for (std::size_t k = i; k < j; ++k) slot[k] = i - 1;
    }
    i = j;
  }
  // A group is styled only if all its markers have a slot. With bold a, an inserted bold b and
  // plain c, the opening marker lies between bold pieces but the closing one does not, so both
  // stay plain and the pair remains alike.
  std::set<unsigned> unfilled;
  for (std::size_t k = 0; k < pieces.size(); ++k)
    if (pieces[k].group && !slot[k]) unfilled.insert(*pieces[k].group);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (!pieces[k].group || !slot[k] || unfilled.contains(*pieces[k].group)) continue;
    const RPiece& src = pieces[*slot[k]];
    pieces[k].bold = src.bold;
    pieces[k].italic = src.italic;
    pieces[k].underline = src.underline;
    pieces[k].link = src.link;
  }
  ooxml::Inline out;
  out.agent = agent;
  // Neighbours of equal style are merged, so markers that took on the surrounding emphasis become
  // part of one piece with the text.
  for (RPiece& p : pieces) {
    if (p.text.empty()) continue;
    if (!out.pieces.empty()) {
      ooxml::Piece& last = out.pieces.back();
      if (last.bold == p.bold && last.italic == p.italic && last.underline == p.underline && last.link == p.link) {
        last.text.append(p.text);
        continue;
      }
    }
    out.pieces.push_back(ooxml::Piece{std::move(p.text), std::move(p.link), p.bold, p.italic, p.underline});
  }
  return out;
}

std::string escape(std::string_view text) { return replace_delims(text, ESCAPED); }
std::string spaced(std::string_view text) { return replace_delims(text, SPACED); }

bool is_agent_tag(std::string_view tag) { return tag.size() >= 3 && tag.starts_with(AGENT_MARK); }

// For an agent tag only the part before the first blank is formatted; the rest is appended
// unchanged. Other tags are shown as they are.
std::string display(std::string_view tag) {
  if (!is_agent_tag(tag)) return std::string(tag);
  const std::string_view body = body_of(tag);
  const std::size_t blank = body.find(' ');
  if (blank == std::string_view::npos) return agent::format_tag(body);
  return agent::format_tag(body.substr(0, blank)) + " " + std::string(body.substr(blank + 1));
}

// Agent tags are compared by what follows the last "@" before the first blank, so "3@x" and "7@x"
// match. A head with "|" or without "@" has no handle: two such tags match each other, but not one
// with a handle. Other tags must be equal, and two missing tags match.
bool same_author(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b && is_agent_tag(*a) && is_agent_tag(*b)) {
    const auto handle = [](std::string_view tag) -> std::optional<std::string_view> {
      std::string_view head = body_of(tag);
      head = head.substr(0, head.find(' '));
      if (head.find('|') != std::string_view::npos) return std::nullopt;
      const std::size_t at = head.rfind('@');
      if (at == std::string_view::npos) return std::nullopt;
      return head.substr(at + 1);
    };
    const auto ha = handle(*a);
    const auto hb = handle(*b);
    if (ha && hb) return *ha == *hb;
    return !ha && !hb;
  }
  if (!a && !b) return true;
  return a && b && *a == *b;
}

// Takes the bodies without the agent mark and returns a full tag with it. The text after the blank
// comes from a if it has any, otherwise from b.
std::string join_tagged(std::string_view a, std::string_view b) {
  const auto split = [](std::string_view body) -> std::pair<std::string_view, std::optional<std::string_view>> {
    const std::size_t blank = body.find(' ');
    if (blank == std::string_view::npos) return {body, std::nullopt};
    return {body.substr(0, blank), body.substr(blank + 1)};
  };
  const auto [ha, ra] = split(a);
  const auto [hb, rb] = split(b);
  std::string out(AGENT_MARK);
  out += agent::join_tags(ha, hb);
  if (ra) out += " " + std::string(*ra);
  else if (rb) out += " " + std::string(*rb);
  return out;
}

// Recognises a string that is exactly one insertion or deletion, with at most one comment behind
// it. "{++a++}{>>x<<}" gives an insertion with comment "x", while "{++a++} b" gives nothing.
std::optional<Whole> whole_change(std::string_view t) {
  if (t.size() < 3) return std::nullopt;
  const auto try_kind = [&](Mark m) -> std::optional<Whole> {
    if (!t.starts_with(opening(m))) return std::nullopt;
    // The search starts behind the opening, as in "{++}" the closing would otherwise overlap it.
    const std::size_t end = t.find(closing(m), 3);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view rest = t.substr(end + 3);
    if (rest.empty()) return Whole{m, std::nullopt};
    if (rest.size() >= 6 && rest.starts_with("{>>") && rest.ends_with("<<}")) {
      const std::string_view inner = rest.substr(3, rest.size() - 6);
      if (inner.find("<<}") == std::string_view::npos) return Whole{m, std::string(inner)};
    }
    return std::nullopt;
  };
  if (t.starts_with("{++")) return try_kind(Mark::Insert);
  if (t.starts_with("{--")) return try_kind(Mark::Delete);
  return std::nullopt;
}

// Appends next to t and puts the separator and prefix inside the given change. An equal mark at
// the end of t or the start of next is extended: "{++a++}" and "{++b++}" with a blank become "{++a
// b++}", whereas "{++a++}" and "b" become "{++a ++}b".
void splice(std::string& t, std::string_view separator, std::string_view prefix, std::string_view next,
            const std::optional<ooxml::Change>& change, bool space) {
  if (!change) {
    t.append(separator);
    t.append(prefix);
    t.append(next);
    return;
  }
  const std::string comment = change->tag ? "{>>" + display(*change->tag) + "<<}" : std::string();
  // Must match the text that render writes after a mark, comment included; otherwise the end of t
  // isn't recognised and a second mark is opened.
  const std::string ending = std::string(closing(change->mark)) + comment;
  if (t.ends_with(ending)) t.resize(t.size() - ending.size());
  else t.append(opening(change->mark));
  t.append(separator);
  t.append(prefix);
  if (next.size() >= 3 && next.starts_with(opening(change->mark))) {
    const std::size_t close = next.find(closing(change->mark), 3);
    if (close != std::string_view::npos && next.substr(close + 3).starts_with(comment)) {
      // The end of t is still open here, so dropping the opening of next lets its own closing and
      // comment finish the joint mark.
      t.append(next.substr(3));
      return;
    }
  }
  t.append(ending);
  if (space) t.push_back(' ');
  t.append(next);
}

// Joins the parts that are not blank. The change for a separator comes from the part before it,
// else from the next part if that is one whole change, else, for the first pair only, from the
// first part.
std::string join_marked(const std::vector<Part>& parts, std::string_view separator) {
  std::vector<const Part*> kept;
  for (const Part& p : parts)
    if (!text::all_ws(p.text)) kept.push_back(&p);
  if (kept.empty()) return {};
  std::string out = kept[0]->text;
  std::optional<Whole> first = whole_change(out);
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const Part& q = *kept[i - 1];
    const Part& p = *kept[i];
    std::optional<ooxml::Change> change;
    if (q.change) {
      change = q.change;
    } else if (auto w = whole_change(p.text)) {
      // The comment is already display text. It serves as the tag because display returns a tag
      // without the agent mark unchanged.
      change = ooxml::Change{w->mark, w->comment};
    } else if (i == 1 && first) {
      change = ooxml::Change{first->mark, first->comment};
    }
    splice(out, separator, "", p.text, change, q.ends_ws || p.starts_ws);
  }
  return out;
}

}  // namespace markdown::from_docx::critic
