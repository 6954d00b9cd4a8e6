// The tree arena: copy-on-attach, detaching, navigation, names, attributes,
// text values and the misuse messages.
#include "xmllinq/dom.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "util/stop.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

XName n(std::string_view local) { return XName::get(local, "urn:t"); }

std::string ser(const Dom& dom, NodeId id) { return xmllinq::serialize::serialize_element(dom, id); }

template <typename F>
std::string stop_message(F&& f) {
  try {
    f();
  } catch (const util::stop::InternalStop& e) {
    return e.what();
  }
  return "<no stop>";
}

TEST(Dom, NodeIdDebugAndHash) {
  std::ostringstream os;
  os << NodeId{7};
  EXPECT_EQ(os.str(), "NodeId(7)");
  EXPECT_EQ(xmllinq::to_string(NodeId{12}), "NodeId(12)");
  EXPECT_EQ(std::hash<NodeId>()(NodeId{3}), std::hash<NodeId>()(NodeId{3}));
}

TEST(Dom, CopyOnAttach) {
  Dom dom;
  NodeId p1 = dom.new_element(n("p1"));
  NodeId p2 = dom.new_element(n("p2"));
  NodeId c = dom.new_element(n("c"));
  dom.add_text(c, "x");
  dom.add(p1, c);
  EXPECT_EQ(dom.parent(c), p1);
  std::size_t before = dom.size();
  dom.add(p2, c);
  // A copy with fresh ids (the next free slots, in document order).
  NodeId copy = dom.child_at(p2, 0);
  EXPECT_EQ(copy.index, before);
  EXPECT_EQ(dom.child_at(copy, 0).index, before + 1);
  EXPECT_EQ(dom.parent(c), p1);
  EXPECT_EQ(dom.children(p1).size(), 1u);
  EXPECT_EQ(ser(dom, p2), "<ns0:p2 xmlns:ns0=\"urn:t\"><ns0:c>x</ns0:c></ns0:p2>");
  // Twice with the same detached node: itself, then a copy.
  NodeId d = dom.new_element(n("d"));
  dom.add(p1, d);
  dom.add(p1, d);
  EXPECT_EQ(dom.child_at(p1, 1), d);
  EXPECT_NE(dom.child_at(p1, 2), d);
  // Detach then attach moves the node itself.
  dom.remove(c);
  EXPECT_FALSE(dom.parent(c));
  dom.add(p2, c);
  EXPECT_EQ(dom.child_at(p2, 1), c);
  EXPECT_EQ(dom.value(c), "x");
}

TEST(Dom, ReplaceWith) {
  Dom dom;
  NodeId p = dom.new_element(n("p"));
  NodeId a = dom.new_element(n("a"));
  NodeId b = dom.new_element(n("b"));
  NodeId x = dom.new_element(n("x"));
  dom.add(p, a);
  dom.add(p, b);
  // A list holding the node itself puts a copy of it in its place.
  dom.replace_with(a, {a});
  EXPECT_FALSE(dom.parent(a));
  ASSERT_EQ(dom.children(p).size(), 2u);
  EXPECT_NE(dom.child_at(p, 0), a);
  EXPECT_TRUE(dom.name_is(dom.child_at(p, 0), n("a")));
  // [x, x] with x detached: x, then a copy of x.
  dom.replace_with(b, {x, x});
  ASSERT_EQ(dom.children(p).size(), 3u);
  EXPECT_EQ(dom.child_at(p, 1), x);
  EXPECT_NE(dom.child_at(p, 2), x);
  EXPECT_TRUE(dom.name_is(dom.child_at(p, 2), n("x")));
  // An empty list only detaches.
  dom.replace_with(x, std::span<const NodeId>());
  EXPECT_EQ(dom.children(p).size(), 2u);
  EXPECT_FALSE(dom.parent(x));
}

TEST(Dom, MisuseMessages) {
  Dom dom;
  NodeId e = dom.new_element(n("e"));
  NodeId t = dom.new_text("t");
  NodeId x = dom.new_element(n("x"));
  NodeId d = dom.new_element(n("d"));
  dom.add(x, d);
  EXPECT_EQ(stop_message([&] { dom.add(t, e); }), "cannot attach a node to a non-container parent NodeId(1)");
  EXPECT_EQ(stop_message([&] { dom.add(e, e); }), "cannot attach a node to itself");
  EXPECT_EQ(stop_message([&] { dom.add(d, x); }), "cannot attach an ancestor beneath its own descendant");
  EXPECT_EQ(stop_message([&] { dom.add_after_self(e, t); }), "No parent for AddAfterSelf");
  EXPECT_EQ(stop_message([&] { dom.add_before_self(e, t); }), "No parent for AddBeforeSelf");
  EXPECT_EQ(stop_message([&] { dom.replace_with(e, {t}); }), "No parent for ReplaceWith");
  EXPECT_NE(stop_message([&] { dom.child_at(x, 1); }), "<no stop>");
  EXPECT_NE(stop_message([&] { dom.node(NodeId{999}); }), "<no stop>");
  // Attached elsewhere, the same call attaches a copy of x below d.
  NodeId holder = dom.new_element(n("h"));
  dom.add(holder, x);
  dom.add(d, x);
  EXPECT_EQ(dom.children(d).size(), 1u);
}

TEST(Dom, Navigation) {
  Dom dom;
  NodeId a = dom.new_element(n("a"));
  NodeId b = dom.new_element(n("b"));
  NodeId c = dom.new_element(n("c"));
  NodeId d = dom.new_element(n("d"));
  dom.add(a, b);
  dom.add(a, c);
  dom.add(b, d);
  NodeId t = dom.new_text("t");
  dom.add(d, t);
  EXPECT_EQ(dom.descendants(a), (std::vector<NodeId>{b, d, c}));
  EXPECT_EQ(dom.descendants(a, n("c")), (std::vector<NodeId>{c}));
  EXPECT_EQ(dom.descendants_and_self(a), (std::vector<NodeId>{a, b, d, c}));
  EXPECT_EQ(dom.descendants_and_self(a, std::optional<XName>(n("d"))), (std::vector<NodeId>{d}));
  EXPECT_EQ(dom.ancestors(t), (std::vector<NodeId>{d, b, a}));
  EXPECT_EQ(dom.ancestors(t, n("b")), (std::vector<NodeId>{b}));
  EXPECT_TRUE(dom.ancestors_and_self(t).empty());
  EXPECT_EQ(dom.ancestors_and_self(d), (std::vector<NodeId>{d, b, a}));
  EXPECT_EQ(dom.nodes_after_self(b), (std::vector<NodeId>{c}));
  EXPECT_EQ(dom.nodes_before_self(c), (std::vector<NodeId>{b}));
  EXPECT_EQ(dom.next_element(b), c);
  EXPECT_FALSE(dom.next_element(c));
  EXPECT_EQ(dom.previous_element(c), b);
  EXPECT_FALSE(dom.previous_element(b));
  EXPECT_FALSE(dom.previous_element(t));
  EXPECT_EQ(dom.elements(a), (std::vector<NodeId>{b, c}));
  EXPECT_EQ(dom.element(a, n("c")), c);
  EXPECT_FALSE(dom.element(a, n("d")));
  std::vector<NodeId> walk;
  dom.walk_descendant_nodes(a, walk);
  EXPECT_EQ(walk, (std::vector<NodeId>{b, d, t, c}));
  EXPECT_EQ(dom.root(a), b);
  // Ancestors skip a document node; ancestors_and_self stops there.
  Dom dom2;
  NodeId doc = xmllinq::parse::parse_xdocument(dom2, "<r><s>t</s></r>");
  NodeId s = *dom2.root(*dom2.root(doc));
  NodeId st = dom2.child_at(s, 0);
  EXPECT_EQ(dom2.ancestors(st).size(), 2u);
  EXPECT_EQ(dom2.ancestors_and_self(s).size(), 2u);
  // After remove, siblings are empty and the subtree stays.
  dom.remove(b);
  EXPECT_TRUE(dom.nodes_after_self(b).empty());
  EXPECT_TRUE(dom.nodes_before_self(b).empty());
  EXPECT_EQ(dom.descendants(b), (std::vector<NodeId>{d}));
}

