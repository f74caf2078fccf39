/*
 * Renders the icon at any requested pixel size by testing shapes laid out on a 32-unit grid. Each
 * pixel takes 8x8 sample points, and samples outside the rounded square are dropped. The share of
 * samples kept sets the pixel's alpha. The share of kept samples that land on white (the panel
 * minus the H, or the feet) sets how far teal is blended toward white.
 */
#include "settings/icon_design.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

// The design on its 32-unit grid.
constexpr double kUnits = 32.0;
constexpr double kCornerRadius = 5.5;
constexpr double kTeal[3] = {15, 118, 110};

struct Box {
  double x0, y0, x1, y1;
  bool contains(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Clamps the point into the square inset by the radius, then tests the distance to that clamped
// point, so only the corners are rounded. For example, (16, 0) is inside, while (0, 0) lies about
// 7.8 units from (5.5, 5.5) and is outside.
bool in_rounded_square(double x, double y) {
  const double r = kCornerRadius;
  const double cx = std::clamp(x, r, kUnits - r), cy = std::clamp(y, r, kUnits - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool in_panel(double x, double y) {
  constexpr Box panel{7.5, 8.5, 24.5, 22.25};
  if (!panel.contains(x, y)) return false;
  // Softened lower corners.
  constexpr double r = 1.75;
  // Only the strip below y = 20.5 is rounded, so the panel's top corners stay square.
  if (y > panel.y1 - r) {
    const double cx = std::clamp(x, panel.x0 + r, panel.x1 - r);
    const double cy = panel.y1 - r;
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  }
  return true;
}

bool in_h(double x, double y) {
  constexpr Box left{11.5, 11.5, 13.5, 19.5}, right{18.5, 11.5, 20.5, 19.5},
      bar{13.5, 14.5, 18.5, 16.25};
  return left.contains(x, y) || right.contains(x, y) || bar.contains(x, y);
}

bool in_feet(double x, double y) {
  // The feet start below the panel's bottom edge at 22.25, so they appear as separate white shapes
  // on the teal ground.
  constexpr Box left{10.5, 23, 13.5, 25.25}, right{18.5, 23, 21.5, 25.25};
  return left.contains(x, y) || right.contains(x, y);
}

}  // namespace

std::vector<std::uint8_t> draw_icon_rgba(int size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  constexpr int kSamples = 8;  // per axis, for smooth edges
  const double unit = kUnits / size;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int covered = 0, white = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // At size 64 the unit is 0.5, so for pixel (0, 0) the sample centres run from 0.03125 to
          // 0.46875. All of them fall outside the corner arc, and that pixel stays fully
          // transparent.
          const double x = (px + (sx + 0.5) / kSamples) * unit;
          const double y = (py + (sy + 0.5) / kSamples) * unit;
          if (!in_rounded_square(x, y)) continue;
          ++covered;
          if ((in_panel(x, y) && !in_h(x, y)) || in_feet(x, y)) ++white;
        }
      }
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      // Uncovered pixels keep the vector's zero fill.
      if (covered == 0) continue;  // fully transparent
      // The colour is taken only from covered samples, which suits straight alpha. lround rounds
      // halves away from zero, so a half share gives (135, 187, 183), and 32 of 64 samples give an
      // alpha of 128.
      const double share = static_cast<double>(white) / covered;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::lround(kTeal[c] + share * (255 - kTeal[c])));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
    }
  }
  return rgba;
}

}  // namespace kestrova
