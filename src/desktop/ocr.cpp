#include "desktop/ocr.h"

#include "desktop/capture.h"
#include "runtime/thread.h"

namespace zolt::ocr {

bool Words::set(std::vector<Word> words) {
  std::lock_guard lock(mutex_);
  if (words_) return false;
  words_ = std::move(words);
  return true;
}

std::optional<std::vector<Word>> Words::get() const {
  std::lock_guard lock(mutex_);
  return words_;
}

void start(std::shared_ptr<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
           const capture::Rect& frame, std::shared_ptr<Words> slot) {
  (void)width, (void)height, (void)frame;
  auto recognise = [pixels = std::move(pixels), slot]() mutable {
    // No recognizer here: the picture is released (the next look's grab
    // reuses its memory) and the list stays empty.
    pixels.reset();
    slot->set({});
  };
  if (!runtime::spawn_detached("zolt-ocr", recognise)) slot->set({});
}

}  // namespace zolt::ocr
