// comments::Anchors: where each comment's range marks and reference mark
// stand in the projected paragraphs of the stories (story, paragraph, byte).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"

namespace comments {

// A place in a scanned story: story index (scan order), paragraph index (in
// the story's paragraph selection) and byte offset into that paragraph's
// projected text (its length meaning the end of the paragraph).
struct AnchorPoint {
  std::size_t story = 0;
  std::size_t paragraph = 0;
  std::size_t offset = 0;
  bool operator==(const AnchorPoint&) const = default;
};

// The paragraph holding a comment's reference mark.
struct ReferencePoint {
  std::size_t story = 0;
  std::size_t paragraph = 0;
  bool operator==(const ReferencePoint&) const = default;
};

// Built empty, filled by one scan per story (the body first), then read.
// Comment ids are the w:id texts of the marks exactly as written.
struct Anchors {
  // One entry per scan: story id and the projected texts of its paragraphs.
  std::vector<std::pair<std::string, std::vector<std::string>>> stories;
  std::unordered_map<std::string, AnchorPoint> starts;
  std::unordered_map<std::string, AnchorPoint> ends;
  std::unordered_map<std::string, ReferencePoint> references;

  // Scans one story rooted at root (the w:body in body mode, else a story
  // part's root element; story parts leave out separator notes). Within a
  // scan the first occurrence of an id in reading order wins; a range mark
  // outside every selected paragraph falls back to a paragraph boundary (a
  // start to offset 0 of the next paragraph, an end to the end of the
  // previous one), and never beats a mark found inside a paragraph. A mark
  // that the projection does not show (inside deleted content, a text box or
  // a run) leaves no anchor. Marks are located with temporary empty runs
  // that are removed again before returning, so the tree is left as it was
  // and document characters are never taken for marks. Never fails.
  void scan(std::string_view story_id, xmllinq::Dom& dom, xmllinq::NodeId root, bool is_body);
};

}  // namespace comments
