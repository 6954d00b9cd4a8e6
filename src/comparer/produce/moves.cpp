#include "comparer/produce/moves.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <ranges>
#include <unordered_map>

#include "comparer/input/content_texts.h"
#include "comparer/input/text_numbers.h"
#include "comparer/lcs/lcs.h"
#include "namespaces.h"
#include "unid.h"

namespace comparer::moves {

namespace {

using atoms::ComparisonUnit;
using atoms::CorrelatedSequence;
using xmllinq::Dom;
using xmllinq::NodeId;
using Units = std::vector<ComparisonUnit>;

// Calls f(code point, byte offset, byte length) for each character of s;
// an invalid byte counts as U+FFFD.
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    if (c < 0) c = 0xFFFD;
    f(static_cast<char32_t>(c), static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
}

bool is_ppr(const Dom& dom, NodeId content) {
  static const xmllinq::XName p_pr = namespaces::W::name("pPr");
  return dom.is_element(content) && dom.name_is(content, p_pr);
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_separator(char32_t c, std::span<const char32_t> seps) {
  for (const char32_t s : seps)
    if (s == c) return true;
  return false;
}

std::string upper(std::string_view piece) {
  if (std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ASCII text: only its letters a to z change.
    std::string out(piece);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Calls f(piece) for every non-empty piece between separators, as it
// stands in the text.
template <typename F>
void for_each_piece(std::string_view text, const DuzAzizazuvSettings& settings, F&& f) {
  // The ASCII separators as bits, the others searched.
  std::uint64_t ascii[2] = {0, 0};
  for (const char32_t s : settings.word_separators)
    if (s < 128) ascii[s >> 6] |= std::uint64_t{1} << (s & 63);
  const auto separator = [&](char32_t c) {
    return c < 128 ? ((ascii[c >> 6] >> (c & 63)) & 1) != 0 : is_separator(c, settings.word_separators);
  };
  std::size_t start = 0;
  auto piece = [&](std::size_t end) {
    if (end > start) f(text.substr(start, end - start));
  };
  if (is_ascii(text)) {
    // Each byte is its own character.
    for (std::size_t at = 0; at < text.size(); ++at)
      if (separator(static_cast<unsigned char>(text[at]))) {
        piece(at);
        start = at + 1;
      }
  } else {
    for_each_char(text, [&](char32_t c, std::size_t at, std::size_t len) {
      if (separator(c)) {
        piece(at);
        start = at + len;
      }
    });
  }
  piece(text.size());
}

// Calls f(piece) for every non-empty piece between separators, upper-cased
// when case_insensitive is on.
template <typename F>
void for_each_token(std::string_view text, const DuzAzizazuvSettings& settings, F&& f) {
  for_each_piece(text, settings,
                 [&](std::string_view p) { f(settings.case_insensitive ? upper(p) : std::string(p)); });
}

// Unicode White_Space; the ASCII ones answered without the property table.
bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::size_t intersection_size(const std::unordered_set<std::string>& d, const std::unordered_set<std::string>& i) {
  const auto& small = d.size() <= i.size() ? d : i;
  const auto& large = d.size() <= i.size() ? i : d;
  std::size_t n = 0;
  for (const auto& t : small) n += large.count(t);
  return n;
}

// ---- Traces ----

std::string shortest(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string fixed(double v, int digits) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// The first 80 characters between double quotes, with quotes, backslashes
// and control characters escaped.
std::string preview(std::string_view text) {
  std::string out = "\"";
  std::size_t count = 0;
  for_each_char(text, [&](char32_t c, std::size_t at, std::size_t len) {
    if (count++ >= 80) return;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(text.substr(at, len));
        }
    }
  });
  out += '"';
  return out;
}

void trace(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

// The deleted-to-inserted pairing takes only pairs of token sets whose
// Jaccard similarity reaches the threshold (0.97 or more): such sets share
// more than 96 hundredths of the larger set, so at least floor(0.96 n) of
// each set's n tokens, and at least one. With every set's tokens ranked in
// one order (rarest first), two sets sharing that many have a token in
// common among the first n - floor(0.96 n) + 1 of each (the prefix). The
// index files each inserted block under its prefix tokens, so a deleted
// block is compared only with the blocks that can reach the threshold,
// instead of with every inserted block of the story.
class CandidateIndex {
 public:
  // Each block's distinct tokens as ids below id_count, ascending.
  CandidateIndex(std::vector<std::vector<std::uint32_t>> del_ids, std::vector<std::vector<std::uint32_t>> ins_ids,
                 std::size_t id_count)
      : del_ids_(std::move(del_ids)), ins_ids_(std::move(ins_ids)) {
    std::vector<std::uint32_t> frequency(id_count, 0);
    for (const auto* side : {&del_ids_, &ins_ids_})
      for (const auto& ids : *side)
        for (const std::uint32_t t : ids) ++frequency[t];
    rank_.resize(frequency.size());
    {
      std::vector<std::uint32_t> order(frequency.size());
      for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
      std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return frequency[a] != frequency[b] ? frequency[a] < frequency[b] : a < b;
      });
      for (std::uint32_t r = 0; r < order.size(); ++r) rank_[order[r]] = r;
    }
    postings_.resize(frequency.size());
    for (std::size_t k = 0; k < ins_ids_.size(); ++k)
      for (const std::uint32_t t : prefix(ins_ids_[k])) postings_[t].push_back(k);
  }

  // The inserted blocks that can pair with deleted block d, ascending.
  // Each token's blocks are filed in ascending order, once each: the blocks
  // under two tokens are merged, under more sorted.
  const std::vector<std::size_t>& candidates(std::size_t d) {
    found_.clear();
    const std::vector<std::uint32_t> tokens = prefix(del_ids_[d]);
    if (tokens.size() <= 2) {
      static const std::vector<std::size_t> NONE;
      const std::vector<std::size_t>& x = tokens.empty() ? NONE : postings_[tokens[0]];
      const std::vector<std::size_t>& y = tokens.size() < 2 ? NONE : postings_[tokens[1]];
      std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(found_));
      return found_;
    }
    for (const std::uint32_t t : tokens) found_.insert(found_.end(), postings_[t].begin(), postings_[t].end());
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    return found_;
  }

  // The Jaccard similarity of deleted block d and inserted block k, as
  // shared / (larger + smaller - shared), when it reaches thr (above 0);
  // 0 when it cannot. The similarity grows with the shared count, so the
  // fewest shared tokens that reach thr are found first from the sizes, and
  // the count stops once the tokens left could no longer make them up.
  double similarity_reaching(std::size_t d, std::size_t k, double thr) const {
    const std::vector<std::uint32_t>& a = del_ids_[d];
    const std::vector<std::uint32_t>& b = ins_ids_[k];
    const std::size_t hi = std::max(a.size(), b.size()), lo = std::min(a.size(), b.size());
    const auto similarity = [&](std::size_t shared) {
      return static_cast<double>(shared) / static_cast<double>(hi + (lo - shared));
    };
    if (!sizes_reach(a.size(), b.size(), thr)) return 0.0;
    std::size_t need = lo;
    while (need > 0 && !(similarity(need - 1) < thr)) --need;
    std::size_t shared = 0;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
      if (shared + std::min(a.size() - i, b.size() - j) < need) return 0.0;
      if (a[i] < b[j]) {
        ++i;
      } else if (b[j] < a[i]) {
        ++j;
      } else {
        ++shared;
        ++i;
        ++j;
      }
    }
    return shared < need ? 0.0 : similarity(shared);
  }

