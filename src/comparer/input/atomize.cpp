#include "comparer/input/atomize.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "comparer/input/preprocess.h"
#include "comparer/tables.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "util/ascii.h"
#include "util/sha1.h"

#include "unid.h"
#include "util/pages.h"

namespace comparer::atomize {

namespace {

using namespaces::W;

struct Names {
  XName body = W::body(), hdr = W::hdr(), ftr = W::ftr();
  XName footnotes = W::name("footnotes"), endnotes = W::name("endnotes");
  XName footnote = W::footnote(), endnote = W::endnote();
  XName p = W::p(), p_pr = W::p_pr(), r = W::r(), r_pr = W::r_pr();
  XName t = W::t(), del_text = W::del_text();
  XName alternate_content = namespaces::MC::name("AlternateContent");
  XName pict = W::pict(), object = W::object(), fld_simple = W::fld_simple();
  XName fld_char = W::fld_char(), fld_char_type = W::name("fldCharType");
  XName instr_text = W::instr_text(), del_instr_text = W::del_instr_text();
  XName br = W::name("br"), type = W::name("type"), clear = W::name("clear");
  XName sym = W::name("sym"), sym_char = W::name("char"), sym_font = W::name("font");
  XName del = W::del(), ins = W::ins(), move_from = W::move_from(), move_to = W::move_to();
  XName sect_pr = W::sect_pr(), tc = W::tc(), p_pr_change = W::p_pr_change();
  XName txbx_content = W::txbx_content();
  XName sha1_hash = namespaces::PT::sha1_hash();
  XName pre_delete = namespaces::PT::name("PreDelete");
  XName unid = namespaces::PT::unid();
};

const Names& names() {
  static const Names n;
  return n;
}

// The number of bytes of text that are no UTF-8 continuation bytes
// (10xxxxxx), counted eight bytes at a time: a byte continues when its top
// bit is set and the next one is clear. The eight flags are added up by
// one multiplication into the top byte (a population count is a call of
// its own where the processor is not known to have the instruction).
std::size_t lead_bytes(std::string_view text) {
  constexpr std::uint64_t TOPS = 0x8080808080808080ULL;
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    count += 8 - static_cast<std::size_t>((((w & ~(w << 1) & TOPS) >> 7) * ONES) >> 56);
  }
  for (; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  return count;
}

// Gives every element of the story without a Unid a fresh one, in document
// order (a note root first, as the Unid module does), and counts an upper
// bound of the story's atoms in the same walk: one per character of text,
// one per other element but text elements, runs, run and paragraph
// properties and the children of either properties, which give none of
// their own. The atom list is allocated once at that size and holds little
// room it never uses: it lives as long as the comparison.
std::size_t count_and_identify(Dom& dom, NodeId root) {
  const auto& n = names();
  // Names are told apart once per distinct name.
  enum Code : std::uint8_t { OTHER, RUN, RUN_PROPS, PARAGRAPH, PARAGRAPH_PROPS, TEXT };
  revision_processor::NameCodes codes(dom, [&](const XName& name) -> std::uint8_t {
    if (name == n.r) return RUN;
    if (name == n.r_pr) return RUN_PROPS;
    if (name == n.p) return PARAGRAPH;
    if (name == n.p_pr) return PARAGRAPH_PROPS;
    if (name == n.t || name == n.del_text) return TEXT;
    return OTHER;
  });
  // The tree's own copy of the name: its attributes point to it, so most
  // comparisons are of addresses.
  const XName& unid_name = *dom.intern_name(n.unid);
  auto identify_node = [&](NodeId e, const xmllinq::NodeData& data) {
    for (const xmllinq::Attr& a : data.attributes())
      if (&a.name() == &unid_name || a.name().eq(unid_name)) return;
    dom.set_attribute_value(e, unid_name, unid::next_unid());
  };
  auto identify = [&](NodeId e) { identify_node(e, dom.node(e)); };
  const bool element_root = dom.is_element(root);
  if (element_root && (dom.name_is(root, n.footnote) || dom.name_is(root, n.endnote))) identify(root);
  // Elements in document order; setting an attribute leaves every children
  // list the walk reads where it is. Each level knows its parent's code.
  struct Level {
    const NodeId* next;
    const NodeId* end;
    std::uint8_t parent;
  };
  std::vector<Level> stack;
  const auto top = dom.children(root);
  stack.push_back({top.data(), top.data() + top.size(), element_root ? codes.of(root) : std::uint8_t{OTHER}});
  std::size_t bound = 1;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const NodeId d = *level.next++;
    // The node's slot is read once: it stays where it is while the walk
    // sets the Unid.
    const xmllinq::NodeData& data = dom.node(d);
    if (!data.is_element()) continue;
    const std::uint8_t up = level.parent;
    identify_node(d, data);
    const std::uint8_t code = codes.of(data);
    const auto kids = data.children();
    if (!kids.empty()) stack.push_back({kids.data(), kids.data() + kids.size(), code});
    if (code == RUN || code == RUN_PROPS) continue;
    if (up == RUN_PROPS || up == PARAGRAPH_PROPS) continue;
    if (code == TEXT) {
      // One atom per character, none for the element itself.
      bound += lead_bytes(dom.value_str(d).view());
      continue;
    }
    // A paragraph gives one mark atom, counted with the paragraph.
    if (code == PARAGRAPH_PROPS && up == PARAGRAPH) continue;
    ++bound;
  }
  return bound;
}

bool is_hex40(std::string_view v) {
  if (v.size() != 40) return false;
  for (char c : v) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The length in bytes of the UTF-8 scalar value at text[i] (i in range). An
// ill-formed byte is taken alone.
std::size_t scalar_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return 1;
  std::size_t len = 1;
  if (b >= 0xF0 && b <= 0xF4) len = 4;
  else if (b >= 0xE0) len = 3;
  else if (b >= 0xC2 && b < 0xE0) len = 2;
  if (len == 1) return 1;
  if (i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

// The last w:p of root to carry the body section properties: the last w:p
// child, else the last w:p descendant outside table cells and outside other
// paragraphs (text-box content).
std::optional<NodeId> sect_pr_target(const Dom& dom, NodeId root) {
  const auto& n = names();
  std::optional<NodeId> last;
  for (NodeId c : dom.children(root))
    if (dom.name_is(c, n.p)) last = c;
  if (last) return last;
  for (NodeId d : dom.descendants(root, n.p)) {
    bool nested = false;
    for (auto a = dom.parent(d); a && *a != root; a = dom.parent(*a)) {
      if (dom.name_is(*a, n.tc) || dom.name_is(*a, n.p) || dom.name_is(*a, n.txbx_content)) {
        nested = true;
        break;
      }
    }
    if (!nested) last = d;
  }
  return last;
}

// Moves the single body-level w:sectPr into the target paragraph's w:pPr, in
// schema order (before a w:pPrChange). A w:pPr that already holds section
// properties keeps them, and the body's stay where they are.
std::optional<AtomizeError> move_body_sect_pr(Dom& dom, NodeId root) {
  const auto& n = names();
  std::vector<NodeId> sects = dom.elements(root, n.sect_pr);
  if (sects.size() >= 2)
    return AtomizeError{AtomizeError::Kind::MultipleSectPr,
                        "INVALID_XML: Invalid document: multiple body-level sectPr"};
  if (sects.empty()) return std::nullopt;
  const auto target = sect_pr_target(dom, root);
  if (!target) return std::nullopt;
  auto ppr = dom.element(*target, n.p_pr);
  if (ppr && dom.element(*ppr, n.sect_pr)) return std::nullopt;
  if (!ppr) {
    ppr = dom.new_element(n.p_pr);
    dom.add_first(*target, *ppr);
  }
  const NodeId copy = dom.clone_subtree(sects.front());
  if (auto change = dom.element(*ppr, n.p_pr_change))
    dom.add_before_self(*change, copy);
  else
    dom.add(*ppr, copy);
  for (NodeId s : sects) dom.remove(s);
  return std::nullopt;
}

bool is_story_container(const Names& n, const XName& name) {
  return name == n.body || name == n.hdr || name == n.ftr || name == n.footnotes ||
         name == n.endnotes;
}

// What an atom takes from its ancestors alone: whether one of them is
// marked pre-deleted, and the first revision element among them (outermost
// first).
struct ChainFacts {
  bool predeleted = false;
  std::optional<NodeId> revision;
  // The status the revision element gives (Equal without one).
  CorrelationStatus status = CorrelationStatus::Equal;
};

// The status a revision element of this name gives; Equal for any other.
CorrelationStatus revision_status_of(const XName& rn) {
  const auto& n = names();
  if (rn == n.del) return CorrelationStatus::Deleted;
  if (rn == n.ins) return CorrelationStatus::Inserted;
  if (rn == n.move_from) return CorrelationStatus::MovedSource;
  if (rn == n.move_to) return CorrelationStatus::MovedDestination;
  return CorrelationStatus::Equal;
}

CorrelationStatus revision_status(const Dom& dom, std::optional<NodeId> revision) {
  return revision ? revision_status_of(dom.name_ref(*revision)) : CorrelationStatus::Equal;
}

// Reads what atoms take from the elements of one Dom: their pre-deleted
// marks and the statuses of revision elements. A Dom that never took the
// mark's name holds it on no element: then no element is read for it.
// Names are told apart once per distinct name.
class ChainReader {
 public:
  explicit ChainReader(const Dom& dom)
      : dom_(dom),
        mark_(dom.find_name(names().pre_delete)),
        revisions_(dom, [](const XName& name) { return static_cast<std::uint8_t>(revision_status_of(name)); }) {}
  bool predeleted(NodeId e) const {
    return mark_ && dom_.attribute(e, *mark_) == std::optional<std::string_view>("orig");
  }
  // The status e gives as a revision element; Equal when it is none.
  CorrelationStatus revision(NodeId e) { return static_cast<CorrelationStatus>(revisions_.of(e)); }

 private:
  const Dom& dom_;
  const XName* mark_;
  revision_processor::NameCodes revisions_;
};

// The facts of a chain one element longer: a pre-deleted mark on the element,
// or the element as the first revision element.
void extend_facts(ChainReader& reader, ChainFacts& f, NodeId a) {
  if (!f.predeleted && reader.predeleted(a)) f.predeleted = true;
  if (f.revision) return;
  if (const CorrelationStatus status = reader.revision(a); status != CorrelationStatus::Equal) {
    f.revision = a;
    f.status = status;
  }
}

ChainFacts chain_facts(const Dom& dom, std::span<const NodeId> ancestors) {
  ChainReader reader(dom);
  ChainFacts f;
  for (NodeId a : ancestors) extend_facts(reader, f, a);
  return f;
}

ChainFacts chain_facts(const Dom& dom, const AncestorList& ancestors) {
  if (!ancestors) return {};
  return chain_facts(dom, std::span<const NodeId>(*ancestors));
}

void push_atom_with(Dom& dom, NodeId content, const AncestorList& ancestors, const ChainFacts& facts,
                    const ChainReader& reader, std::vector<ComparisonUnitAtom>& atoms,
                    atoms::RecordSlabs* slabs = nullptr);
// A new shared list of ids followed by element, in slabs when given.
AncestorList chain_in(std::span<const NodeId> ids, NodeId element, atoms::RecordSlabs* slabs);
atoms::AtomHash content_hash(const Dom& dom, NodeId content, bool case_insensitive, bool conflate_spaces);
atoms::AtomHash predeleted_hash(const atoms::AtomHash& hash);

// The one-character text elements of a story's atoms. Atoms only read their
// content (production copies it), so one element serves every atom of the
// same character under the same element name.
class CharNodes {
 public:
  // The element of character ch under name, deleted when name is not w:t.
  NodeId get(Dom& dom, const XName& name, bool deleted, std::string_view ch) {
    if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 0x80)
      return ascii(dom, name, deleted, static_cast<unsigned char>(ch[0]));
    key_.assign(1, deleted ? 'd' : 't');
    key_.append(ch);
    if (const auto it = other_.find(key_); it != other_.end()) return it->second;
    return other_.emplace(key_, make(dom, name, ch)).first->second;
  }
  // The same for an ASCII character c.
  NodeId ascii(Dom& dom, const XName& name, bool deleted, unsigned char c) {
    Compact& slot = ascii_[deleted][c];
    if (!slot) slot = make(dom, name, std::string_view(reinterpret_cast<const char*>(&c), 1));
    return *slot;
  }
  // Appends one atom per character of a text element's text, each with the
  // element's chain and the facts the chain gives. Kept out of the walk,
  // and the characters other than ASCII ones with their elements made kept
  // out of the loop, so that the loop over characters holds its few values
  // in registers; the atoms are made in place from their fields.
  __attribute__((noinline)) void add_atoms(Dom& dom, const XName& name, bool deleted, std::string_view text,
                                           const AncestorList& chain, const ChainFacts& facts,
                                           std::vector<ComparisonUnitAtom>& atoms, atoms::RecordSlabs& slabs) {
    const atoms::Compact<NodeId> revision = facts.revision;
    const CorrelationStatus status = facts.status;
    const bool predeleted = facts.predeleted;
    const Compact* const row = ascii_[deleted];
    // The characters share one record of the chain, the atom's before it
    // when that holds the same chain.
    atoms::Shared<atoms::Lineage> lineage;
    if (!atoms.empty() && atoms.back().ancestors() == chain)
      lineage = atoms.back().lineage;
    else if (chain)
      lineage = atoms::Shared<atoms::Lineage>::make_in(slabs, chain, atoms::UnidList());
    for (std::size_t at = 0; at < text.size();) {
      const auto b = static_cast<unsigned char>(text[at]);
      NodeId content;
      if (b < 0x80 && row[b]) {
        content = *row[b];
        ++at;
      } else {
        const Step step = other(dom, name, deleted, text, at);
        content = step.content;
        at += step.length;
      }
      ComparisonUnitAtom& atom = atoms.emplace_back(content, status, predeleted, lineage);
      if (revision) [[unlikely]] atom.set_revision_element(revision);
    }
  }

 private:
  using Compact = atoms::Compact<NodeId>;
  // The element of the character at text[at] and the character's length.
  struct Step {
    NodeId content;
    std::size_t length;
  };
  __attribute__((noinline)) Step other(Dom& dom, const XName& name, bool deleted, std::string_view text,
                                       std::size_t at) {
    const std::string_view ch = text.substr(at, scalar_length(text, at));
    return {get(dom, name, deleted, ch), ch.size()};
  }
  static NodeId make(Dom& dom, const XName& name, std::string_view ch) {
    const NodeId content = dom.new_element(name);
    dom.add_text(content, ch);
    return content;
  }
  Compact ascii_[2][128];
  std::unordered_map<std::string, NodeId> other_;
  std::string key_;
};

// The explicit-stack walk behind recurse(). Tasks are either "enter this
// element" or "leave it" (pop the ancestor stack, and for a paragraph make
// its mark atom). With chars, text characters share their elements, and
// the chains and their records are made in slabs.
void walk(Dom& dom, NodeId start, std::vector<ComparisonUnitAtom>& atoms,
          const DuzAzizazuvSettings& settings, std::vector<NodeId>& ancestors, CharNodes* chars = nullptr,
          atoms::RecordSlabs* slabs = nullptr) {
  const auto& n = names();
  const auto& run_children = tables::ALLOWABLE_RUN_CHILDREN();
  const auto& throw_away = tables::ELEMENTS_TO_THROW_AWAY();
  enum class Op : std::uint8_t { Enter, Leave, LeaveParagraph };
  struct Task {
    Op op;
    NodeId node;
  };
  std::vector<Task> tasks;
  tasks.push_back({Op::Enter, start});

  auto push_children = [&](NodeId e, auto&& skip) {
    const auto kids = dom.children(e);
    for (std::size_t i = kids.size(); i-- > 0;) {
      const NodeId c = kids[i];
      const xmllinq::NodeData& data = dom.node(c);
      if (!data.is_element()) continue;
      // An element always has its name record, read in line.
      if (skip(*data.name_record())) continue;
      tasks.push_back({Op::Enter, c});
    }
  };
  auto no_skip = [](const XName&) { return false; };
  // The facts of a text element's chain: those of the open ancestors, made
  // level by level as text first needs them (known for the outermost
  // `known` open ancestors), and its own mark. A text element is no
  // revision element.
  ChainReader reader(dom);
  std::vector<ChainFacts> open_facts;
  std::size_t known = 0;
  auto open_chain_facts = [&] {
    if (open_facts.size() < ancestors.size()) open_facts.resize(ancestors.size());
    for (; known < ancestors.size(); ++known) {
      ChainFacts f = known ? open_facts[known - 1] : ChainFacts{};
      extend_facts(reader, f, ancestors[known]);
      open_facts[known] = f;
    }
    return ancestors.empty() ? ChainFacts{} : open_facts[ancestors.size() - 1];
  };
  auto text_facts = [&](NodeId e) {
    ChainFacts f = open_chain_facts();
    if (!f.predeleted && reader.predeleted(e)) f.predeleted = true;
    return f;
  };
  // The facts of the open ancestors followed by e.
  auto facts_with = [&](NodeId e) {
    ChainFacts f = open_chain_facts();
    extend_facts(reader, f, e);
    return f;
  };
  auto leave = [&] {
    ancestors.pop_back();
    if (known > ancestors.size()) known = ancestors.size();
  };
  auto whole = [&](NodeId e) {
    push_atom_with(dom, e, chain_in(ancestors, e, slabs), facts_with(e), reader, atoms, slabs);
  };
  // What an element is taken for, told once per distinct name; the tests run
  // in this order, so a name is taken for the first that holds. A simple
  // field is whole only when it holds no elements.
  enum Code : std::uint8_t { MORE, RUN, TEXT, STORY, NOTE, PARAGRAPH, WHOLE, FIELD };
  revision_processor::NameCodes codes(dom, [&](const XName& name) -> std::uint8_t {
    if (name == n.r) return RUN;
    if (name == n.t || name == n.del_text) return TEXT;
    if (is_story_container(n, name)) return STORY;
    if (name == n.footnote || name == n.endnote) return NOTE;
    if (name == n.p) return PARAGRAPH;
    if (name == n.alternate_content || name == n.pict) return WHOLE;
    if (run_children.contains(name) || name == n.object) return WHOLE;
    if (name == n.fld_simple) return FIELD;
    return MORE;
  });

  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    const NodeId e = task.node;
    if (task.op == Op::Leave) {
      leave();
      continue;
    }
    if (task.op == Op::LeaveParagraph) {
      leave();
      NodeId mark;
      if (auto ppr = dom.element(e, n.p_pr))
        mark = *ppr;
      else
        mark = dom.new_element(n.p_pr);
      push_atom_with(dom, mark, chain_in(ancestors, e, slabs), facts_with(e), reader, atoms, slabs);
      continue;
    }
    const xmllinq::NodeData& data = dom.node(e);
    if (!data.is_element()) continue;
    const XName& name = *data.name_record();
    const std::uint8_t code = codes.of_name(name);
    if (code == RUN) {
      ancestors.push_back(e);
      tasks.push_back({Op::Leave, e});
      push_children(e, [&](const XName& c) { return xmllinq::same_name(c, n.r_pr); });
    } else if (code == TEXT) {
      const xmllinq::ValueStr value = dom.value_str(e);
      const std::string_view text = value.view();
      if (text.empty()) continue;
      const AncestorList chain = chain_in(ancestors, e, slabs);
      const ChainFacts facts = text_facts(e);
      const bool deleted = name.local() != "t";
      if (chars && slabs) {
        // A shared character element has no attributes and is no paragraph
        // mark: the chain alone gives its status.
        chars->add_atoms(dom, name, deleted, text, chain, facts, atoms, *slabs);
        continue;
      }
      for (std::size_t at = 0; at < text.size();) {
        const std::string_view ch = text.substr(at, scalar_length(text, at));
        at += ch.size();
        const NodeId content = dom.new_element(name);
        dom.add_text(content, ch);
        push_atom_with(dom, content, chain, facts, reader, atoms, slabs);
      }
    } else if (code == STORY) {
      push_children(e, no_skip);
    } else if (code == NOTE) {
      ancestors.push_back(e);
      tasks.push_back({Op::Leave, e});
      push_children(e, no_skip);
    } else if (code == PARAGRAPH) {
      ancestors.push_back(e);
      tasks.push_back({Op::LeaveParagraph, e});
      push_children(e, [&](const XName& c) { return xmllinq::same_name(c, n.p_pr); });
    } else if (code == WHOLE || (code == FIELD && dom.elements(e).empty())) {
      whole(e);
    } else if (const auto* info = tables::recursion_info(name)) {
      ancestors.push_back(e);
      tasks.push_back({Op::Leave, e});
      if (info->skip_children) {
        const auto& skip = *info->skip_children;
        push_children(e, [&](const XName& c) {
          for (const auto& s : skip)
            if (xmllinq::same_name(s, c)) return true;
          return false;
        });
      } else {
        push_children(e, no_skip);
      }
    } else if (throw_away.contains(name)) {
      // ignored with everything inside it
    } else {
      ancestors.push_back(e);
      tasks.push_back({Op::Leave, e});
      push_children(e, no_skip);
    }
  }
}

std::string_view field_char_type(const Dom& dom, NodeId content) {
  const auto& n = names();
  if (!dom.name_is(content, n.fld_char)) return {};
  return dom.attribute(content, n.fld_char_type).value_or(std::string_view());
}

// Trims Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode_ws(std::string_view s) {
  auto ws_len_front = [](std::string_view v) -> std::size_t {
    if (v.empty()) return 0;
    const auto b = static_cast<unsigned char>(v[0]);
    if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
    if (v.size() >= 2 && b == 0xC2) {
      const auto c = static_cast<unsigned char>(v[1]);
      if (c == 0x85 || c == 0xA0) return 2;
    }
    if (v.size() >= 3) {
      const auto c1 = static_cast<unsigned char>(v[1]);
      const auto c2 = static_cast<unsigned char>(v[2]);
      const std::uint32_t cp = ((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
      if (b >= 0xE0 && b <= 0xEF &&
          (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000))
        return 3;
    }
    return 0;
  };
  while (std::size_t k = ws_len_front(s)) s.remove_prefix(k);
  // From the back: step over whole characters.
  for (;;) {
    if (s.empty()) break;
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           s.size() - start < 4)
      --start;
    const std::string_view last = s.substr(start);
    if (ws_len_front(last) == last.size())
      s.remove_suffix(last.size());
    else
      break;
  }
  return s;
}

}  // namespace

