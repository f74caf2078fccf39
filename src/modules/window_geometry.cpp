/*
 * Builds the JSON for positions, sizes and monitors, and hit-tests a point against monitors. Every
 * length is turned from GDK logical pixels into physical ones by multiplying by that monitor's own
 * integer scale.
 */
#include "modules/window_geometry.hpp"

namespace kestrova {

using nlohmann::json;

json position_json(double x, double y) {
  return {{"x", x}, {"y", y}};
}

json size_json(double width, double height) {
  return {{"width", width}, {"height", height}};
}

json monitor_json(const MonitorFacts& m) {
  // Geometry {1920, 0, 1280, 720} at scale 2 gives position {3840, 0} and size {2560, 1440}.
  const double s = m.scale;
  return {{"name", m.model ? json(*m.model) : json(nullptr)},
          {"position", position_json(m.geometry.x * s, m.geometry.y * s)},
          {"size", size_json(m.geometry.width * s, m.geometry.height * s)},
          {"workArea",
           {{"position", position_json(m.work_area.x * s, m.work_area.y * s)},
            {"size", size_json(m.work_area.width * s, m.work_area.height * s)}}},
          {"scaleFactor", s}};
}

std::optional<std::size_t> monitor_at(const std::vector<MonitorFacts>& monitors, double x,
                                      double y) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const LogicalRect& g = monitors[i].geometry;
    const double s = monitors[i].scale;
    // Half-open bounds: for a monitor at x 0, width 1920, scale 1, x = 1920 falls outside it. When
    // monitors overlap, the lowest index wins.
    if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s)
      return i;
  }
  // A point outside every monitor, or an empty list, gives no index.
  return std::nullopt;
}

}  // namespace kestrova
