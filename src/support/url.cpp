/*
 * Parses absolute URL text into Url fields and prints them back, with helpers for origins, default
 * ports, percent-decoding and lossy UTF-8 repair. parse_url cleans the input, takes the scheme,
 * cuts fragment and query off the end, then splits the authority (userinfo, host, port) from the
 * path; hosts are checked with is_forbidden_host_char and, for special schemes, classified by
 * parse_ipv4, and hierarchical paths go through remove_dot_segments. parse_url never stores a port
 * equal to the scheme's default, which origin and to_string rely on.
 */
#include "support/url.hpp"

#include "support/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kestrova {

namespace {

std::string lower(std::string_view s) {
  return ascii_lowercase(s);
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == host.npos ? host.npos : dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit))
      return std::nullopt;
    unsigned n = 0;
    std::from_chars(part.data(), part.data() + part.size(), n);
    if (n > 255 || ++parts > 4) return std::nullopt;
    value = (value << 8) | n;
    if (dot == host.npos) break;
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

bool is_forbidden_host_char(char c) {
  // The explicit length 17 keeps the leading NUL in the set; built from the pointer alone the view
  // would end at that NUL and be empty.
  static constexpr std::string_view forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return forbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 ||
         c == 0x7f;
}

// Removes "." and ".." segments (also their percent-encoded forms) from a hierarchical path.
std::string remove_dot_segments(std::string_view path) {
  // Expects path to begin with "/", which start skips. Each ".." drops the last kept segment but
  // never climbs past the root, and a dot segment at the end leaves a trailing slash: "/a/b/../c"
  // gives "/a/c", "/a/.." gives "/", "/a/." gives "/a/".
  std::vector<std::string_view> out;
  std::size_t start = 1;  // path starts with "/"
  bool trailing_slash = false;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == path.npos ? path.npos : slash - start);
    std::string lowered = lower(seg);
    bool is_dot = lowered == "." || lowered == "%2e";
    bool is_dotdot =
        lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
    bool last = slash == path.npos;
    if (is_dotdot) {
      if (!out.empty()) out.pop_back();
      trailing_slash = true;
    } else if (is_dot) {
      trailing_slash = true;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    start = slash + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

}  // namespace

std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::optional<std::string_view> Url::domain() const {
  if (host_kind != HostKind::domain) return std::nullopt;
  return std::string_view(host);
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  return port ? port : default_port_for_scheme(scheme);
}

