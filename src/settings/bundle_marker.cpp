#include <optional>

#include "settings/app_settings.hpp"

// Kept apart from the rest of the settings: only the packaging tool uses it, so the program
// file holds the marker's prefix once, in the marker itself.
namespace kestrova {

Result<void> set_bundle_marker(std::string& program_file, std::string_view code) {
  if (!bundle_type_name(std::string(code)))
    return fail("unknown package code `" + std::string(code) + "`");
  // The marker is the prefix, a three-letter code and the string's end.
  auto is_marker_at = [&](std::size_t at) {
    const std::size_t code_at = at + kBundleMarkerPrefix.size();
    if (program_file.size() < code_at + 4) return false;
    for (std::size_t i = 0; i < 3; ++i)
      if (program_file[code_at + i] < 'A' || program_file[code_at + i] > 'Z') return false;
    return program_file[code_at + 3] == '\0';
  };
  std::optional<std::size_t> marker;
  for (std::size_t at = program_file.find(kBundleMarkerPrefix); at != std::string::npos;
       at = program_file.find(kBundleMarkerPrefix, at + 1)) {
    if (!is_marker_at(at)) continue;
    if (marker) return fail("the program file holds the package marker more than once");
    marker = at;
  }
  if (!marker) return fail("the program file holds no package marker");
  const std::size_t first = *marker;
  program_file.replace(first + kBundleMarkerPrefix.size(), code.size(), code);
  return {};
}

}  // namespace kestrova
