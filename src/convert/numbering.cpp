/*
 * Reads the w:numbering markup into a Numbering and produces the marker text of list items from
 * it. load_numbering fetches the part and parse_numbering_xml fills maps keyed by definition id or
 * list id plus level; definitions are read before lists, since lists resolve style links and copy
 * levels from them. The lookups go from list id to definition id, then to the nearest defined
 * level. next_marker is the step that changes state: it advances the shared counters, so it has to
 * be called once per list item, in document order. Each counter holds the value to show next, not
 * the one last shown.
 */
#include "convert/numbering.h"

#include <array>
#include <limits>

#include "convert/package_parts.h"
#include "convert/text.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// The count sticks at the maximum instead of wrapping round to 0.
std::uint32_t sat_add1(std::uint32_t v) { return v == U32_MAX ? v : v + 1; }
// Turns a stored counter, which is one ahead, back into the value last shown; 0 stays 0.
std::uint32_t sat_sub1(std::uint32_t v) { return v == 0 ? 0 : v - 1; }

// An on/off element below `parent` (first_named): on when present and its
// w:val is not "0", "off" or "false".
bool flag_on(const Dom& dom, NodeId parent, std::string_view local) {
  auto el = first_named(dom, parent, local);
  return el && !val_is_false(dom, el);
}

// The val attribute (any namespace) of the first w:<local> below parent.
std::optional<std::string_view> first_val(const Dom& dom, NodeId parent,
                                          std::string_view local) {
  auto el = first_named(dom, parent, local);
  if (!el) return std::nullopt;
  return attr_any(dom, *el, "val");
}

// The w:val (main namespace) of the first w:<local> below parent.
std::optional<std::string_view> first_w_val(const Dom& dom, NodeId parent,
                                            std::string_view local) {
  auto el = first_named(dom, parent, local);
  if (!el) return std::nullopt;
  return w_val(dom, *el);
}

// A level index attribute: a valid number, else 0.
std::uint32_t index_attr(const Dom& dom, NodeId el) {
  auto v = attr_any(dom, el, "ilvl");
  if (!v) return 0;
  return parse_u32(*v).value_or(0);
}

// Texts not listed, "left" and "start" among them, give Align::start.
std::optional<Align> jc_of(std::string_view v) {
  if (v == "center") return Align::center;
  if (v == "right" || v == "end") return Align::end;
  if (v == "both" || v == "distribute") return Align::justified;
  return Align::start;
}

// Compared with the raw w:numFmt text rather than the parsed kind, because parse_num_fmt turns
// unknown names into decimal and the difference would be lost. parse_num_level uses the list to
// decide whether the hAnsi font applies to a label.
constexpr std::array<std::string_view, 11> ASCII_LABEL_FORMATS = {
    "none",       "decimal",     "decimalZero", "ordinal",
    "ordinalText", "cardinalText", "lowerLetter", "upperLetter",
    "lowerRoman", "upperRoman",  "bullet"};

// An empty text counts as ASCII, so a level without w:lvlText passes this test. The cast matters
// where char is signed: bytes from 0x80 up would be negative there and slip through the
// comparison.
bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Start value of a level of a list: its start override, else the level's
// start, else 1; 0 counts as 1.
std::uint32_t start_of(const Numbering& n, const std::string& num_id,
                       const std::map<std::uint32_t, NumLevel>& levels,
                       std::uint32_t level) {
  std::uint32_t s = 1;
  auto o = n.start_overrides.find({num_id, level});
  if (o != n.start_overrides.end()) {
    s = o->second;
  } else {
    auto l = levels.find(level);
    if (l != levels.end()) s = l->second.start;
  }
  return s == 0 ? 1 : s;
}

// `from` must not be empty, since find would then match at every position and the loop would not
// end. The position moves past the inserted text, so a replacement is not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The elements below `node` named `name`, in document order, not entering
// a match: an element nested in another of the same name is passed over, so
// every subtree is read once per kind and nesting costs linear time.
std::vector<NodeId> outermost(const Dom& dom, NodeId node,
                              const xmllinq::XName& name) {
  std::vector<NodeId> out;
  std::vector<NodeId> stack;
  // Children go on the stack in reverse so that the first one is popped first, which gives
  // document order. The explicit stack also keeps deeply nested markup from using up the call
  // stack.
  auto push_children = [&](NodeId n) {
    auto kids = dom.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (dom.is_element(*it)) stack.push_back(*it);
  };
  push_children(node);
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    if (dom.name_ref(n) == name)
      out.push_back(n);
    else
      push_children(n);
  }
  return out;
}