// Long walks look their name up once: a name no node carried ends them
// empty, one held by several interned copies (one text, distinct string
// instances) is still found in every copy, and an early answer leaves the
// shared walk stack as it found it.
TEST(Dom, LongFilteredWalks) {
  Dom dom;
  const NodeId root = dom.new_element(n("root"));
  NodeId deep = root;
  for (int i = 0; i < 40; ++i) {
    const NodeId next = dom.new_element(n("a"));
    dom.add(deep, next);
    deep = next;
  }
  for (int i = 0; i < 1100; ++i) dom.add(root, dom.new_element(n("b")));
  const XName pooled = n("x");
  const XName apart(xmllinq::SharedStr::make("x"), xmllinq::SharedStr::make("urn:t"));
  const NodeId x1 = dom.new_element(pooled);
  const NodeId x2 = dom.new_element(apart);
  dom.add(deep, x1);
  dom.add(root, x2);

  EXPECT_TRUE(dom.descendants(root, n("never")).empty());
  EXPECT_FALSE(dom.has_descendant(root, n("never")));
  EXPECT_EQ(dom.descendants(root, apart), (std::vector<NodeId>{x1, x2}));
  EXPECT_EQ(dom.descendants(root, pooled), (std::vector<NodeId>{x1, x2}));
  EXPECT_TRUE(dom.has_descendant(root, apart));
  EXPECT_EQ(dom.descendants(root, n("b")).size(), 1100u);
  EXPECT_EQ(dom.descendants(root).size(), 1142u);
  // Found deep down, then asked again: the walks start afresh each time.
  EXPECT_TRUE(dom.has_descendant(root, n("a")));
  EXPECT_FALSE(dom.has_descendant(x1, n("a")));
  EXPECT_EQ(dom.descendants(root, n("a")).size(), 40u);

  // A renamed element is found by its new name past the lookup.
  const NodeId last = dom.descendants(root, n("b")).back();
  dom.set_name(last, n("renamed"));
  EXPECT_EQ(dom.descendants(root, n("renamed")), (std::vector<NodeId>{last}));
  EXPECT_TRUE(dom.has_descendant(root, n("renamed")));
  dom.set_attribute_value(root, n("attr"), "v");
  EXPECT_TRUE(dom.descendants(root, n("attr")).empty());

  Dom parsed;
  const NodeId doc = xmllinq::parse::parse_xdocument(parsed, "<r xmlns='urn:t'><q/></r>");
  EXPECT_EQ(parsed.descendants(doc, n("q")).size(), 1u);
}

// Filtered walks of long trees answer from the name index once they have
// seen as many elements as the name has candidates; whatever the edits in
// between, every answer must be the plain pre-order walk's. Trees are built
// or parsed, then edited at random with every kind of edit the Dom offers
// (positional inserts, detaching, renaming, moving, copy-on-attach, cloning,
// replacing, clearing, texts and documents under elements), and walked from
// the root and from inner elements for rare, common and absent names.
TEST(Dom, IndexedWalksMatchThePlainWalk) {
  const XName apart(xmllinq::SharedStr::make("r1"), xmllinq::SharedStr::make("urn:t"));
  const XName elsewhere(xmllinq::SharedStr::make("r1"), xmllinq::SharedStr::make("urn:u"));
  const std::vector<XName> names = {n("b"), n("b"), n("b"), n("b"), n("c"), n("c"), n("r1"), n("r2"), apart, elsewhere};
  const std::vector<XName> asked = {n("b"), n("c"), n("r1"), n("r2"), apart, elsewhere, n("never")};

  // The reference: a walk of children lists, entering elements only.
  using Keep = std::function<bool(const XName&)>;
  const std::function<void(const Dom&, NodeId, const Keep&, std::vector<NodeId>&)> plain_if =
      [&](const Dom& dom, NodeId at, const Keep& keep, std::vector<NodeId>& out) {
        for (NodeId c : dom.children(at)) {
          if (!dom.is_element(c)) continue;
          if (keep(dom.name_ref(c))) out.push_back(c);
          plain_if(dom, c, keep, out);
        }
      };
  const auto plain = [&](const Dom& dom, NodeId at, const XName& name, std::vector<NodeId>& out) {
    plain_if(dom, at, [&](const XName& x) { return x.eq(name); }, out);
  };
  const auto elements_under = [](const Dom& dom, NodeId root) {
    std::vector<NodeId> all;
    dom.walk_descendant_nodes(root, all);
    std::erase_if(all, [&](NodeId x) { return !dom.is_element(x); });
    return all;
  };

  struct Case {
    const char* name;
    unsigned seed;
    bool parsed;
    int rare_every;  // one element in this many carries a rare name
  };
  const std::vector<Case> cases = {
      {"built, few rare", 1, false, 400},
      {"built, many rare", 2, false, 12},
      {"parsed, few rare", 3, true, 400},
      {"parsed, many rare", 4, true, 30},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::mt19937 rng(k.seed);
    const auto pick = [&](std::size_t size) { return static_cast<std::size_t>(rng() % size); };
    const auto random_name = [&]() -> const XName& {
      if (pick(static_cast<std::size_t>(k.rare_every)) == 0) return names[6 + pick(4)];
      return names[pick(6)];
    };
    Dom dom;
    NodeId root;
    if (k.parsed) {
      std::string xml = "<root xmlns='urn:t'>";
      for (int i = 0; i < 700; ++i) {
        const XName& a = random_name();
        const XName& b = random_name();
        xml += "<" + std::string(a.local()) + "><" + std::string(b.local()) + ">t</" + std::string(b.local()) +
               "><b/></" + std::string(a.local()) + ">";
      }
      xml += "</root>";
      root = xmllinq::parse::parse_xdocument(dom, xml);
    } else {
      root = dom.new_element(n("root"));
      std::vector<NodeId> made = {root};
      for (int i = 0; i < 2200; ++i) {
        const NodeId e = dom.new_element(random_name());
        dom.add(made[pick(made.size())], e);
        made.push_back(e);
        if (i % 7 == 0) dom.add_text(e, "t");
      }
    }
    for (int step = 0; step < 160; ++step) {
      std::vector<NodeId> all = elements_under(dom, root);
      ASSERT_FALSE(all.empty());
      const NodeId at = all[pick(all.size())];
      const NodeId other = all[pick(all.size())];
      switch (pick(11)) {
        case 0:
          dom.add(at, dom.new_element(random_name()));
          break;
        case 1:
          dom.add_first(at, dom.new_element(random_name()));
          break;
        case 2:
          dom.add_before_self(at, dom.new_element(random_name()));
          break;
        case 3:
          dom.add_after_self(at, dom.new_element(random_name()));
          break;
        case 4:
          dom.remove(at);
          break;
        case 5:
          dom.set_name(at, random_name());
          break;
        case 6: {  // a move: detach, then attach under what stays
          dom.remove(at);
          const std::vector<NodeId> rest = elements_under(dom, root);
          if (!rest.empty()) dom.add_before_self(rest[pick(rest.size())], at);
          break;
        }
        case 7:  // copy-on-attach, when the copy stays small
          if (dom.descendants(other).size() < 40) dom.add(at, other);
          break;
        case 8: {
          const NodeId copy = dom.clone_subtree(at);
          dom.set_name(copy, random_name());
          dom.replace_with(other, {dom.new_element(random_name()), copy, dom.new_text("u")});
          break;
        }
        case 9:
          if (dom.descendants(at).size() < 40) dom.remove_nodes(at);
          break;
        default: {  // a document node under an element: walks do not enter it
          const NodeId doc = dom.new_document();
          dom.add(doc, dom.new_element(names[6]));
          dom.add(at, doc);
          break;
        }
      }
      if (step % 4 != 3) continue;
      all = elements_under(dom, root);
      const std::vector<NodeId> tops = {root, all[pick(all.size())], all[pick(all.size())]};
      for (const NodeId top : tops) {
        for (const XName& name : asked) {
          std::vector<NodeId> want;
          plain(dom, top, name, want);
          ASSERT_EQ(dom.descendants(top, name), want) << "step " << step << " name " << name.local();
          ASSERT_EQ(dom.has_descendant(top, name), !want.empty()) << "step " << step << " name " << name.local();
          // Several names at once, and one local name in any namespace.
          want.clear();
          plain_if(dom, top, [&](const XName& x) { return x.eq(name) || x.eq(n("r2")); }, want);
          ASSERT_EQ(dom.descendants_any(top, {name, n("r2")}), want) << "step " << step << " name " << name.local();
          want.clear();
          plain_if(dom, top, [&](const XName& x) { return x.local() == name.local(); }, want);
          ASSERT_EQ(dom.descendants_local(top, name.local()), want) << "step " << step << " name " << name.local();
        }
      }
    }
  }
}