std::string AtomizeError::user_message() const {
  const char* context = kind == Kind::UnhandledContent ? "invalid content in comparer input"
                                                       : "invalid document: multiple body sectPr";
  return std::string(context) + ": \"" + message + "\"";
}

AncestorList chain_with(std::span<const NodeId> ids, NodeId element) { return chain_in(ids, element, nullptr); }

void push_atom(Dom& dom, NodeId content, const AncestorList& ancestors,
               std::vector<ComparisonUnitAtom>& atoms) {
  push_atom_with(dom, content, ancestors, chain_facts(dom, ancestors), ChainReader(dom), atoms);
}

namespace {

AncestorList chain_in(std::span<const NodeId> ids, NodeId element, atoms::RecordSlabs* slabs) {
  std::vector<NodeId> list;
  list.reserve(ids.size() + 1);
  list.assign(ids.begin(), ids.end());
  list.push_back(element);
  return slabs ? AncestorList::make_in(*slabs, std::move(list)) : AncestorList(std::move(list));
}

// The SHA-1 of a short content text, remembered: paragraph marks, tabs and
// breaks hash the same few texts over and over. The memory is bounded and
// per thread.
atoms::AtomHash digest_of(const std::string& input) {
  constexpr std::size_t MAX_TEXT = 256;
  constexpr std::size_t MAX_ENTRIES = 4096;
  if (input.size() > MAX_TEXT) return atoms::AtomHash::of(input);
  thread_local std::unordered_map<std::string, atoms::AtomHash> memo;
  if (const auto it = memo.find(input); it != memo.end()) return it->second;
  if (memo.size() >= MAX_ENTRIES) memo.clear();
  return memo.emplace(input, atoms::AtomHash::of(input)).first->second;
}

// Whether text may lie under node: false only when its subtree holds no
// text node (the transform of no text is none). A subtree nested deeper
// than the walk keeps is taken to hold some.
bool may_hold_text(const Dom& dom, NodeId node) {
  constexpr std::size_t DEPTH = 16;
  std::array<std::span<const NodeId>, DEPTH> stack;
  std::size_t depth = 0;
  stack[depth++] = dom.children(node);
  while (depth > 0) {
    std::span<const NodeId>& top = stack[depth - 1];
    if (top.empty()) {
      --depth;
      continue;
    }
    const xmllinq::NodeData& d = dom.node(top.front());
    top = top.subspan(1);
    if (d.is_text()) return true;
    if (d.is_container() && !d.children().empty()) {
      if (depth == DEPTH) return true;
      stack[depth++] = d.children();
    }
  }
  return false;
}

// The hash of an atom's content alone: its own marked hash, else the SHA-1
// of its name, transformed text and distinguishing attributes.
atoms::AtomHash content_hash(const Dom& dom, NodeId content, bool case_insensitive, bool conflate_spaces) {
  const auto& n = names();
  atoms::AtomHash hash;
  if (auto marked = dom.attribute(content, n.sha1_hash)) {
    if (is_hex40(*marked)) {
      for (std::size_t i = 0; i < 20; ++i)
        hash.bytes[i] =
            static_cast<std::uint8_t>(hex_val((*marked)[2 * i]) * 16 + hex_val((*marked)[2 * i + 1]));
    } else {
      hash = atoms::AtomHash::of(*marked);
    }
  } else {
    // The name is read once, in line from the slot's record.
    const XName* record = dom.node(content).name_record();
    const XName& name = record ? *record : dom.name_ref(content);
    std::string input(name.local());
    // Marks and breaks hold no text: their text is not gathered. A mark's
    // w:pPr can hold text nodes only as the white space that lays out its
    // XML, which is no content: the same mark written indented or not is
    // the same mark.
    if (!dom.name_is(content, n.p_pr) && may_hold_text(dom, content))
      input += preprocess::apply_text_transform(dom.value_str(content).view(), case_insensitive,
                                                conflate_spaces);
    if (name.local() == "fldChar") {
      if (auto v = dom.attribute(content, n.fld_char_type)) input += *v;
    } else if (dom.name_is(content, n.br)) {
      auto type = dom.attribute(content, n.type);
      if (type && *type != "textWrapping") {
        input += "|type=";
        input += *type;
      }
      auto clear = dom.attribute(content, n.clear);
      if (clear && *clear != "none") {
        input += "|clear=";
        input += *clear;
      }
    } else if (dom.name_is(content, n.sym)) {
      // The character and font of a symbol are what Word shows.
      if (auto c = dom.attribute(content, n.sym_char)) {
        input += "|char=";
        input += *c;
      }
      if (auto f = dom.attribute(content, n.sym_font)) {
        input += "|font=";
        input += *f;
      }
    }
    hash = digest_of(input);
  }
  return hash;
}

void push_atom_with(Dom& dom, NodeId content, const AncestorList& ancestors, const ChainFacts& facts,
                    const ChainReader& reader, std::vector<ComparisonUnitAtom>& atoms, atoms::RecordSlabs* slabs) {
  const auto& n = names();
  ComparisonUnitAtom atom;
  atom.content = content;
  // The atoms of one chain share one record of it.
  if (!atoms.empty() && atoms.back().ancestors() == ancestors)
    atom.lineage = atoms.back().lineage;
  else if (slabs && ancestors)
    atom.lineage = atoms::Shared<atoms::Lineage>::make_in(*slabs, ancestors, atoms::UnidList());
  else
    atom.set_ancestors(ancestors);
  atom.predeleted = facts.predeleted || reader.predeleted(content);

  if (dom.name_is(content, n.p_pr)) {
    for (NodeId rpr : dom.elements(content, n.r_pr)) {
      for (NodeId c : dom.elements(rpr)) {
        if (dom.name_is(c, n.del) || dom.name_is(c, n.ins)) {
          atom.set_revision_element(c);
          break;
        }
      }
      if (atom.revision_element()) break;
    }
  } else {
    atom.set_revision_element(facts.revision);
  }
  atom.status = revision_status(dom, atom.revision_element());
  atoms.push_back(std::move(atom));
}

atoms::AtomHash predeleted_hash(const atoms::AtomHash& hash) {
  return atoms::AtomHash::of("PREDEL|" + hash.to_hex_string());
}

}  // namespace

