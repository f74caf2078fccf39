#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

struct PolicyHash {
  enum class Kind { script, style } kind;
  std::string source;  // for example "'sha256-...'"
  bool operator==(const PolicyHash&) const = default;
};

// The pages the app-content scheme serves from inside the program: exact path to the page's
// Brotli-compressed bytes (static data), plus content-security hashes.
class AssetTable {
 public:
  using Entries = std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>;

  AssetTable(Entries assets, std::vector<PolicyHash> shared_hashes,
             std::map<std::string, std::vector<PolicyHash>> page_hashes);

  // The page's bytes, decompressed afresh; absent when the path is not in the table (exact,
  // case-sensitive match) or the stored bytes do not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  std::vector<PolicyHash> policy_hashes(std::string_view path) const;
  const Entries& iter() const { return assets_; }

 private:
  Entries assets_;
  std::vector<PolicyHash> shared_hashes_;
  std::map<std::string, std::vector<PolicyHash>> page_hashes_;
};

// The compiled-in table: "/index.html", the loading page.
AssetTable embedded_asset_table();

// Decompresses a Brotli stream; absent on any decoding error (never partial data).
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input);

}  // namespace kestrova
