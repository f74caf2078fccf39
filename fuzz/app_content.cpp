// The app-content scheme: any request URI to its answer.
#include "webview/app_content.hpp"
#include "settings/asset_table.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AssetTable table = embedded_asset_table();
  std::string uri(reinterpret_cast<const char*>(data), size);
  auto answer = compute_app_content_answer(table, SecuritySettings{}, "https://example.com", uri,
                                           [] { return std::uint64_t{42}; });
  if (answer.status != 200 && answer.status != 404 && answer.status != 400 && answer.status != 500)
    __builtin_trap();
  // Only the page table's contents are ever served: no path reaches anything else.
  static const std::vector<std::uint8_t> page =
      compute_app_content_answer(table, SecuritySettings{}, "https://example.com",
                                 "webhost://localhost/index.html")
          .body;
  if (answer.status == 200 && answer.body != page) __builtin_trap();
  (void)app_content_path(uri);
  (void)window_origin_for(uri);
  return 0;
}
