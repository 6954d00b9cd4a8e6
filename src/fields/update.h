// fields update: the field update of a whole package. The tables of
// contents of the main story are rebuilt, the package is laid out once, and
// REF, PAGEREF, NUMPAGES and SEQ results are recomputed in every story; the
// report lists every field whose result was rewritten.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/convert_error.h"
#include "convert/layout/layout.h"
#include "convert/render.h"
#include "fields/field_update.h"
#include "xmllinq/dom.h"

namespace fields {

// One story of the package with its own tree.
struct Story {
  std::string id;    // "body", or the part's file name without ".xml"
  std::string part;  // package-relative part name
  xmllinq::Dom dom;
  xmllinq::NodeId document;
  xmllinq::NodeId root;  // w:body, w:hdr, w:ftr, w:footnotes or w:endnotes
  bool is_body = false;
  bool changed = false;
};

// The refreshed package, the page count of its one layout and every field
// whose result was rewritten, in report order.
struct Refreshed {
  std::string bytes;
  std::uint64_t pages = 0;
  std::vector<FieldUpdate> updates;
};

// Why a field update failed: the inspection error's own text (Inspect),
// "laying out: {}" with the renderer's text (Layout) or "writing DOCX: {}"
// with the package writer's text (Write).
struct FieldError {
  std::string message;
  enum class Kind : std::uint8_t { Inspect, Layout, Write };
  Kind kind = Kind::Inspect;
  const std::string& display() const { return message; }
};

// One layout of intermediate package bytes: its page count and the page
// number text of each bookmark it placed.
using LayoutRun = std::function<std::expected<convert::LayoutFacts, convert::ConvertError>(std::string_view docx)>;

// Updates the fields of a package, laid out by the engine's renderer under
// the given render limits with the conventional revision display and
// comments in balloons (the per-thread render state is put back afterwards).
std::expected<Refreshed, FieldError> update_fields(std::string_view docx, const convert::RenderLimits& limits = {});

// The same with the layout supplied by the caller.
std::expected<Refreshed, FieldError> update_fields(std::string_view docx, const LayoutRun& layout);

// "{story id}:p:{index}" of the innermost listed paragraph holding node, or
// empty text.
std::string paragraph_id(const Story& story, xmllinq::NodeId node,
                         const std::unordered_map<xmllinq::NodeId, std::size_t>& paragraphs);

// Splits every run under root that holds a w:fldChar beside other content
// so that each w:fldChar stands in a run of its own; true when one was split.
bool split_field_runs(xmllinq::Dom& dom, xmllinq::NodeId root);

// The compact report {"fields":[{code,kind,new,old,paragraph}...],"page_count":n}.
std::string report_json(const Refreshed& refreshed);

}  // namespace fields
