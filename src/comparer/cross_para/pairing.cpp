// comparer cross_para: pairing the changed original and modified paragraphs
// of one gap by their words, without ever letting two pairs cross.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <forward_list>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "comparer/cross_para/cross_para.h"
#include "comparer/input/text_numbers.h"
#include "namespaces.h"
#include "util/stop.h"
#include "util/utf8.h"

namespace comparer::cross_para {

using namespaces::W;

namespace {

using Multiset = std::vector<std::pair<std::string, std::size_t>>;

// The distinct texts in order with their counts, as views. The texts are
// sorted by their first eight bytes read as one number (zeros past the end)
// and only on a tie by the rest: the same order as std::string_view's.
// A list at least this long is ordered by radix.
constexpr std::size_t RADIX_FROM = 1024;

std::vector<std::pair<std::string_view, std::size_t>> distinct_sorted(std::vector<std::string_view>&& texts) {
  struct Keyed {
    std::uint64_t head;
    std::string_view text;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(texts.size());
  for (const std::string_view t : texts) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i)
      head = (head << 8) | (i < t.size() ? static_cast<unsigned char>(t[i]) : 0u);
    keyed.push_back({head, t});
  }
  // Equal heads of texts of at most eight bytes hold both texts whole, so
  // the shorter one comes first (a prefix); only longer ones read the rest.
  const auto less = [](const Keyed& a, const Keyed& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.text.size() <= 8 && b.text.size() <= 8) return a.text.size() < b.text.size();
    return a.text < b.text;
  };
  const auto same = [](const Keyed& a, const Keyed& b) {
    return a.head == b.head && a.text.size() == b.text.size() && (a.text.size() <= 8 || a.text == b.text);
  };
  if (keyed.size() < RADIX_FROM) {
    std::sort(keyed.begin(), keyed.end(), less);
  } else {
    // A long list is ordered by its heads a byte at a time, lowest first,
    // stepping over bytes that every head shares; then each run of one head
    // is ordered by the rest, unless it holds one text only.
    std::vector<Keyed> spare(keyed.size());
    for (unsigned shift = 0; shift < 64; shift += 8) {
      std::array<std::size_t, 257> at{};
      for (const Keyed& k : keyed) ++at[((k.head >> shift) & 0xFF) + 1];
      if (std::find(at.begin() + 1, at.end(), keyed.size()) != at.end()) continue;
      for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
      for (const Keyed& k : keyed) spare[at[(k.head >> shift) & 0xFF]++] = k;
      keyed.swap(spare);
    }
    for (std::size_t i = 0; i < keyed.size();) {
      std::size_t j = i + 1;
      while (j < keyed.size() && keyed[j].head == keyed[i].head) ++j;
      const auto first = keyed.begin() + static_cast<std::ptrdiff_t>(i), last = keyed.begin() + static_cast<std::ptrdiff_t>(j);
      if (!std::all_of(first + 1, last, [&](const Keyed& k) { return same(k, *first); })) std::sort(first, last, less);
      i = j;
    }
  }
  std::vector<std::pair<std::string_view, std::size_t>> out;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i + 1;
    while (j < keyed.size() && same(keyed[j], keyed[i])) ++j;
    out.emplace_back(keyed[i].text, j - i);
    i = j;
  }
  return out;
}

// The distinct texts in order with their counts.
Multiset to_multiset(std::vector<std::string_view>&& texts) {
  Multiset out;
  const auto counted = distinct_sorted(std::move(texts));
  out.reserve(counted.size());
  for (const auto& [text, n] : counted) out.emplace_back(std::string(text), n);
  return out;
}

