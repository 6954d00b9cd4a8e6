// scrub: removing identifying data from a document (authors, rsids,
// document properties, comments), and the leak search that tells in which
// entries of a package a text still occurs.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "opc/package.h"
#include "validate/finding.h"

namespace scrub {

// What to remove; every key optional (absent is off).
struct ScrubOptions {
  std::optional<std::string> author_alias;
  bool rsids = false;
  bool docprops = false;
  bool comments = false;
};

// Reads the options object ("author_alias", "rsids", "docprops", "comments";
// also an array of up to four values in that order). Any other key, a key
// twice or a value of the wrong type is refused.
std::expected<ScrubOptions, json::Error> options_from_json(std::string_view text);

// Why a scrub gives no document.
struct ScrubError {
  enum class Kind { Open, Refused };
  Kind kind = Kind::Open;
  std::string text;
  // "opening DOCX: {}" or "cannot scrub: {}".
  std::string display() const;
};

// The scrubbed package: admitted and translated from Strict first, edited,
// saved, validated again; refused when the result has findings the input
// did not have.
std::expected<std::string, ScrubError> scrub(std::string_view bytes, const ScrubOptions& options);

// The parts named word/*.xml.
std::vector<std::string> word_parts(const opc::PartFs& package);

// "{code} in {part}" for every (code, part) found more often after than before.
std::vector<std::string> introduced(const std::vector<validate::Finding>& before,
                                    const std::vector<validate::Finding>& after);

// The entries in which the text still occurs (XML text, attributes, comments,
// paragraph text across runs; raw UTF-8 or UTF-16LE bytes elsewhere; the
// entries of embedded packages under their outer entry), each once, sorted.
std::vector<std::string> leaks(std::string_view bytes, std::string_view text);

}  // namespace scrub
