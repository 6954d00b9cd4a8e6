/*
 * Builds the text view of a package in passes. Admission and the package open vet the bytes, the
 * content types give each entry its type, and story_roles_all names the referenced headers and
 * footers. Then the XML entries are parsed and checked one by one, and those that are stories go
 * through text_lines. Parsing is strict in that last pass, where a failure ends the view with an
 * error, and lenient for the roles, where it merely costs headings.
 */
#include "debug/text_view.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "admission/admit.h"
#include "debug/text_lines.h"
#include "opc/package.h"
#include "revision_processor/pipeline.h"
#include "util/ascii.h"
#include "xmllinq/parse.h"

namespace debug {

namespace {

constexpr std::string_view MAIN_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view STRICT_NS = "http://purl.oclc.org/ooxml/wordprocessingml/main";
// The common start of Word's content types; what follows it is compared with STORY_TYPES.
constexpr std::string_view WML = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

bool is_main_ns(std::string_view ns) { return ns == MAIN_NS || ns == STRICT_NS; }

using util::ascii::lower;

// Override part names start with a slash and entry names do not: "/word/document.xml" must become
// "word/document.xml" to be found.
std::string strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return std::string(s);
}

std::optional<NodeId> first_element(const Dom& dom, NodeId node) {
  for (const NodeId c : dom.children(node)) {
    if (dom.is_element(c)) return c;
  }
  return std::nullopt;
}

// root is an id within dom, so the two travel together.
struct Parsed {
  Dom dom;
  NodeId root{};
};

// Decode, strict check and parse of one XML part.
std::expected<Parsed, std::string> parse_part(const Entry& e) {
  const auto text = decode_xml(e.data);
  if (!text) return std::unexpected(e.name + ": unsupported XML encoding");
  // Validation comes before the parse so that malformed markup returns as an error naming the
  // part; unlike parse_lenient, nothing here catches an exception from the parser.
  if (auto problem = xmllinq::parse::validate_xml(*text)) return std::unexpected(e.name + ": " + *problem);
  Parsed p;
  const NodeId doc = xmllinq::parse::parse_xdocument(p.dom, *text);
  const auto root = first_element(p.dom, doc);
  if (!root) return std::unexpected(e.name + ": missing XML root");
  p.root = *root;
  return p;
}

// The lenient read of step four: nothing when undecodable or rootless.
std::optional<Parsed> parse_lenient(const Package& package, std::string_view name) {
  for (const Entry& e : package.entries) {
    // The first entry of that name decides; a failure there does not move on to a later entry.
    if (e.name != name) continue;
    const auto text = decode_xml(e.data);
    if (!text) return std::nullopt;
    Parsed p;
    try {
      const NodeId doc = xmllinq::parse::parse_xdocument(p.dom, *text);
      const auto root = first_element(p.dom, doc);
      if (!root) return std::nullopt;
      p.root = *root;
    } catch (const std::bad_alloc&) {
      // Running out of memory must not pass for an unreadable part, so it alone is let through.
      throw;
    } catch (...) {
      return std::nullopt;
    }
    return p;
  }
  return std::nullopt;
}

// Every descendant element of the root in document order, without recursion.
std::vector<NodeId> descendants(const Dom& dom, NodeId root) {
  std::vector<NodeId> out, stack{root};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    out.push_back(n);
    const auto kids = dom.children(n);
    // Children are pushed last to first, so that the first is popped next and its whole subtree
    // comes out before its sibling. The root itself is the first item of the result.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (dom.is_element(*it)) stack.push_back(*it);
    }
  }
  return out;
}

