#include "support/script_literal.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace kestrova {

namespace {

enum class Quoting { none, single_quoted };

// The bytes the escape pass must look at inside a single-quoted string: the first byte of
// U+2028 and U+2029, the quote, the backslash and the line breaks. Outside quotes only the
// first is; every other byte is copied in runs.
constexpr std::array<bool, 256> kSingleQuotedSpecials = [] {
  std::array<bool, 256> special{};
  for (unsigned char c : {'\xE2', '\\', '\'', '\n', '\r'}) special[c] = true;
  return special;
}();

// The one escape pass: U+2028 and U+2029 always; inside a single-quoted string also the quote,
// the backslash and the line breaks. Stops early, returning false, once the text reaches `limit`.
template <Quoting quoting>
bool append_escaped(std::string& out, std::string_view text,
                    std::size_t limit = kMaxScriptLiteral) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run_end = i;
    if constexpr (quoting == Quoting::none) {
      // One byte to look for: the C library's search is the fastest scan there is.
      const void* found = std::memchr(bytes + i, 0xE2, text.size() - i);
      run_end = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes)
                      : text.size();
    } else {
      while (run_end < text.size() && !kSingleQuotedSpecials[bytes[run_end]]) ++run_end;
    }
    if (out.size() + (run_end - i) >= limit) return false;
    out.append(text, i, run_end - i);
    if (run_end == text.size()) break;
    i = run_end;
    const char c = text[i];
    if (c == '\xE2') {
      if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out += c;
        ++i;
      }
    } else if (c == '\n') {
      out += "\\n", ++i;
    } else if (c == '\r') {
      out += "\\r", ++i;
    } else {
      out += '\\';
      out += c;
      ++i;
    }
    if (out.size() >= limit) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// One JSON number, strictly: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes that end a run of plain characters in a JSON string: controls, the quote and the
// backslash.
constexpr std::array<bool, 256> kJsonStringStops = [] {
  std::array<bool, 256> stops{};
  for (unsigned char c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = stops['\\'] = true;
  return stops;
}();

// One double-quoted string of UTF-8 text with JSON's escapes only: it cannot end before its
// last character and reads the same as a script string.
bool is_json_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  const std::string_view inside = s.substr(1, s.size() - 2);
  unsigned char all_bytes = 0;  // any byte at or above 0x80 sets its high bit
  for (std::size_t i = 0; i < inside.size(); ++i) {
    std::size_t run_end = i;
    unsigned char run_bytes = 0;
    for (; run_end < inside.size(); ++run_end) {
      const auto c = static_cast<unsigned char>(inside[run_end]);
      if (kJsonStringStops[c]) break;
      run_bytes |= c;
    }
    all_bytes |= run_bytes;
    if (run_end == inside.size()) break;
    i = run_end;
    const auto c = static_cast<unsigned char>(inside[i]);
    if (c != '\\') return false;
    if (++i == inside.size()) return false;
    if (inside[i] == 'u') {
      if (i + 4 >= inside.size()) return false;
      for (std::size_t k = 1; k <= 4; ++k)
        if (!is_hex_digit(inside[i + k])) return false;
      i += 4;
    } else if (std::string_view("\"\\/bfnrt").find(inside[i]) == std::string_view::npos) {
      return false;
    }
  }
  // Only text beyond ASCII can be malformed UTF-8.
  return (all_bytes & 0x80) == 0 || for_each_code_point(inside, [](char32_t) { return true; });
}

bool is_plain_json_token(std::string_view s) {
  return s == "true" || s == "false" || s == "null" || is_json_number(s) || is_json_string(s);
}

}  // namespace

ScriptLiteral script_literal(const nlohmann::json& value) {
  const std::string text = json_text(value);
  std::string out;
  out.reserve(text.size());
  append_escaped<Quoting::none>(out, text);
  return ScriptLiteral(std::move(out));
}

ScriptLiteral number_literal(std::uint64_t value) {
  return ScriptLiteral(std::to_string(value));
}

namespace {

// JSON text as a script literal: one plain token as it stands, anything else parsed from one
// quoted string.
std::string literal_of_json_text(std::string_view json_text, bool plain_token) {
  std::string out;
  if (plain_token) {
    out.reserve(json_text.size());
    append_escaped<Quoting::none>(out, json_text);
    return out;
  }
  out = "JSON.parse('";
  out.reserve(json_text.size() + json_text.size() / 16 + 16);
  // Text whose quoted form would pass the longest script string is given as it stands: it is
  // the program's own JSON text, read by the engine as an expression.
  if (!append_escaped<Quoting::single_quoted>(out, json_text, kMaxScriptLiteral - 2))
    return std::string(json_text);
  out += "')";
  return out;
}

}  // namespace

ScriptLiteral json_text_literal(std::string_view json_text) {
  return ScriptLiteral(literal_of_json_text(json_text, is_plain_json_token(json_text)));
}

ScriptLiteral json_value_literal(const nlohmann::json& value) {
  return ScriptLiteral(
      literal_of_json_text(json_text(value), !value.is_object() && !value.is_array()));
}

ScriptLiteral byte_array_literal(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bytes[i]);
    out.append(digits, end);
  }
  out += ']';
  return ScriptLiteral(std::move(out));
}

ScriptLiteral array_buffer_literal(std::span<const std::uint8_t> bytes) {
  return ScriptLiteral("new Uint8Array(" + std::string(byte_array_literal(bytes).text()) +
                       ").buffer");
}

}  // namespace kestrova