TEST(Dom, SiblingsAndInsertion) {
  Dom dom;
  NodeId p = dom.new_element(n("p"));
  NodeId a = dom.new_element(n("a"));
  NodeId b = dom.new_element(n("b"));
  NodeId c = dom.new_element(n("c"));
  dom.add(p, b);
  dom.add_first(p, a);
  dom.add_after_self(b, c);
  EXPECT_EQ(dom.nodes(p), (std::vector<NodeId>{a, b, c}));
  EXPECT_EQ(dom.nodes_before_self(c), (std::vector<NodeId>{a, b}));
  NodeId z = dom.new_element(n("z"));
  dom.add_before_self(b, z);
  EXPECT_EQ(dom.nodes(p), (std::vector<NodeId>{a, z, b, c}));
  dom.remove_nodes(p);
  EXPECT_TRUE(dom.nodes(p).empty());
  EXPECT_FALSE(dom.parent(a));
}

// Detaching and inserting in every order keeps each list as a plain vector
// model says, whichever end a gap is closed from and whichever list was
// searched last.
TEST(Dom, DetachAndInsertInAnyOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> picks;  // position in the current model to detach, in turn
  };
  const std::vector<Case> cases = {
      {"front to back", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"back to front", {8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"second each time", {1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {"middle out", {4, 4, 3, 3, 2, 2, 1, 1, 0}},
      {"scattered", {7, 2, 5, 0, 3, 1, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    NodeId p = dom.new_element(n("p"));
    NodeId q = dom.new_element(n("q"));
    std::vector<NodeId> model;
    std::vector<NodeId> other;
    for (int i = 0; i < 9; ++i) {
      model.push_back(dom.new_element(n("k")));
      dom.add(p, model.back());
      other.push_back(dom.new_element(n("o")));
      dom.add(q, other.back());
    }
    for (std::size_t step = 0; step < c.picks.size(); ++step) {
      const NodeId gone = model[c.picks[step]];
      dom.remove(gone);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(c.picks[step]));
      EXPECT_FALSE(dom.parent(gone));
      // A lookup in another list between two edits of this one.
      if (step % 2 == 0 && !other.empty()) {
        dom.remove(other.back());
        other.pop_back();
      }
      // Every third step puts a new node next to one that stays, or first.
      if (step % 3 == 2) {
        const NodeId fresh = dom.new_element(n("f"));
        if (model.empty()) {
          dom.add_first(p, fresh);
          model.insert(model.begin(), fresh);
        } else {
          const std::size_t at = step % model.size();
          dom.add_after_self(model[at], fresh);
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at) + 1, fresh);
        }
      }
      ASSERT_EQ(dom.nodes(p), model);
      ASSERT_EQ(dom.nodes(q), other);
      for (NodeId k : model) EXPECT_EQ(dom.parent(k), std::optional<NodeId>(p));
    }
    // The list still grows at both ends after its front was given up.
    for (int i = 0; i < 20; ++i) {
      const NodeId a = dom.new_element(n("a"));
      const NodeId b = dom.new_element(n("b"));
      dom.add_first(p, a);
      dom.add(p, b);
      model.insert(model.begin(), a);
      model.push_back(b);
    }
    EXPECT_EQ(dom.nodes(p), model);
  }
}

TEST(Dom, NamesAndKinds) {
  Dom dom;
  NodeId t = dom.new_text("x");
  NodeId e = dom.new_element(n("e"));
  dom.set_name(t, n("q"));
  EXPECT_FALSE(dom.name(t));
  EXPECT_FALSE(dom.name_is(t, n("q")));
  dom.set_name(e, n("f"));
  EXPECT_EQ(dom.name(e), n("f"));
  dom.set_text_value(e, "nope");
  EXPECT_FALSE(dom.text_value(e));
  dom.set_text_value(t, "y");
  EXPECT_EQ(dom.text_value(t), "y");
  NodeId c = dom.new_comment("c");
  EXPECT_EQ(dom.text_value(c), "c");
  dom.set_declaration(e, xmllinq::XDeclaration{"1.0", std::nullopt, std::nullopt});
  EXPECT_FALSE(dom.declaration(e));
  EXPECT_FALSE(dom.root(t));
}

TEST(Dom, Attributes) {
  Dom dom;
  NodeId e = dom.new_element(n("e"));
  dom.set_attribute_value(e, n("a"), "1");
  dom.set_attribute_value(e, n("b"), "2");
  dom.set_attribute_value(e, n("a"), std::string("3"));
  auto attrs = dom.attributes(e);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0], (xmllinq::AttrPair{n("a"), "3"}));
  EXPECT_EQ(attrs[1], (xmllinq::AttrPair{n("b"), "2"}));
  dom.set_attribute_value(e, n("zz"), std::nullopt);
  EXPECT_EQ(dom.attributes(e).size(), 2u);
  EXPECT_EQ(dom.attribute(e, n("b")), "2");
  EXPECT_FALSE(dom.attribute(e, n("zz")));
  // Appending under the Dom's own name record goes after the others, as
  // setting an absent attribute does, past the list's first capacity.
  dom.append_attribute(e, *dom.intern_name(n("c")), "4");
  dom.append_attribute(e, *dom.intern_name(n("d")), "5");
  attrs = dom.attributes(e);
  ASSERT_EQ(attrs.size(), 4u);
  EXPECT_EQ(attrs[2], (xmllinq::AttrPair{n("c"), "4"}));
  EXPECT_EQ(attrs[3], (xmllinq::AttrPair{n("d"), "5"}));
  EXPECT_EQ(dom.attribute(e, n("a")), "3");
  // Two attributes of one name: removing removes both.
  Dom dom2;
  NodeId doc = xmllinq::parse::parse_xdocument(dom2, "<r a='1'/>");
  NodeId r = *dom2.root(doc);
  NodeId copy = dom2.new_element(XName::get("r", ""));
  (void)copy;
  dom2.set_attribute_value(r, XName::get("b", ""), "2");
  EXPECT_EQ(dom2.attributes(r).size(), 2u);
  dom2.set_attribute_value(r, XName::get("a", ""), std::nullopt);
  EXPECT_EQ(dom2.attributes(r).size(), 1u);
}

