/*
 * Turns the bytes of a DOCX package into Markdown text and a map of media files. convert parses
 * the main document and its optional parts, fills a Writer with styles, numbering, notes and
 * comments, then writes the body first and the note definitions after it, because the definitions
 * follow the references met in the body. For the agent view it also keeps a stamped copy taken
 * before changes are resolved, and gather reads facts from that copy for the header placed above
 * the text. Parts caches the optional reads, and a refusal it remembers has to be checked after a
 * batch of reads.
 */
#include "markdown/from_docx/convert.h"

#include <algorithm>
#include <memory>

#include "markdown/from_docx/agent.h"
#include "markdown/from_docx/header.h"
#include "markdown/pages.h"
#include "markdown/from_docx/revise.h"
#include "markdown/from_docx/styles.h"
#include "markdown/from_docx/writer.h"
#include "markdown/from_docx/text.h"

namespace markdown::from_docx {
namespace {

using ooxml::Element;

// Reads optional parts, each resolved name parsed at most once per call.
// A missing or malformed optional part is absent; the inflation budget's
// refusal is kept and ends the conversion.
struct Parts {
  ooxml::Package& package;
  // Keyed by resolved name, so two spellings of one part share a tree. A null value records a part
  // that was tried and gave nothing, which stops a second parse.
  std::map<std::string, std::shared_ptr<const Element>> cache;
  // Keeps the first refusal. The caller sees only a null part at the time of the read, so it must
  // look here to tell "absent" from "refused".
  std::optional<ConvertError> limit;

  std::shared_ptr<const Element> optional(std::string_view name) {
    const auto resolved = package.resolve_name(name);
    if (!resolved) return nullptr;
    if (auto it = cache.find(*resolved); it != cache.end()) return it->second;
    std::shared_ptr<const Element> root;
    auto parsed = package.xml(*resolved);
    if (!parsed) {
      if (parsed.error().limit && !limit) limit = parsed.error();
    } else if (*parsed) {
      root = std::make_shared<const Element>(std::move(**parsed));
    }
    cache.emplace(*resolved, root);
    return root;
  }

