#include "document_comparer/compare.h"

#include <cstdio>

#include "comparer/preprocess.h"
#include "document_comparer/inputs.h"
#include "document_comparer/notes.h"
#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace document_comparer {

namespace {

admission::InputLimits limits_of(const comparer::DuzAzizazuvSettings& s) {
  admission::InputLimits limits = admission::InputLimits::comparison();
  limits.max_compressed_bytes = s.max_compressed_bytes;
  limits.max_entries = s.max_entries;
  limits.max_part_bytes = s.max_part_bytes;
  limits.max_uncompressed_bytes = s.max_uncompressed_bytes;
  limits.max_xml_depth = s.max_xml_depth;
  return limits;
}

opc::PackageError not_found(std::string text) {
  return opc::PackageError{opc::PackageError::Kind::PartNotFound, std::move(text)};
}

opc::PackageError invalid_data(std::string text) {
  return opc::PackageError{opc::PackageError::Kind::Io, std::move(text)};
}

// "Document contains {}" for the first altChunk, subDoc or contentPart.
std::optional<std::string> unsupported_content(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  for (const xmllinq::NodeId el : dom.descendants(root)) {
    const xmllinq::XName& name = dom.name_ref(el);
    if (name.ns() != namespaces::W::URI) continue;
    const std::string_view local = name.local();
    if (local == "altChunk" || local == "subDoc" || local == "contentPart") {
      return "Document contains " + std::string(local);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, opc::PackageError> compare_documents_impl(std::string_view, std::string_view,
                                                                     const comparer::DuzAzizazuvSettings&) {
  return std::unexpected(opc::PackageError{opc::PackageError::Kind::Io, "the package comparison is not built yet"});
}

std::expected<std::vector<comparer::atoms::DuzAzizazuvRevision>, opc::PackageError> get_revisions(
    std::string_view docx, const comparer::DuzAzizazuvSettings& settings) {
  using comparer::atoms::DuzAzizazuvRevision;
  using namespaces::W;
  if (auto ok = admit_input("input", docx, limits_of(settings)); !ok) return std::unexpected(ok.error());
  auto package = opc::PartFs::open(docx);
  if (!package) return std::unexpected(package.error());
  const std::string main = main_part_name(*package);
  const auto main_text = package->part_string(main);
  if (!main_text) return std::unexpected(not_found(main));
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *main_text));
  if (!root) return std::unexpected(not_found(main + ": no root element"));
  if (auto refused = unsupported_content(dom, *root)) return std::unexpected(invalid_data(*refused));
  comparer::preprocess::remove_existing_vovevizeda_markup(dom, *root);

  struct NotePart {
    std::string name;
    xmllinq::XName note;
    xmllinq::NodeId root;
  };
  std::vector<NotePart> notes;
  const auto [footnotes, endnotes] = notes_part_names(*package);
  for (const auto& [name, note] : {std::pair{footnotes, W::footnote()}, std::pair{endnotes, W::endnote()}}) {
    if (auto note_root = parse_part_root(dom, *package, name)) {
      comparer::preprocess::remove_existing_vovevizeda_markup(dom, *note_root);
      notes.push_back(NotePart{name, note, *note_root});
    }
  }
  const auto body = dom.element(*root, W::body());
  if (!body) return std::unexpected(not_found(main + ": no w:body"));

  auto list = comparer::revisions::get_revisions_from_body(dom, *body, main, settings);
  if (!list) return std::unexpected(invalid_data(list.error()));
  for (const NotePart& part : notes) {
    for (const xmllinq::NodeId note : dom.elements(part.root, part.note)) {
      auto records = comparer::revisions::get_revisions_from_note(dom, note, part.name, settings);
      if (!records) return std::unexpected(invalid_data(records.error()));
      for (auto& r : *records) list->push_back(std::move(r));
    }
  }
  std::vector<std::pair<xmllinq::NodeId, std::string>> roots{{*root, main}};
  for (const NotePart& part : notes) roots.emplace_back(part.root, part.name);
  for (auto& r : comparer::revisions::get_format_change_revisions(dom, roots)) list->push_back(std::move(r));
  comparer::revisions::detect_moves(*list, settings);
  return std::move(*list);
}

namespace revision_to_json {

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string write(const std::vector<comparer::atoms::DuzAzizazuvRevision>& list) {
  std::string out = "[";
  bool first = true;
  auto quoted = [&](const std::optional<std::string>& s) {
    out += '"';
    if (s) out += esc(*s);
    out += '"';
  };
  for (const auto& r : list) {
    if (!first) out += ',';
    first = false;
    out += "{\"type\":\"";
    out += comparer::to_string(r.type);
    out += "\",\"author\":";
    quoted(r.author);
    out += ",\"date\":";
    quoted(r.date);
    out += ",\"part\":";
    quoted(r.part);
    out += ",\"moveGroupId\":";
    out += r.move_group_id ? std::to_string(*r.move_group_id) : "null";
    out += ",\"isMoveSource\":";
    out += r.is_move_source ? (*r.is_move_source ? "true" : "false") : "null";
    out += ",\"formatChange\":";
    if (r.format_change) {
      out += "{\"changedProperties\":[";
      for (std::size_t i = 0; i < r.format_change->size(); ++i) {
        if (i) out += ',';
        out += '"';
        out += esc((*r.format_change)[i]);
        out += '"';
      }
      out += "]}";
    } else {
      out += "null";
    }
    out += ",\"text\":";
    quoted(r.text);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace revision_to_json

}  // namespace document_comparer
