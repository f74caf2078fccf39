#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova {

// A content security policy: one policy text, or directive name to its sources.
using ContentSecurityPolicy =
    std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

struct FileSchemeSettings {
  bool enabled = false;
  std::vector<std::string> allowed_paths;
};

struct BrownfieldPattern {};
struct IsolationPattern {
  std::string directory;
};
using PagePattern = std::variant<BrownfieldPattern, IsolationPattern>;

// Either a flag (true: nonces and hashes are added to no directive) or the list of
// directives that must be left alone.
using PolicyRewriting = std::variant<bool, std::vector<std::string>>;

// Extra headers put first on every app-content answer, in this fixed order of names.
inline constexpr std::string_view kExtraHeaderNames[] = {"Access-Control-Allow-Credentials",
                                                         "Access-Control-Allow-Headers",
                                                         "Access-Control-Allow-Methods",
                                                         "Access-Control-Expose-Headers",
                                                         "Access-Control-Max-Age",
                                                         "Cross-Origin-Embedder-Policy",
                                                         "Cross-Origin-Opener-Policy",
                                                         "Cross-Origin-Resource-Policy",
                                                         "Permissions-Policy",
                                                         "Service-Worker-Allowed",
                                                         "Timing-Allow-Origin",
                                                         "X-Content-Type-Options",
                                                         "Webhost-Custom-Header"};

// Header name (one of kExtraHeaderNames) to its values; a list is sent joined by ", ".
using ExtraHeaders = std::map<std::string, std::vector<std::string>>;

struct SecuritySettings {
  std::optional<ContentSecurityPolicy> policy;
  std::optional<ContentSecurityPolicy> dev_policy;
  bool freeze_prototype = false;
  PolicyRewriting policy_rewriting = false;
  FileSchemeSettings file_scheme;
  PagePattern pattern = BrownfieldPattern{};
  std::vector<std::string> capability_names;
  std::optional<ExtraHeaders> extra_headers;

  // Whether nonces and hashes may be added to the given directive.
  bool may_rewrite(std::string_view directive) const {
    if (const bool* flag = std::get_if<bool>(&policy_rewriting)) return !*flag;
    for (const auto& name : std::get<std::vector<std::string>>(policy_rewriting))
      if (name == directive) return false;
    return true;
  }

  std::string_view pattern_name() const {
    return std::holds_alternative<BrownfieldPattern>(pattern) ? "brownfield" : "isolation";
  }
};

}  // namespace kestrova