std::string lower_full(const std::string& word) {
  bool ascii = true;
  for (const unsigned char c : word) ascii = ascii && c < 0x80;
  std::string out;
  if (ascii) {
    out = word;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

// Most (original, modified) pairs the best-pair pass weighs in one gap.
constexpr std::size_t BEST_PAIR_CAP = 4'000'000;

bool far(std::size_t p, std::size_t q) {
  return static_cast<double>(std::max(p, q)) * (1.0 / 3.0) > static_cast<double>(std::min(p, q));
}

}  // namespace

namespace {

// The parts of a bag, filled separately: the pairing passes read the token
// multiset only when the best-pair pass weighs a gap, and the word set only
// for its last lone pair.
enum BagPart : unsigned {
  BAG_CORE = 1,      // counts, content words, letters and content letters
  BAG_TOKENS = 2,    // the token text multiset
  BAG_WORD_SET = 4,  // every word, sorted, unique
  BAG_ALL = 7,
};

// Fills those parts of the bag of paragraph p on one side (true: original).
void fill_bag(const Stream& stream, std::size_t p, bool original_side, unsigned parts, Bag& bag) {
  const bool core = (parts & BAG_CORE) != 0, all_tokens = (parts & BAG_TOKENS) != 0,
             every_word = (parts & BAG_WORD_SET) != 0;
  // Token texts are counted by sorting views of the paragraph's own tokens;
  // words are views too, of the token text where it holds them as they stand
  // and of a copy kept here where they were lowered or re-encoded.
  std::vector<std::string_view> tokens, letters, word_set;
  std::forward_list<std::string> owned;
  const bool lower = stream.settings.case_insensitive;
  const auto flush = [&](std::string_view word, bool stable) {
    if (word.empty()) return;
    if (lower) {
      owned.push_front(lower_full(std::string(word)));
      word = owned.front();
    } else if (!stable) {
      owned.emplace_front(word);
      word = owned.front();
    }
    if (core && !is_stop_word(word)) bag.words.emplace_back(word);
    if (every_word) word_set.push_back(word);
  };
  const std::vector<Tok>& toks = paragraph_tokens(stream, original_side, p);
  if (all_tokens) tokens.reserve(toks.size());
  const bool words = core || every_word;
  std::string word;
  for (const Tok& t : toks) {
    if (core) ++bag.token_count;
    if (all_tokens) tokens.emplace_back(t.text);
    if (t.sep || !words) continue;
    if (core) ++bag.word_count;
    if (std::all_of(t.text.begin(), t.text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      // ASCII text: its words are its runs of letters and digits.
      const std::string_view text = t.text;
      bool letter = false;
      std::size_t start = 0;
      for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        letter = letter || alpha;
        if (alpha || (c >= '0' && c <= '9')) continue;
        flush(text.substr(start, k - start), true);
        start = k + 1;
      }
      flush(text.substr(start), true);
      if (letter && core) {
        letters.emplace_back(t.text);
        ++bag.letter_count;
      }
      continue;
    }
    const std::u32string cs = scalars(t.text);
    if (core && std::any_of(cs.begin(), cs.end(), [](char32_t c) { return is_letter(c); })) {
      letters.emplace_back(t.text);
      ++bag.letter_count;
    }
    word.clear();
    for (const char32_t c : cs) {
      if (is_letter_or_digit(c)) {
        util::utf8::append(word, c);
      } else {
        flush(word, false);
        word.clear();
      }
    }
    flush(word, false);
  }
  if (every_word) {
    // The words are sorted as views, each distinct one copied once.
    const auto counted = distinct_sorted(std::move(word_set));
    bag.word_set.reserve(counted.size());
    for (const auto& [text, n] : counted) bag.word_set.emplace_back(text);
  }
  if (all_tokens) bag.tokens = to_multiset(std::move(tokens));
  if (core) {
    bag.letters = to_multiset(std::move(letters));
    for (const auto& [k, v] : bag.letters)
      if (!is_stop_word(k)) bag.content_letters.push_back(k);
  }
}

}  // namespace

namespace {

// A bag whose texts are numbers of the stream's BagTexts, the token texts
// (letters, content letters) and the words (words, word set) alike. Equal
// texts have equal numbers and each list is sorted by number, so every pass
// reads it as it reads a Bag; its token multiset is counted from numbers
// when the best-pair pass keys the bags.
struct NumBag {
  std::vector<std::uint32_t> numbers;  // per token of the paragraph, its text's number
  std::vector<std::uint32_t> words;
  std::vector<std::pair<std::uint32_t, std::size_t>> letters;
  std::vector<std::uint32_t> word_set;
  std::vector<std::uint32_t> content_letters;
  std::size_t token_count = 0;
  std::size_t word_count = 0;
  std::size_t letter_count = 0;
};

}  // namespace

// Per distinct token text of the gap paragraphs, what a bag reads of it,
// worked out when the text is first met: the paragraphs of every gap repeat
// the same texts. Token texts and the words inside them share one
// numbering: a token that is one word is numbered once.
struct BagTexts {
  struct Text {
    std::uint32_t words_from = 0, words_to = 0;  // its words, in words_of
    bool letter = false;                          // holds a letter
    bool known = false;                           // met as a token text
  };
  text_numbers::Numbering tokens;
  std::vector<Text> texts;          // by number
  std::vector<std::uint8_t> stop;   // by number: is a stop word
  std::vector<std::uint32_t> words_of;
  // Per number UINT32_MAX, between the pairer's renumberings.
  std::vector<std::uint32_t> local;
  // The bags of gaps done, kept for their lists' storage, and the letters
  // of the bag being filled.
  std::vector<NumBag> spare;
  std::vector<std::uint32_t> letters;
  // Per byte, the number of the token text of that one byte, or UINT32_MAX.
  std::array<std::uint32_t, 256> one_byte = [] {
    std::array<std::uint32_t, 256> none;
    none.fill(UINT32_MAX);
    return none;
  }();

  // The number of a text, and of a new one whether it is a stop word.
  std::uint32_t add(std::string_view text) {
    const auto [n, fresh] = tokens.add(text, atoms::fnv1a64(text));
    if (fresh) {
      texts.emplace_back();
      stop.push_back(is_stop_word(text) ? 1 : 0);
    }
    return n;
  }

  // The number of a token text, its words lowered when lower is set.
  std::uint32_t number(std::string_view text, bool lower) {
    // A text of one byte, as most separators are, is found by that byte
    // once it has been numbered.
    std::uint32_t* const one = text.size() == 1 ? &one_byte[static_cast<unsigned char>(text[0])] : nullptr;
    if (one && *one != UINT32_MAX) return *one;
    const std::uint32_t n = add(text);
    if (one) *one = n;
    if (texts[n].known) return n;
    Text t;
    t.known = true;
    t.words_from = static_cast<std::uint32_t>(words_of.size());
    std::string lowered;
    const auto flush = [&](std::string_view w) {
      if (w.empty()) return;
      if (lower) {
        lowered = lower_full(std::string(w));
        w = lowered;
      }
      words_of.push_back(w == text ? n : add(w));
    };
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      // ASCII text: its words are its runs of letters and digits.
      std::size_t start = 0;
      for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        t.letter = t.letter || alpha;
        if (alpha || (c >= '0' && c <= '9')) continue;
        flush(text.substr(start, k - start));
        start = k + 1;
      }
      flush(text.substr(start));
    } else {
      const std::u32string cs = scalars(text);
      t.letter = std::any_of(cs.begin(), cs.end(), [](char32_t c) { return is_letter(c); });
      std::string word;
      for (const char32_t c : cs) {
        if (is_letter_or_digit(c)) {
          util::utf8::append(word, c);
        } else {
          flush(word);
          word.clear();
        }
      }
      flush(word);
    }
    t.words_to = static_cast<std::uint32_t>(words_of.size());
    texts[n] = t;
    return n;
  }
};