  // The first main relationship of the type, else the fixed name.
  std::shared_ptr<const Element> by_type(const ooxml::Rels& rels, std::string_view suffix, std::string_view fallback) {
    // The fixed name is used only when no relationship of the type exists. A relationship whose
    // target can't be read gives null, with no second try under the fixed name.
    const ooxml::Rel* r = rels.first_of_type(suffix);
    return optional(r ? std::string_view(r->target) : fallback);
  }
};


// The header and footer story facts of one sectPr.
std::vector<header::StoryFact> stories_of(const Element& sect, const ooxml::Rels& rels, Parts& parts, bool title_page,
                                          bool even_odd) {
  // Builds one fact for each reference whose relationship resolves and whose part can be read;
  // others are skipped, which later lets the same kind of story be inherited from the previous
  // section. Each story is described by its first paragraph with visible text.
  std::vector<header::StoryFact> out;
  for (const Element* ref : sect.elements()) {
    const std::string_view l = ref->local();
    if (l != "headerReference" && l != "footerReference") continue;
    header::StoryFact f;
    f.kind = l == "headerReference" ? "header" : "footer";
    const auto type = ref->attr("type");
    // Anything other than "even" or "first", a missing type included, counts as "default".
    f.ref_type = type && *type == "even" ? "even" : type && *type == "first" ? "first" : "default";
    const auto id = ref->attr("id");
    const ooxml::Rel* rel = id ? rels.get(*id) : nullptr;
    if (!rel) continue;
    std::string name = rel->target;
    if (!name.starts_with("word/")) {
      std::string_view t = name;
      while (t.starts_with('/')) t.remove_prefix(1);
      name = text::fill("word/{}", t);
    }
    // The id starts from the bare file name: the directory and the last extension are cut, so
    // "header1.xml" and "word/header1.xml" both give "header1".
    std::string_view file = rel->target;
    if (const std::size_t slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
    auto root = parts.optional(name);
    if (!root) continue;
    std::vector<const Element*> ps;
    agent::paragraphs::walk(*root, ps);
    std::size_t index = 0;
    // Stops at the first paragraph whose trimmed text is not empty and takes text, position and
    // alignment from it. If all paragraphs are blank, the text stays empty and index stays 0.
    for (std::size_t i = 0; i < ps.size(); ++i) {
      header::story_text::State st;
      header::story_text::walk(*ps[i], st);
      const std::string_view t = text::trim(st.out);
      if (t.empty()) continue;
      f.text = std::string(t);
      index = i;
      const Element* ppr = ps[i]->child("pPr");
      const Element* jc = ppr ? ppr->child("jc") : nullptr;
      if (const auto v = jc ? jc->attr("val") : std::nullopt) {
        // "end" and "right" are folded into one value. Other alignments leave the field at its
        // default.
        if (*v == "end" || *v == "right") f.align = "right";
        else if (*v == "center") f.align = "center";
      }
      break;
    }
    // The paragraph number is added only when the text is not in the first paragraph: text in
    // paragraph 0 gives "header1", text in paragraph 2 gives "header1.p2".
    f.id = index == 0 ? std::string(file) : text::fill("{}.p{}", file, index);
    // A first-page story counts only if the section has a title page, and an even-page story only
    // if the document separates even and odd pages. Default stories are in force regardless.
    f.in_force = f.ref_type == "first" ? title_page : f.ref_type == "even" ? even_odd : true;
    out.push_back(std::move(f));
  }
  return out;
}

// Borrowed inputs of gather. It dereferences stamped, rels, parts, threads, handles and styles
// without a check, so these must be set; comments and styles_root may stay null.
struct FactInputs {
  const Element* stamped = nullptr;
  const ooxml::Rels* rels = nullptr;
  Parts* parts = nullptr;
  const Element* comments = nullptr;
  const agent::Threads* threads = nullptr;
  const agent::Handles* handles = nullptr;
  const Styles* styles = nullptr;
  const Element* styles_root = nullptr;
  std::vector<const Element*> notes;
  std::vector<const Element*> stories;
  std::uint64_t paragraphs = 0;
  std::uint64_t tables = 0;
  std::optional<std::uint64_t> layout_pages;
};

header::Facts gather(const FactInputs& in, const MarkdownOptions& options) {
  header::Facts f;
  // The facts come from the stamped tree, so they describe the document's revisions even when the
  // Markdown text shows them accepted or rejected.
  const Element* body = in.stamped->child("body");
  if (!body) body = in.stamped;
  agent::collect_in(*body, *in.handles, f.revisions);
  std::tie(f.word_marks, f.format_changes) = agent::count_marks(*body);
  const auto [rendered, explicit_breaks] = agent::page_counts(*body);
  const auto settings = in.parts->optional("word/settings.xml");
  f.track_revisions = settings && settings->child("trackRevisions");
  const bool even_odd = settings && settings->child("evenAndOddHeaders");
  if (const auto core = in.parts->optional("docProps/core.xml")) {
    // A core part without a usable name still differs from having no core part: the owner becomes
    // Nameless and is replaced only if a name is found. The creator is preferred to the last
    // modifier, and a name of white space alone counts as missing.
    f.owner.kind = header::Owner::Kind::Nameless;
    const auto named = [&](std::string_view n) -> std::optional<std::string> {
      const Element* e = core->child(n);
      if (!e) return std::nullopt;
      const std::string t(text::trim(e->text()));
      if (t.empty()) return std::nullopt;
      return t;
    };
    if (auto c = named("creator")) f.owner = {header::Owner::Kind::Creator, std::move(*c)};
    else if (auto m = named("lastModifiedBy")) f.owner = {header::Owner::Kind::LastModifiedBy, std::move(*m)};
  }
  // Anchors are gathered from the body, the notes and the headers and footers before any comment
  // is looked at, so a comment attached only inside a footnote still counts as anchored.
  std::set<std::string> anchors;
  agent::comment_anchors(*in.stamped, anchors);
  for (const Element* n : in.notes) agent::comment_anchors(*n, anchors);
  for (const Element* s : in.stories) agent::comment_anchors(*s, anchors);
  if (in.comments)
    for (const Element* c : in.comments->children_named("comment")) {
      const auto id = c->attr("id");
      if (!id) continue;
      header::CommentFact cf;
      cf.id = std::string(*id);
      if (const auto a = c->attr("author")) cf.author = std::string(*a);
      if (auto p = in.threads->parents.find(cf.id); p != in.threads->parents.end()) cf.parent = p->second;
      cf.anchored = anchors.contains(cf.id);
      f.comments.push_back(std::move(cf));
    }
  // Page sources in falling order of trust: the caller's layout, then cached page breaks, then
  // explicit breaks. Breaks separate pages, hence the added one: 3 cached breaks mean 4 pages. An
  // empty layout is still reported as 1 page.
  if (in.layout_pages) {
    f.pages = std::max<std::uint64_t>(*in.layout_pages, 1);
    f.pages_source = header::PagesSource::Layout;
  } else if (rendered > 0) {
    f.pages = rendered + 1;
    f.pages_source = header::PagesSource::CachedLayout;
  } else {
    f.pages = explicit_breaks + 1;
    f.pages_source = header::PagesSource::Estimated;
  }
  std::vector<const Element*> ps;
  agent::paragraphs::walk(*body, ps);
  // Counts paragraphs per heading level and style id, since several styles can share a level. The
  // map's key order also settles ties below.
  std::map<std::pair<unsigned, std::string>, std::uint64_t> heading_counts;
  for (const Element* p : ps) {
    const Element* ppr = p->child("pPr");
    const Element* st = ppr ? ppr->child("pStyle") : nullptr;
    const auto v = st ? st->attr("val") : std::nullopt;
    if (!v) continue;
    if (const auto level = in.styles->heading_level(*v)) ++heading_counts[{*level, std::string(*v)}];
  }
  // Picks the most used style of each level. With >= a tie goes to the later id in key order:
  // "Alpha" and "Beta" at 4 uses each give "Beta". Levels without headings are left out.
  for (unsigned level = 1; level <= 6; ++level) {
    const std::string* best = nullptr;
    std::uint64_t most = 0;
    for (const auto& [key, n] : heading_counts)
      if (key.first == level && n >= most) {
        best = &key.second;
        most = n;
      }
    if (best) f.headings.emplace_back(level, *best);
  }
  std::vector<const Element*> tbls;
  agent::tables::walk(*body, tbls);
  for (const Element* t : tbls) {
    const Element* pr = t->child("tblPr");
    const Element* st = pr ? pr->child("tblStyle") : nullptr;
    const auto v = st ? st->attr("val") : std::nullopt;
    // A linear search instead of a set keeps the styles in the order of first use, without
    // duplicates.
    if (v && std::find(f.table_styles.begin(), f.table_styles.end(), *v) == f.table_styles.end())
      f.table_styles.emplace_back(*v);
  }
  // Each entry pairs a section's last paragraph index with its properties. A sectPr inside a
  // paragraph ends the section at that paragraph, so paragraphs need their stamped index here; the
  // body's own sectPr closes the last section.
  std::vector<std::pair<std::uint64_t, const Element*>> breaks;
  std::vector<const Element*> outer;
  body->find_all("p", outer);
  for (const Element* p : outer) {
    const auto k = agent::index_of(*p);
    const Element* ppr = p->child("pPr");
    const Element* sect = ppr ? ppr->child("sectPr") : nullptr;
    if (k && sect) breaks.emplace_back(*k, sect);
  }
  // Without paragraphs the last index is 0, which avoids wrapping below zero in the unsigned
  // subtraction.
  if (const Element* own = body->child("sectPr")) breaks.emplace_back(in.paragraphs ? in.paragraphs - 1 : 0, own);
  for (const auto& [last, sect] : breaks) {
    header::SectionFact s;
    // Sections join without gaps: breaks at 4 and 9 give 0 to 4 and 5 to 9.
    s.first = f.sections.empty() ? 0 : f.sections.back().last + 1;
    s.last = last;
    s.sect_pr = *sect;
    s.title_page = sect->child("titlePg") != nullptr;
    // One column is assumed when cols is absent, and again when its num is missing or can't be
    // read as a number.
    unsigned long long cols = 1;
    if (const Element* c = sect->child("cols"))
      if (!text::read_unsigned(c->attr("num").value_or(""), cols)) cols = 1;
    s.columns = cols;
    s.stories = stories_of(*sect, *in.rels, *in.parts, s.title_page, even_odd);
    if (!f.sections.empty()) {
      // A section inherits the stories it does not replace by kind and type. The copy restricts
      // the comparison to the section's own stories, not those added in this loop. As the previous
      // section already holds what it inherited, a header set in section 1 reaches section 3
      // through section 2.
      const auto own_stories = s.stories;
      for (const header::StoryFact& prev : f.sections.back().stories) {
        bool replaced = false;
        for (const header::StoryFact& mine : own_stories)
          replaced = replaced || (mine.kind == prev.kind && mine.ref_type == prev.ref_type);
        if (replaced) continue;
        header::StoryFact copy = prev;
        // Recomputed for the inheriting section, because a first-page story depends on that
        // section's own title page setting.
        copy.in_force = copy.ref_type == "first" ? s.title_page : copy.ref_type == "even" ? even_odd : true;
        s.stories.push_back(std::move(copy));
      }
    }
    f.sections.push_back(std::move(s));
  }
  f.source = options.source.value_or("(bytes)");
  agent::format_change_authors::walk(*body, f.format_authors);
  // These are borrowed pointers into the writer's data and the parsed styles, so the facts must be
  // rendered while those are alive.
  f.handles = in.handles;
  f.done = &in.threads->done;
  f.paragraphs = in.paragraphs;
  f.tables = in.tables;
  f.styles = in.styles_root;
  f.default_style = in.styles->default_style;
  f.comments_shown = options.comments;
  f.view = options.track_changes == ChangeView::Accept   ? header::View::AcceptAll
           : options.track_changes == ChangeView::Reject ? header::View::RejectAll
                                                         : header::View::Tracked;
  return f;
}

}  // namespace

std::expected<std::pair<std::string, std::map<std::string, std::string>>, ConvertError> convert(
    std::string_view bytes, MarkdownOptions options) {
  const bool agent_view = options.agent_view;
  auto opened = ooxml::Package::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  ooxml::Package& package = *opened;
  auto root_rels = package.rels("");
  if (!root_rels) return std::unexpected(root_rels.error());
  // The package relationship names the main part; the usual name is kept if there is no such
  // relationship or its target doesn't resolve. Unlike the optional parts, this one ends the
  // conversion when it is missing or malformed.
  std::string main_name = "word/document.xml";
  if (const ooxml::Rel* r = root_rels->first_of_type("/officeDocument"))
    if (auto resolved = package.resolve_name(r->target)) main_name = *resolved;
  auto main = package.xml(main_name);
  if (!main) return std::unexpected(main.error());
  if (!*main) return std::unexpected(ooxml::invalid("DOCX has no word/document.xml part"));
  Element document = std::move(**main);
  auto main_rels = package.rels(main_name);
  if (!main_rels) return std::unexpected(main_rels.error());
  const ooxml::Rels& rels = *main_rels;

  Parts parts{package, {}, {}};
  auto comments_root = parts.by_type(rels, "/comments", "word/comments.xml");
  std::shared_ptr<const Element> comments_ex;
  agent::Threads threads;
  if (agent_view) {
    comments_ex = parts.by_type(rels, "/commentsExtended", "word/commentsExtended.xml");
    if (comments_root && comments_ex) {
      // The extended records name a comment by the paraId of a paragraph, not by comment id. This
      // map leads from the paraId of a comment's last paragraph to its id, so for a comment with
      // paragraphs A and B only B is a key.
      std::map<std::string, std::string> by_para;
      for (const Element* c : comments_root->children_named("comment")) {
        const auto id = c->attr("id");
        if (!id) continue;
        const auto ps = c->children_named("p");
        if (ps.empty()) continue;
        if (const auto para = ps.back()->attr("paraId")) by_para[std::string(*para)] = std::string(*id);
      }
      for (const Element* ex : comments_ex->children_named("commentEx")) {
        const auto para = ex->attr("paraId");
        if (by_para.empty() || !para) continue;
        auto it = by_para.find(std::string(*para));
        if (it == by_para.end()) continue;
        const auto done = ex->attr("done");
        if (done && (*done == "1" || *done == "true")) threads.done.insert(it->second);
        // A reply is linked only if its parent is also a known comment; otherwise it stays without
        // a parent.
        if (const auto parent = ex->attr("paraIdParent"))
          if (auto p = by_para.find(std::string(*parent)); p != by_para.end()) threads.parents[it->second] = p->second;
      }
    }
  }
  // The flag is true for endnotes. It becomes part of NoteKey, so a footnote and an endnote with
  // the same id remain apart.
  std::vector<std::pair<bool, std::shared_ptr<const Element>>> note_parts;
  if (auto f = parts.by_type(rels, "/footnotes", "word/footnotes.xml")) note_parts.emplace_back(false, f);
  if (auto e = parts.by_type(rels, "/endnotes", "word/endnotes.xml")) note_parts.emplace_back(true, e);
  // Headers and footers serve only the agent view's steps.
  std::vector<std::shared_ptr<const Element>> stories;
  if (agent_view) {
    for (std::string_view kind : {"/header", "/footer"})
      for (const std::string& t : rels.targets_of_type(kind))
        if (auto s = parts.optional(t)) stories.push_back(s);
  }
  // Checked before the results are used, since a part refused by the budget came back as null and
  // would otherwise pass for an absent one.
  if (parts.limit) return std::unexpected(*parts.limit);

  agent::Handles handles;
  std::uint64_t body_paragraphs = 0, body_tables = 0;
  std::optional<Element> stamped;
  if (agent_view) {
    // Handles are built over the body, notes, headers, footers and comments together, before
    // anything is resolved.
    std::vector<const Element*> others;
    for (const auto& [endnote, root] : note_parts) others.push_back(root.get());
    for (const auto& s : stories) others.push_back(s.get());
    handles = agent::handles(document, others, comments_root.get());
    for (ooxml::Node& n : document.children)
      if (!n.is_text && n.element.is("body")) {
        agent::stamp_in(n.element, handles, body_paragraphs, body_tables);
        break;
      }
    // This copy must be made after stamping and before the next step, which may move document
    // away. It keeps the paragraph indexes and all tracked changes for gather.
    stamped = document;
  }

  const bool resolving = options.track_changes != ChangeView::All;
  const bool accept = options.track_changes == ChangeView::Accept;
  // document must not be read after this point: when all changes are shown, its content is moved
  // out and not copied.
  Element working = resolving ? revise::resolve(document, accept) : std::move(document);

  Styles styles;
  auto styles_root = parts.by_type(rels, "/styles", "word/styles.xml");
  if (styles_root) styles = read_styles(*styles_root);
  Numbering numbering;
  if (auto n = parts.by_type(rels, "/numbering", "word/numbering.xml")) numbering = read_numbering(*n);
  if (parts.limit) return std::unexpected(*parts.limit);

  // The writer holds plain pointers to styles, numbering, rels and media, locals that must outlive
  // it. Handles and threads are moved in, so later code reads them through the writer.
  Writer writer;
  writer.agent = agent_view;
  writer.comments = options.comments;
  writer.dates = options.dates;
  writer.changes_resolved = resolving;
  writer.styles = &styles;
  writer.numbering = &numbering;
  writer.rels = &rels;
  writer.handles = std::move(handles);
  writer.threads = std::move(threads);
  writer.default_style = styles.default_style;
  // Page markers are prepared here only if the caller gave no page texts, as pages::paginate
  // places the pages afterwards in that case. Cached breaks give the total directly; without them
  // the total rests on explicit breaks, and the section starts are collected too.
  if (agent_view && !options.page_texts && options.page_markers) {
    const Element* sb = stamped->child("body");
    if (!sb) sb = &*stamped;
    const auto [rendered, explicit_breaks] = agent::page_counts(*sb);
    writer.page_mode = true;
    if (rendered > 0) {
      writer.total_pages = rendered + 1;
    } else {
      writer.total_pages = explicit_breaks + 1;
      writer.page_starts = agent::page_sections(*sb);
    }
  }
  for (const auto& [endnote, root] : note_parts) {
    const std::string_view kind = endnote ? "endnote" : "footnote";
    for (const Element* n : root->children_named(kind)) {
      const auto id = n->attr("id");
      if (!id) continue;
      // Notes are resolved with the same choice as the body, so both show one state of the
      // document. If an id occurs twice, the later note wins.
      writer.note_map.insert_or_assign(NoteKey{endnote, std::string(*id)},
                                       resolving ? revise::resolve(*n, accept) : *n);
    }
  }
  // Once changes are resolved, the plain view leaves the comment map empty; the agent view keeps
  // it because the selection and the header still need comments.
  if (comments_root && (!resolving || agent_view))
    for (const Element* c : comments_root->children_named("comment"))
      if (const auto id = c->attr("id")) writer.comment_map.insert_or_assign(std::string(*id), *c);
  {
    std::vector<const Element*> refs;
    working.find_all("commentReference", refs);
    // References inside notes count as well, so the note map has to be filled before this.
    for (const auto& [key, n] : writer.note_map) n.find_all("commentReference", refs);
    for (const Element* r : refs)
      if (const auto id = r->attr("id")) writer.referenced.insert(std::string(*id));
  }
  if (!agent_view) {
    // Text is left unescaped only if neither the body nor any note holds markup. A single marked
    // note turns escaping on for the whole output, body included.
    bool plain = !has_markup(working, writer.comment_map);
    for (const auto& [key, n] : writer.note_map) plain = plain && !has_markup(n, writer.comment_map);
    writer.verbatim = plain;
  }

  ooxml::Media media;
  if (options.media_dir) {
    std::string dir = *options.media_dir;
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    media.extracted = media::Extracted{dir, {}};
    std::uint64_t total = 0;
    for (const std::string& id : rels.ids) {
      const ooxml::Rel& r = rels.by_id.at(id);
      // Several relationships may point at one image; it is read and counted once.
      if (r.external || !r.rel_type.ends_with("/image") || media.bytes.contains(r.target)) continue;
      // Extraction is bounded by 512 images and 268,435,456 bytes (256 MiB). Reaching a bound, or
      // a refusal by the package budget, ends the loading but not the conversion; any other read
      // error skips just that image.
      if (media.bytes.size() >= 512) break;
      auto data = package.read(r.target);
      if (!data) {
        if (data.error().limit) break;
        continue;
      }
      if (!*data) continue;
      total += (*data)->size();
      // Tested before storing, so the image that crosses the bound is not kept: after 200 MiB, a
      // 100 MiB image ends the loop.
      if (total > 268'435'456ull) break;
      media.bytes.emplace(r.target, std::move(**data));
    }
  }
  writer.media = &media;

  const Element* body = working.child("body");
  if (!body) body = &working;
  ooxml::Blocks out;
  std::vector<std::size_t> widths;
  writer.blocks(*body, out, widths);
  writer.flush_empty(out);
  // Whatever note text the writer still holds after the last block is taken out and added as a
  // closing paragraph.
  const std::string tail = writer.take_notes();
  out.change.reset();
  out.push_paragraph("", tail, false, false, false);
  // Comment ranges still open at the end of the body must not run on into the note definitions,
  // which the same writer produces next.
  writer.open_comments.clear();
  writer.hidden_open_comments.clear();

  std::vector<std::string> definitions;
  // The size is read again on each pass, and key and note are copies, so the loop holds up if
  // writing a note adds references. note_marks runs parallel to note_refs.
  for (std::size_t k = 0; k < writer.note_refs.size(); ++k) {
    const NoteKey key = writer.note_refs[k];
    auto found = writer.note_map.find(key);
    if (found == writer.note_map.end()) continue;
    const Element note = found->second;
    std::vector<Change> saved = std::move(writer.change_stack);
    // The definition is written under the changes recorded with its reference, and the writer's
    // own stack is put back afterwards.
    writer.change_stack = writer.note_marks[k];
    // Numbers follow the order of reference, starting at 1. A reference without a note is skipped
    // but keeps its number, so later labels still match the body.
    writer.note_prefix = text::fill("[^{}]: ", k + 1);
    std::vector<critic::Part> pieces;
    for (const Element* p : note.children_named("p")) pieces.push_back(writer.note_paragraph(*p));
    // A prefix still set means that no paragraph used it. The note then gets no definition, and
    // the prefix is cleared to keep it off the next one.
    if (writer.note_prefix) {
      writer.note_prefix.reset();
    } else {
      definitions.push_back(critic::join_marked(pieces, " "));
    }
    writer.change_stack = std::move(saved);
  }

  std::string text = std::move(out.out);
  if (agent_view) {
    // Pagination comes before the selection, so the blocks are chosen from text that already
    // carries its pages.
    if (options.page_texts) text = pages::paginate(text, *options.page_texts);
    std::optional<std::string> range;
    bool range_hits_headers = false;
    if (options.selection) {
      Select select = *options.selection;
      if (auto* changed = std::get_if<Select::Changed>(&select.value)) {
        // The author is resolved once here, so the header check below and select_blocks compare
        // against the same value.
        if (changed->by) changed->by = resolve_author(*changed->by, writer.handles);
        for (const auto& st : stories) range_hits_headers = range_hits_headers || agent::revised_by(*st, changed->by, writer.handles);
      }
      auto selected =
          agent::select_blocks(text, definitions, select, body_paragraphs, writer.comment_map, writer.handles);
      if (!selected) return std::unexpected(ooxml::invalid(std::move(selected.error())));
      text = std::move(selected->text);
      definitions = std::move(selected->definitions);
      range = std::move(selected->range);
    }
    FactInputs in;
    in.stamped = &*stamped;
    in.rels = &rels;
    in.parts = &parts;
    in.comments = comments_root.get();
    in.threads = &writer.threads;
    in.handles = &writer.handles;
    in.styles = &styles;
    in.styles_root = styles_root.get();
    for (const auto& [endnote, root] : note_parts) in.notes.push_back(root.get());
    for (const auto& st : stories) in.stories.push_back(st.get());
    in.paragraphs = body_paragraphs;
    in.tables = body_tables;
    if (options.page_texts) in.layout_pages = options.page_texts->size();
    header::Facts facts = gather(in, options);
    const auto theme = parts.optional("word/theme/theme1.xml");
    facts.theme = theme.get();
    facts.range = std::move(range);
    facts.range_hits_headers = range_hits_headers;
    // The header is added after the selection, so a chosen range never cuts it.
    text = text::fill("{}\n{}", header::render(facts), text);
  }
  if (!definitions.empty()) {
    // Definitions follow the text after a blank line, one per line.
    text += "\n\n";
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      if (i) text.push_back('\n');
      text += definitions[i];
    }
  }
  if (!text.empty()) text.push_back('\n');
  std::map<std::string, std::string> files;
  if (media.extracted) files = std::move(media.extracted->files);
  return std::pair{std::move(text), std::move(files)};
}

}  // namespace markdown::from_docx
