/*
 * Computes where a window first appears on a monitor. Its size is capped by the work area but
 * never goes below the configured minimum, which is itself lowered to fit. The window is then
 * centred and finally kept from starting above or to the left of the work area. Sizes and
 * positions are in logical pixels; only the centring step works in device pixels. A work area with
 * no width or height leaves the size unchanged.
 */
#include "settings/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrova {

LogicalPosition centred_position(const WorkArea& area, int scale_factor, LogicalSize content) {
  // A scale factor of zero or below counts as 1.
  const double s = scale_factor > 0 ? scale_factor : 1;
  auto device = [s](double v) { return static_cast<std::int64_t>(std::llround(v * s)); };
  const std::int64_t a = device(area.x), b = device(area.y);
  const std::int64_t w_area = device(area.width), h_area = device(area.height);
  const std::int64_t w = device(content.width), h = device(content.height);
  // C++ integer division truncates toward zero, also for a negative difference.
  const std::int64_t x = a + (w_area - w) / 2;
  // With 1365 device pixels of area and 1440 of content, (1365 - 1440) / 2 gives -37, where
  // rounding down would give -38.
  const std::int64_t y = b + (h_area - h) / 2;
  return LogicalPosition{static_cast<double>(x) / s, static_cast<double>(y) / s};
}

// Maximums are applied before minimums, so a minimum above a maximum wins: width 1200 with max 800
// and min 1000 ends at 1000.
LogicalSize clamp_to_limits(LogicalSize size, const WindowSettings& s) {
  if (s.max_width) size.width = std::min(size.width, *s.max_width);
  if (s.max_height) size.height = std::min(size.height, *s.max_height);
  if (s.min_width) size.width = std::max(size.width, *s.min_width);
  if (s.min_height) size.height = std::max(size.height, *s.min_height);
  return size;
}

WindowSettings with_minimum_within(WindowSettings s, const WorkArea& area) {
  if (area.width <= 0 || area.height <= 0) return s;
  if (s.min_width) s.min_width = std::min(*s.min_width, static_cast<double>(area.width));
  if (s.min_height) s.min_height = std::min(*s.min_height, static_cast<double>(area.height));
  return s;
}

LogicalSize fit_to_work_area(LogicalSize content, const WorkArea& area,
                             const WindowSettings& settings) {
  // Only the lowered minimums apply here and the maximum limits play no part: 1440x900 content
  // with a 1024x700 minimum on a 683x384 area comes out 683x384.
  if (area.width <= 0 || area.height <= 0) return content;
  const WindowSettings s = with_minimum_within(settings, area);
  content.width = std::min(content.width, static_cast<double>(area.width));
  content.height = std::min(content.height, static_cast<double>(area.height));
  if (s.min_width) content.width = std::max(content.width, *s.min_width);
  if (s.min_height) content.height = std::max(content.height, *s.min_height);
  return content;
}

Placement place_in_work_area(const WorkArea& area, int scale_factor, LogicalSize content,
                             const WindowSettings& s) {
  Placement placement{fit_to_work_area(content, area, s), {}};
  placement.position = centred_position(area, scale_factor, placement.size);
  // This clamp matters when the size was not fitted because the work area is empty: the negative
  // centred offset is pulled back to the area's origin.
  placement.position.x = std::max(placement.position.x, static_cast<double>(area.x));
  placement.position.y = std::max(placement.position.y, static_cast<double>(area.y));
  return placement;
}

}  // namespace kestrova
