// comparer cross_para: the stream, the tokens, the restream driver (gaps,
// candidate regions, acceptance, splice) and the paragraph unid resync.
#include "comparer/cross_para/cross_para.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

#include "comparer/lcs/lcs.h"
#include "namespaces.h"
#include "unid.h"
#include "util/pages.h"
#include "util/stop.h"

namespace comparer::cross_para {

using namespaces::W;

bool is_stop_word(std::string_view word) {
  // The entries by first letter and length, each bucket a few words long;
  // the word is lowered into a small buffer, as no entry is longer than it.
  // A word longer than every entry, or whose first byte lowered is no
  // letter, is no entry.
  static constexpr std::size_t LONGEST = 16;
  struct Table {
    std::array<std::vector<std::string_view>, 26 * (LONGEST + 1)> buckets;
    std::size_t longest = 0;
  };
  static const Table table = [] {
    Table t;
    for (const auto e : STOP_WORDS) {
      if (e.empty() || e.size() > LONGEST || e[0] < 'a' || e[0] > 'z')
        util::stop::fail("Internal error: a stop word does not fit its table");
      t.longest = std::max(t.longest, e.size());
      t.buckets[static_cast<std::size_t>(e[0] - 'a') * (LONGEST + 1) + e.size()].push_back(e);
    }
    return t;
  }();
  if (word.empty() || word.size() > table.longest) return false;
  char buf[LONGEST];
  for (std::size_t i = 0; i < word.size(); ++i)
    buf[i] = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
  if (buf[0] < 'a' || buf[0] > 'z') return false;
  const std::string_view lowered(buf, word.size());
  for (const auto e : table.buckets[static_cast<std::size_t>(buf[0] - 'a') * (LONGEST + 1) + word.size()])
    if (e == lowered) return true;
  return false;
}

// ---- Text helpers ----

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_letter_or_digit_past_ascii(char32_t c) {
  if (is_letter(c)) return true;
  return c >= 0xB2 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Calls `visit` with each scalar of the UTF-8 text (ill-formed bytes read as
// U+FFFD) until it returns true; whether it did.
template <class Visit>
bool visit_scalars(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (visit(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c))) return true;
  }
  return false;
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  visit_scalars(text, [&out](char32_t c) {
    out.push_back(c);
    return false;
  });
  return out;
}

bool any_scalar(std::string_view text, bool (*pred)(char32_t)) { return visit_scalars(text, pred); }

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

std::string upper_full(std::string_view text) {
  bool ascii = true;
  for (const unsigned char c : text) ascii = ascii && c < 0x80;
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

void replace_nbsp(std::string& text) {
  std::string out;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      if (!any) out.assign(text, 0, i);
      any = true;
      out.push_back(' ');
      ++i;
    } else if (any) {
      out.push_back(text[i]);
    }
  }
  if (any) text = std::move(out);
}

}  // namespace

// ---- Unit operations ----

namespace {

// An explicit stack of (list, next index) for flatten::words: paragraph
// groups nest freely.
using FlattenStack = std::vector<std::pair<const std::vector<ComparisonUnit>*, std::size_t>>;

// flatten::words over a stack kept from call to call, each word handed to
// sink in order.
template <typename Sink>
bool walk_words(const std::vector<ComparisonUnit>& units, Sink&& sink, FlattenStack& stack) {
  // A list of words, and paragraphs holding only words, is read in place;
  // the stack takes over from the first paragraph that holds a group.
  std::size_t top = 0;
  for (; top < units.size(); ++top) {
    const ComparisonUnit& u = units[top];
    if (u.is_word()) {
      sink(u);
      continue;
    }
    if (u.group().group_type != ComparisonUnitGroupType::Paragraph) return false;
    const std::vector<ComparisonUnit>& contents = u.group().contents;
    if (!std::all_of(contents.begin(), contents.end(), [](const ComparisonUnit& c) { return c.is_word(); })) break;
    for (const ComparisonUnit& c : contents) sink(c);
  }
  if (top == units.size()) return true;
  stack.clear();
  stack.emplace_back(&units, top);
  while (!stack.empty()) {
    auto& [list, at] = stack.back();
    if (at == list->size()) {
      stack.pop_back();
      continue;
    }
    const ComparisonUnit& u = (*list)[at++];
    if (u.is_word()) {
      sink(u);
    } else if (u.group().group_type == ComparisonUnitGroupType::Paragraph) {
      stack.emplace_back(&u.group().contents, 0);
    } else {
      return false;
    }
  }
  return true;
}

bool flatten_words(const std::vector<ComparisonUnit>& units, std::vector<const ComparisonUnit*>& out,
                   FlattenStack& stack) {
  return walk_words(units, [&](const ComparisonUnit& u) { out.push_back(&u); }, stack);
}

// The number of words flatten_words gives, or nullopt where it fails.
std::optional<std::size_t> count_words(const std::vector<ComparisonUnit>& units, FlattenStack& stack) {
  std::size_t n = 0;
  if (!walk_words(units, [&](const ComparisonUnit&) { ++n; }, stack)) return std::nullopt;
  return n;
}

}  // namespace

