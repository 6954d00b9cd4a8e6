/*
 * Answers whether a style name is one of a fixed list of built-in names, ignoring ASCII case. The
 * names sit in a constant sorted array, and is_built_in runs a binary search over it, calling
 * compare_folded at each probe, which in turn folds the candidate through fold one byte at a time.
 * Nothing is allocated or modified, so the functions keep no state between calls. The lookup
 * depends on two properties of the array: its entries are in lower case, and they stand in
 * ascending byte order.
 */
#include "builtin_styles.h"

namespace builtin_styles {
namespace {

// Maps only A to Z and returns any other byte unchanged, so the result doesn't depend on the
// locale and bytes of multi-byte UTF-8 characters pass through intact. For example 'H' is 72, and
// 72 - 65 + 97 = 104, which is 'h'.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares a table name with the candidate folded byte by byte.
int compare_folded(std::string_view table, std::string_view candidate) {
  // Only the shared length is compared byte by byte, which keeps both index accesses in range. An
  // empty candidate gives n = 0 and falls through to the length test.
  const std::size_t n = table.size() < candidate.size() ? table.size() : candidate.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The table side is taken as written, without folding, so an entry holding a capital letter
    // could never equal a folded candidate. The casts to unsigned char make bytes from 0x80 up
    // sort after the ASCII letters whether or not plain char is signed on the platform.
    const auto a = static_cast<unsigned char>(table[i]);
    const auto b = static_cast<unsigned char>(fold(candidate[i]));
    // The first differing byte decides the order, whatever the lengths: "heading 2" against
    // "Heading 10" gives 1, because '2' is greater than '1'.
    if (a != b) return a < b ? -1 : 1;
  }
  // Reached when one name is a prefix of the other or both are equal after folding. The shorter
  // one sorts first, so "heading 1" against "Heading 10" gives -1 and isn't taken for a match,
  // just as "list" stands before "list 2" in the table.
  if (table.size() == candidate.size()) return 0;
  return table.size() < candidate.size() ? -1 : 1;
}

}  // namespace

