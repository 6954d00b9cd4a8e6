#include "markdown/from_docx/convert.h"

#include <memory>

#include "markdown/from_docx/agent.h"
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
  std::map<std::string, std::shared_ptr<const Element>> cache;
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
    const ooxml::Rel* r = rels.first_of_type(suffix);
    return optional(r ? std::string_view(r->target) : fallback);
  }
};

}  // namespace

std::expected<std::pair<std::string, std::map<std::string, std::string>>, ConvertError> convert(
    std::string_view bytes, MarkdownOptions options) {
  const bool agent_view = options.agent_view;
  auto opened = ooxml::Package::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  ooxml::Package& package = *opened;
  auto root_rels = package.rels("");
  if (!root_rels) return std::unexpected(root_rels.error());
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
        if (const auto parent = ex->attr("paraIdParent"))
          if (auto p = by_para.find(std::string(*parent)); p != by_para.end()) threads.parents[it->second] = p->second;
      }
    }
  }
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
  if (parts.limit) return std::unexpected(*parts.limit);

  agent::Handles handles;
  if (agent_view) {
    std::vector<const Element*> others;
    for (const auto& [endnote, root] : note_parts) others.push_back(root.get());
    for (const auto& s : stories) others.push_back(s.get());
    handles = agent::handles(document, others, comments_root.get());
    std::uint64_t paragraphs = 0, tables = 0;
    for (ooxml::Node& n : document.children)
      if (!n.is_text && n.element.is("body")) {
        agent::stamp_in(n.element, handles, paragraphs, tables);
        break;
      }
  }

  const bool resolving = options.track_changes != ChangeView::All;
  const bool accept = options.track_changes == ChangeView::Accept;
  Element working = resolving ? revise::resolve(document, accept) : std::move(document);

  Styles styles;
  if (auto s = parts.by_type(rels, "/styles", "word/styles.xml")) styles = read_styles(*s);
  Numbering numbering;
  if (auto n = parts.by_type(rels, "/numbering", "word/numbering.xml")) numbering = read_numbering(*n);
  if (parts.limit) return std::unexpected(*parts.limit);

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
  for (const auto& [endnote, root] : note_parts) {
    const std::string_view kind = endnote ? "endnote" : "footnote";
    for (const Element* n : root->children_named(kind)) {
      const auto id = n->attr("id");
      if (!id) continue;
      writer.note_map.insert_or_assign(NoteKey{endnote, std::string(*id)},
                                       resolving ? revise::resolve(*n, accept) : *n);
    }
  }
  if (comments_root && (!resolving || agent_view))
    for (const Element* c : comments_root->children_named("comment"))
      if (const auto id = c->attr("id")) writer.comment_map.insert_or_assign(std::string(*id), *c);
  {
    std::vector<const Element*> refs;
    working.find_all("commentReference", refs);
    for (const auto& [key, n] : writer.note_map) n.find_all("commentReference", refs);
    for (const Element* r : refs)
      if (const auto id = r->attr("id")) writer.referenced.insert(std::string(*id));
  }
  if (!agent_view) {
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
      if (r.external || !r.rel_type.ends_with("/image") || media.bytes.contains(r.target)) continue;
      if (media.bytes.size() >= 512) break;
      auto data = package.read(r.target);
      if (!data) {
        if (data.error().limit) break;
        continue;
      }
      if (!*data) continue;
      total += (*data)->size();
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
  const std::string tail = writer.take_notes();
  out.change.reset();
  out.push_paragraph("", tail, false, false, false);
  writer.open_comments.clear();
  writer.hidden_open_comments.clear();

  std::vector<std::string> definitions;
  for (std::size_t k = 0; k < writer.note_refs.size(); ++k) {
    const NoteKey key = writer.note_refs[k];
    auto found = writer.note_map.find(key);
    if (found == writer.note_map.end()) continue;
    const Element note = found->second;
    std::vector<Change> saved = std::move(writer.change_stack);
    writer.change_stack = writer.note_marks[k];
    writer.note_prefix = text::fill("[^{}]: ", k + 1);
    std::vector<critic::Part> pieces;
    for (const Element* p : note.children_named("p")) pieces.push_back(writer.note_paragraph(*p));
    if (writer.note_prefix) {
      writer.note_prefix.reset();
    } else {
      definitions.push_back(critic::join_marked(pieces, " "));
    }
    writer.change_stack = std::move(saved);
  }

  std::string text = std::move(out.out);
  if (agent_view) {
    header::Facts facts;
    facts.source = options.source.value_or("(bytes)");
    text = text::fill("{}\n{}", header::render(facts), text);
  }
  if (!definitions.empty()) {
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
