// comments::list_comments_json: the comments of a document as a JSON array
// (id, author, initials, date, text, thread parent and done mark, and where
// each is anchored with up to 80 characters of context).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comments/anchors.h"
#include "comments/error.h"
#include "comments/family.h"

namespace comments {

// The comment listing. author keeps one author's comments (byte-equal);
// latest keeps only the newest comment of each thread. Failures: an
// admission refusal stays a refusal (its display leads with the code);
// everything else is a message "invalid package: {}" around the inspection
// or comment-model text. Reads only; the document is not changed.
std::expected<std::string, CommentError> list_comments_json(std::string_view docx,
                                                            std::optional<std::string_view> author = std::nullopt,
                                                            bool latest = false);

// Fills paragraph, anchor_text, before and after of a record from the
// anchors of its id (written in decimal): the range when its start and end
// lie in one story and the end is not before the start, else the reference
// paragraph, else nothing.
void fill_anchor(CommentRecord& record, const Anchors& anchors);

// Keeps the records of one author (when given) and, with latest, one record
// per thread (the newest by date, at the place of the thread's first kept
// record); threads are found over all records, before the author filter.
std::vector<CommentRecord> select_comments(std::vector<CommentRecord> records,
                                           std::optional<std::string_view> author, bool latest);

// The JSON array of the records: compact, keys in record order; initials,
// date, parent and paragraph left out when absent.
std::string comments_json(const std::vector<CommentRecord>& records);

}  // namespace comments
