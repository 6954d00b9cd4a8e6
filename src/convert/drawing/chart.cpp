#include "convert/drawing/chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>

#include "convert/drawing/colors.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "util/ascii.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::size_t MAX_SERIES = 64, MAX_POINTS = 4096;

// The point texts of a cache (c:pt with idx and c:v), by index.
std::vector<std::string> points(const Dom& dom, NodeId e) {
  std::vector<std::string> out;
  for (NodeId pt : dom.descendants(e)) {
    if (!local_name_is(dom, pt, "pt")) continue;
    const auto idx = parse_u32(attr_any(dom, pt, "idx").value_or(""));
    auto v = first_local(dom, pt, "v");
    if (!idx || !v || *idx >= MAX_POINTS) continue;
    if (out.size() <= *idx) out.resize(*idx + 1);
    out[*idx] = local_text(dom, *v);
  }
  return out;
}

std::string texts(const Dom& dom, NodeId e) {
  std::string out;
  for (NodeId t : dom.descendants(e))
    if (local_name_is(dom, t, "t") || local_name_is(dom, t, "v")) out += local_text(dom, t);
  return out;
}

bool on(const Dom& dom, NodeId parent, std::string_view local) {
  auto e = child_local(dom, parent, local);
  if (!e) return false;
  const std::string_view v = attr_any(dom, *e, "val").value_or("1");
  return v == "1" || v == "true";
}

// The labels a c:dLbls (or one c:dLbl) switches on.
DataLabels labels_of(const Dom& dom, NodeId d) {
  DataLabels l;
  if (on(dom, d, "delete")) return l;
  l.value = on(dom, d, "showVal");
  l.category = on(dom, d, "showCatName");
  l.series = on(dom, d, "showSerName");
  l.percent = on(dom, d, "showPercent");
  return l;
}

float text_width(const Layout& L, std::string_view text, float size) {
  if (!L.fonts) return static_cast<float>(text.size()) * size * 0.5f;
  float w = 0;
  for (const auto& g : L.fonts->get(L.fonts->catalogue_slot(0)).shape_kern(text, false, size)) w += g.advance;
  return w;
}

// A data label centred on x, its baseline at y.
void centred_label(Layout& L, const std::string& text, float x, float y, float size) {
  if (!text.empty()) emit_label(L, text, x - text_width(L, text, size) / 2, y, size, {0.25f, 0.25f, 0.25f});
}

bool shows_label(const ChartSeries& s, std::size_t i) {
  return s.labels.any() && !(i < s.hidden_labels.size() && s.hidden_labels[i]);
}

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", std::round(v * 100) / 100);
  return buf;
}

// The chart's title: none when the automatic title is deleted or the chart
// has no c:title; the title's own text (its runs joined); failing that the
// automatic title Word shows: the series name of a one-series chart, else
// "Chart Title".
std::string chart_title(const Dom& dom, NodeId doc, const ChartData& c) {
  if (auto del = first_local(dom, doc, "autoTitleDeleted")) {
    const std::string_view v = attr_any(dom, *del, "val").value_or("");
    if (v == "1" || (v.size() == 4 && std::equal(v.begin(), v.end(), "true", [](char a, char b) {
                       return (a | 0x20) == b;
                     })))
      return {};
  }
  const NodeId chart = first_local(dom, doc, "chart").value_or(doc);
  const auto title = child_local(dom, chart, "title");
  if (!title) return {};
  std::string text;
  for (NodeId t : dom.descendants(*title))
    if (local_name_is(dom, t, "t")) text += local_text(dom, t);
  if (trim_unicode_space(text).empty()) {
    text.clear();
    for (NodeId v : dom.descendants(*title))
      if (local_name_is(dom, v, "v") && !trim_unicode_space(local_text(dom, v)).empty()) {
        text = local_text(dom, v);
        break;
      }
  }
  if (!trim_unicode_space(text).empty()) return std::string(trim_unicode_space(text));
  if (c.series.size() == 1 && !c.series.front().name.empty()) return c.series.front().name;
  return "Chart Title";
}

}  // namespace

