#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace kestrova {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build_metadata;

  bool operator==(const SemanticVersion&) const = default;
  std::string to_string() const;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" as Semantic Versioning 2.0.0 defines it: decimal
// numbers without leading zeros, dot-separated identifiers of [0-9A-Za-z-].
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace kestrova
