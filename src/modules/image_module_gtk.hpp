#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "modules/answering_module.hpp"
#include "modules/resource_table.hpp"
#include "support/lifetime.hpp"
#include "support/worker_pool.hpp"

namespace kestrova {

// A picture a page made or loaded: straight (not premultiplied) RGBA rows, no padding.
class Image : public Resource {
 public:
  static Result<std::shared_ptr<Image>> from_rgba(std::vector<std::uint8_t> rgba,
                                                  std::uint32_t width, std::uint32_t height);
  // PNG, JPEG, ICO and the other formats GdkPixbuf reads.
  static Result<std::shared_ptr<Image>> decode(std::span<const std::uint8_t> bytes);
  static Result<std::shared_ptr<Image>> load(const std::string& path);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  Image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}
  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_, height_;
};

// Images from RGBA, bytes or a file. Decoding runs on a worker; the image joins the page's
// table on the main thread.
class ImageModule : public AnsweringModule<ImageModule> {
 public:
  // Whether the web view still holds the document of that generation (main thread).
  using StillCurrent = std::function<bool(const std::string& webview, std::uint64_t generation)>;
  ImageModule(ResourceTable& resources, SubmitWork submit, StillCurrent still_current)
      : resources_(resources),
        submit_(std::move(submit)),
        still_current_(std::move(still_current)) {}
  static const Table& commands();

 private:
  // Decodes bytes, or the file at a path, on a worker and answers later.
  void decode_later(ModuleCall& call, Result<std::vector<std::uint8_t>> bytes,
                    Result<std::string> path);
  // A command about an image the page holds ("rid").
  static Handler on_image(BridgeResponse (*body)(const Image& image));

  ResourceTable& resources_;
  SubmitWork submit_;
  StillCurrent still_current_;
  // Work posted back to the main thread checks this first: the module may have gone.
  Lifetime lifetime_;
};

// `resources|close`: releases whatever object an id names.
class ResourcesModule : public AnsweringModule<ResourcesModule> {
 public:
  // `released` runs after an object is released (menus shown in windows go with it).
  ResourcesModule(ResourceTable& resources, std::function<void()> released)
      : resources_(resources), released_(std::move(released)) {}
  static const Table& commands();

 private:
  ResourceTable& resources_;
  std::function<void()> released_;
};

}  // namespace kestrova