// Values of every length read back whole, however they were stored: read
// from text, set, set all at once, shared, taken over from another Dom,
// copied with their element, and written out again. Lengths around the
// longest an attribute holds beside its name record are the ones to watch.
TEST(Dom, AttributeValuesOfEveryLength) {
  const std::size_t longest = xmllinq::Attr::LONG;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{31}, longest - 1, longest, longest + 1,
                                 std::size_t{3} * longest}) {
    std::string value(size, 'v');
    for (std::size_t k = 0; k < size; k += 997) value[k] = static_cast<char>('a' + k % 26);
    Dom dom;
    const NodeId doc =
        xmllinq::parse::parse_xdocument(dom, "<r xmlns='urn:t' a='" + value + "' b='2'><c a='" + value + "'/><c a='" + value + "'/></r>");
    const NodeId r = *dom.root(doc);
    EXPECT_EQ(dom.attribute(r, n("a")), std::nullopt) << size;  // no namespace on attributes
    EXPECT_EQ(dom.attribute(r, XName::get("a", "")), value) << size;
    EXPECT_EQ(dom.attribute(r, XName::get("b", "")), "2") << size;
    // The second c is read from the first one's tag when that is short.
    for (const NodeId each : dom.elements(r)) EXPECT_EQ(dom.attribute(each, XName::get("a", "")), value) << size;

    const NodeId e = dom.new_element(n("e"));
    dom.set_attribute_value(e, n("set"), value);
    dom.set_attribute_value(e, n("other"), "x");
    dom.set_attribute_value(e, n("other"), value);
    dom.append_attribute(e, *dom.intern_name(n("appended")), value);
    dom.share_attribute_value(e, r, XName::get("a", ""));
    const NodeId shared = dom.new_element(n("shared"));
    dom.share_interned_value(shared, r, *dom.intern_name(XName::get("a", "")));
    dom.share_interned_value(shared, r, *dom.intern_name(XName::get("a", "")));
    EXPECT_EQ(dom.attributes(shared), (std::vector<xmllinq::AttrPair>{{XName::get("a", ""), value}})) << size;
    for (const char* name : {"set", "other", "appended"}) EXPECT_EQ(dom.attribute(e, n(name)), value) << size << name;
    EXPECT_EQ(dom.attribute(e, XName::get("a", "")), value) << size;

    const NodeId all = dom.new_element(n("all"));
    const std::vector<xmllinq::AttrPair> pairs{{n("p"), value}, {n("q"), "q"}};
    dom.set_attributes(all, pairs);
    EXPECT_EQ(dom.attributes(all), pairs) << size;

    const NodeId shell = dom.clone_element_shell(e);
    const NodeId copy = dom.clone_subtree(r);
    EXPECT_EQ(dom.attributes(shell), dom.attributes(e)) << size;
    EXPECT_EQ(ser(dom, copy), ser(dom, r)) << size;
    Dom other;
    const NodeId imported = other.import_subtree(dom, e);
    EXPECT_EQ(other.attributes(imported), dom.attributes(e)) << size;

    // Written out and read again, the tree reads the same.
    Dom again;
    const NodeId doc2 = xmllinq::parse::parse_xdocument(again, ser(dom, r));
    EXPECT_EQ(ser(again, *again.root(doc2)), ser(dom, r)) << size;
    EXPECT_EQ(again.attribute(*again.root(doc2), XName::get("a", "")), value) << size;
  }
}

