/*
 * Exercises the helpers that match, order, record, compare and resolve Word style definitions. A
 * typical check parses a small piece of WordprocessingML into an xmllinq::Dom, calls one helper on
 * the parsed elements and compares the result as markup text, a string or an optional. Elements
 * are read and changed through the Dom that made them, so fixtures that are compared with each
 * other are built in the same one. Tables of cases give each row a fresh Dom, which keeps an edit
 * made for one row out of the next. Several tests generate based-on chains one style longer than a
 * helper's depth limit, or closed into a loop, to fix where the walk ends.
 */
#include "document_comparer/style_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "styles_support.h"

namespace {

using namespace document_comparer;
using namespaces::W;
using styles_support::inner_markup;
using styles_support::markup;
using styles_support::parse_element;
using styles_support::parse_styles;
using styles_support::style_by_id;

TEST(StyleMatchKey, TypeAndNameOrId) {
  struct Case {
    std::string style;
    // Empty when a style has neither a name value nor an id, since nothing is then left to match
    // it by.
    std::optional<StyleMatchKey> key;
  };
  // A missing w:type counts as paragraph, and a name without a value falls back to the style id.
  // Case is folded only for some names: "HEADING 1" becomes "heading 1" and the id "Title" becomes
  // "title", while "My Style" and "Mine" keep their capitals. Folding every name would merge
  // custom styles that differ only in case.
  const std::vector<Case> cases = {
      {"<w:style w:type=\"paragraph\" w:styleId=\"X\"><w:name w:val=\"Heading 1\"/></w:style>",
       StyleMatchKey{"paragraph", "heading 1"}},
      {"<w:style w:styleId=\"X\"><w:name w:val=\"heading 1\"/></w:style>", StyleMatchKey{"paragraph", "heading 1"}},
      {"<w:style w:type=\"character\"><w:name w:val=\"HEADING 1\"/></w:style>",
       StyleMatchKey{"character", "heading 1"}},
      {"<w:style w:type=\"paragraph\"><w:name w:val=\"My Style\"/></w:style>", StyleMatchKey{"paragraph", "My Style"}},
      {"<w:style w:type=\"paragraph\" w:styleId=\"Mine\"><w:name/></w:style>", StyleMatchKey{"paragraph", "Mine"}},
      {"<w:style w:type=\"paragraph\" w:styleId=\"Title\"/>", StyleMatchKey{"paragraph", "title"}},
      {"<w:style w:type=\"paragraph\"><w:name/></w:style>", std::nullopt},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    EXPECT_EQ(style_match_key(dom, parse_element(dom, c.style)), c.key) << c.style;
  }
}

// Pins single ranks so that an entry added to or dropped from a table shows up here. An unlisted
// name ranks -1, which insertion code has to treat apart from real ranks: compared as a plain
// number it would sort before everything.
TEST(StyleChildOrder, RankTablesArePinned) {
  EXPECT_EQ(RPR_ORDER.size(), 39U);
  EXPECT_EQ(RPR_ORDER.front(), "rStyle");
  EXPECT_EQ(RPR_ORDER.back(), "oMath");
  EXPECT_EQ(rpr_child_rank("kern"), 21);
  EXPECT_EQ(rpr_child_rank("ligatures"), -1);
  EXPECT_EQ(ppr_child_rank("tabs"), 120);
  EXPECT_EQ(ppr_child_rank("pPrChange"), 370);
  EXPECT_EQ(style_child_rank("tblStylePr"), 21);
  EXPECT_EQ(style_child_rank("xyz"), -1);
}

TEST(StyleChildOrder, InsertionsByRank) {
  struct Case {
    const char* what;
    std::string parent, child;
    bool rpr;  // run-property order, else the style-child ranking
    std::string expected;
  };
  // Expected positions follow rank and not the order of arrival. A sibling outside the list, such
  // as w14:ligatures, stays behind the listed ones, and a trailing w:rPrChange stays last even
  // when the new child is itself unlisted, as w:foo shows. A child whose name is already present
  // goes in front of the existing one.
  const std::vector<Case> cases = {
      {"i between b and sz", "<w:rPr><w:b/><w:sz/></w:rPr>", "<w:i/>", true, "<w:rPr><w:b/><w:i/><w:sz/></w:rPr>"},
      {"rStyle first", "<w:rPr><w:b/><w:sz/></w:rPr>", "<w:rStyle/>", true,
       "<w:rPr><w:rStyle/><w:b/><w:sz/></w:rPr>"},
      {"kern before sz, ligatures after", "<w:rPr><w:rFonts/><w:sz/><w14:ligatures/></w:rPr>", "<w:kern/>", true,
       "<w:rPr><w:rFonts/><w:kern/><w:sz/><w14:ligatures/></w:rPr>"},
      {"before a trailing record", "<w:rPr><w:rPrChange/></w:rPr>", "<w:b/>", true,
       "<w:rPr><w:b/><w:rPrChange/></w:rPr>"},
      {"unlisted after the last listed", "<w:rPr><w:b/><w:rPrChange/></w:rPr>", "<w:foo/>", true,
       "<w:rPr><w:b/><w:foo/><w:rPrChange/></w:rPr>"},
      {"into an empty rPr", "<w:rPr/>", "<w:foo/>", true, "<w:rPr><w:foo/></w:rPr>"},
      {"before an existing one of the name", "<w:rPr><w:b/><w:i/></w:rPr>", "<w:i w:val=\"0\"/>", true,
       "<w:rPr><w:b/><w:i w:val=\"0\"/><w:i/></w:rPr>"},
      {"pPr into a style", "<w:style><w:name/><w:basedOn/><w:qFormat/><w:rPr/></w:style>", "<w:pPr/>", false,
       "<w:style><w:name/><w:basedOn/><w:qFormat/><w:pPr/><w:rPr/></w:style>"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto parent = parse_element(dom, c.parent);
    const auto child = parse_element(dom, c.child);
    // Detaches the child from where parsing left it, so that it enters the parent as a free
    // element.
    dom.remove(child);
    if (c.rpr) {
      add_rpr_child_in_order(dom, parent, child, dom.name_ref(child).local());
    } else {
      // The ranking is passed in as a function, so the same insertion code can serve any parent
      // whose child order can be given as numbers.
      add_child_in_rank_order(dom, parent, child, style_child_rank);
    }
    EXPECT_EQ(markup(dom, parent), c.expected) << c.what;
  }
  // insert_child_by_rank goes after equal ranks and appends unknown names.
  xmllinq::Dom dom;
  const auto style = parse_element(dom, "<w:style><w:name/><w:basedOn/><w:pPr/><w:rPr/></w:style>");
  insert_child_by_rank(dom, style, dom.new_element(W::p_pr()), "pPr", style_child_rank);
  insert_child_by_rank(dom, style, dom.new_element(W::name("zzz")), "zzz", style_child_rank);
  EXPECT_EQ(markup(dom, style), "<w:style><w:name/><w:basedOn/><w:pPr/><w:pPr/><w:rPr/><w:zzz/></w:style>");
}

TEST(StyleChangeRecords, IdsAndCompletion) {
  comparer::DuzAzizazuvSettings settings;
  settings.author = "A";
  settings.date = "D";
  // The same ids with and without one id reading for the run, up to the
  // largest id and past it.
  for (const bool counted : {false, true}) {
    // New ids continue from the largest id already in the part: 41 gives 42 and 43. From
    // 4294967294 the first record still gets 4294967295, the largest 32-bit unsigned value, and
    // the second starts again at 1, not at 0.
    for (const auto& [inner, first_id, second_id] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "1", "2"}, {"<w:ins w:id=\"41\"/>", "42", "43"}, {"<w:ins w:id=\"4294967294\"/>", "4294967295", "1"}}) {
      xmllinq::Dom dom;
      const auto root = parse_styles(dom, inner + "<w:style><w:pPr/></w:style>");
      const auto ppr = dom.descendants(root, W::p_pr()).front();
      std::optional<RecordIdRun> run;
      // The run is not handed to the append calls below; it only has to be alive while they
      // execute. Holding it in an optional declared outside the if keeps it alive to the end of
      // the loop body, where a local inside the if would be gone before the first append.
      if (counted) run.emplace(dom, root);
      // The new w:pPr is the old state to be recorded, and it ends up wrapped inside the
      // w:pPrChange. The second call has to see the id given out by the first, with or without the
      // run, or the two records would share one.
      append_style_change_record(dom, root, ppr, dom.new_element(W::p_pr()), "pPrChange", settings);
      append_style_change_record(dom, root, ppr, dom.new_element(W::p_pr()), "pPrChange", settings);
      const auto records = dom.elements(ppr);
      EXPECT_EQ(markup(dom, records[0]),
                "<w:pPrChange w:id=\"" + first_id + "\" w:author=\"A\" w:date=\"D\"><w:pPr/></w:pPrChange>");
      EXPECT_EQ(dom.attribute(records[1], W::id()), second_id) << inner << counted;
    }
  }
  struct Case {
    std::string target, source, local, expected;
    bool added;
  };
  // Only attributes the target lacks are copied, and a related attribute also blocks the copy:
  // w:beforeLines keeps w:before="2" out while w:after and w:line come in, and w:asciiTheme keeps
  // w:ascii out but lets w:hAnsi through. The result is true only if something was added, so the
  // last row, where the target already has w:val, gives false and leaves its "x" alone.
  const std::vector<Case> cases = {
      {"<w:spacing w:beforeLines=\"1\"/>", "<w:spacing w:before=\"2\" w:after=\"3\" w:line=\"4\"/>", "spacing",
       "<w:spacing w:beforeLines=\"1\" w:after=\"3\" w:line=\"4\"/>", true},
      {"<w:rFonts w:asciiTheme=\"t\"/>", "<w:rFonts w:ascii=\"a\" w:hAnsi=\"h\"/>", "rFonts",
       "<w:rFonts w:asciiTheme=\"t\" w:hAnsi=\"h\"/>", true},
      {"<w:lang w:val=\"x\"/>", "<w:lang w:val=\"y\" w:eastAsia=\"z\"/>", "lang", "<w:lang w:val=\"x\" w:eastAsia=\"z\"/>",
       true},
      {"<w:lang w:val=\"x\"/>", "<w:lang w:val=\"y\"/>", "lang", "<w:lang w:val=\"x\"/>", false},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto target = parse_element(dom, c.target);
    const auto source = parse_element(dom, c.source);
    EXPECT_EQ(complete_attributes(dom, target, source, c.local), c.added) << c.target;
    EXPECT_EQ(markup(dom, target), c.expected) << c.target;
  }
  xmllinq::Dom dom;
  const auto root = parse_styles(dom, "<w:style w:styleId=\"A\"><w:pPr/></w:style>"
                                      "<w:style w:styleId=\"B\"><w:pPrChange/><w:pPr/></w:style>"
                                      "<w:style w:styleId=\"C\"><w:pPr><w:pPrChange/></w:pPr></w:style>");
  EXPECT_FALSE(existing_style_record(dom, style_by_id(dom, root, "A"), "pPr", "pPrChange"));
  // A record counts only as a child of the property element. Style B has its w:pPrChange beside
  // the w:pPr, so it reads the same as style A, which has none.
  EXPECT_FALSE(existing_style_record(dom, style_by_id(dom, root, "B"), "pPr", "pPrChange"));
  EXPECT_TRUE(existing_style_record(dom, style_by_id(dom, root, "C"), "pPr", "pPrChange"));
}