namespace {

// Whether a number format (its first section, outside quotes, escapes and
// brackets) writes a date or a time: it holds one of d, m, y, h or s.
bool is_date_format(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char ch = static_cast<char>(format[i] | 0x20);
    if (format[i] == ';') return false;
    if (format[i] == '"') {
      const std::size_t end = format.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (format[i] == '\\' || format[i] == '_' || format[i] == '*') {
      ++i;
    } else if (format[i] == '[') {
      const std::size_t end = format.find(']', i);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (ch == 'd' || ch == 'm' || ch == 'y' || ch == 'h' || ch == 's') {
      return true;
    } else if (ch == 'e' || ch == 'g') {
      return false;  // an exponent, "General"
    }
  }
  return false;
}

// A day number as year, month and day (days from 1970-01-01).
void civil_of(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// A serial date of a spreadsheet (days from 1899-12-30, the fraction the
// time of day; the 1900 system counts a 29 February 1900 as day 60; the
// 1904 system counts from 1904-01-01) in a date or time format.
std::string date_text(double serial, std::string_view format, bool date1904) {
  if (!(serial >= 0) || serial > 2958465.99999) return number_text(serial);
  if (const auto semi = format.find(';'); semi != std::string_view::npos) format = format.substr(0, semi);
  double whole = std::floor(serial);
  // Seconds of the day, rounded to the second.
  auto secs = static_cast<std::int64_t>(std::llround((serial - whole) * 86400.0));
  if (secs >= 86400) secs -= 86400, whole += 1;
  std::int64_t year = 1900;
  unsigned month = 1, day = 0;
  auto serial_day = static_cast<std::int64_t>(whole);
  if (date1904) {
    civil_of(serial_day + (-24107), year, month, day);  // 1904-01-01 is day -24107 from 1970
  } else if (serial_day == 60) {
    month = 2, day = 29;
  } else if (serial_day == 0) {
    month = 1, day = 0;
  } else {
    if (serial_day < 60) serial_day += 1;
    civil_of(serial_day - 25569, year, month, day);  // 1899-12-30 is day -25569
  }
  // Day of the week (0 Sunday); 1900-01-01 was a Monday in the 1900 system's count.
  const std::int64_t days_1970 = date1904 ? serial_day - 24107 : static_cast<std::int64_t>(whole) - 25569;
  const auto weekday = static_cast<unsigned>(((days_1970 % 7) + 7 + 4) % 7);
  static constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
  static constexpr const char* DAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  const std::string month_name = MONTHS[(month + 11) % 12];
  const std::string day_name = DAYS[weekday];
  bool twelve = false;
  for (std::size_t i = 0; i + 1 < format.size(); ++i)
    if ((format[i] == 'A' || format[i] == 'a') && (format[i + 1] == 'M' || format[i + 1] == 'm' || format[i + 1] == '/'))
      twelve = true;
  const auto hour = static_cast<unsigned>(secs / 3600), minute = static_cast<unsigned>(secs / 60 % 60),
             second = static_cast<unsigned>(secs % 60);
  const auto two = [](unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  std::string out;
  bool after_hour = false;  // an "m" right after hours means minutes
  for (std::size_t i = 0; i < format.size();) {
    const char ch = format[i];
    const char lower = static_cast<char>(ch | 0x20);
    std::size_t run = 1;
    while (i + run < format.size() && (format[i + run] | 0x20) == lower && std::isalpha(static_cast<unsigned char>(ch)))
      ++run;
    if (ch == '"') {
      const std::size_t end = format.find('"', i + 1);
      out += format.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      i = end == std::string_view::npos ? format.size() : end + 1;
      continue;
    }
    if (ch == '\\' && i + 1 < format.size()) {
      out += format[i + 1];
      i += 2;
      continue;
    }
    if (ch == '[') {  // a colour or locale: shown as nothing
      const std::size_t end = format.find(']', i);
      i = end == std::string_view::npos ? format.size() : end + 1;
      continue;
    }
    if (ch == '_' || ch == '*') {
      if (ch == '_') out += ' ';
      i += 2;
      continue;
    }
    if (lower == 'a' && (format.substr(i, 5) == "AM/PM" || format.substr(i, 5) == "am/pm")) {
      out += hour < 12 ? "AM" : "PM";
      i += 5;
      continue;
    }
    if (lower == 'a' && format.substr(i, 3).size() == 3 && (format[i + 1] == '/')) {
      out += hour < 12 ? "A" : "P";
      i += 3;
      continue;
    }
    // Minutes: an "m" after hours or before seconds.
    bool minutes = false;
    if (lower == 'm' && run <= 2) {
      std::size_t k = i + run;
      while (k < format.size() && !std::isalpha(static_cast<unsigned char>(format[k]))) ++k;
      minutes = after_hour || (k < format.size() && (format[k] | 0x20) == 's');
    }
    if (lower == 'd') {
      out += run == 1 ? std::to_string(day) : run == 2 ? two(day) : run == 3 ? day_name.substr(0, 3) : day_name;
      after_hour = false;
    } else if (lower == 'm' && minutes) {
      out += run == 1 ? std::to_string(minute) : two(minute);
      after_hour = false;
    } else if (lower == 'm') {
      out += run == 1   ? std::to_string(month)
             : run == 2 ? two(month)
             : run == 3 ? month_name.substr(0, 3)
             : run == 5 ? month_name.substr(0, 1)
                        : month_name;
      after_hour = false;
    } else if (lower == 'y') {
      const std::string full = std::to_string(year);
      out += run <= 2 ? two(static_cast<unsigned>(((year % 100) + 100) % 100)) : full;
    } else if (lower == 'h') {
      const unsigned shown = twelve ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
      out += run == 1 ? std::to_string(shown) : two(shown);
      after_hour = true;
    } else if (lower == 's') {
      out += run == 1 ? std::to_string(second) : two(second);
      after_hour = false;
    } else {
      out.append(format.substr(i, run));
    }
    i += run;
  }
  return out;
}

// A value in scientific notation of a format such as "0.00E+00".
std::string exponent_text(double v, std::string_view format) {
  const std::size_t e = std::min(format.find('E'), format.find('e'));
  std::string_view mantissa = format.substr(0, e), exponent = format.substr(e + 1);
  int decimals = 0;
  if (const auto point = mantissa.find('.'); point != std::string_view::npos)
    for (char ch : mantissa.substr(point + 1)) decimals += ch == '0' || ch == '#' || ch == '?';
  const bool plus = !exponent.empty() && exponent.front() == '+';
  int digits = 0;
  for (char ch : exponent) digits += ch == '0';
  decimals = std::min(decimals, 10);
  int power = v == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(v))));
  double m = v == 0 ? 0 : v / std::pow(10.0, power);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, m);
  if (std::fabs(std::strtod(buf, nullptr)) >= 10) {  // 9.99 rounding up to 10.0
    ++power;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, m / 10);
  }
  std::string exp = std::to_string(std::abs(power));
  while (static_cast<int>(exp.size()) < digits) exp.insert(0, "0");
  return std::string(buf) + "E" + (power < 0 ? "-" : plus ? "+" : "") + exp;
}

}  // namespace

ValueAxis value_axis(double lo, double hi) {
  if (!(hi - lo > 0)) hi = lo + 1;
  // Whole steps of 1, 2 or 5 times a power of ten; the axis ends a step past
  // a largest (or smallest) value that falls on or just short of a step.
  double step = (hi - lo) / 5;
  const double mag = std::pow(10.0, std::floor(std::log10(step)));
  step = step / mag <= 1 ? mag : step / mag <= 2 ? 2 * mag : step / mag <= 5 ? 5 * mag : 10 * mag;
  double top = std::ceil(hi / step - 1e-9) * step;
  if (hi > 0 && top - hi < 0.05 * step) top += step;
  double base = std::floor(lo / step + 1e-9) * step;
  if (lo < 0 && lo - base < 0.05 * step) base -= step;
  return {base, top, step};
}

ValueAxis value_axis(double lo, double hi, const AxisScale& fixed) {
  const ValueAxis automatic = value_axis(lo, hi);
  if (!fixed.min && !fixed.max && !fixed.major) return automatic;
  const double base = fixed.min.value_or(automatic.lo), top = fixed.max.value_or(automatic.hi);
  if (!(top > base)) return automatic;
  double step = fixed.major.value_or(0);
  if (!(step > 0) || (top - base) / step > 20) {
    // Whole steps of 1, 2 or 5 times a power of ten, about five to the range.
    step = (top - base) / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(step)));
    step = step / mag <= 1 ? mag : step / mag <= 2 ? 2 * mag : step / mag <= 5 ? 5 * mag : 10 * mag;
  }
  return {base, top, step};
}

