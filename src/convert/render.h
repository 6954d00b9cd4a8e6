// The render pipeline and its entry points: admission and opening of the
// package, the per-thread render state, the render report and its JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admission/admit.h"
#include "admission/input_limit_overrides.h"
#include "convert/convert_error.h"
#include "convert/font/fonts.h"
#include "convert/image.h"
#include "convert/layout/layout.h"
#include "convert/pdf/display_list.h"
#include "convert/revisions.h"

namespace convert {

// The budgets of one render: the admission budgets its input passes (the
// comparison's) and the pixels its decoded pictures may take together (about
// 1 GB of planes at four bytes a pixel); a render past either is refused
// with INPUT_LIMIT.
struct RenderLimits {
  admission::InputLimits input = admission::InputLimits::comparison();
  std::uint64_t max_decoded_pixels = PictureBudget::DEFAULT_PIXELS;
  // These limits with every budget the overrides give replaced; the
  // comparison's memory budget is not a render's and is passed over.
  RenderLimits with(const admission::InputLimitOverrides& overrides) const;
  bool operator==(const RenderLimits&) const = default;
};

// Options of one render.
struct PdfOptions {
  bool compress = false;
  bool move_comments = false;  // list comments after the last page
  bool changed_only = false;   // keep only pages a tracked change touches
  RevisionStyle revisions;
  RenderLimits limits;
};

// What one render produces besides the page texts.
struct RenderRequest {
  std::optional<std::vector<std::uint64_t>> pages;  // pages to rasterize; none: all
  std::optional<float> png_dpi;  // none: no PNG images
  bool pdf = true;
};

// The thread's page plan (both off outside a render).
struct PagePlan {
  bool move_comments = false;
  bool changed_only = false;
  bool operator==(const PagePlan&) const = default;
};
const PagePlan& current_page_plan();

// Installs a page plan for this thread for its lifetime (restored on every
// exit, exceptions included).
class PagePlanScope {
 public:
  explicit PagePlanScope(PagePlan plan);
  ~PagePlanScope();
  PagePlanScope(const PagePlanScope&) = delete;
  PagePlanScope& operator=(const PagePlanScope&) = delete;

 private:
  PagePlan saved_;
};

// The reading text of one page of the output.
struct PageText {
  std::uint64_t index = 0;
  std::string text;
  bool operator==(const PageText&) const = default;
};

// What one render gives back.
struct RenderReport {
  std::optional<std::string> pdf;
  std::vector<std::string> pngs;
  std::uint64_t page_count = 0;
  std::vector<PageText> pages;
  std::vector<font::FontReportEntry> fonts;
  // Constructs the render met and could not draw, each named once.
  std::vector<std::string> warnings;
  // The compact report JSON: "fonts", "page_count", "pages", and
  // "warnings" when there are any.
  std::string to_json() const;
};

// Receives the font set, the finished pages and the layout facts of a run.
using LayoutConsumer =
    std::function<void(const font::Fonts& fonts, const std::vector<pdf::Page>& pages, const LayoutFacts& facts)>;

// Admits and opens the DOCX, gathers its fonts, installs the per-thread
// document state, loads its records, lays it out and hands the pages to the
// consumer. Fails while opening, or with INPUT_LIMIT when the pictures
// decode past the limits' pixel budget (the consumer is not called then);
// the per-thread state is restored on every exit.
std::expected<void, ConvertError> with_layout(std::string_view docx, const LayoutConsumer& consume,
                                              const RenderLimits& limits = {});

// The PDF, PNG images of the selected pages, the page texts and the font
// report of one layout; the resolution is checked before anything else.
std::expected<RenderReport, ConvertError> render(std::string_view docx, const PdfOptions& options,
                                                 RenderRequest request);

// The PDF alone.
std::expected<std::string, ConvertError> docx_to_pdf_body(std::string_view docx, const PdfOptions& options);

// The layout facts, laid out with conventional painting and balloons.
std::expected<LayoutFacts, ConvertError> layout_facts(std::string_view docx, const RenderLimits& limits = {});

// The shortest decimal text that reads back as the same 32-bit float
// ("0", "1200.5", "NaN", "inf").
std::string shortest_float(float v);

}  // namespace convert
