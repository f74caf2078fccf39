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
  return {false, page_url};
}

namespace {

bool origin_matches(const GrantOrigin& grant_origin, const PageOrigin& page) {
  if (std::holds_alternative<LocalOrigin>(grant_origin)) return page.local;
  return !page.local && page.remote_url &&
         std::get<RemoteOrigin>(grant_origin).pattern.matches(*page.remote_url);
}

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
  // Authority first, then the window (inside read_window_label); never the reverse.
  std::lock_guard authority_guard(authority.lock());
  const std::string window_label = caller.read_window_label ? caller.read_window_label() : "";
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

void ModuleRegistry::add(std::string name, std::shared_ptr<CommandModule> module) {
  order_.push_back(name);
  modules_[std::move(name)] = std::move(module);
}

CommandModule* ModuleRegistry::find(std::string_view name) const {
  auto it = modules_.find(name);
  return it == modules_.end() ? nullptr : it->second.get();
}

bool call_may_run(const DecisionContext& context, const CallerIdentity& caller,
                  const BridgeRequest& request) {
  if (request.invoke_key != context.expected_invoke_key) return false;
  const PageOrigin origin = classify_page(request.page_url, context.build);
  SplitKey key = split_command_key(request.command);
  const bool has_app_manifest = [&] {
    std::lock_guard guard(context.authority.lock());
    return context.authority.has_app_manifest();
  }();
  const bool gated = key.is_module || !origin.local || has_app_manifest;
  if (!gated || request.command == kChannelFetchKey) return true;
  return resolve_grants(context.authority, request.command, caller, origin).has_value();
}

void decide_call(const DecisionContext& context, const CallerIdentity& caller,
                 BridgeRequest request, Responder responder) {
  const PageOrigin origin = classify_page(request.page_url, context.build);

  if (request.invoke_key != context.expected_invoke_key) {
    context.diagnostics << "__WEBHOST_INVOKE_KEY__ expected " << context.expected_invoke_key
                        << " but received " << request.invoke_key << "\n";
    context.diagnostics.flush();
    return;  // dropped: the responder goes unanswered on purpose
  }

  auto grants = resolve_grants(context.authority, request.command, caller, origin);
  const bool has_app_manifest = [&] {
    std::lock_guard guard(context.authority.lock());
    return context.authority.has_app_manifest();
  }();

  SplitKey key = split_command_key(request.command);
  const bool gated = key.is_module || !origin.local || has_app_manifest;
  if (gated && request.command != kChannelFetchKey && !grants) {
    responder.respond(failure("Command " + request.command + " not allowed by ACL"));
    return;
  }

  if (!key.is_module) {
    // This program registers no application command.
    responder.respond(failure("Command " + request.command + " not found"));
    return;
  }
  CommandModule* module = context.modules.find(key.module);
  ModuleCall call{key.command,
                  std::move(request),
                  grants ? std::move(*grants) : std::vector<CommandGrant>{},
                  caller.webview_label,
                  caller.read_window_label ? caller.read_window_label() : "",
                  std::move(responder)};
  if (!module || !module->handle(call)) {
    // Not taken: the responder is still the call's.
    call.responder.respond(failure("Command " + key.command + " not found"));
  }
}

}  // namespace kestrova
