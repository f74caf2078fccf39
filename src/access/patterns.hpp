#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/url.hpp"

namespace kestrova {

// A glob pattern for window and web view labels: "*" is any run of characters, "?" one
// character, "[abc]" and "[a-z]" a class, "[!abc]" a negated class. It matches the whole
// label, case-sensitively. Compiled once; matching never allocates.
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { literal, any_char, any_run, char_class } kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  bool match_from(std::size_t token, const std::u32string& label, std::size_t pos) const;
  std::string text_;
  std::vector<Token> tokens_;
};

// A URL pattern for remote grants, in the constructor-string form of the URL Pattern
// standard ("https://*.example.com/shop/*"). The protocol, hostname, port and pathname
// components are matched; "*" matches any run, ":name" one segment (a host label or a path
// segment). A missing port means the default port; a missing pathname matches every path.
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view text);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  // One component: literal runs, "*" (any run) and ":name" (one non-empty segment without
  // the component's separator).
  struct Component {
    struct Token {
      enum class Kind { literal, any_run, segment } kind;
      std::string text;
    };
    std::vector<Token> tokens;
    char separator = 0;
    bool matches(std::string_view value) const;
    bool match_from(std::size_t token, std::string_view value) const;
  };
  static Result<Component> compile_component(std::string_view part, char separator, bool lower);

  std::string text_;
  Component protocol_, hostname_, port_, pathname_;
};

}  // namespace kestrova