TEST(NormalStyleReaders, FindAndMetrics) {
  struct Case {
    std::string inner, found;
  };
  // A paragraph style with the id Normal beats one marked as default, and so does one whose name
  // is Normal in any case. The type must be stated here: in the second row the untyped style with
  // the id Normal is passed over for "N", although style_match_key treats a missing type as
  // paragraph.
  const std::vector<Case> cases = {
      {"<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"D\"/><w:style w:type=\"paragraph\" "
       "w:styleId=\"Normal\"/>",
       "Normal"},
      {"<w:style w:styleId=\"Normal\"/><w:style w:type=\"paragraph\" w:default=\"true\" w:styleId=\"T\"/>"
       "<w:style w:type=\"paragraph\" w:styleId=\"N\"><w:name w:val=\"NORMAL\"/></w:style>",
       "N"},
      {"<w:style w:type=\"character\" w:styleId=\"Normal\"/>", ""},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto root = parse_styles(dom, c.inner);
    const auto normal = find_normal_style(dom, root);
    // An empty string stands for no style found. The attribute is dereferenced only after a match,
    // and each style expected to match has a w:styleId.
    EXPECT_EQ(normal ? std::string(*dom.attribute(*normal, W::name("styleId"))) : "", c.found) << c.inner;
  }
  xmllinq::Dom dom;
  const auto root = parse_styles(
      dom, "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"A\" w:hAnsi=\"H\"/><w:sz w:val=\"22\"/></w:rPr>"
           "</w:rPrDefault><w:pPrDefault/></w:docDefaults><w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:pPr>"
           "<w:spacing w:before=\"1\"/><w:jc w:val=\"left\"/><w:ind w:left=\"2\"/></w:pPr><w:rPr><w:rFonts "
           "w:asciiTheme=\"minorHAnsi\"/><w:sz/></w:rPr></w:style>");
  const auto normal = find_normal_style(dom, root);
  const NormalRunMetrics m = effective_normal_rpr_metrics(dom, root, normal);
  // A slot is a font name and a theme font, resolved as a unit. The style's asciiTheme replaces
  // the default name "A" instead of joining it, so the name is empty. The style says nothing about
  // hAnsi, so "H" comes through from the defaults.
  EXPECT_EQ(m.fonts[0], (FontSlot{std::nullopt, "minorHAnsi"}));
  EXPECT_EQ(m.fonts[1], (FontSlot{"H", std::nullopt}));
  EXPECT_EQ(m.fonts[2], FontSlot{});
  // The style's own w:sz has no value, so it does not hide the 22 from the document defaults.
  EXPECT_EQ(m.sz, "22");
  EXPECT_EQ(m.sz_cs, std::nullopt);
  // The style sets only w:before, which is not one of the three values read here, so all of them
  // come back as empty strings.
  EXPECT_EQ(normal_spacing(dom, *normal), (SpacingTriple{"", "", ""}));
  // A w:pPrDefault without a w:pPr gives no value at all, unlike the triple of empty strings for a
  // w:spacing that lacks the attributes.
  EXPECT_EQ(docdefaults_ppr_spacing(dom, root), std::nullopt);
  // A part without document defaults states no spacing.
  const auto bare = parse_styles(dom, "");
  EXPECT_EQ(docdefaults_ppr_spacing(dom, bare), std::nullopt);
  // Signature lists leave spacing out and ignore child order.
  const auto other = parse_styles(dom, "<w:style w:styleId=\"X\"><w:pPr><w:ind w:left=\"2\"/><w:jc w:val=\"left\"/>"
                                       "<w:spacing w:after=\"9\"/></w:pPr></w:style>");
  EXPECT_EQ(ppr_signature_list(dom, normal), ppr_signature_list(dom, style_by_id(dom, other, "X")));
  // Neither part contains a w:lang, so there is no difference to report, and a missing style is
  // accepted as input.
  EXPECT_TRUE(language_delta(dom, std::nullopt, bare, root).empty());
}

