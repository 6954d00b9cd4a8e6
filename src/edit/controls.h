// edit controls: the content control a fill_control operation fills.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/value.h"

namespace edit::controls {

// A control id as bare text, or an object with exactly one of id, tag, alias.
struct ControlSelector {
  enum class Form : std::uint8_t { Bare, Id, Tag, Alias };
  Form form = Form::Bare;
  std::string text;
  friend bool operator==(const ControlSelector&, const ControlSelector&) = default;
};

// The first form that fits, else "data did not match any variant of
// untagged enum ControlSelector".
std::expected<ControlSelector, json::Error> read_control_selector(const json::Document& doc, json::NodeId id);

}  // namespace edit::controls
