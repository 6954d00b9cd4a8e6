// Inspection and the comment model on arbitrary XML: the text is parsed as a
// main part (leniently, as the tree parser always does) and every reading step
// runs over its root: paragraph projection with its byte map, content
// controls, tables, the snapshot writer, the anchor scan and the comment
// records of a family that adopts the same text. Nothing may crash, and the
// projection's invariants must hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comments/anchors.h"
#include "comments/family.h"
#include "comments/listing.h"
#include "inspect/controls.h"
#include "inspect/project.h"
#include "inspect/snapshot.h"
#include "inspect/tables.h"
#include "xmllinq/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  xmllinq::Dom dom;
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  const auto root = dom.root(doc);
  if (!root) return 0;

  inspect::Snapshot snap;
  const auto nodes = inspect::body_paragraph_nodes(dom, *root);
  for (const auto p : nodes) {
    const auto proj = inspect::project_paragraph(dom, p);
    std::size_t pos = 0;
    for (const auto& s : proj.segments) {
      if (s.start != pos || s.end < s.start) std::abort();
      pos = s.end;
    }
    if (pos != proj.text.size()) std::abort();
    for (const auto m : proj.field_marks) {
      if (m > proj.text.size()) std::abort();
    }
  }
  snap.paragraphs = inspect::paragraphs_of(dom, nodes, "body");
  snap.controls = inspect::collect_controls(dom, *root);
  snap.tables = inspect::tables::body_tables(dom, *root);
  (void)inspect::snapshot_json(snap);

  comments::Anchors anchors;
  anchors.scan("body", dom, *root, true);
  anchors.scan("notes", dom, *root, false);

  comments::CommentFamily family;
  family.adopt(text, 1, std::nullopt, false, std::nullopt);
  family.adopt(text, 2, 1, true, std::string_view("2024-01-01T00:00:00Z"));
  for (const auto id : family.order()) {
    auto record = family.record(id);
    comments::fill_anchor(record, anchors);
    (void)family.with_replies(id);
  }
  return 0;
}
