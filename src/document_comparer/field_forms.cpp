// Fields written two ways, rewritten in the modified document's form
// before the comparison.
#include "document_comparer/field_forms.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "comparer/input/preprocess.h"
#include "namespaces.h"
#include "opc/package.h"
#include "revision_processor/nodes.h"

namespace document_comparer {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

std::vector<std::string> instruction_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    std::string word;
    if (text[i] == '"') {
      // A quoted argument keeps its spaces; a backslash takes the next
      // character as it is.
      word.push_back(text[i++]);
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) word.push_back(text[i++]);
        word.push_back(text[i++]);
      }
      if (i < text.size()) word.push_back(text[i++]);
    } else {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '"')
        word.push_back(text[i++]);
    }
    out.push_back(std::move(word));
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool is_switch(const std::string& w) { return w.size() >= 2 && w[0] == '\\' && w[1] != '\\'; }

// The instruction of each complex field under root, by its text, and of
// each simple field.
struct Instructions {
  // Complex fields: the text of each instruction, and for a field whose
  // instruction is one element, that element.
  std::vector<std::pair<std::string, std::optional<NodeId>>> complex;
  std::vector<std::pair<std::string, NodeId>> simple;
};

Instructions instructions_of(const Dom& dom, NodeId root) {
  static const XName fld_char_type = W::name("fldCharType");
  struct Open {
    std::string text;
    std::vector<NodeId> parts;
    bool separated = false;
  };
  Instructions out;
  // A tree that never took the name of a simple field or of a field
  // character holds no field: nothing is walked.
  if (dom.find_name(W::fld_simple()) == nullptr && dom.find_name(W::fld_char()) == nullptr) return out;
  std::vector<Open> open;
  const auto record = [&](const Open& f) {
    out.complex.emplace_back(f.text, f.parts.size() == 1 ? std::optional<NodeId>(f.parts[0]) : std::nullopt);
  };
  bool deep = false;
  revision_processor::for_each_descendant_element(dom, root, [&](NodeId e) {
    if (deep) return;
    const XName& n = dom.name_ref(e);
    if (n == W::fld_simple()) {
      out.simple.emplace_back(std::string(dom.attribute(e, W::name("instr")).value_or("")), e);
    } else if (n == W::fld_char()) {
      const std::string_view type = dom.attribute(e, fld_char_type).value_or("");
      if (type == "begin") {
        // Fields nest no deeper than a reader follows them.
        if (open.size() >= 64) {
          deep = true;
          return;
        }
        open.emplace_back();
      } else if (type == "separate" && !open.empty() && !open.back().separated) {
        open.back().separated = true;
        record(open.back());
      } else if (type == "end" && !open.empty()) {
        if (!open.back().separated) record(open.back());
        open.pop_back();
      }
    } else if (n == W::instr_text() && !open.empty() && !open.back().separated) {
      open.back().text += dom.value(e);
      open.back().parts.push_back(e);
    }
  });
  return out;
}

// A run of the properties props (none: no properties) holding child.
NodeId run_with(Dom& dom, std::optional<NodeId> props, NodeId child) {
  const NodeId r = dom.new_element(W::r());
  if (props) dom.add(r, dom.clone_subtree(*props));
  dom.add(r, child);
  return r;
}

NodeId fld_char(Dom& dom, std::string_view type) {
  const NodeId c = dom.new_element(W::fld_char());
  dom.set_attribute_value(c, W::name("fldCharType"), type);
  return c;
}

