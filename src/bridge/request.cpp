/*
 * Finds a header by name regardless of ASCII case; the first matching entry wins.
 */
#include "bridge/request.hpp"

#include "support/ascii.hpp"

namespace kestrova {

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (equal_ignoring_ascii_case(n, name)) return std::string_view(v);
  return std::nullopt;
}

}  // namespace kestrova
