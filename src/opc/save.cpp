// Saving an opc::PartFs: metadata parts generated from the model, entries in
// the fixed order, every entry in the one fixed ZIP form.
#include <algorithm>
#include <limits>

#include "opc/package.h"
#include "util/parallel.h"
#include "xmllinq/escape.h"
#include "zip/writer.h"

namespace opc {
namespace {

// Bytes of a package's entries together from which they are deflated on
// several threads: fewer are deflated faster on one.
constexpr std::size_t BYTES_WORTH_A_THREAD = 64 << 10;

constexpr std::string_view DECLARATION = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// An attribute value escaped. Tab, line feed and carriage return are
// written as references (a reader would read them as blanks otherwise); the
// other C0 controls, which XML cannot hold at all, as URI escapes "%XX" (the
// values are relationship targets, ids and types).
constexpr xmllinq::escape::Escaping ATTRIBUTE_VALUE{
    xmllinq::escape::AMP | xmllinq::escape::LT | xmllinq::escape::GT | xmllinq::escape::QUOT | xmllinq::escape::APOS |
        xmllinq::escape::TAB | xmllinq::escape::LF | xmllinq::escape::CR,
    xmllinq::escape::Controls::percent, xmllinq::escape::Beyond::keep};

void append_attr(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out += "=\"";
  xmllinq::escape::append(out, value, ATTRIBUTE_VALUE);
  out.push_back('"');
}

PackageError from_writer(const zip::Error& e) {
  return PackageError{e.kind == zip::Error::Kind::Format ? PackageError::Kind::Zip : PackageError::Kind::Io,
                      e.message};
}

}  // namespace

std::string write_relationships(const PartRels& rels) {
  std::string out(DECLARATION);
  out += "\n<Relationships xmlns=\"";
  out.append(RELATIONSHIPS_NS);
  out += "\">";
  for (const Rel& r : rels.rels) {
    out += "\n  <Relationship";
    append_attr(out, "Id", r.id);
    append_attr(out, "Type", r.rel_type);
    append_attr(out, "Target", r.target);
    if (r.target_mode) append_attr(out, "TargetMode", *r.target_mode);
    out += "/>";
  }
  out += "\n</Relationships>";
  return out;
}

std::string write_content_types(const std::map<std::string, std::string>& defaults,
                                const std::map<std::string, std::string>& overrides) {
  std::string out(DECLARATION);
  out += "\n<Types xmlns=\"";
  out.append(CONTENT_TYPES_NS);
  out += "\">";
  for (const auto& [ext, type] : defaults) {
    out += "\n  <Default";
    append_attr(out, "Extension", ext);
    append_attr(out, "ContentType", type);
    out += "/>";
  }
  for (const auto& [name, type] : overrides) {
    out += "\n  <Override";
    append_attr(out, "PartName", name);
    append_attr(out, "ContentType", type);
    out += "/>";
  }
  out += "\n</Types>";
  return out;
}

std::string rels_entry_name(std::string_view source_key) {
  std::string_view name = source_key;
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(name) + ".rels";
  return std::string(name.substr(0, slash)) + "/_rels/" + std::string(name.substr(slash + 1)) + ".rels";
}

std::expected<std::string, PackageError> PartFs::to_zip() const {
  struct Item {
    std::string name;
    const PartRels* rels = nullptr;  // a relationships entry, else a part
    std::string_view bytes;
    std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
    bool known = false;
  };
  // Every part is written with its bytes.
  while (!deferred_.empty()) {
    const std::string key = deferred_.begin()->first;
    make_deferred(key);
  }
  std::vector<Item> items;
  items.reserve(part_rels.size() + part_data.size());
  for (const auto& [key, rels] : part_rels) items.push_back(Item{rels_entry_name(key), &rels, {}});
  for (const auto& [key, bytes] : part_data) items.push_back(Item{key.substr(1), nullptr, bytes});
  for (Item& it : items) {
    if (auto found = entry_order.find(it.name); found != entry_order.end()) {
      it.known = true;
      it.position = found->second;
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.known != b.known) return a.known;
    if (a.known) return a.position < b.position;
    return a.name < b.name;
  });

  constexpr int LEVEL = 1;
  zip::Writer writer(LEVEL);
  auto add = [&](std::string_view name, std::string_view data) -> std::expected<void, PackageError> {
    auto r = writer.add(name, data);
    if (!r) return std::unexpected(from_writer(r.error()));
    return {};
  };
  // The entries in their order, the relationships written out first.
  std::vector<std::string> written;
  written.reserve(items.size() + 2);
  written.push_back(write_content_types(default_types, override_types));
  written.push_back(write_relationships(package_rels));
  for (const Item& it : items)
    if (it.rels) written.push_back(write_relationships(*it.rels));
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  entries.reserve(items.size() + 2);
  entries.emplace_back("[Content_Types].xml", written[0]);
  entries.emplace_back("_rels/.rels", written[1]);
  std::size_t next_written = 2;
  for (const Item& it : items) entries.emplace_back(it.name, it.rels ? written[next_written++] : it.bytes);
  std::size_t total = 0;
  for (const auto& entry : entries) total += entry.second.size();
  if (total >= BYTES_WORTH_A_THREAD && entries.size() > 1 && util::parallel::usable_cores() > 1) {
    // Each entry is deflated on its own, the longest first so that the
    // threads end together, and the archive takes them in their order:
    // its bytes are the ones written one by one.
    std::vector<std::size_t> longest_first(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) longest_first[i] = i;
    std::stable_sort(longest_first.begin(), longest_first.end(),
                     [&](std::size_t x, std::size_t y) { return entries[x].second.size() > entries[y].second.size(); });
    std::vector<std::expected<zip::Packed, zip::Error>> packed(entries.size());
    util::parallel::for_each_index(entries.size(), [&](std::size_t k) {
      thread_local zip::Packer packer(LEVEL);
      const auto& [name, data] = entries[longest_first[k]];
      packed[longest_first[k]] = packer.pack(name, data);
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto r = writer.add_packed(entries[i].first, entries[i].second.size(), packed[i]);
      if (!r) return std::unexpected(from_writer(r.error()));
      packed[i] = zip::Packed{};
    }
  } else {
    for (const auto& [name, data] : entries)
      if (auto r = add(name, data); !r) return std::unexpected(r.error());
  }
  auto bytes = writer.finish();
  if (!bytes) return std::unexpected(PackageError{PackageError::Kind::Zip, bytes.error().message});
  return std::move(*bytes);
}

}  // namespace opc
