/*
 * Compiles the two pattern kinds used by grants into token lists and matches them by recursive
 * backtracking. GlobPattern decodes the pattern to code points, so classes and "?" work per
 * character, and matches whole window or web view labels. UrlPattern splits a constructor string
 * into protocol, hostname, port and pathname, compiles each into literal, any-run and segment
 * tokens, and matches each against the corresponding part of a parsed Url; all four must match.
 * Compilation reports malformed input as a failure carrying the pattern text, while matching only
 * answers yes or no.
 */
#include "access/patterns.hpp"

#include <algorithm>
#include <cctype>

#include "support/unicode.hpp"

namespace kestrova {

namespace {

// Collects every code point of text. The callback never stops early, so ok reports only whether
// for_each_code_point got through the text, which callers treat as a UTF-8 check.
std::u32string decode(std::string_view text, bool& ok) {
  std::u32string out;
  ok = for_each_code_point(text, [&](char32_t c) {
    out.push_back(c);
    return true;
  });
  return out;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view text) {
  bool ok = false;
  std::u32string chars = decode(text, ok);
  if (!ok) return fail("invalid pattern `" + std::string(text) + "`: not valid UTF-8");
  GlobPattern pattern;
  pattern.text_ = std::string(text);
  // Walks code points, not bytes, so a literal or class member may be any character. For example,
  // "[a-c]x*" compiles to a class with the range a to c, the literal x and one any-run.
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    Token t;
    if (c == '*') {
      t.kind = Token::Kind::any_run;
      // Consecutive stars behave as one.
      if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Token::Kind::any_run) continue;
    } else if (c == '?') {
      t.kind = Token::Kind::any_char;
    } else if (c == '[') {
      t.kind = Token::Kind::char_class;
      // j scans the class body and, on success, stops on the closing "]". i is set there so that
      // the loop's ++i resumes after it.
      std::size_t j = i + 1;
      if (j < chars.size() && (chars[j] == '!' || chars[j] == '^')) {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening bracket is a member, not the end.
      bool first = true;
      while (j < chars.size() && (chars[j] != ']' || first)) {
        char32_t lo = chars[j];
        // A "-" forms a range only when a character other than "]" follows it. "[a-]" yields the
        // members a and "-", "[a-c]" yields the range a to c, and "[c-a]" fails.
        if (j + 2 < chars.size() && chars[j + 1] == '-' && chars[j + 2] != ']') {
          char32_t hi = chars[j + 2];
          if (hi < lo)
            return fail("invalid pattern `" + pattern.text_ +
                        "`: invalid range in character class");
          t.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          t.ranges.emplace_back(lo, lo);
          ++j;
        }
        first = false;
      }
      // Running off the end is an error, as in "[abc" or "[]", whose "]" counts as a member.
      if (j >= chars.size())
        return fail("invalid pattern `" + pattern.text_ + "`: unclosed character class");
      i = j;
    } else {
      t.kind = Token::Kind::literal;
      t.literal = c;
    }
    pattern.tokens_.push_back(std::move(t));
  }
  return pattern;
}

// Consumes tokens left to right from pos. Each non-star token takes exactly one code point, and
// the final check requires the whole label to be used.
bool GlobPattern::match_from(std::size_t token, const std::u32string& label,
                             std::size_t pos) const {
  for (; token < tokens_.size(); ++token) {
    const Token& t = tokens_[token];
    switch (t.kind) {
      case Token::Kind::any_run:
        // A trailing star matches any rest, so no trial is needed. Otherwise every split point
        // from pos to the end is tried for the remaining tokens, including the empty rest.
        if (token + 1 == tokens_.size()) return true;
        for (std::size_t p = pos; p <= label.size(); ++p)
          if (match_from(token + 1, label, p)) return true;
        return false;
      case Token::Kind::any_char:
        if (pos >= label.size()) return false;
        ++pos;
        break;
      case Token::Kind::literal:
        if (pos >= label.size() || label[pos] != t.literal) return false;
        ++pos;
        break;
      case Token::Kind::char_class: {
        if (pos >= label.size()) return false;
        bool in = false;
        for (auto [lo, hi] : t.ranges) in = in || (label[pos] >= lo && label[pos] <= hi);
        // A plain class needs a hit and a negated class needs a miss, so both cases reduce to this
        // one comparison.
        if (in == t.negated) return false;
        ++pos;
        break;
      }
    }
  }
  return pos == label.size();
}

// Equal token and byte counts with only literal tokens can hold only when every pattern character
// is one byte. The fast path therefore covers ASCII patterns without wildcards, such as "main".
// Everything else decodes the label and runs the token matcher.
bool GlobPattern::matches(std::string_view label) const {
  // The common case, a pattern without wildcards, is a plain comparison.
  if (tokens_.size() == text_.size() &&
      std::all_of(tokens_.begin(), tokens_.end(),
                  [](const Token& t) { return t.kind == Token::Kind::literal; }))
    return label == text_;
  // A label that is not valid UTF-8 matches no pattern that reaches this point.
  bool ok = false;
  std::u32string chars = decode(label, ok);
  return ok && match_from(0, chars, 0);
}

// Builds one component's tokens. Adjacent literal characters merge into one literal token,
// lowercased when lower is set (protocol and hostname). "*" becomes an any-run, and ":" followed
// by a letter or "_" becomes a segment whose name is consumed and dropped. A ":" not followed by a
// name start, as in "[::1]", stays literal.
Result<UrlPattern::Component> UrlPattern::compile_component(std::string_view part, char separator,
                                                            bool lower) {
  Component component;
  component.separator = separator;
  auto literal = [&](char c) {
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (component.tokens.empty() || component.tokens.back().kind != Component::Token::Kind::literal)
      component.tokens.push_back({Component::Token::Kind::literal, ""});
    component.tokens.back().text += c;
  };
  auto is_name_start = [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  };
  auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '*') {
      component.tokens.push_back({Component::Token::Kind::any_run, ""});
    } else if (c == ':' && i + 1 < part.size() && is_name_start(part[i + 1])) {
      while (i + 1 < part.size() && is_name_char(part[i + 1])) ++i;
      component.tokens.push_back({Component::Token::Kind::segment, ""});
    } else if (c == '(' || c == ')' || c == '{' || c == '}' || c == '\\' || c == '?' || c == '+') {
      return fail("unsupported URL pattern syntax in `" + std::string(part) + "`");
    } else {
      literal(c);
    }
  }
  return component;
}