  // Whether sets of m and n tokens can reach thr: the similarity when the
  // smaller lies wholly in the larger reaches it.
  static bool sizes_reach(std::size_t m, std::size_t n, double thr) {
    const std::size_t hi = std::max(m, n), lo = std::min(m, n);
    return lo != 0 && !(static_cast<double>(lo) / static_cast<double>(hi + (lo - lo)) < thr);
  }

 private:
  // The set's prefix tokens: its rarest n - max(1, floor(0.96 n)) + 1.
  std::vector<std::uint32_t> prefix(const std::vector<std::uint32_t>& ids) const {
    const std::size_t n = ids.size();
    if (n == 0) return {};
    const std::size_t overlap = std::max<std::size_t>(1, n * 96 / 100);
    std::vector<std::uint32_t> out = ids;
    const std::size_t keep = n - overlap + 1;
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return rank_[a] < rank_[b]; });
    out.resize(keep);
    return out;
  }

  std::vector<std::vector<std::uint32_t>> del_ids_, ins_ids_;
  std::vector<std::uint32_t> rank_;
  std::vector<std::vector<std::size_t>> postings_;
  std::vector<std::size_t> found_;
};

struct PendingMove {
  std::size_t del;
  std::size_t ins;
  double similarity;
};

}  // namespace