// Fills pic_images and pic_sizes by picture bullet id; levels refer to these ids through
// pic_bullets. The two are filled independently, so a bullet can have a size without an image or
// the reverse. An entry with a missing or unreadable id is skipped, and a repeated id overwrites
// the earlier data.
void read_pic_bullets(const Dom& dom, NodeId root, const PictureReader& read,
                      Numbering& n) {
  for (NodeId pb : outermost(dom, root, namespaces::W::name("numPicBullet"))) {
    auto id_text = attr_any(dom, pb, "numPicBulletId");
    if (!id_text) continue;
    auto id = parse_u32(*id_text);
    if (!id) continue;
    std::optional<std::string_view> rel;
    // The VML imagedata reference is preferred; a DrawingML blip is looked for only when there is
    // none.
    if (auto im = first_local(dom, pb, "imagedata", "id")) {
      rel = attr_any(dom, *im, "id");
    } else if (auto blip = first_local(dom, pb, "blip", "embed")) {
      rel = attr_any(dom, *blip, "embed");
    }
    // The reader may be an empty function, in which case sizes are still collected but no image
    // bytes.
    if (rel && read) {
      if (auto bytes = read(*rel)) n.pic_images[*id] = std::move(*bytes);
    }
    if (auto shape = first_local(dom, pb, "shape", "style")) {
      std::string_view style = attr_any(dom, *shape, "style").value_or("");
      auto w = vml_style_token(style, "width");
      auto h = vml_style_token(style, "height");
      // A size is stored only when both dimensions parse and are positive, so pic_size does not
      // hand out a zero or half-known size.
      if (w && h) {
        auto wp = parse_len(*w);
        auto hp = parse_len(*h);
        if (wp && hp && *wp > 0 && *hp > 0) n.pic_sizes[*id] = {*wp, *hp};
      }
    }
  }
}

}  // namespace

// Written out because `prior` is an owning pointer and needs a deep copy, which recurses through
// the whole chain of priors. A member added to Numbering must be added here too, or copies will
// silently hold its default value.
Numbering::Numbering(const Numbering& o)
    : num_abstract(o.num_abstract),
      abstracts(o.abstracts),
      counters(o.counters),
      start_overrides(o.start_overrides),
      overrides_used(o.overrides_used),
      restarts(o.restarts),
      legal_levels(o.legal_levels),
      legal_overrides(o.legal_overrides),
      pic_images(o.pic_images),
      pic_sizes(o.pic_sizes),
      pic_bullets(o.pic_bullets),
      level_styles(o.level_styles),
      prior_label(o.prior_label),
      prior(o.prior ? std::make_unique<Numbering>(*o.prior) : nullptr) {}