// The simple field written as its complex field's runs.
void spell_out(Dom& dom, NodeId simple, std::string_view instruction) {
  std::optional<NodeId> props;
  const auto kids = dom.nodes(simple);
  for (const NodeId k : kids) {
    if (!dom.is_element(k) || !dom.name_is(k, W::r())) continue;
    props = dom.element(k, W::r_pr());
    break;
  }
  std::vector<NodeId> runs;
  const NodeId begin = fld_char(dom, "begin");
  for (const char* a : {"fldLock", "dirty"})
    if (const auto v = dom.attribute(simple, W::name(a))) dom.set_attribute_value(begin, W::name(a), *v);
  runs.push_back(run_with(dom, props, begin));
  const NodeId instr = dom.new_element(W::instr_text());
  dom.set_attribute_value(instr, XName::get("space", xmllinq::XML_NS), "preserve");
  dom.add_text(instr, instruction);
  runs.push_back(run_with(dom, props, instr));
  bool result = false;
  for (const NodeId k : kids) result = result || dom.is_element(k);
  if (result) runs.push_back(run_with(dom, props, fld_char(dom, "separate")));
  for (const NodeId k : kids) {
    dom.remove(k);
    runs.push_back(k);
  }
  runs.push_back(run_with(dom, props, fld_char(dom, "end")));
  dom.replace_with(simple, runs);
}

// The runs of a complex field that one simple field can stand for: its
// begin, instruction, separator, result and end runs, all children of one
// parent, the result plain runs. Nothing for any other shape (a nested
// field, other content among its runs, a run of the field holding more
// than its field character or instruction).
struct ComplexRuns {
  std::vector<NodeId> runs;     // every run of the field, in order
  std::vector<NodeId> results;  // the result runs among them
  std::string instruction;
  NodeId begin;                 // the w:fldChar that begins it
};

// Whether run holds, besides its properties, only elements named name.
bool run_of_only(const Dom& dom, NodeId run, const XName& name) {
  bool any = false;
  for (const NodeId k : dom.elements(run)) {
    if (dom.name_is(k, W::r_pr())) continue;
    if (!dom.name_is(k, name)) return false;
    any = true;
  }
  return any;
}

std::optional<ComplexRuns> complex_runs(const Dom& dom, NodeId begin, bool proofing_marks = false) {
  static const XName fld_char_type = W::name("fldCharType");
  const auto run = dom.parent(begin);
  if (!run || !dom.name_is(*run, W::r()) || !run_of_only(dom, *run, W::fld_char()) ||
      dom.elements(*run, W::fld_char()).size() != 1 || !dom.parent(*run))
    return std::nullopt;
  ComplexRuns out{{*run}, {}, {}, begin};
  enum class At { Instruction, Result } at = At::Instruction;
  for (auto next = dom.next_element(*run); next; next = dom.next_element(*next)) {
    // Proofing marks among the result show nothing: they go with it.
    if (proofing_marks && at == At::Result && dom.name_is(*next, W::name("proofErr"))) {
      out.runs.push_back(*next);
      out.results.push_back(*next);
      continue;
    }
    if (!dom.name_is(*next, W::r())) return std::nullopt;
    out.runs.push_back(*next);
    if (const auto c = dom.element(*next, W::fld_char())) {
      if (!run_of_only(dom, *next, W::fld_char()) || dom.elements(*next, W::fld_char()).size() != 1)
        return std::nullopt;
      const std::string_view type = dom.attribute(*c, fld_char_type).value_or("");
      if (type == "end") return out;
      if (type != "separate" || at != At::Instruction) return std::nullopt;
      at = At::Result;
      continue;
    }
    if (at == At::Instruction) {
      // A run of nothing but its properties shows nothing among the code.
      if (dom.elements(*next).size() == dom.elements(*next, W::r_pr()).size()) continue;
      if (!run_of_only(dom, *next, W::instr_text())) return std::nullopt;
      for (const NodeId t : dom.elements(*next, W::instr_text())) out.instruction += dom.value(t);
      continue;
    }
    if (dom.element(*next, W::instr_text())) return std::nullopt;
    out.results.push_back(*next);
  }
  return std::nullopt;
}

// The complex fields under root that stand in no other field's instruction
// or result, in document order.
std::vector<ComplexRuns> outermost_fields(const Dom& dom, NodeId root, bool proofing_marks = false) {
  std::vector<ComplexRuns> fields;
  std::size_t depth = 0;
  for (const NodeId c : dom.descendants(root, W::fld_char())) {
    const std::string_view type = dom.attribute(c, W::name("fldCharType")).value_or("");
    if (type == "begin") {
      if (depth++ == 0)
        if (auto f = complex_runs(dom, c, proofing_marks)) fields.push_back(std::move(*f));
    } else if (type == "end" && depth > 0) {
      --depth;
    }
  }
  return fields;
}

