// markdown::from_docx styles and numbering: the style model with its
// basedOn chain and heading levels, and the numbering model with list
// levels, as the converter reads them from the styles and numbering parts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/from_docx/ooxml.h"

namespace markdown::from_docx {

// A numbering reference: num id and level index.
using NumRef = std::pair<std::string, unsigned long long>;

// The numbering reference of a w:numPr element, if any.
std::optional<NumRef> num_pr(const ooxml::Element& num_pr_element);

// One style of the styles part.
struct Style {
  std::optional<unsigned long long> outline_level;
  std::string name;  // ASCII lower-cased
  std::optional<std::string> based_on;
  std::optional<NumRef> num;
  std::optional<bool> bold, italic, underline;
};

// The styles by id and the default paragraph style.
struct Styles {
  std::map<std::string, Style> map;
  std::optional<std::string> default_style;

  // The ancestry of a style id, nearest first (at most 16).
  std::vector<const Style*> chain(std::string_view id) const;
  // The heading level 1..6 of a style id, if any.
  std::optional<unsigned> heading_level(std::string_view id) const;
};

// The styles of a styles part root.
Styles read_styles(const ooxml::Element& root);

// One level of an abstract numbering definition.
struct Level {
  std::string num_fmt = "decimal";
  std::optional<std::string> lvl_text;
  std::uint32_t start = 1;
};

// A w:lvl read into a Level.
Level level_of(const ooxml::Element& lvl);

struct NumEntry {
  std::string abstract_id;
  // w:startOverride per level: restarts the count at the num's first item.
  std::map<unsigned long long, std::uint32_t> start_overrides;
  // The num's own w:lvl per level (w:lvlOverride), in place of the
  // abstract definition's.
  std::map<unsigned long long, Level> levels;
};

// The numbering part's nums and abstract definitions.
struct Numbering {
  std::map<std::string, NumEntry> nums;
  std::map<std::string, std::map<unsigned long long, Level>> abstracts;

  // The abstract id and level of a num id and level index (the num's own
  // overriding level, else the abstract definition's, else the bullet
  // fallback), none for an unknown num.
  std::optional<std::pair<std::string, Level>> level(std::string_view num_id, unsigned long long index) const;
};

// The numbering of a numbering part root.
Numbering read_numbering(const ooxml::Element& root);

// The link target of a HYPERLINK field instruction, if any.
std::optional<std::string> hyperlink_instruction(std::string_view instruction);

// OMML to LaTeX: the text of one element at a depth (empty past 64).
std::string math_inner(const ooxml::Element& e, unsigned depth);
// "\name" for the 19 function names, else none.
std::optional<std::string> math_function(std::string_view text);
// One scalar value as is, else braced.
std::string group(std::string_view text);
// Braced unless it opens with "(" or "[".
std::string group_always(std::string_view text);
// math_function or group.
std::string base(std::string_view text);
// The inline form "${}$" of an m:oMath, empty when it writes nothing.
std::string math_inline(const ooxml::Element& omath);
// The display form "$${}$$" of an m:oMathPara, empty when it writes nothing.
std::string math_display(const ooxml::Element& para);

}  // namespace markdown::from_docx