namespace flatten {
bool words(const std::vector<ComparisonUnit>& units, std::vector<const ComparisonUnit*>& out) {
  FlattenStack stack;
  return flatten_words(units, out, stack);
}
}  // namespace flatten

namespace {

// Text directly in a run directly in a paragraph, atom by atom; a chain of
// ancestors shared with the atom before is not checked again.
class PlainAtoms {
 public:
  explicit PlainAtoms(const Dom& dom) : dom_(dom), t_(W::t()), p_(W::p()), r_(W::r()) {}
  // In line: it is asked once per atom of a paragraph's units.
  [[gnu::always_inline]] bool operator()(const atoms::ComparisonUnitAtom& a) {
    if (!is_text(a.content) || !a.ancestors()) return false;
    const auto& chain = *a.ancestors();
    if (&chain == checked_) return true;
    if (chain.size() != 3 || !dom_.name_is(chain[0], p_) || !dom_.name_is(chain[1], r_)) return false;
    checked_ = &chain;
    return true;
  }

 private:
  const Dom& dom_;
  const xmllinq::XName& t_;
  const xmllinq::XName& p_;
  const xmllinq::XName& r_;
  const void* checked_ = nullptr;
  // Content nodes seen to be w:t, one per slot (index + 1; 0 for none):
  // atoms of the same character share their content node.
  std::array<std::uint64_t, 64> text_nodes_{};

  [[gnu::always_inline]] bool is_text(NodeId content) {
    std::uint64_t& slot = text_nodes_[content.index % text_nodes_.size()];
    if (slot == std::uint64_t{content.index} + 1) return true;
    if (!dom_.name_is(content, t_)) return false;
    slot = std::uint64_t{content.index} + 1;
    return true;
  }
};

}  // namespace

namespace {

// plain_unit with a checker that may have seen the unit's ancestor chains.
bool plain_unit_with(PlainAtoms& plain, const Dom& dom, const ComparisonUnit& unit) {
  if (unit.is_word()) {
    // A word's atoms are its own list: read in place.
    const auto& atoms = unit.word().atoms;
    if (atoms.empty()) return true;
    if (atoms.size() == 1 && dom.name_is(atoms.front().content, W::p_pr())) return true;
    for (const auto& a : atoms)
      if (!plain(a)) return false;
    return true;
  }
  std::vector<const atoms::ComparisonUnitAtom*> list;
  unit.collect_atoms(list);
  if (list.empty()) return true;
  if (list.size() == 1 && dom.name_is(list.front()->content, W::p_pr())) return true;
  for (const auto* a : list)
    if (!plain(*a)) return false;
  return true;
}

}  // namespace

bool plain_unit(const Dom& dom, const ComparisonUnit& unit) {
  PlainAtoms plain(dom);
  return plain_unit_with(plain, dom, unit);
}

bool is_mark(const Dom& dom, const ComparisonUnit& unit) {
  return unit.is_word() && unit.word().atoms.size() == 1 && dom.name_is(unit.word().atoms.front().content, W::p_pr());
}

namespace {

// unit_text with each atom's text read by text(content), appended to out.
template <typename Text>
void unit_text_into(const Dom& dom, const ComparisonUnit& unit, Text&& text, std::string& out) {
  if (is_mark(dom, unit)) return;
  if (unit.is_word()) {
    // A word's atoms are its own list: read in place. Most atoms hold one
    // character of one byte.
    for (const auto& a : unit.word().atoms) {
      const std::string_view t(text(a.content));
      if (t.size() == 1) out.push_back(t[0]);
      else out += t;
    }
    return;
  }
  unit.try_for_each_atom([&](const atoms::ComparisonUnitAtom& a) {
    out += std::string_view(text(a.content));
    return atoms::Visit::Continue;
  });
}

template <typename Text>
std::string unit_text_by(const Dom& dom, const ComparisonUnit& unit, Text&& text) {
  std::string out;
  unit_text_into(dom, unit, text, out);
  return out;
}

// unit_text over the stream's remembered atom texts.
std::string stream_unit_text(const Stream& stream, const ComparisonUnit& unit) {
  return unit_text_by(stream.dom, unit, [&](NodeId c) { return stream.texts(stream.dom, c); });
}

}  // namespace

void raw_token_text(const Stream& stream, const ComparisonUnit& unit, std::string& out) {
  out.clear();
  unit_text_into(stream.dom, unit, [&](NodeId c) { return stream.texts(stream.dom, c); }, out);
}

std::string unit_text(const Dom& dom, const ComparisonUnit& unit) {
  return unit_text_by(dom, unit, [&](NodeId c) { return dom.value_str(c); });
}

void push_coalesced(std::vector<CorrelatedSequence>& list, CorrelatedSequence seq) {
  if (!list.empty() && list.back().status == seq.status) {
    CorrelatedSequence& last = list.back();
    if (seq.before) {
      if (!last.before) last.before.emplace();
      for (auto& u : *seq.before) last.before->push_back(std::move(u));
    }
    if (seq.after) {
      if (!last.after) last.after.emplace();
      for (auto& u : *seq.after) last.after->push_back(std::move(u));
    }
    return;
  }
  list.push_back(std::move(seq));
}