Numbering& Numbering::operator=(const Numbering& o) {
  if (this != &o) {
    // The full copy is made before the target changes, so a failed copy leaves it intact and
    // assigning from the object's own `prior` works. The next statement relies on move assignment
    // being declared; without it, it would call this operator again without end.
    Numbering copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// Maps a requested level to one the definition has. With levels 0, 1 and 3 defined, 2 gives 1 and
// 7 gives 3. If the definition is unknown or empty, or the request lies below its lowest level,
// the number comes back unchanged and the caller's own lookup then finds nothing.
std::uint32_t Numbering::resolve_ilvl(std::string_view def_id,
                                      std::uint32_t level) const {
  auto d = abstracts.find(std::string(def_id));
  if (d == abstracts.end() || d->second.empty()) return level;
  const auto& levels = d->second;
  // The highest defined index at or below the requested one.
  auto it = levels.upper_bound(level);
  if (it == levels.begin()) return level;
  --it;
  return it->first;
}

// The pointer refers into `abstracts`, so it lasts only as long as that entry does. Null means an
// unknown list, an unknown definition or no level at or below lvl.
const NumLevel* Numbering::level(std::string_view num_id,
                                 std::uint32_t lvl) const {
  auto a = num_abstract.find(std::string(num_id));
  if (a == num_abstract.end()) return nullptr;
  std::uint32_t r = resolve_ilvl(a->second, lvl);
  auto d = abstracts.find(a->second);
  if (d == abstracts.end()) return nullptr;
  auto l = d->second.find(r);
  return l == d->second.end() ? nullptr : &l->second;
}

// Looks the style up under the resolved level, so a request for an undefined level reports the
// style of the level that stands in for it.
const std::string* Numbering::linked_style(std::string_view num_id,
                                           std::uint32_t lvl) const {
  auto a = num_abstract.find(std::string(num_id));
  if (a == num_abstract.end()) return nullptr;
  std::uint32_t r = resolve_ilvl(a->second, lvl);
  auto s = level_styles.find({a->second, r});
  return s == level_styles.end() ? nullptr : &s->second;
}

// Goes in two steps, from definition and level to a picture bullet id, then from that id to its
// bytes. Null also covers a bullet whose picture could not be read.
const std::vector<std::uint8_t>* Numbering::pic_bytes(std::string_view num_id,
                                                      std::uint32_t lvl) const {
  auto a = num_abstract.find(std::string(num_id));
  if (a == num_abstract.end()) return nullptr;
  std::uint32_t r = resolve_ilvl(a->second, lvl);
  auto b = pic_bullets.find({a->second, r});
  if (b == pic_bullets.end()) return nullptr;
  auto im = pic_images.find(b->second);
  return im == pic_images.end() ? nullptr : &im->second;
}

std::optional<std::pair<float, float>> Numbering::pic_size(
    std::string_view num_id, std::uint32_t lvl) const {
  auto a = num_abstract.find(std::string(num_id));
  if (a == num_abstract.end()) return std::nullopt;
  std::uint32_t r = resolve_ilvl(a->second, lvl);
  auto b = pic_bullets.find({a->second, r});
  if (b == pic_bullets.end()) return std::nullopt;
  auto s = pic_sizes.find(b->second);
  if (s == pic_sizes.end()) return std::nullopt;
  return s->second;
}

// Decodes the bytes afresh on each call and keeps no result.
std::optional<ImageKind> Numbering::pic_image(std::string_view num_id,
                                                 std::uint32_t lvl) const {
  const auto* bytes = pic_bytes(num_id, lvl);
  if (!bytes) return std::nullopt;
  return decode_image(*bytes);
}

// Peeks at the stored count without advancing it. It gives 0 when the level has not been counted
// or was cleared by a shallower item, and it does not take a start override still waiting to be
// applied into account.
std::uint32_t Numbering::next_number(std::string_view num_id, std::uint32_t lvl) const {
  auto a = num_abstract.find(std::string(num_id));
  if (a == num_abstract.end()) return 0;
  const std::string count_id = a->second.substr(0, a->second.find('@'));
  auto c = counters.find({count_id, resolve_ilvl(a->second, lvl)});
  return c == counters.end() ? 0 : c->second;
}

// Advances the list's count at the resolved level and returns the label with its trailing
// separator. The order matters: deeper counts are cleared, missing shallower ones are filled in,
// the current one is taken and advanced, and only then is the text built from all of them. An
// unknown list or level returns an empty text and changes no count.
std::string Numbering::next_marker(std::string_view num_id_view,
                                   std::uint32_t lvl) {
  const std::string num_id(num_id_view);
  auto a = num_abstract.find(num_id);
  if (a == num_abstract.end()) return {};
  const std::string def_id = a->second;
  std::uint32_t r = resolve_ilvl(def_id, lvl);
  auto d = abstracts.find(def_id);
  if (d == abstracts.end()) return {};
  const auto& levels = d->second;
  auto lv = levels.find(r);
  if (lv == levels.end()) return {};
  const NumLevel& level = lv->second;

  // Lists of one definition share their counts (a list whose own levels
  // override the definition's still counts with it).
  const std::string count_id = def_id.substr(0, def_id.find('@'));
  // A start override restarts the shared count where its list first uses
  // the level.
  auto start_value = [&](std::uint32_t i) {
    // Reading an override marks it as used, even when a deeper item reads it to fill in a skipped
    // level. With a start override of 5 on level 0 and a first item on level 1, level 0 is stored
    // as 6, and the next level 0 item shows 6 rather than restarting at 5.
    if (start_overrides.contains({num_id, i})) overrides_used.insert({num_id, i});
    return start_of(*this, num_id, levels, i);
  };

  // Restart deeper levels of this list.
  if (r < U32_MAX) {
    auto it = counters.lower_bound({count_id, r + 1});
    while (it != counters.end() && it->first.first == count_id) {
      std::uint32_t L = it->first.second;
      auto v = restarts.find({def_id, L});
      // A w:lvlRestart of 0 means the level does not restart. Otherwise the value is a one-based
      // level: with 1 on level index 2, an item at index 1 leaves the count alone (1 <= 2 and 1 <=
      // 1), while an item at index 0 clears it (1 <= 0 fails). A value above the level's own index
      // is ignored, so the level restarts as usual.
      bool survives = v != restarts.end() &&
                      (v->second == 0 || (v->second <= L && v->second <= r));
      if (survives)
        ++it;
      else
        it = counters.erase(it);
    }
  }

  // Shallower levels never used count as shown once. r is a defined level,
  // so at most MAX_LEVEL of them.
  for (std::uint32_t i = 0; i < r; ++i) {
    LevelKey key{count_id, i};
    // Stored one ahead, like every counter here. With start 1 the entry becomes 2, and a first
    // item on level 1 with the text "%1.%2" reads "1.1".
    if (counters.find(key) == counters.end())
      counters[key] = sat_add1(start_value(i));
  }

  // The current level.
  LevelKey cur{count_id, r};
  auto c = counters.find(cur);
  // A level without a count begins at its start value. One already counted, perhaps by another
  // list of the same definition, is reset only if this list has a start override it has not used
  // yet; otherwise it counts on.
  if (c == counters.end())
    c = counters.emplace(cur, start_value(r)).first;
  else if (start_overrides.contains({num_id, r}) && !overrides_used.contains({num_id, r}))
    c->second = start_value(r);
  std::uint32_t shown = c->second;
  c->second = sat_add1(shown);

  // Checked after the counters have moved, so an item whose label is suppressed still takes up a
  // number.
  if (names_deeper_level(level.lvl_text, r)) return {};

  std::string label;
  if (level.fmt == NumFmt::bullet) {
    std::string_view t = trim_unicode_space(level.lvl_text);
    std::string font = level.font;
    for (char& ch : font)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    // In a Symbol font the text is kept as it is, with U+F0B7 as the default. That private-use
    // character has no standard meaning in other fonts, so there it becomes the ordinary bullet
    // U+2022.
    if (font.find("symbol") != std::string::npos) {
      label = t.empty() ? std::string("\xEF\x82\xB7") : std::string(t);
    } else if (t.empty() || t == "\xEF\x82\xB7") {
      label = "\xE2\x80\xA2";
    } else {
      label = std::string(t);
    }
    // Bullets end in a space whatever the level's suffix setting is; the tab logic further down
    // applies to numbered labels only.
    label += ' ';
    return label;
  }

  label = level.lvl_text;
  // A flag from the list's own overriding level decides in both directions, so it can switch legal
  // numbering off as well as on. The definition's flag counts only when there is no such entry.
  bool legal;
  {
    auto lo = legal_overrides.find({num_id, r});
    legal = lo != legal_overrides.end()
                ? lo->second
                : legal_levels.count({def_id, r}) != 0;
  }
  // Placeholders name levels 1..9 by one digit; r <= MAX_LEVEL.
  for (std::uint32_t k = 1; k <= r + 1 && k <= 9; ++k) {
    std::string ph = "%" + std::to_string(k);
    if (label.find(ph) == std::string::npos) continue;
    std::uint32_t idx = k - 1;
    std::uint32_t value;
    if (idx == r) {
      value = shown;
    } else {
      auto oc = counters.find({count_id, idx});
      value = oc == counters.end() ? 0 : sat_sub1(oc->second);
    }
    auto own = levels.find(idx);
    // A placeholder is written in the format of the level it names, or in the current level's
    // format if that level is not defined.
    NumFmt f = own != levels.end() ? own->second.fmt : level.fmt;
    NumFmt g = legal ? NumFmt::decimal : f;
    NumFmt use = g;
    // Zero padding applies to the current level's own number only: a decimalZero level with
    // "%1.%2" gives "3.07", not "03.07".
    if (level.fmt == NumFmt::decimal_zero && idx != r) use = NumFmt::decimal;
    replace_all(label, ph, format_num(use, value));
  }

  if (!level.suffix_nothing) {
    // A label that already ends in a tab or space gets no second separator; an empty label becomes
    // a lone tab.
    if (label.empty() || (label.back() != '\t' && label.back() != ' '))
      label += '\t';
  }
  return label;
}

// Placeholders count from 1 and levels from 0, so "%1.%3" on level 1 is true because 3 > 2, while
// "%2" there is not. The sum is done in 64 bits so that the largest level cannot wrap. "%0" does
// not count as deeper.
bool names_deeper_level(std::string_view text, std::uint32_t level) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    char c = text[i + 1];
    if (c >= '0' && c <= '9') {
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (d > static_cast<std::uint64_t>(level) + 1) return true;
    }
  }
  return false;
}

