// Applying a resolved plan to the clean copy, phase by phase, and finishing
// the copy as a package.
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "edit/builders.h"
#include "edit/notes.h"
#include "edit/sections.h"
#include "edit/schedule.h"
#include "edit/transaction.h"
#include "markdown/package.h"
#include "markdown/xml.h"
#include "namespaces.h"
#include "opc/package.h"
#include "revision_processor/comments.h"
#include "revision_processor/parts.h"
#include "settings/editor.h"
#include "util/stop.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace edit {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// The ceiling for 32-bit ids. A new drawing beyond it is an error, while comment and numbering ids
// are held at it.
constexpr std::uint32_t MAX_ID = std::numeric_limits<std::uint32_t>::max();

// A range of one paragraph's text, with offsets as they stood before any edit of this run;
// moved_stretch translates them once the edits are in. op is the key in resolved. format points
// into the resolved entry, so resolved must not change while a stretch is in use, and it stays
// null for comments.
struct Stretch {
  std::size_t start;
  std::size_t end;
  std::size_t op;
  const RunFormat* format = nullptr;
};

// Every wp:docPr id of the package's XML parts that is a 32-bit number.
std::optional<std::uint32_t> largest_drawing_id(const opc::PartFs& package) {
  // Stays empty when no usable id is found, which the caller turns into 0, so the first new
  // drawing gets id 1.
  std::optional<std::uint32_t> best;
  constexpr std::string_view TAG = "<wp:docPr";
  for (const std::string& name : package.parts()) {
    if (!name.ends_with(".xml")) continue;
    const auto bytes = package.part_bytes(name);
    if (!bytes) continue;
    const std::string_view text = *bytes;
    // A plain text scan, with no parse of the part. Searching again from at + 1 finds the next tag
    // even when the current one is skipped.
    for (std::size_t at = text.find(TAG); at != std::string_view::npos; at = text.find(TAG, at + 1)) {
      const std::size_t close = text.find('>', at);
      // The search for the id ends at the tag's closing bracket, so an id of a later element is
      // not taken for this one. Without a bracket the rest of the text is the tag.
      const std::string_view tag = text.substr(at, close == std::string_view::npos ? text.npos : close - at);
      // The leading space keeps out attributes whose names merely end in id, such as r:id.
      std::size_t k = tag.find(" id=\"");
      if (k == std::string_view::npos) continue;
      k += 5;
      std::uint64_t v = 0;
      bool digits = false;
      bool fits = true;
      while (k < tag.size() && tag[k] >= '0' && tag[k] <= '9') {
        v = v * 10 + static_cast<std::uint64_t>(tag[k] - '0');
        digits = true;
        if (v > MAX_ID) fits = false;
        // By now fits is already false, and stopping here keeps a very long run of digits from
        // overflowing the 64-bit value. 4294967295 still fits; 4294967296 does not.
        if (v > (std::uint64_t{1} << 40)) break;
        ++k;
      }
      if (!digits || !fits) continue;
      best = std::max(best.value_or(0), static_cast<std::uint32_t>(v));
    }
  }
  return best;
}

// "word/document.xml" gives "word"; a name without a slash gives an empty folder.
std::string part_folder(std::string_view main) {
  const auto slash = main.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(main.substr(0, slash));
}

// Ids are kept as text and as a set, so two references to one comment count once and an id that is
// not a number can still be compared.
std::set<std::string> reference_ids(const Dom& dom, NodeId root) {
  std::set<std::string> out;
  for (const NodeId r : dom.descendants(root, W::name("commentReference"))) {
    if (const auto id = dom.attribute(r, W::id())) out.emplace(*id);
  }
  return out;
}

}  // namespace

// Adds the media part, its content type where needed and the relationship to the package, then
// returns a paragraph that is not yet attached to the document. place_new_blocks puts it in place.
std::expected<NodeId, EditError> Transaction::picture_paragraph(const PictureInsertion& insertion) {
  Dom& dom = opened.dom;
  const Picture& pic = insertion.picture;
  // The package is scanned once per transaction. After that drawing_id holds the last id given
  // out, which covers the new drawings that are not yet written to a part.
  if (!drawing_id) {
    const auto largest = largest_drawing_id(opened.package);
    drawing_id = largest.value_or(0);
  }
  // Tested before the increment, which would otherwise wrap round to 0.
  if (*drawing_id == MAX_ID) {
    return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, "no free drawing id remains for a new picture"));
  }
  drawing_id = *drawing_id + 1;
  const std::string folder = part_folder(opened.main_part);
  std::string media;
  // Takes the first free number for the full name, extension included: with media/image1.png
  // present, a new png becomes image2.png, while a jpeg may still become image1.jpeg.
  for (std::uint64_t k = 1;; ++k) {
    media = (folder.empty() ? std::string() : folder + "/") + "media/image" + std::to_string(k) + "." +
            pic.extension;
    if (!opened.package.part_bytes(media)) break;
  }
  opened.package.set_part(media, pic.bytes);
  // A default for the extension is added only when the package gives this part no type, so an
  // existing declaration stays as it is.
  if (!opened.package.content_type_for("/" + media)) {
    opened.package.add_default_type(pic.extension, pic.content_type);
  }
  const std::string rel_id = opened.package.part_rels_mut(opened.main_part)
                                 .add("http://schemas.openxmlformats.org/officeDocument/2006/relationships/image",
                                      opc::relative_rel_target(opened.main_part, media));
  markdown::xml::Picture picture{pic.bytes, pic.alt, pic.extension, pic.content_type, pic.width, pic.height};
  std::string drawing;
  markdown::xml::drawing_xml(picture, rel_id, *drawing_id, drawing);
  // The paragraph is parsed as a document of its own, so the prefixes w, r and wp have to be
  // declared here.
  const std::string text =
      std::string("<w:p xmlns:w=\"") + std::string(W::URI) +
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:r>" +
      drawing + "</w:r></w:p>";
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  const auto root = dom.root(doc);
  if (!root) util::stop::fail("drawing paragraph parses");
  // Detached from its temporary document so that the caller can insert it; both live in the same
  // Dom, so the node id remains valid.
  dom.remove(*root);
  return *root;
}