// The complex field written as one simple field of the instruction,
// holding its result runs.
void fold_in(Dom& dom, const ComplexRuns& field, std::string_view instruction) {
  const NodeId simple = dom.new_element(W::fld_simple());
  dom.set_attribute_value(simple, W::name("instr"), instruction);
  for (const char* a : {"fldLock", "dirty"})
    if (const auto v = dom.attribute(field.begin, W::name(a))) dom.set_attribute_value(simple, W::name(a), *v);
  const NodeId first = field.runs.front();
  for (const NodeId r : field.runs)
    if (r != first) dom.remove(r);
  for (const NodeId r : field.results) dom.add(simple, r);
  dom.replace_with(first, {simple});
}

// Rewrites, under body_a, every complex field whose instruction b holds
// as a simple field (and not as a complex one) as that simple field, in
// b's spelling.
void fold_complex_fields(Dom& dom, NodeId body_a, const Instructions& b) {
  if (b.simple.empty()) return;
  std::set<std::string> b_complex_keys;
  std::map<std::string, std::string> b_spelling;
  for (const auto& [text, element] : b.complex) b_complex_keys.insert(field_instruction_key(text));
  for (const auto& [text, element] : b.simple) {
    const std::string key = field_instruction_key(text);
    if (!b_complex_keys.contains(key)) b_spelling.try_emplace(key, text);
  }
  if (b_spelling.empty()) return;
  const std::vector<ComplexRuns> fields = outermost_fields(dom, body_a);
  for (const ComplexRuns& f : fields) {
    const auto it = b_spelling.find(field_instruction_key(f.instruction));
    if (it != b_spelling.end()) fold_in(dom, f, it->second);
  }
}

// The reading of a link by which a hyperlink element and a HYPERLINK
// field are the same link: its target and anchor. A link's screen tip and
// target frame are not compared (as they are not between two link
// elements): another program writes a tip as a frame or leaves it out. A
// location in a target of no fragment reads as the target's fragment:
// "http://host/page" with the location "part" is "http://host/page#part".
// A web address of no path reads with the root path its scheme gives it:
// "http://host" is "http://host/". The exact key adds the tip and frame.
struct LinkKey {
  std::string loose;
  std::string exact;
};

LinkKey link_key(std::string_view target, std::string_view anchor, std::string_view tooltip,
             std::string_view frame) {
  std::string out(target);
  std::size_t scheme = 0;
  for (const std::string_view s : {std::string_view("http://"), std::string_view("https://")})
    if (out.size() > s.size() && upper(out.substr(0, s.size())) == upper(std::string(s))) scheme = s.size();
  if (scheme != 0) {
    const std::size_t end = out.find_first_of("/?#", scheme);
    if (end == std::string::npos) out.push_back('/');
    else if (out[end] != '/') out.insert(end, 1, '/');
  }
  if (!target.empty() && !anchor.empty() && target.find('#') == std::string_view::npos) {
    out += '#';
    out += anchor;
    anchor = {};
  }
  out.push_back('\x01');
  out += anchor;
  LinkKey key{out, out};
  for (const std::string_view part : {tooltip, frame}) {
    key.exact.push_back('\x01');
    key.exact += part;
  }
  return key;
}

// Links of one body by their keys. A loose key that two links of other
// screen tips or frames share tells them apart no more: those links are
// looked up by their exact keys (the two links of a page's "Expand all"
// and "Collapse all" buttons lead to the same place).
template <class T>
class LinkIndex {
 public:
  void add(const LinkKey& key, const T& value) {
    exact_.try_emplace(key.exact, value);
    const auto [it, added] = loose_.try_emplace(key.loose, Entry{key.exact, value});
    if (!added && it->second.exact != key.exact) it->second.ambiguous = true;
  }
  // Takes out the links of the key (by its exact key where its loose
  // key is shared).
  void erase(const LinkKey& key) {
    const auto it = loose_.find(key.loose);
    if (it == loose_.end()) return;
    if (!it->second.ambiguous) {
      loose_.erase(it);
      return;
    }
    exact_.erase(key.exact);
  }
  const T* find(const LinkKey& key) const {
    const auto it = loose_.find(key.loose);
    if (it == loose_.end()) return nullptr;
    if (!it->second.ambiguous) return &it->second.value;
    const auto e = exact_.find(key.exact);
    return e == exact_.end() ? nullptr : &e->second;
  }
  bool empty() const { return loose_.empty(); }

