#pragma once
// The web front end compiled into the program: one Brotli stream per asset
// path, a perfect-hash index over the paths and the script hashes the
// content security policy lists.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::shell {

// The default window icon: 32 x 32 pixels, RGBA, rows top to bottom.
std::span<const std::uint8_t, 4096> window_icon();

struct AssetRecord {
  std::string_view path;  // with its leading "/"
  std::uint32_t offset;   // of the Brotli stream in the blob
  std::uint32_t size;     // of the Brotli stream
  std::uint32_t raw_size;
};

struct AssetIndex {
  std::span<const AssetRecord> records;
  std::span<const std::uint32_t> bucket_seeds;
  std::span<const std::int32_t> slots;  // slot -> record index, -1 when empty
  const unsigned char* blob = nullptr;
  std::span<const std::string_view> script_hashes;  // sorted by their text
};

class AssetTable {
 public:
  explicit AssetTable(AssetIndex index) : index_(index) {}

  // The table built from web/dist when the program was built.
  static const AssetTable& embedded();

  // The decompressed bytes of `path` ("/index.html"), or nothing.
  std::optional<std::string> get(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path) != nullptr; }
  std::size_t size() const { return index_.records.size(); }
  std::vector<std::string_view> paths() const;

  // 'sha256-...' of every script file, sorted by their text.
  std::vector<std::string> script_hashes() const;
  // Hashes listed for one page; every page of this front end has none.
  std::vector<std::string> page_hashes(std::string_view page) const;

 private:
  const AssetRecord* find(std::string_view path) const;
  AssetIndex index_;
};

// The index hash; the build's generator computes the same.
std::uint32_t asset_hash(std::uint32_t seed, std::string_view path);

// The served asset path for a URL path (query and fragment already dropped
// or not): trailing "/" dropped, percent-decoded, then the path, path +
// ".html", path + "/index.html" and "index.html" in that order. Answers the
// path with its leading "/", or nothing when none exists.
std::optional<std::string> resolve_asset_path(std::string_view url_path,
                                              const std::function<bool(std::string_view)>& exists);

// Percent-decoding; invalid sequences and invalid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The content type served for an asset path.
std::string_view mime_type(std::string_view path);

}  // namespace zolt::shell