// Attribute lists of every room read back whole as they grow, however they
// were made: read from text, appended to past their room, reserved, set all
// at once, copied with their element and taken over by another Dom. Lists
// around 65,535 attributes are the ones to watch: past that the room is
// kept beside the list rather than in the slot.
TEST(Dom, AttributeListsOfEveryRoom) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{65534}, std::size_t{65535}, std::size_t{65536}}) {
    std::string text = "<r";
    for (std::size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "='" + std::to_string(i % 97) + "'";
    text += "><c/></r>";
    Dom dom;
    const NodeId r = *dom.root(xmllinq::parse::parse_xdocument(dom, text));
    ASSERT_EQ(dom.attrs(r).size(), count);
    const auto value_of = [](std::size_t i) { return std::to_string(i % 97); };
    const auto holds = [&](const Dom& d, NodeId e, std::size_t total) {
      const auto attrs = d.attrs(e);
      if (attrs.size() != total) return false;
      for (std::size_t i = 0; i < total; ++i)
        if (attrs[i].name().local() != "a" + std::to_string(i) || attrs[i].value() != value_of(i)) return false;
      return true;
    };
    // Appended one at a time past the room the reader gave.
    for (std::size_t i = count; i < count + 3; ++i)
      dom.append_attribute(r, *dom.intern_name(XName::get("a" + std::to_string(i), "")), value_of(i));
    EXPECT_TRUE(holds(dom, r, count + 3)) << count;
    // Reserved beyond, then filled: the list keeps what it held.
    dom.reserve_attributes(r, count + 70000);
    for (std::size_t i = count + 3; i < count + 6; ++i)
      dom.append_attribute(r, *dom.intern_name(XName::get("a" + std::to_string(i), "")), value_of(i));
    EXPECT_TRUE(holds(dom, r, count + 6)) << count;
    const NodeId shell = dom.clone_element_shell(r);
    EXPECT_TRUE(holds(dom, shell, count + 6)) << count;
    dom.append_attribute(shell, *dom.intern_name(XName::get("a" + std::to_string(count + 6), "")), value_of(count + 6));
    EXPECT_TRUE(holds(dom, shell, count + 7)) << count;
    EXPECT_TRUE(holds(dom, r, count + 6)) << count;
    EXPECT_TRUE(holds(dom, dom.clone_subtree(r), count + 6)) << count;
    Dom other;
    EXPECT_TRUE(holds(other, other.import_subtree(dom, r), count + 6)) << count;
    // Set all at once on an element that held fewer.
    const NodeId c = *dom.element(r, XName::get("c", ""));
    dom.set_attributes(c, dom.attributes(r));
    EXPECT_TRUE(holds(dom, c, count + 6)) << count;
    dom.append_attribute(c, *dom.intern_name(XName::get("a" + std::to_string(count + 6), "")), value_of(count + 6));
    EXPECT_TRUE(holds(dom, c, count + 7)) << count;
  }
}

// A Dom told to read with room for one more attribute gives every element
// it reads, with or without attributes, fresh or read from a tag met
// before, that room: the attribute appended then leaves the list where it
// was, and the others read as before.
TEST(Dom, ReadRoomKeepsListsInPlace) {
  Dom dom;
  dom.set_read_room(1);
  const NodeId r = *dom.root(xmllinq::parse::parse_xdocument(
      dom, "<r xmlns:w='urn:w'><w:p/><w:p w:a='1'/><w:p w:a='1'/><w:p w:a='1' w:b='2' w:c='3'/><w:p w:a='1'/></r>"));
  std::vector<NodeId> all = dom.descendants_and_self(r);
  ASSERT_EQ(all.size(), 6u);
  const XName& id = *dom.intern_name(XName::get("id", "urn:id"));
  for (const NodeId e : all) {
    const std::vector<xmllinq::AttrPair> before = dom.attributes(e);
    const xmllinq::Attr* list = dom.attrs(e).data();
    dom.append_attribute(e, id, "7");
    EXPECT_EQ(dom.attrs(e).data(), list) << ser(dom, e);
    std::vector<xmllinq::AttrPair> after = dom.attributes(e);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), (xmllinq::AttrPair{XName::get("id", "urn:id"), "7"}));
    after.pop_back();
    EXPECT_EQ(after, before);
  }
  // Read without room, the same text gives exact lists.
  Dom plain;
  const NodeId q = *plain.root(xmllinq::parse::parse_xdocument(plain, "<r><p a='1'/></r>"));
  const NodeId p = *plain.element(q, XName::get("p", ""));
  const xmllinq::Attr* list = plain.attrs(p).data();
  plain.append_attribute(p, *plain.intern_name(XName::get("b", "")), "2");
  EXPECT_NE(plain.attrs(p).data(), list);
}

// A name given again, in a row or between others, and after the Dom has
// moved, keeps its one record; names of the same text from strings that are
// not the pool's get records of their own that still compare equal.
TEST(Dom, NamesKeepOneRecord) {
  Dom dom;
  std::vector<NodeId> elements;
  for (const char* local : {"p", "p", "q", "p", "q", "q", "r"}) elements.push_back(dom.new_element(n(local)));
  const auto record = [&](const Dom& d, std::size_t i) { return &d.name_ref(elements[i]); };
  EXPECT_EQ(record(dom, 0), record(dom, 1));
  EXPECT_EQ(record(dom, 0), record(dom, 3));
  EXPECT_EQ(record(dom, 2), record(dom, 4));
  EXPECT_EQ(record(dom, 2), record(dom, 5));
  EXPECT_NE(record(dom, 0), record(dom, 2));
  EXPECT_NE(record(dom, 5), record(dom, 6));
  dom.set_attribute_value(elements[0], n("q"), "1");
  EXPECT_EQ(&dom.attrs(elements[0])[0].name(), record(dom, 2));
  Dom moved = std::move(dom);
  const NodeId again = moved.new_element(n("r"));
  EXPECT_EQ(&moved.name_ref(again), record(moved, 6));
  const XName apart(xmllinq::SharedStr::make("r"), xmllinq::SharedStr::make("urn:t"));
  const NodeId other = moved.new_element(apart);
  EXPECT_NE(&moved.name_ref(other), record(moved, 6));
  EXPECT_TRUE(moved.name_is(other, n("r")));
  EXPECT_EQ(&moved.name_ref(moved.new_element(n("r"))), record(moved, 6));
  // Many names in turn, each given again after all the others: still one
  // record each.
  std::vector<XName> many;
  for (int i = 0; i < 300; ++i) many.push_back(n("n" + std::to_string(i)));
  std::vector<const XName*> records;
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < many.size(); ++i) {
      const XName* held = &moved.name_ref(moved.new_element(many[i]));
      if (round == 0) records.push_back(held);
      else EXPECT_EQ(held, records[i]) << i;
    }
}

// The name tests of the accessors give XName::eq's answer whether the two
// names share their strings or only their text, and on names of one length
// that differ in the first byte, a later byte or the namespace alone.
TEST(Dom, NameTestsMatchNameEquality) {
  using xmllinq::SharedStr;
  const XName stored = XName::get("rsid", "urn:t");
  const struct {
    const char* what;
    XName asked;
  } cases[] = {
      {"the same strings", XName::get("rsid", "urn:t")},
      {"the same text in other strings", XName(SharedStr::make("rsid"), SharedStr::make("urn:t"))},
      {"first byte differs", XName::get("xsid", "urn:t")},
      {"last byte differs", XName::get("rsix", "urn:t")},
      {"longer", XName::get("rsidR", "urn:t")},
      {"namespace differs", XName::get("rsid", "urn:u")},
      {"namespace of one length differs", XName(SharedStr::make("rsid"), SharedStr::make("urn:s"))},
      {"no namespace", XName::get("rsid", "")},
      {"empty local name", XName::get("", "urn:t")},
  };
  Dom dom;
  const NodeId parent = dom.new_element(n("p"));
  dom.add(parent, dom.new_text("t"));
  const NodeId e = dom.new_element(stored);
  dom.add(parent, e);
  dom.set_attribute_value(e, stored, "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool same = stored.eq(c.asked);
    EXPECT_EQ(dom.name_is(e, c.asked), same);
    EXPECT_EQ(dom.element(parent, c.asked), same ? std::optional<NodeId>(e) : std::nullopt);
    EXPECT_EQ(dom.attribute(e, c.asked), same ? std::optional<std::string_view>("1") : std::nullopt);
    EXPECT_EQ(dom.interned_attribute(e, *dom.intern_name(c.asked)),
              same ? std::optional<std::string_view>("1") : std::nullopt);
    EXPECT_EQ(dom.elements(parent, c.asked).size(), same ? 1u : 0u);
    EXPECT_EQ(dom.has_descendant(parent, c.asked), same);
  }
  EXPECT_EQ(dom.root(parent), e);
  // An id past the slots is refused, not read.
  EXPECT_NE(stop_message([&] { (void)dom.name_is(NodeId{99}, stored); }), "<no stop>");
  EXPECT_NE(stop_message([&] { (void)dom.attribute(NodeId{99}, stored); }), "<no stop>");
  EXPECT_NE(stop_message([&] { (void)dom.element(NodeId{99}, stored); }), "<no stop>");
}