 private:
  struct Entry {
    std::string exact;
    T value;
    bool ambiguous = false;
  };
  std::map<std::string, Entry> loose_;
  std::map<std::string, T> exact_;
};

// A quoted argument without its quotes and escapes.
std::string unquoted(std::string_view word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size()) ++i;
    out.push_back(word[i]);
  }
  return out;
}

// The link key of a HYPERLINK field's instruction; nothing for another
// field or a switch the hyperlink element has no attribute for.
std::optional<LinkKey> hyperlink_field_key(std::string_view instruction) {
  const std::vector<std::string> words = instruction_words(instruction);
  if (words.empty() || upper(words[0]) != "HYPERLINK") return std::nullopt;
  std::string target, anchor, tooltip, frame;
  bool have_target = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!is_switch(w)) {
      if (have_target) return std::nullopt;
      target = unquoted(w);
      have_target = true;
      continue;
    }
    const std::string s = upper(w);
    // The comparison writes \h on the fields it makes of inserted links;
    // it asks for nothing a hyperlink element does not do.
    if (s == "\\H") continue;
    if (s == "\\*" && i + 1 < words.size()) {
      const std::string f = upper(words[++i]);
      if (f != "MERGEFORMAT" && f != "CHARFORMAT") return std::nullopt;
      continue;
    }
    std::string* into = s == "\\L" ? &anchor : s == "\\O" ? &tooltip : s == "\\T" ? &frame : nullptr;
    if (!into || i + 1 >= words.size() || is_switch(words[i + 1])) return std::nullopt;
    *into = unquoted(words[++i]);
  }
  return link_key(target, anchor, tooltip, frame);
}

