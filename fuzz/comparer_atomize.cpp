// Fuzzes block hashing, atomization and unit grouping of one parsed part,
// and checks that every block the streamed path accepts is written exactly as
// its normalised copy serialises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "namespaces.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

// Runs the preprocessing steps on one tree in sequence, trapping when a streamed form differs from
// its serialized copy or when grouping changes the number of atoms.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, text);
  const auto root = dom.root(doc);
  if (!root) return 0;
  // Without a w:body child the root itself serves as the story, so bare fragments still reach
  // every step.
  xmllinq::NodeId story = *root;
  if (auto body = dom.element(*root, namespaces::W::body())) story = *body;
  comparer::DuzAzizazuvSettings settings;
  // The input length picks the settings, so a saved input replays with the same ones. Length 6
  // gives true and false, length 7 false and true; lengths modulo 6 reach all four combinations.
  settings.case_insensitive = size % 2 == 0;
  settings.merge_replaced_paragraphs = size % 3 != 0;
  namespace pp = comparer::preprocess;
  for (auto e : dom.descendants(story)) {
    const auto& name = dom.name_ref(e);
    if (name == namespaces::W::p()) {
      // An empty result means the streamed path declined this paragraph, and there is nothing to
      // compare.
      if (auto streamed = pp::stream_simple_paragraph(dom, e, settings, false)) {
        const auto copy = pp::clone_block_level_content_for_hashing(dom, e, settings);
        if (*streamed != xmllinq::serialize::serialize_element(dom, copy)) __builtin_trap();
      }
    } else if (name == namespaces::W::tbl() || name == namespaces::W::tr() ||
               name == namespaces::W::tc()) {
      if (auto texts = pp::stream_simple_table_or_tr_texts(dom, e, settings, false)) {
        const auto copy = pp::clone_block_level_content_for_hashing(dom, e, settings);
        if (texts->first != xmllinq::serialize::serialize_element(dom, copy)) __builtin_trap();
      }
    }
  }
  (void)pp::hash_block_level_content(dom, story, story, settings);
  pp::add_sha1_hash_to_block_level_content(dom, story, settings);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, story, settings);
  if (atoms) {
    auto units = comparer::units::get_comparison_unit_list(dom, *atoms, settings);
    // Every atom must land in exactly one unit: five atoms in units of three and two pass, while a
    // total of four or six traps.
    std::size_t n = 0;
    for (auto& u : units) n += u.descendant_content_atoms_count();
    if (n != atoms->size()) __builtin_trap();
  }
  // Takes the whole document rather than the story, and comes last, once the atoms and units have
  // been checked.
  pp::remove_existing_vovevizeda_markup(dom, doc);
  return 0;
}
