// Option records that module functions read from their JSON arguments with
// the interpreter lock held, before any engine work: the append options.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace native {

// What separates A's last block from B's first.
enum class SectionBreak { NextPage, Continuous, None };
// What becomes of B's comments.
enum class AppendComments { Drop, Carry };

// The options of `append_json`: every key optional, unknown keys ignored, a
// key given twice refused.
struct AppendOptions {
  SectionBreak section_break = SectionBreak::NextPage;
  bool keep_sections = false;
  AppendComments comments = AppendComments::Drop;
};

// Reads the append options ("section_break", "keep_sections", "comments";
// also an array of those values in that order).
std::expected<AppendOptions, json::Error> append_options_from_json(std::string_view text);

}  // namespace native
