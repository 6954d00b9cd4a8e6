// One package part parsed for editing by the package-level passes after
// resolution.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace revision_processor::comments {

// A part's tree: its name, the document node and its root element.
struct Parsed {
  std::string name;
  xmllinq::Dom dom;
  xmllinq::NodeId doc{};
  xmllinq::NodeId root{};

  // The part parsed (invalid UTF-8 replaced), or nothing when the package
  // lacks it or it has no root element.
  static std::optional<Parsed> load(const opc::PartFs& package, std::string_view name);
  // The descendants of the root (root excluded) with the WordprocessingML
  // local name, in document order.
  std::vector<xmllinq::NodeId> w(std::string_view local) const;
  // The same for several local names in one walk: out[i] lists those named
  // locals[i].
  std::vector<std::vector<xmllinq::NodeId>> w(std::initializer_list<std::string_view> locals) const;
  // Serialises the document node and stores it under the part's name.
  void store(opc::PartFs& package) const;
};

// The parts the passes after resolution read and edit, each parsed once and
// shared by all of them, so that a pass sees what the passes before it left.
// A tree goes back into the package only through store(), and only when a
// pass said it changed it and the package still holds the part.
class Trees {
 public:
  explicit Trees(opc::PartFs& package) : package_(package) {}
  Trees(const Trees&) = delete;
  Trees& operator=(const Trees&) = delete;

  opc::PartFs& package() { return package_; }
  // The part's tree, parsed on first use; nullptr when the package lacks the
  // part (or no longer holds it) or it has no root element.
  Parsed* get(std::string_view name);
  // A pass edited the tree get() gave for the part.
  void changed(const Parsed& parsed) { changed_.insert(parsed.name); }
  // Takes a tree made for the part in place of its stored bytes, which
  // store() replaces by it.
  void adopt(Parsed parsed);
  // Serialises every changed tree whose part the package still holds.
  void store();

 private:
  opc::PartFs& package_;
  std::map<std::string, std::unique_ptr<Parsed>, std::less<>> trees_;  // null: no tree
  std::set<std::string, std::less<>> changed_;
};

// The comments part named by the main document part's internal relationship
// of type .../comments, or nothing when there is none.
std::optional<std::string> comments_part_name(const opc::PartFs& package);

// When the package holds the part: removes it, every relationship of that
// type from the source part and the part's content-type Override.
void remove_part(opc::PartFs& package, std::string_view source, std::string_view part_name,
                 std::string_view rel_type);

// A new detached WordprocessingML element with the local name and w:id.
xmllinq::NodeId marker(xmllinq::Dom& dom, std::string_view local, std::string_view id);

// Drops every comment no story part references any more, with its markers
// in the stories and its entries in the comment family parts; repairs
// comment ranges that lost one end; keeps only the people who wrote a kept
// comment; removes the comment parts when no comment is left. The comment
// parts are those the main part's relationships name.
void prune_orphan_comments(opc::PartFs& package, const std::vector<std::string>& story_parts);
void prune_orphan_comments(Trees& trees, const std::vector<std::string>& story_parts);

}  // namespace revision_processor::comments

namespace revision_processor::notes {

// Drops every footnote and endnote without w:type that no story part
// references.
void prune_orphan_notes(comments::Trees& trees, const std::vector<std::string>& story_parts);

}  // namespace revision_processor::notes
