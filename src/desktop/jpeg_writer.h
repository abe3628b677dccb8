#pragma once
// A baseline JPEG encoded a few rows at a time, so the first rows are encoded
// while later ones are still being made. It is set up exactly as the turbo
// library's one-call encoder sets itself up for 4-byte pixels (4:4:4 YCbCr,
// JFIF header, the fast DCT under quality 96), so the bytes are the same.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "desktop/capture.h"

namespace zolt::capture {

class JpegWriter {
 public:
  // Begins a picture of width × height pixels (both at least 1), quality 1-100.
  static std::expected<JpegWriter, std::string> begin(std::uint32_t width, std::uint32_t height,
                                                      PixelOrder order, int quality);
  JpegWriter(JpegWriter&&) noexcept;
  JpegWriter& operator=(JpegWriter&&) noexcept;
  ~JpegWriter();

  // Encodes the next `count` rows, `stride` bytes apart. More rows than the
  // picture has left is an error; after any error the writer is spent.
  std::expected<void, std::string> write(const std::uint8_t* rows, std::size_t stride,
                                         std::uint32_t count);
  // Ends the picture once every row is written and hands over its bytes.
  std::expected<std::vector<std::uint8_t>, std::string> finish();

  struct State;  // libjpeg's structures, kept out of this header

 private:
  explicit JpegWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zolt::capture