namespace {


// The distinct numbers in order with their counts, into out (numbers is
// sorted in place).
void counted(std::vector<std::uint32_t>& numbers, std::vector<std::pair<std::uint32_t, std::size_t>>& out) {
  std::sort(numbers.begin(), numbers.end());
  out.clear();
  for (const std::uint32_t n : numbers) {
    if (!out.empty() && out.back().first == n) ++out.back().second;
    else out.emplace_back(n, 1);
  }
}

// n empty bags, taking the spare ones' storage first.
std::vector<NumBag> take_bags(BagTexts& bt, std::size_t n) {
  std::vector<NumBag> out;
  out.reserve(n);
  while (out.size() < n && !bt.spare.empty()) {
    NumBag& b = out.emplace_back(std::move(bt.spare.back()));
    bt.spare.pop_back();
    b.numbers.clear();
    b.words.clear();
    b.letters.clear();
    b.word_set.clear();
    b.content_letters.clear();
    b.token_count = b.word_count = b.letter_count = 0;
  }
  out.resize(n);
  return out;
}

// Keeps the bags' storage for the gaps after this one: a few bags of
// paragraphs of common length, so what is kept stays small.
void give_back(BagTexts& bt, std::vector<NumBag>& bags) {
  constexpr std::size_t MOST_SPARE = 256, LONGEST_SPARE = 4096;
  for (NumBag& b : bags)
    if (bt.spare.size() < MOST_SPARE && b.numbers.capacity() <= LONGEST_SPARE) bt.spare.push_back(std::move(b));
}

// fill_bag for a numbered bag: the core first, the word set after it (the
// token multiset is left to the best-pair pass).
void fill_num_bag(const Stream& stream, BagTexts& bt, std::size_t p, bool original_side, unsigned parts, NumBag& bag) {
  const std::vector<Tok>& toks = paragraph_tokens(stream, original_side, p);
  if (parts & BAG_CORE) {
    const bool lower = stream.settings.case_insensitive;
    bag.numbers.reserve(toks.size());
    bag.words.reserve(toks.size());
    std::vector<std::uint32_t>& letters = bt.letters;
    letters.clear();
    letters.reserve(toks.size());
    for (const Tok& t : toks) {
      const std::uint32_t n = bt.number(t.text, lower);
      bag.numbers.push_back(n);
      ++bag.token_count;
      if (t.sep) continue;
      ++bag.word_count;
      const BagTexts::Text& x = bt.texts[n];
      for (std::uint32_t k = x.words_from; k < x.words_to; ++k)
        if (!bt.stop[bt.words_of[k]]) bag.words.push_back(bt.words_of[k]);
      if (x.letter) {
        letters.push_back(n);
        ++bag.letter_count;
      }
    }
    counted(letters, bag.letters);
    for (const auto& [k, c] : bag.letters)
      if (!bt.stop[k]) bag.content_letters.push_back(k);
  }
  if (parts & BAG_WORD_SET) {
    for (std::size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].sep) continue;
      const BagTexts::Text& x = bt.texts[bag.numbers[i]];
      bag.word_set.insert(bag.word_set.end(), bt.words_of.begin() + x.words_from, bt.words_of.begin() + x.words_to);
    }
    std::sort(bag.word_set.begin(), bag.word_set.end());
    bag.word_set.erase(std::unique(bag.word_set.begin(), bag.word_set.end()), bag.word_set.end());
  }
}

}  // namespace

Bag make_bag(const Stream& stream, std::size_t p, bool original_side) {
  Bag bag;
  fill_bag(stream, p, original_side, BAG_ALL, bag);
  return bag;
}

std::size_t shared_content_words(const Multiset& letters, const Bag& other) {
  std::size_t n = 0;
  auto it = other.letters.begin();
  for (const auto& [k, v] : letters) {
    while (it != other.letters.end() && it->first < k) ++it;
    if (it != other.letters.end() && it->first == k && !is_stop_word(k)) ++n;
  }
  return n;
}

namespace {

// LCS length of two word lists; 0 past 1,000,000 word pairs.
template <class W>
std::size_t ordered_words(const std::vector<W>& x, const std::vector<W>& y) {
  const auto* a = &x;
  const auto* b = &y;
  if (a->empty() || b->empty()) return 0;
  if (a->size() > 1'000'000 / b->size()) return 0;
  if (a->size() < b->size()) std::swap(a, b);  // the shorter list is the row
  std::vector<std::size_t> row(b->size() + 1, 0);
  for (const auto& wa : *a) {
    std::size_t diag = 0;
    for (std::size_t j = 1; j <= b->size(); ++j) {
      const std::size_t up = row[j];
      row[j] = wa == (*b)[j - 1] ? diag + 1 : std::max(row[j], row[j - 1]);
      diag = up;
    }
  }
  return row.back();
}

// Sum over the keys of a of the smaller count; both lists sorted by key.
template <class K>
std::size_t intersection(const std::vector<std::pair<K, std::size_t>>& a, const std::vector<std::pair<K, std::size_t>>& b) {
  std::size_t n = 0;
  auto it = b.begin();
  for (const auto& [k, v] : a) {
    while (it != b.end() && it->first < k) ++it;
    if (it != b.end() && it->first == k) n += std::min(v, it->second);
  }
  return n;
}

}  // namespace

std::size_t ordered_content_words(const Bag& x, const Bag& y) { return ordered_words(x.words, y.words); }

std::size_t multiset_intersection(const Multiset& a, const Multiset& b) { return intersection(a, b); }

namespace {

// A bag's keys as numbers, one number per distinct text of the gap, each
// list sorted by number for a Bag (a numbered bag's in its own order):
// counts over them are the counts over the texts.
struct KeyedBag {
  std::vector<std::pair<std::uint32_t, std::size_t>> tokens, letters;
  std::vector<std::uint32_t> content_letters;
};

// Distinct content letter keys common to both bags.
template <class B>
std::size_t shared(const B& x, const B& y) {
  std::size_t n = 0;
  auto it = y.content_letters.begin();
  for (const auto& k : x.content_letters) {
    while (it != y.content_letters.end() && *it < k) ++it;
    if (it != y.content_letters.end() && *it == k) ++n;
  }
  return n;
}

// Lists of items by key, each in the order added, laid out one after
// another: every key is counted, then the lists are laid out and filled.
template <class T>
class Posted {
 public:
  explicit Posted(std::size_t keys) : at_(keys + 1, 0) {}
  void count(std::size_t k) { ++at_[k + 1]; }
  void lay_out() {
    for (std::size_t k = 1; k < at_.size(); ++k) at_[k] += at_[k - 1];
    next_.assign(at_.begin(), at_.end() - 1);
    items_.resize(at_.back());
  }
  void add(std::size_t k, const T& item) { items_[next_[k]++] = item; }
  std::span<const T> operator[](std::size_t k) const { return {items_.data() + at_[k], items_.data() + at_[k + 1]}; }

 private:
  std::vector<std::size_t> at_, next_;
  std::vector<T> items_;
};

// Fills the named parts of a bag (true: original side) before a pass reads
// them; none for bags made whole.
using Complete = std::function<void(bool, std::size_t, unsigned)>;

template <class B>
class Pairer {
 public:
  // local: for numbered bags, per text number UINT32_MAX, as it is left.
  Pairer(const std::vector<B>& o, const std::vector<B>& m, Complete complete = {},
         std::vector<std::uint32_t>* local = nullptr)
      : o_(o), m_(m), complete_(std::move(complete)), local_(local) {
    p_.of_original.assign(o.size(), std::nullopt);
    p_.of_modified.assign(m.size(), std::nullopt);
  }

