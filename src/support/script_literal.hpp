#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova {

// The one road from data into page scripts: a JSON value written as a script expression.
// Invalid UTF-8 in strings becomes U+FFFD, so the result is always well-formed; the result can
// never close a string early or add code.
std::string script_literal(const nlohmann::json& value);

// "(function)(argument)" for a function expression from an embedded script.
std::string call_script(std::string_view function_expression, const nlohmann::json& argument);

}  // namespace kestrova