ContentHashes::ContentHashes(const Dom& dom, const DuzAzizazuvSettings& settings, std::size_t atom_count)
    : dom_(dom),
      case_insensitive_(settings.case_insensitive),
      conflate_spaces_(settings.conflate_spaces),
      seen_(std::min<std::size_t>(1024, std::bit_ceil(std::max<std::size_t>(atom_count, 1)))) {}

ContentHashes::Seen& ContentHashes::fill(Seen& slot, NodeId content) {
  const auto& n = names();
  const bool text = dom_.name_is(content, n.t) || dom_.name_is(content, n.del_text);
  Seen& held = text ? slot : apart_;
  held.node = content;
  // A mark without a marked hash hashes its name alone, the same for every
  // mark.
  if (!text && dom_.name_is(content, n.p_pr) && !dom_.attribute(content, n.sha1_hash)) {
    if (!bare_mark_) bare_mark_ = content_hash(dom_, content, case_insensitive_, conflate_spaces_);
    held.plain = *bare_mark_;
  } else {
    held.plain = content_hash(dom_, content, case_insensitive_, conflate_spaces_);
  }
  held.predeleted.reset();
  if (!fields_ && dom_.name_is(content, n.fld_char)) fields_ = true;
  return held;
}

const atoms::AtomHash& ContentHashes::predeleted(Seen& slot) {
  if (!slot.predeleted) slot.predeleted = predeleted_hash(slot.plain);
  return *slot.predeleted;
}