// An element's shell is what new_element and setting its attributes one by
// one give, a repeated name included, and setting a value on it leaves the
// source alone.
TEST(Dom, CloneElementShell) {
  // Long lists too, with and without repeats (a repeat past the first few).
  std::string many = "<r";
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  const std::string repeated = many + " a='x' a3='y' a39='z' a='w'/>";
  many += "/>";
  for (std::string_view xml : {std::string_view("<r/>"), std::string_view("<r a='1' b='2'><x/>t</r>"),
                               std::string_view("<r a='1' b='2' a='3' b='4' c='5'/>"),
                               std::string_view("<r xmlns:p='urn:p' p:a='1'/>"), std::string_view(many),
                               std::string_view(repeated)}) {
    Dom dom;
    NodeId r = *dom.root(xmllinq::parse::parse_xdocument(dom, xml));
    NodeId one_by_one = dom.new_element(dom.name_ref(r));
    for (const auto& [name, value] : dom.attributes(r)) dom.set_attribute_value(one_by_one, name, value);
    NodeId shell = dom.clone_element_shell(r);
    EXPECT_FALSE(dom.parent(shell));
    EXPECT_EQ(dom.child_count(shell), 0u);
    EXPECT_EQ(dom.attributes(shell), dom.attributes(one_by_one)) << xml;
    EXPECT_EQ(ser(dom, shell), ser(dom, one_by_one)) << xml;
    dom.set_attribute_value(shell, XName::get("a", ""), "changed");
    dom.set_attribute_value(shell, XName::get("new", ""), "added");
    EXPECT_NE(dom.attribute(r, XName::get("a", "")), "changed");
    EXPECT_FALSE(dom.attribute(r, XName::get("new", "")));
  }
  Dom dom;
  NodeId t = dom.new_text("t");
  EXPECT_NE(stop_message([&] { dom.clone_element_shell(t); }), "<no stop>");
}

TEST(Dom, ValueStr) {
  Dom dom;
  NodeId doc = xmllinq::parse::parse_xdocument(dom, "<r><a>x</a><b>x<!--c-->y</b><c><d>x</d><e>y</e></c><f/></r>");
  NodeId r = *dom.root(doc);
  auto kids = dom.elements(r);
  auto a = dom.value_str(kids[0]);
  EXPECT_TRUE(a.is_borrowed());
  EXPECT_EQ(a, "x");
  EXPECT_EQ(dom.value_str(kids[1]), "xy");
  EXPECT_EQ(dom.value_str(kids[2]), "xy");
  EXPECT_EQ(dom.value_str(kids[3]), "");
  EXPECT_EQ(dom.value_str(dom.child_at(kids[0], 0)), "");
  std::string out = "pre:";
  dom.collect_text(r, out);
  EXPECT_EQ(out, "pre:xxyxy");
}

TEST(Dom, ViewsSurviveGrowth) {
  Dom dom;
  NodeId e = dom.new_element(n("e"));
  dom.set_attribute_value(e, n("a"), "value");
  NodeId t = dom.new_text("text");
  std::string_view av = *dom.attribute(e, n("a"));
  std::string_view tv = *dom.text_value(t);
  const xmllinq::NodeData& slot = dom.node(e);
  for (int i = 0; i < 100000; ++i) dom.add_text(e, "grow");
  EXPECT_EQ(av, "value");
  EXPECT_EQ(tv, "text");
  EXPECT_EQ(slot.children().size(), 100000u);
}

// A tree large enough to take its slots from several runs of chunks and its
// texts from the largest blocks reads back every node, in a Dom moved
// mid-way too.
TEST(Dom, LargeTreesReadBack) {
  Dom dom;
  const NodeId root = dom.new_element(n("root"));
  constexpr std::size_t count = 400000;
  const auto text_of = [](std::size_t i) { return std::to_string(i) + std::string(40, 'x'); };
  for (std::size_t i = 0; i < count / 2; ++i) dom.add_text(root, text_of(i));
  Dom moved(std::move(dom));
  for (std::size_t i = count / 2; i < count; ++i) moved.add_text(root, text_of(i));
  const auto children = moved.node(root).children();
  ASSERT_EQ(children.size(), count);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(*moved.text_value(children[i]), text_of(i)) << i;
}

