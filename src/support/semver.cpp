/*
 * Parses Semantic Versioning text into a SemanticVersion and prints it back.
 * parse_semantic_version cuts build metadata off at the first '+', then the pre-release at the
 * first '-' of what is left, splits the core at its dots, and hands each number to parse_number
 * and each suffix to parse_identifiers, returning the first error met. to_string joins the fields
 * again with the same separators.
 */
#include "support/semver.hpp"

#include <charconv>

namespace kestrova {

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Empty text, non-digits and leading zeros are refused before converting, so from_chars can only
// fail here on overflow: "18446744073709551616" gives "too large".
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty() || !all_digits(part))
    return fail("invalid " + std::string(what) + " version number \"" + std::string(part) + "\"");
  if (part.size() > 1 && part[0] == '0')
    return fail("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size())
    return fail(std::string(what) + " version number is too large");
  return value;
}

// Splits at every dot; an empty segment fails, so "rc..1", a leading or trailing dot and an empty
// suffix all fail. numeric_rules adds the leading-zero rule for all-digit identifiers only:
// pre-release "01" fails while "0a" and build metadata "001" pass.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rules,
                                                   std::string_view what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (id.empty()) return fail("empty identifier segment in " + std::string(what));
    for (char c : id)
      if (!is_identifier_char(c))
        return fail("unexpected character in " + std::string(what) + " identifier");
    if (numeric_rules && all_digits(id) && id.size() > 1 && id[0] == '0')
      return fail("invalid leading zero in " + std::string(what) + " identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  std::string_view core = text;
  std::string_view pre, build;
  // The flags keep "1.0.0-" apart from "1.0.0": the first has an empty pre-release, which
  // parse_identifiers rejects, the second has none.
  bool has_pre = false, has_build = false;
  // Splitting at '+' first keeps a '-' inside build metadata, as in "1.0.0+x-y", from being taken
  // for a pre-release; "1.2.3-rc.1+b.5" gives build "b.5", pre "rc.1" and core "1.2.3".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  SemanticVersion v;
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if (i < 2) {
      if (dot == std::string_view::npos)
        return fail("unexpected end of input while parsing version");
      parts[i] = core.substr(0, dot);
      core = core.substr(dot + 1);
    } else {
      if (dot != std::string_view::npos)
        return fail("unexpected character '.' after patch version");
      parts[i] = core;
    }
  }
  auto major = parse_number(parts[0], "major");
  if (!major) return unexpected(major.error());
  auto minor = parse_number(parts[1], "minor");
  if (!minor) return unexpected(minor.error());
  auto patch = parse_number(parts[2], "patch");
  if (!patch) return unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    auto ids = parse_identifiers(pre, true, "pre-release");
    if (!ids) return unexpected(ids.error());
    v.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false, "build metadata");
    if (!ids) return unexpected(ids.error());
    v.build_metadata = std::move(*ids);
  }
  return v;
}

std::string SemanticVersion::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) s += (i == 0 ? "-" : ".") + pre_release[i];
  for (std::size_t i = 0; i < build_metadata.size(); ++i)
    s += (i == 0 ? "+" : ".") + build_metadata[i];
  return s;
}

}  // namespace kestrova
