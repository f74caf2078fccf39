#include "settings/icon.hpp"

#include <array>
#include <string>

namespace kestrova {

namespace {

constexpr int kSize = 32;
struct Rgba {
  std::uint8_t r, g, b, a;
};
constexpr Rgba kTeal{15, 118, 110, 255};
constexpr Rgba kClear{0, 0, 0, 0};

// Rounds half to even, so a half-tone of teal and white is (135, 186, 182).
constexpr int round_half_even(double v) {
  int floor = static_cast<int>(v);
  double frac = v - floor;
  if (frac > 0.5) return floor + 1;
  if (frac < 0.5) return floor;
  return floor % 2 == 0 ? floor : floor + 1;
}

// A straight blend of white over teal, `white` being the share of white (0 to 1).
constexpr Rgba tint(double white) {
  auto mix = [white](int teal) {
    return static_cast<std::uint8_t>(round_half_even(teal + white * (255 - teal)));
  };
  return {mix(kTeal.r), mix(kTeal.g), mix(kTeal.b), 255};
}

// Alpha of the anti-aliased top-left corner, by row and column; everything further in is
// opaque. The other three corners mirror it.
constexpr std::array<std::array<int, 6>, 5> kCornerAlpha{{
    {0, 0, 0, 95, 191, 239},
    {0, 16, 207, 255, 255, 255},
    {16, 207, 255, 255, 255, 255},
    {112, 255, 255, 255, 255, 255},
    {223, 255, 255, 255, 255, 255},
}};

constexpr Rgba background(int x, int y) {
  int cx = x < kSize / 2 ? x : kSize - 1 - x;
  int cy = y < kSize / 2 ? y : kSize - 1 - y;
  int alpha = (cy < 5 && cx < 6) ? kCornerAlpha[cy][cx] : 255;
  if (alpha == 0) return kClear;
  return {kTeal.r, kTeal.g, kTeal.b, static_cast<std::uint8_t>(alpha)};
}

// Share of white of the panel, its rim, the H cut-out and the feet; negative where the
// background shows through unchanged.
constexpr double white_share(int x, int y) {
  // Rim above the panel.
  if (y == 8 && x >= 7 && x <= 24) return 0.5;
  // Side rims fade from about 80 % white at row 9 to teal at row 18.
  if ((x == 7 || x == 24) && y >= 9 && y <= 18) return 0.8 * (18 - y) / 9.0;
  // Rim below the panel.
  if (y == 22 && x >= 8 && x <= 23) return 0.25;
  // Feet: two white squares with blended edges.
  for (int foot : {11, 19}) {
    if ((y == 23 || y == 24) && (x == foot || x == foot + 1)) return 1.0;
    if ((y == 23 || y == 24) && (x == foot - 1 || x == foot + 2)) return 0.5;
    if (y == 25 && (x == foot || x == foot + 1)) return 0.25;
  }
  if (x < 8 || x > 23 || y < 9 || y > 21) return -1;
  // The panel's softened lower corners.
  if ((x == 8 || x == 23) && y == 20) return 0.9;
  if ((x == 8 || x == 23) && y == 21) return 0.75;
  // The H: strokes on columns 12 and 19, their outer and inner neighbours, the bar on row 15.
  for (int stroke : {12, 19}) {
    int outer = stroke == 12 ? 11 : 20;
    int inner = stroke == 12 ? 13 : 18;
    if (x == stroke && y >= 12 && y <= 18) return 0.0;
    if (x == stroke && (y == 11 || y == 19)) return 0.5;
    if (x == outer && y >= 11 && y <= 19) return 0.5;
    if (x == inner && y >= 12 && y <= 18 && y != 15) return 0.25;
  }
  if (x >= 13 && x <= 18 && y == 15) return 0.0;
  if (x >= 14 && x <= 17 && y == 14) return 0.25;
  if (x >= 14 && x <= 17 && y == 16) return 0.5;
  return 1.0;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> draw_icon() {
  std::array<std::uint8_t, kSize * kSize * 4> pixels{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      Rgba p = background(x, y);
      double white = white_share(x, y);
      if (white >= 0 && p.a == 255) p = tint(white);
      std::size_t i = static_cast<std::size_t>((y * kSize + x) * 4);
      pixels[i] = p.r;
      pixels[i + 1] = p.g;
      pixels[i + 2] = p.b;
      pixels[i + 3] = p.a;
    }
  }
  return pixels;
}

// Computed by the compiler and kept in read-only static data; the icon refers to it.
constexpr std::array<std::uint8_t, kSize* kSize* 4> kIconPixels = draw_icon();

}  // namespace

RgbaImage default_window_icon() {
  return RgbaImage{kIconPixels, kSize, kSize};
}

Result<void> validate_rgba_image(const RgbaImage& image) {
  if (image.rgba.size() % 4 != 0)
    return fail("invalid icon: the byte count " + std::to_string(image.rgba.size()) +
                " is not divisible by 4");
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.rgba.size() != expected)
    return fail("invalid icon: " + std::to_string(image.rgba.size()) + " bytes for " +
                std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels");
  return {};
}

}  // namespace kestrova