// Keep the entries in lower case and in the order compare_folded defines: plain byte order, where
// a space sorts before digits and digits before letters. That is why "grid table 7 colorful accent
// 6" precedes "grid table light". An entry out of place can make the search miss it or its
// neighbours without any error. The size must change with the list: too many names don't compile,
// while too few leave empty views at the end, which break the order.
constexpr std::array<std::string_view, 376> BUILT_IN_STYLE_NAMES_TABLE = {
    "annotation reference", "annotation subject", "annotation text", "balloon text", "bibliography",
    "block text", "body text", "body text 2", "body text 3", "body text first indent",
    "body text first indent 2", "body text indent", "body text indent 2", "body text indent 3", "book title",
    "caption", "closing", "colorful grid", "colorful grid accent 1", "colorful grid accent 2",
    "colorful grid accent 3", "colorful grid accent 4", "colorful grid accent 5", "colorful grid accent 6",
    "colorful list", "colorful list accent 1", "colorful list accent 2", "colorful list accent 3",
    "colorful list accent 4", "colorful list accent 5", "colorful list accent 6", "colorful shading",
    "colorful shading accent 1", "colorful shading accent 2", "colorful shading accent 3",
    "colorful shading accent 4", "colorful shading accent 5", "colorful shading accent 6", "dark list",
    "dark list accent 1", "dark list accent 2", "dark list accent 3", "dark list accent 4",
    "dark list accent 5", "dark list accent 6", "date", "default paragraph font", "document map",
    "e-mail signature", "emphasis", "endnote reference", "endnote text", "envelope address",
    "envelope return", "followedhyperlink", "footer", "footnote reference", "footnote text",
    "grid table 1 light", "grid table 1 light accent 1", "grid table 1 light accent 2",
    "grid table 1 light accent 3", "grid table 1 light accent 4", "grid table 1 light accent 5",
    "grid table 1 light accent 6", "grid table 2", "grid table 2 accent 1", "grid table 2 accent 2",
    "grid table 2 accent 3", "grid table 2 accent 4", "grid table 2 accent 5", "grid table 2 accent 6",
    "grid table 3", "grid table 3 accent 1", "grid table 3 accent 2", "grid table 3 accent 3",
    "grid table 3 accent 4", "grid table 3 accent 5", "grid table 3 accent 6", "grid table 4",
    "grid table 4 accent 1", "grid table 4 accent 2", "grid table 4 accent 3", "grid table 4 accent 4",
    "grid table 4 accent 5", "grid table 4 accent 6", "grid table 5 dark", "grid table 5 dark accent 1",
    "grid table 5 dark accent 2", "grid table 5 dark accent 3", "grid table 5 dark accent 4",
    "grid table 5 dark accent 5", "grid table 5 dark accent 6", "grid table 6 colorful",
    "grid table 6 colorful accent 1", "grid table 6 colorful accent 2", "grid table 6 colorful accent 3",
    "grid table 6 colorful accent 4", "grid table 6 colorful accent 5", "grid table 6 colorful accent 6",
    "grid table 7 colorful", "grid table 7 colorful accent 1", "grid table 7 colorful accent 2",
    "grid table 7 colorful accent 3", "grid table 7 colorful accent 4", "grid table 7 colorful accent 5",
    "grid table 7 colorful accent 6", "grid table light", "hashtag", "header", "heading 1", "heading 2",
    "heading 3", "heading 4", "heading 5", "heading 6", "heading 7", "heading 8", "heading 9", "html acronym",
    "html address", "html bottom of form", "html cite", "html code", "html definition", "html keyboard",
    "html preformatted", "html sample", "html top of form", "html typewriter", "html variable", "hyperlink",
    "index 1", "index 2", "index 3", "index 4", "index 5", "index 6", "index 7", "index 8", "index 9",
    "index heading", "intense emphasis", "intense quote", "intense reference", "light grid",
    "light grid accent 1", "light grid accent 2", "light grid accent 3", "light grid accent 4",
    "light grid accent 5", "light grid accent 6", "light list", "light list accent 1", "light list accent 2",
    "light list accent 3", "light list accent 4", "light list accent 5", "light list accent 6",
    "light shading", "light shading accent 1", "light shading accent 2", "light shading accent 3",
    "light shading accent 4", "light shading accent 5", "light shading accent 6", "line number", "list",
    "list 2", "list 3", "list 4", "list 5", "list bullet", "list bullet 2", "list bullet 3", "list bullet 4",
    "list bullet 5", "list continue", "list continue 2", "list continue 3", "list continue 4",
    "list continue 5", "list number", "list number 2", "list number 3", "list number 4", "list number 5",
    "list paragraph", "list table 1 light", "list table 1 light accent 1", "list table 1 light accent 2",
    "list table 1 light accent 3", "list table 1 light accent 4", "list table 1 light accent 5",
    "list table 1 light accent 6", "list table 2", "list table 2 accent 1", "list table 2 accent 2",
    "list table 2 accent 3", "list table 2 accent 4", "list table 2 accent 5", "list table 2 accent 6",
    "list table 3", "list table 3 accent 1", "list table 3 accent 2", "list table 3 accent 3",
    "list table 3 accent 4", "list table 3 accent 5", "list table 3 accent 6", "list table 4",
    "list table 4 accent 1", "list table 4 accent 2", "list table 4 accent 3", "list table 4 accent 4",
    "list table 4 accent 5", "list table 4 accent 6", "list table 5 dark", "list table 5 dark accent 1",
    "list table 5 dark accent 2", "list table 5 dark accent 3", "list table 5 dark accent 4",
    "list table 5 dark accent 5", "list table 5 dark accent 6", "list table 6 colorful",
    "list table 6 colorful accent 1", "list table 6 colorful accent 2", "list table 6 colorful accent 3",
    "list table 6 colorful accent 4", "list table 6 colorful accent 5", "list table 6 colorful accent 6",
    "list table 7 colorful", "list table 7 colorful accent 1", "list table 7 colorful accent 2",
    "list table 7 colorful accent 3", "list table 7 colorful accent 4", "list table 7 colorful accent 5",
    "list table 7 colorful accent 6", "macro", "medium grid 1", "medium grid 1 accent 1",
    "medium grid 1 accent 2", "medium grid 1 accent 3", "medium grid 1 accent 4", "medium grid 1 accent 5",
    "medium grid 1 accent 6", "medium grid 2", "medium grid 2 accent 1", "medium grid 2 accent 2",
    "medium grid 2 accent 3", "medium grid 2 accent 4", "medium grid 2 accent 5", "medium grid 2 accent 6",
    "medium grid 3", "medium grid 3 accent 1", "medium grid 3 accent 2", "medium grid 3 accent 3",
    "medium grid 3 accent 4", "medium grid 3 accent 5", "medium grid 3 accent 6", "medium list 1",
    "medium list 1 accent 1", "medium list 1 accent 2", "medium list 1 accent 3", "medium list 1 accent 4",
    "medium list 1 accent 5", "medium list 1 accent 6", "medium list 2", "medium list 2 accent 1",
    "medium list 2 accent 2", "medium list 2 accent 3", "medium list 2 accent 4", "medium list 2 accent 5",
    "medium list 2 accent 6", "medium shading 1", "medium shading 1 accent 1", "medium shading 1 accent 2",
    "medium shading 1 accent 3", "medium shading 1 accent 4", "medium shading 1 accent 5",
    "medium shading 1 accent 6", "medium shading 2", "medium shading 2 accent 1", "medium shading 2 accent 2",
    "medium shading 2 accent 3", "medium shading 2 accent 4", "medium shading 2 accent 5",
    "medium shading 2 accent 6", "mention", "message header", "no list", "no spacing", "normal",
    "normal (web)", "normal indent", "normal table", "note heading", "outline list 1", "outline list 2",
    "outline list 3", "page number", "placeholder text", "plain table 1", "plain table 2", "plain table 3",
    "plain table 4", "plain table 5", "plain text", "quote", "revision", "salutation", "signature",
    "smart hyperlink", "smart link", "strong", "subtitle", "subtle emphasis", "subtle reference",
    "table 3d effects 1", "table 3d effects 2", "table 3d effects 3", "table classic 1", "table classic 2",
    "table classic 3", "table classic 4", "table colorful 1", "table colorful 2", "table colorful 3",
    "table columns 1", "table columns 2", "table columns 3", "table columns 4", "table columns 5",
    "table contemporary", "table elegant", "table grid", "table grid 1", "table grid 2", "table grid 3",
    "table grid 4", "table grid 5", "table grid 6", "table grid 7", "table grid 8", "table list 1",
    "table list 2", "table list 3", "table list 4", "table list 5", "table list 6", "table list 7",
    "table list 8", "table of authorities", "table of figures", "table professional", "table simple 1",
    "table simple 2", "table simple 3", "table subtle 1", "table subtle 2", "table theme", "table web 1",
    "table web 2", "table web 3", "title", "toa heading", "toc 1", "toc 2", "toc 3", "toc 4", "toc 5",
    "toc 6", "toc 7", "toc 8", "toc 9", "toc heading", "unresolved mention",
};