  Partners run() {
    const std::size_t n = o_.size(), m = m_.size();
    if (!far(n, m)) diagonal();
    const auto lo = unpaired_originals(), lm = unpaired_modifieds();
    const bool none_paired = std::none_of(p_.of_original.begin(), p_.of_original.end(), [](const auto& x) { return x.has_value(); });
    if (best_pairs(lo, lm, false) == 0 && none_paired) best_pairs(lo, lm, true);
    alignment();
    if (n * m <= 10'000) grow();
    last_pair();
    return std::move(p_);
  }

 private:
  const std::vector<B>& o_;
  const std::vector<B>& m_;
  // A content letter key as the postings hold it.
  using Key = std::conditional_t<std::is_same_v<B, Bag>, std::string_view, std::uint32_t>;
  Complete complete_;
  std::vector<std::uint32_t>* local_;
  Partners p_;
  std::map<std::size_t, std::size_t> pairs_;  // original -> modified

  void link(std::size_t a, std::size_t b) {
    p_.of_original[a] = b;
    p_.of_modified[b] = a;
    pairs_[a] = b;
  }
  bool free(std::size_t a, std::size_t b) const { return !p_.of_original[a] && !p_.of_modified[b]; }
  // Whether (a, b) would cross an existing pair (pairs never cross, so the
  // nearest pair on each side decides).
  bool crosses(std::size_t a, std::size_t b) const {
    auto it = pairs_.lower_bound(a);
    if (it != pairs_.end() && it->first == a) ++it;
    if (it != pairs_.end() && it->second < b) return true;
    auto before = pairs_.lower_bound(a);
    if (before != pairs_.begin()) {
      --before;
      if (before->second > b) return true;
    }
    return false;
  }
  std::vector<std::size_t> unpaired_originals() const {
    std::vector<std::size_t> out;
    for (std::size_t a = 0; a < o_.size(); ++a)
      if (!p_.of_original[a]) out.push_back(a);
    return out;
  }
  std::vector<std::size_t> unpaired_modifieds() const {
    std::vector<std::size_t> out;
    for (std::size_t b = 0; b < m_.size(); ++b)
      if (!p_.of_modified[b]) out.push_back(b);
    return out;
  }

  // Content letter key -> the paragraphs of one side that hold it: the
  // (key, paragraph) pairs of one side sorted, so that a key's paragraphs
  // lie together and in order (a bag holds a key once).
  using Posting = std::pair<Key, std::size_t>;
  using Postings = std::vector<Posting>;
  Postings postings_o_, postings_m_;
  std::vector<std::size_t> count_;

  static Postings postings_of(const std::vector<B>& bags) {
    Postings out;
    for (std::size_t b = 0; b < bags.size(); ++b)
      for (const auto& k : bags[b].content_letters) out.emplace_back(Key(k), b);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The paragraphs of the postings that hold key k.
  static std::span<const Posting> holders(const Postings& postings, Key k) {
    const auto first = std::lower_bound(postings.begin(), postings.end(), k,
                                        [](const Posting& p, Key x) { return p.first < x; });
    const auto last = std::upper_bound(first, postings.end(), k, [](Key x, const Posting& p) { return x < p.first; });
    return {first, last};
  }

  // Whether some other unpaired original shares more content words with
  // modified i than s, or some other unpaired modified with original i.
  // Counted through the postings of i's own keys: the same answer as trying
  // every paragraph, in time of the keys' postings.
  // A key held by more paragraphs than this is looked up in the candidates'
  // bags instead of walked: a key that every paragraph holds would make
  // the walk quadratic.
  static constexpr std::size_t COMMON_KEY_POSTINGS = 64;

  bool beaten(std::size_t i, std::size_t s) {
    const auto over = [&](const B& own, const Postings& other, const std::vector<B>& bags,
                          const std::vector<std::optional<std::size_t>>& partner) {
      std::vector<std::span<const Posting>> rare;
      std::vector<Key> common;
      for (const auto& k : own.content_letters) {
        const auto held = holders(other, Key(k));
        if (held.empty()) continue;
        if (held.size() > COMMON_KEY_POSTINGS) common.emplace_back(held.front().first);
        rare.push_back(held);
      }
      // A paragraph reached through common keys alone shares at most that
      // many: when they cannot beat s, only the paragraphs the rare keys
      // reach need counting, each topped up by its own common keys.
      const bool walk_all = common.size() > s;
      std::vector<std::size_t> touched;
      bool found = false;
      for (const auto held : rare) {
        if (!walk_all && held.size() > COMMON_KEY_POSTINGS) continue;
        for (const auto& [key, b] : held) {
          if (count_.size() <= b) count_.resize(b + 1, 0);
          if (count_[b]++ == 0) touched.push_back(b);
          if (walk_all && b != i && !partner[b] && count_[b] > s) found = true;
        }
      }
      if (!walk_all) {
        for (const std::size_t b : touched) {
          if (found || b == i || partner[b] || count_[b] + common.size() <= s) continue;
          std::size_t n = count_[b];
          const auto& keys = bags[b].content_letters;
          for (const auto k : common)
            if (std::binary_search(keys.begin(), keys.end(), k, [](Key x, Key y) { return x < y; }))
              ++n;
          if (n > s) found = true;
        }
      }
      for (const std::size_t b : touched) count_[b] = 0;
      return found;
    };
    return over(m_[i], postings_o_, o_, p_.of_original) || over(o_[i], postings_m_, m_, p_.of_modified);
  }

  void diagonal() {
    const std::size_t n = o_.size(), m = m_.size();
    postings_o_ = postings_of(o_);
    postings_m_ = postings_of(m_);
    for (std::size_t i = 0; i < std::min(n, m); ++i) {
      if (p_.of_original[i] || p_.of_modified[i]) continue;
      const std::size_t s = shared(o_[i], m_[i]);
      if (s == 0) continue;
      if (s < 3 && far(o_[i].word_count, m_[i].word_count)) continue;
      if (beaten(i, s)) continue;
      const std::size_t d = ordered_words(o_[i].words, m_[i].words);
      std::optional<std::pair<std::size_t, std::size_t>> cand;
      std::size_t value = 0;
      if (i + 1 < n && !p_.of_original[i + 1]) {
        cand = {i + 1, i};
        value = ordered_words(o_[i + 1].words, m_[i].words);
      }
      if (i + 1 < m && !p_.of_modified[i + 1]) {
        const std::size_t v = ordered_words(o_[i].words, m_[i + 1].words);
        if (!cand || v >= value) {
          cand = {i, i + 1};
          value = v;
        }
      }
      if (cand && value >= 3 && value >= 2 * d) link(cand->first, cand->second);
      else link(i, i);
    }
  }

  // The best-pair pass: every qualifying pair is scored once; the margins do
  // not change while the pass runs, so taking them best first (ties in scan
  // order) while skipping pairs that cross or reuse a paragraph makes the
  // same choices as rescanning after every pair.
  std::size_t best_pairs(const std::vector<std::size_t>& lo, const std::vector<std::size_t>& lm, bool letters) {
    struct Cand {
      double margin;
      std::uint32_t ia, ib;
    };
    // The candidate list is bounded: a larger gap skips the pass.
    if (lo.empty() || lm.empty() || lo.size() > BEST_PAIR_CAP / lm.size()) return 0;
    key_bags();
    std::vector<Cand> cands;
    // The modified bags' keys are posted once, in scan order: each original
    // bag is then weighed against all of them by walking its own keys'
    // postings, and the scan reads the sums.
    // The postings are counted first, then laid out one after another.
    Posted<std::pair<std::uint32_t, std::size_t>> token_posts(key_count_);
    Posted<std::uint32_t> flag_posts(key_count_);
    for (const bool place : {false, true}) {
      for (std::size_t ib = 0; ib < lm.size(); ++ib) {
        const KeyedBag& ky = keyed_m_[lm[ib]];
        const auto b = static_cast<std::uint32_t>(ib);
        for (const auto& [k, n] : ky.tokens) place ? token_posts.add(k, {b, n}) : token_posts.count(k);
        if (letters) {
          for (const auto& e : ky.letters) place ? flag_posts.add(e.first, b) : flag_posts.count(e.first);
        } else {
          for (const auto k : ky.content_letters) place ? flag_posts.add(k, b) : flag_posts.count(k);
        }
      }
      if (!place) {
        token_posts.lay_out();
        flag_posts.lay_out();
      }
    }
    // The modified bags' counts side by side, for a tight scan.
    std::vector<std::size_t> y_tokens(lm.size());
    std::vector<std::uint8_t> y_wordless(lm.size()), y_letterless(lm.size());
    for (std::size_t ib = 0; ib < lm.size(); ++ib) {
      const B& y = m_[lm[ib]];
      y_tokens[ib] = y.token_count;
      y_wordless[ib] = y.word_count == 0;
      y_letterless[ib] = y.letter_count == 0;
    }
    // Per key, the most times one modified bag holds it, and the fewest
    // tokens a modified bag has: with them an original bag's best J over all
    // modified bags is bounded before any of them is weighed.
    std::vector<std::size_t> most(key_count_, 0);
    for (std::size_t k = 0; k < key_count_; ++k)
      for (const auto& [b, c] : token_posts[k]) most[k] = std::max(most[k], c);
    const std::size_t fewest = *std::min_element(y_tokens.begin(), y_tokens.end());
    std::vector<std::size_t> inter_of(lm.size(), 0);
    std::vector<std::uint8_t> shares(lm.size(), 0);
    std::vector<double> rbs(lm.size());
    for (std::size_t ib = 0; ib < lm.size(); ++ib)
      rbs[ib] = lm.size() == 1 ? 0.0 : static_cast<double>(ib) / static_cast<double>(lm.size() - 1);
    for (std::size_t ia = 0; ia < lo.size(); ++ia) {
      const double ra = lo.size() == 1 ? 0.0 : static_cast<double>(ia) / static_cast<double>(lo.size() - 1);
      const B& x = o_[lo[ia]];
      const KeyedBag& kx = keyed_o_[lo[ia]];
      const bool x_wordless = x.word_count == 0, x_letterless = x.letter_count == 0;
      // Only a modified bag sharing a key of the pass can pair: a bag that
      // shares none with every modified bag is weighed no further.
      bool any = false;
      if (letters) {
        for (const auto& e : kx.letters)
          for (const auto b : flag_posts[e.first]) {
            shares[b] = 1;
            any = true;
          }
      } else {
        for (const auto k : kx.content_letters)
          for (const auto b : flag_posts[k]) {
            shares[b] = 1;
            any = true;
          }
      }
      if (!any) continue;
      const auto clear_shares = [&] {
        if (letters) {
          for (const auto& e : kx.letters)
            for (const auto b : flag_posts[e.first]) shares[b] = 0;
        } else {
          for (const auto k : kx.content_letters)
            for (const auto b : flag_posts[k]) shares[b] = 0;
        }
      };
      // J reaches at most bound: the shared count cannot pass the sum over
      // x's keys of the most any bag holds, nor x's own count. A pair needs
      // J at least 0.35 plus 0.3 times its rank distance, so only the
      // modified bags within that distance of ra are weighed (with a margin
      // for rounding: the bound only skips pairs the test below refuses).
      std::size_t from = 0, to = lm.size();
      if (x.token_count > 0 && lm.size() > 1) {
        std::size_t most_shared = 0;
        for (const auto& [k, n] : kx.tokens) most_shared += std::min(n, most[k]);
        most_shared = std::min(most_shared, x.token_count);
        const double bound =
            static_cast<double>(most_shared) /
            static_cast<double>(x.token_count + (fewest > most_shared ? fewest - most_shared : 0));
        const double reach = (bound - 0.35) / 0.3 + 1e-6;
        if (reach < 0) {
          clear_shares();
          continue;
        }
        const double span = static_cast<double>(lm.size() - 1);
        const double lo_rank = (ra - reach) * span, hi_rank = (ra + reach) * span;
        from = lo_rank <= 1 ? 0 : static_cast<std::size_t>(lo_rank) - 1;
        to = hi_rank + 2 >= static_cast<double>(lm.size()) ? lm.size() : static_cast<std::size_t>(hi_rank) + 2;
        if (from > to) from = to;
      }
      const auto band = [&](const auto& posts) {
        const auto first = std::lower_bound(posts.begin(), posts.end(), static_cast<std::uint32_t>(from),
                                            [](const auto& p, std::uint32_t b) { return p.first < b; });
        const auto last = std::lower_bound(first, posts.end(), static_cast<std::uint32_t>(to),
                                           [](const auto& p, std::uint32_t b) { return p.first < b; });
        return std::pair(first, last);
      };
      for (const auto& [k, n] : kx.tokens) {
        const auto [first, last] = band(token_posts[k]);
        for (auto p = first; p != last; ++p) inter_of[p->first] += std::min(n, p->second);
      }
      for (std::size_t ib = from; ib < to; ++ib) {
        // Every test below only skips the pair: the cheapest goes first.
        if (!shares[ib]) continue;
        if (x_wordless && y_wordless[ib]) continue;
        if (letters && (x_letterless || y_letterless[ib])) continue;
        const double dr = 0.3 * std::abs(ra - rbs[ib]);
        // J can reach at most the ratio of the smaller to the larger token count.
        const std::size_t lo_tc = std::min(x.token_count, y_tokens[ib]), hi_tc = std::max(x.token_count, y_tokens[ib]);
        if (hi_tc > 0 && static_cast<double>(lo_tc) / static_cast<double>(hi_tc) < dr + 0.35) continue;
        if (!pairs_.empty() && crosses(lo[ia], lm[ib])) continue;
        const std::size_t inter = inter_of[ib];
        const std::size_t t = x.token_count + y_tokens[ib] - inter;
        const double j = t == 0 ? 1.0 : static_cast<double>(inter) / static_cast<double>(t);
        if (j < dr + 0.35) continue;
        cands.push_back({j - dr, static_cast<std::uint32_t>(ia), static_cast<std::uint32_t>(ib)});
      }
      for (const auto& [k, n] : kx.tokens) {
        const auto [first, last] = band(token_posts[k]);
        for (auto p = first; p != last; ++p) inter_of[p->first] = 0;
      }
      clear_shares();
    }
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.margin > b.margin; });
    std::size_t made = 0;
    for (const Cand& c : cands) {
      const std::size_t a = lo[c.ia], b = lm[c.ib];
      if (!free(a, b) || crosses(a, b)) continue;
      link(a, b);
      ++made;
    }
    return made;
  }

