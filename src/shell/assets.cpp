/*
 * Looks up compressed files by path and maps request URLs to them. A lookup hashes the path twice,
 * first to a bucket whose seed then picks the slot, and the slot leads to the record of a Brotli
 * stream in one shared blob. resolve_asset_path turns a URL into a stored path through the
 * caller's existence test, AssetTable::get decompresses that path, and mime_type picks the content
 * type from its ending. The table holds views only, so the index data must outlive it.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "foundation/text.h"

namespace zolt::shell {

std::uint32_t asset_hash(std::uint32_t seed, std::string_view path) {
  std::uint32_t h = 2166136261u ^ seed;
  // The unsigned type keeps bytes from 0x80 up from sign-extending into the upper bits of h.
  for (unsigned char c : path) {
    h ^= c;
    h *= 16777619u;
  }
  // Final mix so that nearby seeds give unrelated slots.
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return h;
}

const AssetRecord* AssetTable::find(std::string_view path) const {
  // Either size is a divisor below, so an empty table must leave here.
  if (index_.slots.empty() || index_.bucket_seeds.empty()) return nullptr;
  std::uint32_t bucket = asset_hash(0, path) % index_.bucket_seeds.size();
  std::uint32_t slot = asset_hash(index_.bucket_seeds[bucket], path) % index_.slots.size();
  std::int32_t i = index_.slots[slot];
  if (i < 0) return nullptr;
  const AssetRecord& r = index_.records[static_cast<std::size_t>(i)];
  // A path outside the table can still land on an occupied slot, so the stored path has the last
  // word.
  return r.path == path ? &r : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const AssetRecord* r = find(path);
  if (r == nullptr) return std::nullopt;
  std::string out(r->raw_size, '\0');
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(r->size, index_.blob + r->offset, &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // The buffer has exactly raw_size bytes; a stream that decodes to fewer counts as a failure, not
  // as a short file.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != r->raw_size) return std::nullopt;
  return out;
}

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> out;
  for (const auto& r : index_.records)
    out.push_back(r.path);
  return out;
}

std::vector<std::string> AssetTable::script_hashes() const {
  return {index_.script_hashes.begin(), index_.script_hashes.end()};
}

std::vector<std::string> AssetTable::page_hashes(std::string_view) const {
  return {};
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" becomes "A" (4 * 16 + 1), while a cut-off "%4" or a non-hex
    // "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Converted only once all bytes are joined, because one character may span several escapes, as
  // in "%C3%A9".
  return text::to_utf8(bytes);
}

std::optional<std::string> resolve_asset_path(std::string_view url_path,
                                              const std::function<bool(std::string_view)>& exists) {
  // Cut before decoding, so an escaped "%3F" stays part of the path instead of starting a query.
  std::string_view p = url_path.substr(0, url_path.find_first_of("?#"));
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // For "/docs/?x=1" path is "docs" here, so the order is "/docs", "/docs.html",
  // "/docs/index.html" and last "/index.html", which also catches unknown routes.
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")})
    if (exists(candidate)) return candidate;
  return std::nullopt;
}

std::string_view mime_type(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".webp", "image/webp"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},  {".gif", "image/gif"},         {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".otf", "font/otf"},     {".txt", "text/plain"},        {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
  };
  // The comparison is case-sensitive, so "/A.PNG" gets the fallback type.
  for (const auto& k : kinds)
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext)
      return k.type;
  return "application/octet-stream";
}

}  // namespace zolt::shell
