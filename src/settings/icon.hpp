#pragma once

#include <cstdint>
#include <span>

#include "support/result.hpp"

namespace kestrova {

// A raw picture: rows top to bottom, pixels left to right, 4 bytes each (red, green, blue,
// straight alpha), no gap between rows. The bytes are borrowed from static data.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The program's 32x32 window icon: a teal rounded square with a white panel, a teal H cut out
// of it and two white feet.
RgbaImage default_window_icon();

// Checks that the byte count is a whole number of pixels and equals width x height x 4.
Result<void> validate_rgba_image(const RgbaImage& image);

}  // namespace kestrova
