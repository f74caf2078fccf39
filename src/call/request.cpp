/*
 * Looks up header values case-insensitively, returning the first match, and parses unsigned 32-bit
 * decimal ids.
 */
#include "call/request.hpp"

#include <algorithm>
#include <charconv>

#include "support/ascii.hpp"

namespace kestrova {

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (equal_ignoring_ascii_case(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return 0u;
  text.remove_prefix(first);
  // Leading zeros are dropped first, so "00000000001" becomes "1". Eleven or more remaining digits
  // are at least 10000000000 and fail here.
  if (text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace kestrova
