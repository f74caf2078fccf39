// The app-content scheme: any request URI to its answer.
#include <brotli/encode.h>

#include <algorithm>
#include <array>

#include "settings/asset_table.hpp"
#include "webview/app_content.hpp"

using namespace kestrova;

namespace {

std::vector<std::uint8_t> compressed(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             out.data()))
    __builtin_trap();
  out.resize(size);
  return out;
}

// Pages with distinct contents at the paths a real table holds: the root page, a nested
// index, a page found without its extension, and names that need decoding.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPages{{
    {"/index.html", "<!DOCTYPE html><title>root</title>"},
    {"/docs/index.html", "<!DOCTYPE html><title>docs</title>"},
    {"/about.html", "<!DOCTYPE html><title>about</title>"},
    {"/styles/site.css", "body { color: black }"},
    {"/with space/é.js", "console.log('decoded')"},
}};

const AssetTable& table() {
  static const std::vector<std::vector<std::uint8_t>> stored = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& [path, text] : kPages) out.push_back(compressed(text));
    return out;
  }();
  static const AssetTable built = [] {
    AssetTable::Entries entries;
    for (std::size_t i = 0; i < kPages.size(); ++i)
      entries.emplace_back(kPages[i].first, stored[i]);
    return AssetTable(std::move(entries), {}, {});
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string uri(reinterpret_cast<const char*>(data), size);
  auto answer = compute_app_content_answer(table(), SecuritySettings{}, "https://example.com", uri,
                                           [] { return std::uint64_t{42}; });
  if (answer.status != 200 && answer.status != 404 && answer.status != 400 && answer.status != 500)
    __builtin_trap();
  // What is served is one of the table's pages, whole and unchanged: no path reaches anything
  // else, and no page is served cut or mixed with another.
  if (answer.status == 200 && std::none_of(kPages.begin(), kPages.end(), [&](const auto& page) {
        return std::equal(answer.body.begin(), answer.body.end(), page.second.begin(),
                          page.second.end());
      }))
    __builtin_trap();
  (void)app_content_path(uri);
  (void)window_origin_for(uri);
  return 0;
}
