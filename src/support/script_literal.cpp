#include "support/script_literal.hpp"

#include <charconv>

#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace kestrova {

namespace {

enum class Quoting { none, single_quoted };

// The one escape pass: U+2028 and U+2029 always; inside a single-quoted string also the quote,
// the backslash and the line breaks. Stops early, returning false, past `limit`.
bool append_escaped(std::string& out, std::string_view text, Quoting quoting,
                    std::size_t limit = kMaxScriptLiteral) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoting == Quoting::single_quoted && (c == '\\' || c == '\'')) {
      out += '\\';
      out += c;
    } else if (quoting == Quoting::single_quoted && c == '\n') {
      out += "\\n";
    } else if (quoting == Quoting::single_quoted && c == '\r') {
      out += "\\r";
    } else if (c == '\xE2' && (text.compare(i, 3, "\xE2\x80\xA8") == 0 ||
                               text.compare(i, 3, "\xE2\x80\xA9") == 0)) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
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

// One double-quoted string of UTF-8 text with JSON's escapes only: it cannot end before its
// last character and reads the same as a script string.
bool is_json_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  const std::string_view inside = s.substr(1, s.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const auto c = static_cast<unsigned char>(inside[i]);
    if (c == '"' || c < 0x20) return false;
    if (c != '\\') continue;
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
  return for_each_code_point(inside, [](char32_t) { return true; });
}

bool is_plain_json_token(std::string_view s) {
  return s == "true" || s == "false" || s == "null" || is_json_number(s) || is_json_string(s);
}

}  // namespace

ScriptLiteral script_literal(const nlohmann::json& value) {
  const std::string text = json_text(value);
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, Quoting::none);
  return ScriptLiteral(std::move(out));
}

ScriptLiteral number_literal(std::uint64_t value) {
  return ScriptLiteral(std::to_string(value));
}

ScriptLiteral json_text_literal(std::string_view json_text) {
  std::string out;
  if (is_plain_json_token(json_text)) {
    out.reserve(json_text.size());
    append_escaped(out, json_text, Quoting::none);
    return ScriptLiteral(std::move(out));
  }
  out = "JSON.parse('";
  out.reserve(json_text.size() + json_text.size() / 16 + 16);
  // Text whose quoted form would pass the longest script string is given as it stands: it is
  // the program's own JSON text, read by the engine as an expression.
  if (!append_escaped(out, json_text, Quoting::single_quoted, kMaxScriptLiteral - 2))
    return ScriptLiteral(std::string(json_text));
  out += "')";
  return ScriptLiteral(std::move(out));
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
