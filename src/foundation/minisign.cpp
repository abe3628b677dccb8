/*
 * Parses minisign public keys and checks signature files against data held in memory. Both entry
 * points cut their text with lines_of and decode the base64 lines into fixed layouts. verify then
 * makes two Ed25519 checks with the same key: one over the BLAKE2b-512 hash of the data, one over
 * that signature joined to the trusted comment. The comment is handed back only when both pass.
 */
#include "foundation/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/text.h"

namespace zolt::minisign {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kUntrusted = "untrusted comment: ";

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &length) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), length);
}

// Ed25519 hashes internally, so the digest argument stays null and the message goes through the
// one-shot call. Only a result of 1 counts as a match; errors and mismatches both answer false.
bool ed25519_verify(const PublicKey& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view config_text) {
  auto decoded = text::from_base64(text::trim_ascii_view(config_text));
  if (!decoded) return std::unexpected(std::string("The update key is not base64."));
  // Either the key file's text, whose key line follows its comment, or the
  // key line's own bytes.
  std::string raw = *decoded;
  // Base64 of a whole key file decodes to text that starts with the comment, so the key line
  // inside needs a second decoding.
  if (raw.starts_with(kUntrusted)) {
    auto lines = lines_of(raw);
    auto key_line = lines.size() >= 2 ? text::from_base64(text::trim_ascii_view(lines[1]))
                                      : std::unexpected(std::string());
    if (!key_line) return std::unexpected(std::string("The update key has no key line."));
    raw = *key_line;
  }
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the copies below rely on this length.
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("The update key is not an Ed25519 key."));
  PublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Verified, std::string> verify(const PublicKey& key, std::string_view signature_file,
                                            std::string_view data) {
  auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
  auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("The signature is not in the minisign format.");
  auto sig = text::from_base64(text::trim_ascii_view(lines[1]));
  auto global = text::from_base64(text::trim_ascii_view(lines[3]));
  // The signature line holds 2 bytes of algorithm, 8 of key id and a 64-byte signature, 74 in all;
  // the global line is a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("The signature is not in the minisign format.");
  // Case matters: "ED" marks the prehashed form, while "Ed" marks the legacy one.
  if (sig->compare(0, 2, "ED") != 0)
    return fail("The signature uses the legacy form, which is refused.");
  // Comparing ids first lets a different key be reported as such rather than as a damaged archive.
  if (!std::equal(key.key_id.begin(), key.key_id.end(),
                  reinterpret_cast<const std::uint8_t*>(sig->data() + 2)))
    return fail("The signature was made with another key.");
  const std::string_view signature = std::string_view(*sig).substr(10);
  auto hash = blake2b512(data);
  if (!hash || !ed25519_verify(key, signature, *hash))
    return fail("The archive does not match its signature.");
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment, without its
  // prefix or line ending. A comment taken from another signature file therefore fails here.
  std::string signed_comment(signature);
  signed_comment += comment;
  if (!ed25519_verify(key, *global, signed_comment))
    return fail("The trusted comment does not match its signature.");
  return Verified{std::string(comment)};
}

}  // namespace zolt::minisign