  // The bags of both sides keyed once, for the best-pair pass.
  std::vector<KeyedBag> keyed_o_, keyed_m_;
  std::size_t key_count_ = 0;  // distinct texts of the gap

  void key_bags() {
    if (keyed_o_.size() == o_.size() && keyed_m_.size() == m_.size()) return;
    if constexpr (std::is_same_v<B, Bag>) {
      if (complete_) {
        for (std::size_t b = 0; b < o_.size(); ++b) complete_(true, b, BAG_TOKENS);
        for (std::size_t b = 0; b < m_.size(); ++b) complete_(false, b, BAG_TOKENS);
      }
    }
    // Texts are numbered in the order first met; a numbered bag's texts are
    // numbers of the stream already, renumbered densely for the gap, and its
    // token multiset is counted here from its tokens' numbers, by the new
    // numbers and in the order first met.
    std::unordered_map<std::string_view, std::uint32_t> ids;
    std::vector<std::uint32_t> met, count, seen;
    const auto id = [&](const auto& text) {
      if constexpr (std::is_same_v<B, Bag>) {
        const auto next = static_cast<std::uint32_t>(ids.size());
        return ids.try_emplace(text, next).first->second;
      } else {
        std::uint32_t& local = (*local_)[text];
        if (local == UINT32_MAX) {
          local = static_cast<std::uint32_t>(met.size());
          met.push_back(text);
        }
        return local;
      }
    };
    const auto key = [&](const std::vector<B>& bags, std::vector<KeyedBag>& out) {
      out.assign(bags.size(), KeyedBag{});
      for (std::size_t b = 0; b < bags.size(); ++b) {
        KeyedBag& k = out[b];
        if constexpr (std::is_same_v<B, Bag>) {
          for (const auto& [text, n] : bags[b].tokens) k.tokens.emplace_back(id(text), n);
        } else {
          for (const std::uint32_t t : bags[b].numbers) {
            const std::uint32_t l = id(t);
            if (l >= count.size()) count.resize(l + 1, 0);
            if (count[l]++ == 0) seen.push_back(l);
          }
          k.tokens.reserve(seen.size());
          for (const std::uint32_t l : seen) {
            k.tokens.emplace_back(l, count[l]);
            count[l] = 0;
          }
          seen.clear();
        }
        for (const auto& [text, n] : bags[b].letters) k.letters.emplace_back(id(text), n);
        for (const auto& text : bags[b].content_letters) k.content_letters.push_back(id(text));
        // The best-pair pass only sums over a keyed bag's lists and marks
        // what they reach, in any order: numbered bags leave them unsorted.
        if constexpr (!std::is_same_v<B, Bag>) continue;
        std::sort(k.tokens.begin(), k.tokens.end());
        std::sort(k.letters.begin(), k.letters.end());
        std::sort(k.content_letters.begin(), k.content_letters.end());
      }
    };
    key(o_, keyed_o_);
    key(m_, keyed_m_);
    key_count_ = std::is_same_v<B, Bag> ? ids.size() : met.size();
    for (const std::uint32_t n : met) (*local_)[n] = UINT32_MAX;
  }