// A package without the numbering part gives an empty Numbering, for which lookups find nothing
// and markers are empty.
Numbering load_numbering(const opc::PartFs& fs) {
  const std::string path = main_rel_part(fs, "numbering", "word/numbering.xml");
  auto bytes = fs.part_bytes(path);
  if (!bytes) return Numbering{};
  // Relationship ids are resolved against the numbering part, not the main document. The lambda
  // holds references to locals, which is fine only because parsing calls it before returning and
  // does not keep it.
  PictureReader reader = [&fs, &path](std::string_view rel_id) {
    return resolve_media(fs, path, rel_id);
  };
  return parse_numbering_xml(utf8_lossy(*bytes), reader);
}

// Reads the look of one w:lvl, for definitions and overrides alike. Settings that are absent keep
// the NumLevel defaults, while a start that is present but unreadable becomes 1. Restart, legal
// numbering and picture bullet are not part of the result; parse_numbering_xml handles them.
NumLevel parse_num_level(const Dom& dom, NodeId lvl) {
  NumLevel out;
  std::string_view fmt_text = first_w_val(dom, lvl, "numFmt").value_or("decimal");
  out.fmt = parse_num_fmt(fmt_text);
  if (auto t = first_w_val(dom, lvl, "lvlText")) out.lvl_text = std::string(*t);
  if (auto s = first_w_val(dom, lvl, "start"))
    out.start = parse_u32(*s).value_or(1);

  if (auto ppr = first_named(dom, lvl, "pPr")) {
    if (auto ind = first_named(dom, *ppr, "ind")) {
      auto left = attr_any(dom, *ind, "left");
      // "start" is the other name for the same indent and is read only when "left" is absent.
      if (!left) left = attr_any(dom, *ind, "start");
      if (left) out.indent_left = parse_len(*left).value_or(0);
      if (auto hang = attr_any(dom, *ind, "hanging"))
        out.hanging = parse_len(*hang).value_or(0);
    }
    out.tabs = parse_tab_stops(dom, *ppr);
    if (auto jc = first_val(dom, *ppr, "jc")) out.para_jc = jc_of(*jc);
  }
  if (auto jc = first_val(dom, lvl, "lvlJc"))
    out.label_right =
        eq_ignore_ascii_case(*jc, "right") || eq_ignore_ascii_case(*jc, "end");
  if (auto suff = first_val(dom, lvl, "suff"))
    out.suffix_nothing = eq_ignore_ascii_case(*suff, "nothing");

  if (auto rpr = first_named(dom, lvl, "rPr")) {
    if (auto fonts = first_named(dom, *rpr, "rFonts")) {
      if (auto ascii = attr_any(dom, *fonts, "ascii")) {
        out.font = std::string(*ascii);
      } else {
        bool plain = false;
        for (std::string_view f : ASCII_LABEL_FORMATS)
          if (fmt_text == f) plain = true;
        // Without an ascii font, hAnsi is used only if the label may hold non-ASCII characters. A
        // decimal level with "%1." leaves the font unset; a bullet level whose text is "•" takes
        // hAnsi.
        if (!(plain && all_ascii(out.lvl_text)))
          out.font = std::string(attr_any(dom, *fonts, "hAnsi").value_or(""));
      }
    }
    if (auto sz = first_val(dom, *rpr, "sz")) {
      // w:sz counts half points, so 24 gives 12.
      if (auto v = parse_float(*sz)) out.size = *v / 2.0f;
    }
    if (auto u = first_named(dom, *rpr, "u")) {
      auto v = attr_any(dom, *u, "val");
      // w:u names a line style instead of being a plain switch, so "none" has to count as off
      // alongside the false values.
      out.underline =
          !val_is_false(dom, u) && !(v && eq_ignore_ascii_case(*v, "none"));
    }
    out.bold = flag_on(dom, *rpr, "b");
    out.italic = flag_on(dom, *rpr, "i");
    if (auto c = first_named(dom, *rpr, "color")) {
      if (auto v = attr_any(dom, *c, "val")) out.color = std::string(*v);
      if (auto t = attr_any(dom, *c, "themeColor")) out.theme_color = std::string(*t);
    }
  }
  return out;
}

