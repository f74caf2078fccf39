/*
 * Checks the built-in window icon and the embedded asset table. The icon tests read pixels through
 * pixel_at. They check the picture's size and that default_window_icon hands out the same static
 * bytes on each call. They also check the colour rules its pixels follow, and that
 * validate_rgba_image looks only at whether the byte count equals width × height × 4. The asset
 * tests check that the single embedded page is served only by its exact path, is stored
 * compressed, reads as absent when its stored bytes are damaged, and that policy hashes come
 * shared-first.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "settings/asset_table.hpp"
#include "settings/icon.hpp"

namespace kestrova {
namespace {

using Pixel = std::tuple<int, int, int, int>;

// Reads one straight-alpha pixel from row-major RGBA bytes, with no bounds check, so x and y must
// lie inside the image.
Pixel pixel_at(const RgbaImage& image, int x, int y) {
  // Byte offset is (y × width + x) × 4, computed in size_t; for (16, 10) in a 32-wide image that
  // is (10 × 32 + 16) × 4 = 1344.
  std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

// Expected pixels as (r, g, b, a) tuples, so a whole pixel is compared at once; kClear is the only
// fully transparent value the icon may hold.
constexpr Pixel kTeal{15, 118, 110, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kClear{0, 0, 0, 0};

TEST(WindowIcon, IsA32By32StraightAlphaPictureInStaticData) {
  RgbaImage icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 4096 = 32 × 32 × 4 bytes.
  EXPECT_EQ(icon.rgba.size(), 4096u);
  // Equal data pointers from two calls show both images view one storage block.
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());  // referenced, not copied
  EXPECT_TRUE(validate_rgba_image(icon).has_value());
}

TEST(WindowIcon, NamedPixelsAndCornerEdges) {
  RgbaImage icon = default_window_icon();
  EXPECT_EQ(pixel_at(icon, 0, 0), kClear);
  EXPECT_EQ(pixel_at(icon, 31, 31), kClear);
  EXPECT_EQ(pixel_at(icon, 31, 0), kClear);
  EXPECT_EQ(pixel_at(icon, 0, 31), kClear);
  EXPECT_EQ(pixel_at(icon, 16, 10), kWhite);
  EXPECT_EQ(pixel_at(icon, 16, 15), kTeal);
  EXPECT_EQ(pixel_at(icon, 16, 2), kTeal);
  EXPECT_EQ(pixel_at(icon, 8, 8), (Pixel{135, 186, 182, 255}));  // the half-tone rim

  // The top-left corner's anti-aliased edge keeps the teal colour.
  const int row0[] = {0, 0, 0, 95, 191, 239, 255};
  // Alpha along the top row rises from 0 at x = 0..2 to full at x = 6, tracing the rounded corner;
  // x is streamed into the failure message to name the column.
  for (int x = 0; x < 7; ++x) EXPECT_EQ(std::get<3>(pixel_at(icon, x, 0)), row0[x]) << x;
  // A partly transparent pixel keeps the full teal RGB, so alpha is straight, not premultiplied
  // into the colour channels.
  EXPECT_EQ(pixel_at(icon, 3, 0), (Pixel{15, 118, 110, 95}));
  // The same corner edge checked down the left column.
  EXPECT_EQ(std::get<3>(pixel_at(icon, 0, 3)), 112);
  EXPECT_EQ(std::get<3>(pixel_at(icon, 0, 4)), 223);
  EXPECT_EQ(std::get<3>(pixel_at(icon, 0, 5)), 255);

  // Every pixel is clear, teal with some alpha, or an opaque blend of white and teal.
  std::set<Pixel> distinct;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Each pixel is sorted by alpha into one of three rules: transparent, partly transparent, or
      // opaque.
      auto [r, g, b, a] = pixel_at(icon, x, y);
      distinct.insert(pixel_at(icon, x, y));
      if (a == 0) {
        EXPECT_EQ(pixel_at(icon, x, y), kClear);
      } else if (a < 255) {
        // Forcing alpha to 255 before comparing with kTeal checks only the colour channels, so any
        // alpha from 1 to 254 passes if RGB is teal.
        EXPECT_EQ((Pixel{r, g, b, 255}), kTeal) << x << "," << y;
      } else {
        // Opaque pixels lie between teal and white, so every channel is at least teal's; the rim
        // at (8, 8) is one such blend.
        EXPECT_GE(r, 15);
        EXPECT_GE(g, 118);
        EXPECT_GE(b, 110);
      }
    }
  // Bounds how many distinct pixel values the whole icon uses: between 20 and 40.
  EXPECT_GE(distinct.size(), 20u);
  EXPECT_LE(distinct.size(), 40u);
}

TEST(WindowIcon, AWrongByteCountIsRefused) {
  // Zero bytes; static so the spans below stay valid.
  static const std::uint8_t bytes[4095] = {};
  // 4095 bytes is one short of 32 × 32 × 4 = 4096.
  EXPECT_FALSE(validate_rgba_image(RgbaImage{std::span(bytes, 4095), 32, 32}).has_value());
  EXPECT_FALSE(validate_rgba_image(RgbaImage{std::span(bytes, 4092), 32, 32}).has_value());
  // 31 × 33 × 4 = 4092, so the same bytes pass once the dimensions match the count.
  EXPECT_TRUE(validate_rgba_image(RgbaImage{std::span(bytes, 4092), 31, 33}).has_value());
}

// The only embedded page's text, compared byte for byte with what get decodes.
constexpr const char* kLoadingPage =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "  <head>\n"
    "    <meta charset=\"utf-8\">\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "    <title>Kestrova</title>\n"
    "  </head>\n"
    "  <body>\n"
    "    <p>Kestrova is loading.</p>\n"
    "  </body>\n"
    "</html>\n";

TEST(AssetTable, ServesTheLoadingPageByExactPathOnly) {
  AssetTable table = embedded_asset_table();
  auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::string(page->begin(), page->end()), kLoadingPage);
  // Lookups are exact: no suffix guessing, no case folding, no default page for "/", and the
  // leading slash is required.
  for (const char* missing : {"/index.htm", "/Index.html", "index.html", "/", ""})
    EXPECT_FALSE(table.get(missing).has_value()) << missing;
  // With no shared hashes in this table, both a known page and an unknown path get an empty list.
  EXPECT_TRUE(table.policy_hashes("/index.html").empty());
  EXPECT_TRUE(table.policy_hashes("/nowhere").empty());
  ASSERT_EQ(table.iter().size(), 1u);
  EXPECT_EQ(table.iter()[0].first, "/index.html");
  // iter exposes the stored bytes, which are shorter than the page text; get returns the decoded
  // page.
  EXPECT_LT(table.iter()[0].second.size(), std::string(kLoadingPage).size());  // compressed
}

TEST(AssetTable, ACorruptedEntryReadsAsAbsent) {
  AssetTable embedded = embedded_asset_table();
  const auto& stored = embedded.iter()[0].second;
  std::vector<std::uint8_t> corrupted(stored.begin(), stored.end());
  // XOR flips bits in the middle byte; the next line drops the last three bytes.
  corrupted[corrupted.size() / 2] ^= 0x5A;
  std::vector<std::uint8_t> truncated(stored.begin(), stored.end() - 3);
  static const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Arguments are the entries, the shared hashes, then the hashes per path.
  AssetTable table({{"/corrupt", corrupted}, {"/short", truncated}, {"/garbage", garbage}}, {}, {});
  // Each damaged form makes get return an empty optional rather than partly decoded bytes.
  EXPECT_FALSE(table.get("/corrupt").has_value());
  EXPECT_FALSE(table.get("/short").has_value());
  EXPECT_FALSE(table.get("/garbage").has_value());
}

TEST(AssetTable, PolicyHashesListSharedThenPageHashes) {
  PolicyHash shared{PolicyHash::Kind::script, "'sha256-a'"};
  PolicyHash page{PolicyHash::Kind::style, "'sha256-b'"};
  AssetTable table({}, {shared}, {{"/p.html", {page}}});
  // Shared hashes come first, then the page's own; a path with no entry of its own still gets the
  // shared ones.
  EXPECT_EQ(table.policy_hashes("/p.html"), (std::vector<PolicyHash>{shared, page}));
  EXPECT_EQ(table.policy_hashes("/other.html"), (std::vector<PolicyHash>{shared}));
}

}  // namespace
}  // namespace kestrova