std::vector<atoms::AtomHash> atom_hashes(const Dom& dom, std::span<const ComparisonUnitAtom> atoms,
                                         const DuzAzizazuvSettings& settings) {
  std::vector<atoms::AtomHash> hashes;
  hashes.reserve(atoms.size());
  ContentHashes table(dom, settings, atoms.size());
  for (const ComparisonUnitAtom& atom : atoms) hashes.push_back(table.of(atom));
  // Only field characters start a field result.
  if (table.met_field_char()) salt_field_results(dom, atoms, hashes);
  salt_link_runs(dom, atoms, hashes);
  return hashes;
}

namespace {

// A URL's text with each escape of a byte that needs none (an unreserved
// character, a space, or a byte of a character beyond ASCII) read as the
// byte, and the digits of the others in capitals: "B%C3%A9atrice" and
// "Béatrice", "%5b" and "%5B", name one page, and programs write either.
std::string unescaped_url(std::string_view url) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      const int hi = hex(url[i + 1]), lo = hex(url[i + 2]);
      if (hi >= 0 && lo >= 0) {
        const unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
        if (b >= 0x80 || std::isalnum(b) || b == '-' || b == '.' || b == '_' || b == '~' || b == ' ') {
          out.push_back(static_cast<char>(b));
          i += 2;
          continue;
        }
        // The digits of an escape kept read in either case.
        constexpr std::string_view DIGITS = "0123456789ABCDEF";
        out.push_back('%');
        out.push_back(DIGITS[static_cast<std::size_t>(hi)]);
        out.push_back(DIGITS[static_cast<std::size_t>(lo)]);
        i += 2;
        continue;
      }
    }
    out.push_back(url[i]);
  }
  return out;
}

