/*
 * Turns a docx into laid-out pages and hands them on as PDF bytes, PNG images, page text or layout
 * facts. The work sits in with_layout, which admits and opens the package, gathers faces, builds
 * and lays out the blocks, then passes the finished pages to a callback. render, docx_to_pdf_body
 * and layout_facts are thin callers that differ in what their callback keeps. Options such as
 * moved comments or changed pages travel through a thread-local page plan instead of parameters,
 * so a caller installs a RoadState before it calls with_layout. Failures come back as ConvertError
 * values; a callback records its own failure in a captured variable, which its caller checks
 * afterwards.
 */
#include "convert/render.h"
#include "convert/undrawn.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "admission/admit.h"
#include "convert/altchunk.h"
#include "convert/chrome/chrome.h"
#include "convert/dates.h"
#include "convert/font/doc_faces.h"
#include "convert/font_table.h"
#include "convert/footnotes.h"
#include "convert/image.h"
#include "convert/pdf/writer.h"
#include "convert/raster.h"
#include "convert/section.h"
#include "convert/settings.h"
#include "convert/stylesheet.h"
#include "convert/walk/blocks.h"
#include "convert/walk/east_asian.h"
#include "convert/walk/fields.h"
#include "convert/text.h"
#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "opc/package.h"
#include "strict_translation.h"
#include "xmllinq/parse.h"
#include "convert/walk/alternate.h"
#include "convert/number_format.h"
#include "convert/comments.h"

