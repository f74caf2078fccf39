#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/security_settings.hpp"
#include "settings/window_settings.hpp"
#include "support/semver.hpp"

namespace kestrova {

// Per-user folders that would replace the standard ones; the program sets none.
struct AppDirectoriesOverride {
  std::optional<std::string> base;
  std::optional<std::string> data, config, cache, log, runtime;
};

struct ApplicationSettings {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool has_tray_icon = false;
  std::optional<AppDirectoriesOverride> app_directories_override;
  bool global_page_interface = false;
  bool private_window_system_interface = false;
  bool gtk_application_id = false;
};

struct BuildSettings {
  std::string frontend_location = "../dist";  // a folder, not a URL
  std::optional<std::string> development_server_address;
};

struct PackagingSettings {
  std::vector<std::string> icon_files;
};

struct AppSettings {
  std::optional<std::string> schema_reference;
  std::optional<std::string> product_name;
  std::optional<std::string> main_program_name;
  std::optional<std::string> version;
  std::string identifier;
  ApplicationSettings app;
  BuildSettings build;
  PackagingSettings packaging;
  std::map<std::string, std::string> plugins;  // plug-in name to its JSON settings; empty
};

struct ProgramInfo {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The inputs the settings are made from: the deployment's constants by default, other
// values in tests.
struct SettingsInputs {
  std::string store_url;
  std::string identifier;
  std::string version = "1.0.0";
};

SettingsInputs shipped_settings_inputs();

Result<AppSettings> build_app_settings(const SettingsInputs& inputs);
Result<ProgramInfo> build_program_info(const AppSettings& settings);

// The package-format marker in the program file: a fixed prefix and a three-letter code that
// the packaging step overwrites in place.
inline constexpr std::string_view kBundleMarkerPrefix = "__WEBHOST_BUNDLE_TYPE_VAR_";

// The code as it stands in this program file ("APP" unless packaging rewrote it).
std::string bundle_marker_code();

// Writes the package's code into the marker of a program file's bytes, at the marker's place.
// The file must hold the marker exactly once (with any code), and the code is one of the
// known three-letter codes; otherwise nothing is changed and the error says why.
Result<void> set_bundle_marker(std::string& program_file, std::string_view code);

// "deb", "rpm", "appimage", "msi", "nsis" for the known codes; absent otherwise.
std::optional<std::string_view> bundle_type_name(std::string_view code);

}  // namespace kestrova
