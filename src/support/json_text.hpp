#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestrova {

// The one rule from native data to JSON text for pages: answers, events, channel messages and
// scripts are all written here. Native strings (paths, file names, the environment) may hold
// bytes that are not UTF-8, such as a folder named under an older Latin-1 locale; each such
// byte is written as U+FFFD, the way GLib shows file names it cannot convert. The text is
// always well-formed JSON and writing it never throws.
std::string json_text(const nlohmann::json& value);
// The same for values whose members keep the order they were added in.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace kestrova
