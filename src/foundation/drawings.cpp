/*
 * Finds the library item whose title best fits a free-text query. Query and titles are brought to
 * lower-case UTF-8, the query is split into words, and a title scores one point for each of those
 * words it contains, or 100 when it equals the whole query. With no point scored anywhere the
 * answer is nullopt.
 */
#include <cstddef>
#include <utility>

#include "foundation/settings.h"
#include "foundation/text.h"

namespace zolt::settings {

namespace {

// Runs of letters and digits longer than two bytes.
std::vector<std::string> query_words(std::string_view q) {
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (current.size() > 2) words.push_back(current);
    current.clear();
  };
  for (std::size_t i = 0; i < q.size();) {
    text::Char c = text::decode_at(q, i);
    if (c.valid && text::is_alnum(c.code))
      current.append(q.substr(i, c.length));
    else
      flush();
    i += c.length;
  }
  // A word that runs to the end of the query has no separator after it to push it.
  flush();
  return words;
}

}  // namespace

std::optional<LibraryItem> find_drawings(std::string_view query,
                                         const std::vector<LibraryItem>& newest_first) {
  const std::string q = text::lower_full(text::to_utf8(query));
  const std::vector<std::string> words = query_words(q);
  const LibraryItem* best = nullptr;
  std::size_t best_score = 0;
  for (const LibraryItem& item : newest_first) {
    const std::string title = text::lower_full(text::to_utf8(item.title));
    std::size_t score = 0;
    if (title == q) {
      score = 100;
    } else {
      // Words match as plain substrings: the query "red cat" gives the title "scatter" one point,
      // for "cat".
      for (const std::string& w : words)
        if (title.find(w) != std::string::npos) ++score;
    }
    if (score > 0 && score >= best_score) {
      best = &item;
      best_score = score;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<LibraryItem> find_drawings(std::string_view query) {
  return find_drawings(query, library_list());
}

}  // namespace zolt::settings