// An outside target as it reads: a URL of a host and no path leads where
// the same URL with the path "/" does ("http://host" and "http://host/"),
// and other programs write either; escapes that need not be are read as
// what they stand for.
void append_target(std::string& out, std::string_view written) {
  const std::string text = unescaped_url(written);
  const std::string_view target = text;
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || scheme == 0) {
    out += target;
    return;
  }
  for (const char c : target.substr(0, scheme))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      out += target;
      return;
    }
  const std::size_t host = scheme + 3;
  const std::size_t end = target.find_first_of("/?#", host);
  if (end != std::string_view::npos && target[end] == '/') {
    out += target;
    return;
  }
  const std::size_t cut = end == std::string_view::npos ? target.size() : end;
  out += target.substr(0, cut);
  out += '/';
  out += target.substr(cut);
}

// The stamp of what a link's relationship leads to ("id=external:...;"),
// each outside target as it reads.
void append_link_stamp(std::string& out, std::string_view stamp) {
  constexpr std::string_view EXTERNAL = "external:";
  while (!stamp.empty()) {
    const std::size_t semi = stamp.find(';');
    std::string_view item = stamp.substr(0, semi);
    if (const std::size_t eq = item.find('='); eq != std::string_view::npos) {
      out += item.substr(0, eq + 1);
      item.remove_prefix(eq + 1);
    }
    if (item.starts_with(EXTERNAL)) {
      out += EXTERNAL;
      append_target(out, item.substr(EXTERNAL.size()));
    } else {
      out += item;
    }
    out += ';';
    if (semi == std::string_view::npos) break;
    stamp.remove_prefix(semi + 1);
  }
}