std::string axis_number_text(double v, std::string_view format, bool date1904) {
  if (const auto semi = format.find(';'); semi != std::string_view::npos) format = format.substr(0, semi);
  if (format.empty() || util::ascii::iequals(format, "General")) return number_text(v);
  if (is_date_format(format)) return date_text(v, format, date1904);
  // The format's literal texts before and after its digits, and the digits' shape.
  std::string before, after;
  int decimals = 0;
  bool digits = false, in_fraction = false, grouped = false, percent = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char ch = format[i];
    std::string& lit = digits ? after : before;
    if (ch == '"') {
      const std::size_t end = format.find('"', i + 1);
      lit += format.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (ch == '\\' && i + 1 < format.size()) {
      lit += format[++i];
    } else if (ch == '[') {  // a colour or locale: shown as nothing
      const std::size_t end = format.find(']', i);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (ch == '_' || ch == '*') {  // room of a character's width, a fill: one blank, nothing
      if (ch == '_') lit += ' ';
      ++i;
    } else if (ch == '0' || ch == '#' || ch == '?') {
      if (!after.empty()) continue;
      digits = true;
      if (in_fraction && ch != '#') ++decimals;
    } else if (ch == '.' && digits && after.empty()) {
      in_fraction = true;
    } else if (ch == ',' && digits && after.empty()) {
      grouped = true;
    } else if (ch == '%') {
      percent = true;
      lit += '%';
    } else if ((ch == 'E' || ch == 'e') && digits && after.empty()) {
      return (percent ? "" : before) + exponent_text(percent ? v * 100 : v, format.substr(format.find_first_of("0#?")));
    } else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') {  // other letters: the general format
      return number_text(v);
    } else {
      lit += ch;
    }
  }
  if (!digits) return before + after;
  double x = percent ? v * 100 : v;
  decimals = std::min(decimals, 10);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(x));
  std::string num = buf;
  if (num.find_first_not_of("0.") == std::string::npos) x = 0;  // no "-0"
  if (grouped) {
    const std::size_t point = std::min(num.find('.'), num.size());
    for (std::size_t k = point; k > 3; k -= 3) num.insert(k - 3, ",");
  }
  return (x < 0 ? "-" : "") + before + num + after;
}

std::string data_label_text(const ChartData& c, const ChartSeries& s, std::size_t i) {
  std::string out;
  if (!shows_label(s, i)) return out;
  const auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += ", ";
    out += part;
  };
  if (s.labels.series) add(s.name);
  if (s.labels.category && i < c.categories.size()) add(c.categories[i]);
  if (s.labels.value && i < s.values.size()) add(number_text(s.values[i]));
  if (s.labels.percent && i < s.values.size()) {
    double total = 0;
    for (double v : s.values) total += std::max(v, 0.0);
    if (total > 0) add(number_text(std::round(std::max(s.values[i], 0.0) / total * 100)) + "%");
  }
  return out;
}