// The operation must have been numbered by number_comments. An operation without a comment is a
// broken invariant and stops the run, not an EditError.
std::uint32_t Transaction::comment_id(std::size_t op) const {
  const auto it = operation_comments.find(op);
  if (it == operation_comments.end()) util::stop::fail("no entry found for key");
  return it->second;
}

// Phase 1: comment ids, in resolved order.
void Transaction::number_comments() {
  for (const auto& [op, entry] : resolved) {
    std::optional<std::string> text;
    bool deletion = false;
    if (const auto* e = std::get_if<TextEdit>(&entry)) {
      text = e->comment;
    } else if (const auto* c = std::get_if<TextComment>(&entry)) {
      text = c->text;
    } else if (const auto* s = std::get_if<SpanComment>(&entry)) {
      text = s->text;
    } else if (std::holds_alternative<ParagraphDeletion>(entry)) {
      // The comment on a deletion is read from the plan, since it is not taken from the resolved
      // entry. If the plan's operation is of another kind, no comment is numbered.
      if (const auto* d = std::get_if<DeleteParagraph>(&plan->operations.at(op).kind)) {
        text = d->comment;
        deletion = true;
      }
    } else if (const auto* n = std::get_if<ParagraphInsertion>(&entry)) {
      text = n->comment;
    } else if (const auto* th = std::get_if<ThreadAction>(&entry)) {
      if (th->op.action == ThreadOp::Action::Reply) text = th->op.text;
    }
    // Tests whether there is a comment at all; one with empty text still takes an id.
    if (!text) continue;
    ++comments_added;
    std::uint32_t id;
    // Reserved ids are used up from the back before new numbers are drawn: with 7 and 5 reserved
    // in that order, the first comment gets 5 and the next 7.
    if (!reserved_ids.empty()) {
      id = reserved_ids.back();
      reserved_ids.pop_back();
    } else {
      // Capped before the narrowing, so a counter past 32 bits does not turn into a small id.
      id = static_cast<std::uint32_t>(std::min<std::uint64_t>(next_comment_id, MAX_ID));
      ++next_comment_id;
    }
    // Kept by operation and apart from text_comments, so write_comments creates no comment element
    // for a deleted paragraph.
    if (deletion) {
      deleted_paragraph_comments.emplace_back(id, op);
    } else {
      text_comments.emplace_back(id, *text);
    }
    operation_comments[op] = id;
    outcomes.at(op).comment_id = id;
  }
  // A second pass, because a reply is filed under its own new id, which the first pass hands out.
  // The value is the id of the comment it answers.
  for (const auto& [op, entry] : resolved) {
    if (const auto* th = std::get_if<ThreadAction>(&entry); th && th->op.action == ThreadOp::Action::Reply) {
      reply_parents[operation_comments.at(op)] = th->op.comment_id;
    }
  }
}

