// debug: the per-part checks (revision placement, fields, structure, ids,
// text box lines).
#include <cstdint>
#include <limits>
#include <map>

#include "debug/checks.h"
#include "xmllinq/serialize.h"

namespace debug {

namespace {

// The nearest element ancestor whose local name is one of names, or none.
template <typename Pred>
std::optional<NodeId> nearest(const Dom& dom, NodeId node, Pred pred) {
  // Starts at the parent, so the node itself never matches. Unlike state, the walk does not stop
  // at a story; a caller that needs such a limit has to accept the story's name in pred.
  for (auto p = dom.parent(node); p; p = dom.parent(*p))
    if (dom.is_element(*p) && pred(local(dom, *p))) return p;
  return std::nullopt;
}

std::string quoted_clip(const Dom& dom, NodeId node, std::size_t max) {
  return "\"" + clip(dom.value_str(node).view(), max) + "\"";
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters: "é" is two bytes and counts once.
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Byte length of the first n characters of s.
std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  // Stops at the lead byte of character n + 1, so a character is never split. For "aéb" and n = 2,
  // 'a' and the lead byte of 'é' use up n, the continuation byte is passed over, and 'b' ends the
  // loop at 3.
  std::size_t i = 0;
  for (; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == 0) break;
      --n;
    }
  return i;
}

}  // namespace

// Compares the kind of each text element with the revision state around it: delText and
// delInstrText need 'D', while t and instrText must not sit in a deletion.
void check_revisions(const Dom& dom, NodeId root, std::string_view part, Findings& findings) {
  for (const NodeId e : dom.descendants(root)) {
    const std::string_view l = local(dom, e);
    if (l == "delText" || l == "delInstrText") {
      if (state(dom, e) != 'D') findings.add("orphan-" + std::string(l), part, path(dom, e) + " " + quoted_clip(dom, e, 40));
    } else if (l == "t" || l == "instrText") {
      // state gives 'D' for moveFrom as well, so a del ancestor is required in addition; ordinary
      // text that is only moved away is not reported.
      if (state(dom, e) == 'D' && nearest(dom, e, [](std::string_view a) { return a == "del"; }))
        findings.add(std::string(l) + "-under-del", part, path(dom, e) + " " + quoted_clip(dom, e, 40));
    } else if (l == "r") {
      // Looks for a run without a revision mark of its own in a text box whose anchor is deleted.
      // The nearest of these ancestors must be the text box, meaning that nothing inside the box
      // marks the run.
      const auto stop = nearest(dom, e, [](std::string_view a) {
        return a == "ins" || a == "del" || a == "moveTo" || a == "moveFrom" || a == "txbxContent";
      });
      if (!stop || local(dom, *stop) != "txbxContent") continue;
      // Continues from the text box outwards. Another text box met before a del ends the search,
      // so only the box directly anchored in the deletion counts.
      const auto outer = nearest(dom, *stop, [](std::string_view a) { return a == "txbxContent" || a == "del"; });
      if (!outer || local(dom, *outer) != "del") continue;
      // Names what the run holds apart from its properties: rPr, t and tab give "[t,tab]".
      std::string kids;
      for (const NodeId c : dom.elements(e)) {
        const std::string_view cl = local(dom, c);
        if (cl == "rPr") continue;
        if (!kids.empty()) kids += ',';
        kids += cl;
      }
      findings.add("bare-run-in-deleted-textbox", part, path(dom, e) + " [" + kids + "] " + quoted_clip(dom, e, 30));
    }
  }
}

namespace {

// A field whose begin was seen but whose end was not. The path of the begin is kept in at, because
// findings are made at the end or after the walk and should point to where the field starts.
struct OpenField {
  std::vector<std::pair<bool, char>> code_parts;  // (deleted kind, state)
  std::string code;
  std::string at;
  char begin_state = '-';
  // A field may go from code to end without a separate; its state is then left out of the reported
  // string.
  std::optional<char> separate_state;
};

}  // namespace

