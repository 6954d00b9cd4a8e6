// Unit predicates and list helpers of the matching engine: text tokens,
// numbering, group contents, word rehashing and the story-final groups.
#include "comparer/lcs/lcs_internal.h"

#include "util/sha1.h"

namespace comparer::lcs {

using namespace detail;

// ---- Unit predicates and list helpers ----

bool unit_has_text_token(const Dom& dom, const ComparisonUnit& unit) {
  // A stopped walk means a letter or digit was found, hence the negation. An atom is scanned to
  // its end even after a hit; stopping applies between atoms.
  return !unit.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    if (!is_text_atom(dom, a)) return atoms::Visit::Continue;
    bool found = false;
    for_each_char(dom.value_str(a.content).view(), [&](char32_t c) { found = found || is_alphanumeric(c); });
    return found ? atoms::Visit::Stop : atoms::Visit::Continue;
  });
}

// Counts runs of alphanumeric characters over the whole unit. The in_token state lives outside the
// atom walk, so a word split over two text atoms, "ab" then "cd", counts once.
std::size_t unit_text_token_count(const Dom& dom, const ComparisonUnit& unit) {
  // Without an active cache, or with one opened for another document, the key stays empty and the
  // count is neither looked up nor stored.
  const auto key = active_cache && active_cache->dom == &dom ? unit_key(unit) : std::nullopt;
  if (key) {
    if (const auto it = active_cache->token_count.find(*key); it != active_cache->token_count.end()) return it->second;
  }
  std::size_t count = 0;
  bool in_token = false;
  for_each_unit_atom(unit, [&](const ComparisonUnitAtom& a) {
    // Leaves in_token as it was: a non-text atom between "ab" and "cd" does not split the token,
    // while a space or punctuation in the text does.
    if (!is_text_atom(dom, a)) return;
    for_each_char(dom.value_str(a.content).view(), [&](char32_t c) {
      const bool an = is_alphanumeric(c);
      if (an && !in_token) ++count;
      in_token = an;
    });
  });
  if (key) active_cache->token_count.emplace(*key, count);
  return count;
}

// True when each unit has at most 12 tokens; a single unit with 13 rules the whole list out. An
// empty list is not a short list.
bool short_item_list_groups(const Dom& dom, UnitSpan units) {
  if (units.empty()) return false;
  for (const auto& u : units)
    if (unit_text_token_count(dom, u) >= 13) return false;
  return true;
}

namespace {
// The outermost w:p enclosing the first atom that has one.
std::optional<NodeId> unit_paragraph(const Dom& dom, const ComparisonUnit& unit) {
  std::optional<NodeId> found;
  // Atoms without ancestors, or with no w:p among them, are passed over, so the first atom need
  // not be the one that answers.
  unit.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    if (!a.ancestors()) return atoms::Visit::Continue;
    for (const auto id : *a.ancestors()) {
      if (is_w(dom, id, "p")) {
        found = id;
        return atoms::Visit::Stop;
      }
    }
    return atoms::Visit::Continue;
  });
  return found;
}

// Only a w:numPr written directly in the paragraph's own properties is found; numbering that comes
// from a style is not looked up here.
std::optional<NodeId> para_num_pr(const Dom& dom, const ComparisonUnit& unit) {
  const auto p = unit_paragraph(dom, unit);
  if (!p) return std::nullopt;
  const auto ppr = dom.element(*p, W::p_pr());
  if (!ppr) return std::nullopt;
  return dom.element(*ppr, W::num_pr());
}
}  // namespace

// An empty result covers both a paragraph without numbering and a w:ilvl without a value. Use
// unit_para_has_numpr to tell whether numbering is there at all.
std::optional<std::uint32_t> unit_para_ilvl(const Dom& dom, const ComparisonUnit& unit) {
  const auto num = para_num_pr(dom, unit);
  if (!num) return std::nullopt;
  const auto ilvl = dom.element(*num, W::name("ilvl"));
  // Numbering that names no level counts as level 0, which keeps it distinct from a paragraph with
  // no numbering.
  if (!ilvl) return 0;
  const auto val = dom.attribute(*ilvl, W::val());
  if (!val) return std::nullopt;
  return parse_u32(*val);
}

bool unit_para_has_numpr(const Dom& dom, const ComparisonUnit& unit) { return para_num_pr(dom, unit).has_value(); }

// Empty when no unit holds an atom, so callers can tell "nothing there" from "the last atom is not
// a paragraph mark".
std::optional<bool> last_atom_overall_is_ppr(const Dom& dom, UnitSpan units) {
  // The last unit holding an atom answers: the list is read from its end.
  for (auto it = units.rbegin(); it != units.rend(); ++it)
    if (const auto* a = it->last_atom()) return atom_is_ppr(dom, *a);
  return std::nullopt;
}

// A unit that is not a group gives an empty list here, whereas source_group_contents returns the
// unit itself. Choosing the wrong one loses top-level words or keeps them unexpectedly.
Units group_contents(const ComparisonUnit& unit) { return unit.is_group() ? unit.group().contents : Units{}; }

Units group_contents(UnitSpan units) {
  Units out;
  for (const auto& u : units)
    if (u.is_group()) out.insert(out.end(), u.group().contents.begin(), u.group().contents.end());
  return out;
}

Units source_group_contents(const ComparisonUnit& unit) {
  return unit.is_group() ? unit.group().contents : Units{unit};
}

// Opens one level only: groups nested inside a group come out as units, and the order of the
// source is kept.
Units source_group_contents(UnitSpan units) {
  Units out;
  for (const auto& u : units) {
    if (u.is_group())
      out.insert(out.end(), u.group().contents.begin(), u.group().contents.end());
    else
      out.push_back(u);
  }
  return out;
}

