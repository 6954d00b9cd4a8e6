/*
 * Settles tracked changes in a tree, depth first, towards the side chosen by the accept flag. At
 * each element resolve_in puts old properties back when rejecting, filters and resolves the
 * children, lifts the content of kept wrappers into the parent, and joins paragraphs last. The two
 * steps are linked by the BREAK_GONE attribute: resolve_in sets it on a paragraph, and
 * join_paragraphs takes it off again in the list that holds the paragraph.
 */
#include "markdown/from_docx/revise.h"

#include "markdown/from_docx/text.h"

namespace markdown::from_docx::revise {
namespace {

using ooxml::Element;
using ooxml::Node;

constexpr std::string_view BREAK_GONE = "\xEE\x80\x80quorvelBreakGone";
constexpr std::string_view REVS = "\xEE\x80\x80quorvelRevs";

// The length test keeps an element named just "Pr" from counting as properties.
bool is_property(std::string_view local) { return local.size() > 2 && local.ends_with("Pr"); }

bool property_revision(std::string_view l) {
  return l == "ins" || l == "del" || l == "moveTo" || l == "moveFrom" || l == "cellIns" || l == "cellDel" ||
         l == "cellMerge" || l.ends_with("PrChange");
}

bool unwrapped(std::string_view l, bool accept) {
  return accept ? (l == "ins" || l == "moveTo") : (l == "del" || l == "moveFrom");
}

bool transparent(std::string_view l) {
  return l.ends_with("RangeStart") || l.ends_with("RangeEnd") || l == "permStart" || l == "permEnd" ||
         l == "proofErr" || l == "bookmarkStart" || l == "bookmarkEnd";
}

// Accepts a null element, so callers can hand over a child lookup without testing it.
bool holds_removed(const Element* e, bool accept) {
  if (!e) return false;
  for (const Element* c : e->elements())
    if (removed(c->local(), accept)) return true;
  return false;
}

}  // namespace

bool removed(std::string_view l, bool accept) {
  return accept ? (l == "del" || l == "cellDel" || l == "moveFrom") : (l == "ins" || l == "moveTo" || l == "cellIns");
}

Element resolve(const Element& e, bool accept) {
  Element copy = e;
  resolve_in(copy, accept);
  return copy;
}

void resolve_in(Element& e, bool accept) {
  const std::string local(e.local());
  const bool property = is_property(local);
  if (property && !accept) {
    const std::string change_name = local + "Change";
    const Element* change = e.child(change_name);
    if (change) {
      // The old properties replace the present ones, but a present sectPr or rPr is carried over.
      // If the change record holds no old properties, the rest is simply cleared.
      std::vector<Node> fresh;
      if (const Element* before = change->child(local)) fresh = before->children;
      for (Node& n : e.children)
        if (!n.is_text && (n.element.is("sectPr") || n.element.is("rPr"))) fresh.push_back(std::move(n));
      e.children = std::move(fresh);
    }
  }
  std::vector<Node> out;
  out.reserve(e.children.size());
  for (Node& n : e.children) {
    if (n.is_text) {
      out.push_back(std::move(n));
      continue;
    }
    Element& c = n.element;
    const std::string_view l = c.local();
    // Inside properties the revision marks go in both readings.
    if (property && property_revision(l)) continue;
    // Rows, cells and paragraph marks are tested before the recursion below, since resolving their
    // properties deletes the very marks these tests look for.
    if (l == "tr" && holds_removed(c.child("trPr"), accept)) continue;
    if (l == "tc" && holds_removed(c.child("tcPr"), accept)) continue;
    if (removed(l, accept)) continue;
    if (l == "p") {
      const Element* ppr = c.child("pPr");
      if (ppr && holds_removed(ppr->child("rPr"), accept)) c.attrs.emplace_back(std::string(BREAK_GONE), "");
    }
    resolve_in(c, accept);
    if (unwrapped(c.local(), accept)) {
      // The wrapper's children are already resolved, so they move up as they are, and the join
      // below sees lifted paragraphs beside their new neighbours.
      for (Node& k : c.children) out.push_back(std::move(k));
    } else {
      out.push_back(std::move(n));
    }
  }
  e.children = join_paragraphs(std::move(out));
}

std::vector<Node> join_paragraphs(std::vector<Node>&& children) {
  std::vector<Node> out;
  out.reserve(children.size());
  bool gone = false;
  std::optional<std::size_t> last;
  for (Node& n : children) {
    if (n.is_text || transparent(n.element.local())) {
      out.push_back(std::move(n));
      continue;
    }
    // Any other element, such as a table, ends a pending join; text and the marks passed over
    // above do not.
    if (!n.element.is("p")) {
      out.push_back(std::move(n));
      gone = false;
      continue;
    }
    Element& p = n.element;
    bool own = false;
    // Taken off whether or not a join follows.
    std::erase_if(p.attrs, [&](const auto& a) {
      const bool hit = a.first == BREAK_GONE;
      own = own || hit;
      return hit;
    });
    if (!gone || !last) {
      out.push_back(std::move(n));
      last = out.size() - 1;
    } else {
      Element& l = out[*last].element;
      for (auto& a : p.attrs) {
        if (a.first != REVS) continue;
        bool merged = false;
        for (auto& la : l.attrs)
          if (la.first == REVS) {
            la.second += " " + a.second;
            merged = true;
          }
        if (!merged) l.attrs.emplace_back(a.first, a.second);
      }
      // The joined paragraph takes the later one's pPr, then the earlier content, then the later
      // content: "Hello " and "world" become "Hello world" with the properties of "world".
      std::vector<Node> merged_children;
      for (Node& k : p.children)
        if (!k.is_text && k.element.is("pPr")) merged_children.push_back(std::move(k));
      for (Node& k : l.children)
        if (k.is_text || !k.element.is("pPr")) merged_children.push_back(std::move(k));
      for (Node& k : p.children)
        if ((k.is_text && !k.text.empty()) || (!k.is_text && !k.element.is("pPr") && !k.element.name.empty()))
          merged_children.push_back(std::move(k));
      l.children = std::move(merged_children);
    }
    // A paragraph just joined may have lost its own mark too, so three in a row can end up as one.
    gone = own;
  }
  return out;
}

}  // namespace markdown::from_docx::revise
