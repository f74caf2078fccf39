/*
 * Builds the fixed access table of the built-in modules and resolves it into the program's one
 * CommandAuthority. build_catalogue expands each module description into an allow and a deny
 * permission per command, plus a default group of allow identifiers, and adds a "core" manifest
 * whose default group names every module's default group. build_command_authority walks that
 * umbrella group, looks up each named manifest and permission, and turns each allowed command into
 * a local-only grant keyed "plugin:<module>|<command>". The authority owns the catalogue and grant
 * tables, and its lookups return pointers into them.
 */
#include <algorithm>

#include "access/command_authority.hpp"

namespace kestrova {

namespace {

// One place to read the whole access table: each module's commands, and its default set as
// command names in stored order. Everything else follows by the expansion rule.
struct ModuleDescription {
  const char* name;
  // Every command the module answers; each one gets exactly one allow and one deny permission in
  // the manifest.
  std::vector<const char*> commands;
  // Commands granted by default, in the order their allow identifiers are stored. Each must also
  // be listed in commands, because build_command_authority looks the identifiers up with at(),
  // which throws when one is absent.
  std::vector<const char*> default_set;
};

// Built on first call as a function-local static and returned by reference afterwards. Default
// sets may be strict subsets: app grants 8 of its 16 commands and webview 4 of its 18, while
// event, image, path and tray grant all of theirs.
const std::vector<ModuleDescription>& module_descriptions() {
  static const std::vector<ModuleDescription> modules = {
      {"app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
        "fetch_data_store_identifiers", "identifier", "name", "register_listener",
        "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "supports_multiple_windows", "version", "webhost_version"},
       {"version", "name", "webhost_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows"}},
      {"event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"listen", "unlisten", "emit", "emit_to"}},
      {"image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"}},
      {"resources", {"close"}, {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"}},
      {"webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
        "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_fullscreen_on_monitor",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"get_all_windows",    "scale_factor",
        "inner_position",     "outer_position",
        "inner_size",         "outer_size",
        "is_fullscreen",      "is_minimized",
        "is_maximized",       "is_focused",
        "is_decorated",       "is_resizable",
        "is_maximizable",     "is_minimizable",
        "is_closable",        "is_visible",
        "is_enabled",         "title",
        "current_monitor",    "primary_monitor",
        "monitor_from_point", "available_monitors",
        "cursor_position",    "theme",
        "is_always_on_top",   "activity_name",
        "scene_identifier",   "internal_toggle_maximize"}},
  };
  return modules;
}

// The umbrella manifest's default set names the modules' default sets in this order.
constexpr const char* kCoreDefaultOrder[] = {"path",  "event",     "window", "webview", "app",
                                             "image", "resources", "menu",   "tray"};

}  // namespace

// Example: ("allow", "remove_at") gives "allow-remove-at", and ("deny", "set_title") gives
// "deny-set-title".
std::string permission_identifier(std::string_view kind, std::string_view command) {
  std::string id = std::string(kind) + "-" + std::string(command);
  // The rewrite starts at the hyphen after the kind, so only the command part is changed and any
  // underscore inside the kind stays.
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(kind.size()), id.end(), '_', '-');
  return id;
}

// The catalogue is rebuilt from the static descriptions on each call; nothing in it depends on
// settings or input.
Catalogue build_catalogue() {
  Catalogue catalogue;
  ModuleManifest core;
  // The umbrella has no permissions of its own, only a default group naming
  // "core:<module>:default" for each module in kCoreDefaultOrder.
  core.default_set = PermissionGroup{"default", "", {}};
  for (const char* module : kCoreDefaultOrder)
    core.default_set->members.push_back(std::string("core:") + module + ":default");
  catalogue.emplace("core", std::move(core));

  for (const auto& module : module_descriptions()) {
    ModuleManifest manifest;
    for (const char* command : module.commands) {
      // Fields in declaration order: identifier, no description, commands_allowed holding just
      // this command, and every other field empty.
      PermissionEntry allow{
          permission_identifier("allow", command), {}, {command}, {}, {}, {}, {}, {}};
      // The deny entry puts the command in commands_denied instead; build_command_authority never
      // reads these entries.
      PermissionEntry deny{
          permission_identifier("deny", command), {}, {}, {command}, {}, {}, {}, {}};
      // Keyed by identifier, so a default-group member such as "allow-version" resolves directly
      // with permissions.at().
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    PermissionGroup defaults{"default", "", {}};
    for (const char* command : module.default_set)
      defaults.members.push_back(permission_identifier("allow", command));
    manifest.default_set = std::move(defaults);
    // Stored as "core:<name>", which is exactly what an umbrella reference becomes once its
    // ":default" suffix is cut off.
    catalogue.emplace(std::string("core:") + module.name, std::move(manifest));
  }
  return catalogue;
}

// Fails only when the label pattern does not compile. The catalogue is fixed, so every lookup
// below succeeds as long as kCoreDefaultOrder and the module descriptions name the same modules.
Result<CommandAuthority> build_command_authority(std::string_view window_label_pattern) {
  auto pattern = GlobPattern::compile(window_label_pattern);
  if (!pattern) return unexpected(pattern.error());
  Catalogue catalogue = build_catalogue();

  // Resolve the capability: the members of the umbrella default set name each module's
  // default set; every allow permission in one contributes its commands as keys.
  GrantTable allowed;
  for (const auto& set_ref : catalogue.at("core").default_set->members) {
    // "core:<module>:default"
    std::string manifest_key = set_ref.substr(0, set_ref.rfind(':'));
    std::string module = manifest_key.substr(std::string_view("core:").size());
    const ModuleManifest& manifest = catalogue.at(manifest_key);
    for (const auto& member : manifest.default_set->members) {
      const PermissionEntry& entry = manifest.permissions.at(member);
      for (const auto& command : entry.commands_allowed) {
        // Each grant matches only local pages, in windows whose label matches the one pattern; it
        // has no webview label patterns and no scope.
        CommandGrant grant{LocalOrigin{}, {*pattern}, {}, std::nullopt};
        // Example key: "plugin:window|title". split_command_key in decision.cpp reads the same
        // format back into its module and command.
        allowed["plugin:" + module + "|" + command].push_back(std::move(grant));
      }
    }
  }
  // No denials, no scopes and no app manifest, so decide gates only module commands and calls from
  // non-local pages.
  return CommandAuthority(std::move(catalogue), std::move(allowed), {}, {}, {}, false);
}

// Takes ownership of every table. An empty state slot is created for each command scope id here,
// so the set of keys in command_scope_state is fixed at construction.
CommandAuthority::CommandAuthority(Catalogue catalogue, GrantTable allowed, GrantTable denied,
                                   std::map<std::uint64_t, ScopeEntry> command_scopes,
                                   std::map<std::string, ScopeEntry> global_scopes,
                                   bool has_app_manifest)
    : catalogue_(std::move(catalogue)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      has_app_manifest_(has_app_manifest) {
  scopes_.command_scopes = std::move(command_scopes);
  scopes_.global_scopes = std::move(global_scopes);
  // One state slot per command scope id, filled lazily by whoever reads the scope.
  for (const auto& [id, entry] : scopes_.command_scopes) scopes_.command_scope_state[id];
}

// std::mutex can be neither moved nor copied, so the new object starts with its own
// default-constructed, unlocked mutex, and every other member is moved over.
CommandAuthority::CommandAuthority(CommandAuthority&& other) noexcept
    : catalogue_(std::move(other.catalogue_)),
      allowed_(std::move(other.allowed_)),
      denied_(std::move(other.denied_)),
      scopes_(std::move(other.scopes_)),
      has_app_manifest_(other.has_app_manifest_) {}

// Returns null when no grant list exists for the key. The pointer stays valid while this authority
// lives, because the table is not changed after construction.
const std::vector<CommandGrant>* CommandAuthority::find_allowed(const std::string& key) const {
  auto it = allowed_.find(key);
  return it == allowed_.end() ? nullptr : &it->second;
}

// Same lookup on the denial table; with the table that build_command_authority builds, this is
// always null.
const std::vector<CommandGrant>* CommandAuthority::find_denied(const std::string& key) const {
  auto it = denied_.find(key);
  return it == denied_.end() ? nullptr : &it->second;
}

}  // namespace kestrova
