#include "document_comparer/compare.h"

#include <cstdio>

namespace document_comparer {

std::expected<std::string, opc::PackageError> compare_documents_impl(std::string_view, std::string_view,
                                                                     const comparer::DuzAzizazuvSettings&) {
  return std::unexpected(opc::PackageError{opc::PackageError::Kind::Io, "the package comparison is not built yet"});
}

std::expected<std::vector<comparer::atoms::DuzAzizazuvRevision>, opc::PackageError> get_revisions(
    std::string_view, const comparer::DuzAzizazuvSettings&) {
  return std::vector<comparer::atoms::DuzAzizazuvRevision>{};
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