namespace {

// Where the legend stands; none when the chart has no c:legend.
std::optional<LegendPos> legend_of(const Dom& dom, NodeId doc) {
  auto lg = first_local(dom, doc, "legend");
  if (!lg) return std::nullopt;
  auto pos = first_local(dom, *lg, "legendPos");
  if (!pos) return LegendPos::right;
  const std::string_view v = attr_any(dom, *pos, "val").value_or("r");
  return v == "l" ? LegendPos::left : v == "t" ? LegendPos::top : v == "b" ? LegendPos::bottom
         : v == "tr" ? LegendPos::top_right : LegendPos::right;
}

// The kind of one chart of the plot area; none for a kind not drawn.
std::optional<ChartKind> kind_of(const Dom& dom, NodeId k) {
  const std::string_view n = dom.name_ref(k).local();
  if (n == "barChart" || n == "bar3DChart") {
    auto dir = first_local(dom, k, "barDir");
    return dir && attr_any(dom, *dir, "val") == std::optional<std::string_view>("bar") ? ChartKind::bar
                                                                                       : ChartKind::column;
  }
  if (n == "lineChart" || n == "line3DChart" || n == "stockChart") return ChartKind::line;
  if (n == "areaChart" || n == "area3DChart") return ChartKind::area;
  if (n == "pieChart" || n == "pie3DChart" || n == "ofPieChart") return ChartKind::pie;
  if (n == "doughnutChart") return ChartKind::doughnut;
  if (n == "scatterChart" || n == "bubbleChart") return ChartKind::scatter;
  if (n == "radarChart") return ChartKind::radar;
  return std::nullopt;
}

// The axes a chart is drawn on (its c:axId values), sorted.
std::vector<std::string_view> axes_of(const Dom& dom, NodeId group) {
  std::vector<std::string_view> ids;
  for (NodeId a : dom.children(group))
    if (local_name_is(dom, a, "axId")) ids.push_back(attr_any(dom, a, "val").value_or(""));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The value axis of a chart. Of a chart on two value axes (points), the
// one at the left or right.
std::optional<NodeId> value_axis_of(const Dom& dom, NodeId plot, NodeId group) {
  const auto ids = axes_of(dom, group);
  std::optional<NodeId> found;
  for (NodeId a : dom.children(plot)) {
    if (!local_name_is(dom, a, "valAx")) continue;
    const auto id = child_local(dom, a, "axId");
    if (!id || !std::binary_search(ids.begin(), ids.end(), attr_any(dom, *id, "val").value_or(""))) continue;
    const auto pos = child_local(dom, a, "axPos");
    const std::string_view at = pos ? attr_any(dom, *pos, "val").value_or("") : "";
    if (!found || (at != "t" && at != "b")) found = a;
    if (at != "t" && at != "b") break;
  }
  return found;
}

// A value axis's bounds, step, logarithmic base and own number format.
AxisScale scale_of(const Dom& dom, NodeId ax) {
  AxisScale a;
  const auto number = [&](NodeId parent, std::string_view local) -> std::optional<double> {
    const auto e = child_local(dom, parent, local);
    return e ? parse_finite(attr_any(dom, *e, "val").value_or("")) : std::nullopt;
  };
  if (auto sc = child_local(dom, ax, "scaling")) {
    a.min = number(*sc, "min"), a.max = number(*sc, "max");
    // A logarithmic axis of base 2 to 1000.
    if (auto b = number(*sc, "logBase"); b && *b >= 2 && *b <= 1000) a.log_base = b;
  }
  if (auto m = number(ax, "majorUnit"); m && *m > 0) a.major = m;
  if (auto nf = child_local(dom, ax, "numFmt")) {
    const std::string_view linked = attr_any(dom, *nf, "sourceLinked").value_or("0");
    if (linked != "1" && linked != "true") a.format = std::string(attr_any(dom, *nf, "formatCode").value_or(""));
  }
  return a;
}

// Categories that are numbers shown in their cache's format, or in the
// category axis's own.
void format_categories(const Dom& dom, NodeId plot, std::string category_format, ChartData& c) {
  for (NodeId a : dom.children(plot))
    if (local_name_is(dom, a, "catAx") || local_name_is(dom, a, "dateAx")) {
      if (auto nf = child_local(dom, a, "numFmt")) {
        const std::string_view linked = attr_any(dom, *nf, "sourceLinked").value_or("0");
        if (linked != "1" && linked != "true") category_format = attr_any(dom, *nf, "formatCode").value_or("");
      }
      break;
    }
  if (!category_format.empty() && !util::ascii::iequals(category_format, "General"))
    for (std::string& cat : c.categories)
      if (const auto v = parse_finite(cat)) cat = axis_number_text(*v, category_format, c.date1904);
}

}  // namespace

std::optional<ChartData> parse_chart_data(std::string_view xml, const ThemeFonts& theme) {
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, utf8_lossy(xml));
  auto plot = first_local(dom, doc, "plotArea");
  if (!plot) return std::nullopt;
  ChartData c;
  c.legend = legend_of(dom, doc);
  // Every chart of the plot area with its kind; the first decides the
  // chart's own kind (its axes and layout).
  // A pie, doughnut or radar shows its own series alone, and one beside
  // charts of other kinds is left out: it has no axes to share.
  const auto round_kind = [](ChartKind k) {
    return k == ChartKind::pie || k == ChartKind::doughnut || k == ChartKind::radar;
  };
  std::vector<std::pair<NodeId, ChartKind>> groups;
  for (NodeId k : dom.children(*plot)) {
    if (!dom.is_element(k)) continue;
    const auto kind = kind_of(dom, k);
    if (!kind || (!groups.empty() && (round_kind(*kind) || round_kind(groups.front().second)))) continue;
    groups.emplace_back(k, *kind);
  }
  if (groups.empty()) return std::nullopt;
  c.kind = groups.front().second;
  const NodeId kind_el = groups.front().first;
  if (auto style = first_local(dom, kind_el, "radarStyle"))
    c.radar_filled = attr_any(dom, *style, "val") == std::optional<std::string_view>("filled");
  if (auto g = first_local(dom, kind_el, "grouping"))
    c.stacked = attr_any(dom, *g, "val").value_or("").find("tacked") != std::string_view::npos;
  static constexpr std::string_view accents[] = {"accent1", "accent2", "accent3", "accent4", "accent5", "accent6"};
  // A later chart whose axes are not the first one's stands on the second
  // value axis.
  const auto first_axes = axes_of(dom, groups.front().first);
  // Blank points count as zero, break the line (Word's "gap", taken when
  // the chart says nothing) or are spanned.
  std::string_view blanks = "gap";
  for (NodeId n : dom.descendants(doc))
    if (local_name_is(dom, n, "dispBlanksAs")) {
      blanks = attr_any(dom, n, "val").value_or("zero");
      break;
    }
  const bool blanks_zero = blanks == "zero";
  c.span_blanks = blanks == "span";
  std::size_t position = 0;  // every c:ser counts, kept or not
  // Categories that are numbers show in their cache's format, or in the
  // category axis's own.
  bool category_numbers = false;
  std::string category_format;
  for (const auto& [group, group_kind] : groups) {
    const bool secondary = !first_axes.empty() && axes_of(dom, group) != first_axes;
    // Labels of the whole plot, which a series' own c:dLbls replaces.
    DataLabels plot_labels;
    if (auto d = child_local(dom, group, "dLbls")) plot_labels = labels_of(dom, *d);
    for (NodeId s : dom.children(group)) {
      if (!local_name_is(dom, s, "ser") || c.series.size() >= MAX_SERIES) continue;
      ++position;
      ChartSeries ser;
      ser.kind = group_kind;
      ser.secondary = secondary;
      if (auto tx = child_local(dom, s, "tx")) ser.name = texts(dom, *tx);
      if (trim_unicode_space(ser.name).empty()) ser.name = "Series " + std::to_string(position);
      // Categories come from the first series that has them, drawn or not.
      if (c.categories.empty()) {
        auto cat = child_local(dom, s, "cat");
        if (!cat) cat = child_local(dom, s, "xVal");
        if (cat) {
          c.categories = points(dom, *cat);
          if (auto cache = first_local(dom, *cat, "numCache")) {
            category_numbers = true;
            if (auto code = child_local(dom, *cache, "formatCode")) category_format = local_text(dom, *code);
          }
        }
      }
      if (auto xs = child_local(dom, s, "xVal")) {
        bool numeric = false;
        for (const std::string& v : points(dom, *xs)) {
          ser.x.push_back(parse_finite(v));
          numeric = numeric || ser.x.back().has_value();
        }
        if (!numeric) ser.x.clear();
      }
      std::optional<NodeId> vals = child_local(dom, s, "val");
      if (!vals) vals = child_local(dom, s, "yVal");
      if (!vals) continue;
      bool any_number = false;
      for (const std::string& v : points(dom, *vals)) {
        const auto number = parse_finite(v);
        any_number = any_number || number.has_value();
        ser.values.push_back(number.value_or(0));
        ser.blank.push_back(!blanks_zero && trim_unicode_space(v).empty());
      }
      // A series none of whose values is a number (texts only) is not drawn;
      // the series after it keep their places (names and colours).
      if (!any_number) continue;
      std::optional<Rgb> col;
      if (auto sp = child_local(dom, s, "spPr")) {
        if (auto f = child_local(dom, *sp, "solidFill")) col = scheme_color(dom, *f, theme);
        if (!col)
          if (auto ln = child_local(dom, *sp, "ln")) col = scheme_color(dom, *ln, theme);
      }
      if (!col) {
        col = theme.slot_color(accents[(position - 1) % 6]);
        if (!col) col = theme_slot_color(accents[(position - 1) % 6]);
      }
      ser.color = {col->r, col->g, col->b};
      ser.labels = plot_labels;
      if (auto d = child_local(dom, s, "dLbls")) {
        ser.labels = labels_of(dom, *d);
        for (NodeId one : dom.children(*d)) {
          if (!local_name_is(dom, one, "dLbl")) continue;
          const auto idx_el = child_local(dom, one, "idx");
          const auto idx = idx_el ? parse_u32(attr_any(dom, *idx_el, "val").value_or("")) : std::nullopt;
          if (!idx || *idx >= ser.values.size() || labels_of(dom, one).any()) continue;
          if (ser.hidden_labels.size() <= *idx) ser.hidden_labels.resize(*idx + 1);
          ser.hidden_labels[*idx] = true;
        }
      }
      c.series.push_back(std::move(ser));
    }
  }
  if (c.series.empty()) return std::nullopt;
  if (auto d = first_local(dom, doc, "date1904")) {
    const std::string_view v = attr_any(dom, *d, "val").value_or("1");
    c.date1904 = v == "1" || v == "true";
  }
  if (category_numbers) format_categories(dom, *plot, std::move(category_format), c);
  // The value axes: the first chart's, and that of a later chart on axes of
  // its own.
  if (auto ax = value_axis_of(dom, *plot, groups.front().first)) c.axis = scale_of(dom, *ax);
  for (const auto& [group, group_kind] : groups)
    if (!first_axes.empty() && axes_of(dom, group) != first_axes) {
      if (auto ax = value_axis_of(dom, *plot, group)) c.axis2 = scale_of(dom, *ax);
      break;
    }
  c.title = chart_title(dom, doc, c);
  return c;
}