// Moves Strict main-namespace names to Transitional ones, then accepts.
NodeId accept_story(Dom& dom, NodeId root) {
  const auto nodes = descendants(dom, root);
  for (const NodeId n : nodes) {
    const xmllinq::XName name = dom.name_ref(n);
    if (name.ns() == STRICT_NS) dom.set_name(n, xmllinq::XName::get(name.local(), MAIN_NS));
    // The attributes are copied out as owned strings first, because the loop below changes the
    // very list being read here.
    std::vector<std::pair<std::string, std::string>> moved;
    for (const auto& a : dom.attrs(n)) {
      if (a.name().ns() == STRICT_NS) moved.emplace_back(std::string(a.name().local()), std::string(a.value()));
    }
    for (const auto& [local_name, value] : moved) {
      dom.set_attribute_value(n, xmllinq::XName::get(local_name, STRICT_NS), std::nullopt);
      dom.set_attribute_value(n, xmllinq::XName::get(local_name, MAIN_NS), value);
    }
  }
  return revision_processor::accept_revisions_for_part_content(dom, root);
}

}  // namespace

// Follows the package relationships to the main part, that part's relationships to the header and
// footer targets, and the sectPr references to those targets by id. Where a step fails the map
// stays empty, and document_text_view falls back to part names as headings.
std::map<std::string, std::string> story_roles_all(const Package& package) {
  std::map<std::string, std::string> headings;
  const auto rels = parse_lenient(package, "_rels/.rels");
  if (!rels) return headings;
  std::optional<std::string> main;
  for (const NodeId c : rels->dom.children(rels->root)) {
    if (!rels->dom.is_element(c)) continue;
    // Matching the end of the type covers both the Transitional and the Strict relationship base.
    if (attr(rels->dom, c, "Type").ends_with("/officeDocument")) {
      main = opc::resolve_rel_target("", attr(rels->dom, c, "Target"));
      break;
    }
  }
  if (!main || main->empty()) return headings;
  const std::size_t slash = main->rfind('/');
  // The relationships part sits in a _rels folder beside its source: word/document.xml gives
  // word/_rels/document.xml.rels, and a top-level document.xml gives _rels/document.xml.rels.
  const std::string rels_name = slash == std::string::npos
                                    ? "_rels/" + *main + ".rels"
                                    : main->substr(0, slash) + "/_rels/" + main->substr(slash + 1) + ".rels";
  std::map<std::string, std::string> targets;
  if (const auto part_rels = parse_lenient(package, rels_name)) {
    for (const NodeId c : part_rels->dom.children(part_rels->root)) {
      if (!part_rels->dom.is_element(c)) continue;
      targets[std::string(attr(part_rels->dom, c, "Id"))] =
          opc::resolve_rel_target(*main, attr(part_rels->dom, c, "Target"));
    }
  }
  const auto doc = parse_lenient(package, *main);
  if (!doc) return headings;
  std::size_t section = 0;
  for (const NodeId n : descendants(doc->dom, doc->root)) {
    if (local(doc->dom, n) != "sectPr") continue;
    ++section;
    for (const NodeId c : doc->dom.children(n)) {
      const std::string_view l = local(doc->dom, c);
      const char* kind = l == "headerReference" ? "header" : l == "footerReference" ? "footer" : nullptr;
      if (kind == nullptr) continue;
      std::string type(attr(doc->dom, c, "type"));
      // A reference without a type counts as the default one.
      if (type.empty()) type = "default";
      const auto it = targets.find(std::string(attr(doc->dom, c, "id")));
      if (it == targets.end()) continue;
      // try_emplace keeps the first reference: a header used by sections 1 and 3 as default stays
      // "section 1 default header".
      headings.try_emplace(it->second, "section " + std::to_string(section) + " " + type + " " + kind);
    }
  }
  return headings;
}