// Recursive backtracking over the value. A literal token must appear as a prefix, an any-run tries
// every length from zero, and a segment tries lengths from one. With separator 0 (protocol, port),
// a segment may span the whole value.
bool UrlPattern::Component::match_from(std::size_t token, std::string_view value) const {
  // Once all tokens are used, the match holds only if the value is used up too, so components are
  // anchored at both ends. An empty component matches only an empty value.
  if (token == tokens.size()) return value.empty();
  const Token& t = tokens[token];
  switch (t.kind) {
    case Token::Kind::literal:
      return value.starts_with(t.text) && match_from(token + 1, value.substr(t.text.size()));
    case Token::Kind::any_run:
      for (std::size_t n = 0; n <= value.size(); ++n)
        if (match_from(token + 1, value.substr(n))) return true;
      return false;
    case Token::Kind::segment:
      for (std::size_t n = 1; n <= value.size(); ++n) {
        // The segment stops before any separator character. With hostname ":sub.example.com", the
        // segment matches "shop" in "shop.example.com" but not "a.b" in "a.b.example.com".
        if (separator && value[n - 1] == separator) return false;
        if (match_from(token + 1, value.substr(n))) return true;
      }
      return false;
  }
  return false;
}

bool UrlPattern::Component::matches(std::string_view value) const {
  return match_from(0, value);
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  UrlPattern p;
  p.text_ = std::string(text);
  auto sep = text.find("://");
  if (sep == text.npos) return fail("invalid URL pattern `" + p.text_ + "`: no protocol");
  std::string_view protocol = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view pathname = slash == rest.npos ? std::string_view("*") : rest.substr(slash);
  std::string_view hostname = authority, port;
  // A ":" starts the port only when digits or "*" follow; ":name" is a named host label.
  if (auto colon = authority.rfind(':'); colon != authority.npos) {
    std::string_view after = authority.substr(colon + 1);
    // The text after the last ":" counts as a port only if all of it is digits or "*". An empty
    // rest passes too, so "host:" gives an empty port.
    if (std::all_of(after.begin(), after.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) || c == '*';
        })) {
      hostname = authority.substr(0, colon);
      port = after;
    }
  }
  if (hostname.empty()) return fail("invalid URL pattern `" + p.text_ + "`: no hostname");
  auto protocol_c = compile_component(protocol, 0, true);
  auto hostname_c = compile_component(hostname, '.', true);
  auto port_c = compile_component(port, 0, false);
  auto pathname_c = compile_component(pathname, '/', false);
  // All four components are compiled before any error is checked. The first failure in protocol,
  // hostname, port, pathname order is the one reported.
  for (auto* c : {&protocol_c, &hostname_c, &port_c, &pathname_c})
    if (!*c) return fail("invalid URL pattern `" + p.text_ + "`: " + c->error().message);
  p.protocol_ = std::move(*protocol_c);
  p.hostname_ = std::move(*hostname_c);
  p.port_ = std::move(*port_c);
  p.pathname_ = std::move(*pathname_c);
  return p;
}

// The port is compared as decimal text, so an unset port matches only a pattern with no port or
// "*". An IPv6 host is wrapped in brackets, so patterns write it as a URL does, e.g. "[::1]".
bool UrlPattern::matches(const Url& url) const {
  std::string port = url.port ? std::to_string(*url.port) : std::string();
  std::string host = url.host_kind == HostKind::ipv6 ? "[" + url.host + "]" : url.host;
  return protocol_.matches(url.scheme) && hostname_.matches(host) && port_.matches(port) &&
         pathname_.matches(url.path);
}

}  // namespace kestrova
