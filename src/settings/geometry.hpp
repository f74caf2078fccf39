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

// A window's first size and place on a screen whose work area may be smaller than the window
// (a 1366x768 laptop, say): the size shrinks to the work area, never below the minimum size
// (which is itself never above the work area's); the window is centred where it fits and
// otherwise starts at the work area's top left, so its title bar stays in reach. On a work
// area large enough nothing changes.
struct Placement {
  LogicalSize size;
  LogicalPosition position;
  bool operator==(const Placement&) const = default;
};
// The minimum size a window may have on a work area: the configured one, lowered to the work
// area where that is smaller (a 1024x700 minimum on a 1366x768 screen at scale 2, whose work
// area is 683x384), so that the window always fits the screen it starts on.
WindowSettings with_minimum_within(WindowSettings settings, const WorkArea& area);
LogicalSize fit_to_work_area(LogicalSize content, const WorkArea& area,
                             const WindowSettings& settings);
Placement place_in_work_area(const WorkArea& area, int scale_factor, LogicalSize content,
                             const WindowSettings& settings);

}  // namespace kestrova