// ---- Blocks ----

std::vector<AtomBlock> group_consecutive_atoms_by_status(std::span<const ComparisonUnitAtom> atoms,
                                                         CorrelationStatus status) {
  std::vector<AtomBlock> out;
  bool open = false;
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    if (atoms[k].status == status) {
      if (!open) {
        out.push_back(AtomBlock{{}, k});
        open = true;
      }
      out.back().atom_indices.push_back(k);
    } else {
      open = false;
    }
  }
  return out;
}

namespace {

// split_block_on_paragraphs and precompute_block over a test of whether the
// atom at an index is a paragraph mark.
template <typename IsMark>
std::vector<AtomBlock> split_on_marks(const AtomBlock& block, IsMark&& is_mark) {
  std::vector<AtomBlock> out;
  AtomBlock piece;
  for (const std::size_t k : block.atom_indices) {
    if (piece.atom_indices.empty()) piece.first_index = k;
    piece.atom_indices.push_back(k);
    if (is_mark(k)) {
      out.push_back(std::move(piece));
      piece = AtomBlock{};
    }
  }
  if (!piece.atom_indices.empty()) out.push_back(std::move(piece));
  if (out.empty()) out.push_back(block);
  return out;
}

template <typename IsMark>
BlockText block_text(const Dom& dom, std::span<const ComparisonUnitAtom> atoms, std::span<const std::size_t> indices,
                     const DuzAzizazuvSettings& settings, IsMark&& is_mark) {
  BlockText b;
  for (const std::size_t k : indices) {
    if (is_mark(k))
      b.text += '\n';
    else
      b.text += dom.value_str(atoms[k].content).view();
  }
  // One reading gives the normalized text and the character count.
  b.normalized.reserve(b.text.size());
  bool pending = false;
  for_each_char(b.text, [&](char32_t c, std::size_t at, std::size_t len) {
    ++b.char_count;
    if (is_white_space(c)) {
      pending = !b.normalized.empty();
      return;
    }
    if (pending) b.normalized += ' ';
    pending = false;
    b.normalized.append(b.text, at, len);
  });
  for_each_token(b.normalized, settings, [&](std::string t) {
    ++b.word_count;
    b.tokens.insert(std::move(t));
  });
  return b;
}

// What the pairing reads of a block: its counts and its distinct tokens.
struct BlockSummary {
  std::size_t word_count = 0;
  std::size_t char_count = 0;
  std::size_t token_count = 0;     // distinct tokens
  std::vector<std::uint32_t> ids;  // the distinct tokens numbered, ascending
};

BlockSummary summary_of(const BlockText& b) { return {b.word_count, b.char_count, b.tokens.size(), {}}; }

// Per content element, whether it is a paragraph mark and its text's only
// byte when that is one ASCII byte, remembered in direct-mapped slots: a
// story's characters share their elements, so its atoms read few distinct
// ones.
class ContentFacts {
 public:
  struct Fact {
    NodeId node{UINT32_MAX};
    std::int16_t byte = -1;  // -1: a mark, or any other text
    bool mark = false;
  };
  explicit ContentFacts(const Dom& dom) : dom_(dom) {}
  // Read in line where the slot holds the element; filled out of line.
  __attribute__((always_inline)) const Fact& operator()(NodeId content) {
    Fact& f = slots_[content.index & (slots_.size() - 1)];
    if (f.node != content) [[unlikely]]
      fill(f, content);
    return f;
  }