// Copies the views, not the text: both arrays point at the same string literals, which live as
// long as the program. is_built_in searches the constexpr table rather than this copy.
const std::array<std::string_view, 376> BUILT_IN_STYLE_NAMES = BUILT_IN_STYLE_NAMES_TABLE;

// The whole name has to match apart from ASCII case. Nothing is trimmed or normalised, so "Heading
// 1" is found, while "heading1" or a name with a trailing space is not. An empty name sorts before
// every entry, so hi shrinks to 0 and the answer is false.
bool is_built_in(std::string_view name) {
  // The range still to be searched is half open: lo is included and hi is not. With 376 entries it
  // is used up after at most nine probes.
  std::size_t lo = 0;
  std::size_t hi = BUILT_IN_STYLE_NAMES_TABLE.size();
  while (lo < hi) {
    // The first probe is 0 + 376 / 2 = 188. If that entry sorts before the name, lo becomes 189
    // and the next probe is 189 + 187 / 2 = 282; if it sorts after, hi becomes 188 and the next
    // probe is 94.
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare_folded(BUILT_IN_STYLE_NAMES_TABLE[mid], name);
    if (c == 0) return true;
    // A negative result means the entry sorts before the name, so mid itself is ruled out and
    // skipped; without the + 1 a range of one entry would never shrink and the loop would not end.
    // In the other case hi = mid already leaves mid out, because hi is exclusive.
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return false;
}

}  // namespace builtin_styles
