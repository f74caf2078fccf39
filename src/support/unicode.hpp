#pragma once

#include <string_view>

namespace kestrova {

// True for Unicode letters and numbers (general categories L and N).
bool is_unicode_alphanumeric(char32_t c);

// Decodes the UTF-8 text and calls `accept` for each code point; stops and returns false at
// the first code point it rejects or at the first malformed sequence.
template <typename Accept>
bool for_each_code_point(std::string_view text, Accept&& accept) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80)
      cp = c, len = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, len = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, len = 3;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, len = 4;
    else
      return false;
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (!accept(cp)) return false;
    i += len;
  }
  return true;
}

// The names pages give windows, web views and events: well-formed UTF-8 of letters, numbers
// and `-`, `/`, `:`, `_` only (empty passes; callers that need a name say so).
inline bool is_label_text(std::string_view text) {
  return for_each_code_point(text, [](char32_t c) {
    return is_unicode_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace kestrova
