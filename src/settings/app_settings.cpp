#include "settings/app_settings.hpp"

#include "settings/deployment.hpp"

namespace kestrova {

namespace {
// The marker lives in static data and is read through a volatile pointer, so neither the
// compiler nor the linker may fold or drop it: packaging finds it in the file and rewrites
// its last three bytes.
extern "C" {
__attribute__((used)) volatile const char kestrova_bundle_marker[] =
    "__WEBHOST_BUNDLE_TYPE_VAR_APP";
}
}  // namespace

SettingsInputs shipped_settings_inputs() {
  return SettingsInputs{std::string(deployment::kStoreUrl), std::string(deployment::kIdentifier),
                        "1.0.0"};
}

Result<AppSettings> build_app_settings(const SettingsInputs& inputs) {
  auto main_window = main_window_settings(inputs.store_url);
  if (!main_window) return unexpected(main_window.error());
  AppSettings s;
  s.product_name = "Kestrova";
  s.version = inputs.version;
  s.identifier = inputs.identifier;
  s.app.windows.push_back(std::move(*main_window));
  s.packaging.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
  return s;
}

Result<ProgramInfo> build_program_info(const AppSettings& settings) {
  auto version = parse_semantic_version(settings.version.value_or(""));
  if (!version)
    return fail("invalid version `" + settings.version.value_or("") +
                "`: " + version.error().message);
  return ProgramInfo{settings.product_name.value_or(""), std::move(*version), "Kestrova",
                     "Kestrova desktop app", "kestrova_desktop"};
}

std::string bundle_marker_code() {
  constexpr std::size_t kCodeOffset = kBundleMarkerPrefix.size();
  std::string code;
  for (std::size_t i = kCodeOffset; i < sizeof(kestrova_bundle_marker) - 1; ++i)
    code += kestrova_bundle_marker[i];
  return code;
}

std::optional<std::string_view> bundle_type_name(std::string_view code) {
  if (code == "DEB") return "deb";
  if (code == "RPM") return "rpm";
  if (code == "APP") return "appimage";
  if (code == "MSI") return "msi";
  if (code == "NSS") return "nsis";
  return std::nullopt;
}

}  // namespace kestrova