 private:
  __attribute__((noinline)) void fill(Fact& f, NodeId content) {
    f.node = content;
    f.mark = is_ppr(dom_, content);
    f.byte = -1;
    if (!f.mark) {
      const xmllinq::ValueStr v = dom_.value_str(content);
      const std::string_view t = v.view();
      if (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80) f.byte = static_cast<unsigned char>(t[0]);
    }
  }

  const Dom& dom_;
  std::array<Fact, 1024> slots_{};
};

// block_text's counts and tokens without its strings: the tokens are numbered
// in one table for all blocks, an atom's text is remembered by its content
// element (a story's characters share their elements), and each block's
// texts are built in buffers kept from block to block. The blocks are cut
// as they are read: one reading of a run of atoms finds where each block
// ends and summarises it.
class Summarizer {
 public:
  Summarizer(const Dom& dom, std::span<const ComparisonUnitAtom> atoms, const DuzAzizazuvSettings& settings,
             ContentFacts& facts)
      : dom_(dom), atoms_(atoms), settings_(settings), facts_(facts) {}

  // The block starting at first among the atoms [first, end): up to and
  // including the first paragraph mark, or to end when none comes; stop is
  // set to where it ends.
  BlockSummary operator()(std::size_t first, std::size_t end, std::size_t& stop) {
    BlockSummary b;
    if (ascii_summary(first, end, stop, b)) return b;
    // Text beyond ASCII at stop: the block's end is found, and the block is
    // read again whole.
    while (stop < end && !facts_(atoms_[stop].content).mark) ++stop;
    if (stop < end) ++stop;
    b = BlockSummary{};
    start_block();
    text_.clear();
    for (std::size_t k = first; k < stop; ++k) {
      const NodeId content = atoms_[k].content;
      if (facts_(content).mark)
        text_ += '\n';
      else
        text_ += texts_(dom_, content);
    }
    normalized_.clear();
    bool pending = false;
    if (is_ascii(text_)) {
      // Each byte is its own character; white space is blank and TAB to CR.
      b.char_count = text_.size();
      for (const char c : text_) {
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
          pending = !normalized_.empty();
          continue;
        }
        if (pending) normalized_ += ' ';
        pending = false;
        normalized_ += c;
      }
    } else {
      for_each_char(text_, [&](char32_t c, std::size_t at, std::size_t len) {
        ++b.char_count;
        if (is_white_space(c)) {
          pending = !normalized_.empty();
          return;
        }
        if (pending) normalized_ += ' ';
        pending = false;
        if (len == 1)
          normalized_ += text_[at];
        else
          normalized_.append(text_, at, len);
      });
    }
    for_each_piece(normalized_, settings_, [&](std::string_view p) {
      if (settings_.case_insensitive) {
        upper_ = upper(p);
        p = upper_;
      }
      number_piece(p, atoms::fnv1a64(p), b);
    });
    finish(b);
    return b;
  }

  std::size_t id_count() const { return numbered_.size(); }

 private:
  // atoms::fnv1a64, folded a byte at a time as the pieces are read.
  static constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
  static constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

  // The reading of an ASCII block: its words written end to end in line_
  // (w bytes of room), the one being read from start with its FNV-1a
  // digest so far, the words ended (nw of them in words_), the bytes read
  // (n), whether a byte other than white space was read and whether white
  // space waits to stand as one blank.
  struct Reading {
    char* t = nullptr;
    std::size_t w = 0, room = 0, start = 0, nw = 0, n = 0;
    std::uint64_t hash = FNV_OFFSET;
    bool any = false, pending = false;
  };
  struct Word {
    std::size_t start, size;
    std::uint64_t hash;
  };

