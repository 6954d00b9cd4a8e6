/*
 * Puts a backslash inside CriticMarkup delimiters so that literal text is not read as a change,
 * and scores how alike two texts are by their words. Both escapers go through one table of pairs,
 * applied one pair at a time over the whole text. escape_lines first turns CR LF into LF and then
 * hands over line by line.
 */
#include <array>

#include "markdown/diff/diff.h"
#include "text_diff/sequence.h"
#include "text_diff/view.h"

namespace markdown::diff {

namespace {

// The delimiters and their escaped forms, in the order they are replaced.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> DELIMITERS = {{
    {"{++", "\\{++"},
    {"{--", "\\{--"},
    {"{~~", "\\{~~"},
    {"{==", "\\{=="},
    {"{>>", "\\{>>"},
    {"++}", "++\\}"},
    {"--}", "--\\}"},
    {"~~}", "~~\\}"},
    {"==}", "==\\}"},
    {"<<}", "<<\\}"},
    {"~>", "~\\>"},
}};

// from must not be empty, or pos would stop advancing. The search goes on behind each hit in the
// source, so inserted text is not scanned again in the same pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  bool any = false;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    any = true;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  if (!any) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string escape(std::string_view text) {
  bool any = false;
  for (const auto& [from, to] : DELIMITERS) any = any || text.find(from) != std::string_view::npos;
  if (!any) return std::string(text);
  std::string out(text);
  // Later pairs see the output of earlier ones: "{++}" becomes "\{++}" and then "\{++\}".
  for (const auto& [from, to] : DELIMITERS) replace_all(out, from, to);
  return out;
}

std::string escape_lines(std::string_view text) {
  std::string norm;
  if (text.find("\r\n") != std::string_view::npos) {
    norm.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      norm += text[i];
    }
    // text now views norm, which must stay alive and unchanged until the end.
    text = norm;
  }
  if (text.empty()) return {};
  std::string_view body = text;
  const bool final_newline = body.back() == '\n';
  if (final_newline) body.remove_suffix(1);
  if (body.empty() && final_newline) return {};
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = body.find('\n', start);
    const std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (start > 0) out += '\n';
    out += escape(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (final_newline) out += '\n';
  return out;
}

double similarity(std::string_view a, std::string_view b) {
  const auto wa = text_diff::matching_words(a);
  const auto wb = text_diff::matching_words(b);
  if (wa.empty() && wb.empty()) return 1.0;
  const auto ops = text_diff::sequence::diff_items(wa, wb);
  // With 3 and 5 words of which 3 match, the result is 6 / 8 = 0.75.
  return 2.0 * static_cast<double>(text_diff::sequence::matched(ops)) / static_cast<double>(wa.size() + wb.size());
}

}  // namespace markdown::diff
