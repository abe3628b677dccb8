/*
 * Decides by word lists whether a transcript is a stop, undo or save-drawing command. Each test
 * lower-cases the text, limits its length through words_of and then looks for fixed words or
 * phrases. Stop and save compare whole words, whereas phrases are found as substrings. The
 * functions keep no state and can be called in any order.
 */
#include "engine/spoken.h"

#include <algorithm>
#include <array>

#include "engine/controller/controller.h"
#include "foundation/text.h"

namespace zolt::controller {

namespace {

using namespace std::string_view_literals;

constexpr std::array kQuestionWords = {"is"sv,   "how"sv,  "why"sv,  "can"sv,
                                       "what"sv, "when"sv, "does"sv, "where"sv};
constexpr std::array kStopWords = {"stop"sv,   "quit"sv,   "pause"sv,    "shush"sv,
                                   "cancel"sv, "enough"sv, "nevermind"sv};
// Written without apostrophes, because is_stop_request strips them from the text before comparing.
constexpr std::array kStopPhrases = {"never mind"sv, "shut up"sv,   "be quiet"sv,  "go away"sv,
                                     "forget it"sv,  "leave it"sv,  "thats all"sv, "im done"sv,
                                     "thats it"sv,   "no thanks"sv, "not now"sv};
constexpr std::array kUndoPhrases = {"undo"sv,
                                     "put it back"sv,
                                     "revert"sv,
                                     "change it back"sv,
                                     "take that back"sv,
                                     "roll that back"sv,
                                     "go back to how it was"sv};
constexpr std::array kSaveVerbs = {"save"sv, "keep"sv, "export"sv, "download"sv, "screenshot"sv};
constexpr std::array kSaveObjects = {"it"sv,      "one"sv,     "png"sv,   "that"sv,
                                     "this"sv,    "image"sv,   "graph"sv, "drawing"sv,
                                     "diagram"sv, "picture"sv, "sketch"sv};

// Upper limits, inclusive. The longest undo phrase, "go back to how it was", has 6 words, which
// leaves room for one more, such as "please".
constexpr std::size_t kStopMaxWords = 6;
constexpr std::size_t kUndoMaxWords = 7;
constexpr std::size_t kSaveMaxWords = 12;

template <std::size_t N>
bool any_word_in(const std::vector<std::string>& words,
                 const std::array<std::string_view, N>& set) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::find(set.begin(), set.end(), w) != set.end();
  });
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

std::string without_apostrophes(std::string text) {
  static constexpr std::string_view kRight = "\u2019";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') continue;
    if (std::string_view(text).substr(i).starts_with(kRight)) {
      // Skips all but the last byte of the curly apostrophe; the loop's own increment passes that
      // one.
      i += kRight.size() - 1;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

}  // namespace

// Walks whole code points, so a multi-byte letter is never split. Any other character ends the
// current word, and runs of them add no empty words: "stop -- now" gives stop and now.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = text::decode_at(text, i).length;
    std::string_view cp = text.substr(i, n);
    i += n;
    if (has_letter_or_digit(cp)) {
      current += cp;
    } else if (!current.empty()) {
      words.push_back(std::exchange(current, {}));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool is_stop_request(std::string_view text) {
  // Apostrophes must go before splitting: "that's all" becomes "thats all", where words_of would
  // otherwise give that, s and all.
  std::vector<std::string> words = words_of(without_apostrophes(text::lower_full(text)));
  if (words.empty() || words.size() > kStopMaxWords) return false;
  if (text.find('?') != std::string_view::npos) return false;
  // A question word rules the command out even without a question mark, so "can you stop" is not a
  // stop request.
  if (any_word_in(words, kQuestionWords)) return false;
  // Phrases are searched in the rejoined words, so punctuation does not matter: "Never, mind!"
  // becomes "never mind".
  return any_word_in(words, kStopWords) || contains_any(joined(words), kStopPhrases);
}

bool is_undo_request(std::string_view text) {
  std::string u = text::lower_full(text);
  if (words_of(u).size() > kUndoMaxWords) return false;
  if (u.find("how do") != std::string::npos || u.find("how to") != std::string::npos) return false;
  // Searches the lowered text itself, so here a phrase must appear with its exact single spaces.
  return contains_any(u, kUndoPhrases);
}

bool is_save_drawing_request(std::string_view text) {
  std::vector<std::string> words = words_of(text::lower_full(text));
  // Needs a verb and an object, in any order and not necessarily adjacent: "keep this picture"
  // passes, "save" alone does not. Empty text fails because no word matches.
  return words.size() <= kSaveMaxWords && any_word_in(words, kSaveVerbs) &&
         any_word_in(words, kSaveObjects);
}

}  // namespace zolt::controller