TEST(StyleSignatures, CanonicalAndIterative) {
  xmllinq::Dom dom;
  auto sig = [&](const std::string& xml) { return style_prop_signature(dom, parse_element(dom, xml)); };
  auto declared = [&](const std::string& xml) {
    return declared_props_signature(dom, parse_element(dom, "<w:style>" + xml + "</w:style>"), "rPr");
  };
  // The two sides differ in child order, attribute order, an unused namespace declaration,
  // revision-save attributes and a change record. None of these alters the formatting, so the
  // signatures must be equal. The mixed-case w:RSIDDEL shows that the rsid test ignores case.
  EXPECT_EQ(declared("<w:rPr><w:b w:val=\"1\" w:rsidR=\"00AB\"/><w:sz w:val=\"2\" w:x=\"1\"/></w:rPr>"),
            declared("<w:rPr xmlns:q=\"urn:q\"><w:sz w:x=\"1\" w:val=\"2\"/><w:b w:RSIDDEL=\"1\" w:val=\"1\"/>"
                     "<w:rPrChange/></w:rPr>"));
  // Signatures compare what is written, not what it means. A bare w:b, w:val="1" and w:val="true"
  // all switch bold on, yet give three different texts.
  EXPECT_NE(sig("<w:b/>"), sig("<w:b w:val=\"1\"/>"));
  EXPECT_NE(sig("<w:b w:val=\"true\"/>"), sig("<w:b w:val=\"1\"/>"));
  EXPECT_EQ(sig("<w:b w:val=\"1\"/>"), "{" + std::string(W::URI) + "}b\x01{" + std::string(W::URI) + "}val=1");
  // A missing value means on, and the match for off is case-sensitive: "false" is off but "False"
  // is not.
  for (const auto& [val, off] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {" w:val=\"1\"", false}, {" w:val=\"False\"", false}, {" w:val=\"0\"", true},
           {" w:val=\"off\"", true}, {" w:val=\"false\"", true}}) {
    EXPECT_EQ(on_off_is_off(dom, parse_element(dom, "<w:b" + val + "/>")), off) << val;
  }
  // Hostile nesting: a signature of an element nested 20000 deep.
  auto deep = dom.new_element(W::name("a"));
  // Wraps from the inside out, so building the tree needs no recursion either. The result has
  // 20001 elements; each except the outermost is a child and adds one \x02 to the signature, hence
  // 20000. A signature routine that called itself for each level could exhaust the stack here.
  for (int i = 0; i < 20000; ++i) {
    const auto outer = dom.new_element(W::name("a"));
    dom.add(outer, deep);
    deep = outer;
  }
  const std::string deep_signature = style_prop_signature(dom, deep);
  EXPECT_EQ(std::count(deep_signature.begin(), deep_signature.end(), '\x02'), 20000);
}