TEST(Dom, CloneSubtreePreOrder) {
  Dom dom;
  NodeId doc = xmllinq::parse::parse_xdocument(dom, "<r a='1'><x><y/></x><?p d?><!--c-->t</r>");
  NodeId r = *dom.root(doc);
  std::size_t before = dom.size();
  NodeId copy = dom.clone_subtree(r);
  EXPECT_EQ(copy.index, before);
  EXPECT_FALSE(dom.parent(copy));
  std::vector<NodeId> walk;
  dom.walk_descendant_nodes(copy, walk);
  for (std::size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(walk[i].index, before + 1 + i);
  EXPECT_EQ(ser(dom, copy), ser(dom, r));
  dom.set_attribute_value(copy, XName::get("a", ""), "2");
  EXPECT_EQ(dom.attribute(r, XName::get("a", "")), "1");
}

// A copy of a chain of nesting elements, each holding a text before and
// after the next, at depths around those the copy's walk keeps without the
// heap and deeper: it reads as its source and its nodes come in pre-order.
TEST(Dom, CloneSubtreeOfDeepChains) {
  for (const std::size_t depth : {1u, 2u, 15u, 16u, 17u, 18u, 40u, 3000u}) {
    Dom dom;
    const NodeId top = dom.new_element(n("e"));
    NodeId at = top;
    for (std::size_t level = 1; level < depth; ++level) {
      dom.add_text(at, "a" + std::to_string(level));
      const NodeId next = dom.new_element(n("e"));
      dom.set_attribute_value(next, XName::get("k", ""), std::to_string(level));
      dom.add(at, next);
      dom.add_text(at, "b" + std::to_string(level));
      at = next;
    }
    const std::size_t before = dom.size();
    const NodeId copy = dom.clone_subtree(top);
    EXPECT_EQ(ser(dom, copy), ser(dom, top)) << depth;
    std::vector<NodeId> walk;
    dom.walk_descendant_nodes(copy, walk);
    ASSERT_EQ(walk.size(), 3 * (depth - 1)) << depth;
    for (std::size_t i = 0; i < walk.size(); ++i) ASSERT_EQ(walk[i].index, before + 1 + i) << depth;
  }
}

// The version moves on with every call that may change an existing node (the
// comparison's finishing guard trusts an unchanged version to mean an
// unchanged story), and stays put for reading and for creating nodes. A
// watcher is told once, before the change, while the tree still reads as it
// did (the guard takes its backup then), with the node the change touches
// (the parent for attaching and detaching: the guard records that node's
// block then).
TEST(Dom, VersionCountsChanges) {
  struct Seen final : Dom::ChangeWatch {
    Dom* dom = nullptr;
    NodeId of{};
    int calls = 0;
    std::string text;
    NodeId touched{};
    void before_change(NodeId node) override {
      ++calls;
      text = ser(*dom, of);
      touched = node;
    }
  };
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, "<r a='1'><x>t</x><y/></r>");
  const NodeId r = *dom.root(doc);
  const NodeId x = dom.elements(r)[0];
  const NodeId y = dom.elements(r)[1];
  const NodeId t = dom.children(x)[0];
  const struct {
    const char* what;
    std::function<void()> change;
    NodeId touched;
  } changes[] = {
      {"add", [&] { dom.add(r, dom.new_element(n("a"))); }, r},
      {"add_first", [&] { dom.add_first(r, dom.new_element(n("b"))); }, r},
      {"add_after_self", [&] { dom.add_after_self(y, dom.new_element(n("c"))); }, r},
      {"add_before_self", [&] { dom.add_before_self(y, dom.new_element(n("d"))); }, r},
      {"add_text", [&] { dom.add_text(y, "u"); }, y},
      {"replace_with", [&] { dom.replace_with(dom.elements(r).back(), {dom.new_element(n("e"))}); }, r},
      {"set_name", [&] { dom.set_name(y, n("z")); }, y},
      {"set_attribute_value", [&] { dom.set_attribute_value(r, XName::get("a", ""), "1"); }, r},
      {"remove attribute", [&] { dom.set_attribute_value(r, XName::get("a", ""), std::nullopt); }, r},
      {"append_attribute", [&] { dom.append_attribute(y, *dom.intern_name(XName::get("k", "")), "v"); }, y},
      {"set_attributes", [&] { dom.set_attributes(x, std::vector<xmllinq::AttrPair>{{XName::get("k", ""), "v"}}); },
       x},
      {"remove_attributes_if",
       [&] { dom.remove_attributes_if(x, [](const void*, const XName& name) { return name.local() == "k"; }, nullptr); },
       x},
      {"set_text_value", [&] { dom.set_text_value(t, "s"); }, t},
      {"remove", [&] { dom.remove(y); }, r},
      {"remove_nodes", [&] { dom.remove_nodes(x); }, x},
      {"set_declaration", [&] { dom.set_declaration(doc, std::nullopt); }, doc},
  };
  for (const auto& c : changes) {
    const auto before = dom.version();
    const std::string was = ser(dom, r);
    Seen seen;
    seen.dom = &dom;
    seen.of = r;
    EXPECT_EQ(dom.watch_next_change(&seen), nullptr) << c.what;
    c.change();
    EXPECT_GT(dom.version(), before) << c.what;
    EXPECT_EQ(seen.calls, 1) << c.what;
    EXPECT_EQ(seen.text, was) << c.what;
    EXPECT_EQ(seen.touched, c.touched) << c.what;
  }
  Seen idle;
  dom.watch_next_change(&idle);
  const auto before = dom.version();
  (void)dom.descendants(doc);
  (void)dom.new_element(n("f"));
  (void)dom.new_text("g");
  (void)dom.clone_subtree(r);
  (void)ser(dom, r);
  EXPECT_EQ(dom.version(), before);
  EXPECT_EQ(idle.calls, 0);
  EXPECT_EQ(dom.watch_next_change(nullptr), &idle);
}

// Removing attributes by a test of their names keeps the others in order,
// and a test no name passes changes nothing (the version stays).
TEST(DomTest, RemoveAttributesIfKeepsTheRestInOrder) {
  const struct {
    const char* xml;
    const char* dropped_prefix;
    const char* expected;
  } cases[] = {
      {"<e a='1' xa='2' b='3' xb='4' c='5'/>", "x", "<e a=\"1\" b=\"3\" c=\"5\" />"},
      {"<e xa='1' xb='2'/>", "x", "<e />"},
      {"<e xa='1' b='2'/>", "x", "<e b=\"2\" />"},
      {"<e a='1' b='2'/>", "x", nullptr},
      {"<e/>", "x", nullptr},
  };
  for (const auto& c : cases) {
    Dom dom;
    const NodeId e = *dom.root(xmllinq::parse::parse_xdocument(dom, c.xml));
    const std::string was = xmllinq::serialize::serialize_element(dom, e);
    const auto before = dom.version();
    const std::string_view prefix = c.dropped_prefix;
    const bool removed = dom.remove_attributes_if(
        e,
        [](const void* p, const XName& name) {
          return name.local().starts_with(*static_cast<const std::string_view*>(p));
        },
        &prefix);
    EXPECT_EQ(removed, c.expected != nullptr) << c.xml;
    if (c.expected) {
      EXPECT_EQ(xmllinq::serialize::serialize_element(dom, e), c.expected) << c.xml;
      EXPECT_GT(dom.version(), before) << c.xml;
    } else {
      EXPECT_EQ(xmllinq::serialize::serialize_element(dom, e), was) << c.xml;
      EXPECT_EQ(dom.version(), before) << c.xml;
    }
  }
}

// The change log names what changed: detaching a node changes its parent,
// not the subtree detached, which may be attached elsewhere unchanged.
TEST(DomTest, ChangeLogNamesTheParentOfARemovedNode) {
  Dom dom;
  const NodeId r = *dom.root(xmllinq::parse::parse_xdocument(dom, "<r><a><b/></a><c/></r>"));
  const NodeId a = dom.elements(r)[0];
  const NodeId c = dom.elements(r)[1];
  std::vector<NodeId> log;
  dom.log_changes_to(&log);
  dom.remove(a);
  dom.add(c, a);
  dom.set_attribute_value(dom.elements(a)[0], XName::get("k", ""), "v");
  dom.log_changes_to(nullptr);
  const std::vector<NodeId> expected = {r, c, dom.elements(a)[0]};
  EXPECT_EQ(log, expected);
}

}  // namespace

