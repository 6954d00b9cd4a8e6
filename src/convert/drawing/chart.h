// Charts: the series of a chart part and a plain painting of them (bars,
// columns, lines, areas, pies and doughnuts, scatter points) with a title,
// axes and category labels.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/layout/layout.h"
#include "convert/theme.h"

namespace convert {

enum class ChartKind : std::uint8_t { bar, column, line, area, pie, doughnut, scatter, radar };

// What a series' data labels show (c:dLbls): its values, category names,
// series name or, on a pie, each value's share of the whole.
struct DataLabels {
  bool value = false, category = false, series = false, percent = false;
  bool any() const { return value || category || series || percent; }
  bool operator==(const DataLabels&) const = default;
};

struct ChartSeries {
  std::string name;
  std::vector<double> values;
  std::array<float, 3> color{0.31f, 0.506f, 0.741f};
  DataLabels labels;
  std::vector<bool> hidden_labels;  // points whose own label is deleted
  // How this series is drawn when its plot area combines chart types (bars
  // with lines, say); absent: as the chart's kind.
  std::optional<ChartKind> kind;
  bool secondary = false;  // measured on the plot area's second value axis
  // Points the series' cache leaves without a value (their value reads 0):
  // a line breaks there, or spans them, as the chart's c:dispBlanksAs says.
  std::vector<bool> blank;
  // A scatter series' own x values (c:xVal), by point; empty when it has
  // none that is a number (its points then stand at 1, 2, 3 ...).
  std::vector<std::optional<double>> x;
};

// Where a chart's legend stands (c:legendPos): right, left, top, bottom or
// the top-right corner.
enum class LegendPos : std::uint8_t { right, left, top, bottom, top_right };

// A value axis as its chart part fixes it (c:valAx): its bounds and major
// step where c:scaling and c:majorUnit set them, and the format of its
// labels where c:numFmt gives one of its own (empty: the general format).
struct AxisScale {
  std::optional<double> min, max, major;
  std::optional<double> log_base;  // a logarithmic axis of this base
  std::string format;
  bool operator==(const AxisScale&) const = default;
};

struct ChartData {
  ChartKind kind = ChartKind::column;  // the kind of the plot area's first chart
  bool stacked = false;
  std::string title;
  std::optional<LegendPos> legend;  // absent: the chart shows no legend
  std::vector<std::string> categories;
  std::vector<ChartSeries> series;
  bool span_blanks = false;  // lines run on over blank points (else they break there)
  AxisScale axis;   // the value axis of the plot area's first chart
  AxisScale axis2;  // the second value axis, of the series marked secondary
  bool date1904 = false;  // serial dates count from 1904
  bool radar_filled = false;  // a radar of filled areas (radarStyle "filled"), not of lines
};

// The chart of a chart part's text; nothing when it holds no plot with
// values. A plot area of several charts (bars and lines) keeps the series of
// each, marked with their kind; a pie or doughnut shows its own series only.
// At most 64 series of 4096 points each are read.
std::optional<ChartData> parse_chart_data(std::string_view xml, const ThemeFonts& theme);
std::shared_ptr<const ChartData> parse_chart(std::string_view xml, const ThemeFonts& theme);

// The text of one point's data label: the parts the series' labels show,
// joined by ", "; empty when the point shows none.
std::string data_label_text(const ChartData& chart, const ChartSeries& series, std::size_t point);

// A value axis over [lo, hi]: its ends and its step.
struct ValueAxis {
  double lo, hi, step;
};
ValueAxis value_axis(double lo, double hi);
// The axis over [lo, hi] with the bounds and step the chart part fixes; the
// automatic axis where it fixes none, or where its bounds do not read as a
// range.
ValueAxis value_axis(double lo, double hi, const AxisScale& fixed);

// A value as an axis label in a number format of a chart part: digits
// after the point as the format's zeros after its ".", thousands grouped
// when it holds ",", a percentage when it ends in "%", quoted and escaped
// texts kept (only the first of its ";" sections is read); a date or time
// (d, m, y, h, s outside quotes) of the value as a serial day, counted
// from 1900 or, with `date1904`, from 1904; scientific notation for "E";
// the general format (at most two decimals) when the format is empty,
// "General", or holds other letters.
std::string axis_number_text(double v, std::string_view format, bool date1904 = false);

// Paints the chart into the box (lower-left x, y) on the last page.
void paint_chart(Layout& layout, const ChartData& chart, float x, float y, float w, float h);

// A one-line label in the first built-in face, left end at x on baseline y.
void emit_label(Layout& layout, std::string_view text, float x, float y, float size, pdf::Rgb color);

}  // namespace convert