  // Reads byte c (below 128) of the block: white space (blank and TAB to
  // CR) waits, to stand as one blank before the next other byte; a
  // separator ends the word being read; any other byte is added to it,
  // upper-cased under case-insensitivity.
  __attribute__((always_inline)) void read_byte(Reading& r, unsigned char c) {
    ++r.n;
    // Most bytes are a word's with no white space waiting: one look-up
    // tells them.
    if (plain_[c] && !r.pending) [[likely]] {
      append(r, c);
      r.any = true;
      return;
    }
    if (white_[c]) {
      r.pending = r.any;
      return;
    }
    if (r.pending) emit(r, ' ');
    r.pending = false;
    r.any = true;
    emit(r, c);
  }
  __attribute__((always_inline)) void emit(Reading& r, unsigned char c) {
    if (!separator_[c])
      append(r, c);
    else if (r.w != r.start)
      end_word(r);
  }
  __attribute__((always_inline)) void append(Reading& r, unsigned char c) {
    if (r.w == r.room) [[unlikely]] {
      r.t = grow_line();
      r.room = line_.size();
    }
    const char f = fold_[c];
    r.t[r.w++] = f;
    r.hash = (r.hash ^ static_cast<unsigned char>(f)) * FNV_PRIME;
  }
  __attribute__((always_inline)) void end_word(Reading& r) {
    if (r.nw == words_.size()) [[unlikely]]
      words_.resize(2 * words_.size() + 64);
    words_[r.nw++] = {r.start, r.w - r.start, r.hash};
    r.start = r.w;
    r.hash = FNV_OFFSET;
  }
  __attribute__((noinline)) char* grow_line() {
    line_.resize(2 * line_.size() + 256);
    return line_.data();
  }
  // Reads a text of more than one byte, or not ASCII; false at the first
  // byte beyond ASCII.
  __attribute__((noinline)) bool read_text(Reading& r, NodeId content) {
    for (const char c : texts_(dom_, content)) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
      read_byte(r, static_cast<unsigned char>(c));
    }
    return true;
  }

  // The summary of a block whose texts are all ASCII, without its
  // normalized text, in one reading of its atoms: white space dropped at
  // the ends and each stretch of it standing as one blank, the words
  // between separators written end to end with their digests as they end
  // (see read_byte). An atom whose text is one ASCII byte, or that is a
  // paragraph mark, is read from the facts of its content element. The
  // words are numbered once the whole block is read, in order. The block
  // runs from first through the first mark before end, or to end; stop is
  // set to where it ends. False, with nothing numbered and stop at the
  // atom, at the first byte beyond ASCII.
  bool ascii_summary(std::size_t first, std::size_t end, std::size_t& stop, BlockSummary& b) {
    if (!separators_ready_) {
      for (const char32_t s : settings_.word_separators)
        if (s < 128) separator_[s] = true;
      for (int c = 0; c < 128; ++c) {
        fold_[c] = static_cast<char>(settings_.case_insensitive && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        white_[c] = c == ' ' || (c >= 0x09 && c <= 0x0D);
      }
      for (int c = 0; c < 128; ++c) plain_[c] = !white_[c] && !separator_[c];
      separators_ready_ = true;
    }
    start_block();
    const ComparisonUnitAtom* const atoms = atoms_.data();
    ContentFacts& facts = facts_;
    Reading r;
    r.t = line_.data();
    r.room = line_.size();
    std::size_t k = first;
    while (k < end) {
      const NodeId content = atoms[k].content;
      const ContentFacts::Fact& fact = facts(content);
      if (fact.byte >= 0) {
        read_byte(r, static_cast<unsigned char>(fact.byte));
        ++k;
        continue;
      }
      if (fact.mark) {
        read_byte(r, '\n');
        ++k;
        break;
      }
      Reading copy = r;
      if (!read_text(copy, content)) {
        stop = k;
        return false;
      }
      r = copy;
      ++k;
    }
    stop = k;
    if (r.w != r.start) end_word(r);
    const char* const t = line_.data();
    for (std::size_t i = 0; i < r.nw; ++i)
      number_piece(std::string_view(t + words_[i].start, words_[i].size), words_[i].hash, b);
    b.char_count = r.n;
    finish(b);
    return true;
  }

  // The numbers found for the block, distinct, in ascending order as its ids.
  void finish(BlockSummary& b) {
    std::sort(found_.begin(), found_.end());
    b.ids.assign(found_.begin(), found_.end());
    b.token_count = b.ids.size();
  }

  // A block's numbers are found afresh.
  void start_block() {
    found_.clear();
    ++block_;
  }

  // Counts piece p (as compared, its FNV-1a digest h) as a word of b and
  // adds its number, once a block: the numbers follow first appearance,
  // whatever the digest, and each remembers the last block that found it.
  void number_piece(std::string_view p, std::uint64_t h, BlockSummary& b) {
    ++b.word_count;
    const std::uint32_t id = numbered_.add(p, h).first;
    if (id >= found_in_.size()) found_in_.resize(std::max<std::size_t>(2 * found_in_.size(), id + 64), 0);
    if (found_in_[id] == block_) return;
    found_in_[id] = block_;
    found_.push_back(id);
  }


  const Dom& dom_;
  std::span<const ComparisonUnitAtom> atoms_;
  const DuzAzizazuvSettings& settings_;
  content_texts::ContentTexts texts_;
  text_numbers::Numbering numbered_;  // the pieces by number
  std::vector<std::uint32_t> found_;  // the block's distinct numbers as found
  std::vector<std::uint64_t> found_in_;  // by number: the last block that found it
  std::uint64_t block_ = 0;               // the block being read, from 1
  ContentFacts& facts_;
  std::string text_, normalized_, upper_;
  std::string line_;         // an ASCII block's words, end to end
  std::vector<Word> words_;  // an ASCII block's words, in order
  bool separator_[128] = {};
  char fold_[128] = {};
  bool white_[128] = {};  // blank and TAB to CR
  bool plain_[128] = {};  // neither white space nor a separator
  bool separators_ready_ = false;
};

}  // namespace