  void alignment() {
    const auto lo = unpaired_originals(), lm = unpaired_modifieds();
    const std::size_t u = lo.size(), v = lm.size();
    if (u == 0 || v == 0 || u * v > 10'000) return;
    std::vector<double> score(u * v, 0.0);
    for (std::size_t i = 0; i < u; ++i) {
      const std::size_t a = lo[i];
      std::optional<std::size_t> low, high;
      for (std::size_t k = a; k-- > 0;)
        if (p_.of_original[k]) {
          low = p_.of_original[k];
          break;
        }
      for (std::size_t k = a + 1; k < o_.size(); ++k)
        if (p_.of_original[k]) {
          high = p_.of_original[k];
          break;
        }
      for (std::size_t j = 0; j < v; ++j) {
        const std::size_t b = lm[j];
        if ((low && b <= *low) || (high && b >= *high)) continue;
        const B& x = o_[a];
        const B& y = m_[b];
        if (x.letter_count == 0 || y.letter_count == 0) continue;
        const std::size_t inter = intersection(x.letters, y.letters);
        const std::size_t l = x.letter_count + y.letter_count - inter;
        const double jac = l == 0 ? 0.0 : static_cast<double>(inter) / static_cast<double>(l);
        const double ri = u == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(u - 1);
        const double rj = v == 1 ? 0.0 : static_cast<double>(j) / static_cast<double>(v - 1);
        if (inter == 0 || jac < 0.3 * std::abs(ri - rj) + 0.1) continue;
        if (std::min(x.letter_count, y.letter_count) >= 2 * inter + 1) {
          score[i * v + j] = shared(x, y) > 0 ? jac : 0.0;
        } else {
          score[i * v + j] = jac;
        }
      }
    }
    const std::size_t w = v + 1;
    std::vector<std::size_t> c((u + 1) * w, 0);
    std::vector<double> s((u + 1) * w, 0.0);
    for (std::size_t i = 1; i <= u; ++i) {
      for (std::size_t j = 1; j <= v; ++j) {
        std::size_t cc = c[(i - 1) * w + j];
        double ss = s[(i - 1) * w + j];
        const std::size_t lc = c[i * w + j - 1];
        const double ls = s[i * w + j - 1];
        if (lc > cc || (lc == cc && ls > ss)) {
          cc = lc;
          ss = ls;
        }
        if (const double sc = score[(i - 1) * v + j - 1]; sc > 0) {
          const std::size_t dc = c[(i - 1) * w + j - 1] + 1;
          const double ds = s[(i - 1) * w + j - 1] + sc;
          if (dc > cc || (dc == cc && ds > ss)) {
            cc = dc;
            ss = ds;
          }
        }
        c[i * w + j] = cc;
        s[i * w + j] = ss;
      }
    }
    std::size_t i = u, j = v;
    while (i > 0 && j > 0) {
      const double sc = score[(i - 1) * v + j - 1];
      if (sc > 0 && c[i * w + j] == c[(i - 1) * w + j - 1] + 1 && s[i * w + j] == s[(i - 1) * w + j - 1] + sc) {
        link(lo[i - 1], lm[j - 1]);
        --i;
        --j;
      } else if (c[i * w + j] == c[(i - 1) * w + j] && s[i * w + j] == s[(i - 1) * w + j]) {
        --i;
      } else {
        --j;
      }
    }
  }

  void grow() {
    std::deque<std::pair<std::size_t, std::size_t>> queue(pairs_.begin(), pairs_.end());
    const auto try_pair = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
      if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= o_.size() || static_cast<std::size_t>(y) >= m_.size()) return;
      const auto a = static_cast<std::size_t>(x), b = static_cast<std::size_t>(y);
      if (!free(a, b)) return;
      const B& bx = o_[a];
      const B& by = m_[b];
      const std::size_t lx = bx.letter_count, ly = by.letter_count;
      if (lx == 0 || ly == 0) return;
      const std::size_t c = intersection(bx.letters, by.letters);
      if (c == 0 || far(lx, ly)) return;
      if (std::min(lx, ly) >= 2 * c + 1 && shared(bx, by) == 0) return;
      if (crosses(a, b)) return;
      link(a, b);
      queue.emplace_back(a, b);
    };
    while (!queue.empty()) {
      const auto [a, b] = queue.front();
      queue.pop_front();
      try_pair(static_cast<std::ptrdiff_t>(a) - 1, static_cast<std::ptrdiff_t>(b) - 1);
      try_pair(static_cast<std::ptrdiff_t>(a) + 1, static_cast<std::ptrdiff_t>(b) + 1);
    }
  }

