#include "webview/app_content.hpp"

#include <sys/random.h>

#include <algorithm>
#include <map>

#include "support/ascii.hpp"
#include "support/url.hpp"

namespace kestrova {

namespace {

// Precondition: at <= body.size(), or the size check below underflows; sniff_content_type's
// whitespace skip never moves past the end.
bool starts_with_ignoring_case(std::span<const std::uint8_t> body, std::size_t at,
                               std::string_view prefix) {
  if (body.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(static_cast<char>(body[at + i])) != ascii_lower(prefix[i])) return false;
  return true;
}

bool starts_with_bytes(std::span<const std::uint8_t> body, std::string_view signature) {
  return body.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), body.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

// Returns the first header whose name matches ASCII case-insensitively, so later duplicates are
// never seen. The view points into `headers` and holds only while they are left unchanged.
std::optional<std::string_view> AppContentResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equal_ignoring_ascii_case(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::string window_origin_for(std::string_view start_url) {
  auto url = parse_url(start_url);
  // An unparsable URL is treated like a data: URL or a hostless one: all of them get the opaque
  // origin "null".
  if (!url || url->scheme == "data" || url->host_kind == HostKind::none) return "null";
  return url->origin();
}

std::string app_content_path(std::string_view uri) {
  // The URI's normalised form: lower-case scheme, dot segments resolved.
  std::string normalised(uri);
  // If parsing fails, the raw text is kept, so a malformed URI still goes through the prefix test
  // below.
  if (auto url = parse_url(uri)) normalised = url->to_string();
  std::string_view text = normalised;
  text = text.substr(0, text.find_first_of("?#"));
  constexpr std::string_view kOrigin = "webhost://localhost";
  // Any other scheme or host gives the empty path, which look_up_asset then serves as index.html.
  if (!text.starts_with(kOrigin)) return "";
  return std::string(text.substr(kOrigin.size()));
}

Result<AssetLookup> look_up_asset(const AssetTable& table, std::string_view path) {
  std::string_view trimmed = path;
  // Only one trailing slash is removed, before decoding, so "/docs/" is looked up like "/docs"
  // while an encoded "%2F" at the end survives.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string request_path = utf8_lossy(percent_decode(trimmed));
  // An empty path means the root page. Otherwise one leading slash is removed, so the fallbacks
  // below can append to the bare path.
  if (request_path.empty())
    request_path = "index.html";
  else if (request_path.starts_with('/'))
    request_path.erase(0, 1);
  // key puts back one leading slash, the form the table's keys use. For example, "docs" tries
  // "/docs", "/docs.html", "/docs/index.html" and finally "/index.html".
  auto key = [](const std::string& p) { return p.starts_with('/') ? p : "/" + p; };
  for (const std::string& candidate :
       {key(request_path), key(request_path + ".html"), key(request_path + "/index.html"),
        std::string("/index.html")}) {
    if (auto body = table.get(candidate))
      return AssetLookup{request_path, candidate, std::move(*body)};
  }
  return fail("asset not found: " + request_path);
}

std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> body) {
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  // Leading ASCII whitespace is skipped for the HTML and XML tests only; the binary signatures
  // below are matched at byte 0.
  std::size_t at = 0;
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' ||
                              body[at] == '\r' || body[at] == '\f'))
    ++at;
  // A tag counts only when '>' or a space follows it, so "<Brand" is not taken for "<B". A body
  // that ends right after the tag is not HTML.
  for (std::string_view tag : kHtmlTags) {
    if (starts_with_ignoring_case(body, at, tag) && at + tag.size() < body.size() &&
        (body[at + tag.size()] == '>' || body[at + tag.size()] == ' '))
      return "text/html";
  }
  // XML is recognised by its prefix alone, after the same whitespace skip.
  if (starts_with_ignoring_case(body, at, "<?xml")) return "text/xml";
  // Entries with NUL bytes are built with explicit lengths, because a plain literal would end at
  // the first NUL.
  static const std::pair<std::string_view, const char*> kSignatures[] = {
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"%PDF-", "application/pdf"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
  };
  for (auto [signature, type] : kSignatures)
    if (starts_with_bytes(body, signature)) return type;
  // WebP needs "RIFF" at offset 0 and "WEBP" at offset 8; the size check keeps the four-byte read
  // at offset 8 inside the body.
  if (starts_with_bytes(body, "RIFF") && body.size() >= 12 &&
      std::string_view(reinterpret_cast<const char*>(body.data()) + 8, 4) == "WEBP")
    return "image/webp";
  return std::nullopt;
}

std::string content_type_for(std::string_view request_path, std::span<const std::uint8_t> body) {
  std::string lowered = ascii_lowercase(request_path);
  // SVG paths skip sniffing, since an SVG that begins with an XML declaration would otherwise be
  // sniffed as text/xml.
  if (!lowered.ends_with(".svg")) {
    auto sniffed = sniff_content_type(body);
    // A sniffed type wins over the suffix: a PNG stored as "logo.txt" is served as image/png.
    if (sniffed && *sniffed != "text/plain") return *sniffed;
  }
  auto dot = lowered.rfind('.');
  // With no dot, the whole lowered path becomes the suffix. A path like "/dir.v2/file" takes
  // "v2/file" as its suffix. Neither is in the table, so both fall to the default.
  std::string suffix = dot == std::string::npos ? lowered : lowered.substr(dot + 1);
  static const std::map<std::string, std::string, std::less<>> kBySuffix = {
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  auto it = kBySuffix.find(suffix);
  // Unknown suffixes default to text/html. Because the request path is used here, "/docs" served
  // from "/docs.html" gets text/html through this default.
  return it == kBySuffix.end() ? "text/html" : it->second;
}

std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  // Any call that fails, or fills fewer than all eight bytes, is repeated.
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}