const XName& relationship_id() {
  static const XName name =
      XName::get("id", "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
  return name;
}

// The link key of a hyperlink element; nothing when its relationship
// cannot be read.
std::optional<LinkKey> hyperlink_element_key(const Dom& dom, NodeId link, const LinkTargets& links) {
  std::string target;
  if (const auto id = dom.attribute(link, relationship_id())) {
    if (!links) return std::nullopt;
    const auto t = links(*id);
    if (!t) return std::nullopt;
    target = *t;
  }
  const auto attr = [&](const char* name) { return dom.attribute(link, W::name(name)).value_or(""); };
  if (target.empty() && attr("anchor").empty()) return std::nullopt;
  return link_key(target, attr("anchor"), attr("tooltip"), attr("tgtFrame"));
}

// The first run of a link that holds runs and, among them, only marks
// that show nothing (proofing marks, bookmark edges); nothing for a link
// of no run or of other content.
std::optional<NodeId> runs_and_marks_only(const Dom& dom, NodeId link) {
  static const XName proof_err = W::name("proofErr");
  std::optional<NodeId> first;
  for (const NodeId k : dom.elements(link)) {
    if (dom.name_is(k, W::r())) {
      if (!first) first = k;
    } else if (!dom.name_is(k, proof_err) && !dom.name_is(k, W::bookmark_start()) &&
               !dom.name_is(k, W::bookmark_end())) {
      return std::nullopt;
    }
  }
  return first;
}

// The links under root in document order, each a hyperlink element or a
// HYPERLINK field, with the text it shows (its nested links' included).
struct LinkShown {
  LinkKey key;
  std::string text;
  std::optional<NodeId> element;  // the hyperlink element; none for a field
};

std::vector<LinkShown> links_shown(const Dom& dom, NodeId root, const LinkTargets& links) {
  static const XName fld_char_type = W::name("fldCharType");
  struct Field {
    std::string instruction;
    bool separated = false;
    std::optional<std::size_t> slot;  // its place in out, for a link
  };
  struct Element {
    std::size_t depth;
    std::size_t slot;
  };
  std::vector<LinkShown> out;
  std::vector<std::size_t> showing;  // the links open where a text stands
  std::vector<Field> fields;
  std::vector<Element> elements;
  bool deep = false;
  const auto depth_of = [&](NodeId e) {
    std::size_t d = 0;
    for (auto up = dom.parent(e); up; up = dom.parent(*up)) ++d;
    return d;
  };
  const auto stop_showing = [&](std::size_t slot) { std::erase(showing, slot); };
  revision_processor::for_each_descendant_element(dom, root, [&](NodeId e) {
    if (deep) return;
    const XName& n = dom.name_ref(e);
    if (!elements.empty()) {
      const std::size_t d = depth_of(e);
      while (!elements.empty() && elements.back().depth >= d) {
        stop_showing(elements.back().slot);
        elements.pop_back();
      }
    }
    if (n == W::hyperlink()) {
      if (const auto key = hyperlink_element_key(dom, e, links)) {
        // Links nest no deeper than fields are followed.
        if (elements.size() >= 64) {
          deep = true;
          return;
        }
        elements.push_back(Element{depth_of(e), out.size()});
        showing.push_back(out.size());
        out.push_back(LinkShown{*key, {}, e});
      }
    } else if (n == W::fld_char()) {
      const std::string_view type = dom.attribute(e, fld_char_type).value_or("");
      if (type == "begin") {
        if (fields.size() >= 64) {
          deep = true;
          return;
        }
        fields.emplace_back();
      } else if (type == "separate" && !fields.empty() && !fields.back().separated) {
        Field& f = fields.back();
        f.separated = true;
        if (const auto key = hyperlink_field_key(f.instruction)) {
          f.slot = out.size();
          showing.push_back(out.size());
          out.push_back(LinkShown{*key, {}, std::nullopt});
        }
      } else if (type == "end" && !fields.empty()) {
        if (fields.back().slot) stop_showing(*fields.back().slot);
        fields.pop_back();
      }
    } else if (n == W::instr_text()) {
      if (!fields.empty() && !fields.back().separated) fields.back().instruction += dom.value(e);
    } else if (n == W::t()) {
      for (const std::size_t slot : showing) out[slot].text += dom.value(e);
    }
  });
  if (deep) return {};
  return out;
}

// Rewrites, under body_a, every hyperlink element of runs whose link
// body_b holds as a HYPERLINK field as that field, in body_b's spelling.
// Where body_b holds the link as a hyperlink element too, the links of
// that place pair in order where both bodies show the same texts in the
// same order: an element whose counterpart is a field is rewritten.
// Otherwise only an element showing the text of one of body_b's fields of
// that place, and of none of its elements, is (its counterpart can only
// be the field).
void links_as_fields(Dom& dom, NodeId body_a, NodeId body_b, const Instructions& b, const LinkTargets& links_a,
                     const LinkTargets& links_b) {
  LinkIndex<std::string> b_fields;
  for (const auto& [text, element] : b.complex)
    if (const auto key = hyperlink_field_key(text)) b_fields.add(*key, text);
  if (b_fields.empty()) return;
  // The links of a place body_b holds both ways, by the field's entry.
  std::map<const std::string*, std::vector<const LinkShown*>> held_both;
  for (const NodeId link : dom.descendants(body_b, W::hyperlink()))
    if (const auto key = hyperlink_element_key(dom, link, links_b))
      if (const std::string* entry = b_fields.find(*key)) held_both.try_emplace(entry);
  // The elements of those places under body_a that become fields.
  std::set<NodeId> paired;
  std::vector<LinkShown> shown_a, shown_b;
  if (!held_both.empty()) {
    shown_a = links_shown(dom, body_a, links_a);
    shown_b = links_shown(dom, body_b, links_b);
    std::map<const std::string*, std::vector<const LinkShown*>> of_a;
    for (const LinkShown& l : shown_b)
      if (const auto it = held_both.find(b_fields.find(l.key)); it != held_both.end()) it->second.push_back(&l);
    for (const LinkShown& l : shown_a)
      if (const std::string* entry = b_fields.find(l.key); held_both.contains(entry)) of_a[entry].push_back(&l);
    for (const auto& [entry, in_b] : held_both) {
      const std::vector<const LinkShown*>& in_a = of_a[entry];
      const bool in_order = in_a.size() == in_b.size() &&
                            std::equal(in_a.begin(), in_a.end(), in_b.begin(),
                                       [](const LinkShown* x, const LinkShown* y) { return x->text == y->text; });
      std::set<std::string> field_texts, element_texts;
      for (const LinkShown* l : in_b) (l->element ? element_texts : field_texts).insert(l->text);
      for (std::size_t i = 0; i < in_a.size(); ++i) {
        if (!in_a[i]->element) continue;
        if (in_order ? !in_b[i]->element
                     : field_texts.contains(in_a[i]->text) && !element_texts.contains(in_a[i]->text))
          paired.insert(*in_a[i]->element);
      }
    }
  }
  // Innermost links first: a link nested in another is a field of runs
  // by the time the link holding it is looked at.
  const std::vector<NodeId> links = dom.descendants(body_a, W::hyperlink());
  for (auto at = links.rbegin(); at != links.rend(); ++at) {
    const NodeId link = *at;
    const auto key = hyperlink_element_key(dom, link, links_a);
    if (!key || !dom.parent(link)) continue;
    const std::string* spelling = b_fields.find(*key);
    if (!spelling) continue;
    if (held_both.contains(spelling) && !paired.contains(link)) continue;
    const std::optional<NodeId> first_run = runs_and_marks_only(dom, link);
    if (!first_run) continue;
    const std::optional<NodeId> props = dom.element(*first_run, W::r_pr());
    std::vector<NodeId> runs;
    runs.push_back(run_with(dom, props, fld_char(dom, "begin")));
    const NodeId instr = dom.new_element(W::instr_text());
    dom.set_attribute_value(instr, XName::get("space", xmllinq::XML_NS), "preserve");
    dom.add_text(instr, *spelling);
    runs.push_back(run_with(dom, props, instr));
    runs.push_back(run_with(dom, props, fld_char(dom, "separate")));
    for (const NodeId k : dom.nodes(link)) {
      dom.remove(k);
      if (dom.is_element(k)) runs.push_back(k);
    }
    runs.push_back(run_with(dom, props, fld_char(dom, "end")));
    dom.replace_with(link, runs);
  }
}

// The complex fields under root by whether they hold a result: the
// instruction keys of those whose separator the end follows with nothing
// shown between (empty), of those with no separator (unseparated), and the
// end characters of the latter (ends, by key).
struct Results {
  std::set<std::string> empty, unseparated;
  std::vector<std::pair<std::string, NodeId>> ends;
};

Results results_of(const Dom& dom, NodeId root) {
  static const XName fld_char_type = W::name("fldCharType");
  struct Open {
    std::string text;
    bool separated = false;
    bool shown = false;
  };
  Results out;
  if (dom.find_name(W::fld_char()) == nullptr) return out;
  std::vector<Open> open;
  bool deep = false;
  revision_processor::for_each_descendant_element(dom, root, [&](NodeId e) {
    if (deep) return;
    const XName& n = dom.name_ref(e);
    if (n == W::fld_char()) {
      const std::string_view type = dom.attribute(e, fld_char_type).value_or("");
      if (type == "begin") {
        // A field in the result of another shows in it.
        if (!open.empty() && open.back().separated) open.back().shown = true;
        if (open.size() >= 64) {
          deep = true;
          return;
        }
        open.emplace_back();
      } else if (type == "separate" && !open.empty()) {
        open.back().separated = true;
      } else if (type == "end" && !open.empty()) {
        const Open& f = open.back();
        const std::string key = field_instruction_key(f.text);
        if (!f.separated) {
          out.unseparated.insert(key);
          out.ends.emplace_back(key, e);
        } else if (!f.shown) {
          out.empty.insert(key);
        }
        open.pop_back();
      }
    } else if (n == W::instr_text()) {
      if (!open.empty() && !open.back().separated) open.back().text += dom.value(e);
    } else if (n.ns() == W::URI && !open.empty() && open.back().separated) {
      const std::string_view l = n.local();
      if (l != "r" && l != "rPr" && l != "proofErr" && l != "bookmarkStart" && l != "bookmarkEnd" &&
          !dom.name_is(*dom.parent(e), W::r_pr()))
        open.back().shown = true;
    }
  });
  return out;
}

// Writes, under body_a, a separator before the end of every field of no
// separator whose instruction b holds as a field of a separator and an
// empty result (and not as one of no separator): no result shows either
// way.
void separate_empty_results(Dom& dom, NodeId body_a, NodeId body_b) {
  const Results b = results_of(dom, body_b);
  if (b.empty.empty()) return;
  for (const auto& [key, end] : results_of(dom, body_a).ends) {
    if (!b.empty.contains(key) || b.unseparated.contains(key)) continue;
    // Only an end standing in a run of its own: the separator goes just
    // before it, after all the field's instruction.
    const auto run = dom.parent(end);
    if (!run || !dom.name_is(*run, W::r()) || !dom.parent(*run)) continue;
    std::size_t held = 0;
    for (const NodeId k : dom.elements(*run)) held += dom.name_is(k, W::r_pr()) ? 0 : 1;
    if (held != 1) continue;
    dom.add_before_self(*run, run_with(dom, dom.element(*run, W::r_pr()), fld_char(dom, "separate")));
  }
}

}  // namespace