std::string Url::origin() const {
  if (host_kind == HostKind::none) return "null";
  std::string out = scheme + "://" + (host_kind == HostKind::ipv6 ? "[" + host + "]" : host);
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// Ports are compared after defaulting, so an absent port equals the scheme's default port; hosts
// are compared as stored text.
bool Url::same_origin(const Url& other) const {
  return scheme == other.scheme && host_kind == other.host_kind && host == other.host &&
         port_or_known_default() == other.port_or_known_default();
}

std::string Url::to_string() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::none || (!opaque_path && scheme == "file")) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_kind == HostKind::ipv6 ? "[" + host + "]" : host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are ignored; tabs and newlines inside are
  // removed, as browsers do.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  text.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  Url url;
  // The scheme runs up to the first colon, must start with a letter and hold only letters, digits,
  // '+', '-' and '.'; anything else is refused as relative, there being no base to resolve it
  // against.
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0]))
    return fail("relative URL without a base");
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return fail("relative URL without a base");
  }
  url.scheme = lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  const bool special = url.is_special();

  // Fragment and query come off the end first.
  if (auto hash = rest.find('#'); hash != rest.npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != rest.npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  std::string normalized_rest(rest);
  // Backslashes count as slashes only for special schemes, and only before query and fragment,
  // which are already cut off.
  if (special) std::replace(normalized_rest.begin(), normalized_rest.end(), '\\', '/');
  rest = normalized_rest;

  bool has_authority = rest.starts_with("//");
  if (special && !has_authority && url.scheme != "file") {
    // "https:example.com" and "https:/example.com" are read as if the slashes were there.
    while (rest.starts_with("/")) rest.remove_prefix(1);
    has_authority = true;
  } else if (has_authority) {
    rest.remove_prefix(2);
  }

  if (has_authority) {
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == rest.npos ? std::string_view{} : rest.substr(end);
    // The last '@' splits userinfo from host, so "a@b@host" keeps "a@b" as userinfo; within it the
    // first ':' ends the username.
    if (auto at = authority.rfind('@'); at != authority.npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto c = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, c));
      if (c != userinfo.npos) url.password = std::string(userinfo.substr(c + 1));
    }
    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    if (authority.starts_with("[")) {
      // A bracketed address is checked character by character, hex digits, ':' and '.', and stored
      // lower-cased without brackets; text after ']' must be empty or a ':' and port.
      auto close = authority.find(']');
      if (close == authority.npos) return fail("invalid IPv6 address");
      host_text = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return fail("invalid IPv6 address");
        port_text = after.substr(1);
        has_port = true;
      }
      if (host_text.empty()) return fail("invalid IPv6 address");
      for (char c : host_text)
        if (!(is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') || c == ':' ||
              c == '.'))
          return fail("invalid IPv6 address");
      url.host_kind = HostKind::ipv6;
      url.host = lower(host_text);
    } else {
      // Outside brackets the last ':' starts the port; "host:" gives an empty port text, which is
      // ignored below.
      if (auto c = authority.rfind(':'); c != authority.npos) {
        host_text = authority.substr(0, c);
        port_text = authority.substr(c + 1);
        has_port = true;
      }
      // Special hosts are percent-decoded before the character check, so a decoded byte is checked
      // like a literal one, and a '%' still there after decoding, as from "%25", is refused.
      std::string host = special ? lower(percent_decode(host_text)) : std::string(host_text);
      for (char c : host)
        if (is_forbidden_host_char(c) || (special && c == '%'))
          return fail("invalid domain character");
      if (host.empty()) {
        if (special && url.scheme != "file") return fail("empty host");
        if (has_port && !port_text.empty()) return fail("empty host");
        url.host_kind = HostKind::none;
      } else if (special && parse_ipv4(host)) {
        url.host_kind = HostKind::ipv4;
        url.host = host;
      } else {
        url.host_kind = HostKind::domain;
        url.host = host;
      }
    }
    if (has_port && !port_text.empty()) {
      if (!std::all_of(port_text.begin(), port_text.end(), is_digit))
        return fail("invalid port number");
      unsigned long value = 0;
      auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
      if (ec != std::errc{} || value > 65535) return fail("invalid port number");
      if (default_port_for_scheme(url.scheme) != static_cast<std::uint16_t>(value))
        url.port = static_cast<std::uint16_t>(value);
    }
    url.path = rest.empty() ? (special ? "/" : "") : remove_dot_segments(rest);
  } else if (rest.starts_with("/")) {
    url.path = remove_dot_segments(rest);
  } else {
    // A path without a leading slash, as in "about:blank", is opaque and kept exactly, with no
    // dot-segment removal.
    url.opaque_path = true;
    url.path = std::string(rest);
  }
  return url;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two more characters after it: a "%4" at the end and "%zz" are copied unchanged,
    // "%2e" becomes ".", and any byte value, NUL included, can come out.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char c = at(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Determine the sequence length and the allowed range of the second byte (RFC 3629).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c == 0xE0)
      len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
      len = 3;
    else if (c == 0xED)
      len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
      len = 3;
    else if (c == 0xF0)
      len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      len = 4;
    else if (c == 0xF4)
      len = 4, hi = 0x8F;
    // C0, C1, F5 to FF and stray continuation bytes start no sequence, and each becomes one
    // U+FFFD.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal subpart replacement: the longest valid prefix becomes one U+FFFD.
    std::size_t k = 1;
    // For E2 82 41 the scan stops at 41: the two bytes give one U+FFFD and 41 is read again as
    // "A"; a sequence cut off by the end of input is replaced the same way.
    while (k < len && i + k < n) {
      unsigned char b = at(i + k);
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      ++k;
    }
    if (k == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace kestrova
