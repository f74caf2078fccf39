#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/command_authority.hpp"
#include "settings/app_settings.hpp"
#include "settings/asset_table.hpp"
#include "settings/icon.hpp"

namespace kestrova {

// Everything the window shell is given at start.
struct LaunchContext {
  AppSettings settings;
  std::unique_ptr<AssetTable> page_content;
  std::optional<RgbaImage> default_window_icon;
  ProgramInfo program_info;
  CommandAuthority command_authority;
};

// The constants a context is built from. The shipped program always uses
// shipped_context_inputs(); tests build contexts with other values.
struct ContextInputs {
  SettingsInputs settings = shipped_settings_inputs();
  std::string window_label_pattern = "main";
  std::optional<RgbaImage> icon = default_window_icon();
};

inline ContextInputs shipped_context_inputs() {
  return ContextInputs{};
}

// Builds the launch context. No input or output; fails when a compiled-in value does not
// parse (the window address, the version, a window-label pattern).
Result<LaunchContext> build_launch_context(AssetTable page_content, const ContextInputs& inputs);

}  // namespace kestrova