namespace {
// Words of one text share one digest, computed the first time the text is
// met: inside a unit cache scope over the document, the first time in the
// scope.
class TextRehash {
 public:
  // Both choices are objects of one type, so seen_ refers to the chosen one rather than to a copy.
  // Digests added here therefore stay in the cache for later calls; with own_ they last only as
  // long as this object.
  explicit TextRehash(const Dom& dom)
      : dom_(dom), seen_(active_cache && active_cache->dom == &dom ? active_cache->rehashed : own_) {}
  void operator()(Units& units) {
    for (auto& u : units) {
      if (!u.is_word()) continue;
      auto text = unit_text(dom_, u);
      // Words without text keep the hash they have. Hashing the empty text would make all of them
      // equal to one another.
      if (text.empty()) continue;
      auto& w = u.word();
      // The number given to a text is also its index in seen_.hashes, so a fresh text must add
      // exactly one entry there, or later lookups would return another text's digest.
      const auto [number, fresh] = seen_.texts.add(text, atoms::fnv1a64(text));
      if (fresh) {
        w.set_hash(util::sha1::sha1_hex_bytes(text));
        seen_.hashes.emplace_back(w.hash, w.hash_fnv64());
      } else {
        w.hash = seen_.hashes[number].first;
      }
    }
  }

 private:
  using Seen = decltype(UnitCache::rehashed);
  const Dom& dom_;
  Seen own_;
  Seen& seen_;
};
}  // namespace

void rehash_words_by_text_content(const Dom& dom, Units& units) {
  TextRehash rehash(dom);
  rehash(units);
}

// Both lists go through one TextRehash, so a text met in a is not digested again for b, even
// without a cache scope.
void rehash_words_by_text_content(const Dom& dom, Units& a, Units& b) {
  TextRehash rehash(dom);
  rehash(a);
  rehash(b);
}

namespace {
// Accepts a word that ends in a mark or a whole Paragraph group, and in either case closing must
// agree.
bool is_closing_unit(const Dom& dom, const ComparisonUnit& u) {
  return ((u.is_word() && last_atom_is_mark(dom, u)) || is_group_of(u, ComparisonUnitGroupType::Paragraph)) &&
         closing(dom, u);
}
}  // namespace

// Takes the closing units off the end of both sides and returns them as a left and right pair. The
// run counts select the case: several against one, one against several, or several against several
// with unequal counts. Every check comes before the first move, so an empty result leaves both
// lists untouched.
std::optional<std::pair<Units, Units>> peel_story_final_groups(const Dom& dom, std::vector<LabelledRun>& left,
                                                               std::vector<LabelledRun>& right) {
  if (left.empty() || right.empty()) return std::nullopt;
  auto lone_closing = [&](const ComparisonUnit& u) { return is_closing_unit(dom, u) && is_lone_mark_word(dom, u); };
  if (right.size() == 1 && left.size() >= 2) {
    auto& r = right[0].units;
    if (r.size() < 2) return std::nullopt;
    // The single right run may hold just one lone mark word, and the next check requires it to be
    // the last unit.
    if (std::count_if(r.begin(), r.end(), [&](const auto& u) { return is_lone_mark_word(dom, u); }) != 1)
      return std::nullopt;
    if (!lone_closing(r.back())) return std::nullopt;
    auto& l = left.back().units;
    if (l.empty() || !lone_closing(l.back())) return std::nullopt;
    Units lw{std::move(l.back())};
    l.pop_back();
    // An emptied left run is removed so that no run without units remains. The right run had at
    // least two units and cannot become empty.
    if (l.empty()) left.pop_back();
    Units rw{std::move(r.back())};
    r.pop_back();
    return std::pair{std::move(lw), std::move(rw)};
  }
  if (left.size() == 1 && right.size() >= 2) {
    auto& rl = right.back().units;
    // Stricter than the case above: the last right run must consist of the closing mark alone,
    // because the whole run is removed.
    if (rl.size() != 1 || !lone_closing(rl[0])) return std::nullopt;
    auto& l = left[0].units;
    if (l.size() < 2 || !lone_closing(l.back())) return std::nullopt;
    // An earlier right run with the left run's label prevents the peel: left A against right B, C
    // goes on, left A against right A, C does not.
    for (std::size_t k = 0; k + 1 < right.size(); ++k)
      if (right[k].label == left[0].label) return std::nullopt;
    Units lw{std::move(l.back())};
    l.pop_back();
    Units rw = std::move(rl);
    right.pop_back();
    return std::pair{std::move(lw), std::move(rw)};
  }
  if (left.size() >= 2 && right.size() >= 2 && left.size() != right.size()) {
    auto& l = left.back();
    auto& r = right.back();
    if (l.label != r.label || l.units.empty() || r.units.empty()) return std::nullopt;
    if (!is_closing_unit(dom, l.units.back()) || !is_closing_unit(dom, r.units.back())) return std::nullopt;
    auto all_textless = [&](const Units& us) {
      return std::all_of(us.begin(), us.end(), [&](const auto& u) { return unit_is_textless(dom, u); });
    };
    // Whole runs are taken here, so at least one of the two must have no text. Run counts of 3 and
    // 2 become 2 and 1.
    if (!all_textless(l.units) && !all_textless(r.units)) return std::nullopt;
    Units lu = std::move(l.units);
    Units ru = std::move(r.units);
    left.pop_back();
    right.pop_back();
    return std::pair{std::move(lu), std::move(ru)};
  }
  return std::nullopt;
}

}  // namespace comparer::lcs