// Phase 7: new blocks, in resolved order.
std::expected<void, EditError> Transaction::place_new_blocks() {
  Dom& dom = opened.dom;
  // The last node placed after each anchor. Blocks A and B inserted after paragraph P read P, A,
  // B; adding both directly after P would reverse them.
  std::map<std::size_t, NodeId> placed_after;
  for (const auto& [op, entry] : resolved) {
    std::vector<NodeId> nodes;
    std::size_t anchor_index = 0;
    Side side = Side::After;
    std::optional<std::string> comment;
    if (const auto* n = std::get_if<ParagraphInsertion>(&entry)) {
      if (n->toc) {
        nodes = toc_paragraphs(dom, n->toc->title, n->toc->levels);
      } else {
        nodes.push_back(build_paragraph(dom, paragraphs.at(n->like), n->runs, n->style));
        comment = n->comment;
      }
      anchor_index = n->anchor;
      side = n->side;
    } else if (const auto* t = std::get_if<TableInsertion>(&entry)) {
      const NodeId table =
          structural::build_table(dom, paragraphs.at(t->anchor), t->rows, t->header_row, t->widths, t->style);
      // Remembered for phase 13, which sets new tables apart once the merges and deletions have
      // settled who their neighbours are.
      new_tables.push_back(table);
      // The style is only noted here; finish adds its definition to the styles part.
      if (!t->style_defined) new_styles.insert(t->style);
      nodes.push_back(table);
      anchor_index = t->anchor;
      side = t->side;
    } else if (const auto* pic = std::get_if<PictureInsertion>(&entry)) {
      auto made = picture_paragraph(*pic);
      if (!made) return std::unexpected(std::move(made.error()));
      nodes.push_back(*made);
      anchor_index = pic->anchor;
      side = pic->side;
    } else {
      continue;
    }
    // Anchors are found by resolved index. A paragraph that is to be merged away or deleted can
    // still serve as one, since it leaves the tree in phase 10 or 11.
    const NodeId anchor = paragraphs.at(anchor_index);
    for (const NodeId n : nodes) {
      if (side == Side::After) {
        const auto it = placed_after.find(anchor_index);
        dom.add_after_self(it == placed_after.end() ? anchor : it->second, n);
        placed_after[anchor_index] = n;
      } else {
        // No record is needed on this side: each node goes directly ahead of the anchor, so A and
        // then B before P read A, B, P.
        dom.add_before_self(anchor, n);
      }
    }
    if (comment && !nodes.empty()) {
      // The paragraph is projected after it was built, so the comment covers its text exactly as
      // the other anchoring code measures it.
      const auto pr = inspect::project_paragraph(dom, nodes.back());
      anchor_comment(dom, nodes.back(), 0, pr.text.size(), comment_id(op));
    }
  }
  return {};
}

// Phase 8: paragraph formatting.
void Transaction::format_paragraphs() {
  Dom& dom = opened.dom;
  for (const auto& [op, entry] : resolved) {
    if (const auto* f = std::get_if<ParagraphFormat>(&entry)) {
      format_paragraph(dom, paragraphs.at(f->paragraph), f->style, f->alignment, f->line_spacing, f->space_before,
                       f->space_after);
    }
  }
}

// Phase 9: lists.
void Transaction::number_lists() {
  Dom& dom = opened.dom;
  bool any_list = false;
  for (const auto& [op, entry] : resolved) any_list = any_list || std::holds_alternative<ListEntry>(entry);
  if (any_list) {
    // Both ids are read once and advanced locally, because the new definitions reach the package
    // only in finish. Starting from 4 and 7, a second new list gets 5 and 8.
    auto [abstract_id, num_id] = structural::next_numbering_ids(opened);
    for (const auto& [op, entry] : resolved) {
      const auto* l = std::get_if<ListEntry>(&entry);
      if (!l) continue;
      std::string id_text;
      // A continued list reuses an existing numbering id and adds no definition.
      if (l->continues) {
        id_text = *l->continues;
      } else {
        new_abstract_nums.push_back(
            markdown::xml::abstract_num(abstract_id, static_cast<markdown::xml::Kind>(static_cast<int>(l->kind))));
        new_nums.push_back(markdown::xml::num(num_id, abstract_id, std::nullopt));
        id_text = std::to_string(num_id);
        // At the ceiling the id stays where it is, since an increment would wrap to 0.
        if (abstract_id != MAX_ID) ++abstract_id;
        if (num_id != MAX_ID) ++num_id;
      }
      for (const std::size_t p : l->paragraphs) {
        // The order of the two conditions matters: number_paragraph does the numbering and must
        // run for each paragraph, whether or not the style is to be created.
        if (structural::number_paragraph(dom, paragraphs.at(p), l->level, id_text, l->style) && l->create_style) {
          new_styles.insert(l->style);
        }
      }
    }
  }
}

