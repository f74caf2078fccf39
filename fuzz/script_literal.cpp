// The script-literal builders: what they write into page scripts must be one well-formed
// expression that evaluates back to the value it stands for.
#include "support/script_literal.hpp"
#include "bridge/transport.hpp"

using namespace kestrova;

namespace {

bool is_line_terminator_at(std::string_view s, std::size_t i) {
  return s[i] == '\n' || s[i] == '\r' || s.compare(i, 3, "\xE2\x80\xA8") == 0 ||
         s.compare(i, 3, "\xE2\x80\xA9") == 0;
}

// Reads a single-quoted script string strictly: no raw quote, backslash or line terminator
// may stand inside it, and only the escapes the builder writes are known. Absent when the
// text is not exactly one such string.
std::optional<std::string> read_single_quoted(std::string_view s) {
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\'' || is_line_terminator_at(s, i)) return std::nullopt;
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;  // a backslash escaping the closing quote
    char e = s[++i];
    if (e == '\\' || e == '\'') {
      out += e;
    } else if (e == 'n') {
      out += '\n';
    } else if (e == 'r') {
      out += '\r';
    } else if (s.compare(i, 5, "u2028") == 0 || s.compare(i, 5, "u2029") == 0) {
      out += s[i + 4] == '8' ? "\xE2\x80\xA8" : "\xE2\x80\xA9";
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool has_raw_line_separator(std::string_view s) {
  return s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

// JSON text's literal is the text itself, read back as the same value, or JSON.parse of one
// quoted string holding exactly that text.
void check_json_text_literal(std::string_view text) {
  const std::string expression(json_text_literal(text).text());
  if (expression.starts_with("JSON.parse(")) {
    if (!expression.ends_with(")")) __builtin_trap();
    auto quoted =
        read_single_quoted(std::string_view(expression).substr(11, expression.size() - 12));
    if (!quoted || *quoted != text) __builtin_trap();
    return;
  }
  // One plain token: no raw line separator, never an object or array, and the same value as
  // the text (a lone surrogate's escape, which JSON readers refuse, aside).
  if (has_raw_line_separator(expression)) __builtin_trap();
  auto back = parse_json_bounded(expression);
  if (back && back->is_structured()) __builtin_trap();
  if (auto as_written = parse_json_bounded(text); as_written && (!back || *as_written != *back))
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Whatever the text, even text that is not JSON.
  check_json_text_literal(input);

  auto value = parse_json_bounded(input);
  if (!value) return 0;

  // A literal is JSON text (a JavaScript expression) with no raw U+2028/U+2029.
  const std::string literal(script_literal(*value).text());
  if (has_raw_line_separator(literal)) __builtin_trap();
  auto back = parse_json_bounded(literal);
  if (!back || *back != *value) __builtin_trap();

  check_json_text_literal(value->dump());
  return 0;
}