void check_fields(const Dom& dom, NodeId root, std::string_view part, Findings& findings) {
  // Stories keyed by their element (documents order ids by creation, so the
  // report of open fields follows the order the stories were parsed in).
  constexpr std::uint64_t NO_STORY = std::numeric_limits<std::uint64_t>::max();
  std::map<std::uint64_t, std::vector<OpenField>> stacks;
  for (const NodeId e : dom.descendants(root)) {
    const std::string_view l = local(dom, e);
    const bool code = l == "instrText" || l == "delInstrText";
    if (!code && l != "fldChar") continue;
    const auto story = nearest(dom, e, is_story);
    // Each story has a stack of its own, so a text box placed inside a field can neither close
    // that field nor add code to it.
    auto& stack = stacks[story ? story->index : NO_STORY];
    const char s = state(dom, e);
    if (code) {
      if (stack.empty()) {
        findings.add("field-code-outside-field", part, path(dom, e));
        continue;
      }
      // Code goes to the innermost open field; once a nested field ends, the outer one receives
      // code again. Pieces spread over several runs are joined.
      stack.back().code_parts.emplace_back(l == "delInstrText", s);
      stack.back().code += dom.value_str(e).view();
      continue;
    }
    const std::string_view type = attr(dom, e, "fldCharType");
    if (type == "begin") {
      OpenField f;
      f.at = path(dom, e);
      f.begin_state = s;
      stack.push_back(std::move(f));
    } else if (type == "separate") {
      if (stack.empty())
        findings.add("field-separate-without-begin", part, path(dom, e));
      else
        stack.back().separate_state = s;
    } else if (type == "end") {
      if (stack.empty()) {
        findings.add("field-end-without-begin", part, path(dom, e));
        continue;
      }
      // Moved out before pop_back, which destroys the element.
      OpenField f = std::move(stack.back());
      stack.pop_back();
      // One letter each for begin, every code piece, separate if present, and end. An unmarked
      // field with one deleted code piece gives "-D--".
      std::string states(1, f.begin_state);
      for (const auto& [deleted, st] : f.code_parts) states += st;
      if (f.separate_state) states += *f.separate_state;
      states += s;
      const std::string tail = " \"" + clip(f.code, 40) + "\" at " + f.at;
      // Needs a 'D' and something else: "DDDD" is deleted as a whole and fine, and a mix of '-'
      // and 'I' is not reported either.
      if (states.find('D') != std::string::npos && states.find_first_not_of('D') != std::string::npos)
        findings.add("field-partly-deleted", part, "begin/code/separate/end=" + states + tail);
      bool contradicts = false;
      for (const auto& [deleted, st] : f.code_parts)
        if (deleted != (st == 'D')) contradicts = true;
      if (contradicts) findings.add("field-code-kind-vs-state", part, "states=" + states + tail);
    }
  }
  // What is still on a stack never met its end. Within a story the outermost field is reported
  // first.
  for (const auto& [story, stack] : stacks)
    for (const OpenField& f : stack) findings.add("field-unclosed", part, "\"" + clip(f.code, 40) + "\" at " + f.at);
}

// True when the last element of the cell is a p, or an sdt whose content ends in one, at any depth
// of nesting. Anything else in last place, such as a tbl, gives false.
bool cell_ends_in_paragraph(const Dom& dom, NodeId cell) {
  NodeId container = cell;
  bool at_cell = true;
  // Each step goes one content control deeper, so the walk is bounded by the
  // tree's depth.
  for (;;) {
    std::optional<NodeId> last;
    for (const NodeId c : dom.elements(container)) {
      // tcPr is passed over only directly in the cell. A cell with nothing besides it has no last
      // element and fails.
      if (at_cell && local(dom, c) == "tcPr") continue;
      last = c;
    }
    if (!last) return false;
    const std::string_view l = local(dom, *last);
    if (l == "p") return true;
    if (l != "sdt") return false;
    const auto kids = dom.elements(*last);
    // The content has to be the last child of the sdt; the loop then repeats the test inside it.
    if (kids.empty() || local(dom, kids.back()) != "sdtContent") return false;
    container = kids.back();
    at_cell = false;
  }
}

void check_structure(const Dom& dom, NodeId root, std::string_view part, Findings& findings) {
  for (const NodeId e : dom.descendants(root)) {
    const std::string_view l = local(dom, e);
    if (l == "tc") {
      if (cell_ends_in_paragraph(dom, e)) continue;
      // Names the cell's own last child, not what was found deeper: a cell ending in an sdt
      // without a closing paragraph shows "last=sdt". It stays empty when there is only tcPr.
      std::string_view last;
      const auto kids = dom.elements(e);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (local(dom, *it) != "tcPr") {
          last = local(dom, *it);
          break;
        }
      findings.add("cell-not-ending-in-p", part, path(dom, e) + " last=" + std::string(last));
    } else if (l == "tr") {
      bool has_cell = false;
      // Searches at all depths, so cells wrapped in another element, such as a content control,
      // count too.
      for (const NodeId d : dom.descendants(e))
        if (local(dom, d) == "tc") {
          has_cell = true;
          break;
        }
      if (!has_cell) findings.add("row-without-cell", part, path(dom, e));
    } else if (l == "ins" || l == "del") {
      // Looks for the same kind of mark further out in the same story. Other marks are passed
      // over, so ins in del in ins is reported, while ins directly in del is not. The first hit
      // ends the walk, giving one finding per element.
      for (auto p = dom.parent(e); p; p = dom.parent(*p)) {
        if (!dom.is_element(*p)) continue;
        const std::string_view pl = local(dom, *p);
        if (is_story(pl)) break;
        if (pl == l) {
          findings.add(std::string(l) + "-nested-in-" + std::string(l), part, path(dom, e));
          break;
        }
      }
    } else if (l == "body") {
      const auto kids = dom.elements(e);
      // Only direct children count, and only the first sectPr is judged. The position is
      // zero-based: the third of five children reads "at 2 of 5".
      for (std::size_t i = 0; i < kids.size(); ++i)
        if (local(dom, kids[i]) == "sectPr") {
          if (i + 1 != kids.size())
            findings.add("body-sectPr-not-last", part,
                         "at " + std::to_string(i) + " of " + std::to_string(kids.size()));
          break;
        }
    } else if (l == "instrText" || l == "delInstrText") {
      if (dom.value_str(e).empty()) findings.add(std::string(l) + "-empty", part, path(dom, e));
    }
  }
}

