// Test support: one WordprocessingML element parsed from a literal, and its
// markup written back in a short form the tests can compare by eye.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace testxml {

inline constexpr const char* W_NS = R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// The markup without the w namespace declaration, the xml:space attributes
// and each of `drops`, with "<x />" written "<x/>".
inline std::string bare(std::string s, std::initializer_list<std::string_view> drops = {}) {
  auto erase_all = [&s](std::string_view drop) {
    for (auto at = s.find(drop); at != std::string::npos; at = s.find(drop)) s.erase(at, drop.size());
  };
  erase_all(W_NS);
  erase_all(R"( xml:space="preserve")");
  for (const auto drop : drops) erase_all(drop);
  for (auto at = s.find(" />"); at != std::string::npos; at = s.find(" />", at)) s.erase(at, 1);
  return s;
}

// `inner` wrapped in a `tag` element that declares the w namespace.
struct Tree {
  xmllinq::Dom dom;
  xmllinq::NodeId root;
  explicit Tree(const std::string& inner, const char* tag = "w:p") {
    const std::string text = std::string("<") + tag + W_NS + ">" + inner + "</" + tag + ">";
    root = *dom.root(xmllinq::parse::parse_xdocument(dom, text));
  }
  std::string xml(std::optional<xmllinq::NodeId> node = std::nullopt) const {
    return bare(xmllinq::serialize::serialize_element(dom, node.value_or(root)));
  }
  xmllinq::NodeId first(const xmllinq::XName& name) const { return dom.descendants(root, name).front(); }
};

}  // namespace testxml