TEST(EffectiveChains, ChainsDefaultsAndOwnProperties) {
  const std::string w = "{" + std::string(W::URI) + "}";
  // Builds styles S0 to S(n-1), each based on the next. Every style sets w:sz and one element of
  // its own, so the size of a merged map tells how many styles were read. Without a cycle the last
  // style names a base that does not exist; with one it points back to S0.
  auto chain = [](int n, bool cycle) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += "<w:style w:styleId=\"S" + std::to_string(i) + "\"><w:basedOn w:val=\"S" +
             std::to_string(cycle && i == n - 1 ? 0 : i + 1) + "\"/><w:rPr><w:sz w:val=\"" + std::to_string(i) +
             "\"/><w:x" + std::to_string(i) + "/></w:rPr></w:style>";
    }
    return out;
  };
  xmllinq::Dom dom;
  const auto root = parse_styles(dom, chain(40, false));
  const StyleMap index = style_id_index(dom, root);
  const PropMap map = effective_chain_props(dom, root, index, index.at("S0"), "rPr", "rPrDefault");
  // The walk stops after 32 styles, S0 to S31, so x31 is in and x32 is out. The shared w:sz counts
  // once: 32 + 1 = 33.
  EXPECT_EQ(map.size(), 33U);  // sz and the 32 nearest styles' own elements
  EXPECT_TRUE(map.contains(w + "x31"));
  EXPECT_FALSE(map.contains(w + "x32"));
  const auto cyclic = parse_styles(dom, chain(2, true));
  const StyleMap cyclic_index = style_id_index(dom, cyclic);
  // Each style of the loop is read once, giving w:sz, x0 and x1.
  EXPECT_EQ(effective_chain_props(dom, cyclic, cyclic_index, cyclic_index.at("S0"), "rPr", "rPrDefault").size(), 3U);

  const auto fonts = parse_styles(
      dom, "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"t\" w:hAnsiTheme=\"h\"/><w:rsid/></w:rPr>"
           "</w:rPrDefault></w:docDefaults><w:style w:styleId=\"A\"><w:rPr><w:rFonts w:ascii=\"X\"/></w:rPr></w:style>"
           "<w:style w:styleId=\"E\"><w:basedOn w:val=\"missing\"/><w:rPr><w:rFonts w:eastAsia=\"Y\"/></w:rPr></w:style>"
           "<w:style w:styleId=\"R\"><w:rPr><w:rFonts w:rsidR=\"1\"/></w:rPr></w:style>");
  const StyleMap fi = style_id_index(dom, fonts);
  // Font attributes merge slot by slot and not as a whole element: ascii=X drives out the default
  // asciiTheme, while hAnsiTheme stays. The attributes are joined in name order with \x01, so the
  // text does not depend on how the source was written.
  EXPECT_EQ(effective_chain_props(dom, fonts, fi, fi.at("A"), "rPr", "rPrDefault").at(w + "rFonts"),
            w + "ascii=X\x01" + w + "hAnsiTheme=h");
  // A base id that matches no style ends the chain but does not cut off the document defaults,
  // which still supply both theme fonts.
  EXPECT_EQ(effective_chain_props(dom, fonts, fi, fi.at("E"), "rPr", "rPrDefault").at(w + "rFonts"),
            w + "asciiTheme=t\x01" + w + "eastAsia=Y\x01" + w + "hAnsiTheme=h");
  // Without a style only the defaults are read. Their w:rsid is not counted as a property, which
  // leaves w:rFonts alone.
  EXPECT_EQ(effective_chain_props(dom, fonts, fi, std::nullopt, "rPr", "rPrDefault").size(), 1U);

  // A level stating a slot's font by name and by theme keeps both, in
  // whichever order its attributes come; either replaces the farther
  // levels' whole slot.
  struct FontRow {
    const char* name;
    std::string fonts;  // the attributes of style B's w:rFonts (B rests on A)
    std::string want;   // B's reading of w:rFonts
  };
  // The base uses a name for one slot and a theme for the other, so the rows can replace each kind
  // with its opposite and still see the untouched slot come through.
  const std::string base_a = "<w:style w:styleId=\"A\"><w:rPr><w:rFonts w:ascii=\"Old\" w:hAnsiTheme=\"minorHAnsi\"/>"
                             "</w:rPr></w:style>";
  const std::vector<FontRow> rows = {
      {"name first", "w:ascii=\"Calibri\" w:asciiTheme=\"majorHAnsi\"",
       w + "ascii=Calibri\x01" + w + "asciiTheme=majorHAnsi\x01" + w + "hAnsiTheme=minorHAnsi"},
      {"theme first", "w:asciiTheme=\"majorHAnsi\" w:ascii=\"Calibri\"",
       w + "ascii=Calibri\x01" + w + "asciiTheme=majorHAnsi\x01" + w + "hAnsiTheme=minorHAnsi"},
      {"theme alone replaces the base's name", "w:asciiTheme=\"majorHAnsi\"",
       w + "asciiTheme=majorHAnsi\x01" + w + "hAnsiTheme=minorHAnsi"},
      {"name alone replaces the base's theme", "w:hAnsi=\"Calibri\"", w + "ascii=Old\x01" + w + "hAnsi=Calibri"},
  };
  for (const auto& row : rows) {
    const auto slots = parse_styles(dom, base_a + "<w:style w:styleId=\"B\"><w:basedOn w:val=\"A\"/><w:rPr><w:rFonts " +
                                             row.fonts + "/></w:rPr></w:style>");
    const StyleMap si = style_id_index(dom, slots);
    EXPECT_EQ(effective_chain_props(dom, slots, si, si.at("B"), "rPr", "rPrDefault").at(w + "rFonts"), row.want)
        << row.name;
  }

  const auto own = parse_styles(
      dom, "<w:style w:styleId=\"P\"><w:rPr><w:b/><w:sz w:val=\"2\"/></w:rPr></w:style>"
           "<w:style w:styleId=\"Same\"><w:basedOn w:val=\"P\"/><w:rPr><w:sz w:val=\"2\"/><w:b/></w:rPr></w:style>"
           "<w:style w:styleId=\"Self\"><w:basedOn w:val=\"Self\"/><w:rPr><w:i/></w:rPr></w:style>"
           "<w:style w:styleId=\"P\"><w:rPr><w:b/><w:sz w:val=\"2\"/></w:rPr></w:style>");
  const StyleMap oi = style_id_index(dom, own);
  // Own properties are those that differ from what the base already gives. "Same" repeats its base
  // in another order, so nothing is left.
  EXPECT_TRUE(own_style_props(dom, own, oi, oi.at("Same"), "rPr", "rPrDefault").empty());
  // A style based on itself has no real base. If it were compared with itself, its w:i would
  // cancel out and the result would be empty.
  EXPECT_EQ(own_style_props(dom, own, oi, oi.at("Self"), "rPr", "rPrDefault").size(), 1U);
  // Duplicate ids: the id index keeps the later, the key index the earlier.
  EXPECT_EQ(oi.at("P"), dom.elements(own).back());
  const MatchKeyIndex keys = match_key_index(dom, own);
  // The fixture states neither type nor name, so the key falls back to paragraph and the style id.
  EXPECT_EQ(keys.at({"paragraph", "P"}), dom.elements(own).front());
}

