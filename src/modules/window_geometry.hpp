#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// A rectangle in a monitor's logical pixels, as GDK gives it.
struct LogicalRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// What the window module says of a monitor, every length in physical pixels (logical × the
// monitor's own scale).
struct MonitorFacts {
  std::optional<std::string> model;
  LogicalRect geometry, work_area;
  int scale = 1;
};

nlohmann::json position_json(double x, double y);
nlohmann::json size_json(double width, double height);
// {name, position, size, workArea: {position, size}, scaleFactor}.
nlohmann::json monitor_json(const MonitorFacts& monitor);

// The first monitor whose area, in physical pixels, holds the physical point; its left and top
// edges belong to it, its right and bottom edges to the next.
std::optional<std::size_t> monitor_at(const std::vector<MonitorFacts>& monitors, double x,
                                      double y);

}  // namespace kestrova