// Without a w:numPr the defaults come back. The list id is kept as written, with no check that
// such a list exists; an unreadable level becomes 0.
NumPr num_pr(const Dom& dom, NodeId element) {
  NumPr out;
  auto np = first_named(dom, element, "numPr");
  if (!np) return out;
  if (auto il = first_w_val(dom, *np, "ilvl")) out.ilvl = parse_u32(*il).value_or(0);
  if (auto id = first_w_val(dom, *np, "numId")) out.num_id = std::string(*id);
  return out;
}

// Nothing in the result points into `text` or the local Dom: every text kept is copied into a
// string, so both may go away afterwards.
Numbering parse_numbering_xml(std::string_view text,
                              const PictureReader& pictures) {
  Numbering n;
  Dom dom;
  NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  auto root = dom.root(doc);
  if (!root) return n;

  read_pic_bullets(dom, *root, pictures, n);

  // Abstract numberings.
  std::map<std::string, std::string> style_to_abstract;  // w:styleLink
  std::map<std::string, std::string> abstract_to_style;  // w:numStyleLink
  const xmllinq::XName lvl_name = namespaces::W::name("lvl");
  for (NodeId an : outermost(dom, *root, namespaces::W::name("abstractNum"))) {
    auto id_attr = attr_any(dom, an, "abstractNumId");
    if (!id_attr) continue;
    const std::string abs_id(*id_attr);
    if (auto link = first_w_val(dom, an, "styleLink"))
      style_to_abstract[std::string(*link)] = abs_id;
    if (auto ref = first_w_val(dom, an, "numStyleLink"))
      abstract_to_style[abs_id] = std::string(*ref);
    std::map<std::uint32_t, NumLevel> levels;
    for (NodeId lv : outermost(dom, an, lvl_name)) {
      std::uint32_t idx = index_attr(dom, lv);
      // Dropping levels beyond MAX_LEVEL here is what bounds the loop over shallower levels in
      // next_marker.
      if (idx > MAX_LEVEL) continue;
      LevelKey key{abs_id, idx};
      if (auto rs = first_val(dom, lv, "lvlRestart"))
        if (auto v = parse_u32(*rs)) n.restarts[key] = *v;
      if (auto lg = first_named(dom, lv, "isLgl")) {
        if (!val_is_false(dom, lg)) n.legal_levels.insert(key);
      }
      if (auto ps = first_val(dom, lv, "pStyle"))
        n.level_styles[key] = std::string(*ps);
      if (auto pb = first_val(dom, lv, "lvlPicBulletId"))
        if (auto v = parse_u32(*pb)) n.pic_bullets[key] = *v;
      levels[idx] = parse_num_level(dom, lv);
    }
    n.abstracts[abs_id] = std::move(levels);
  }

  // Lists.
  const xmllinq::XName override_name = namespaces::W::name("lvlOverride");
  for (NodeId num : outermost(dom, *root, namespaces::W::name("num"))) {
    auto id_attr = attr_any(dom, num, "numId");
    if (!id_attr) continue;
    const std::string num_id(*id_attr);
    std::optional<std::string> abs_id;
    if (auto v = first_w_val(dom, num, "abstractNumId")) {
      abs_id = std::string(*v);
    } else if (auto link = first_w_val(dom, num, "numStyleLink")) {
      auto s = style_to_abstract.find(std::string(*link));
      if (s != style_to_abstract.end()) abs_id = s->second;
    }
    if (!abs_id) continue;
    // A definition that only refers to a numbering style is replaced by the one that declares the
    // style. Just one step is followed, so definitions that refer to each other cannot cause a
    // loop; an unknown style leaves the id as it was.
    if (auto ref = abstract_to_style.find(*abs_id);
        ref != abstract_to_style.end()) {
      auto target = style_to_abstract.find(ref->second);
      if (target != style_to_abstract.end()) abs_id = target->second;
    }

    std::vector<NodeId> overrides = outermost(dom, num, override_name);
    std::vector<std::pair<std::uint32_t, NumLevel>> pairs;
    for (NodeId ov : overrides) {
      std::uint32_t idx = index_attr(dom, ov);
      if (idx > MAX_LEVEL) continue;
      if (auto lv = first_named(dom, ov, "lvl"))
        pairs.emplace_back(idx, parse_num_level(dom, *lv));
    }
    // Without overriding levels the list uses the shared definition directly; a w:lvlOverride that
    // holds only a start override does not need a copy.
    if (pairs.empty()) {
      n.num_abstract[num_id] = *abs_id;
    } else {
      // List 7 over definition 3 gets its own definition "3@7". next_marker and next_number cut
      // the id at the '@' to get "3" back, which is how the list keeps counting together with the
      // others on definition 3.
      const std::string def_id = *abs_id + "@" + num_id;
      std::map<std::uint32_t, NumLevel> levels;
      if (auto base = n.abstracts.find(*abs_id); base != n.abstracts.end())
        levels = base->second;
      // An overriding level replaces the base level as a whole; settings it leaves out are not
      // inherited from the base.
      for (auto& [idx, level] : pairs) levels[idx] = std::move(level);
      n.abstracts[def_id] = std::move(levels);
      // Restarts and picture bullets are looked up by definition id, so without these copies the
      // new id would lose them. Keys sort by definition and then level, so the entries wanted form
      // one run that begins at {abs_id, 0}.
      auto copy_keyed = [&](auto& map) {
        std::vector<std::pair<std::uint32_t,
                              typename std::decay_t<decltype(map)>::mapped_type>>
            found;
        for (auto it = map.lower_bound({*abs_id, 0});
             it != map.end() && it->first.first == *abs_id; ++it)
          found.emplace_back(it->first.second, it->second);
        for (auto& [idx, v] : found) map[{def_id, idx}] = v;
      };
      copy_keyed(n.restarts);
      copy_keyed(n.pic_bullets);
      std::vector<std::uint32_t> legal;
      for (auto it = n.legal_levels.lower_bound({*abs_id, 0});
           it != n.legal_levels.end() && it->first == *abs_id; ++it)
        legal.push_back(it->second);
      // Keeps the base's legal flags for levels this list does not override; for those it does,
      // legal_overrides takes precedence.
      for (std::uint32_t idx : legal) n.legal_levels.insert({def_id, idx});
      n.num_abstract[num_id] = def_id;
    }

    for (NodeId ov : overrides) {
      std::uint32_t idx = index_attr(dom, ov);
      if (idx > MAX_LEVEL) continue;
      LevelKey key{num_id, idx};
      auto lv = first_named(dom, ov, "lvl");
      // Only w:startOverride restarts the count. An overriding w:lvl
      // changes how the level looks; its w:start is where the level
      // begins when nothing has counted it yet (the override definition
      // holds it), not a restart: Word counts on through a list that
      // only reformats a level.
      std::optional<std::uint32_t> start;
      if (auto so = first_val(dom, ov, "startOverride")) start = parse_u32(*so);
      if (start) n.start_overrides[key] = *start;
      if (lv) {
        auto lg = first_named(dom, *lv, "isLgl");
        // Stored even when w:isLgl is absent: the false entry hides the base definition's flag, in
        // keeping with the level being replaced as a whole.
        n.legal_overrides[key] = lg && !val_is_false(dom, lg);
      }
    }
  }
  return n;
}

}  // namespace convert