// Phase 10: merges, by paragraph index.
void Transaction::apply_merges() {
  Dom& dom = opened.dom;
  std::vector<const Merge*> merges;
  for (const auto& [op, entry] : resolved) {
    if (const auto* m = std::get_if<Merge>(&entry)) merges.push_back(m);
  }
  // Ascending order makes chains work. With merges of 1 into 2 and 2 into 3, the content of 1
  // reaches 2 first and then travels on to 3; the other way round it would land in a paragraph
  // already removed.
  std::stable_sort(merges.begin(), merges.end(), [](const Merge* a, const Merge* b) { return a->paragraph < b->paragraph; });
  for (const Merge* m : merges) {
    const NodeId first = paragraphs.at(m->paragraph);
    const NodeId second = paragraphs.at(m->next);
    std::vector<NodeId> moved;
    // The first paragraph's properties stay behind and go with it, so the merged paragraph keeps
    // the formatting of the second.
    for (const NodeId c : dom.nodes(first)) {
      if (!dom.name_is(c, W::p_pr())) moved.push_back(c);
    }
    if (!m->separator.empty()) {
      const NodeId run = dom.new_element(W::r());
      const auto runs = dom.elements(first, W::r());
      if (!runs.empty()) {
        // The separator takes the look of the first paragraph's last direct run. Without such a
        // run, or without properties on it, it goes in unformatted.
        if (const auto rpr = dom.element(runs.back(), W::r_pr())) {
          const NodeId copy = dom.clone_subtree(*rpr);
          // The copied properties lose their revision marks, so the separator is not itself a
          // tracked change.
          for (const auto local : {"rPrChange", "ins", "del"}) {
            for (const NodeId k : dom.elements(copy, W::name(local))) dom.remove(k);
          }
          dom.add(run, copy);
        }
      }
      const NodeId t = dom.new_element(W::t());
      set_text(dom, t, m->separator);
      dom.add(run, t);
      moved.push_back(run);
    }
    // Elements lying between the two paragraphs move along, after the separator. The walk ends at
    // second, which therefore has to be a later sibling of first.
    for (const NodeId s : dom.nodes_after_self(first)) {
      if (s == second) break;
      if (dom.is_element(s)) moved.push_back(s);
    }
    // The insertion point is the first child of second that is not its properties, which keeps
    // those at the front. Adding each node before this fixed point preserves their order; with no
    // such child they are appended.
    std::optional<NodeId> point;
    for (const NodeId c : dom.nodes(second)) {
      if (!dom.name_is(c, W::p_pr())) {
        point = c;
        break;
      }
    }
    for (const NodeId n : moved) {
      dom.remove(n);
      if (point) {
        dom.add_before_self(*point, n);
      } else {
        dom.add(second, n);
      }
    }
    dom.remove(first);
  }
}

// Phase 11: deleted paragraphs.
void Transaction::remove_deleted_paragraphs() {
  Dom& dom = opened.dom;
  for (const auto& [op, entry] : resolved) {
    if (const auto* d = std::get_if<ParagraphDeletion>(&entry)) dom.remove(paragraphs.at(d->paragraph));
  }
}

// Phase 12: comment-thread markers.
void Transaction::place_thread_markers() {
  Dom& dom = opened.dom;
  std::vector<NodeId> roots;
  // Markers are looked for in the roots of all stories, because the thread is known here by its
  // comment id and not by a paragraph.
  for (const auto& s : stories) roots.push_back(s.root);
  for (const auto& [op, entry] : resolved) {
    const auto* th = std::get_if<ThreadAction>(&entry);
    if (!th) continue;
    // Edit and Resolve change no markers in the text; write_comments carries them out.
    if (th->op.action == ThreadOp::Action::Reply) {
      place_reply_markers(dom, roots, th->op.comment_id, comment_id(op));
    } else if (th->op.action == ThreadOp::Action::Delete) {
      std::vector<std::string> ids;
      // With the comments loaded, the markers of the replies go as well as those of the named
      // comment; otherwise just the named id is handled.
      if (comments) {
        for (const auto id : comments->with_replies(th->op.comment_id)) ids.push_back(std::to_string(id));
      } else {
        ids.push_back(std::to_string(th->op.comment_id));
      }
      remove_comment_markers(dom, roots, ids);
    }
  }
}

// Phase 14: page setup, every geometry written whole.
void Transaction::write_section_setups() {
  Dom& dom = opened.dom;
  for (const auto& [op, entry] : resolved) {
    const auto* setup = std::get_if<SectionSetup>(&entry);
    if (!setup) continue;
    for (const auto& [node, geometry] : setup->sections) {
      // An empty node stands for the section whose properties sit directly in the body. If the
      // body has none, they are created as its last child, where WordprocessingML expects them,
      // and a later setup finds them there.
      std::optional<NodeId> section = node;
      if (!section) section = dom.element(opened.body, W::sect_pr());
      if (!section) {
        section = dom.new_element(W::sect_pr());
        dom.add(opened.body, *section);
      }
      sections::write_geometry(dom, *section, geometry);
    }
  }
}