std::expected<std::string, std::string> document_text_view(std::string_view bytes, bool critic_marks,
                                                           bool accept_changes) {
  const auto admitted = admission::admit(bytes, admission::InputLimits{});
  if (!admitted) return std::unexpected(admitted.error().display());
  auto package = Package::open(bytes);
  if (!package) return std::unexpected(package.error());

  const auto types_entry = std::find_if(package->entries.begin(), package->entries.end(),
                                        [](const Entry& e) { return e.name == "[Content_Types].xml"; });
  if (types_entry == package->entries.end()) return std::unexpected(std::string("missing content types"));
  // Extensions are keyed in lower case because they are looked up that way below; override names
  // keep their case.
  std::map<std::string, std::string> defaults, overrides;
  {
    auto types = parse_part(*types_entry);
    if (!types) return std::unexpected(types.error());
    for (const NodeId c : types->dom.children(types->root)) {
      const std::string_view l = local(types->dom, c);
      if (l == "Default") {
        defaults[lower(attr(types->dom, c, "Extension"))] = std::string(attr(types->dom, c, "ContentType"));
      } else if (l == "Override") {
        overrides[strip_slashes(attr(types->dom, c, "PartName"))] = std::string(attr(types->dom, c, "ContentType"));
      }
    }
  }
  const auto roles = story_roles_all(*package);

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> STORY_TYPES = {{
      {"footnotes+xml", "footnotes"},
      {"endnotes+xml", "endnotes"},
      {"comments+xml", "comments"},
      {"header+xml", "hdr"},
      {"footer+xml", "ftr"},
  }};
  std::map<std::string, std::vector<std::string>> stories;
  for (const Entry& e : package->entries) {
    std::string type;
    // An override for the exact part name wins over the default for its extension.
    if (const auto it = overrides.find(e.name); it != overrides.end()) {
      type = it->second;
    } else if (const std::size_t dot = e.name.rfind('.'); dot != std::string::npos) {
      if (const auto d = defaults.find(lower(std::string_view(e.name).substr(dot + 1))); d != defaults.end()) {
        type = d->second;
      }
    }
    const bool is_main = e.name == admitted->main_part;
    const bool xml_like = e.name.ends_with(".xml") || e.name.ends_with(".rels") || type.ends_with("+xml") ||
                          type == "text/xml" || type == "application/xml";
    // Images and other binary entries drop out here. The main part goes on whatever its name or
    // type, so that its root is always checked.
    if (!is_main && !xml_like) continue;
    // This covers XML parts that are no story as well, so one malformed part anywhere in the
    // package fails the whole view.
    auto parsed = parse_part(e);
    if (!parsed) return std::unexpected(parsed.error());
    Dom& dom = parsed->dom;
    const NodeId root = parsed->root;
    const std::string_view root_local = local(dom, root);
    const bool root_main_ns = is_main_ns(dom.name_ref(root).ns());
    if (is_main) {
      bool body = false;
      for (const NodeId c : dom.children(root)) {
        body = body || (local(dom, c) == "body" && is_main_ns(dom.name_ref(c).ns()));
      }
      if (root_local != "document" || !root_main_ns || !body) {
        return std::unexpected(e.name + ": expected a Word document root and body");
      }
    }
    if (type.starts_with(WML)) {
      const std::string_view suffix = std::string_view(type).substr(WML.size());
      // The declared type and the actual root must agree: a part typed "header+xml" needs an hdr
      // root in a main namespace.
      for (const auto& [s, r] : STORY_TYPES) {
        if (suffix == s && (root_local != r || !root_main_ns)) {
          return std::unexpected(e.name + ": expected a Word story root");
        }
      }
    }
    std::string heading;
    if (is_main) {
      heading = "body";
    } else {
      if (root_local == "document") continue;
      const bool story = root_main_ns && (root_local == "hdr" || root_local == "ftr" || root_local == "footnotes" ||
                                          root_local == "endnotes" || root_local == "comments");
      if (!story) continue;
      const auto it = roles.find(e.name);
      // A part without a role, such as footnotes or an unreferenced header, goes under its part
      // name.
      heading = it != roles.end() ? it->second : e.name;
    }
    NodeId walked = root;
    // Accepting may return another node than the root it was given, so the walk starts from the
    // result.
    if (accept_changes) walked = accept_story(dom, root);
    text_lines::Walk w;
    w.critic_marks = critic_marks;
    text_lines::walk(dom, walked, 0, w);
    stories[heading] = std::move(w.lines);
  }
  std::string out;
  // The map yields headings in byte order, not package order: "body" precedes "section 1 default
  // header", and section 10 precedes section 2.
  for (const auto& [heading, lines] : stories) {
    out += "[" + heading + "]\n";
    for (const auto& line : lines) {
      out += line;
      out += '\n';
    }
  }
  return out;
}

}  // namespace debug
