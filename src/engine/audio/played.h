#pragma once
// What the voice output tells the controller about playback, packed into one
// 64-bit value: byte 0 kind (0 started, 1 finished), byte 1 voiced, bytes 2-3
// unit index, bytes 4-7 turn number, little-endian fields.
#include <cstdint>

namespace zolt {

struct Played {
  enum class Kind : std::uint8_t { Started = 0, Finished = 1 };
  Kind kind = Kind::Started;
  bool voiced = false;
  std::uint16_t unit = 0;
  std::uint32_t turn = 0;

  static Played started(std::uint32_t turn, std::uint16_t unit, bool voiced) {
    return {Kind::Started, voiced, unit, turn};
  }
  // Finished carries only the turn.
  static Played finished(std::uint32_t turn) { return {Kind::Finished, false, 0, turn}; }

  std::uint64_t pack() const {
    return static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(voiced ? 1 : 0) << 8) |
           (static_cast<std::uint64_t>(unit) << 16) | (static_cast<std::uint64_t>(turn) << 32);
  }
  static Played unpack(std::uint64_t v) {
    return {static_cast<Kind>(v & 0xFF), ((v >> 8) & 0xFF) != 0,
            static_cast<std::uint16_t>((v >> 16) & 0xFFFF), static_cast<std::uint32_t>(v >> 32)};
  }
  bool operator==(const Played&) const = default;
};

}  // namespace zolt