// Offsets and paragraph indexes were resolved against the unedited copy, so text is edited first
// and blocks are moved or removed afterwards. Comment ids come before everything else, since
// anchoring looks them up. The first error ends the run, and later phases are not reached.
std::expected<void, EditError> Transaction::apply() {
  Dom& dom = opened.dom;
  // Phase 1: comment ids.
  number_comments();
  // Phase 2: footnotes, with the one choice of reference style.
  const bool any_footnote = std::any_of(resolved.begin(), resolved.end(), [](const auto& r) {
    return std::holds_alternative<FootnoteInsertion>(r.second);
  });
  // The style is named only if a footnote is inserted and the document defines it; otherwise
  // references are placed without one.
  const std::optional<std::string_view> reference_style =
      any_footnote && style_defined("FootnoteReference") ? std::optional<std::string_view>("FootnoteReference")
                                                         : std::nullopt;
  auto references = add_footnotes(reference_style);
  if (!references) return std::unexpected(std::move(references.error()));

  // Phase 3: the schedule.
  std::map<std::size_t, std::vector<ScheduledEdit>> edits;
  std::map<std::size_t, std::vector<Stretch>> spans;
  std::map<std::size_t, std::vector<Stretch>> formats;
  for (const auto& [op, entry] : resolved) {
    if (const auto* e = std::get_if<TextEdit>(&entry)) {
      edits[e->paragraph].push_back(ScheduledEdit{e, op});
    } else if (const auto* c = std::get_if<TextComment>(&entry)) {
      spans[c->paragraph].push_back(Stretch{c->start, c->end, op});
    } else if (const auto* f = std::get_if<RunFormatting>(&entry)) {
      formats[f->paragraph].push_back(Stretch{f->start, f->end, op, &f->format});
    }
  }
  // One ordered set over the four sources, so a paragraph with edits, comments, formats and notes
  // is still visited once.
  std::set<std::size_t> visit;
  for (const auto& [p, _] : edits) visit.insert(p);
  for (const auto& [p, _] : spans) visit.insert(p);
  for (const auto& [p, _] : formats) visit.insert(p);
  for (const auto& [p, _] : *references) visit.insert(p);

  // Phase 4: the paragraph pass.
  for (const std::size_t p : visit) {
    const NodeId node = paragraphs.at(p);
    std::vector<ScheduledEdit> list;
    if (const auto it = edits.find(p); it != edits.end()) list = std::move(it->second);
    sort_schedule(list);
    // Edits run from the last to the first, so each one leaves the offsets of those still to come
    // untouched: changing 10 to 12 first does not shift an edit at 2 to 4.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      // Projected anew for each edit, because the segments describe the tree as it was before the
      // previous edit changed it.
      const auto pr = inspect::project_paragraph(dom, node);
      apply_text_edit(dom, pr.segments, it->edit->start, it->edit->end, it->edit->text, it->edit->join_previous);
    }
    for (const auto& e : list) {
      if (!e.edit->format) continue;
      // Formatting waits until all edits are in, so the start must be shifted by those ahead of
      // it. If an edit replaced 2 to 4 with text of length 5, a later edit at 10 now starts at 13.
      const std::size_t s = moved_new_start(list, e);
      format_range(dom, node, s, s + e.edit->text.size(), *e.edit->format);
    }
    if (const auto it = formats.find(p); it != formats.end()) {
      for (const auto& f : it->second) {
        // Requested formats carry offsets from before the edits and are carried over to the text
        // as it now stands.
        const auto [s, t] = moved_stretch(list, f.start, f.end);
        format_range(dom, node, s, t, *f.format);
      }
    }
    if (const auto it = references->find(p); it != references->end()) {
      // From the last to the first, so several notes at one offset read in
      // note order.
      for (auto ref = it->second.rbegin(); ref != it->second.rend(); ++ref) {
        // A note's offset is treated as an empty stretch, of which the moved start is used.
        notes::place_reference(dom, node, moved_stretch(list, ref->first, ref->first).first, ref->second,
                               reference_style);
      }
    }
    for (const auto& e : list) {
      const auto* r = std::get_if<Replace>(&plan->operations.at(e.op).kind);
      // Marks are meant for replacements flagged as whole; with an empty new text there is nothing
      // left to put a mark on.
      if (!r || !r->whole || e.edit->text.empty()) continue;
      const std::size_t s = moved_new_start(list, e);
      // A mark is recorded only if it was really set. Its name is built from the operation number,
      // and story 0 is recorded without a part name.
      if (whole::mark(dom, node, s, s + e.edit->text.size(), e.op)) {
        const std::size_t story = locations.at(p).story;
        whole_marks.push_back(whole::Mark{std::string(whole::PREFIX) + std::to_string(e.op), r->find, e.edit->text,
                                          story == 0 ? std::nullopt : std::optional<std::string>(stories.at(story).part),
                                          e.op});
      }
    }
    std::vector<CommentRange> comments_here;
    if (const auto it = spans.find(p); it != spans.end()) {
      for (const auto& c : it->second) comments_here.push_back(CommentRange{c.start, c.end, c.op});
    }
    // Anchored last in this paragraph, after edits, formats and note references. The ranges come
    // from the edits and the text comments together, and each returned operation must have a
    // numbered comment, or comment_id stops the run.
    const auto anchors = comment_ranges(list, comments_here);
    for (const auto& a : anchors) anchor_comment(dom, node, a.start, a.end, comment_id(a.op));
  }

  // Phase 5: comments through paragraphs.
  for (const auto& [op, entry] : resolved) {
    if (const auto* s = std::get_if<SpanComment>(&entry)) {
      anchor_span(dom, paragraphs.at(s->first), paragraphs.at(s->last), comment_id(op));
    }
  }

  // Phase 6: content-control fills.
  apply_fills();

  // Phases 7 to 12: new blocks, paragraph formats, lists, merges, deleted
  // paragraphs, comment-thread markers.
  if (auto r = place_new_blocks(); !r) return r;
  format_paragraphs();
  number_lists();
  // Merges and deletions take paragraphs out of the tree, so they come after the phases that use
  // those paragraphs as anchors or formatting targets.
  apply_merges();
  remove_deleted_paragraphs();
  place_thread_markers();

  // Phase 13: new tables kept apart from their neighbours.
  for (const NodeId table : new_tables) structural::separate(dom, table);

  // Phase 14: page setups.
  write_section_setups();
  return {};
}

