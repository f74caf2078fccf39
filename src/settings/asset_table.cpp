/*
 * Holds Brotli-compressed pages keyed by exact path and returns them decompressed, along with the
 * content-security hashes for each page. Every lookup scans the entries in order and decompresses
 * again. The hashes for a page are the shared list followed by that page's own list. The embedded
 * table holds only the loading page and has no hashes.
 */
#include "settings/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

#include "embedded_index_html.hpp"

namespace kestrova {

AssetTable::AssetTable(Entries assets, std::vector<PolicyHash> shared_hashes,
                       std::map<std::string, std::vector<PolicyHash>> page_hashes)
    : assets_(std::move(assets)),
      shared_hashes_(std::move(shared_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  // A linear scan: if a path appears twice, the first entry wins.
  for (const auto& [key, bytes] : assets_)
    if (key == path) return brotli_decompress(bytes);
  return std::nullopt;
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view path) const {
  // Shared hashes come first and the page's own are appended, so a path with no entry of its own
  // gets just the shared ones.
  std::vector<PolicyHash> out = shared_hashes_;
  if (auto it = page_hashes_.find(std::string(path)); it != page_hashes_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

AssetTable embedded_asset_table() {
  return AssetTable({{"/index.html", embedded::kIndexHtmlBr}}, {}, {});
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> input) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(input.size());
  constexpr std::size_t kChunk = 4096;
  std::uint8_t buffer[kChunk];
  const std::uint8_t* next_in = input.data();
  std::size_t avail_in = input.size();
  while (true) {
    // Feed the input through a 4096-byte window.
    std::size_t window = std::min(avail_in, kChunk);
    std::size_t window_left = window;
    const std::uint8_t* window_in = next_in;
    BrotliDecoderResult result;
    do {
      std::uint8_t* next_out = buffer;
      std::size_t avail_out = kChunk;
      result = BrotliDecoderDecompressStream(decoder.get(), &window_left, &window_in, &avail_out,
                                             &next_out, nullptr);
      // Each pass drains up to 4096 decoded bytes, and the loop repeats while the decoder reports
      // it still has output to give.
      out.insert(out.end(), buffer, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The next window starts after what the decoder actually took: 10000 input bytes, each window
    // fully consumed, are offered as 4096, 4096 and 1808.
    std::size_t consumed = window - window_left;
    next_in += consumed;
    avail_in -= consumed;
    // A finished stream with bytes left over counts as a failure. A stream that still wants input
    // after the last byte counts as truncated and fails too.
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input.
    if (avail_in == 0) return std::nullopt;
  }
}

}  // namespace kestrova