// ---- The stream ----

void Entry::too_many_sequences() { util::stop::fail("Internal error: more sequences than a stream entry numbers"); }

namespace {

bool text_has_letter_or_digit(std::string_view text) { return any_scalar(text, is_letter_or_digit); }

// The entries of the sequences; their plain flags are left unset.
void flatten_sequences(const std::vector<CorrelatedSequence>& sequences, std::vector<Entry>& out) {
  static const std::vector<ComparisonUnit> EMPTY;
  std::vector<const ComparisonUnit*> before, after;
  FlattenStack stack;
  // The stream's length is counted first, so that a long one is laid out
  // once, on huge pages, rather than copied as it grows.
  std::size_t total = 0;
  for (const CorrelatedSequence& seq : sequences) {
    const auto n_before = count_words(seq.before ? *seq.before : EMPTY, stack);
    const auto n_after = count_words(seq.after ? *seq.after : EMPTY, stack);
    if (seq.status == CorrelationStatus::Inserted && n_after)
      total += *n_after;
    else if (seq.status == CorrelationStatus::Deleted && n_before)
      total += *n_before;
    else if (seq.status == CorrelationStatus::Equal && n_before && n_after && *n_before == *n_after)
      total += *n_before;
    else
      total += 1;
  }
  util::pages::reserve_huge(out, out.size() + total);
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    const CorrelatedSequence& seq = sequences[s];
    before.clear();
    after.clear();
    const bool ok_before = flatten_words(seq.before ? *seq.before : EMPTY, before, stack);
    const bool ok_after = flatten_words(seq.after ? *seq.after : EMPTY, after, stack);
    if (seq.status == CorrelationStatus::Inserted && ok_after) {
      for (const auto* u : after) out.push_back({Item{Item::Kind::Inserted, nullptr, u}, s});
    } else if (seq.status == CorrelationStatus::Deleted && ok_before) {
      for (const auto* u : before) out.push_back({Item{Item::Kind::Deleted, u, nullptr}, s});
    } else if (seq.status == CorrelationStatus::Equal && ok_before && ok_after && before.size() == after.size()) {
      for (std::size_t i = 0; i < before.size(); ++i)
        out.push_back({Item{Item::Kind::Equal, before[i], after[i]}, s});
    } else {
      out.push_back({std::nullopt, s});
    }
  }
}

}  // namespace

