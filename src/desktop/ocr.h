#pragma once
// Text recognition over a captured picture. No recognizer is available on
// this platform, so the step yields no words; the slot is kept so callers wait
// on it the same way whatever fills it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zolt::capture {
struct Rect;
}

namespace zolt::ocr {

struct Word {
  std::string text;
  double x = 0, y = 0, w = 0, h = 0;  // global points
  double confidence = 0;
};

// A list that is set at most once.
class Words {
 public:
  // False when the list was already set; the first value stays.
  bool set(std::vector<Word> words);
  std::optional<std::vector<Word>> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<Word>> words_;
};

// Starts recognition over a painted picture (4 bytes a pixel, shared and never
// written again) and returns at once. Never fails: when no thread can be
// started the slot is filled on the calling thread.
void start(std::shared_ptr<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
           const capture::Rect& frame, std::shared_ptr<Words> slot);

}  // namespace zolt::ocr
