// Comments as layout reads them: author, initials, plain text and the done
// mark per comment id, and the reply parents of commentsExtended.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "opc/package.h"

namespace convert {

// One comment.
struct CommentRec {
  std::string author;
  std::string initials;
  std::string text;   // the w:t texts joined by single spaces
  std::string label;  // the mark text; set by the body walk ("1", "1R2" ...)
  bool done = false;
  bool operator==(const CommentRec&) const = default;
};

// The comments of the main part by w:id (empty without a comments part).
std::map<std::string, CommentRec> load_comments(const opc::PartFs& fs, std::string_view main_part);

// The reply parents (comment id -> the id it answers) and the comments
// marked done, linked through the paraId of each comment's last paragraph.
std::pair<std::map<std::string, std::string>, std::set<std::string>> comments_extended(const opc::PartFs& fs,
                                                                                      std::string_view main_part);

// The reply parents alone.
std::map<std::string, std::string> comment_reply_parents(const opc::PartFs& fs, std::string_view main_part);

// The text of the part the main part relates to by a relationship type
// ending in "/" + kind, else of "word/" + kind + ".xml"; lossy UTF-8.
std::optional<std::string> part_xml_by_rel_kind(const opc::PartFs& fs, std::string_view kind);

}  // namespace convert
