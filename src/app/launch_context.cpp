/*
 * Assembles the launch context from compiled-in inputs and returns the first failure among
 * settings, program info and command authority.
 */
#include "app/launch_context.hpp"

namespace kestrova {

// Program info is derived from the built settings, so settings come first. The page content is
// moved into an owned table.
Result<LaunchContext> build_launch_context(AssetTable page_content, const ContextInputs& inputs) {
  auto settings = build_app_settings(inputs.settings);
  if (!settings) return unexpected(settings.error());
  auto info = build_program_info(*settings);
  if (!info) return unexpected(info.error());
  auto authority = build_command_authority(inputs.window_label_pattern);
  if (!authority) return unexpected(authority.error());
  return LaunchContext{std::move(*settings), std::make_unique<AssetTable>(std::move(page_content)),
                       inputs.icon, std::move(*info), std::move(*authority)};
}

}  // namespace kestrova