// The words of a field instruction, split at white space outside double
// quotes, a quoted word without its quotes and escapes.
std::vector<std::string> instruction_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i >= text.size()) break;
    std::string word;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        word.push_back(text[i]);
      }
      ++i;
    } else {
      while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') word.push_back(text[i++]);
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Appends where one enclosing element leads when it is a link: a
// w:hyperlink, or a simple HYPERLINK field, which reads as the element of
// the same target would. An outside target of no fragment takes the
// anchor as its fragment, as either form may write it.
void append_link_reading(const Dom& dom, NodeId e, std::string& reading) {
  static const XName anchor_name = W::name("anchor");
  static const XName location_name = W::name("docLocation");
  static const XName instr_name = W::name("instr");
  static const XName id = XName::get("id", tables::ns_uri(tables::Ns::R));
  static const XName stamp = namespaces::PT::name("RelContent");
  std::optional<std::string> target;  // an outside target
  std::string rel, anchor, location;
  if (dom.name_is(e, W::hyperlink())) {
    if (const auto r = dom.attribute(e, id); r && !r->empty()) {
      const std::string_view s = dom.attribute(e, stamp).value_or("");
      if (s.starts_with("id=external:") && s.ends_with(';') && s.find(';') == s.size() - 1)
        target = std::string(s.substr(12, s.size() - 13));
      else
        append_link_stamp(rel, s);
    }
    anchor = std::string(dom.attribute(e, anchor_name).value_or(""));
    location = std::string(dom.attribute(e, location_name).value_or(""));
  } else if (dom.name_is(e, W::fld_simple())) {
    const auto words = instruction_words(dom.attribute(e, instr_name).value_or(""));
    if (words.empty() || !util::ascii::iequals(words[0], "HYPERLINK")) return;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.size() == 2 && w[0] == '\\') {
        const char sw = static_cast<char>(std::tolower(static_cast<unsigned char>(w[1])));
        if (sw == 'l' && i + 1 < words.size()) anchor = words[++i];
        else if ((sw == 'o' || sw == 't' || sw == '*') && i + 1 < words.size()) ++i;
      } else if (!target) {
        target = w;
      }
    }
  } else {
    return;
  }
  if (target && target->empty()) target.reset();
  if (target && !anchor.empty() && target->find('#') == std::string::npos) {
    *target += '#';
    *target += anchor;
    anchor.clear();
  }
  // A link that leads nowhere reads as no link.
  if (!target && rel.empty() && anchor.empty() && location.empty()) return;
  reading += "|link";
  if (target) {
    reading += "|rel=id=external:";
    append_target(reading, *target);
    reading += ';';
  } else if (!rel.empty()) {
    reading += "|rel=";
    reading += rel;
  }
  if (!anchor.empty()) reading += "|anchor=" + anchor;
  if (!location.empty()) reading += "|location=" + location;
}

}  // namespace

