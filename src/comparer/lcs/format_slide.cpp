// The formatting tie-break of the matching engine: a lone deleted or
// inserted run slid along the equal units beside it, so that where equal
// text can be paired more than one way the pairs keep their formatting.
#include "comparer/lcs/lcs_internal.h"

#include "comparer/lcs/formatchg.h"
#include "unid.h"

namespace comparer::lcs {

using namespace detail;

namespace {

// Whether two units of equal text are formatted alike, atom by atom, so
// that pairing them gives no format change.
class AlikeTest {
 public:
  explicit AlikeTest(Dom& dom) : dom_(dom) {}

  bool operator()(const ComparisonUnit& x, const ComparisonUnit& y) {
    if (!formats_) formats_.emplace(dom_);
    xs_.clear();
    ys_.clear();
    x.collect_atoms(xs_);
    y.collect_atoms(ys_);
    if (xs_.size() != ys_.size()) return false;
    for (std::size_t k = 0; k < xs_.size(); ++k)
      if (!formats_->same_atoms(*xs_[k], *ys_[k])) return false;
    return true;
  }

 private:
  Dom& dom_;
  std::optional<formatchg::FormatTest> formats_;
  std::vector<const ComparisonUnitAtom*> xs_, ys_;
};

bool is_change(CorrelationStatus s) { return s == CorrelationStatus::Deleted || s == CorrelationStatus::Inserted; }

// An Equal piece whose two sides pair unit by unit.
bool pairs_up(const CorrelatedSequence& s) {
  return s.status == CorrelationStatus::Equal && s.before && s.after && !s.before->empty() &&
         s.before->size() == s.after->size();
}

Units& moving_side(CorrelatedSequence& s, bool deleted) { return *(deleted ? s.before : s.after); }
Units& still_side(CorrelatedSequence& s, bool deleted) { return *(deleted ? s.after : s.before); }

CorrelatedSequence equal_of(Units moving, Units still, bool deleted) {
  return deleted ? make_seq(std::move(moving), std::move(still), CorrelationStatus::Equal)
                 : make_seq(std::move(still), std::move(moving), CorrelationStatus::Equal);
}

// Moves the units of from to the end of to.
void move_append(Units& to, Units& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

// The Equal pieces beside a run, read outward from it: pairs by distance
// from the run (1 for the nearest), the pieces taken in as far as they are
// read.
class Stretch {
 public:
  // Sliding left: the pieces of out that end before the run, the last one
  // nearest. Sliding right: those of list from start on, the first nearest.
  Stretch(Sequences& pieces, std::size_t nearest, bool left, bool deleted)
      : pieces_(pieces), nearest_(nearest), left_(left), deleted_(deleted) {}

  // Whether a pair stands at distance d (read in order 1, 2, ...).
  bool has(std::size_t d) {
    while (d > reach_) {
      if (left_ ? taken_ > nearest_ : nearest_ + taken_ >= pieces_.size()) return false;
      CorrelatedSequence& p = pieces_[left_ ? nearest_ - taken_ : nearest_ + taken_];
      if (!pairs_up(p)) return false;
      starts_.push_back(reach_);
      reach_ += p.before->size();
      ++taken_;
    }
    return true;
  }
  const ComparisonUnit& moving(std::size_t d) { return unit(d, true); }
  const ComparisonUnit& still(std::size_t d) { return unit(d, false); }
  // How many pieces hold the pairs up to distance d.
  std::size_t pieces_to(std::size_t d) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), d - 1) - starts_.begin());
  }

 private:
  const ComparisonUnit& unit(std::size_t d, bool moving_side_unit) {
    const std::size_t k = pieces_to(d) - 1;
    CorrelatedSequence& p = pieces_[left_ ? nearest_ - k : nearest_ + k];
    const Units& units = moving_side_unit ? moving_side(p, deleted_) : still_side(p, deleted_);
    const std::size_t within = d - 1 - starts_[k];
    return units[left_ ? units.size() - 1 - within : within];
  }
  Sequences& pieces_;
  std::size_t nearest_;
  bool left_, deleted_;
  std::size_t taken_ = 0, reach_ = 0;
  std::vector<std::size_t> starts_;
};