Stream build_stream(const Dom& dom, const std::vector<CorrelatedSequence>& sequences,
                    const DuzAzizazuvSettings& settings) {
  Stream st{{}, {}, {}, {}, dom, settings, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  flatten_sequences(sequences, st.entries);

  // A side's open paragraph holds the entries of that side since the side
  // last closed one: an entry lies on the original side unless inserted, on
  // the modified side unless deleted, and a mark closes the paragraph it
  // ends. A paragraph of an unchanged pair keeps no entries, as no region
  // takes it; a kept paragraph's entries are read back from the stretch
  // since its side last closed, so only the counts are kept as the walk
  // goes. Each entry's paragraph is the one its side closes next, unless the
  // stream ends first: the marks say which (paragraph_of).
  Para open_a, open_b;
  std::size_t paragraphs_a = 0, paragraphs_b = 0;  // the sides' paragraphs so far
  std::size_t from_a = 0, from_b = 0;  // where each side's open paragraph starts
  std::size_t first_a = 0, first_b = 0;  // its first entry, once it holds one
  std::size_t count_a = 0, count_b = 0;  // the entries it holds so far
  const auto close = [&](Para& open, std::size_t& from, std::size_t first, std::size_t& count, Item::Kind other,
                         std::size_t mark, bool keep, std::vector<Para>& out, std::size_t& paragraphs) {
    open.mark = mark;
    if (keep && count != 0) {
      open.entries.resize(count);
      std::size_t* to = open.entries.data();
      for (std::size_t e = first; e < mark; ++e) {
        const Entry& x = st.entries[e];
        if (x.item && x.item->kind != other) *to++ = e;
      }
      if (to != open.entries.data() + count) util::stop::fail("Internal error: a paragraph's entries do not add up");
    }
    from = mark + 1;
    count = 0;
    out.push_back(std::move(open));
    ++paragraphs;
    open = Para{};
  };
  const xmllinq::XName& p_pr = W::p_pr();
  // A mark is a word of one atom whose content is a w:pPr (is_mark). Whether
  // a lone atom's content is one is remembered in direct-mapped slots: the
  // lone atoms are mostly blanks and marks, whose elements a story's
  // characters and paragraphs share.
  struct Lone {
    NodeId node{UINT32_MAX};
    bool mark = false;
  };
  std::array<Lone, 256> lone{};
  const auto mark_unit = [&](const ComparisonUnit& u) {
    if (!u.is_word() || u.word().atoms.size() != 1) return false;
    const NodeId content = u.word().atoms.front().content;
    Lone& slot = lone[content.index & (lone.size() - 1)];
    if (slot.node != content) {
      slot.node = content;
      slot.mark = dom.name_is(content, p_pr);
    }
    return slot.mark;
  };
  // Whether an equal word since the last equal mark holds a letter or digit
  // is asked only at an equal mark that closes a changed pair: the words
  // are read back from that mark's predecessor then, up to the first that
  // holds one.
  std::size_t equal_from = 0;
  const auto equal_letter_since = [&](std::size_t from, std::size_t mark) {
    for (std::size_t x = from; x < mark; ++x) {
      const Entry& y = st.entries[x];
      if (y.item && y.item->kind == Item::Kind::Equal &&
          text_has_letter_or_digit(stream_unit_text(st, *y.item->original)))
        return true;
    }
    return false;
  };
  bool a_flag = true, b_flag = true;
  for (std::size_t e = 0; e < st.entries.size(); ++e) {
    const Entry& entry = st.entries[e];
    if (!entry.item) {
      if (count_a != 0) open_a.unbroken = false;
      if (count_b != 0) open_b.unbroken = false;
      st.blocks.push_back(Block::barrier());
      continue;
    }
    const Item& item = *entry.item;
    switch (item.kind) {
      case Item::Kind::Deleted:
        a_flag = false;
        if (mark_unit(*item.original)) {
          st.blocks.push_back(Block::original_only(paragraphs_a));
          close(open_a, from_a, first_a, count_a, Item::Kind::Inserted, e, true, st.original, paragraphs_a);
        } else if (count_a++ == 0) {
          first_a = e;
        }
        break;
      case Item::Kind::Inserted:
        b_flag = false;
        if (mark_unit(*item.modified)) {
          st.blocks.push_back(Block::modified_only(paragraphs_b));
          close(open_b, from_b, first_b, count_b, Item::Kind::Deleted, e, true, st.modified, paragraphs_b);
        } else if (count_b++ == 0) {
          first_b = e;
        }
        break;
      case Item::Kind::Equal:
        if (mark_unit(*item.original)) {
          const std::size_t pa = paragraphs_a, pb = paragraphs_b;
          const bool unchanged = a_flag && b_flag;
          close(open_a, from_a, first_a, count_a, Item::Kind::Inserted, e, !unchanged, st.original, paragraphs_a);
          close(open_b, from_b, first_b, count_b, Item::Kind::Deleted, e, !unchanged, st.modified, paragraphs_b);
          if (unchanged || equal_letter_since(equal_from, e)) {
            st.blocks.push_back(Block::pair(unchanged, pa, pb));
          } else {
            st.blocks.push_back(Block::original_only(pa));
            st.blocks.push_back(Block::modified_only(pb));
          }
          a_flag = b_flag = true;
          equal_from = e + 1;
        } else {
          if (count_a++ == 0) first_a = e;
          if (count_b++ == 0) first_b = e;
        }
        break;
    }
  }
  if (count_a != 0 || count_b != 0) st.blocks.push_back(Block::barrier());

  // Only the paragraphs of changed blocks are ever offered to a region
  // (gap pairing keeps them in changed blocks), so only theirs are tested
  // for plain units, when a walk first asks.
  for (const Block& b : st.blocks) {
    if (!b.changed()) continue;
    if (b.kind != Block::Kind::ModifiedOnly) st.original[b.original].changed = true;
    if (b.kind != Block::Kind::OriginalOnly) st.modified[b.modified].changed = true;
  }
  st.original_plain.assign(st.original.size(), 0);
  st.modified_plain.assign(st.modified.size(), 0);
  st.entry_plain.assign(st.entries.size(), 0);
  return st;
}

std::size_t Stream::paragraph_of(bool original_side, std::size_t e) const {
  const std::vector<Para>& paras = original_side ? original : modified;
  const auto it = std::lower_bound(paras.begin(), paras.end(), e,
                                   [](const Para& para, std::size_t at) { return para.mark < at; });
  return it == paras.end() ? NONE : static_cast<std::size_t>(it - paras.begin());
}

bool Stream::plain(bool original_side, std::size_t p) const {
  const Para& para = (original_side ? original : modified).at(p);
  if (!para.unbroken) return false;
  if (!para.changed) return true;
  std::uint8_t& known = (original_side ? original_plain : modified_plain).at(p);
  if (known == 0) {
    // An entry is plain when its units on both sides are; the words of a
    // run share its chain, so one checker a side serves the paragraph.
    PlainAtoms check_a(dom), check_b(dom);
    const auto unit_plain = [&](std::size_t e) {
      std::uint8_t& seen = entry_plain.at(e);
      if (seen == 0) {
        const Item& item = *entries[e].item;
        seen = (!item.original || plain_unit_with(check_a, dom, *item.original)) &&
                       (!item.modified || plain_unit_with(check_b, dom, *item.modified))
                   ? 1
                   : 2;
      }
      return seen == 1;
    };
    const bool all = unit_plain(para.mark) && std::all_of(para.entries.begin(), para.entries.end(), unit_plain);
    known = all ? 1 : 2;
  }
  return known == 1;
}

// ---- Tokens ----

bool Tok::connective() const {
  if (!sep || text.empty()) return false;
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) return is_white(static_cast<unsigned char>(text[0]));
  return !any_scalar(text, [](char32_t c) { return !is_white(c); });
}