TEST(RedefinedStyleSteps, LookupsAndResolvers) {
  // Only the last style sets w:kern, so the property is found exactly when the walk gets that far.
  auto chain = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += "<w:style w:styleId=\"S" + std::to_string(i) + "\"><w:basedOn w:val=\"S" + std::to_string(i + 1) + "\"/>";
      if (i == n - 1) out += "<w:rPr><w:kern w:val=\"1\"/></w:rPr>";
      out += "</w:style>";
    }
    return out;
  };
  xmllinq::Dom dom;
  // These lookups reach 12 styles counting the start: with n = 12 the property sits on S11 and is
  // found, with n = 13 it sits on S12 and is not. The limit is separate from the 32 of
  // effective_chain_props.
  for (const auto& [n, found] : std::vector<std::pair<int, bool>>{{12, true}, {13, false}}) {
    const auto root = parse_styles(dom, chain(n));
    const StyleMap index = style_id_index(dom, root);
    EXPECT_EQ(inherited_run_property(dom, index.at("S0"), index, W::name("kern")).has_value(), found) << n;
    EXPECT_EQ(inherits_run_property(dom, index, index.at("S0"), W::name("kern")), found) << n;
  }
  const auto twenty = parse_styles(dom, chain(20));
  const StyleMap ti = style_id_index(dom, twenty);
  EXPECT_EQ(basedon_chain(dom, ti, ti.at("S0")).size(), 12U);
  const auto loop = parse_styles(dom, "<w:style w:styleId=\"A\"><w:basedOn w:val=\"B\"/></w:style>"
                                      "<w:style w:styleId=\"B\"><w:basedOn w:val=\"A\"/></w:style>");
  const StyleMap li = style_id_index(dom, loop);
  EXPECT_EQ(basedon_chain(dom, li, li.at("A")).size(), 2U);
  // The walk has to end on a loop even when the property is nowhere in it.
  EXPECT_FALSE(inherits_run_property(dom, li, li.at("A"), W::name("kern")));

  const auto root = parse_styles(
      dom, "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"D\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
           "<w:spacing w:line=\"300\"/></w:pPr></w:pPrDefault></w:docDefaults>"
           "<w:style w:styleId=\"A\"><w:basedOn w:val=\"B\"/><w:pPr><w:spacing w:lineRule=\"exact\" w:after=\"5\"/>"
           "</w:pPr><w:rPr><w:rFonts w:asciiTheme=\"t\"/><w:sz/></w:rPr></w:style>"
           "<w:style w:styleId=\"B\"><w:rPr><w:rFonts w:hAnsi=\"H\"/><w:sz w:val=\"30\"/></w:rPr></w:style>");
  const StyleMap index = style_id_index(dom, root);
  // Levels run from the nearest style outward: A, B, then the document defaults, which makes
  // three. The last argument selects paragraph properties when true and run properties when false.
  const StyleLevels runs = style_levels(dom, basedon_chain(dom, index, index.at("A")), root, false);
  const StyleLevels paras = style_levels(dom, basedon_chain(dom, index, index.at("A")), root, true);
  EXPECT_EQ(runs.size(), 3U);
  EXPECT_EQ(resolve_font_slot(dom, runs, "ascii", "asciiTheme"), (FontSlot{std::nullopt, "t"}));
  EXPECT_EQ(resolve_font_slot(dom, runs, "hAnsi", "hAnsiTheme"), (FontSlot{"H", std::nullopt}));
  // A's w:sz has no value, so the search goes on to B's 30. With no levels at all, the next check
  // gets the fallback of 20.
  EXPECT_EQ(resolve_run_size(dom, runs, "sz"), "30");
  EXPECT_EQ(resolve_run_size(dom, {}, "sz"), "20");
  EXPECT_EQ(resolve_spacing_attribute(dom, paras, "after"), "5");
  EXPECT_EQ(resolve_spacing_attribute(dom, paras, "before"), "0");
  // The line value and its rule come from the same level. A has lineRule="exact" but no w:line, so
  // it is skipped; the defaults supply 300 without a rule, which reads as auto. Mixing the two
  // levels would turn 300 into an exact height.
  EXPECT_EQ(resolve_line_spacing(dom, paras), (std::pair<std::string, std::string>{"300", "auto"}));
  EXPECT_EQ(child_value_or(dom, std::nullopt, "sz", "20"), "20");
  EXPECT_EQ(attribute_map(dom, parse_element(dom, "<w:rFonts w:a=\"1\" w:b=\"2\"/>")),
            attribute_map(dom, parse_element(dom, "<w:rFonts w:b=\"2\" w:a=\"1\"/>")));
  // Unlike the style signatures, this map keeps rsid attributes, so an extra w:rsidR makes two
  // elements differ.
  EXPECT_NE(attribute_map(dom, parse_element(dom, "<w:rFonts w:a=\"1\"/>")),
            attribute_map(dom, parse_element(dom, "<w:rFonts w:a=\"1\" w:rsidR=\"0\"/>")));
  const auto k1 = make_kerning_neutralizer(dom);
  const auto k2 = make_kerning_neutralizer(dom);
  // Each call has to make a new element, because one element cannot sit in two places in the tree.
  EXPECT_NE(k1, k2);
  EXPECT_EQ(markup(dom, k1), "<w:kern w:val=\"0\"/>");
  EXPECT_EQ(dom.attribute(make_ligatures_neutralizer(dom), namespaces::W14::name("val")), "none");
}

