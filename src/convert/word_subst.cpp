/*
 * Parses the table text into rows and answers two kinds of lookup that do not depend on each
 * other. The rows are built on the first call of rows() and shared from then on; unknown_physical
 * scans them for the last-resort family. word_name_substitute leaves the table alone and matches a
 * name against its own short list of prefixes.
 */
#include "convert/word_subst.h"

namespace convert::word_subst {

const std::string_view TABLE_TEXT = R"(# Families Word for Mac was seen to paint with in place of others.
# key: the requested family with ASCII letters lowered and blanks, hyphens
# and every "mt" removed; "*" is the last resort for unknown families.
# stems: where the substitution was observed (notes only).

[[row]]
key = "inter"
physical = "Cambria"
stems = ["source_randomized__file_146", "source__sample_document_word_repair_of_our_output_iter2_word_repaired_2"]

[[row]]
key = "dejavusansmono"
physical = "Verdana"
stems = ["fontTable altName harvest: DejaVu Sans Mono -> Verdana"]

[[row]]
key = "liberationserif"
physical = "Times New Roman"
stems = ["Liberation Serif; Hiragino Mincho ProN W3 also observed, language-keyed, not in the 47-face catalogue"]

[[row]]
key = ""
physical = "Times New Roman"
stems = ["none docDefaults n=5 Jaccard 4.3"]

[[row]]
key = "widelatin"
physical = "Calibri"
stems = ["Strict01 mini 505: WideLatin overlay ITT-neg; Quartz prefers Calibri"]

[[row]]
key = "*"
physical = "Cambria"
stems = ["quoted CSS list \"Times New Roman\", Times, serif; unknown family without altName"]
)";

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at commas outside quotes, then trims and unquotes each piece. Blank pieces are dropped,
// so a trailing comma adds no item, while a quoted empty string is kept.
std::vector<std::string> parse_list(std::string_view s) {
  s = trim(s);
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // The escape is copied with its backslash because unquote resolves it later. Skipping both
    // characters keeps an escaped quote from ending the quoted state, so the commas after "Times
    // New Roman" in the last row's note stay inside one item.
    if (quoted && c == '\\' && i + 1 < s.size()) {
      cur += c;
      cur += s[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      items.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  items.push_back(cur);
  std::vector<std::string> out;
  for (const auto& it : items) {
    const auto t = trim(it);
    if (!t.empty()) out.push_back(unquote(t));
  }
  return out;
}

}  // namespace

std::string unquote(std::string_view text) {
  const auto t = trim(text);
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // quote.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string out;
    const auto inner = t.substr(1, t.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // A backslash yields the character after it literally, so \n gives the letter n; one at the
      // very end is dropped.
      if (inner[i] == '\\') {
        if (i + 1 < inner.size()) out += inner[++i];
        continue;
      }
      out += inner[i];
    }
    return out;
  }
  return std::string(t);
}

std::vector<SubstRow> parse_table(std::string_view text) {
  std::vector<SubstRow> rows;
  std::optional<std::string> key, physical;
  std::vector<std::string> stems;
  // Stores the row gathered so far if it has both key and physical, then clears the state so that
  // nothing leaks into the next row. Stems are optional.
  auto flush = [&] {
    if (key && physical) rows.push_back({*key, *physical, stems});
    key.reset();
    physical.reset();
    stems.clear();
  };
  std::size_t pos = 0;
  // A last line without a newline sets end to the text's size, which pushes pos past it and ends
  // the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line == "[[row]]") flush();
    else if (line.starts_with("key = ")) key = unquote(line.substr(6));
    else if (line.starts_with("physical = ")) physical = unquote(line.substr(11));
    else if (line.starts_with("stems = ")) stems = parse_list(line.substr(8));
  }
  // No header follows the last row, so it is stored here.
  flush();
  return rows;
}

const std::vector<SubstRow>& rows() {
  static const std::vector<SubstRow> ROWS = parse_table(TABLE_TEXT);
  return ROWS;
}

std::string unknown_physical() {
  for (const auto& r : rows())
    if (r.key == "*") return r.physical;
  return "Cambria";
}

std::optional<std::string_view> word_name_substitute(std::string_view name) {
  const auto t = trim(name);
  if (t.empty()) return std::nullopt;
  std::string low(t);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, std::string_view> SUBS[] = {
      {"myriad pro", "Segoe UI"},
      {"proxima nova", "Tahoma"},
      {"futura", "Century Gothic"},
      {"adobe garamond pro", "Garamond"},
      {"adobe caslon pro", "Palatino Linotype"},
  };
  for (const auto& [prefix, sub] : SUBS) {
    // The prefix must be the whole name or be followed by a blank: "Futura Bold" gives Century
    // Gothic, "Futurama" gives nothing.
    if (!(low == prefix || (low.starts_with(prefix) && low.size() > prefix.size() && low[prefix.size()] == ' ')))
      continue;
    // A separate word "light" anywhere in the name picks the light face, as in "Myriad Pro Light";
    // "Myriad Pro Semilight" keeps Segoe UI.
    if (prefix == "myriad pro") {
      std::size_t p = 0;
      while (p <= low.size()) {
        std::size_t e = low.find(' ', p);
        if (e == std::string::npos) e = low.size();
        if (std::string_view(low).substr(p, e - p) == "light") return "Segoe UI Light";
        p = e + 1;
      }
    }
    return sub;
  }
  return std::nullopt;
}

}  // namespace convert::word_subst
