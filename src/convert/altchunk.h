// altChunk import: every w:altChunk of the main document text replaced by
// the WordprocessingML its HTML (or single-file web archive) part converts
// to, before the text is parsed for rendering.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opc/package.h"

namespace convert {

// The main document text with every altChunk element replaced; one whose
// relationship, part or HTML is missing is removed. Never fails.
std::string expand_alt_chunks(const opc::PartFs& fs, std::string_view main_part, std::string_view text);

}  // namespace convert

namespace convert::altchunk {

// The widest column span an imported cell may claim.
inline constexpr std::uint64_t MAX_SPAN = 64;

// The HTML of a chunk part: plain HTML as is, or the text/html part of a
// MIME message (quoted-printable and Base64 decoded); nothing otherwise.
std::optional<std::string> chunk_html(std::string_view bytes);

// Quoted-printable and Base64 decoding as the import reads them.
std::string quoted_printable(std::string_view text);
std::string base64(std::string_view text);

// The value of an attribute of a tag text as written, or nothing; the name
// counts at the start or after white space or ":".
std::optional<std::string_view> attr(std::string_view tag, std::string_view name);

// A CSS length in points ("12px", "1in", "10,5pt", "150%"), or nothing.
std::optional<float> css_pt(std::string_view value);

// The WordprocessingML (w:p and w:tbl elements, prefix w) of an HTML text.
std::string html_to_wml(std::string_view html);

}  // namespace convert::altchunk
