#pragma once

#include <string_view>

namespace kestrova::testing {

// Addresses of the app-content scheme and the type each is answered with. Every one gets the
// loading page: the root with and without its slash, the page by name, unknown paths with
// queries and fragments, another host, dot segments plain and encoded, bytes that are not
// UTF-8 once decoded. The type follows the page's bytes, except where the suffix names one
// that sniffing cannot tell (SVG). Unit tests ask the scheme's answer directly; the in-process
// suites load each address and fetch it from the program's own page.
struct AppContentAddress {
  std::string_view uri;
  std::string_view content_type;
};

inline constexpr AppContentAddress kAppContentAddresses[] = {
    {"webhost://localhost/", "text/html"},
    {"webhost://localhost", "text/html"},
    {"webhost://localhost/index.html", "text/html"},
    {"webhost://localhost/index", "text/html"},
    {"webhost://localhost/shop/item?id=7&q=%20#details", "text/html"},
    {"webhost://otherhost/secret.txt", "text/html"},
    {"webhost://localhost/logo.svg", "image/svg+xml"},
    {"webhost://localhost/site.css", "text/html"},
    {"webhost://localhost/data.JSON", "text/html"},
    {"webhost://localhost/%E2%82%AC%FF%2e%2e/x", "text/html"},
    {"webhost://localhost/%C3%A9t%C3%A9/%FF%FE", "text/html"},
    {"webhost://localhost/../../etc/passwd", "text/html"},
    {"webhost://localhost/%2e%2e/%2e%2e/etc/passwd", "text/html"},
};

}  // namespace kestrova::testing