namespace {

// The token of a unit whose text is raw.
Tok token_of(const ComparisonUnit* unit, std::string raw, bool case_insensitive, bool conflate_spaces) {
  Tok t;
  t.unit = unit;
  const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The scalars are counted in place; only the first one is kept. ASCII
  // text is one scalar a byte and holds no no-break space.
  char32_t first = 0;
  if (ascii) {
    t.chars = static_cast<std::uint32_t>(raw.size());
    if (!raw.empty()) first = static_cast<unsigned char>(raw[0]);
  } else {
    visit_scalars(raw, [&](char32_t c) {
      if (t.chars++ == 0) first = c;
      return false;
    });
  }
  t.sep = t.chars == 1 && !is_letter_or_digit(first) &&
          !(first >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_ALPHABETIC));
  t.text = case_insensitive ? upper_full(raw) : std::move(raw);
  if (conflate_spaces && !ascii) replace_nbsp(t.text);
  return t;
}

}  // namespace

Tok token(const Dom& dom, const ComparisonUnit& unit, bool case_insensitive, bool conflate_spaces) {
  return token_of(&unit, unit_text(dom, unit), case_insensitive, conflate_spaces);
}

Tok token(const Stream& stream, const ComparisonUnit& unit) {
  return token_of(&unit, stream_unit_text(stream, unit), stream.settings.case_insensitive,
                  stream.settings.conflate_spaces);
}

Tok token_of_raw(const Stream& stream, std::string raw) {
  return token_of(nullptr, std::move(raw), stream.settings.case_insensitive, stream.settings.conflate_spaces);
}

const ComparisonUnit& unit_on(const std::vector<Entry>& entries, std::size_t index, bool original_side) {
  const Entry& e = entries.at(index);
  if (!e.item) util::stop::fail("Internal error: barrier inside a region");
  const ComparisonUnit* u = original_side ? e.item->original : e.item->modified;
  if (!u) util::stop::fail("Internal error: entry on the wrong side");
  return *u;
}

namespace {

// token(stream, unit) for a word whose atoms each hold one ASCII byte, read
// from the stream's content bytes: its raw text is those bytes, one scalar
// each, so it is a separator when it is one byte that is no letter or
// digit, and case-insensitivity upper-cases its letters a to z (nothing
// else of ASCII changes, and it holds no no-break space). Made into t,
// which holds a fresh token; false, t untouched, for any other unit.
bool byte_token(const Stream& stream, const ComparisonUnit& unit, Tok& t) {
  if (!unit.is_word()) return false;
  const auto& atoms = unit.word().atoms;
  char buf[64];
  if (atoms.size() > sizeof buf) return false;
  auto& bytes = stream.content_bytes;
  if (bytes.empty()) bytes.resize(1024);
  std::size_t len = 0;
  for (const auto& a : atoms) {
    Stream::ContentByte& b = bytes[a.content.index & (bytes.size() - 1)];
    if (b.node != a.content) {
      b.node = a.content;
      const bool mark = stream.dom.name_is(a.content, W::p_pr());
      const std::string_view t = stream.texts(stream.dom, a.content);
      b.byte = !mark && t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80 ? static_cast<unsigned char>(t[0]) : -1;
    }
    if (b.byte < 0) return false;
    buf[len++] = static_cast<char>(b.byte);
  }
  t.unit = &unit;
  t.chars = static_cast<std::uint32_t>(len);
  t.sep = len == 1 && !is_letter_or_digit(static_cast<unsigned char>(buf[0]));
  if (stream.settings.case_insensitive)
    for (std::size_t i = 0; i < len; ++i)
      if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
  // The fresh token's text is empty: appending to it is the cheaper copy.
  t.text.append(buf, len);
  return true;
}

}  // namespace

const std::vector<Tok>& paragraph_tokens(const Stream& stream, bool original, std::size_t p) {
  auto& cache = original ? stream.original_tokens : stream.modified_tokens;
  const auto& paras = original ? stream.original : stream.modified;
  if (cache.size() < paras.size()) cache.resize(paras.size());
  auto& slot = cache.at(p);
  if (!slot) {
    const auto& entries = paras.at(p).entries;
    slot.emplace();
    slot->reserve(entries.size());
    for (const std::size_t e : entries) {
      const ComparisonUnit& unit = unit_on(stream.entries, e, original);
      // Made in place where its atoms are bytes.
      Tok& t = slot->emplace_back();
      if (!byte_token(stream, unit, t)) t = token(stream, unit);
    }
  }
  return *slot;
}

std::pair<Tokens, Tokens> member_tokens(const Stream& stream, const Region& region) {
  std::pair<Tokens, Tokens> out;
  for (const std::size_t p : region.original) out.first.push_back(paragraph_tokens(stream, true, p));
  for (const std::size_t p : region.modified) out.second.push_back(paragraph_tokens(stream, false, p));
  return out;
}

// ---- The restream driver ----