TEST(SpacingAndThemeSteps, TintShadeVectors) {
  struct Case {
    std::string base, value;
    bool tint;
    // Empty when the input does not parse: a bad digit in the base or value, an empty value, a
    // lone plus sign, a minus sign, or a number too large for 32 bits.
    std::optional<std::string> expected;
  };
  // The factor is value/255 and acts on HSL lightness, not on each channel. Shading ED7D31 by BF
  // takes lightness from about 0.56 to 0.42, so red becomes C5 (197); scaling red directly would
  // give 177. Results are cut, not rounded, so even the neutral FF turns 4472C4 into 4371C4. A
  // factor above one is accepted: 1FF pushes the lightness past 1, which is capped to white.
  const std::vector<Case> cases = {
      {"FFFFFF", "80", false, "808080"}, {"000000", "80", true, "7F7F7F"}, {"4472C4", "99", true, "8EAADB"},
      {"ED7D31", "BF", false, "C55911"}, {"ED7D31", "66", true, "F7CBAC"}, {"4472C4", "0", true, "FFFFFF"},
      {"4472C4", "0", false, "000000"},  {"4472C4", "FF", true, "4371C4"}, {"4472C4", "ff", false, "4371C4"},
      {"4472C4", "+FF", true, "4371C4"}, {"4472C4", "1FF", false, "FFFFFF"}, {"808080", "40", true, "DFDFDF"},
      {"4472C4", "-1", true, std::nullopt}, {"4472C4", "", true, std::nullopt}, {"4472C4", "+", true, std::nullopt},
      {"4472C4", "G0", true, std::nullopt}, {"4472C4", "1FFFFFFFF", true, std::nullopt},
      {"ZZ72C4", "80", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_tint_shade(c.base, c.value, c.tint), c.expected) << c.base << " " << c.value << " " << c.tint;
  }
}

