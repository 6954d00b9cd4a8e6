// Field results that depend on the whole document: bookmark names and
// texts, the word count, and their application to the block list after the
// walk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "convert/walk/blocks.h"

namespace convert {

// The bookmark names of every paragraph of a block list (table cells
// included), sorted, without repeats.
std::vector<std::string> document_bookmark_names(const std::vector<Block>& blocks);

// The text of the first paragraph holding each bookmark: its runs joined,
// page and text reference results left out.
std::map<std::string, std::string> document_bookmark_texts(const std::vector<Block>& blocks);

// The words of the document: for each paragraph, the words of its runs'
// joined text (word-count results left out), so a word split across runs
// counts once.
std::uint32_t document_word_count(const std::vector<Block>& blocks);

// Fills the results the walk could not know: a reference to a missing
// bookmark shows its error text in bold, a text reference the bookmark's
// text, a word count the count.
void apply_field_results(std::vector<Block>& blocks);

}  // namespace convert