LinkReadings::LinkReadings(const Dom& dom)
    : dom_(dom),
      hyperlink_(W::hyperlink()),
      fld_simple_(W::fld_simple()),
      by_record_(!dom.has_twin_names()),
      hyperlink_record_(dom.find_name(hyperlink_)),
      fld_simple_record_(dom.find_name(fld_simple_)) {
  any_ = hyperlink_record_ != nullptr || fld_simple_record_ != nullptr;
}

std::uint32_t LinkReadings::place_of(NodeId link) {
  auto [slot, fresh] = readings_.try_emplace(link, NO_PLACE);
  if (!fresh) return slot->second;
  std::string reading;
  append_link_reading(dom_, link, reading);
  if (reading.empty()) return NO_PLACE;
  // Links to one place read alike: the digest is made once per reading.
  const auto [known, added] = place_by_reading_.try_emplace(std::move(reading), static_cast<std::uint32_t>(places_.size()));
  if (added) places_.push_back({atoms::AtomHash::of(known->first), static_cast<std::uint32_t>(places_.size() + 1)});
  slot->second = known->second;
  return slot->second;
}

const atoms::AtomHash* LinkReadings::read(const ComparisonUnitAtom& atom) {
  const auto& chain = atom.ancestors();
  last_ = chain.get();
  link_ = nullptr;
  if (last_ == nullptr) return nullptr;
  // A click goes where the innermost link that leads anywhere leads. Each
  // link element is read once: many runs sit under the same link. The
  // elements this chain shares with the one before keep their answers.
  const std::vector<NodeId>& elements = *chain;
  std::size_t same = 0;
  if (last_chain_) {
    const std::vector<NodeId>& before = *last_chain_;
    while (same < elements.size() && same < before.size() && elements[same] == before[same]) ++same;
  }
  last_chain_ = chain;
  inner_places_.resize(elements.size());
  for (std::size_t k = same; k < elements.size(); ++k) {
    const NodeId e = elements[k];
    std::uint32_t place = k ? inner_places_[k - 1] : NO_PLACE;
    if (is_link(e))
      if (const std::uint32_t own = place_of(e); own != NO_PLACE) place = own;
    inner_places_[k] = place;
  }
  if (!elements.empty() && inner_places_.back() != NO_PLACE) link_ = &places_[inner_places_.back()].digest;
  return link_;
}

std::size_t LinkReadings::SaltKeyHash::operator()(const SaltKey& k) const noexcept {
  std::uint64_t h = 0;
  std::memcpy(&h, k.hash.bytes.data(), sizeof h);
  return static_cast<std::size_t>(h ^ (reinterpret_cast<std::uintptr_t>(k.link) * 0x9E3779B97F4A7C15ull));
}

const atoms::AtomHash& LinkReadings::salt(const atoms::AtomHash& hash, const atoms::AtomHash& link) {
  auto [slot, fresh] = salts_.try_emplace(SaltKey{&link, hash});
  if (fresh) slot->second = salted(hash, link);
  return slot->second;
}

atoms::AtomHash LinkReadings::salted(const atoms::AtomHash& hash, const atoms::AtomHash& link) {
  std::array<char, 45> input{};
  std::memcpy(input.data(), "LINK|", 5);
  std::memcpy(input.data() + 5, link.bytes.data(), 20);
  std::memcpy(input.data() + 25, hash.bytes.data(), 20);
  return atoms::AtomHash::of(std::string_view(input.data(), input.size()));
}

void salt_link_runs(const Dom& dom, std::span<const ComparisonUnitAtom> atoms, std::vector<atoms::AtomHash>& hashes) {
  LinkReadings links(dom);
  if (!links.any()) return;
  for (std::size_t i = 0; i < atoms.size() && i < hashes.size(); ++i)
    if (const atoms::AtomHash* link = links.of(atoms[i])) hashes[i] = links.salt(hashes[i], *link);
}

