/*
 * Decides whether a page's call may run. classify_page marks a page local when it comes from the
 * app-content origin or from the frontend base. decide checks the invoke key first, then asks
 * resolve_grants for the grants that match the page's origin and the caller's labels, with any
 * matching denial taking precedence. split_command_key tells module commands apart from
 * application commands. printable_received_key renders a wrong key for the log in a bounded,
 * escaped form.
 */
#include "access/decision.hpp"

namespace kestrova {

PageOrigin classify_page(const Url& page_url, const BuildSettings& build) {
  if (page_url.scheme == "webhost" && page_url.domain() == "localhost") return {true, {}};
  // The frontend base: the frontend location when it is a URL, else the app-content origin.
  Url base = parse_url("webhost://localhost").value();
  if (auto location = parse_url(build.frontend_location)) base = *location;
  if (page_url.scheme == base.scheme && page_url.host_kind == base.host_kind &&
      page_url.host == base.host &&
      page_url.port_or_known_default() == base.port_or_known_default())
    return {true, {}};
  // A remote page keeps its URL so that RemoteOrigin patterns can be matched against it.
  return {false, page_url};
}

namespace {

// A local grant matches only local pages, and a remote grant matches only non-local pages whose
// URL fits its pattern.
bool origin_matches(const GrantOrigin& grant_origin, const PageOrigin& page) {
  if (std::holds_alternative<LocalOrigin>(grant_origin)) return page.local;
  return !page.local && page.remote_url &&
         std::get<RemoteOrigin>(grant_origin).pattern.matches(*page.remote_url);
}

// A match in either list is enough; a grant with both lists empty never matches.
bool labels_match(const CommandGrant& grant, const std::string& webview_label,
                  const std::string& window_label) {
  for (const auto& p : grant.webview_labels)
    if (p.matches(webview_label)) return true;
  for (const auto& p : grant.window_labels)
    if (p.matches(window_label)) return true;
  return false;
}

}  // namespace

std::optional<std::vector<CommandGrant>> resolve_grants(const CommandAuthority& authority,
                                                        const std::string& key,
                                                        const CallerIdentity& caller,
                                                        const PageOrigin& origin) {
  std::lock_guard authority_guard(authority.lock());
  // The window label is read while the authority lock is held, which is the nesting the
  // authority's own comment allows. Without a reader the label is "", which matches only patterns
  // that accept the empty string.
  const std::string window_label = caller.read_window_label ? caller.read_window_label() : "";
  // Denials are checked on origin alone, with no label test, so one matching denial refuses the
  // call in every window.
  if (const auto* denied = authority.find_denied(key)) {
    for (const auto& grant : *denied)
      if (origin_matches(grant.origin, origin)) return std::nullopt;
  }
  const auto* allowed = authority.find_allowed(key);
  if (!allowed) return std::nullopt;
  std::vector<CommandGrant> selected;
  for (const auto& grant : *allowed)
    if (origin_matches(grant.origin, origin) &&
        labels_match(grant, caller.webview_label, window_label))
      selected.push_back(grant);
  if (selected.empty()) return std::nullopt;
  return selected;
}

// Examples: "plugin:window|title" gives {true, "window", "title"}; "plugin:window" gives {true,
// "window", ""}; "plugin:a|b|c" gives command "b"; "greet" gives {false, "", "greet"}.
SplitKey split_command_key(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return SplitKey{false, "", std::string(key)};
  std::string_view rest = key.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return SplitKey{true, std::string(rest), ""};
  std::string_view command = rest.substr(bar + 1);
  command = command.substr(0, command.find('|'));
  return SplitKey{true, std::string(rest.substr(0, bar)), std::string(command)};
}

// Shows at most 200 units, where a unit is one whole UTF-8 sequence or one escaped byte, and then
// appends a count of the bytes left unshown.
std::string printable_received_key(std::string_view received) {
  constexpr std::size_t kShown = 200;
  std::string out;
  std::size_t i = 0, shown = 0;
  auto escape = [&](unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  };
  while (i < received.size() && shown < kShown) {
    const auto byte = static_cast<unsigned char>(received[i]);
    // The lead byte fixes the length: 110xxxxx means 2 bytes, 1110xxxx means 3 and 11110xxx means
    // 4. A stray continuation byte or a byte of 0xF8 or above gives 0, so it is escaped.
    std::size_t length = byte < 0x80         ? 1
                         : (byte >> 5) == 6  ? 2
                         : (byte >> 4) == 14 ? 3
                         : (byte >> 3) == 30 ? 4
                                             : 0;
    bool valid = length > 0 && i + length <= received.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(received[i + k]) & 0xC0) == 0x80;
    // An invalid byte is escaped on its own and the scan resumes at the next byte, so one bad byte
    // does not hide the bytes after it.
    if (!valid) {
      escape(byte);
      ++i;
    } else if (byte == '\\') {
      // The backslash is doubled so that a literal backslash cannot be mistaken for one of the \x
      // escapes written here.
      out += "\\\\";
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
      ++i;
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(received[i + 1]) < 0xA0) {
      escape(byte);  // C1 controls: a terminal would act on them
      escape(static_cast<unsigned char>(received[i + 1]));
      i += 2;
    } else if (length == 3 && received.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 3;
    } else if (length == 3 && received.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 3;
    } else {
      out.append(received, i, length);
      i += length;
    }
    ++shown;
  }
  // Example: a 250-byte ASCII key shows its first 200 bytes followed by "... (50 more bytes)".
  if (i < received.size()) out += "... (" + std::to_string(received.size() - i) + " more bytes)";
  return out;
}

CallDecision decide(const DecisionContext& context, const CallerIdentity& caller,
                    const std::string& command, const Url& page_url, std::string_view invoke_key) {
  const PageOrigin origin = classify_page(page_url, context.build);

  if (invoke_key != context.expected_invoke_key) {
    // The expected key never leaves the process: any page can cause this line, and the
    // desktop's journal keeps standard error.
    return DropCall{"__WEBHOST_INVOKE_KEY__ expected the invoke key but received " +
                    printable_received_key(invoke_key)};
  }

  // resolve_grants takes and releases the lock itself, so has_app_manifest is read under a second,
  // separate acquisition.
  auto grants = resolve_grants(context.authority, command, caller, origin);
  const bool has_app_manifest = [&] {
    std::lock_guard guard(context.authority.lock());
    return context.authority.has_app_manifest();
  }();

  SplitKey key = split_command_key(command);
  // An application command from a local page needs no grant unless there is an app manifest, while
  // module commands and remote calls always do. The channel fetch key is exempt from this check.
  const bool gated = key.is_module || !origin.local || has_app_manifest;
  if (gated && command != kChannelFetchKey && !grants)
    return RefuseCall{"Command " + command + " not allowed by ACL"};

  // This program registers no application command.
  if (!key.is_module) return RefuseCall{"Command " + command + " not found"};
  // Grants may be empty here, for example for an allowed channel fetch. The window label is read
  // again, this time outside the lock.
  return PermitCall{std::move(key.module), std::move(key.command),
                    grants ? std::move(*grants) : std::vector<CommandGrant>{},
                    caller.read_window_label ? caller.read_window_label() : ""};
}

}  // namespace kestrova
