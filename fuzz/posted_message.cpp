// The script message handler's parse of what a page posts.
#include "bridge/transport.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_posted_message(text);
  auto json = parse_json_bounded(text);
  if (json) {
    // Whatever parses within the ceiling prints and parses back to itself.
    auto again = parse_json_bounded(json->dump());
    if (!again || *again != *json) __builtin_trap();
  }
  return 0;
}