std::string field_instruction_key(std::string_view instruction) {
  const std::vector<std::string> words = instruction_words(instruction);
  // A quoted argument reads as what its quotes hold, escapes taken: a
  // backslash before a space stands for the space.
  const auto argument = [](const std::string& word) {
    return word.starts_with('"') ? "\"" + unquoted(word) + "\"" : word;
  };
  std::string head;
  std::vector<std::string> switches;
  std::size_t i = 0;
  for (; i < words.size() && !is_switch(words[i]); ++i) {
    if (!head.empty()) head.push_back(' ');
    head += i == 0 ? upper(words[i]) : argument(words[i]);
  }
  while (i < words.size()) {
    std::string group = words[i++];
    if (i < words.size() && !is_switch(words[i])) group += " " + argument(words[i++]);
    const std::string u = upper(group);
    if (u == "\\* MERGEFORMAT" || u == "\\* CHARFORMAT") continue;
    // A link's empty screen tip shows what none shows.
    if (u == "\\O \"\"" && head.starts_with("HYPERLINK") && (head.size() == 9 || head[9] == ' ')) continue;
    switches.push_back(std::move(group));
  }
  std::sort(switches.begin(), switches.end());
  for (const auto& s : switches) head += " " + s;
  return head;
}

namespace {

// Rewrites, under body_a, every HYPERLINK field (standing in no other
// field, of plain result runs and proofing marks, in a paragraph) whose link body_b holds as a
// hyperlink element (and not as a HYPERLINK field) as that element, with
// body_b's attributes, holding the field's result runs. Without links_b
// only elements of no relationship (links to a place in the document) are
// looked at; with it only those of one, read by links_b.
void fields_as_links(Dom& dom, NodeId body_a, NodeId body_b, const Instructions& b, const LinkTargets& links_b) {
  LinkIndex<NodeId> b_links;
  for (const NodeId link : dom.descendants(body_b, W::hyperlink()))
    if (dom.attribute(link, relationship_id()).has_value() == static_cast<bool>(links_b))
      if (const auto key = hyperlink_element_key(dom, link, links_b)) b_links.add(*key, link);
  if (b_links.empty()) return;
  for (const auto& [text, element] : b.complex)
    if (const auto key = hyperlink_field_key(text)) b_links.erase(*key);
  if (b_links.empty()) return;
  const std::vector<ComplexRuns> fields = outermost_fields(dom, body_a, true);
  const std::string_view w_ns = W::name("anchor").ns();
  const std::string_view r_ns = relationship_id().ns();
  const XName& stamp = namespaces::PT::name("RelContent");
  for (const ComplexRuns& f : fields) {
    const auto key = hyperlink_field_key(f.instruction);
    if (!key) continue;
    const NodeId* b_link = b_links.find(*key);
    const auto parent = dom.parent(f.runs.front());
    if (!b_link || !parent || !dom.name_is(*parent, W::p())) continue;
    const NodeId link = dom.new_element(W::hyperlink());
    for (const auto& attr : dom.attrs(*b_link))
      if (attr.name().ns() == w_ns || attr.name().ns() == r_ns || attr.name() == stamp)
        dom.set_attribute_value(link, attr.name(), attr.value());
    const NodeId first = f.runs.front();
    for (const NodeId r : f.runs)
      if (r != first) dom.remove(r);
    for (const NodeId r : f.results) dom.add(link, r);
    dom.replace_with(first, {link});
  }
}

}  // namespace