namespace convert {
namespace {

using xmllinq::NodeId;

// The plan in force on this thread. with_layout reads it through current_page_plan(), so a plan
// set on one thread has no effect on a layout run on another.
thread_local PagePlan PAGE_PLAN{};

// Limits passed to the strict-to-transitional translation: 512 × 1024 × 1024 for one part and four
// times that for the whole package.
constexpr std::uint64_t PART_BUDGET = 536'870'912;
constexpr std::uint64_t TOTAL_BUDGET = 2'147'483'648ULL;
// Upper end of the resolutions render accepts, itself included.
constexpr float MAX_DPI = 1200;

// Finds the first w:body below root in document order, at any depth, or nullopt. The root itself
// never counts, even if it is named body. An explicit stack replaces recursion, so deep nesting
// cannot exhaust the call stack.
std::optional<xmllinq::NodeId> first_body(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  std::vector<xmllinq::NodeId> stack{root};
  while (!stack.empty()) {
    xmllinq::NodeId n = stack.back();
    stack.pop_back();
    if (!dom.is_element(n)) continue;
    if (n != root && dom.name_ref(n).ns() == namespaces::W::URI && dom.name_ref(n).local() == "body") return n;
    // Children go on the stack last to first, so the first child is popped next and the walk stays
    // in document order.
    auto kids = dom.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return std::nullopt;
}

// The byte pdf::emit takes for the revision style. The word kind has its own constant; the other
// kinds pass their enumerator value, so renumbering the enum changes what the writer receives.
std::uint8_t style_byte(const RevisionStyle& style) {
  return style.kind == RevisionStyle::Kind::word ? pdf::REVISIONS_WORD : static_cast<std::uint8_t>(style.kind);
}

// The per-thread state of a render road, installed for the scope's life.
struct RoadState {
  // Members are built in this order and undone in reverse, so the earlier revision style and plan
  // are both back when the scope ends.
  RevisionStyleScope revisions;
  PagePlanScope plan;
  RoadState(const RevisionStyle& style, PagePlan p) : revisions(style), plan(p) {}
};

// Math letters take the math face's Mathematical Italic characters when
// it has every one of them; otherwise they stay italic as typed.
void math_italic_letters(const font::Fonts& fonts, std::vector<TextRun>& runs) {
  // Works run by run: the mapped text is built aside and replaces the run's text only if the face
  // has a glyph for each mapped letter. One missing glyph leaves the whole run as typed, so a run
  // never mixes both forms.
  for (TextRun& r : runs) {
    if (!r.math_italic) continue;
    std::string mapped;
    bool shown = true;
    // The upright face is looked up because the mapped characters are slanted by themselves.
    const font::Face& face = fonts.get(fonts.resolve(r.style.family, r.style.bold, false));
    // There is no increment here: next_char moves i past the character it reads, which may span
    // several bytes.
    for (std::size_t i = 0; i < r.text.size();) {
      const char32_t c = next_char(r.text, i);
      const char32_t m = math_italic(c);
      // Characters that math_italic leaves unchanged, such as digits it does not map, are not
      // tested, so they cannot block the mapping.
      if (m != c && face.glyph_of(m) == 0) shown = false;
      append_utf8(mapped, m);
    }
    if (!shown) continue;
    r.text = std::move(mapped);
    // Without this the already italic characters would be set in an italic face as well.
    r.style.italic = false;
  }
}

// Whether some part of the document names a symbol font (whose text is
// drawn with the installed symbol faces).
bool names_symbol_font(const opc::PartFs& fs) {
  for (const auto& [name, bytes] : fs.part_data) {
    // Equation previews name the equation editor's MT Extra in their fonts.
    if (name.starts_with("/word/media/") && name.ends_with(".wmf") &&
        std::string_view(bytes).find("MT Extra") != std::string_view::npos)
      return true;
    if (!name.starts_with("/word/") || !name.ends_with(".xml")) continue;
    // The opening quote ties the match to the start of an attribute value, while the missing
    // closing quote lets longer names such as "Wingdings 2" match too.
    for (std::string_view family : {"\"Wingdings", "\"Webdings", "\"Symbol", "\"MT Extra"})
      if (std::string_view(bytes).find(family) != std::string_view::npos) return true;
  }
  return false;
}

// The texts, besides the main part, whose font names and scripts the
// render's faces are gathered for: the styles and the theme, then every
// header, footer, notes and comments part of the main part, in
// relationship order.
std::vector<std::string> story_part_texts(const opc::PartFs& fs, const std::string& main) {
  // Parts that are absent are skipped without an error, and invalid UTF-8 is decoded lossily, so a
  // damaged side part does not stop the render here.
  std::vector<std::string> out;
  for (const char* name : {"word/styles.xml", "word/theme/theme1.xml"})
    if (auto bytes = fs.part_bytes(name)) out.push_back(utf8_lossy(*bytes));
  if (const opc::PartRels* rels = fs.read_rels_for(main))
    for (const opc::Rel& r : rels->rels) {
      // An external relationship points outside the package, so there is no part to read.
      if (r.external()) continue;
      const std::string_view type = r.rel_type;
      // Only the end of the type is compared, so the namespace in front of it does not matter.
      if (!(type.ends_with("/header") || type.ends_with("/footer") || type.ends_with("/footnotes") ||
            type.ends_with("/endnotes") || type.ends_with("/comments")))
        continue;
      if (auto bytes = fs.part_bytes(opc::resolve_rel_target(main, r.target))) out.push_back(utf8_lossy(*bytes));
    }
  return out;
}

}  // namespace

const PagePlan& current_page_plan() { return PAGE_PLAN; }

// Saves the plan it replaces and puts it back on destruction. Scopes may nest, provided they end
// in the reverse order of their creation.
PagePlanScope::PagePlanScope(PagePlan plan) : saved_(PAGE_PLAN) { PAGE_PLAN = plan; }
PagePlanScope::~PagePlanScope() { PAGE_PLAN = saved_; }

// Writes the fewest digits that read back as the same float, independent of locale: 1200 gives
// "1200" and 0.5 gives "0.5". NaN is handled first so that its spelling is fixed.
std::string shortest_float(float v) {
  if (std::isnan(v)) return "NaN";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Builds compact JSON. Each font already serialises itself, so those texts are joined into one
// array and parsed back into the report. The warnings key appears only when there are warnings.
std::string RenderReport::to_json() const {
  std::string fonts_text = "[";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    if (i) fonts_text += ",";
    fonts_text += fonts[i].to_json();
  }
  fonts_text += "]";
  nlohmann::json report = nlohmann::json::object();
  // Parsing with exceptions off yields a discarded value on bad input, which the next line turns
  // into an empty array so the rest of the report survives.
  report["fonts"] = nlohmann::json::parse(fonts_text, nullptr, false);
  if (report["fonts"].is_discarded()) report["fonts"] = nlohmann::json::array();
  report["page_count"] = page_count;
  nlohmann::json list = nlohmann::json::array();
  for (const PageText& p : pages) list.push_back({{"index", p.index}, {"text", p.text}});
  report["pages"] = std::move(list);
  if (!warnings.empty()) report["warnings"] = warnings;
  // The replace handler substitutes invalid UTF-8 in page text or warnings; the default handler
  // would throw.
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns a changed copy and leaves this object alone. The decoded-pixel limit is held outside the
// input limits, so it is carried over separately, and an override that is not set keeps the
// current value.
RenderLimits RenderLimits::with(const admission::InputLimitOverrides& overrides) const {
  RenderLimits out = *this;
  out.input = admission::apply_overrides(input, overrides);
  if (overrides.max_decoded_pixels) out.max_decoded_pixels = *overrides.max_decoded_pixels;
  return out;
}

// Runs the whole path from docx bytes to finished pages and calls consume at most once, on
// success. The pages and fonts live only until that call returns, so a consumer must copy or
// encode what it wants to keep.
std::expected<void, ConvertError> with_layout(std::string_view docx, const LayoutConsumer& consume,
                                              const RenderLimits& limits) {
  // Set up before any part is read; its refusal is asked for only after the last painting step.
  const PictureBudget pictures(limits.max_decoded_pixels);
  std::optional<std::string> over_budget;
  if (auto ok = document_comparer::admit_input("input", docx, limits.input); !ok)
    return std::unexpected(ConvertError{ConvertError::Kind::Open, ok.error().display()});
  const std::string translated = strict_translation::strict_to_transitional_docx_within(docx, PART_BUDGET, TOTAL_BUDGET);
  auto opened = opc::PartFs::open(translated);
  if (!opened) return std::unexpected(ConvertError{ConvertError::Kind::Open, opened.error().display()});
  const opc::PartFs& fs = *opened;
  std::string main_name;
  if (auto named = fs.main_document_part())
    main_name = *named;
  else if (fs.part_bytes("word/document.xml"))
    main_name = "word/document.xml";
  auto bytes = main_name.empty() ? std::nullopt : fs.part_bytes(main_name);
  if (!bytes) return std::unexpected(ConvertError{ConvertError::Kind::NoMainPart, {}});
  std::string main_text = utf8_lossy(*bytes);
  // Done on the text before parsing, so the imported content is also seen by the font and script
  // scans below.
  if (main_text.find("<w:altChunk") != std::string::npos) main_text = expand_alt_chunks(fs, main_name, main_text);
  xmllinq::Dom dom;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, main_text);
  settle_alternate_content(dom, doc, main_text);
  std::optional<xmllinq::NodeId> root;
  // The document node may hold comments or processing instructions before the root, so the first
  // element child is taken.
  for (xmllinq::NodeId c : dom.children(doc))
    if (dom.is_element(c)) {
      root = c;
      break;
    }
  // Checking for the body here is what lets the layout below dereference first_body without a
  // test.
  if (!root || !first_body(dom, *root)) return std::unexpected(ConvertError{ConvertError::Kind::NoMainPart, {}});

  font_table::FontTable table = font_table::load_font_table(fs);
  font::DocFaceMap faces = font_table::load_embedded_fonts(fs, table);
  // From here the fonts and scripts are collected from raw text instead of the tree. The lists may
  // hold duplicates, since names from the side parts are simply appended.
  std::vector<std::string> requested = rfont_names(main_text);
  std::vector<std::string> declared = font_attr_names(main_text, {"w:ascii=\"", "w:hAnsi=\"", "w:cs=\"", "<a:latin typeface=\""});
  ScriptNeeds needs = scripts_in(main_text);
  const std::vector<std::string> stories = story_part_texts(fs, main_name);
  bool math = main_text.find("oMath") != std::string::npos;
  for (const std::string& text : stories) {
    std::vector<std::string> more = rfont_names(text);
    requested.insert(requested.end(), more.begin(), more.end());
    more = font_attr_names(text, {"w:ascii=\"", "w:hAnsi=\"", "w:cs=\"", "<a:latin typeface=\""});
    declared.insert(declared.end(), more.begin(), more.end());
    needs.merge(scripts_in(text));
    math = math || text.find("oMath") != std::string::npos;
  }
  // Number formats of the lists and page numbers that write CJK, Thai or
  // Devanagari labels need those faces too.
  {
    const std::string numbering = part_xml_by_rel_kind(fs, "numbering").value_or("");
    for (const std::string_view text : {std::string_view(main_text), std::string_view(numbering)}) {
      // A quick test that skips the three format scans for a text that holds no number format at
      // all.
      if (text.find("numFmt") == std::string_view::npos && text.find("pgNumType") == std::string_view::npos) continue;
      needs.cjk = needs.cjk || number_formats_write(text, takes_cjk_fallback);
      needs.thai = needs.thai || number_formats_write(text, is_thai);
      needs.devanagari = needs.devanagari || number_formats_write(text, is_devanagari);
    }
  }
  // The math face is asked for by name because equations may occur in a document that never names
  // it.
  if (math) {
    requested.emplace_back("Cambria Math");
    declared.emplace_back("Cambria Math");
  }
  // With single-byte and double-byte widths balanced, the East Asian
  // families are asked for as they stand.
  if (settings_flag(fs, "balanceSingleByteDoubleByteWidth")) {
    std::vector<std::string> more = font_attr_names(main_text, {"w:eastAsia=\""});
    declared.insert(declared.end(), more.begin(), more.end());
    for (const std::string& text : stories) {
      more = font_attr_names(text, {"w:eastAsia=\""});
      declared.insert(declared.end(), more.begin(), more.end());
    }
  }
  // All needs must be settled by now: this call takes the CJK flag, and the fallbacks after it add
  // to the same face map, which is complete only when Fonts is built from it.
  font::add_installed_faces(faces, table, requested, declared, needs.cjk);
  if (needs.cjk) font::add_cjk_fallbacks(faces);
  if (needs.thaana) font::add_thaana_fallback(faces);
  // Thai: Windows' and macOS's faces, then the free faces of other systems.
  if (needs.thai)
    font::add_script_fallback(faces, "@thai",
                              {"Leelawadee UI", "Thonburi", "Noto Sans Thai", "Loma", "Garuda", "FreeSerif"});
  if (needs.devanagari)
    font::add_script_fallback(faces, "@devanagari", {"Mangal", "Kohinoor Devanagari", "Devanagari MT"});
  // Installed faces that draw Arabic and Hebrew, for runs whose own face
  // has no glyphs for them.
  if (needs.arabic)
    font::add_script_fallback(faces, "@arabic",
                              {"Noto Naskh Arabic", "Noto Sans Arabic", "Amiri", "DejaVu Sans", "FreeSerif"});
  if (needs.hebrew)
    font::add_script_fallback(faces, "@hebrew", {"Noto Sans Hebrew", "DejaVu Sans", "FreeSans", "FreeSerif"});
  // Faces with symbols and the letters of other scripts, for symbol fonts
  // and for characters the catalogue's faces lack.
  if (needs.symbols || names_symbol_font(fs)) font::add_symbol_faces(faces);
  const std::unique_ptr<font::Fonts> fonts = font::Fonts::for_document(faces);

  // The table is moved away here, after its last use above. The lambda captures locals by
  // reference, and over_budget is read as soon as this call returns.
  font::with_font_table(std::move(table), [&] {
    CoreDatesScope dates(load_core_dates(fs));
    StyleSheet styles = load_stylesheet(fs);
    // These settings go into the default section before apply_sect_pr runs, because that section
    // is the base the document's own section properties are applied to.
    if (auto tab = settings_default_tab_pt(fs)) styles.default_section.default_tab = *tab;
    styles.default_section.gutter_at_top = settings_flag(fs, "gutterAtTop");
    styles.default_section.mirror_margins = settings_flag(fs, "mirrorMargins");
    styles.default_section.grid_in_tables = settings_flag(fs, "adjustLineHeightInTable");
    styles.default_section.condense_justified = styles.wp_justification;
    styles.default_section.keep_shift_return = settings_flag(fs, "doNotExpandShiftReturn");
    // The setting alone is not enough: the layout must also count as East Asian. The result drives
    // both the narrow Latin spaces and the balance_spaces pass below.
    const bool balanced = settings_flag(fs, "balanceSingleByteDoubleByteWidth") && east_asian_layout(fs, styles, *fonts);
    styles.default_section.narrow_latin_spaces = balanced;
    const NodeId body = *first_body(dom, *root);
    SectionGeom section = styles.default_section;
    auto sects = live_sect_prs(dom, body);
    // Layout starts from the first live section; a body with no section properties keeps the
    // defaults.
    if (!sects.empty()) section = apply_sect_pr(dom, sects.front(), styles.default_section);
    std::vector<Block> blocks = collect_blocks(fs, dom, body, styles);
    // Field results are put in before the run passes below, so those passes see the final text.
    apply_field_results(blocks);
    const std::uint8_t compat = settings_compat_mode(fs);
    // Compatibility mode 15 and up takes paragraphs with an at-least line height off the grid.
    // Lower modes leave them on it and mark ideograph words instead.
    if (compat >= 15) {
      for (Block& b : blocks)
        if (auto* p = std::get_if<ParagraphBlock>(&b.v); p && p->style.line_at_least) p->style.snap_to_grid = false;
    } else {
      for_each_block_runs(blocks, [&](std::vector<TextRun>& runs) { mark_ideograph_words(*fonts, runs); });
    }
    if (balanced) balance_spaces(blocks, *fonts);
    for_each_block_runs(blocks, squeeze_bracket_pairs);
    for_each_block_runs(blocks, [&](std::vector<TextRun>& runs) { math_italic_letters(*fonts, runs); });
    const HfChrome chrome = document_hf(fs, main_name, dom, body, styles);
    // Which comments show (numbered among themselves), and whether every
    // page gets a comment pane.
    const std::optional<std::set<std::string>> balloons =
        current_page_plan().move_comments ? std::optional(std::set<std::string>{})
                                          : word_balloon_comments(fs, dom, body);
    const bool pane = document_has_balloons(fs, main_name, balloons);
    const std::set<std::string>* shown = balloons && !current_page_plan().move_comments ? &*balloons : nullptr;
    std::map<std::string, CommentRec> comments = load_comments(fs, "");
    // Hidden comments go before labelling, so they take up no number.
    if (shown) std::erase_if(comments, [&](const auto& c) { return !shown->contains(c.first); });
    label_comments(dom, body, comment_reply_parents(fs, ""), comments, shown);
    LaidOut laid =
        layout_with_facts(*fonts, section, blocks, compat, load_footnotes(fs, styles), &chrome, &comments);
    if (pane && !current_page_plan().move_comments)
      for (pdf::Page& p : laid.pages) p.comment_pane = true;
    // Numbered before the filter below, so kept pages hold their place in the full document: if
    // only pages 2 and 4 of 5 have revisions, they end at indexes 0 and 1 but still carry 2 and 4.
    for (std::size_t i = 0; i < laid.pages.size(); ++i) laid.pages[i].number = static_cast<std::uint32_t>(i + 1);
    if (current_page_plan().changed_only) {
      std::vector<pdf::Page> kept;
      for (pdf::Page& p : laid.pages)
        if (p.has_revision) kept.push_back(std::move(p));
      // With no revision anywhere, the first page stands in, so a document that has pages never
      // yields an empty result. Nothing was moved out of laid.pages in that case, so its front is
      // intact.
      if (kept.empty() && !laid.pages.empty()) kept.push_back(std::move(laid.pages.front()));
      laid.pages = std::move(kept);
    }
    // Comes after the page filter, so the comment list is not itself filtered for revisions.
    if (current_page_plan().move_comments)
      list_comments_at_end(*fonts, styles, comments, laid.pages);
    else
      paint_comment_balloons(*fonts, styles, comments, laid.pages);
    // Asked after layout and comment painting. On a refusal the consumer is not called, and the
    // reason is returned as an Open error below.
    over_budget = pictures.refusal();
    if (!over_budget) consume(*fonts, laid.pages, laid.facts);
  });
  if (over_budget) return std::unexpected(ConvertError{ConvertError::Kind::Open, std::move(*over_budget)});
  return {};
}

// Produces the outputs the request asks for in one layout pass, plus the page count, page text,
// fonts and warnings. On any failure the whole report is dropped, even if a PDF or some PNGs were
// already made.
std::expected<RenderReport, ConvertError> render(std::string_view docx, const PdfOptions& options,
                                                 RenderRequest request) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. It
  // runs before the document is opened.
  if (request.png_dpi && !(*request.png_dpi >= 1 && *request.png_dpi <= MAX_DPI))
    return std::unexpected(ConvertError{ConvertError::Kind::Png, "INVALID_ARGUMENT: dpi " +
                                                                     shortest_float(*request.png_dpi) + " is outside 1..=" +
                                                                     shortest_float(MAX_DPI)});
  // These scopes must stand before with_layout starts, since their contents are taken only after
  // it has finished.
  font::ReportScope report_scope;
  UndrawnScope undrawn;
  RoadState state(options.revisions, {options.move_comments, options.changed_only});
  RenderReport report;
  std::optional<ConvertError> failure;
  auto run = with_layout(docx, [&](const font::Fonts& fonts, const std::vector<pdf::Page>& pages, const LayoutFacts&) {
    const std::uint64_t n = pages.size();
    std::vector<std::uint64_t> selected;
    if (request.pages) {
      // Requested pages are zero-based indexes. Sorting and removing duplicates turns {3, 1, 1}
      // into {1, 3}, so PNGs come out in page order, once each.
      selected = *request.pages;
      std::sort(selected.begin(), selected.end());
      selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
      // After sorting, the last entry is the largest, so one comparison covers the list: with n =
      // 3, index 3 is out of range. This applies even when only a PDF is wanted, and it runs
      // before any output is made.
      if (!selected.empty() && selected.back() >= n) {
        failure = ConvertError{ConvertError::Kind::PageOutOfRange, {}, selected.back(), n};
        return;
      }
    } else {
      for (std::uint64_t i = 0; i < n; ++i) selected.push_back(i);
    }
    // The PDF takes all pages; the selection narrows the PNGs only.
    if (request.pdf) report.pdf = pdf::emit(fonts, pages, options.compress, style_byte(options.revisions));
    if (request.png_dpi)
      for (std::uint64_t i : selected) {
        // The index is zero-based while the rasterizer's page number counts from 1.
        auto png = raster::rasterize_page(pages[i], *request.png_dpi, static_cast<std::uint32_t>(i + 1), fonts);
        if (!png) {
          failure = png.error();
          return;
        }
        report.pngs.push_back(std::move(*png));
      }
    report.page_count = n;
    // Text is reported for each page, selected or not, under its zero-based index.
    for (std::uint64_t i = 0; i < n; ++i) report.pages.push_back({i, raster::page_text(pages[i], fonts)});
  }, options.limits);
  // A layout error means the callback never ran, so it is checked first; failure holds only what
  // the callback itself recorded.
  if (!run) return std::unexpected(run.error());
  if (failure) return std::unexpected(*failure);
  report.fonts = report_scope.take();
  report.warnings = undrawn.take();
  return report;
}

// The PDF-only road: same revision style, page plan and limits as render, but no page selection,
// images or page text.
std::expected<std::string, ConvertError> docx_to_pdf_body(std::string_view docx, const PdfOptions& options) {
  font::ReportScope report_scope;
  UndrawnScope undrawn;
  RoadState state(options.revisions, {options.move_comments, options.changed_only});
  std::string out;
  auto run = with_layout(docx, [&](const font::Fonts& fonts, const std::vector<pdf::Page>& pages, const LayoutFacts&) {
    out = pdf::emit(fonts, pages, options.compress, style_byte(options.revisions));
  }, options.limits);
  if (!run) return std::unexpected(run.error());
  return out;
}

// Installs default revision and plan values, so a plan already active on this thread does not
// affect the facts. They are copied out because the layout ends with the callback.
std::expected<LayoutFacts, ConvertError> layout_facts(std::string_view docx, const RenderLimits& limits) {
  RoadState state(RevisionStyle{}, PagePlan{});
  LayoutFacts facts;
  auto run = with_layout(
      docx, [&](const font::Fonts&, const std::vector<pdf::Page>&, const LayoutFacts& f) { facts = f; }, limits);
  if (!run) return std::unexpected(run.error());
  return facts;
}

}  // namespace convert
