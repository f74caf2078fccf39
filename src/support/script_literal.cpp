#include "support/script_literal.hpp"

#include "support/json_text.hpp"

namespace kestrova {

std::string script_literal(const nlohmann::json& value) {
  std::string text = json_text(value);
  // U+2028 and U+2029 are valid in JSON and, since ES2019, in script strings too; they are
  // escaped all the same so the text stays safe inside any script context.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string call_script(std::string_view function_expression, const nlohmann::json& argument) {
  std::string out = "(";
  out += function_expression;
  out += ")(";
  out += script_literal(argument);
  out += ");";
  return out;
}

}  // namespace kestrova