std::shared_ptr<const ChartData> parse_chart(std::string_view xml, const ThemeFonts& theme) {
  auto c = parse_chart_data(xml, theme);
  return c ? std::make_shared<const ChartData>(std::move(*c)) : nullptr;
}

void emit_label(Layout& L, std::string_view text, float x, float y, float size, pdf::Rgb color) {
  if (!L.fonts || L.pages.empty() || text.empty()) return;
  pdf::Text t;
  t.face = L.fonts->catalogue_slot(0);
  t.text = std::string(text);
  t.glyphs = L.fonts->get(t.face).glyphs(t.text);
  // Word's usual label sizes stand on its 0.24 pt grid.
  t.size = size;
  for (const float grid : {9.0f, 10.0f, 11.0f, 14.0f, 16.0f, 32.0f})
    if (std::fabs(size - grid) <= 0.05f) t.size = std::round(size * 25 / 6) * 0.24f;
  t.x = x, t.y = y;
  t.color = color;
  L.pages.back().ops.push_back(std::move(t));
}

namespace {

// The legend: the series (a pie's slices) where the chart places it; the
// plot's box (left, right, top, bottom) gives up the room it takes.
void paint_legend(Layout& L, const ChartData& c, float x, float y, float w, float label, bool round, float& left,
                  float& right, float& top, float& bottom) {
  auto& ops = L.pages.back().ops;
  const pdf::Rgb dark{0.25f, 0.25f, 0.25f};
  const auto colour = [](const std::array<float, 3>& a) { return pdf::Rgb{a[0], a[1], a[2]}; };
  static constexpr std::string_view accents[] = {"accent1", "accent2", "accent3", "accent4", "accent5", "accent6"};
  struct Entry {
    std::string text;
    pdf::Rgb color;
  };
  std::vector<Entry> entries;
  if (c.legend) {
    if (round) {
      for (std::size_t i = 0; i < c.categories.size(); ++i) {
        const Rgb col = *theme_slot_color(accents[i % 6]);
        entries.push_back({c.categories[i], {col.r, col.g, col.b}});
      }
    } else {
      for (const auto& s : c.series) entries.push_back({s.name, colour(s.color)});
    }
  }
  if (!entries.empty() && L.fonts) {
    const float swatch = label * 0.7f, gap = label * 0.4f;
    if (*c.legend == LegendPos::top || *c.legend == LegendPos::bottom) {
      float row = 0;
      for (const Entry& e : entries) row += swatch + gap + text_width(L, e.text, label) + label;
      float lx = x + std::max((w - row) / 2, 2.0f);
      const float ly = *c.legend == LegendPos::top ? top - label : y + label * 0.6f;
      for (const Entry& e : entries) {
        ops.push_back(pdf::FillRect{lx, ly - label * 0.1f, swatch, swatch, e.color});
        emit_label(L, e.text, lx + swatch + gap, ly - label * 0.05f, label, dark);
        lx += swatch + gap + text_width(L, e.text, label) + label;
      }
      if (*c.legend == LegendPos::top) top -= label * 1.8f;
      else bottom += label * 1.8f;
    } else {
      float legend_w = 0;
      for (const Entry& e : entries) legend_w = std::max(legend_w, text_width(L, e.text, label) + swatch + gap + 4);
      legend_w = std::min(legend_w, w * 0.35f);
      const float lx = *c.legend == LegendPos::left ? x + 4 : x + w - legend_w - 2;
      float ly = *c.legend == LegendPos::top_right ? top - label
                                                    : y + (top - y) / 2 + entries.size() * label * 0.75f;
      for (const Entry& e : entries) {
        ops.push_back(pdf::FillRect{lx, ly - label * 0.1f, swatch, swatch, e.color});
        emit_label(L, e.text, lx + swatch + gap, ly - label * 0.05f, label, dark);
        ly -= label * 1.5f;
      }
      if (*c.legend == LegendPos::left) left += legend_w + 4;
      else right -= legend_w + 4;
    }
  }
}

// A pie or doughnut of the first series, its slices in the accent colours.
void paint_round(Layout& L, const ChartData& c, float left, float right, float top, float bottom) {
  auto& ops = L.pages.back().ops;
  static constexpr std::string_view accents[] = {"accent1", "accent2", "accent3", "accent4", "accent5", "accent6"};
  const ChartSeries& s = c.series.front();
  double total = 0;
  for (double v : s.values) total += std::max(v, 0.0);
  if (!(total > 0)) return;
  const float r = std::max(std::min(right - left, top - bottom) / 2 - 6, 2.0f), cx = left + (right - left) / 2,
              cy = bottom + (top - bottom) / 2;
  double a = std::numbers::pi / 2;
  struct SliceLabel {
    std::string text;
    float x, y;
  };
  std::vector<SliceLabel> slice_labels;
  const float pie_label = std::clamp(r * 0.14f, 6.0f, 10.0f);
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    const double sweep = std::max(s.values[i], 0.0) / total * 2 * std::numbers::pi;
    if (sweep <= 0) continue;
    std::vector<pdf::Point> pts{{cx, cy}};
    const int n = std::max(2, static_cast<int>(sweep / (std::numbers::pi / 36)));
    for (int k = 0; k <= n; ++k) {
      const double t = a - sweep * k / n;
      pts.push_back({cx + r * float(std::cos(t)), cy + r * float(std::sin(t))});
    }
    const Rgb col = *theme_slot_color(accents[i % 6]);
    ops.push_back(pdf::FillPolygon{pts, {col.r, col.g, col.b}});
    ops.push_back(pdf::StrokePolygon{std::move(pts), 0.75f, {1, 1, 1}});
    if (std::string text = data_label_text(c, s, i); !text.empty()) {
      const double mid = a - sweep / 2;
      const float at = c.kind == ChartKind::doughnut ? 0.75f : 0.62f;
      slice_labels.push_back({std::move(text), cx + r * at * float(std::cos(mid)), cy + r * at * float(std::sin(mid))});
    }
    a -= sweep;
  }
  if (c.kind == ChartKind::doughnut) {
    std::vector<pdf::Point> hole;
    for (int k = 0; k < 48; ++k)
      hole.push_back({cx + r * 0.5f * float(std::cos(k * std::numbers::pi / 24)), cy + r * 0.5f * float(std::sin(k * std::numbers::pi / 24))});
    ops.push_back(pdf::FillPolygon{std::move(hole), {1, 1, 1}});
  }
  for (const SliceLabel& l : slice_labels) centred_label(L, l.text, l.x, l.y - pie_label / 3, pie_label);
}