TEST(SpacingAndThemeSteps, ChainSpacing) {
  // S0 and S1 both set w:before to show that the nearer one wins, S2 has a w:pPr without spacing
  // to show that the walk goes on past it, and the last style alone sets w:line to mark the depth
  // limit.
  auto chain = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += "<w:style w:styleId=\"S" + std::to_string(i) + "\"><w:basedOn w:val=\"S" + std::to_string(i + 1) + "\"/>";
      if (i == 0) out += "<w:pPr><w:spacing w:before=\"1\"/></w:pPr>";
      if (i == 1) out += "<w:pPr><w:spacing w:before=\"2\" w:after=\"3\"/></w:pPr>";
      if (i == 2) out += "<w:pPr/>";
      if (i == n - 1) out += "<w:pPr><w:spacing w:line=\"9\"/></w:pPr>";
      out += "</w:style>";
    }
    return out;
  };
  constexpr std::array<std::string_view, 4> names = {"after", "before", "line", "lineRule"};
  using Slots = std::array<std::optional<std::string>, 4>;
  xmllinq::Dom dom;
  for (const auto& [n, line] : std::vector<std::pair<int, std::optional<std::string>>>{{12, "9"}, {13, std::nullopt}}) {
    const auto root = parse_styles(dom, chain(n));
    const StyleMap index = style_id_index(dom, root);
    // Slots come back in the order of the names passed in: after=3 from S1, before=1 from S0, then
    // line, which is reached with 12 styles but not with 13. No style sets lineRule, so that slot
    // stays empty.
    EXPECT_EQ(chain_spacing(dom, names, index, index.at("S0")), (Slots{"3", "1", line, std::nullopt})) << n;
  }
  EXPECT_EQ(chain_spacing(dom, names, {}, std::nullopt), Slots{});
}

