#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/asset_table.hpp"
#include "settings/security_settings.hpp"
#include "support/result.hpp"

namespace kestrova {

struct AppContentResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  std::optional<std::string_view> header(std::string_view name) const;
};

// The origin the app-content answers allow: "null" for a data: URL or one without a host,
// else "scheme://host[:port]" with a non-default port only.
std::string window_origin_for(std::string_view start_url);

// The table key served for a request path: the path itself, then with ".html", then with
// "/index.html", then "/index.html". `request_path` is what the lookup names in its errors.
struct AssetLookup {
  std::string request_path;
  std::string served_key;
  std::vector<std::uint8_t> body;
};
Result<AssetLookup> look_up_asset(const AssetTable& table, std::string_view path);

// The path an app-content URI asks for: what follows "webhost://localhost" up to "?" or "#";
// empty for any other host.
std::string app_content_path(std::string_view uri);

// The type a body announces by its first bytes, if any.
std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> body);
std::string content_type_for(std::string_view request_path, std::span<const std::uint8_t> body);

// A source of fresh random numbers for script and style nonces.
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t random_nonce();

struct RewrittenPage {
  std::string body;
  std::string policy;  // the Content-Security-Policy value
};

// Adds nonces (replacing the placeholders in the page) and the page's hashes to the
// configured policy, where the settings allow it.
RewrittenPage rewrite_policy(const ContentSecurityPolicy& policy, const SecuritySettings& security,
                             const std::vector<PolicyHash>& hashes, std::string body,
                             const NonceSource& nonce);

// The whole answer for one request URI; pure apart from the nonce source.
AppContentResponse compute_app_content_answer(const AssetTable& table,
                                              const SecuritySettings& security,
                                              const std::string& window_origin,
                                              std::string_view uri,
                                              const NonceSource& nonce = random_nonce);

}  // namespace kestrova