// The bars, side by side in their slot or stacked, with their data labels.
void paint_bars(Layout& L, const ChartData& c, float label, float px, float py, float pw, float ph, float slot,
                std::size_t count, bool horizontal, const auto& vy, const auto& vy2, const auto& barred) {
  auto& ops = L.pages.back().ops;
  const pdf::Rgb dark{0.25f, 0.25f, 0.25f};
  const auto colour = [](const std::array<float, 3>& a) { return pdf::Rgb{a[0], a[1], a[2]}; };
  std::size_t bars = 0;
  for (const auto& s : c.series) bars += barred(s) ? 1 : 0;
  if (bars > 0) {
    const std::size_t n = c.stacked ? 1 : bars;
    const float band = slot * 0.7f / static_cast<float>(std::max<std::size_t>(n, 1));
    std::vector<double> pos(count, 0), neg(count, 0);
    std::size_t si = 0;  // the series' place among the bars
    for (const auto& s : c.series) {
      if (!barred(s)) continue;
      for (std::size_t i = 0; i < s.values.size(); ++i) {
        const double v = s.values[i];
        double base = 0;
        if (c.stacked) base = v >= 0 ? pos[i] : neg[i], (v >= 0 ? pos[i] : neg[i]) += v;
        const float a = s.secondary ? vy2(base) : vy(base), b = s.secondary ? vy2(base + v) : vy(base + v);
        const float from = std::min(a, b), len = std::fabs(b - a);
        const float off = slot * 0.15f + (c.stacked ? 0 : band * si);
        if (horizontal)
          ops.push_back(pdf::FillRect{px + from * pw, py + slot * i + off, len * pw, band, colour(s.color)});
        else
          ops.push_back(pdf::FillRect{px + slot * i + off, py + from * ph, band, len * ph, colour(s.color)});
        // Past the bar's end, or in its middle when bars stack.
        const std::string text = data_label_text(c, s, i);
        if (text.empty()) continue;
        if (horizontal) {
          const float ly = py + slot * i + off + band / 2 - label / 3;
          const float end = px + (c.stacked ? from + len / 2 : b) * pw;
          if (c.stacked) centred_label(L, text, end, ly, label);
          else if (v >= 0) emit_label(L, text, end + 2, ly, label, dark);
          else emit_label(L, text, end - 2 - text_width(L, text, label), ly, label, dark);
        } else {
          const float lx = px + slot * i + off + band / 2;
          if (c.stacked) centred_label(L, text, lx, py + (from + len / 2) * ph - label / 3, label);
          else if (v >= 0) centred_label(L, text, lx, py + b * ph + 2, label);
          else centred_label(L, text, lx, py + b * ph - label - 1, label);
        }
      }
      ++si;
    }
  }
}

// Lines, areas and points over the bars, each value at its slot's middle
// (across the slots of a chart of horizontal bars).
void paint_lines(Layout& L, const ChartData& c, float label, float px, float py, float pw, float ph, float slot,
                 bool horizontal, const auto& vy, const auto& vy2, const auto& barred, const auto& kind_of) {
  auto& ops = L.pages.back().ops;
  const auto colour = [](const std::array<float, 3>& a) { return pdf::Rgb{a[0], a[1], a[2]}; };
  for (const auto& s : c.series) {
    if (barred(s)) continue;
    std::vector<pdf::Point> pts;
    std::vector<bool> blank;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      const float along = slot * (i + 0.5f), v = s.secondary ? vy2(s.values[i]) : vy(s.values[i]);
      pts.push_back(horizontal ? pdf::Point{px + v * pw, py + along} : pdf::Point{px + along, py + v * ph});
      blank.push_back(i < s.blank.size() && s.blank[i]);
    }
    if (pts.empty()) continue;
    const float zero = s.secondary ? vy2(0) : vy(0);
    if (kind_of(s) == ChartKind::area) {
      std::vector<pdf::Point> poly = pts;
      if (horizontal) {
        poly.push_back({px + zero * pw, pts.back().y});
        poly.push_back({px + zero * pw, pts.front().y});
      } else {
        poly.push_back({pts.back().x, py + zero * ph});
        poly.push_back({pts.front().x, py + zero * ph});
      }
      ops.push_back(pdf::FillPolygon{std::move(poly), colour(s.color)});
    } else if (kind_of(s) == ChartKind::scatter) {
      for (std::size_t i = 0; i < pts.size(); ++i)
        if (!blank[i]) ops.push_back(pdf::FillRect{pts[i].x - 2, pts[i].y - 2, 4, 4, colour(s.color)});
    } else {
      // One stretch per run of points with values; a lone point draws no line.
      pdf::StrokePath sp;
      std::vector<pdf::Point> run;
      auto close_run = [&] {
        if (run.size() >= 2) sp.subpaths.push_back({std::move(run), false});
        run.clear();
      };
      for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!blank[i]) run.push_back(pts[i]);
        else if (!c.span_blanks) close_run();
      }
      close_run();
      sp.width = 2;
      sp.color = colour(s.color);
      if (!sp.subpaths.empty()) ops.push_back(std::move(sp));
    }
    for (std::size_t i = 0; i < pts.size(); ++i)
      if (!blank[i]) centred_label(L, data_label_text(c, s, i), pts[i].x, pts[i].y + 4, label);
  }
}

