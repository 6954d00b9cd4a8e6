// The Markdown side of the light reader: inline rendering with emphasis and
// links, the block list, and image links.
#include <openssl/sha.h>


#include "markdown/from_docx/critic.h"
#include "markdown/from_docx/ooxml.h"
#include "markdown/from_docx/text.h"
#include "markdown/image_header.h"

namespace markdown::from_docx::ooxml {
namespace {

constexpr std::string_view NBSP = "\xC2\xA0";

bool edge_space(std::string_view s, bool at_end) {
  if (s.empty()) return false;
  if (at_end) {
    if (s.back() == ' ' || s.back() == '\t') return true;
    return s.ends_with(NBSP);
  }
  if (s.front() == ' ' || s.front() == '\t') return true;
  return s.starts_with(NBSP);
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = s.find('\n', at);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
}

// Spaces and no-break spaces become spaces (runs collapsed unless agent),
// lines trimmed, empty lines at both ends dropped.
std::string tidy_lines(std::string_view s, bool agent) {
  std::string spaced;
  spaced.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const bool space = s[i] == ' ';
    const bool nbsp = !space && s.substr(i).starts_with(NBSP);
    if (space || nbsp) {
      if (agent || spaced.empty() || spaced.back() != ' ') spaced.push_back(' ');
      i += space ? 1 : 2;
      continue;
    }
    spaced.push_back(s[i]);
    ++i;
  }
  std::vector<std::string_view> lines;
  for (std::string_view l : split_lines(spaced)) lines.push_back(text::trim(l));
  std::size_t first = 0, last = lines.size();
  while (first < last && lines[first].empty()) ++first;
  while (last > first && lines[last - 1].empty()) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

std::string render_emphasis(const std::vector<const Piece*>& pieces, bool emphasis) {
  struct Segment {
    bool bold = false, italic = false, underline = false;
    std::string text;
  };
  std::vector<Segment> segments;
  for (const Piece* p : pieces) {
    const bool b = emphasis && p->bold, i = emphasis && p->italic, u = emphasis && p->underline;
    const bool blank = text::all_ws(p->text);
    if (!segments.empty() && (blank || (segments.back().bold == b && segments.back().italic == i &&
                                        segments.back().underline == u))) {
      segments.back().text.append(p->text);
      continue;
    }
    segments.push_back(Segment{b, i, u, p->text});
  }
  std::string out;
  for (const Segment& s : segments) {
    const text::Split parts = text::split_ws(s.text);
    if (parts.core.empty() || !(s.bold || s.italic || s.underline)) {
      out.append(s.text);
      continue;
    }
    std::string open, close;
    if (s.bold && s.italic) open = "**_", close = "_**";
    else if (s.bold) open = "**", close = "**";
    else if (s.italic) open = "_", close = "_";
    if (s.underline) open += "<u>", close = "</u>" + close;
    out.append(parts.lead);
    bool first = true;
    for (std::string_view line : split_lines(parts.core)) {
      if (!first) out.push_back('\n');
      first = false;
      const text::Split l = text::split_ws(line);
      if (l.core.empty()) {
        out.append(line);
        continue;
      }
      out.append(l.lead);
      out.append(open);
      out.append(l.core);
      out.append(close);
      out.append(l.trail);
    }
    out.append(parts.trail);
  }
  return out;
}

std::string Inline::render(bool emphasis) const {
  std::string out;
  std::size_t i = 0;
  while (i < pieces.size()) {
    std::size_t j = i + 1;
    while (j < pieces.size() && pieces[j].link == pieces[i].link) ++j;
    std::vector<const Piece*> group;
    bool blank = true;
    for (std::size_t k = i; k < j; ++k) {
      group.push_back(&pieces[k]);
      blank = blank && text::all_ws(pieces[k].text);
    }
    if (!pieces[i].link || blank) {
      out.append(render_emphasis(group, emphasis));
    } else {
      const std::string label_text = render_emphasis(group, emphasis);
      const text::Split parts = text::split_ws(label_text);
      const std::string label = text::replace_all(text::replace_all(parts.core, "[", "\\["), "]", "\\]");
      const std::string dest = text::replace_all(text::replace_all(*pieces[i].link, " ", "%20"), ")", "%29");
      const auto strip_mailto = [](std::string_view s) {
        while (s.starts_with("mailto:")) s.remove_prefix(7);
        return s;
      };
      const bool autolink = label == dest || (label.find('@') != std::string::npos &&
                                              strip_mailto(label) == strip_mailto(dest));
      if (autolink) out += text::fill("{}<{}>{}", parts.lead, dest, parts.trail);
      else out += text::fill("{}[{}]({}){}", parts.lead, label, dest, parts.trail);
    }
    i = j;
  }
  return tidy_lines(out, agent);
}

std::pair<bool, bool> Inline::edges() const {
  bool first = false, last = false;
  for (const Piece& p : pieces)
    if (!p.text.empty()) {
      first = edge_space(p.text, false);
      break;
    }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    if (!it->text.empty()) {
      last = edge_space(it->text, true);
      break;
    }
  return {first, last};
}

void Blocks::push_paragraph(std::string_view prefix, std::string_view body, bool item, bool space_before,
                            bool space_after_this) {
  const std::string_view kept = text::trim_end(body);
  if (kept.empty() || text::all_ws(kept)) return;
  std::optional<Change> taken = std::move(change);
  change.reset();
  if (out.empty()) {
    out.append(prefix);
    out.append(kept);
  } else {
    const std::string_view sep = (after_line || (list_item && item)) ? "\n" : "\n\n";
    critic::splice(out, sep, prefix, kept, taken, space_before || space_after);
  }
  list_item = item;
  space_after = space_after_this;
  after_line = false;
}

void Blocks::push_line(std::string_view line) {
  change.reset();
  if (!out.empty()) out.append("\n\n");
  out.append(line_indent, ' ');
  out.append(line);
  list_item = false;
  space_after = false;
  after_line = true;
}

std::optional<std::string> Media::markdown(std::string_view alt_source, const std::optional<std::string>& target) {
  std::string alt;
  {
    std::size_t at = 0;
    std::string word;
    const auto flush = [&] {
      if (word.empty()) return;
      if (!alt.empty()) alt.push_back(' ');
      alt.append(word);
      word.clear();
    };
    while (at < alt_source.size()) {
      std::size_t len = 0;
      const char32_t c = text::decode(alt_source, at, len);
      if (text::is_ws(c)) flush();
      else word.append(alt_source.substr(at, len));
      at += len;
    }
    flush();
    alt = text::replace_all(text::replace_all(alt, "[", "\\["), "]", "\\]");
  }
  if (target && extracted) {
    auto it = bytes.find(*target);
    if (it != bytes.end()) {
      const auto info = image_header::read(it->second);
      if (info && info->width != 0 && info->height != 0 &&
          static_cast<std::uint64_t>(info->width) * info->height <= 50'000'000ull) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size(), digest);
        std::string hex;
        for (int k = 0; k < 8; ++k) { static const char* d = "0123456789abcdef"; hex.push_back(d[digest[k] >> 4]); hex.push_back(d[digest[k] & 15]); }
        const std::string name = text::fill("{}.{}", hex, image_header::extension(info->format));
        extracted->files.try_emplace(name, it->second);
        std::string path = extracted->dir.empty() ? name : text::fill("{}/{}", extracted->dir, name);
        path = text::replace_all(text::replace_all(path, "{", "%7B"), "}", "%7D");
        bool wrap = path.find_first_of("()<>") != std::string::npos;
        for (std::size_t at = 0; at < path.size() && !wrap;) {
          std::size_t len = 0;
          wrap = text::is_ws(text::decode(path, at, len));
          at += len;
        }
        if (wrap) path = "<" + text::replace_all(text::replace_all(path, "<", "%3C"), ">", "%3E") + ">";
        return text::fill("![{}]({})", alt, path);
      }
    }
  }
  if (alt.empty()) return std::nullopt;
  std::string name;
  if (target) {
    const std::size_t slash = target->rfind('/');
    name = slash == std::string::npos ? *target : target->substr(slash + 1);
  }
  if (name.empty()) name = "image";
  name = text::replace_all(name, " ", "%20");
  name = text::replace_all(name, "{", "%7B");
  name = text::replace_all(name, "}", "%7D");
  name = text::replace_all(name, "<", "%3C");
  name = text::replace_all(name, ">", "%3E");
  return text::fill("![{}]({})", alt, name);
}

}  // namespace markdown::from_docx::ooxml