TEST(NormalPprSync, DeltaAndSync) {
  struct DeltaCase {
    const char* what;
    std::string original, revised, normal;
    std::vector<std::pair<std::string, std::string>> items;
  };
  auto dd = [](const std::string& attrs) {
    return "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing" + attrs + "/></w:pPr></w:pPrDefault></w:docDefaults>";
  };
  // An attribute is listed only if the two sides' defaults differ. One that is gone on the revised
  // side is listed as an explicit "0", as there is no revised value to copy. When the defaults
  // differ, a value on the revised Normal style takes precedence: 1 against 2 yields 3.
  const std::vector<DeltaCase> cases = {
      {"new on the revised side", dd(""), dd(" w:beforeLines=\"100\""), "", {{"beforeLines", "100"}}},
      {"gone on the revised side", dd(" w:afterLines=\"50\""), dd(""), "", {{"afterLines", "0"}}},
      {"equal", dd(" w:afterLines=\"50\""), dd(" w:afterLines=\"50\""), "", {}},
      {"the revised Normal style first", dd(" w:beforeLines=\"1\""), dd(" w:beforeLines=\"2\""),
       "<w:pPr><w:spacing w:beforeLines=\"3\"/></w:pPr>", {{"beforeLines", "3"}}},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto original = parse_styles(dom, c.original);
    const auto revised = parse_styles(dom, c.revised + "<w:style w:type=\"paragraph\" w:styleId=\"Normal\">" +
                                               c.normal + "</w:style>");
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : doc_default_ppr_delta(dom, original, revised, find_normal_style(dom, revised))) {
      // The dash marks an item without a value, so it cannot be mistaken for an empty or zero one.
      items.emplace_back(item.local, item.value.value_or("-"));
    }
    EXPECT_EQ(items, c.items) << c.what;
  }
  struct SyncCase {
    std::string target, revised, expected;
  };
  // The target's w:spacing and w:pPrChange stay, and its other children give way to the revised
  // ones, placed by rank and not in source order. A revised style without a w:pPr therefore strips
  // the target down to those two. An unlisted child such as w14:ext goes to the end, although it
  // comes first in the revised markup.
  const std::vector<SyncCase> syncs = {
      {"<w:pPr><w:spacing/><w:jc w:val=\"l\"/><w:ind w:left=\"1\"/></w:pPr>",
       "<w:pPr><w:keepNext/><w:ind w:left=\"2\"/><w:jc w:val=\"r\"/></w:pPr>",
       "<w:pPr><w:keepNext/><w:spacing/><w:ind w:left=\"2\"/><w:jc w:val=\"r\"/></w:pPr>"},
      {"<w:pPr><w:rPr/><w:spacing/><w:pPrChange/><w:jc/></w:pPr>", "", "<w:pPr><w:spacing/><w:pPrChange/></w:pPr>"},
      {"<w:pPr><w:spacing/></w:pPr>", "<w:pPr><w14:ext/><w:jc/></w:pPr>", "<w:pPr><w:spacing/><w:jc/><w14:ext/></w:pPr>"},
  };
  for (const auto& c : syncs) {
    xmllinq::Dom dom;
    const auto target = parse_element(dom, c.target);
    const auto revised = parse_styles(dom, "<w:style w:styleId=\"Normal\">" + c.revised + "</w:style>");
    // The helper takes the whole revised style, not its w:pPr, which is how a style without
    // paragraph properties can be passed in.
    sync_normal_ppr_with_revised(dom, target, dom.elements(revised).front());
    EXPECT_EQ(markup(dom, target), c.expected) << c.target;
  }
}

}  // namespace