void align_link_fields(Dom& dom, NodeId body_a, NodeId body_b, const LinkTargets& links_b) {
  if (!links_b) return;
  fields_as_links(dom, body_a, body_b, instructions_of(dom, body_b), links_b);
}

void stamp_link_targets(Dom& dom, NodeId root, const opc::PartFs& package, std::string_view part) {
  std::vector<NodeId> links;
  for (const NodeId link : dom.descendants(root, W::hyperlink()))
    if (dom.attribute(link, relationship_id())) links.push_back(link);
  if (links.empty()) return;
  const comparer::preprocess::RelResolver resolve = comparer::preprocess::package_rel_resolver(package, part);
  const XName& stamp = namespaces::PT::name("RelContent");
  for (const NodeId link : links) {
    const std::string id(*dom.attribute(link, relationship_id()));
    if (const auto leads = resolve(id)) dom.set_attribute_value(link, stamp, "id=" + *leads + ";");
  }
}

LinkTargets link_targets(const opc::PartRels* rels) {
  if (!rels) return {};
  return [rels](std::string_view id) -> std::optional<std::string> {
    for (const opc::Rel& r : rels->rels)
      if (r.id == id) return r.target;
    return std::nullopt;
  };
}

void align_field_forms(Dom& dom, NodeId body_a, NodeId body_b, const LinkTargets& links_a,
                       const LinkTargets& links_b) {
  separate_empty_results(dom, body_a, body_b);
  const Instructions b = instructions_of(dom, body_b);
  fold_complex_fields(dom, body_a, b);
  fields_as_links(dom, body_a, body_b, b, {});
  if (b.complex.empty()) return;
  links_as_fields(dom, body_a, body_b, b, links_a, links_b);
  std::set<std::string> b_texts, b_simple_keys;
  std::map<std::string, std::string> b_spelling;
  for (const auto& [text, element] : b.complex) {
    b_texts.insert(text);
    b_spelling.try_emplace(field_instruction_key(text), text);
  }
  for (const auto& [text, element] : b.simple) b_simple_keys.insert(field_instruction_key(text));
  const Instructions a = instructions_of(dom, body_a);
  bool spelt_out = false;
  for (const auto& [text, element] : a.simple) {
    const std::string key = field_instruction_key(text);
    if (b_simple_keys.contains(key)) continue;
    const auto it = b_spelling.find(key);
    if (it == b_spelling.end()) continue;
    // Only a simple field of runs is written out; one holding other
    // content (a nested field, a hyperlink) stays as it is.
    bool runs_only = true;
    for (const NodeId k : dom.elements(element)) runs_only = runs_only && dom.name_is(k, W::r());
    if (runs_only && dom.parent(element)) {
      spell_out(dom, element, it->second);
      spelt_out = true;
    }
  }
  // A simple field of no result is written out with no separator: it takes
  // one where body_b writes its field so.
  if (spelt_out) separate_empty_results(dom, body_a, body_b);
  for (const auto& [text, element] : a.complex) {
    if (!element || b_texts.contains(text)) continue;
    const auto it = b_spelling.find(field_instruction_key(text));
    if (it == b_spelling.end()) continue;
    const auto kids = dom.nodes(*element);
    for (const NodeId k : kids) dom.remove(k);
    dom.add_text(*element, it->second);
  }
}

}  // namespace document_comparer