std::vector<std::size_t> Transaction::touched_stories() const {
  // Story 0 is included whatever the plan contains. The set removes duplicates and gives the
  // result in ascending order.
  std::set<std::size_t> out{0};
  auto story_of = [&](std::size_t p) { out.insert(locations.at(p).story); };
  for (const auto& [op, entry] : resolved) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, TextEdit> || std::is_same_v<T, TextComment> ||
                        std::is_same_v<T, ParagraphDeletion> || std::is_same_v<T, ParagraphFormat> ||
                        std::is_same_v<T, RunFormatting> || std::is_same_v<T, FootnoteInsertion>) {
            story_of(e.paragraph);
          } else if constexpr (std::is_same_v<T, SpanComment>) {
            // The first paragraph alone decides, so a span is taken to lie within one story.
            story_of(e.first);
          } else if constexpr (std::is_same_v<T, Merge>) {
            story_of(e.paragraph);
          } else if constexpr (std::is_same_v<T, ParagraphInsertion> || std::is_same_v<T, TableInsertion> ||
                               std::is_same_v<T, PictureInsertion>) {
            story_of(e.anchor);
          } else if constexpr (std::is_same_v<T, ListEntry>) {
            // As with spans, the first paragraph stands for the whole list; an entry without
            // paragraphs adds no story.
            if (!e.paragraphs.empty()) story_of(e.paragraphs.front());
          } else if constexpr (std::is_same_v<T, ThreadAction>) {
            // A thread action names no paragraph, so it brings its own list of stories.
            for (const auto s : e.stories) out.insert(s);
          }
        },
        entry);
  }
  return {out.begin(), out.end()};
}

namespace {

// The root of the thread a comment belongs to.
std::uint32_t thread_root(const comments::CommentFamily& family, std::uint32_t id) {
  std::uint32_t at = id;
  // Follows parents upwards, as from 9 to 5 to 2, and returns 2. The guard allows one step more
  // than there are entries, so a loop of parents still ends. An unknown id is returned as its own
  // root.
  for (std::size_t guard = 0; guard <= family.meta.size(); ++guard) {
    const auto it = family.meta.find(at);
    if (it == family.meta.end() || !it->second.parent) return at;
    at = *it->second.parent;
  }
  return at;
}

// Needs t.comments to be loaded. New comments are added first, then edits, resolutions and
// deletions are applied in separate passes, so the later passes find the added comments in
// family.meta.
void write_comments(Transaction& t) {
  comments::CommentFamily& family = *t.comments;
  Dom& dom = family.dom;
  for (const auto& [id, text] : t.text_comments) {
    const auto answered = t.reply_parents.find(id);
    const NodeId root = family.comments_root();
    const NodeId c = dom.new_element(W::name("comment"));
    dom.set_attribute_value(c, W::id(), std::to_string(id));
    dom.set_attribute_value(c, W::author(), t.plan->author);
    dom.set_attribute_value(c, W::date(), t.date);
    dom.set_attribute_value(c, W::name("initials"), t.initials);
    const NodeId p = dom.new_element(W::p());
    comments::fill_comment_paragraph(dom, p, text);
    dom.add(c, p);
    std::optional<std::uint32_t> parent;
    if (answered != t.reply_parents.end()) {
      // A reply hangs on the root of its thread, not on the reply it answers: answering comment 9,
      // whose parent is 5, records 5 if that has no parent itself.
      const std::uint32_t thread = thread_root(family, answered->second);
      parent = thread;
      std::optional<NodeId> after;
      const auto order = family.order();
      // Searches backwards for the last comment of the same thread, so a new reply goes behind the
      // earlier ones. If none is found, or it has no parent node, the reply goes to the end.
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (thread_root(family, *it) == thread) {
          after = family.meta.at(*it).comment;
          break;
        }
      }
      if (after && dom.parent(*after)) {
        dom.add_after_self(*after, c);
      } else {
        dom.add(root, c);
      }
    } else {
      dom.add(root, c);
    }
    comments::Meta meta;
    meta.parent = parent;
    meta.comment = c;
    // Entered at once, so thread_root can already follow this comment when a later one is placed.
    family.meta[id] = meta;
    if (std::find(family.added_authors.begin(), family.added_authors.end(), t.plan->author) ==
        family.added_authors.end()) {
      family.added_authors.push_back(t.plan->author);
    }
  }
  // Pointers into t.resolved, gathered once for the three passes below, each of which handles one
  // action.
  std::vector<const ThreadOp*> threads;
  for (const auto& [op, entry] : t.resolved) {
    if (const auto* th = std::get_if<ThreadAction>(&entry)) threads.push_back(&th->op);
  }
  for (const ThreadOp* op : threads) {
    if (op->action != ThreadOp::Action::Edit) continue;
    const auto it = family.meta.find(op->comment_id);
    if (it == family.meta.end()) continue;
    const NodeId c = it->second.comment;
    const auto ps = dom.descendants(c, W::p());
    // The comment's last paragraph is kept with its attributes and properties, and just its
    // content is replaced. Its w14:paraId, where present, is what extended comment data refers to,
    // so a new paragraph would lose that link.
    const NodeId p = ps.empty() ? dom.new_element(W::p()) : ps.back();
    // Taken out before the comment is emptied, then put back once refilled.
    dom.remove(p);
    dom.remove_nodes(c);
    for (const NodeId k : dom.nodes(p)) {
      if (!dom.name_is(k, W::p_pr())) dom.remove(k);
    }
    comments::fill_comment_paragraph(dom, p, op->text);
    dom.add(c, p);
  }
  for (const ThreadOp* op : threads) {
    if (op->action != ThreadOp::Action::Resolve) continue;
    // Done or not done is set on the replies too, not just on the named comment.
    for (const auto id : family.with_replies(op->comment_id)) {
      if (const auto it = family.meta.find(id); it != family.meta.end()) it->second.done = op->done;
    }
  }
  for (const ThreadOp* op : threads) {
    if (op->action != ThreadOp::Action::Delete) continue;
    for (const auto id : family.with_replies(op->comment_id)) {
      const auto it = family.meta.find(id);
      if (it == family.meta.end()) continue;
      // Copied out before the entry is erased, since erasing invalidates the iterator. The author
      // is likewise read while the element is still in place.
      const NodeId c = it->second.comment;
      family.meta.erase(it);
      if (const auto author = dom.attribute(c, W::author())) family.removed_authors.emplace(*author);
      dom.remove(c);
    }
  }
}