// The slide of a run into the Equal pieces beside it, by the number of
// steps that gains the most pairs formatted alike (the fewest on a tie),
// and how many pieces it crosses into; no steps when no slide gains.
std::pair<std::size_t, std::size_t> best_slide(const CorrelatedSequence& change, Stretch& stretch, bool left,
                                               AlikeTest& alike) {
  const bool deleted = change.status == CorrelationStatus::Deleted;
  const Units& run = *(deleted ? change.before : change.after);
  const std::size_t m = run.size();
  std::size_t best = 0;
  std::ptrdiff_t gain = 0, best_gain = 0;
  for (std::size_t t = 1; stretch.has(t); ++t) {
    // Step t: the unit leaving the run's far end equals the unit it takes
    // in at the near end, and the still side's unit there changes partner.
    const ComparisonUnit& near = stretch.moving(t);
    const ComparisonUnit& far = t <= m ? run[left ? m - t : t - 1] : stretch.moving(t - m);
    if (fnv128_of(near) != fnv128_of(far)) break;
    const ComparisonUnit& partner = stretch.still(t);
    gain += static_cast<std::ptrdiff_t>(alike(far, partner)) - static_cast<std::ptrdiff_t>(alike(near, partner));
    if (gain > best_gain) {
      best_gain = gain;
      best = t;
    }
  }
  return {best, best ? stretch.pieces_to(best) : 0};
}

// The Equal pieces from first to last (in document order) made one, held in
// the last; the others are left empty.
void join_equal_pieces(Sequences& list, std::size_t first, std::size_t last) {
  if (first == last) return;
  Units before, after;
  for (std::size_t k = first; k <= last; ++k) {
    move_append(before, *list[k].before);
    move_append(after, *list[k].after);
  }
  *list[last].before = std::move(before);
  *list[last].after = std::move(after);
}

// The element a group unit stands for: the outermost ancestor of its first
// atom named as its type; none for a word.
std::optional<NodeId> group_element(const Dom& dom, const ComparisonUnit& u) {
  if (!u.is_group()) return std::nullopt;
  const ComparisonUnitAtom* first = u.first_atom();
  if (!first || !first->ancestors()) return std::nullopt;
  const std::string_view name = element_local_name(u.group().group_type);
  for (const NodeId e : *first->ancestors())
    if (dom.name_ref(e).namespace_uri() == W::URI && dom.name_ref(e).local() == name) return e;
  return std::nullopt;
}

// The identities of the still side's group units.
std::vector<std::string> identities(const Dom& dom, std::span<const ComparisonUnit> still) {
  std::vector<std::string> out;
  for (const ComparisonUnit& u : still)
    if (const auto e = group_element(dom, u))
      if (const auto v = dom.attribute(*e, namespaces::PT::unid())) out.emplace_back(*v);
  return out;
}

// An inserted run's units were paired before the slide with the original's
// units they now leave, and took their identities then (set_after_unids).
// A unit keeping such an identity would be rebuilt as one element with the
// modified unit that pairs with that original unit now: it gets a new one.
void unpair_identities(Dom& dom, std::span<const ComparisonUnit> run, const std::vector<std::string>& taken) {
  if (taken.empty()) return;
  for (const ComparisonUnit& u : run) {
    const auto e = group_element(dom, u);
    if (!e) continue;
    const auto v = dom.attribute(*e, namespaces::PT::unid());
    if (v && std::find(taken.begin(), taken.end(), *v) != taken.end())
      dom.set_attribute_value(*e, namespaces::PT::unid(), unid::next_unid());
  }
}