std::vector<AtomBlock> split_block_on_paragraphs(const Dom& dom, std::span<const ComparisonUnitAtom> atoms,
                                                 const AtomBlock& block) {
  return split_on_marks(block, [&](std::size_t k) { return is_ppr(dom, atoms[k].content); });
}

BlockText precompute_block(const Dom& dom, std::span<const ComparisonUnitAtom> atoms,
                           std::span<const std::size_t> indices, const DuzAzizazuvSettings& settings) {
  return block_text(dom, atoms, indices, settings, [&](std::size_t k) { return is_ppr(dom, atoms[k].content); });
}

std::unordered_set<std::string> tokenize(std::string_view text, const DuzAzizazuvSettings& settings) {
  std::unordered_set<std::string> out;
  for_each_token(text, settings, [&](std::string t) { out.insert(std::move(t)); });
  return out;
}

std::vector<std::string> split_by_chars(std::string_view text, std::span<const char32_t> separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for_each_char(text, [&](char32_t c, std::size_t at, std::size_t len) {
    if (is_separator(c, separators)) {
      out.emplace_back(text.substr(start, at - start));
      start = at + len;
    }
  });
  out.emplace_back(text.substr(start));
  return out;
}

// ---- Detection ----

void detect_moves_memoized(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms,
                           const DuzAzizazuvSettings& settings) {
  if (!settings.move_detection) return;
  // The blocks are stretches of consecutive atoms, [first, end): the runs
  // of deleted and of inserted atoms, each split after every paragraph
  // mark. Whether an atom is a paragraph mark is remembered by its content
  // element, which a story's characters share, beside the element's text
  // when that is one byte: the split and the summaries read them there.
  struct Stretch {
    std::size_t first, end;
    auto positions() const { return std::views::iota(first, end); }
  };
  std::vector<Stretch> del_runs, ins_runs;
  for (std::size_t k = 0; k < atoms.size();) {
    const auto status = atoms[k].status;
    std::size_t e = k + 1;
    while (e < atoms.size() && atoms[e].status == status) ++e;
    if (status == CorrelationStatus::Deleted) del_runs.push_back({k, e});
    if (status == CorrelationStatus::Inserted) ins_runs.push_back({k, e});
    k = e;
  }
  if (del_runs.empty() || ins_runs.empty()) return;
  ContentFacts facts(dom);
  const auto is_mark = [&](std::size_t k) { return facts(atoms[k].content).mark; };
  const auto split = [&](const std::vector<Stretch>& runs) {
    std::vector<Stretch> out;
    for (const auto& r : runs) {
      std::size_t start = r.first;
      for (std::size_t k = r.first; k < r.end; ++k)
        if (is_mark(k)) {
          out.push_back({start, k + 1});
          start = k + 1;
        }
      if (start < r.end) out.push_back({start, r.end});
    }
    return out;
  };
  const bool tracing = std::getenv("DURERARI_DEBUG_MOVES") != nullptr;
  // The trace reads the blocks' texts; otherwise their counts and numbered
  // tokens are all the pairing needs, and the runs are cut into blocks as
  // they are summarised.
  std::vector<Stretch> dels, inss;
  std::vector<BlockText> dt, it;
  std::vector<BlockSummary> ds, is;
  std::optional<CandidateIndex> index;
  if (tracing) {
    dels = split(del_runs);
    inss = split(ins_runs);
    const auto text_of = [&](const Stretch& b) {
      std::vector<std::size_t> indices;
      for (const std::size_t k : b.positions()) indices.push_back(k);
      return block_text(dom, atoms, indices, settings, is_mark);
    };
    for (const auto& b : dels) dt.push_back(text_of(b));
    for (const auto& b : inss) it.push_back(text_of(b));
    for (const auto& b : dt) ds.push_back(summary_of(b));
    for (const auto& b : it) is.push_back(summary_of(b));
  } else {
    Summarizer summarize(dom, atoms, settings, facts);
    const auto cut = [&](const std::vector<Stretch>& runs, std::vector<Stretch>& blocks,
                         std::vector<BlockSummary>& summaries) {
      for (const auto& r : runs) {
        std::size_t stop = r.first;
        for (std::size_t start = r.first; start < r.end; start = stop) {
          summaries.push_back(summarize(start, r.end, stop));
          blocks.push_back({start, stop});
        }
      }
    };
    cut(del_runs, dels, ds);
    cut(ins_runs, inss, is);
    std::vector<std::vector<std::uint32_t>> del_ids, ins_ids;
    del_ids.reserve(ds.size());
    ins_ids.reserve(is.size());
    for (auto& b : ds) del_ids.push_back(std::move(b.ids));
    for (auto& b : is) ins_ids.push_back(std::move(b.ids));
    index.emplace(std::move(del_ids), std::move(ins_ids), summarize.id_count());
  }

  if (tracing)
    trace("[moves] del_runs=" + std::to_string(del_runs.size()) + " ins_runs=" + std::to_string(ins_runs.size()) +
          " del_paras=" + std::to_string(dels.size()) + " ins_paras=" + std::to_string(inss.size()) +
          " min_words=" + std::to_string(settings.move_min_words) + " thr=" + shortest(settings.move_threshold));

  // A drawing with a text box deleted and inserted again right where it
  // stood (it reads otherwise on the two sides) is not moved: it stays a
  // deletion beside an insertion, whose boxes the text-box comparison then
  // compares again.
  const auto holds_boxes = [&](const Stretch& b) {
    const xmllinq::XName& box = namespaces::W::txbx_content();
    for (const std::size_t k : b.positions())
      if (!dom.is_element(atoms[k].content) || !dom.has_descendant(atoms[k].content, box)) return false;
    return true;
  };
  const auto moved_in_place = [&](const Stretch& from, const Stretch& to) {
    return (from.end == to.first || to.end == from.first) && holds_boxes(from) && holds_boxes(to);
  };
  const std::uint64_t min_words = settings.move_min_words;
  const double thr = settings.move_threshold > 0.97 ? settings.move_threshold : 0.97;
  std::vector<char> used(inss.size(), 0);
  std::vector<std::size_t> all;
  if (tracing) {
    all.resize(inss.size());
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  }
  std::vector<PendingMove> pending;
  std::size_t considered = 0, skipped_short = 0;
  double best_jaccard = 0.0;

  for (std::size_t d = 0; d < dels.size(); ++d) {
    const auto& D = ds[d];
    if (D.word_count < min_words) {
      ++skipped_short;
      continue;
    }
    ++considered;
    double best = 0.0;
    std::optional<std::size_t> match;
    // The trace reports the best similarity over every pair, so it compares
    // with every inserted block.
    const auto& candidates = tracing ? all : index->candidates(d);
    for (const std::size_t k : candidates) {
      const auto& I = is[k];
      // With the index, a pair whose token counts alone keep it below the
      // threshold is passed over first: the index would give it 0, which
      // neither the match nor the best similarity takes.
      if (index && !CandidateIndex::sizes_reach(D.token_count, I.token_count, thr)) continue;
      if (used[k]) continue;
      if (I.word_count < min_words) continue;
      if (moved_in_place(dels[d], inss[k])) continue;
      const std::size_t hi = std::max(D.word_count, I.word_count);
      const std::size_t lo = std::min(D.word_count, I.word_count);
      if (hi != 0 && static_cast<double>(lo) / static_cast<double>(hi) < 0.9) continue;
      // Tokens come from the normalized text: a block with tokens has some.
      // The index gives the similarity only where it reaches the threshold;
      // the trace, which reports the best of all, has it for every pair.
      double s = 0.0;
      if (index) {
        s = index->similarity_reaching(d, k, thr);
      } else if (D.token_count != 0 && I.token_count != 0) {
        const std::size_t inter = intersection_size(dt[d].tokens, it[k].tokens);
        const std::size_t uni = std::max(D.token_count, I.token_count) +
                                (std::min(D.token_count, I.token_count) - inter);
        s = static_cast<double>(inter) / static_cast<double>(uni);
      }
      if (s > best_jaccard) best_jaccard = s;
      if (s > best && !(s < thr)) {
        best = s;
        match = k;
      }
    }
    if (match) {
      pending.push_back({d, *match, best});
      used[*match] = 1;
    } else if (tracing && considered <= 5) {
      trace("[moves] unmatched del words=" + std::to_string(D.word_count) + " chars=" + std::to_string(dt[d].text.size()) +
            " preview=" + preview(dt[d].text));
    }
  }

  std::size_t near_exact = 0;
  for (const auto& p : pending) near_exact += p.similarity >= 0.999 ? 1 : 0;
  std::uint64_t del_chars = 0, ins_chars = 0;
  for (const auto& b : ds) del_chars += b.char_count;
  for (const auto& b : is) ins_chars += b.char_count;
  const double larger = static_cast<double>(std::max(del_chars, ins_chars));
  const std::uint64_t smaller_n = std::min(del_chars, ins_chars);
  const double size_ratio = larger / static_cast<double>(smaller_n == 0 ? 1 : smaller_n);
  if (tracing)
    trace("[moves] pending=" + std::to_string(pending.size()) + " near_exact=" + std::to_string(near_exact) +
          " del_chars=" + std::to_string(del_chars) + " ins_chars=" + std::to_string(ins_chars) +
          " size_ratio=" + fixed(size_ratio, 2));
  std::size_t matched = 0;
  if (pending.size() >= 12 && near_exact >= 8 && size_ratio >= 2.0) {
    if (tracing)
      trace("[moves] thrash drop (expansion): pending=" + std::to_string(pending.size()) +
            " near_exact=" + std::to_string(near_exact) + " size_ratio=" + fixed(size_ratio, 2));
  } else {
    std::uint32_t group = 0;
    for (const auto& p : pending) {
      ++group;
      const std::string name = "move" + std::to_string(group);
      for (const std::size_t k : dels[p.del].positions()) {
        atoms[k].status = CorrelationStatus::MovedSource;
        atoms[k].set_move_group(group);
        atoms[k].set_move_name(name);
      }
      for (const std::size_t k : inss[p.ins].positions()) {
        atoms[k].status = CorrelationStatus::MovedDestination;
        atoms[k].set_move_group(group);
        atoms[k].set_move_name(name);
      }
    }
    matched = pending.size();
  }
  if (tracing)
    trace("[moves] matched=" + std::to_string(matched) + " considered_del=" + std::to_string(considered) +
          " skipped_short_del=" + std::to_string(skipped_short) + " best_jaccard=" + fixed(best_jaccard, 3));
}

}  // namespace comparer::moves