  void last_pair() {
    const auto lo = unpaired_originals(), lm = unpaired_modifieds();
    if (lo.size() != 1 || lm.size() != 1) return;
    const B& x = o_[lo[0]];
    const B& y = m_[lm[0]];
    if (crosses(lo[0], lm[0])) return;
    if (complete_) {
      complete_(true, lo[0], BAG_WORD_SET);
      complete_(false, lm[0], BAG_WORD_SET);
    }
    std::size_t common = 0;
    auto it = y.word_set.begin();
    for (const auto& w : x.word_set) {
      while (it != y.word_set.end() && *it < w) ++it;
      if (it != y.word_set.end() && *it == w) ++common;
    }
    if (x.word_count == 0 || y.word_count == 0 || (x.word_count == 1 && y.word_count == 1) || common >= 2)
      link(lo[0], lm[0]);
  }
};

}  // namespace

Partners pair_gap(const std::vector<Bag>& originals, const std::vector<Bag>& modifieds) {
  return Pairer<Bag>(originals, modifieds).run();
}

namespace {

// The texts of a gap's tokens met so far, each with whether it is a key
// (key_of below).
class TokenTexts {
 public:
  // atoms::fnv1a64, for a digest folded a byte at a time.
  static constexpr std::uint64_t OFFSET = 0xcbf29ce484222325ull;
  static constexpr std::uint64_t PRIME = 0x100000001b3ull;
  static std::uint64_t digest(std::string_view s) { return atoms::fnv1a64(s); }
  // The key flag of text (digest h), or null when it was never added.
  const std::uint8_t* find(std::string_view text, std::uint64_t h) const {
    const auto number = texts_.find(text, h);
    return number ? &keys_[*number] : nullptr;
  }
  // Adds text (digest h), not yet held, with its key flag.
  void add(std::string_view text, std::uint64_t h, bool key) {
    texts_.add(text, h);
    keys_.push_back(key ? 1 : 0);
    if (key) ++key_count_;
  }
  std::size_t key_count() const { return key_count_; }