namespace {

struct Splice {
  std::size_t first = 0;
  std::size_t end = 0;
  std::vector<CorrelatedSequence> sequences;
};

// Step 4: changed runs become gaps and are re-paired.
void pair_all_gaps(Stream& st) {
  const auto& blocks = st.blocks;
  const std::size_t n = blocks.size();
  std::vector<Block> out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (!blocks[i].changed()) {
      out.push_back(blocks[i++]);
      continue;
    }
    std::size_t j = i;
    while (j < n && blocks[j].changed()) ++j;
    bool copy = false;
    if (j < n && blocks[j].kind == Block::Kind::Barrier && j + 1 < n && blocks[j + 1].changed()) copy = true;
    if (i >= 2 && blocks[i - 1].kind == Block::Kind::Barrier && blocks[i - 2].changed()) copy = true;
    if (!copy) {
      std::vector<std::size_t> originals, modifieds;
      for (std::size_t k = i; k < j; ++k) {
        const Block& b = blocks[k];
        if (b.kind == Block::Kind::Barrier) util::stop::fail("Internal error: gaps hold changed paragraphs only");
        if (b.kind != Block::Kind::ModifiedOnly) originals.push_back(b.original);
        if (b.kind != Block::Kind::OriginalOnly) modifieds.push_back(b.modified);
      }
      if (!originals.empty() && !modifieds.empty()) {
        for (const Block& b : pair_gaps(st, originals, modifieds)) out.push_back(b);
        i = j;
        continue;
      }
    }
    for (std::size_t k = i; k < j; ++k) out.push_back(blocks[k]);
    i = j;
  }
  st.blocks = std::move(out);
  // Only gap pairing reads the numbered bag texts and their spare bags.
  st.bag_texts.reset();
}

class Driver {
 public:
  explicit Driver(Stream& st) : st_(st) {}

  std::vector<Splice> splices;
  std::vector<UnitPair> pairs;

  void walk() {
    const auto& blocks = st_.blocks;
    std::size_t i = 0;
    while (i < blocks.size()) {
      if (!blocks[i].changed()) {
        ++i;
        continue;
      }
      if (auto resume = candidate_one(i)) {
        i = *resume;
        continue;
      }
      if (auto resume = candidate_two(i)) {
        i = *resume;
        continue;
      }
      ++i;
    }
  }

 private:
  Stream& st_;
  std::size_t last_end_ = 0;

  // Whether each modified mark the rendering closes with an original one
  // ends a section as that one does: paired, a mark of which only one ends
  // a section would give one reading the other's section break.
  bool closes_sections_alike(const Rendering& rendering) const {
    return std::all_of(rendering.marks.begin(), rendering.marks.end(), [&](const auto& marks) {
      return !marks.second || lcs::marks_end_sections_alike(st_.dom, *marks.second, *marks.first);
    });
  }

  bool plain_pair(const Block& b) const {
    return b.kind == Block::Kind::Pair && !b.unchanged && st_.plain(true, b.original) && st_.plain(false, b.modified);
  }
  bool plain_one_sided(const Block& b) const {
    if (b.kind == Block::Kind::OriginalOnly) return st_.plain(true, b.original);
    if (b.kind == Block::Kind::ModifiedOnly) return st_.plain(false, b.modified);
    return false;
  }

  std::optional<std::size_t> candidate_one(std::size_t i) {
    const auto& blocks = st_.blocks;
    const std::size_t nb = blocks.size();
    std::size_t k = 0;
    while (i + k < nb && k < REGION_BLOCK_CAP && plain_pair(blocks[i + k])) ++k;
    if (k == 0) return std::nullopt;
    Region head;
    for (std::size_t x = 0; x < k; ++x) {
      head.anchors.emplace_back(x, x);
      head.original.push_back(blocks[i + x].original);
      head.modified.push_back(blocks[i + x].modified);
    }
    const std::size_t head_end = i + k;
    bool tail_ok = head_end < nb;
    for (std::size_t x = head_end; x < nb && tail_ok; ++x) tail_ok = plain_one_sided(blocks[x]);
    if (tail_ok) {
      Region r = head;
      for (std::size_t x = head_end; x < nb; ++x) {
        const Block& b = blocks[x];
        if (!b.one_sided()) util::stop::fail("Internal error: tail holds one-sided blocks only");
        if (b.kind == Block::Kind::OriginalOnly) r.original.push_back(b.original);
        else r.modified.push_back(b.modified);
      }
      r.reaches_end = true;
      if (const auto segs = segment(st_, r)) return accept(r, *segs) ? std::optional<std::size_t>(nb) : std::nullopt;
    }
    if (k < 2) return std::nullopt;
    head.reaches_end = head_end == nb;
    const auto segs = segment(st_, head);
    if (!segs) return std::nullopt;
    return accept(head, *segs) ? std::optional<std::size_t>(head_end) : std::nullopt;
  }

