#pragma once

#include <algorithm>
#include <string_view>

namespace kestrova {

// The few rules of HTTP's text that both schemes check requests and answers by.

// A token's character: visible ASCII but the separators.
constexpr bool is_http_token_char(char c) {
  return c > 32 && c < 127 &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// A method, a header name, a media type's parts: one or more token characters.
constexpr bool is_http_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_http_token_char);
}

// A header value as it may be sent: visible ASCII, spaces and tabs.
constexpr bool is_http_header_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

// Without the optional whitespace (spaces and tabs) around it.
constexpr std::string_view trim_http_whitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace kestrova
