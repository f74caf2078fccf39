#pragma once

#include <cstdint>
#include <vector>

namespace kestrova {

// The program's icon drawn at any size from its shapes: the rounded teal square, the white
// panel with the teal H, and the two white feet. The window carries the hand-tuned 32x32
// picture; the desktop's larger icons come from here.
std::vector<std::uint8_t> draw_icon_rgba(int size);

}  // namespace kestrova