  std::optional<std::size_t> candidate_two(std::size_t i) {
    const auto& blocks = st_.blocks;
    const std::size_t nb = blocks.size();
    // A stretch right after a one-sided block is refused before any of its
    // paragraphs is tested.
    if (i > 0 && blocks[i - 1].one_sided()) return std::nullopt;
    Region r;
    std::size_t s = i;
    for (; s < nb && s - i < REGION_BLOCK_CAP; ++s) {
      const Block& b = blocks[s];
      if (plain_pair(b)) {
        r.anchors.emplace_back(r.original.size(), r.modified.size());
        r.original.push_back(b.original);
        r.modified.push_back(b.modified);
      } else if (b.kind == Block::Kind::OriginalOnly && st_.plain(true, b.original)) {
        r.original.push_back(b.original);
      } else if (b.kind == Block::Kind::ModifiedOnly && st_.plain(false, b.modified)) {
        r.modified.push_back(b.modified);
      } else {
        break;
      }
    }
    if (s == i || r.original.empty() || r.modified.empty()) return std::nullopt;
    if (s < nb && blocks[s].one_sided()) return std::nullopt;
    r.reaches_end = s == nb;
    if (r.anchors.empty()) {
      if (r.original.size() + r.modified.size() < 3 || r.original.size() > 8 || r.modified.size() > 8) return std::nullopt;
    } else if (!r.reaches_end) {
      if (r.original.size() <= r.anchors.size()) return std::nullopt;
    } else {
      const auto [la, lb] = r.anchors.back();
      bool one_sided_before = false;
      for (std::size_t c = 0; c < la && !one_sided_before; ++c)
        one_sided_before = std::none_of(r.anchors.begin(), r.anchors.end(), [&](const auto& a) { return a.first == c; });
      for (std::size_t c = 0; c < lb && !one_sided_before; ++c)
        one_sided_before = std::none_of(r.anchors.begin(), r.anchors.end(), [&](const auto& a) { return a.second == c; });
      if (!one_sided_before) return std::nullopt;
    }
    const auto segs = segment(st_, r);
    if (!segs) return std::nullopt;
    return accept(r, *segs) ? std::optional<std::size_t>(s) : std::nullopt;
  }

  // Step 6: the entry range must hold the region's paragraphs only.
  // segs: the region's segmentation, as the candidate made it.
  bool accept(const Region& r, const std::vector<Segment>& segs) {
    std::size_t lo = NONE, hi = 0;
    for (const std::size_t p : r.original) {
      const Para& para = st_.original[p];
      lo = std::min(lo, para.entries.empty() ? para.mark : para.entries.front());
      hi = std::max(hi, para.mark);
    }
    for (const std::size_t p : r.modified) {
      const Para& para = st_.modified[p];
      lo = std::min(lo, para.entries.empty() ? para.mark : para.entries.front());
      hi = std::max(hi, para.mark);
    }
    if (lo == NONE || lo > hi) return false;
    // The region's paragraphs of each side, sorted, are searched by halves,
    // the paragraph last found in them not again: an entry mostly lies in
    // the paragraphs of the entry before it. NONE, no paragraph, is none of
    // them.
    std::vector<std::size_t> os(r.original), ms(r.modified);
    std::sort(os.begin(), os.end());
    std::sort(ms.begin(), ms.end());
    std::size_t in_a = NONE, in_b = NONE;
    const auto holds = [](const std::vector<std::size_t>& ps, std::size_t p, std::size_t& last) {
      if (p == last) return p != NONE;
      if (!std::binary_search(ps.begin(), ps.end(), p)) return false;
      last = p;
      return true;
    };
    // Each side's paragraph of the entries, found once for the first and
    // then stepped along the side's marks as the entries go.
    std::size_t pa = st_.paragraph_of(true, lo), pb = st_.paragraph_of(false, lo);
    const auto step = [](const std::vector<Para>& paras, std::size_t& p, std::size_t e) {
      while (p < paras.size() && paras[p].mark < e) ++p;
      return p < paras.size() ? p : NONE;
    };
    for (std::size_t e = lo; e <= hi; ++e) {
      const Entry& entry = st_.entries[e];
      if (!entry.item) return false;
      const auto kind = entry.item->kind;
      if (kind != Item::Kind::Inserted && !holds(os, step(st_.original, pa, e), in_a)) return false;
      if (kind != Item::Kind::Deleted && !holds(ms, step(st_.modified, pb, e), in_b)) return false;
    }
    if (lo < last_end_) return false;
    // The renderings are compared and tested before the winner's units are
    // copied into sequences.
    auto result = render_plan(st_, r, segs);
    if (result && !closes_sections_alike(*result)) result.reset();
    if (!r.anchors.empty() && r.original.size() > r.modified.size()) {
      Region loose = r;
      loose.anchors.clear();
      std::optional<Rendering> second;
      if (const auto loose_segs = segment(st_, loose)) second = render_plan(st_, loose, *loose_segs);
      if (second && !closes_sections_alike(*second)) second.reset();
      if (second && (!result || equal_original_atoms(*second) > equal_original_atoms(*result))) result = std::move(second);
    }
    if (!result) return false;
    std::vector<EqualPair> equal;
    equal_pairs(*result, equal);
    // A rendering that pairs exactly what the matching paired gains nothing;
    // the region then stays as the matching made it.
    std::vector<EqualPair> before;
    for (std::size_t e = lo; e <= hi; ++e)
      if (st_.entries[e].item->kind == Item::Kind::Equal) before.emplace_back(st_.entries[e].item->original, st_.entries[e].item->modified);
    // Lists of different lengths differ in any order, and equal lists are
    // equal sorted: only others are sorted to be compared.
    if (before.size() == equal.size() && before != equal) {
      std::sort(before.begin(), before.end());
      std::sort(equal.begin(), equal.end());
    }
    if (before == equal) return false;
    // Nor does one that keeps no more of the original's text than the
    // matching kept: it only moves the equal words to other paragraphs, as
    // a deleted paragraph read as the tail of one and the head of the next.
    std::size_t kept = 0;
    for (std::size_t e = lo; e <= hi; ++e) {
      const Item& item = *st_.entries[e].item;
      if (item.kind != Item::Kind::Equal) continue;
      if (item.original->is_word()) {
        kept += item.original->word().atoms.size();
      } else {
        ComparisonUnit copy = *item.original;
        kept += copy.descendant_content_atoms_count();
      }
    }
    if (equal_original_atoms(*result) <= kept) return false;
    auto made = materialize(*result);
    splices.push_back({lo, hi + 1, std::move(made.first)});
    for (auto& p : made.second) pairs.push_back(std::move(p));
    last_end_ = hi + 1;
    return true;
  }
};