// Returns both nodes because callers edit under the root but serialize the document. A missing
// part and one without a root both give an empty result, and the callers then leave the part
// alone.
std::optional<std::pair<NodeId, NodeId>> parse_into(Dom& dom, const opc::PartFs& package, std::string_view name) {
  const auto text = package.part_string(name);
  if (!text) return std::nullopt;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  const auto root = dom.root(doc);
  if (!root) return std::nullopt;
  return std::pair{doc, *root};
}

void add_styles(Transaction& t) {
  opc::PartFs& package = t.opened.package;
  const std::string name = markdown::package::styles_part(package, t.opened.main_part);
  Dom dom;
  const auto parsed = parse_into(dom, package, name);
  if (!parsed) return;
  const auto [doc, root] = *parsed;
  std::set<std::string> existing;
  for (const NodeId s : dom.elements(root, W::name("style"))) {
    if (const auto id = dom.attribute(s, W::name("styleId"))) existing.emplace(*id);
  }
  // Pairs of style type and style id, used below to rebase a new style on one that belongs to its
  // type.
  const auto defaults = structural::with_definitions(dom, root);
  bool added = false;
  for (const auto& wanted : t.new_styles) {
    // A style the document already defines is left as it is there.
    if (existing.contains(wanted)) continue;
    const auto def = structural::definition(dom, wanted);
    if (!def) continue;
    if (const auto based = dom.element(*def, W::name("basedOn"))) {
      const auto b = dom.attribute(*based, W::val());
      // A base the document lacks is replaced by the default style of the same type. Failing that,
      // its own definition is brought in, and if there is none the basedOn element is dropped. For
      // a table style based on a missing "TableNormal", a pair of "table" and "Standard" gives a
      // base of "Standard".
      if (b && !existing.contains(std::string(*b))) {
        const std::string base(*b);
        const std::string type(dom.attribute(*def, W::name("type")).value_or("paragraph"));
        const auto d = std::find_if(defaults.begin(), defaults.end(), [&](const auto& e) { return e.first == type; });
        if (d != defaults.end()) {
          dom.set_attribute_value(*based, W::val(), d->second);
        } else if (const auto base_def = structural::definition(dom, base)) {
          dom.add(root, *base_def);
          existing.insert(base);
        } else {
          dom.remove(*based);
        }
      }
    }
    dom.add(root, *def);
    existing.insert(wanted);
    added = true;
  }
  // The part is written back only if a style was added, so otherwise its bytes stay as they were.
  if (added) package.set_part(name, xmllinq::serialize::serialize_document(dom, doc));
}

void add_numbering(Transaction& t) {
  opc::PartFs& package = t.opened.package;
  const std::string name = markdown::package::numbering_part(package, t.opened.main_part);
  Dom dom;
  const auto parsed = parse_into(dom, package, name);
  if (!parsed) return;
  const auto [doc, root] = *parsed;
  // The definitions are strings that use the w prefix, so one wrapper declares it for all of them.
  // Parsing into the same Dom lets the elements be moved over without copying.
  std::string joined = std::string("<w:numbering xmlns:w=\"") + std::string(W::URI) + "\">";
  for (const auto& a : t.new_abstract_nums) joined += a;
  for (const auto& n : t.new_nums) joined += n;
  joined += "</w:numbering>";
  const NodeId wrapper_doc = xmllinq::parse::parse_xdocument(dom, joined);
  const auto wrapper = dom.root(wrapper_doc);
  if (!wrapper) return;
  auto first_named = [&](std::initializer_list<std::string_view> locals) -> std::optional<NodeId> {
    for (const NodeId c : dom.elements(root)) {
      if (dom.name_ref(c).namespace_uri() != W::URI) continue;
      for (const auto l : locals) {
        if (dom.name_ref(c).local_name() == l) return c;
      }
    }
    return std::nullopt;
  };
  for (const NodeId e : dom.elements(*wrapper)) {
    dom.remove(e);
    // The schema wants abstractNum before num, and both before numIdMacAtCleanup. A new
    // abstractNum therefore goes ahead of the first num, and a new num ahead of the cleanup
    // element or at the end.
    const auto before = dom.name_is(e, W::name("abstractNum")) ? first_named({"num", "numIdMacAtCleanup"})
                                                                : first_named({"numIdMacAtCleanup"});
    if (before) {
      dom.add_before_self(*before, e);
    } else {
      dom.add(root, e);
    }
  }
  package.set_part(name, xmllinq::serialize::serialize_document(dom, doc));
}

}  // namespace