 private:
  text_numbers::Numbering texts_;
  std::vector<std::uint8_t> keys_;  // by text number
  std::size_t key_count_ = 0;
};

// Whether the passes could pair anything in the gap. Every pass but the last
// pairs only paragraphs that share a word token holding a letter, and one that
// is no stop word once the gap is too large for the best-pair pass and the
// alignment; the last pass pairs a lone paragraph of each side. When no such
// token is shared, no bag needs building: the gap pairs nothing. It is
// flattened, so that its walks over a gap's tokens call nothing per token.
__attribute__((flatten)) bool could_pair(const Stream& stream, const std::vector<std::size_t>& originals,
                                         const std::vector<std::size_t>& modifieds) {
  const std::size_t n = originals.size(), m = modifieds.size();
  if (n == 0 || m == 0) return false;
  if (n == 1 && m == 1) return true;
  const bool stop_words_count = !(n > BEST_PAIR_CAP / m) || n * m <= 10'000;
  // A token that is no separator is a key by its text alone, so the test is
  // made once per distinct text of the originals.
  const auto key_of = [&](std::string_view text) {
    return any_scalar(text, is_letter) && (stop_words_count || !is_stop_word(text));
  };
  // A gap past the best-pair pass has its tokens made here without keeping
  // them: when it pairs nothing they are never read again, and such a gap can
  // hold a whole document. A smaller gap keeps them for its bags.
  const bool keep = !(n > BEST_PAIR_CAP / m);
  // Unkept tokens of ASCII text are read from it in place: their text is the
  // raw text, upper-cased under case-insensitivity (no no-break space to
  // conflate), and a separator is one byte that is no letter or digit. Others
  // are made once per distinct raw text: a token is its raw text normalised,
  // and such a gap repeats its words. An atom whose content element holds
  // one ASCII byte (and is no mark) is read from a table by that element,
  // which a story's characters share.
  const bool upper = stream.settings.case_insensitive;
  std::unordered_map<std::string, Tok> made;
  std::string raw;
  struct Byte {
    NodeId node{UINT32_MAX};
    int byte = -1;  // -1: a mark, or any other text
  };
  std::vector<Byte> bytes;
  // The raw text of a word whose atoms each hold one ASCII byte is read
  // into buf, upper-cased as it is read where asked, with its digest folded
  // byte by byte; any other into raw by raw_token_text.
  char buf[64];
  const auto fill_byte = [&](Byte& b, NodeId content) __attribute__((noinline)) {
    b.node = content;
    const bool mark = stream.dom.name_is(content, W::p_pr());
    const std::string_view t = stream.texts(stream.dom, content);
    b.byte = !mark && t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80 ? static_cast<unsigned char>(t[0]) : -1;
  };
  // The unit an entry holds on a side, as unit_on reads it.
  const auto unit_of = [&](std::size_t e, bool original) -> const ComparisonUnit& {
    const Entry& x = stream.entries[e];
    if (!x.item) util::stop::fail("Internal error: barrier inside a region");
    const ComparisonUnit* u = original ? x.item->original : x.item->modified;
    if (!u) util::stop::fail("Internal error: entry on the wrong side");
    return *u;
  };
  // f(text, sep, digest): the digest is the text's, for a token that is no
  // separator.
  const auto digest_unless = [](std::string_view text, bool sep) { return sep ? 0 : TokenTexts::digest(text); };
  const auto visit = [&](bool original, std::size_t p, const auto& f) {
    if (keep) {
      for (const Tok& t : paragraph_tokens(stream, original, p))
        if (f(std::string_view(t.text), t.sep, digest_unless(t.text, t.sep))) return true;
      return false;
    }
    const auto& cache = original ? stream.original_tokens : stream.modified_tokens;
    if (p < cache.size() && cache[p]) {
      for (const Tok& t : *cache[p])
        if (f(std::string_view(t.text), t.sep, digest_unless(t.text, t.sep))) return true;
      return false;
    }
    if (bytes.empty()) bytes.resize(1024);
    Byte* const table = bytes.data();
    const std::size_t mask = bytes.size() - 1;
    for (const std::size_t e : (original ? stream.original : stream.modified).at(p).entries) {
      const ComparisonUnit& unit = unit_of(e, original);
      if (unit.is_word() && unit.word().atoms.size() <= sizeof buf) {
        std::size_t len = 0;
        std::uint64_t h = TokenTexts::OFFSET;
        bool bytes_only = true;
        for (const auto& a : unit.word().atoms) {
          Byte& b = table[a.content.index & mask];
          if (b.node != a.content) [[unlikely]]
            fill_byte(b, a.content);
          if (b.byte < 0) {
            bytes_only = false;
            break;
          }
          char c = static_cast<char>(b.byte);
          if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          buf[len++] = c;
          h = (h ^ static_cast<unsigned char>(c)) * TokenTexts::PRIME;
        }
        if (bytes_only) {
          const bool sep = len == 1 && !is_letter_or_digit(static_cast<unsigned char>(buf[0]));
          if (f(std::string_view(buf, len), sep, h)) return true;
          continue;
        }
      }
      raw_token_text(stream, unit, raw);
      if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        const bool sep = raw.size() == 1 && !is_letter_or_digit(static_cast<unsigned char>(raw[0]));
        if (upper)
          for (char& c : raw)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (f(std::string_view(raw), sep, digest_unless(raw, sep))) return true;
        continue;
      }
      auto it = made.find(raw);
      if (it == made.end()) it = made.emplace(raw, token_of_raw(stream, raw)).first;
      if (f(std::string_view(it->second.text), it->second.sep, digest_unless(it->second.text, it->second.sep)))
        return true;
    }
    return false;
  };
  // A separator is no key: it is neither held nor looked up.
  TokenTexts texts;
  for (const std::size_t p : originals)
    visit(true, p, [&](std::string_view text, bool sep, std::uint64_t h) {
      if (sep) return false;
      if (!texts.find(text, h)) texts.add(text, h, key_of(text));
      return false;
    });
  if (texts.key_count() == 0) return false;
  for (const std::size_t p : modifieds)
    if (visit(false, p, [&](std::string_view text, bool sep, std::uint64_t h) {
          if (sep) return false;
          const std::uint8_t* key = texts.find(text, h);
          return key && *key != 0;
        }))
      return true;
  return false;
}

}  // namespace

std::vector<Block> pair_gaps(const Stream& stream, const std::vector<std::size_t>& originals,
                             const std::vector<std::size_t>& modifieds) {
  if (!could_pair(stream, originals, modifieds)) {
    std::vector<Block> out;
    out.reserve(originals.size() + modifieds.size());
    for (const std::size_t p : originals) out.push_back(Block::original_only(p));
    for (const std::size_t p : modifieds) out.push_back(Block::modified_only(p));
    return out;
  }
  // The bags are made with their core; the passes that read their token
  // multisets or word sets fill those first, once a bag.
  // Their texts are numbered once per stream.
  if (!stream.bag_texts) stream.bag_texts = std::make_shared<BagTexts>();
  BagTexts& bt = *stream.bag_texts;
  std::vector<NumBag> o = take_bags(bt, originals.size()), m = take_bags(bt, modifieds.size());
  for (std::size_t i = 0; i < originals.size(); ++i) fill_num_bag(stream, bt, originals[i], true, BAG_CORE, o[i]);
  for (std::size_t j = 0; j < modifieds.size(); ++j) fill_num_bag(stream, bt, modifieds[j], false, BAG_CORE, m[j]);
  bt.local.resize(bt.tokens.size(), UINT32_MAX);
  std::vector<std::uint8_t> filled_o(o.size(), BAG_CORE), filled_m(m.size(), BAG_CORE);
  const auto complete = [&](bool original, std::size_t b, unsigned part) {
    std::uint8_t& filled = (original ? filled_o : filled_m)[b];
    if (filled & part) return;
    fill_num_bag(stream, bt, (original ? originals : modifieds)[b], original, part, (original ? o : m)[b]);
    filled = static_cast<std::uint8_t>(filled | part);
  };
  const Partners partners = Pairer<NumBag>(o, m, complete, &bt.local).run();
  give_back(bt, o);
  give_back(bt, m);

  std::vector<Block> out;
  std::vector<bool> emitted(originals.size(), false);
  const auto emit_original = [&](std::size_t i) {
    out.push_back(Block::original_only(originals[i]));
    emitted[i] = true;
  };
  std::size_t first = 0;
  while (first < originals.size() && !partners.of_original[first]) emit_original(first++);
  for (std::size_t j = 0; j < modifieds.size(); ++j) {
    if (const auto i = partners.of_modified[j]) {
      out.push_back(Block::pair(false, originals[*i], modifieds[j]));
      emitted[*i] = true;
      for (std::size_t k = *i + 1; k < originals.size() && !partners.of_original[k]; ++k)
        if (!emitted[k]) emit_original(k);
    } else {
      out.push_back(Block::modified_only(modifieds[j]));
    }
  }
  for (std::size_t i = 0; i < originals.size(); ++i)
    if (!emitted[i]) emit_original(i);
  return out;
}

}  // namespace comparer::cross_para