// Step 7: the accepted regions replace their entries; the touched sequences
// around them are rebuilt from one-unit pieces. Untouched sequences are
// moved over: only their own entries point into them, and those are passed.
std::vector<CorrelatedSequence> splice(const Stream& st, std::vector<CorrelatedSequence>& input,
                                       std::vector<Splice>& splices) {
  std::unordered_set<std::size_t> touched;
  for (const Splice& s : splices) {
    touched.insert(st.entries[s.first].seq());
    touched.insert(st.entries[s.end - 1].seq());
  }
  std::vector<CorrelatedSequence> out;
  std::size_t next = 0;
  std::size_t e = 0;
  const std::size_t n = st.entries.size();
  while (e < n) {
    if (next < splices.size() && e == splices[next].first) {
      for (auto& seq : splices[next].sequences) out.push_back(std::move(seq));
      e = splices[next].end;
      ++next;
      continue;
    }
    const Entry& entry = st.entries[e];
    if (!touched.contains(entry.seq())) {
      out.push_back(std::move(input[entry.seq()]));
      const std::size_t seq = entry.seq();
      while (e < n && st.entries[e].seq() == seq) ++e;
      continue;
    }
    if (!entry.item) {
      out.push_back(input[entry.seq()]);
      ++e;
      continue;
    }
    const Item& item = *entry.item;
    CorrelatedSequence piece;
    if (item.kind == Item::Kind::Deleted) {
      piece.status = CorrelationStatus::Deleted;
      piece.before.emplace(1, *item.original);
    } else if (item.kind == Item::Kind::Inserted) {
      piece.status = CorrelationStatus::Inserted;
      piece.after.emplace(1, *item.modified);
    } else {
      piece.status = CorrelationStatus::Equal;
      piece.before.emplace(1, *item.original);
      piece.after.emplace(1, *item.modified);
    }
    push_coalesced(out, std::move(piece));
    ++e;
  }
  return out;
}

}  // namespace

std::vector<UnitPair> restream(Dom& dom, std::vector<CorrelatedSequence>& sequences,
                               const DuzAzizazuvSettings& settings) {
  Stream st = build_stream(dom, sequences, settings);
  pair_all_gaps(st);
  Driver driver(st);
  driver.walk();
  if (driver.splices.empty()) return {};
  auto spliced = splice(st, sequences, driver.splices);
  sequences = std::move(spliced);
  return std::move(driver.pairs);
}

// ---- Unid resync ----

std::optional<NodeId> paragraph_of_unit(const Dom& dom, const ComparisonUnit& unit) {
  const atoms::ComparisonUnitAtom* first = unit.first_atom();
  if (!first || !first->ancestors()) return std::nullopt;
  const auto& chain = *first->ancestors();
  for (std::size_t i = chain.size(); i-- > 0;)
    if (dom.name_is(chain[i], W::p())) return chain[i];
  return std::nullopt;
}

void resync_paragraph_unids(Dom& dom, const std::vector<UnitPair>& pairs) {
  for (const auto& [u, o] : pairs) {
    const auto p = paragraph_of_unit(dom, u);
    if (!p || !dom.attribute(*p, namespaces::PT::unid())) continue;
    const auto q = o ? paragraph_of_unit(dom, *o) : std::nullopt;
    if (!q) {
      dom.set_attribute_value(*p, namespaces::PT::unid(), unid::next_unid());
      continue;
    }
    const auto v = dom.attribute(*q, namespaces::PT::unid());
    if (!v) continue;
    const std::string value(*v);
    dom.set_attribute_value(*p, namespaces::PT::unid(), value);
  }
}

}  // namespace comparer::cross_para