// Comments, styles, numbering, watermark and settings are brought into the package first, then the
// touched stories, and last the zip. Running this after apply is required, since it writes out
// what apply changed or collected.
std::expected<Transaction::Finished, EditError> Transaction::finish() {
  bool threads = false;
  for (const auto& [op, entry] : resolved) threads = threads || std::holds_alternative<ThreadAction>(entry);
  // Comments on deleted paragraphs are not in text_comments, so on their own they do not cause the
  // comments part to be loaded or stored.
  if (threads || !text_comments.empty()) {
    if (!comments) {
      auto family = comments::CommentFamily::load(opened.package, opened.main_part);
      if (!family) return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, family.error().display()));
      comments = std::move(*family);
    }
    write_comments(*this);
    std::move(*comments).store(opened.package, opened.main_part);
    // store consumes the family, and the reset keeps the moved-from object from being mistaken for
    // a loaded one.
    comments.reset();
  }
  if (!new_styles.empty()) add_styles(*this);
  if (!new_nums.empty()) add_numbering(*this);
  const auto listed = touched_stories();
  std::set<std::size_t> touched_set(listed.begin(), listed.end());
  if (watermark) {
    if (auto placed = place_watermark(touched_set); !placed) return std::unexpected(std::move(placed.error()));
  }
  // Inserting a footnote counts as touching the story of its paragraph; the story holding the
  // notes themselves has to be added here.
  if (footnotes_story) touched_set.insert(*footnotes_story);
  if (settings) {
    if (auto edited = settings::apply_settings(opened.package, opened.main_part, *settings); !edited) {
      return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, std::move(edited.error())));
    }
  }
  const std::vector<std::size_t> touched(touched_set.begin(), touched_set.end());
  // Whether the edits took a comment reference out of a story; the comments
  // part is the one the main part relates to, whatever it is called.
  bool lost_reference = false;
  // This has to run before the stories are written: the package still holds each part as it was,
  // and parsing that afresh gives the ids to compare with the edited tree.
  if (revision_processor::comments::comments_part_name(opened.package)) {
    for (const std::size_t k : touched) {
      const StoryPart& s = stories.at(k);
      Dom fresh;
      const auto parsed = parse_into(fresh, opened.package, s.part);
      if (!parsed) continue;
      const auto before = reference_ids(fresh, parsed->second);
      const auto after = reference_ids(opened.dom, s.root);
      // Sizes alone are not enough: ids 1 and 2 becoming 2 and 3 keep the count but lose 1. One
      // lost id in one story settles the question.
      if (after.size() < before.size() ||
          std::any_of(before.begin(), before.end(), [&](const std::string& id) { return !after.contains(id); })) {
        lost_reference = true;
        break;
      }
    }
  }
  auto write_stories = [&] {
    for (const std::size_t k : touched) {
      const StoryPart& s = stories.at(k);
      opened.package.set_part(s.part, xmllinq::serialize::serialize_document(opened.dom, s.document));
    }
  };
  Finished out;
  // The marked package is zipped with the marks still in the text. They are then stripped from the
  // tree, and the stories are written a second time below, so the clean package does not carry
  // them.
  if (!whole_marks.empty()) {
    write_stories();
    auto marked = opened.package.to_zip();
    if (!marked) return std::unexpected(err("PACKAGE_WRITE", std::nullopt, marked.error().display()));
    out.marked = std::move(*marked);
    for (const std::size_t k : touched) whole::strip(opened.dom, stories.at(k).root);
  }
  write_stories();
  if (lost_reference) {
    // Pruning works on the package, so it follows the final writing of the stories. The parts that
    // can hold references are passed by name, leaving out those flagged as styles.
    std::vector<std::string> names;
    for (const auto& e : revision_processor::revision_bearing_parts(opened.package)) {
      if (!e.styles) names.push_back(e.name);
    }
    revision_processor::comments::prune_orphan_comments(opened.package, names);
  }
  auto bytes = opened.package.to_zip();
  if (!bytes) return std::unexpected(err("PACKAGE_WRITE", std::nullopt, bytes.error().display()));
  out.clean = std::move(*bytes);
  return out;
}

}  // namespace edit