// The points of a scatter chart at their own x values: a series without x
// values of its own has its points at 1, 2, 3 ..., and a point without an x
// value in a series that has them is not drawn. The x axis runs over 0 to
// at least 1 and every x, in whole steps, its numbers under the plot.
void paint_scatter(Layout& L, const ChartData& c, float label, float px, float py, float pw, float ph,
                   const auto& vy, const auto& vy2, pdf::Rgb grey) {
  auto& ops = L.pages.back().ops;
  const auto x_of = [](const ChartSeries& s, std::size_t i) -> std::optional<double> {
    if (s.x.empty()) return static_cast<double>(i + 1);
    return i < s.x.size() ? s.x[i] : std::nullopt;
  };
  double lo = 0, hi = 1;
  for (const auto& s : c.series)
    for (std::size_t i = 0; i < s.values.size(); ++i)
      if (const auto x = x_of(s, i)) lo = std::min(lo, *x), hi = std::max(hi, *x);
  const ValueAxis axis = value_axis(lo, hi);
  const double span = axis.hi - axis.lo;
  if (!(span > 0) || !(axis.step > 0)) return;
  const int ticks = std::clamp(static_cast<int>(std::lround(span / axis.step)), 1, 20);
  for (int g = 0; g <= ticks; ++g) {
    const float f = static_cast<float>(g) / ticks;
    const std::string text = axis_number_text(axis.lo + span * f, "", c.date1904);
    emit_label(L, text, px + f * pw - text_width(L, text, label) / 2, py - label * 1.3f, label, grey);
  }
  for (const auto& s : c.series) {
    const pdf::Rgb col{s.color[0], s.color[1], s.color[2]};
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      const auto x = x_of(s, i);
      if (!x || (i < s.blank.size() && s.blank[i])) continue;
      const float fx = static_cast<float>((*x - axis.lo) / span), fy = s.secondary ? vy2(s.values[i]) : vy(s.values[i]);
      if (!std::isfinite(fx) || !std::isfinite(fy)) continue;
      ops.push_back(pdf::FillRect{px + fx * pw - 2, py + fy * ph - 2, 4, 4, col});
      centred_label(L, data_label_text(c, s, i), px + fx * pw, py + fy * ph + 4, label);
    }
  }
}

// A radar: each series of three values or more round the centre, its first
// value straight up and the next ones clockwise, each as far out as its
// share of the largest value (at least 1); filled, or as a closed line.
void paint_radar(Layout& L, const ChartData& c, float left, float right, float top, float bottom) {
  auto& ops = L.pages.back().ops;
  double most = 1;
  for (const auto& s : c.series)
    for (double v : s.values)
      if (std::isfinite(v)) most = std::max(most, v);
  const float r = std::max(std::min(right - left, top - bottom) / 2 - 6, 2.0f), cx = left + (right - left) / 2,
              cy = bottom + (top - bottom) / 2;
  for (const auto& s : c.series) {
    const std::size_t n = s.values.size();
    if (n < 3) continue;
    std::vector<pdf::Point> pts;
    for (std::size_t k = 0; k < n; ++k) {
      const double a = std::numbers::pi / 2 - 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
      const double v = std::isfinite(s.values[k]) ? std::max(s.values[k], 0.0) : 0.0;
      const float d = static_cast<float>(r * v / most);
      pts.push_back({cx + d * static_cast<float>(std::cos(a)), cy + d * static_cast<float>(std::sin(a))});
    }
    const pdf::Rgb col{s.color[0], s.color[1], s.color[2]};
    if (c.radar_filled) ops.push_back(pdf::FillPolygon{std::move(pts), col});
    else ops.push_back(pdf::StrokePolygon{std::move(pts), 2, col});
  }
}

}  // namespace

