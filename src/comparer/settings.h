// comparer settings: the one record of options that governs a comparison.
//
// Built once by the caller, handed by const reference to every step of the
// body comparison; no step changes it. Copied by value where a step needs a
// private variant (the matching engine's nested alignments).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace comparer {

// Options of one comparison. Field order and defaults are fixed so that the
// same inputs always give the same output bytes.
struct DuzAzizazuvSettings {
  // Characters that end a comparison word (unit grouping).
  std::vector<char32_t> word_separators = {
      U' ',      U'-',      U')',      U'(',      U';',      U',',
      U'\uFF08', U'\uFF09', U'\uFF0C', U'\u3001', U'\u3001', U'\uFF0C',
      U'\uFF1B', U'\u3002', U'\uFF1A', U'\u7684'};
  // w:author of every revision element the comparison creates.
  std::string author = "quorvel";
  // w:date beside every such w:author.
  std::string date = "1970-01-01T00:00:00Z";
  // Least share a common beginning, end or run must cover.
  double detail_threshold = 0.02;
  // Similarity a deleted and an inserted block need to pair as a move.
  double move_threshold = 0.9;
  // Fewest words a block needs before it is considered for a move.
  std::uint64_t move_min_words = 6;
  // Input budgets of the comparison's admission.
  std::uint64_t max_compressed_bytes = 536'870'912;
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_part_bytes = 536'870'912;
  std::uint64_t max_uncompressed_bytes = 2'147'483'648ULL;
  std::uint64_t max_xml_depth = 256;
  // The memory a comparison may be estimated to need before it starts.
  std::uint64_t max_comparison_bytes = 2'147'483'648ULL;
  // Note ids are renumbered from this base (+1000 original, +2000 modified).
  std::uint32_t note_id_base = 1;
  // Text is upper-cased before hashing; move tokens are upper-cased.
  bool case_insensitive = false;
  // Every U+0020 becomes U+00A0 before text is hashed.
  bool conflate_spaces = true;
  // Deleted and inserted blocks may be paired as moves.
  bool move_detection = true;
  // Moves are written as plain w:del / w:ins.
  bool simplify_moves = false;
  // Run, paragraph, row and cell property changes are tracked.
  bool track_format_changes = true;
  // The umbrella gate of the Word-like behaviour.
  bool merge_replaced_paragraphs = true;
  // Longest-common-run step does not pair paragraph tokens of multi-mark spans.
  bool no_paragraph_token_pairing = false;
  // The matching engine always enters its paragraph-window alignment.
  bool force_paragraph_window = false;
  // Largest product of a region's two unit counts the longest-common-run
  // search takes exactly; a larger region is first cut by the coarse road.
  std::uint64_t exact_match_limit = 1'000'000;

  // The record with every default above.
  static DuzAzizazuvSettings default_settings() { return DuzAzizazuvSettings{}; }
};

}  // namespace comparer
