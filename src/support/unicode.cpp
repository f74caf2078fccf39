/*
 * Tests a code point for being a letter or number: ASCII directly, anything else by binary search
 * in kAlphanumericRanges.
 */
#include "support/unicode.hpp"

#include <algorithm>

namespace kestrova {

namespace {
struct CodePointRange {
  char32_t first;
  char32_t last;
};
#include "unicode_alnum_table.inc"
}  // namespace

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Needs the ranges sorted by first and not overlapping: only the range before the first one
  // starting above c can hold c.
  auto it = std::upper_bound(std::begin(kAlphanumericRanges), std::end(kAlphanumericRanges), c,
                             [](char32_t v, const CodePointRange& r) { return v < r.first; });
  if (it == std::begin(kAlphanumericRanges)) return false;
  --it;
  return c >= it->first && c <= it->last;
}

}  // namespace kestrova
