// Writes the program's icon as PNG files for the desktop's icon theme: the window's own
// 32x32 picture, and the larger sizes drawn from the same design.
//   icon_files <output folder> <size>...   writes <folder>/<size>x<size>.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <string>
#include <vector>

#include "glib/gobject_ptr.hpp"
#include "settings/icon.hpp"
#include "settings/icon_design.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <output folder> <size>...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::stoi(argv[i]);
    std::vector<std::uint8_t> rgba;
    if (size == 32) {
      auto icon = kestrova::default_window_icon();
      rgba.assign(icon.rgba.begin(), icon.rgba.end());
    } else {
      rgba = kestrova::draw_icon_rgba(size);
    }
    auto pixbuf = kestrova::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr));
    const std::string path =
        std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
    kestrova::GErrorSlot error;
    if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", error.slot(), nullptr)) {
      auto e = error.take();
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e ? e->message : "not written");
      return 1;
    }
  }
  return 0;
}
