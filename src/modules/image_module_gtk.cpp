#include "modules/image_module_gtk.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>

#include "bridge/arguments.hpp"
#include "glib/gobject_ptr.hpp"
#include "glib/main_thread.hpp"

namespace kestrova {

namespace {

// Width and height above this are refused: a page cannot ask for gigabytes with two numbers.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;
// An image file larger than this is not read.
constexpr std::uint64_t kMaxImageFile = 256ull * 1024 * 1024;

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
  return Image::from_rgba(std::move(rgba), static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height));
}

nlohmann::json size_json(const Image& image) {
  return {{"width", image.width()}, {"height", image.height()}};
}

}  // namespace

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

Result<std::shared_ptr<Image>> Image::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("no image data");
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  // The size is known from the header, before any pixel is decoded: an image over the cap is
  // refused there, whatever its file size (a few bytes can declare gigapixels).
  struct Declared {
    std::uint64_t width = 0, height = 0;
    bool known = false;
  } declared;
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, gint width, gint height, gpointer data) {
                     auto* d = static_cast<Declared*>(data);
                     d->known = true;
                     d->width = static_cast<std::uint64_t>(std::max(width, 0));
                     d->height = static_cast<std::uint64_t>(std::max(height, 0));
                     // A size of zero tells the loader to allocate nothing more: it is
                     // about to be closed.
                     if (d->width * d->height > kMaxPixels) gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &declared);
  auto too_large = [&] {
    return fail("an image of " + std::to_string(declared.width) + "x" +
                std::to_string(declared.height) + " pixels is too large");
  };
  GErrorSlot error;
  bool written = true;
  // Small steps until the header has been read, then the rest at once.
  constexpr std::size_t kHeaderStep = 256;
  std::size_t offset = 0;
  while (written && offset < bytes.size()) {
    const std::size_t step =
        declared.known ? bytes.size() - offset : std::min(kHeaderStep, bytes.size() - offset);
    written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + offset, step, error.slot());
    offset += step;
    if (declared.known && declared.width * declared.height > kMaxPixels) break;
  }
  // The loader is closed in every case, so it never warns about being dropped open.
  GErrorSlot close_error;
  bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.slot());
  if (declared.known && declared.width * declared.height > kMaxPixels) return too_large();
  if (!written || !closed) {
    auto e = written ? close_error.take() : error.take();
    return fail(std::string("the image could not be read: ") +
                (e && e->message ? e->message : "unknown format"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("the image could not be read: unknown format");
  return from_pixbuf(pixbuf);
}

Result<std::shared_ptr<Image>> Image::load(const std::string& path) {
  if (path.empty()) return fail("the image path is empty");
  auto failed = [&](const std::string& why) {
    return fail("the image could not be read from " + path + ": " + why);
  };
  // Opened without waiting (a FIFO or a device would block for good) and read only when it is
  // a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(g_strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(g_strerror(errno));
  if (!S_ISREG(info.st_mode)) return failed("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxImageFile)
    return failed("the file is larger than " + std::to_string(kMaxImageFile) + " bytes");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(g_strerror(errno));
    if (n == 0) break;  // the file shrank meanwhile
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  auto image = decode(bytes);
  if (!image) return failed(image.error().message);
  return image;
}

const ImageModule::Table& ImageModule::commands() {
  static const Table table{{
      {"new",
       [](ImageModule& m, ModuleCall& call) -> BridgeResponse {
         Arguments args(call);
         auto rgba = args.bytes("rgba");
         if (!rgba) return argument_failure(rgba.error());
         auto width = args.u32("width");
         if (!width) return argument_failure(width.error());
         auto height = args.u32("height");
         if (!height) return argument_failure(height.error());
         auto made = Image::from_rgba(std::move(*rgba), *width, *height);
         if (!made) return failure(made.error().message);
         const ResourceId rid = m.resources_.add(call.webview_label, *made);
         nlohmann::json answer = size_json(**made);
         answer["rid"] = rid;
         return json_answer(answer);
       }},
      {"from_bytes",
       [](ImageModule& m, ModuleCall& call) -> std::optional<BridgeResponse> {
         auto bytes = Arguments(call).bytes("bytes");
         if (!bytes) return argument_failure(bytes.error());
         m.decode_later(call, std::move(bytes), fail(""));
         return std::nullopt;
       }},
      {"from_path",
       [](ImageModule& m, ModuleCall& call) -> std::optional<BridgeResponse> {
         auto path = Arguments(call).string("path");
         if (!path) return argument_failure(path.error());
         m.decode_later(call, fail(""), std::move(path));
         return std::nullopt;
       }},
      {"rgba",
       on_image([](const Image& image) -> BridgeResponse { return RawAnswer{image.rgba()}; })},
      {"size", on_image([](const Image& image) -> BridgeResponse {
         return json_answer(size_json(image));
       })},
  }};
  return table;
}

ImageModule::Handler ImageModule::on_image(BridgeResponse (*body)(const Image& image)) {
  return [body](ImageModule& m, ModuleCall& call) -> BridgeResponse {
    auto rid = Arguments(call).u32("rid");
    if (!rid) return argument_failure(rid.error());
    auto image = m.resources_.get<Image>(call.webview_label, *rid);
    if (!image) return failure(image.error().message);
    return body(**image);
  };
}

// Decoding is slow work: it runs on a worker, and the image joins the page's table on the main
// thread only if the document that asked is still there.
void ImageModule::decode_later(ModuleCall& call, Result<std::vector<std::uint8_t>> bytes,
                               Result<std::string> path) {
  submit_([this, owner = lifetime_.witness(), bytes = std::move(bytes), path = std::move(path),
           label = call.webview_label, generation = call.document_generation,
           responder = std::move(call.responder)]() mutable {
    auto made = bytes ? Image::decode(*bytes) : Image::load(*path);
    post_to_main([this, owner, made = std::move(made), label, generation,
                  responder = std::move(responder)]() mutable {
      if (!owner.alive()) return;  // the module went with the shell
      if (!made) return responder.respond(failure(made.error().message));
      if (!still_current_(label, generation)) return;  // the page has gone: so has its answer
      const ResourceId rid = resources_.add(label, *made);
      nlohmann::json answer = size_json(**made);
      answer["rid"] = rid;
      responder.respond(json_answer(answer));
    });
  });
}

const ResourcesModule::Table& ResourcesModule::commands() {
  static const Table table{{
      {"close",
       [](ResourcesModule& m, ModuleCall& call) -> BridgeResponse {
         auto rid = Arguments(call).u32("rid");
         if (!rid) return argument_failure(rid.error());
         auto closed = m.resources_.close(call.webview_label, *rid);
         if (!closed) return failure(closed.error().message);
         if (m.released_) m.released_();
         return JsonAnswer{"null"};
       }},
  }};
  return table;
}

}  // namespace kestrova