// The pieces a slide of s steps makes of a run and the Equal piece beside
// it, in order: the Equal piece's part before the run (left out when
// empty), the run, and the part after it (likewise).
Sequences slide(Dom& dom, CorrelatedSequence& change, CorrelatedSequence& equal, bool left, std::size_t s) {
  const bool deleted = change.status == CorrelationStatus::Deleted;
  Units& em = moving_side(equal, deleted);
  Units& es = still_side(equal, deleted);
  Units& run = moving_side(change, deleted);
  const std::size_t n = em.size(), m = run.size();
  const std::vector<std::string> still_identities = deleted ? std::vector<std::string>() : identities(dom, es);
  // The moving side and the run as one list, in document order.
  Units c;
  c.reserve(n + m);
  move_append(c, left ? em : run);
  move_append(c, left ? run : em);
  Sequences pieces;
  // Units [from, to) of c, paired with [still_from, ...) of the still side.
  auto add_equal = [&](std::size_t from, std::size_t to, std::size_t still_from) {
    if (from == to) return;
    pieces.push_back(equal_of(take(MutSpan(c).subspan(from, to - from)),
                              take(MutSpan(es).subspan(still_from, to - from)), deleted));
  };
  auto add_run = [&](std::size_t from) {
    Units units = take(MutSpan(c).subspan(from, m));
    if (!deleted) unpair_identities(dom, units, still_identities);
    pieces.push_back(deleted ? make_seq(std::move(units), std::nullopt, CorrelationStatus::Deleted)
                             : make_seq(std::nullopt, std::move(units), CorrelationStatus::Inserted));
  };
  if (left) {
    add_equal(0, n - s, 0);
    add_run(n - s);
    add_equal(n + m - s, n + m, n - s);
  } else {
    add_equal(0, s, 0);
    add_run(s);
    add_equal(s + m, n + m, s);
  }
  return pieces;
}

// A Deleted piece with units and no modified side, or the reverse.
bool lone_side(const CorrelatedSequence& s) {
  if (!is_change(s.status)) return false;
  const bool deleted = s.status == CorrelationStatus::Deleted;
  const auto& units = deleted ? s.before : s.after;
  const auto& other = deleted ? s.after : s.before;
  return units && !units->empty() && (!other || other->empty());
}

}  // namespace

void slide_changes_to_alike_formatting(Dom& dom, Sequences& list) {
  AlikeTest alike(dom);
  // The list is rebuilt in one pass: a run slid left reshapes the last
  // piece written, one slid right the piece that comes next.
  Sequences out;
  out.reserve(list.size() + 2);
  for (std::size_t k = 0; k < list.size(); ++k) {
    CorrelatedSequence& cur = list[k];
    // An Equal piece a slide emptied.
    if (cur.status == CorrelationStatus::Equal && cur.before && cur.before->empty() && cur.after && cur.after->empty())
      continue;
    CorrelatedSequence* next = k + 1 < list.size() ? &list[k + 1] : nullptr;
    // Only a lone run moves: one beside another change stays where it reads
    // as a replacement.
    if (!lone_side(cur) || (!out.empty() && is_change(out.back().status)) || (next && is_change(next->status))) {
      out.push_back(std::move(cur));
      continue;
    }
    const bool deleted = cur.status == CorrelationStatus::Deleted;
    if (!out.empty()) {
      Stretch before(out, out.size() - 1, true, deleted);
      if (const auto [s, q] = best_slide(cur, before, true, alike); s) {
        join_equal_pieces(out, out.size() - q, out.size() - 1);
        CorrelatedSequence equal = std::move(out.back());
        out.pop_back();
        // The pieces the join emptied.
        out.resize(out.size() - (q - 1));
        append(out, slide(dom, cur, equal, true, s));
        continue;
      }
    }
    if (next) {
      Stretch after(list, k + 1, false, deleted);
      if (const auto [s, q] = best_slide(cur, after, false, alike); s) {
        join_equal_pieces(list, k + 1, k + q);
        CorrelatedSequence& joined = list[k + q];
        Sequences pieces = slide(dom, cur, joined, false, s);
        // The part of the Equal pieces after the run comes next now.
        const bool rest = pieces.back().status == CorrelationStatus::Equal;
        joined = rest ? std::move(pieces.back()) : make_seq(Units(), Units(), CorrelationStatus::Equal);
        if (rest) pieces.pop_back();
        append(out, std::move(pieces));
        continue;
      }
    }
    out.push_back(std::move(cur));
  }
  list = std::move(out);
}

}  // namespace comparer::lcs
