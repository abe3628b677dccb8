#pragma once
// Signatures of update archives in the minisign format: Ed25519 over the
// BLAKE2b-512 hash of the file, plus a global signature that binds the
// trusted comment to it.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zolt::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key as the config holds it: base64 of the key file's text (its
// comment line and key line), or of the key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view config_text);

struct Verified {
  // The text after "trusted comment: ", now known to be signed.
  std::string trusted_comment;
};

// Checks `signature_file` (the .minisig text) over `data` with `key`. Only
// the prehashed form is accepted; the legacy whole-file form is refused.
std::expected<Verified, std::string> verify(const PublicKey& key, std::string_view signature_file,
                                            std::string_view data);

}  // namespace zolt::minisign
