#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/patterns.hpp"

namespace kestrova {

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct ModuleManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> named_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

struct LocalOrigin {};
struct RemoteOrigin {
  UrlPattern pattern;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<GlobPattern> window_labels;
  std::vector<GlobPattern> webview_labels;
  std::optional<std::uint64_t> scope_id;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>>;

struct ScopeEntry {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ScopeStore {
  std::map<std::uint64_t, ScopeEntry> command_scopes;
  std::map<std::string, ScopeEntry> global_scopes;
  std::map<std::uint64_t, std::optional<nlohmann::json>> command_scope_state;
};

using Catalogue = std::map<std::string, ModuleManifest>;

// The compiled-in access table. Nothing in it changes after start; the lock exists because
// the decision takes it, and a window's lock may be taken inside it, never the reverse.
class CommandAuthority {
 public:
  CommandAuthority(Catalogue catalogue, GrantTable allowed, GrantTable denied,
                   std::map<std::uint64_t, ScopeEntry> command_scopes,
                   std::map<std::string, ScopeEntry> global_scopes, bool has_app_manifest);
  CommandAuthority(CommandAuthority&& other) noexcept;

  const Catalogue& catalogue() const { return catalogue_; }
  const GrantTable& allowed() const { return allowed_; }
  const GrantTable& denied() const { return denied_; }
  const ScopeStore& scopes() const { return scopes_; }
  bool has_app_manifest() const { return has_app_manifest_; }

  const std::vector<CommandGrant>* find_allowed(const std::string& key) const;
  const std::vector<CommandGrant>* find_denied(const std::string& key) const;

  std::mutex& lock() const { return authority_lock_; }

 private:
  Catalogue catalogue_;
  GrantTable allowed_;
  GrantTable denied_;
  ScopeStore scopes_;
  bool has_app_manifest_ = false;
  mutable std::mutex authority_lock_;
};

// "allow-" or "deny-" plus the command name with underscores turned into hyphens.
std::string permission_identifier(std::string_view kind, std::string_view command);

// The catalogue of the built-in modules, expanded from their command lists and default sets.
Catalogue build_catalogue();

// The resolved grants of the program's one capability: every default-set permission of the
// modules, for local pages in windows whose label matches `window_label_pattern`.
Result<CommandAuthority> build_command_authority(std::string_view window_label_pattern = "main");

}  // namespace kestrova