namespace {

// Every slot of two Doms read alike: kinds, names, texts, attributes,
// children and parents, id for id.
void expect_same_slots(const Dom& got, const Dom& want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::uint32_t i = 0; i < want.size(); ++i) {
    const NodeId id{i};
    const auto& g = got.node(id);
    const auto& w = want.node(id);
    ASSERT_EQ(g.kind(), w.kind()) << label << " " << id;
    EXPECT_EQ(g.name(), w.name()) << label << " " << id;
    EXPECT_EQ(g.text(), w.text()) << label << " " << id;
    EXPECT_EQ(got.declaration(id), want.declaration(id)) << label << " " << id;
    EXPECT_EQ(g.pi() ? std::optional(*g.pi()) : std::nullopt, w.pi() ? std::optional(*w.pi()) : std::nullopt)
        << label << " " << id;
    EXPECT_EQ(got.attributes(id), want.attributes(id)) << label << " " << id;
    EXPECT_EQ(std::vector<NodeId>(g.children().begin(), g.children().end()),
              std::vector<NodeId>(w.children().begin(), w.children().end()))
        << label << " " << id;
    EXPECT_EQ(g.parent(), w.parent()) << label << " " << id;
  }
}

}  // namespace

// Nodes read in a Dom of their own and taken into another stand as reading
// them there would have made them: the same ids, trees, names and texts,
// one record per name, and the taking Dom goes on as before (its open
// block, its name walks, new nodes after the taken ones, in the memory of
// the runs taken with them).
TEST(Dom, TakenNodesStandAsReadInPlace) {
  const std::string long_value(70000, 'v');
  struct Row {
    const char* label;
    std::string before;  // read in the taking Dom first (empty: nothing)
    std::string taken;   // read apart, then taken
  };
  const std::vector<Row> rows = {
      {"into an empty Dom", "", "<a xmlns='urn:t'><b k='1'>x</b><c/></a>"},
      {"after a tree", "<a xmlns='urn:t'><b k='1'>x</b></a>", "<a xmlns='urn:t'><b k='2'>y</b><d/></a>"},
      {"declaration, comment and instruction",
       "<?xml version='1.0' encoding='UTF-8'?><a xmlns='urn:t'/>",
       "<?xml version='1.0' standalone='yes'?><!-- c --><?pi some data?><a xmlns='urn:t'><!--in--><?q d?>t</a>"},
      {"names new and known, prefixed and not",
       "<p:a xmlns:p='urn:t' xmlns:q='urn:q'><q:b q:k='1'/></p:a>",
       "<a xmlns='urn:t' xmlns:r='urn:r'><r:e r:k='1' plain='2'/><b/></a>"},
      {"a value past the short length", "<a xmlns='urn:t'/>", "<a xmlns='urn:t' k='" + long_value + "'/>"},
      {"past a chunk of slots", "<a xmlns='urn:t'>" + [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "<b>" + std::to_string(i) + "</b>";
         return s;
       }() + "</a>",
       "<a xmlns='urn:t'>" + [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "<c k='" + std::to_string(i) + "'><b/></c>";
         return s;
       }() + "</a>"},
      {"in runs of many chunks", "<a xmlns='urn:t'/>", "<a xmlns='urn:t'>" + [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "<c k='" + std::to_string(i) + "'><b/></c>";
         return s;
       }() + "</a>"},
  };
  // Nodes made after the taking, enough to fill the chunks of the runs
  // taken with the nodes.
  const auto make_after = [](Dom& dom, NodeId root) {
    dom.add(root, dom.new_element(n("after")));
    for (int i = 0; i < 60000; ++i) dom.add(root, dom.new_text("t" + std::to_string(i % 7)));
  };
  for (const Row& row : rows) {
    for (const std::uint32_t room : {0u, 1u}) {
      const std::string label = std::string(row.label) + " room " + std::to_string(room);
      // As read in place: both texts parsed in one Dom, then a node made.
      Dom want;
      want.set_read_room(room);
      if (!row.before.empty()) xmllinq::parse::parse_xdocument(want, row.before);
      const NodeId want_doc = xmllinq::parse::parse_xdocument(want, row.taken);
      const auto want_root = want.root(want_doc);
      ASSERT_TRUE(want_root) << label;
      // A child taken out, as the reading takes out white space before its
      // nodes are taken.
      if (want.child_count(*want_root) > 1) want.remove(want.children(*want_root)[0]);
      make_after(want, *want_root);
      // As taken: the second text parsed apart.
      Dom got;
      got.set_read_room(room);
      if (!row.before.empty()) {
        // Its name index brought up to date before the nodes come.
        const NodeId doc = xmllinq::parse::parse_xdocument(got, row.before);
        (void)got.descendants_any(doc, {n("b")});
      }
      const std::size_t first = got.size();
      Dom apart;
      apart.set_read_room(room);
      const NodeId apart_doc = xmllinq::parse::parse_xdocument(apart, row.taken);
      const auto apart_root = apart.root(apart_doc);
      if (apart.child_count(*apart_root) > 1) apart.remove(apart.children(*apart_root)[0]);
      const std::uint64_t version = got.version() + apart.version();
      EXPECT_EQ(got.take_nodes(std::move(apart)), NodeId{static_cast<std::uint32_t>(first)}) << label;
      EXPECT_EQ(apart.size(), 0u) << label;
      EXPECT_EQ(got.version(), version) << label;
      const NodeId got_doc{static_cast<std::uint32_t>(first + apart_doc.index)};
      EXPECT_EQ(got_doc, want_doc) << label;
      const auto got_root = got.root(got_doc);
      ASSERT_EQ(got_root, want_root) << label;
      make_after(got, *got_root);
      expect_same_slots(got, want, label);
      EXPECT_EQ(xmllinq::serialize::serialize_document(got, got_doc),
                xmllinq::serialize::serialize_document(want, want_doc))
          << label;
      // One record per name: the taken names are the taking Dom's own.
      EXPECT_FALSE(got.has_twin_names()) << label;
      for (std::uint32_t i = 0; i < got.size(); ++i) {
        if (got.is_element(NodeId{i})) {
          EXPECT_EQ(&got.name_ref(NodeId{i}), got.find_name(got.name_ref(NodeId{i}))) << label << " " << i;
        }
      }
      // The walks by name, which read the name index, find the taken nodes.
      for (const char* local : {"b", "c", "after"}) {
        EXPECT_EQ(got.descendants(got_doc, n(local)), want.descendants(want_doc, n(local))) << label << " " << local;
        EXPECT_EQ(got.descendants_any(got_doc, {n(local)}), want.descendants_any(want_doc, {n(local)}))
            << label << " " << local;
      }
    }
  }
}

// Taking nodes into a Dom that is watched, or into itself, is misuse.
TEST(Dom, TakingNodesRefusesMisuse) {
  struct Watch : Dom::ChangeWatch {
    void before_change(NodeId) override {}
  } watch;
  Dom watched, other;
  xmllinq::parse::parse_xdocument(other, "<a/>");
  watched.watch_next_change(&watch);
  EXPECT_NE(stop_message([&] { watched.take_nodes(std::move(other)); }), "<no stop>");
  Dom self;
  xmllinq::parse::parse_xdocument(self, "<a/>");
  EXPECT_NE(stop_message([&] { self.take_nodes(std::move(self)); }), "<no stop>");
}
