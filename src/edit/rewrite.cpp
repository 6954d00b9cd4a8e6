#include "edit/rewrite.h"

#include "edit/text.h"
#include "text_diff/sequence.h"
#include "util/words.h"

namespace edit::rewrite {
namespace {

constexpr std::string_view SYMBOL = "\xEF\xBF\xBC";  // U+FFFC

bool all_symbols(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    if (text::next(token, i) != 0xFFFC) return false;
  }
  return true;
}

bool all_white(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    if (!text::is_white(text::next(token, i))) return false;
  }
  return true;
}

// The pieces between U+FFFC characters, as byte ranges [a, b) of text.
std::vector<std::pair<std::size_t, std::size_t>> pieces(std::string_view text, std::size_t s, std::size_t e) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t from = s;
  for (std::size_t at = text.find(SYMBOL, s); at != std::string_view::npos && at < e; at = text.find(SYMBOL, at + 3)) {
    out.emplace_back(from, at);
    from = at + 3;
  }
  out.emplace_back(from, e);
  return out;
}

std::string breaks_of(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\t' || c == '\n') out += c;
  }
  return out;
}

}  // namespace

std::vector<Unit> units(std::string_view text) {
  std::vector<Unit> out;
  std::size_t at = 0;
  for (const auto token : util::words::word_tokens(text)) {
    const std::size_t start = at;
    at += token.size();
    if (all_symbols(token)) continue;
    if (!all_white(token)) {
      out.push_back(Unit{std::string(token), start, at});
      continue;
    }
    if (!out.empty() && out.back().text == " ") {
      out.back().end = at;
    } else {
      out.push_back(Unit{" ", start, at});
    }
  }
  return out;
}

std::vector<Change> split_around_kept(std::string_view old_text, std::size_t s, std::size_t e,
                                      std::string_view new_piece) {
  const auto old_pieces = pieces(old_text, s, e);
  std::vector<std::string_view> new_pieces;
  {
    std::size_t from = 0;
    for (std::size_t at = new_piece.find(SYMBOL); at != std::string_view::npos; at = new_piece.find(SYMBOL, at + 3)) {
      new_pieces.push_back(new_piece.substr(from, at - from));
      from = at + 3;
    }
    new_pieces.push_back(new_piece.substr(from));
  }
  std::vector<Change> out;
  if (old_pieces.size() == new_pieces.size()) {
    for (std::size_t k = 0; k < old_pieces.size(); ++k) {
      const auto [a, b] = old_pieces[k];
      if (old_text.substr(a, b - a) != new_pieces[k]) out.push_back(Change{a, b, std::string(new_pieces[k])});
    }
    return out;
  }
  std::string joined;
  for (const auto piece : new_pieces) joined += piece;
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  for (const auto& r : old_pieces) {
    if (r.first < r.second) kept.push_back(r);
  }
  if (kept.empty()) kept.emplace_back(e, e);
  if (!(kept[0].first == kept[0].second && joined.empty())) out.push_back(Change{kept[0].first, kept[0].second, joined});
  for (std::size_t k = 1; k < kept.size(); ++k) out.push_back(Change{kept[k].first, kept[k].second, ""});
  return out;
}

std::vector<Change> changes(std::string_view old_text, std::string_view new_text) {
  const auto old_units = units(old_text);
  const auto new_units = units(new_text);
  std::vector<std::string_view> a, b;
  for (const auto& u : old_units) a.push_back(u.text);
  for (const auto& u : new_units) b.push_back(u.text);
  std::vector<Change> out;
  auto add = [&](std::vector<Change> more) {
    for (auto& c : more) out.push_back(std::move(c));
  };
  auto new_slice = [&](const Unit& u) { return new_text.substr(u.start, u.end - u.start); };
  for (const auto& op : text_diff::sequence::diff_items(a, b)) {
    if (op.tag == text_diff::sequence::Tag::Equal) {
      for (std::size_t k = 0; k < op.old_len; ++k) {
        const Unit& ou = old_units[op.old_index + k];
        const Unit& nu = new_units[op.new_index + k];
        if (ou.text != " ") continue;
        const std::string nb = breaks_of(new_slice(nu));
        if (nb.empty()) continue;
        if (nb != breaks_of(old_text.substr(ou.start, ou.end - ou.start))) {
          add(split_around_kept(old_text, ou.start, ou.end, new_slice(nu)));
        }
      }
      continue;
    }
    std::size_t s = 0, e = 0;
    if (op.old_len > 0) {
      s = old_units[op.old_index].start;
      e = old_units[op.old_index + op.old_len - 1].end;
    } else if (op.old_index > 0) {
      s = e = old_units[op.old_index - 1].end;
    }
    std::string replacement;
    for (std::size_t k = 0; k < op.new_len; ++k) replacement += new_slice(new_units[op.new_index + k]);
    add(split_around_kept(old_text, s, e, replacement));
  }
  return out;
}

}  // namespace edit::rewrite
