#pragma once

#include "settings/window_settings.hpp"

namespace kestrova {

// A monitor's work area in logical pixels.
struct WorkArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a window of the given logical content size sits when centred in the work area of a
// monitor with the given scale factor. The halving is done in device pixels and rounds
// toward zero; the result is in logical pixels.
LogicalPosition centred_position(const WorkArea& area, int scale_factor, LogicalSize content);

// The content size after clamping to the optional limits.
LogicalSize clamp_to_limits(LogicalSize size, const WindowSettings& settings);

}  // namespace kestrova