void salt_field_results(const Dom& dom, std::span<const ComparisonUnitAtom> atoms,
                        std::vector<atoms::AtomHash>& hashes) {
  const auto& n = names();
  // A field's instruction is the instruction text met while it is open and
  // before its separator: one stretch [from, to) of all instruction text in
  // order, so each piece is stored once however deeply fields nest.
  struct Span {
    std::size_t from = 0;
    std::size_t to = 0;
    bool closed = false;
  };
  std::string all_text;
  std::vector<Span> spans;
  std::vector<std::size_t> open;
  std::vector<std::size_t> begin_index(atoms.size(), 0);
  auto close = [&](std::size_t f) {
    if (spans[f].closed) return;
    spans[f].to = all_text.size();
    spans[f].closed = true;
  };
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const NodeId c = atoms[i].content;
    const std::string_view type = field_char_type(dom, c);
    if (type == "begin") {
      begin_index[i] = spans.size();
      open.push_back(spans.size());
      spans.push_back({all_text.size(), 0, false});
    } else if (type == "separate") {
      if (!open.empty()) close(open.back());
    } else if (type == "end") {
      if (!open.empty()) {
        close(open.back());
        open.pop_back();
      }
    } else if (dom.name_is(c, n.instr_text) || dom.name_is(c, n.del_instr_text)) {
      if (!open.empty()) all_text += dom.value_str(c).view();
    }
  }
  if (spans.empty()) return;
  for (std::size_t f = 0; f < spans.size(); ++f) close(f);
  // Each atom inside fields is salted with the instructions of the fields
  // around it, written out in full while they are short. Past that the stack
  // is stood for by a digest chained level by level, and an instruction
  // longer than a short read by its length, head and tail: fields that never
  // end can make every instruction hold all later text, and the work per
  // field and per atom stays bounded. Equal stacks give equal salts.
  static constexpr std::size_t FULL_INSTRUCTION_BYTES = 256;
  static constexpr std::size_t FULL_SALT_BYTES = 1024;
  static constexpr std::size_t KEY_ENDS = 64;
  struct Level {
    std::string_view text;  // the trimmed instruction when short
    std::size_t written;    // bytes of the full salt up to this level
    atoms::AtomHash chain;
  };
  const std::string_view text_all(all_text);
  auto instruction = [&](std::size_t f) { return text_all.substr(spans[f].from, spans[f].to - spans[f].from); };
  std::vector<Level> stack;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const std::string_view type = field_char_type(dom, atoms[i].content);
    if (type == "begin") {
      const std::size_t f = begin_index[i];
      const std::string_view raw = instruction(f);
      const std::size_t below = stack.empty() ? 0 : stack.back().written;
      std::string link = stack.empty() ? std::string() : stack.back().chain.to_hex_string();
      std::size_t written = FULL_SALT_BYTES + 1;
      std::string_view text;
      if (raw.size() <= FULL_INSTRUCTION_BYTES) {
        text = trim_unicode_ws(raw);
        link += '|';
        link += text;
        written = below + 1 + text.size();
      } else {
        link += "|~" + std::to_string(raw.size()) + '|';
        link += raw.substr(0, KEY_ENDS);
        link += '|';
        link += raw.substr(raw.size() - KEY_ENDS);
      }
      stack.push_back({text, written, atoms::AtomHash::of(link)});
    }
    if (!stack.empty()) {
      std::string input = "FIELD";
      if (stack.back().written <= FULL_SALT_BYTES) {
        for (const Level& level : stack) {
          input += '|';
          input += level.text;
        }
      } else {
        input += "|#";
        input += stack.back().chain.to_hex_string();
      }
      input += '|';
      input += hashes[i].to_hex_string();
      hashes[i] = atoms::AtomHash::of(input);
    }
    if (type == "end" && !stack.empty()) stack.pop_back();
  }
}

void recurse(Dom& dom, NodeId element, std::vector<ComparisonUnitAtom>& atoms,
             const DuzAzizazuvSettings& settings, std::vector<NodeId>& ancestors) {
  walk(dom, element, atoms, settings, ancestors);
}

void recurse_children(Dom& dom, NodeId element, const std::optional<XName>& skip,
                      std::vector<ComparisonUnitAtom>& atoms,
                      const DuzAzizazuvSettings& settings, std::vector<NodeId>& ancestors) {
  for (NodeId c : dom.elements(element)) {
    if (skip && dom.name_is(c, *skip)) continue;
    walk(dom, c, atoms, settings, ancestors);
  }
}

void annotate_element_with_props(Dom& dom, NodeId element, std::vector<ComparisonUnitAtom>& atoms,
                                 const std::optional<std::vector<XName>>& skip,
                                 const DuzAzizazuvSettings& settings,
                                 std::vector<NodeId>& ancestors) {
  for (NodeId c : dom.elements(element)) {
    bool skipped = false;
    if (skip)
      for (const auto& s : *skip)
        if (dom.name_is(c, s)) skipped = true;
    if (!skipped) walk(dom, c, atoms, settings, ancestors);
  }
}

std::expected<std::vector<ComparisonUnitAtom>, AtomizeError> create_comparison_unit_atom_list(
    Dom& dom, NodeId root, const DuzAzizazuvSettings& settings) {
  // Content the comparison does not handle is found through the Dom's name
  // index before anything is changed.
  static const std::vector<XName> invalid = [] {
    std::vector<XName> out;
    for (const auto& spec : tables::INVALID_ELEMENTS_LIST) out.push_back(tables::to_xname(spec));
    return out;
  }();
  if (const auto found = dom.descendants_any(root, invalid); !found.empty())
    return std::unexpected(AtomizeError{AtomizeError::Kind::UnhandledContent,
                                        "Document contains " + std::string(dom.name_ref(found.front()).local())});
  const std::size_t bound = count_and_identify(dom, root);
  if (auto err = move_body_sect_pr(dom, root)) return std::unexpected(std::move(*err));
  std::vector<ComparisonUnitAtom> atoms;
  atoms.reserve(bound);
  util::pages::prepare_fresh(atoms.data(), atoms.capacity() * sizeof(ComparisonUnitAtom));
  std::vector<NodeId> ancestors;
  CharNodes chars;
  // The chains and their records of the story's atoms, taken in slabs.
  atoms::RecordSlabs slabs;
  walk(dom, root, atoms, settings, ancestors, &chars, &slabs);
  return atoms;
}

}  // namespace comparer::atomize