namespace {

// The elements whose ids are compared with one another as a single group, whatever their kind.
constexpr std::string_view REVISION_ELEMENTS[] = {
    "ins",           "del",          "moveTo",          "moveFrom",      "cellIns",         "cellDel",
    "rPrChange",     "pPrChange",    "cellMerge",       "trPrChange",    "tcPrChange",      "tblPrChange",
    "sectPrChange",  "tblGridChange", "tblPrExChange",  "numberingChange", "moveToRangeStart",
    "moveFromRangeStart"};

bool is_revision_element(std::string_view l) {
  for (const std::string_view r : REVISION_ELEMENTS)
    if (r == l) return true;
  return false;
}

}  // namespace

// Adds the ids of one part to ids. The same collection has to be passed for each part, and
// report_ids called afterwards, for duplicates across parts to show.
void collect_ids(const Dom& dom, NodeId root, std::string_view part, IdCollections& ids) {
  for (const NodeId e : dom.descendants(root)) {
    const std::string_view l = local(dom, e);
    if (is_revision_element(l)) {
      const std::string_view id = attr(dom, e, "id");
      // Marks without an id are left out, so they do not count as duplicates of each other.
      if (id.empty()) continue;
      auto it = ids.revisions.find(id);
      if (it == ids.revisions.end()) it = ids.revisions.emplace(std::string(id), std::vector<std::string>{}).first;
      // Keeps the place and not just a count, so the report can list where the id is used.
      it->second.push_back(std::string(part) + ":" + std::string(l));
    } else if (l == "docPr") {
      const std::string_view id = attr(dom, e, "id");
      auto it = ids.drawings.find(id);
      if (it == ids.drawings.end()) it = ids.drawings.emplace(std::string(id), 0).first;
      ++it->second;
    }
  }
}

void report_ids(const IdCollections& ids, Findings& findings) {
  for (const auto& [id, places] : ids.revisions) {
    if (places.size() < 2) continue;
    // An ins and a del in word/document.xml that share id 5 give "id 5 ×2: word/document.xml:ins,
    // word/document.xml:del".
    std::string text = "id " + id + " \xC3\x97" + std::to_string(places.size()) + ": ";
    for (std::size_t i = 0; i < places.size(); ++i) text += (i ? ", " : "") + places[i];
    findings.add("revision-duplicate-id", "package", std::move(text));
  }
  for (const auto& [id, count] : ids.drawings)
    if (count >= 2) findings.add("docpr-duplicate-id", "package", "id " + id + " \xC3\x97" + std::to_string(count));
}

void textbox_lines(const Dom& dom, NodeId root, std::string_view part, const std::optional<std::string>& text_filter,
                   std::vector<std::string>& lines) {
  constexpr std::size_t MAX_CHARS = 1500;
  for (const NodeId e : dom.descendants(root)) {
    if (local(dom, e) != "txbxContent") continue;
    // The filter is applied to the text, not the markup, and before serializing, so boxes that do
    // not match cost little.
    if (text_filter && dom.value_str(e).view().find(*text_filter) == std::string_view::npos) continue;
    // An enclosing text box ends the search, so a box nested in a deleted one is not itself
    // labelled as deleted.
    const auto stop = nearest(dom, e, [](std::string_view a) { return a == "txbxContent" || a == "del"; });
    const bool deleted = stop && local(dom, *stop) == "del";
    const std::string xml = xmllinq::serialize::serialize_element(dom, e);
    std::string stripped;
    stripped.reserve(xml.size());
    // Copies the markup without its namespace declarations, each cut from the blank before it to
    // its closing quote: <w:p xmlns:w="u" w:id="1"> becomes <w:p w:id="1">. pos marks the end of
    // what has been handled.
    std::size_t pos = 0;
    for (;;) {
      const std::size_t at = xml.find(" xmlns", pos);
      if (at == std::string::npos) break;
      const std::size_t q1 = xml.find('"', at);
      const std::size_t q2 = q1 == std::string::npos ? std::string::npos : xml.find('"', q1 + 1);
      if (q2 == std::string::npos) break;
      stripped.append(xml, pos, at - pos);
      pos = q2 + 1;
    }
    stripped.append(xml, pos, std::string::npos);
    // Counted after the declarations are gone and before the cut, so the note gives the full
    // length of what would have been shown.
    const std::size_t chars = char_count(stripped);
    if (chars > MAX_CHARS) {
      stripped.resize(prefix_bytes(stripped, MAX_CHARS));
      stripped += "\xE2\x80\xA6 (" + std::to_string(chars) + " chars; narrow with --grep)";
    }
    // One element of lines holds two printed lines: part and path first, then the indented markup.
    std::string line = std::string(part) + " " + path(dom, e) + (deleted ? " (anchor deleted)" : "") + "\n  " + stripped;
    lines.push_back(std::move(line));
  }
}

}  // namespace debug
