#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kestrova {

enum class HostKind { none, domain, ipv4, ipv6 };

// An absolute URL, parsed along the lines of the WHATWG URL standard: enough for page
// addresses, Origin headers and the program's own schemes. Special schemes (http, https, ws,
// wss, ftp, file) get a lower-cased host, default ports dropped and "/" for an empty path.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;
  std::string host;                     // lower case for special schemes; IPv6 without brackets
  std::optional<std::uint16_t> port;    // absent when not given or equal to the default
  std::string path;                     // starts with "/" when the URL has a hierarchical path
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
  bool opaque_path = false;             // "about:blank", "data:..."

  bool is_special() const;
  // The domain, when the host is a domain name (not an IP address, not absent).
  std::optional<std::string_view> domain() const;
  std::optional<std::uint16_t> port_or_known_default() const;
  // "scheme://host[:port]" or "null" when the URL has no host.
  std::string origin() const;
  // Same scheme, host and effective port.
  bool same_origin(const Url& other) const;
  std::string to_string() const;
};

Result<Url> parse_url(std::string_view text);

std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme);

// Percent-decodes the text bytewise; malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kestrova
