/*
 * Reads the selector that names a content control, parses and prints calendar dates, and rewrites
 * what Word content controls hold. apply_fills drives the document side: for each resolved
 * ControlFill it finds the control's node, repairs its properties, takes run formatting from the
 * old content, records the checkbox or date state, and then calls write_content to swap the
 * content. The order matters, because write_content clears the old nodes, so the formatting has to
 * be cloned before that call. The selector and date functions work on their arguments alone and
 * share no state with the fill.
 */
#include "edit/controls.h"

#include <array>
#include <string_view>
#include <vector>

#include "edit/builders.h"
#include "edit/transaction.h"
#include "namespaces.h"
#include "util/utf8.h"

namespace edit::controls {

// A string becomes a Bare selector whatever it contains. An object fits only with a single member
// whose key is known and whose value is a string, so {"tag":"x"} is read, while
// {"tag":"x","id":"y"} and {"tag":5} both fall through to the error.
std::expected<ControlSelector, json::Error> read_control_selector(const json::Document& doc, json::NodeId id) {
  if (doc.kind(id) == json::Kind::String) return ControlSelector{ControlSelector::Form::Bare, std::string(doc.text(id))};
  if (doc.kind(id) == json::Kind::Object) {
    const auto members = doc.fields(id);
    static constexpr std::array<std::string_view, 3> KEYS = {"id", "tag", "alias"};
    if (members.size() == 1 && doc.kind(members[0].value) == json::Kind::String) {
      for (std::size_t k = 0; k < KEYS.size(); ++k) {
        if (doc.key(members[0]) == KEYS[k]) {
          // KEYS lists the names in the order of Form after Bare, so the index plus one is the
          // enumerator: "tag" is at 1 and gives 2, Tag. Reordering either list alone would
          // mislabel selectors.
          return ControlSelector{static_cast<ControlSelector::Form>(k + 1), std::string(doc.text(members[0].value))};
        }
      }
    }
  }
  return std::unexpected(json::Error{"data did not match any variant of untagged enum ControlSelector", {}});
}

namespace {

constexpr std::string_view MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view WEEKDAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool leap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::string padded(std::int64_t v, std::size_t width) {
  std::string s = std::to_string(v);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

// Returns 0 for Sunday to 6 for Saturday. The month must be 1 to 12, since it indexes OFFSETS. For
// 2024-03-01 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
int weekday(std::int32_t year, std::int32_t month, std::int32_t day) {
  static constexpr int OFFSETS[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so a leap day affects only the dates after
  // it.
  const std::int64_t y = month < 3 ? std::int64_t{year} - 1 : year;
  const std::int64_t w = (y + y / 4 - y / 100 + y / 400 + OFFSETS[month - 1] + day) % 7;
  // The remainder takes the sign of the sum in C++, so a negative one is shifted into 0 to 6
  // before it is used as an index.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

}  // namespace

std::optional<Date> parse_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto num = [&](std::size_t from, std::size_t len) -> std::optional<std::int32_t> {
    std::int32_t v = 0;
    // Digits only: a sign or a space in a number position makes the whole date fail.
    for (std::size_t k = from; k < from + len; ++k) {
      if (t[k] < '0' || t[k] > '9') return std::nullopt;
      v = v * 10 + (t[k] - '0');
    }
    return v;
  };
  const auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
  // The month is checked before it indexes DAYS below.
  if (!y || !m || !d || *m < 1 || *m > 12) return std::nullopt;
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets 29 days only in a leap year, so 2024-02-29 passes and 2023-02-29 is refused.
  const int length = *m == 2 && leap(*y) ? 29 : DAYS[*m - 1];
  if (*d < 1 || *d > length) return std::nullopt;
  return Date{*y, *m, *d};
}

// Walks the picture one run of equal characters at a time, and the run's length picks the form: "d
// MMM yyyy" for 2024-03-01 gives "1 Mar 2024". The month must be 1 to 12, because it indexes the
// name tables without a check.
std::string format_date(std::string_view picture, std::int32_t year, std::int32_t month, std::int32_t day) {
  std::string out;
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    if (c == '\'') {
      // Text between quotes is copied without being read as date letters. An empty pair adds
      // nothing, and a quote that is never closed makes the rest of the picture literal.
      const auto close = picture.find('\'', i + 1);
      if (close == std::string_view::npos) {
        out += picture.substr(i + 1);
        break;
      }
      out += picture.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    std::size_t n = 1;
    while (i + n < picture.size() && picture[i + n] == c) ++n;
    if (c == 'M') {
      if (n == 1) out += std::to_string(month);
      else if (n == 2) out += padded(month, 2);
      else if (n == 3) out += MONTHS[month - 1].substr(0, 3);
      else out += MONTHS[month - 1];
    } else if (c == 'd') {
      const auto w = WEEKDAYS[weekday(year, month, day)];
      if (n == 1) out += std::to_string(day);
      else if (n == 2) out += padded(day, 2);
      else if (n == 3) out += w.substr(0, 3);
      else out += w;
    } else if (c == 'y') {
      // One or two letters give the last two digits, so 2024 prints as 24 and 2005 as 05; adding
      // 100 keeps the result from going negative. Three or more letters give the year padded to
      // four digits.
      if (n <= 2) out += padded(((year % 100) + 100) % 100, 2);
      else out += padded(year, 4);
    } else {
      out += picture.substr(i, n);
    }
    i += n;
  }
  return out;
}

void write_content(xmllinq::Dom& dom, xmllinq::NodeId content, bool block, std::optional<xmllinq::NodeId> rpr,
                   std::string_view text) {
  using namespaces::W;
  // The range marks are gathered first and removed after the walk, so the tree does not change
  // while its descendants are being visited. Each list keeps document order.
  std::vector<xmllinq::NodeId> starts, ends;
  for (const auto e : dom.descendants(content)) {
    const auto& name = dom.name_ref(e);
    if (name.namespace_uri() != W::URI) continue;
    const auto local = name.local_name();
    if (local == "bookmarkStart" || local == "commentRangeStart" || local == "permStart") starts.push_back(e);
    if (local == "bookmarkEnd" || local == "commentRangeEnd" || local == "permEnd") ends.push_back(e);
  }
  // Detaching the marks here keeps them out of the clearing below; their ids are used again to put
  // them around the new run.
  for (const auto m : starts) dom.remove(m);
  for (const auto m : ends) dom.remove(m);
  const auto run = dom.new_element(W::r());
  if (rpr && !dom.elements(*rpr).empty()) dom.add(run, *rpr);
  const auto t = dom.new_element(W::t());
  set_text(dom, t, text);
  dom.add(run, t);
  std::optional<xmllinq::NodeId> properties;
  if (block) {
    // Only the first paragraph is asked for properties. If it has none, the new paragraph gets
    // none, even when a later one has them. The clone is taken before remove_nodes drops the
    // original.
    const auto paragraphs = dom.descendants(content, W::p());
    if (!paragraphs.empty()) {
      if (const auto ppr = dom.element(paragraphs.front(), W::p_pr())) properties = dom.clone_subtree(*ppr);
    }
  }
  dom.remove_nodes(content);
  xmllinq::NodeId container = content;
  if (block) {
    container = dom.new_element(W::p());
    if (properties) {
      // A copied pPrChange would carry the old paragraph's tracked formatting change along, and a
      // copied sectPr would put a section break into the control.
      for (const auto local : {"pPrChange", "sectPr"}) {
        for (const auto c : dom.elements(*properties, W::name(local))) dom.remove(c);
      }
      dom.add(container, *properties);
    }
    dom.add(content, container);
  }
  for (const auto m : starts) dom.add(container, m);
  dom.add(container, run);
  for (const auto m : ends) dom.add(container, m);
}

}  // namespace edit::controls

namespace edit {

void Transaction::apply_fills() {
  using namespaces::W;
  using namespaces::W14;
  xmllinq::Dom& dom = opened.dom;
  for (const auto& [op, entry] : resolved) {
    const auto* fill = std::get_if<ControlFill>(&entry);
    // The resolved list holds other kinds of entry too, which are passed over here.
    if (!fill) continue;
    const xmllinq::NodeId sdt = control_nodes.at(fill->control);
    auto properties = dom.element(sdt, W::sdt_pr());
    if (!properties) {
      properties = dom.new_element(W::sdt_pr());
      // The schema puts sdtPr ahead of sdtContent, so a new one goes in as the first child.
      dom.add_first(sdt, *properties);
    }
    // While showingPlcHdr is present, Word treats the content as prompt text and not as an entered
    // value.
    if (const auto placeholder = dom.element(*properties, W::name("showingPlcHdr"))) dom.remove(*placeholder);
    auto content = dom.element(sdt, W::sdt_content());
    if (!content) {
      content = dom.new_element(W::sdt_content());
      dom.add(sdt, *content);
    }
    std::optional<xmllinq::NodeId> style;
    // Takes the first run that has properties, which need not be the first run. The clone can be
    // edited below without touching the old run.
    for (const auto r : dom.descendants(*content, W::r())) {
      if (const auto rpr = dom.element(r, W::r_pr())) {
        style = dom.clone_subtree(*rpr);
        break;
      }
    }
    if (style) {
      for (const auto c : dom.elements(*style)) {
        // The PlaceholderText character style would make the filled value look like a prompt. The
        // revision marks dropped with it describe changes to the old run, not to the new one.
        const bool placeholder = dom.name_is(c, W::name("rStyle")) &&
                                 dom.attribute(c, W::val()) == std::optional<std::string_view>("PlaceholderText");
        if (placeholder || dom.name_is(c, W::r_pr_change()) || dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) {
          dom.remove(c);
        }
      }
    }
    const controls::FillValue& value = fill->value;
    std::string text = value.text;
    if (value.form == controls::FillValue::Form::Checkbox) {
      // The control's stored state lives in w14:checked, separate from the visible glyph, so both
      // are written. A control without a w14:checkbox gets the glyph alone.
      if (const auto box = dom.element(*properties, W14::name("checkbox"))) {
        auto checked = dom.element(*box, W14::name("checked"));
        if (!checked) {
          checked = dom.new_element(W14::name("checked"));
          dom.add_first(*box, *checked);
        }
        dom.set_attribute_value(*checked, W14::name("val"), value.checked ? "1" : "0");
      }
      // The glyph needs a font, so run properties are created when the old content offered none.
      if (!style) style = dom.new_element(W::r_pr());
      auto fonts = dom.element(*style, W::name("rFonts"));
      if (!fonts) {
        fonts = dom.new_element(W::name("rFonts"));
        insert_rpr_child(dom, *style, *fonts);
      }
      // Word picks one of these four slots by character class, so all are set to the same font and
      // the glyph looks the same whichever is chosen.
      for (const auto local : {"ascii", "hAnsi", "eastAsia", "cs"}) dom.set_attribute_value(*fonts, W::name(local), value.font);
      dom.set_attribute_value(*fonts, W::name("hint"), "eastAsia");
      text.clear();
      util::utf8::append(text, value.glyph);
    } else if (value.form == controls::FillValue::Form::Date) {
      // fullDate holds the stored date, while the run shows value.text. A control with no w:date
      // element gets only the text.
      if (const auto date = dom.element(*properties, W::name("date"))) {
        dom.set_attribute_value(*date, W::name("fullDate"), value.stored);
      }
    }
    controls::write_content(dom, *content, fill->block, style, text);
  }
}

}  // namespace edit