RewrittenPage rewrite_policy(const ContentSecurityPolicy& policy, const SecuritySettings& security,
                             const std::vector<PolicyHash>& hashes, std::string body,
                             const NonceSource& nonce) {
  // Both policy forms end up as a map, so the header lists directives in name order, not in
  // configured order.
  std::map<std::string, std::vector<std::string>> directives;
  if (const auto* text = std::get_if<std::string>(&policy)) {
    // "name source source; name source"
    std::size_t start = 0;
    // Using <= lets a trailing ';' yield one empty part, which adds nothing.
    while (start <= text->size()) {
      std::size_t end = text->find(';', start);
      std::string_view part = std::string_view(*text).substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      std::vector<std::string> words;
      std::size_t i = 0;
      while (i < part.size()) {
        while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < part.size() && part[j] != ' ' && part[j] != '\t') ++j;
        if (j > i) words.emplace_back(part.substr(i, j - i));
        i = j;
      }
      // A directive named twice keeps a single entry with both source lists appended in order:
      // "script-src a; script-src b" gives "script-src a b".
      if (!words.empty())
        directives[words[0]].insert(directives[words[0]].end(), words.begin() + 1, words.end());
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } else {
    directives = std::get<std::map<std::string, std::vector<std::string>>>(policy);
  }

  auto apply = [&](std::string_view directive, std::string_view placeholder,
                   PolicyHash::Kind kind) {
    // When the settings forbid rewriting this directive, nothing happens: its placeholders stay in
    // the page as they are.
    if (!security.may_rewrite(directive)) return;
    std::vector<std::uint64_t> nonces;
    // Each placeholder gets its own nonce, and the search resumes after the inserted number.
    for (std::size_t at = body.find(placeholder); at != std::string::npos;
         at = body.find(placeholder, at)) {
      nonces.push_back(nonce());
      std::string number = std::to_string(nonces.back());
      body.replace(at, placeholder.size(), number);
      at += number.size();
    }
    std::vector<std::string> kind_hashes;
    for (const auto& h : hashes)
      if (h.kind == kind) kind_hashes.push_back(h.source);
    // With no placeholder and no hash, the directive stays as configured, and a directive that was
    // never configured is not created.
    if (nonces.empty() && kind_hashes.empty()) return;
    auto& sources = directives[std::string(directive)];
    // 'self' is added once and before the nonces and hashes, so listing them keeps same-origin
    // sources allowed.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
      sources.push_back("'self'");
    for (auto n : nonces) sources.push_back("'nonce-" + std::to_string(n) + "'");
    sources.insert(sources.end(), kind_hashes.begin(), kind_hashes.end());
  };
  apply("script-src", "__WEBHOST_SCRIPT_NONCE__", PolicyHash::Kind::script);
  apply("style-src", "__WEBHOST_STYLE_NONCE__", PolicyHash::Kind::style);

  std::string header;
  // The header is serialised as "name src src; name src", and a directive without sources appears
  // as its bare name.
  for (const auto& [name, sources] : directives) {
    if (!header.empty()) header += "; ";
    header += name;
    for (const auto& s : sources) header += " " + s;
  }
  return RewrittenPage{std::move(body), std::move(header)};
}

AppContentResponse compute_app_content_answer(const AssetTable& table,
                                              const SecuritySettings& security,
                                              const std::string& window_origin,
                                              std::string_view uri, const NonceSource& nonce) {
  AppContentResponse response;
  if (security.extra_headers) {
    // Only names in kExtraHeaderNames are copied, in that list's order, with several values joined
    // by ", ".
    for (std::string_view name : kExtraHeaderNames) {
      auto it = security.extra_headers->find(std::string(name));
      if (it == security.extra_headers->end()) continue;
      std::string value;
      for (const auto& v : it->second) value += (value.empty() ? "" : ", ") + v;
      response.headers.emplace_back(name, value);
    }
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", window_origin);

  auto asset = look_up_asset(table, app_content_path(uri));
  if (!asset) {
    // A failed lookup drops the extra headers gathered above: the 500 answer carries only its
    // content type and the allowed origin.
    AppContentResponse failed;
    failed.status = 500;
    failed.headers = {{"Content-Type", "text/plain"},
                      {"Access-Control-Allow-Origin", window_origin}};
    failed.body.assign(asset.error().message.begin(), asset.error().message.end());
    return failed;
  }
  std::vector<std::uint8_t> body = std::move(asset->body);
  std::optional<std::string> policy_header;
  // Whether the body is HTML is decided by the served key, so "/docs" served from "/docs.html" is
  // rewritten. The content type below still follows the request path.
  if (asset->served_key.ends_with(".html")) {
    // Every HTML asset passes through utf8_lossy and back into bytes, even when no policy is set.
    std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (security.policy) {
      auto rewritten =
          rewrite_policy(*security.policy, security, table.policy_hashes(asset->served_key),
                         std::move(text), nonce);
      text = std::move(rewritten.body);
      policy_header = std::move(rewritten.policy);
    }
    body.assign(text.begin(), text.end());
  }
  // The type is computed after any rewrite, so sniffing sees the body as it is sent.
  response.headers.emplace_back("Content-Type", content_type_for(asset->request_path, body));
  if (policy_header) response.headers.emplace_back("Content-Security-Policy", *policy_header);
  response.body = std::move(body);
  return response;
}

}  // namespace kestrova