void paint_chart(Layout& L, const ChartData& c, float x, float y, float w, float h) {
  if (L.pages.empty() || !(w > 4) || !(h > 4)) return;
  auto& ops = L.pages.back().ops;
  ops.push_back(pdf::FillRect{x, y, w, h, {1, 1, 1}});  // the chart's own white ground
  const pdf::Rgb grey{0.53f, 0.53f, 0.53f}, dark{0.25f, 0.25f, 0.25f};
  const bool round = c.kind == ChartKind::pie || c.kind == ChartKind::doughnut;
  float top = y + h - 4;
  if (!c.title.empty()) {
    const float size = std::clamp(h * 0.06f, 7.0f, 14.0f);
    const float width = text_width(L, c.title, size);
    emit_label(L, c.title, x + std::max((w - width) / 2, 2.0f), top - size, size, dark);
    top -= size * 1.6f;
  }
  const float label = std::clamp(h * 0.04f, 6.0f, 9.0f);
  // The legend: the series (a pie's slices) where the chart places it; the
  // plot takes what is left of the box.
  float left = x, right = x + w, bottom = y;
  paint_legend(L, c, x, y, w, label, round, left, right, top, bottom);
  if (round) {
    paint_round(L, c, left, right, top, bottom);
    return;
  }
  if (c.kind == ChartKind::radar) {
    paint_radar(L, c, left, right, top, bottom);
    return;
  }
  // How each series is drawn: as the chart's kind, or its own in a plot
  // area that combines bars with lines (or areas, or points).
  const auto kind_of = [&](const ChartSeries& s) { return s.kind.value_or(c.kind); };
  const auto barred = [&](const ChartSeries& s) {
    return kind_of(s) == ChartKind::bar || kind_of(s) == ChartKind::column;
  };
  // Axes: value range over every series (stacked: the series of the chart's
  // own kind over their sums).
  std::size_t count = 0;
  for (const auto& s : c.series) count = std::max(count, s.values.size());
  if (count == 0) return;
  double lo = 0, hi = 0, lo2 = 0, hi2 = 0;
  bool second_axis = false;
  for (std::size_t i = 0; i < count; ++i) {
    double pos = 0, neg = 0;
    for (const auto& s : c.series) {
      const double v = i < s.values.size() ? s.values[i] : 0;
      if (s.secondary) {
        second_axis = true;
        if (i < s.values.size()) hi2 = std::max(hi2, v), lo2 = std::min(lo2, v);
      } else if (c.stacked && kind_of(s) == c.kind) {
        (v >= 0 ? pos : neg) += v;
      } else {
        hi = std::max(hi, v), lo = std::min(lo, v);
      }
    }
    if (c.stacked) hi = std::max(hi, pos), lo = std::min(lo, neg);
  }
  // An axis whose part fixes its bounds or step has its ticks a step apart
  // from its lower end, the last at or below its upper end.
  const bool log_axis = c.axis.log_base.has_value();
  const bool fixed = c.axis.min || c.axis.max || c.axis.major || log_axis,
             fixed2 = c.axis2.min || c.axis2.max || c.axis2.major;
  auto [axis_lo, axis_hi, step] = value_axis(lo, hi, c.axis);
  // A logarithmic axis runs in powers of its base: from the power at or
  // below the smallest positive value to the one at or above the largest
  // (bounds the part fixes kept), a tick at each power.
  const double log_of_base = log_axis ? std::log(*c.axis.log_base) : 1;
  const auto exponent = [&](double v) { return std::log(v) / log_of_base; };
  if (log_axis) {
    double smallest = 0, largest = 0;
    for (const auto& s : c.series)
      if (!s.secondary)
        for (double v : s.values)
          if (v > 0 && std::isfinite(v)) smallest = smallest > 0 ? std::min(smallest, v) : v, largest = std::max(largest, v);
    if (!(smallest > 0)) smallest = 1, largest = *c.axis.log_base;
    axis_lo = std::floor(exponent(smallest) + 1e-9);
    axis_hi = std::ceil(exponent(largest) - 1e-9);
    if (c.axis.min && *c.axis.min > 0) axis_lo = exponent(*c.axis.min);
    if (c.axis.max && *c.axis.max > 0) axis_hi = exponent(*c.axis.max);
    if (!(axis_hi > axis_lo)) axis_hi = axis_lo + 1;
    step = std::max(1.0, std::ceil((axis_hi - axis_lo) / 20));
  }
  lo = axis_lo, hi = axis_hi;
  const int ticks = std::clamp(static_cast<int>(fixed ? std::floor((hi - lo) / step + 1e-6)
                                                      : std::lround((hi - lo) / step)), 1, 20);
  const auto [axis2_lo, axis2_hi, step2] = value_axis(lo2, hi2, c.axis2);
  lo2 = axis2_lo, hi2 = axis2_hi;
  const int ticks2 = std::clamp(static_cast<int>(fixed2 ? std::floor((hi2 - lo2) / step2 + 1e-6)
                                                        : std::lround((hi2 - lo2) / step2)), 1, 20);
  const auto tick_at = [](bool fixed_axis, int g, int n, double low, double high, double by) {
    return fixed_axis ? static_cast<float>(g * by / (high - low)) : static_cast<float>(g) / n;
  };
  float gutter = label * 3;  // room left of the plot for the value (bars: category) labels
  if (c.kind == ChartKind::bar)
    for (const std::string& cat : c.categories)
      gutter = std::max(gutter, std::min(text_width(L, cat, label) + 4, (right - left) * 0.3f));
  const bool horizontal = c.kind == ChartKind::bar;
  // A second value axis takes room right of the plot for its labels.
  const float gutter2 = second_axis && !horizontal ? label * 3 : 0;
  const float px = left + 6 + gutter, py = bottom + label * 2 + 4,
              pw = std::max(right - 6 - gutter2 - px, 1.0f), ph = std::max(top - py, 1.0f);
  // Values past fixed bounds stand on the plot's edge.
  const auto vy = [&](double v) {
    // On a logarithmic axis nothing at or below zero rises above the foot.
    if (log_axis) return v > 0 ? std::clamp(static_cast<float>((exponent(v) - lo) / (hi - lo)), 0.0f, 1.0f) : 0.0f;
    const float f = static_cast<float>((v - lo) / (hi - lo));
    return fixed ? std::clamp(f, 0.0f, 1.0f) : f;
  };
  const auto vy2 = [&](double v) {
    const float f = static_cast<float>((v - lo2) / (hi2 - lo2));
    return fixed2 ? std::clamp(f, 0.0f, 1.0f) : f;
  };
  if (second_axis && !horizontal)
    for (int g = 0; g <= ticks2; ++g) {
      const float f = tick_at(fixed2, g, ticks2, lo2, hi2, step2);
      emit_label(L, axis_number_text(lo2 + (hi2 - lo2) * f, c.axis2.format, c.date1904), px + pw + 3, py + f * ph - label / 3,
                 label, grey);
    }
  for (int g = 0; g <= ticks; ++g) {
    const float f = tick_at(fixed, g, ticks, lo, hi, step);
    if (horizontal) ops.push_back(pdf::Line{px + f * pw, py, px + f * pw, py + ph, 0.5f, {0.85f, 0.85f, 0.85f}});
    else ops.push_back(pdf::Line{px, py + f * ph, px + pw, py + f * ph, 0.5f, {0.85f, 0.85f, 0.85f}});
    const double at = lo + (hi - lo) * f;
    const std::string buf = axis_number_text(log_axis ? std::pow(*c.axis.log_base, std::round(at * 1e9) / 1e9) : at,
                                             c.axis.format, c.date1904);
    if (horizontal) emit_label(L, buf, px + f * pw - label, py - label * 1.3f, label, grey);
    else emit_label(L, buf, left + 2, py + f * ph - label / 3, label, grey);
  }
  ops.push_back(pdf::Line{px, py, horizontal ? px : px + pw, horizontal ? py + ph : py, 0.75f, grey});
  // A scatter chart whose points have x values of their own stands them
  // on an x axis of numbers, not in slots.
  bool scatter_x = c.kind == ChartKind::scatter;
  bool any_x = false;
  for (const auto& s : c.series) scatter_x = scatter_x && kind_of(s) == ChartKind::scatter, any_x = any_x || !s.x.empty();
  if (scatter_x && any_x) {
    paint_scatter(L, c, label, px, py, pw, ph, vy, vy2, grey);
    return;
  }
  const float slot = (horizontal ? ph : pw) / static_cast<float>(count);
  // Category labels whole: centred under their slot (beside it for bars),
  // set smaller where one is wider than the room it has.
  for (std::size_t i = 0; i < count && i < c.categories.size(); ++i) {
    const std::string& cat = c.categories[i];
    const float room = horizontal ? std::max(px - left - 4, 1.0f) : std::max(slot - 2, 1.0f);
    const float natural = text_width(L, cat, label);
    const float size = natural > room ? std::max(label * room / natural, 4.0f) : label;
    const float cw = text_width(L, cat, size);
    if (horizontal) emit_label(L, cat, std::max(px - 2 - cw, left + 1), py + slot * (i + 0.5f) - size / 3, size, grey);
    else emit_label(L, cat, px + slot * i + (slot - cw) / 2, py - label * 1.3f, size, grey);
  }
  paint_bars(L, c, label, px, py, pw, ph, slot, count, horizontal, vy, vy2, barred);
  paint_lines(L, c, label, px, py, pw, ph, slot, horizontal, vy, vy2, barred, kind_of);
}

}  // namespace convert
