#include "unid.h"

#include <array>
#include <cstring>

#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "util/bytes.h"

namespace unid {

std::atomic<std::uint64_t> UNID_COUNTER{1};

namespace {

// Writes the 32-digit text of number into out.
void write_unid(std::uint64_t number, char (&out)[32]) {
  // The two digits of each byte value.
  const auto& PAIRS = util::bytes::HEX_PAIRS;
  std::memset(out, '0', 16);
  for (int i = 30; i >= 16; i -= 2) {
    std::memcpy(out + i, &PAIRS[2 * (number & 0xFF)], 2);
    number >>= 8;
  }
}

// Turns the 32-digit text of a number into that of the number after it, in
// place: the last digits that are f turn to 0 and the one before them steps
// up, as counting in hex does.
void step_unid(char (&text)[32]) {
  for (int i = 31; i >= 0; --i) {
    char& c = text[i];
    if (c == 'f') {
      c = '0';
      continue;
    }
    c = c == '9' ? 'a' : static_cast<char>(c + 1);
    return;
  }
}

// Looked for from the last attribute back: an identity given here was
// appended, so it stands at or near the end. name is the tree's own record;
// without twins among its records the address alone decides.
[[gnu::always_inline]] inline bool has_attribute(const xmllinq::NodeData& data, const xmllinq::XName& name,
                                                 bool twins) {
  const auto attrs = data.attributes();
  for (auto a = attrs.rbegin(); a != attrs.rend(); ++a)
    if (&a->name() == &name || (twins && xmllinq::same_name(a->name(), name))) return true;
  return false;
}

}  // namespace

std::string unid_text(std::uint64_t number) {
  char text[32];
  write_unid(number, text);
  return std::string(text, sizeof text);
}

std::string next_unid() { return unid_text(UNID_COUNTER.fetch_add(1, std::memory_order_seq_cst)); }

void assign_to_all_elements(xmllinq::Dom& dom, xmllinq::NodeId root) {
  // A tree that never took the name holds no identity yet: nothing is
  // looked for.
  const bool none_held = dom.find_name(namespaces::PT::unid()) == nullptr;
  // The tree's own copy of the name: its attributes point to it, so most
  // comparisons are of addresses.
  const xmllinq::XName& unid_name = *dom.intern_name(namespaces::PT::unid());
  const bool twins = dom.has_twin_names();
  const auto lacks_identity = [&](const xmllinq::NodeData& data) {
    return none_held || !has_attribute(data, unid_name, twins);
  };
  // The text of the identity given last: the next one, when no other thread
  // took a number in between, is that text stepped by one.
  char text[32];
  std::uint64_t last = 0;
  auto assign = [&](xmllinq::NodeId id) {
    const std::uint64_t number = UNID_COUNTER.fetch_add(1, std::memory_order_seq_cst);
    if (last != 0 && number != 0 && number == last + 1)
      step_unid(text);
    else
      write_unid(number, text);
    last = number;
    dom.append_attribute(id, unid_name, std::string_view(text, sizeof text));
  };
  const bool note = dom.is_element(root) && (dom.name_is(root, namespaces::W::footnote()) ||
                                              dom.name_is(root, namespaces::W::endnote()));
  if (note && lacks_identity(dom.node(root))) assign(root);
  // Elements in document order, walked without listing them first: setting
  // an attribute leaves every children list the walk reads where it is.
  revision_processor::for_each_descendant_element(dom, root, [&](xmllinq::NodeId id, const xmllinq::NodeData& data) {
    if (lacks_identity(data)) assign(id);
  });
}

}  // namespace unid
