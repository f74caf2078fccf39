/*
 * Turns RGBA buffers, encoded image bytes or image files into Image objects, and serves them to
 * pages as per-web-view resources. Every way of making an image ends in Image::from_rgba, which
 * checks size and byte count. Decoded images pass first through from_pixbuf, which brings them to
 * tightly packed RGBA. ImageModule::answer reads the arguments, creates or looks up an image and
 * answers with its size and id or its bytes. ResourcesModule closes ids.
 */
#include "modules/image_module.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <limits>
#include <set>

#include "bridge/arguments.hpp"
#include "glib/gobject_ptr.hpp"

namespace kestrova {

namespace {

// Width and height above this are refused: a page cannot ask for gigabytes with two numbers.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

// Adding the alpha channel with FALSE makes no colour transparent. Rows are copied one by one so
// the stride's padding is dropped: with width 3 and stride 16, each row gives 12 bytes and skips
// 4.
Result<std::shared_ptr<Image>> from_pixbuf(GdkPixbuf* pixbuf) {
  // Decoders mostly give RGBA already; only the others are copied to add the alpha.
  auto with_alpha =
      gdk_pixbuf_get_has_alpha(pixbuf)
          ? GObjectPtr<GdkPixbuf>::ref(pixbuf)
          : GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  if (!with_alpha) return fail("the image could not be converted to RGBA");
  const int width = gdk_pixbuf_get_width(with_alpha.get());
  const int height = gdk_pixbuf_get_height(with_alpha.get());
  const int stride = gdk_pixbuf_get_rowstride(with_alpha.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    const guint8* line = pixels + static_cast<std::size_t>(row) * stride;
    rgba.insert(rgba.end(), line, line + static_cast<std::size_t>(width) * 4);
  }
  // The size checks in from_rgba apply to decoded images too.
  return Image::from_rgba(std::move(rgba), static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height));
}

nlohmann::json size_json(const Image& image) {
  return {{"width", image.width()}, {"height", image.height()}};
}

}  // namespace

// The product is taken in 64 bits, so 65536x65536 cannot wrap. 8192x8192 equals kMaxPixels and
// passes, while 8193x8192 is refused. A 2x3 image needs exactly 24 bytes.
Result<std::shared_ptr<Image>> Image::from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (width == 0 || height == 0) return fail("an image needs a width and a height above 0");
  if (pixels > kMaxPixels)
    return fail("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels is too large");
  if (rgba.size() != pixels * 4)
    return fail("expected " + std::to_string(pixels * 4) + " RGBA bytes for a " +
                std::to_string(width) + "x" + std::to_string(height) + " image, got " +
                std::to_string(rgba.size()));
  return std::shared_ptr<Image>(new Image(std::move(rgba), width, height));
}

// The loader is always closed after the write. The failure message uses the write's error when the
// write failed, and the close's error otherwise.
Result<std::shared_ptr<Image>> Image::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("no image data");
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  GErrorSlot error;
  bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.slot());
  // The loader is closed in every case, so it never warns about being dropped open.
  GErrorSlot close_error;
  bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.slot());
  if (!written || !closed) {
    auto e = written ? close_error.take() : error.take();
    return fail(std::string("the image could not be read: ") +
                (e && e->message ? e->message : "unknown format"));
  }
  // The loader keeps this pixbuf's reference, so from_pixbuf takes its own with ref().
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("the image could not be read: unknown format");
  return from_pixbuf(pixbuf);
}

Result<std::shared_ptr<Image>> Image::load(const std::string& path) {
  if (path.empty()) return fail("the image path is empty");
  GErrorSlot error;
  // gdk_pixbuf_new_from_file returns a new reference, so adopt() is used rather than ref().
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), error.slot()));
  if (!pixbuf) {
    auto e = error.take();
    return fail("the image could not be read from " + path + ": " +
                (e && e->message ? e->message : "unknown error"));
  }
  return from_pixbuf(pixbuf.get());
}

// rgba and size look up an existing id within the calling web view. Any other command creates an
// image, and a command other than new or from_bytes is read as a path load.
BridgeResponse ImageModule::answer(ModuleCall& call) {
  Arguments args(call);
  const std::string& c = call.command;
  if (c == "rgba" || c == "size") {
    auto rid = args.u32("rid");
    if (!rid) return argument_failure(rid.error());
    auto image = resources_.get<Image>(call.webview_label, *rid);
    if (!image) return failure(image.error().message);
    if (c == "size") return json_answer(size_json(**image));
    return RawAnswer{(*image)->rgba()};
  }
  // Each branch below replaces this placeholder failure.
  Result<std::shared_ptr<Image>> made = fail("");
  if (c == "new") {
    auto rgba = args.bytes("rgba");
    if (!rgba) return argument_failure(rgba.error());
    auto width = args.u32("width");
    if (!width) return argument_failure(width.error());
    auto height = args.u32("height");
    if (!height) return argument_failure(height.error());
    made = Image::from_rgba(std::move(*rgba), *width, *height);
  } else if (c == "from_bytes") {
    auto bytes = args.bytes("bytes");
    if (!bytes) return argument_failure(bytes.error());
    made = Image::decode(*bytes);
  } else {
    auto path = args.string("path");
    if (!path) return argument_failure(path.error());
    made = Image::load(*path);
  }
  if (!made) return failure(made.error().message);
  const ResourceId rid = resources_.add(call.webview_label, *made);
  // The answer is {"width", "height", "rid"}.
  nlohmann::json answer = size_json(**made);
  answer["rid"] = rid;
  return json_answer(answer);
}

// Closes an id of the calling web view and calls released_, when it is set, only after a
// successful close.
BridgeResponse ResourcesModule::answer(ModuleCall& call) {
  Arguments args(call);
  auto rid = args.u32("rid");
  if (!rid) return argument_failure(rid.error());
  auto closed = resources_.close(call.webview_label, *rid);
  if (!closed) return failure(closed.error().message);
  if (released_) released_();
  return JsonAnswer{"null"};
}

}  // namespace kestrova
