/*
 * Tests the web host's command modules (window, app, path, webview, image, resources and menu) by
 * calling them from the program's own page and checking each answer. The Modules suite shares one
 * shell for all its tests. Each test prefixes its script with kCallHelper, runs it in the web view
 * and parses what the script returns as JSON. Each answer takes the {ok} or {error} shape that
 * ok() and error() build. expect_cases packs many calls into one script, so the answers come back
 * in order and later calls see the effects of earlier ones. Some tests also drive and inspect the
 * GTK widgets directly, and two suites start their own shell: one with a folder name that is not
 * UTF-8, the other under a window manager.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "glib/gobject_ptr.hpp"
#include "settings/deployment.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// Calls made from the program's own page; each answer reads {ok: value} or {error: text}, raw
// answers as {ok: {bytes: [...]}}.
constexpr const char* kCallHelper = R"(
  const I = window.__WEBHOST_INTERNALS__;
  const call = async (cmd, args) => {
    try {
      const v = await I.invoke(cmd, args);
      return {ok: v instanceof ArrayBuffer ? {bytes: Array.from(new Uint8Array(v))}
                                          : v === undefined ? null : v};
    } catch (e) {
      return {error: e};
    }
  };
)";

// Uses one shell for every test in the suite, so tests that change shared state (window size, menu
// bar) must leave it as the others expect.
class Modules : public SharedShellTest<Modules> {
 public:
  // Runs once before the first test of the suite; the tests assume the page is loaded and the
  // window is already on screen.
  static void SetUpTestSuite() {
    start(start_shell_at("webhost://localhost/"));
    // The window and monitor queries below give the mapped window's geometry, so nothing runs
    // until the window is mapped.
    wait_until([] { return gtk_widget_get_mapped(GTK_WIDGET(sut_->window())); });
  }
  // Runs the body with `call` in scope and returns its value as JSON.
  static json page(const std::string& body) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    auto r = run_script(sut_->view(), kCallHelper + body);
    EXPECT_TRUE(r.ok) << r.error;
    // On a failed script the caller gets a null JSON, so its comparisons fail instead of parse()
    // throwing on an empty result.
    return r.ok ? json::parse(r.json) : json();
  }
  // Builds the same {ok: value} shape the page's call helper returns, so an expectation compares
  // equal to a whole answer.
  static json ok(json value) { return {{"ok", std::move(value)}}; }
  // Error text is compared exactly, so it must match the module's message character for character.
  static json error(std::string text) { return {{"error", std::move(text)}}; }
};

// One command call together with the answer it must produce.
struct Case {
  // expect_cases adds the "plugin:" prefix, so this holds only the module and command joined by a
  // bar.
  std::string command;  // "module|command"
  // Pasted verbatim into the script, so it may name constants declared in the prelude (handler,
  // menu, sub).
  std::string args;     // a JavaScript expression
  // Compared as a whole with the call's {ok} or {error} answer.
  json expected;
};

// Runs every case in one page script and compares each answer with its expectation.
void expect_cases(const std::vector<Case>& cases, const std::string& prelude = {}) {
  // The prelude goes first so that its constants are in scope for every call that follows.
  std::string script = prelude + "const out = [];\n";
  // Each call is awaited before the next one starts, so answers keep the order of the cases and a
  // call sees what earlier calls changed (set_text followed by text).
  for (const auto& c : cases)
    script += "out.push(await call('plugin:" + c.command + "', " + c.args + "));\n";
  script += "return out;";
  // All cases share one script, so one failing script fails them all; page() has already reported
  // the script error in that case.
  json answers = Modules::page(script);
  // A failed script yields null JSON, whose size is 0, so this stops the test before the loop
  // indexes past the answers.
  ASSERT_EQ(answers.size(), cases.size());
  // The failure message repeats the command and its arguments, because the index alone would not
  // say which case broke.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(answers[i], cases[i].expected) << cases[i].command << "(" << cases[i].args << ")";
}

// These expectations fix the shared shell's screen and window layout: one 1920x1040 screen and the
// main window at 240,70 with 1440x900 inside and outside.
TEST_F(Modules, WindowQueriesDescribeTheMainWindowOnItsScreen) {
  // Each monitor query describes this screen with the same object, so one value serves current,
  // primary, available and point lookups.
  const json screen = {
      {"name", "screen"},
      {"position", {{"x", 0}, {"y", 0}}},
      {"size", {{"width", 1920}, {"height", 1040}}},
      {"workArea",
       {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
      {"scaleFactor", 1.0}};
  // Inner and outer geometry are expected to be equal here.
  const json position = {{"x", 240}, {"y", 70}};
  const json size = {{"width", 1440}, {"height", 900}};
  // Besides answers, the table checks argument handling: missing keys, wrong types, unknown
  // labels, a bytes payload where keys are needed, and a command the ACL refuses.
  expect_cases({
      {"window|get_all_windows", "{}", ok({"main"})},
      {"window|title", "{}", ok("Kestrova")},
      {"window|title", "{label: 'main'}", ok("Kestrova")},
      {"window|scale_factor", "{}", ok(1.0)},
      {"window|inner_position", "{}", ok(position)},
      {"window|outer_position", "{}", ok(position)},
      {"window|inner_size", "{}", ok(size)},
      {"window|outer_size", "{}", ok(size)},
      {"window|is_fullscreen", "{}", ok(false)},
      {"window|is_minimized", "{}", ok(false)},
      {"window|is_maximized", "{}", ok(false)},
      {"window|is_decorated", "{}", ok(true)},
      {"window|is_resizable", "{}", ok(true)},
      {"window|is_maximizable", "{}", ok(true)},
      {"window|is_minimizable", "{}", ok(true)},
      {"window|is_closable", "{}", ok(true)},
      {"window|is_visible", "{}", ok(true)},
      {"window|is_enabled", "{}", ok(true)},
      {"window|is_always_on_top", "{}", ok(false)},
      {"window|activity_name", "{}", ok(nullptr)},
      {"window|scene_identifier", "{}", ok(nullptr)},
      {"window|current_monitor", "{}", ok(screen)},
      {"window|primary_monitor", "{}", ok(screen)},
      {"window|available_monitors", "{}", ok({screen})},
      {"window|monitor_from_point", "{x: 1919, y: 10.5}", ok(screen)},
      {"window|monitor_from_point", "{x: 1920, y: 10}", ok(nullptr)},
      {"window|monitor_from_point", "{x: 5}",
       error("command monitor_from_point missing required key y")},
      {"window|monitor_from_point", "{x: 5, y: '6'}",
       error("invalid args `y` for command `monitor_from_point`: invalid type: string \"6\", "
             "expected f64")},
      {"window|title", "{label: 'elsewhere'}", error("window not found: elsewhere")},
      {"window|title", "{label: 7}",
       error("invalid args `label` for command `title`: invalid type: integer `7`, expected a "
             "string")},
      {"window|is_visible", "new Uint8Array([1])",
       error("command is_visible expected a value for key label but the IPC call used a bytes "
             "payload")},
      {"window|set_title", "{title: 'x'}",
       error("Command plugin:window|set_title not allowed by ACL")},
  });
  // The pointer's place, in the screen's pixels.
  json cursor = page("return (await call('plugin:window|cursor_position', {})).ok");
  // The pointer can be anywhere on the display, so only the shape of the answer is checked. Also
  // covers the edge: x 1919 lies on the screen, but x 1920 is one past its right edge and answers
  // null.
  EXPECT_TRUE(cursor["x"].is_number() && cursor["y"].is_number()) << cursor;
}

// The expected paths are built from GLib's own home and config folders, so the test does not
// depend on where the harness puts them.
TEST_F(Modules, AppAndPathAnswerTheProgramsOwnPage) {
  // Copied once because it is used for the home folder case.
  const std::string home = g_get_home_dir();
  // Examples: joining '/a', 'b/../c' and 'd' collapses the '..' to give /a/c/d, and appConfig
  // resolves to the user config folder, then the program identifier, then the given path.
  expect_cases({
      {"app|version", "{}", ok("1.0.0")},
      {"app|name", "{}", ok("Kestrova")},
      {"app|webhost_version", "{}", ok("1.0.0")},
      {"app|identifier", "{}", ok(std::string(deployment::kIdentifier))},
      {"app|bundle_type", "{}", ok("appimage")},
      {"app|supports_multiple_windows", "{}", ok(true)},
      {"app|register_listener", "{event: 'ready', handler: 5}", ok(nullptr)},
      {"app|remove_listener", "{event: 'ready', handler: 5}", ok(nullptr)},
      {"app|register_listener", "{event: 'no spaces', handler: 5}",
       error("invalid args `event` for command `register_listener`: Event name must include only "
             "alphanumeric characters, `-`, `/`, `:` and `_`.")},
      {"app|register_listener", "{event: 'ready'}",
       error("command register_listener missing required key handler")},
      {"app|exit", "{}", error("Command plugin:app|exit not allowed by ACL")},
      {"path|join", "{paths: ['/a', 'b/../c', 'd']}", ok("/a/c/d")},
      {"path|basename", "{path: '/a/b.txt', ext: '.txt'}", ok("b")},
      {"path|resolve_directory", "{directory: 'appConfig', path: 'x.json'}",
       ok(std::string(g_get_user_config_dir()) + "/" + std::string(deployment::kIdentifier) +
          "/x.json")},
      {"path|resolve_directory", "{directory: 'home'}", ok(home)},
      {"path|resolve_directory", "{directory: 'nowhere'}",
       error("invalid args `directory` for command `resolve_directory`: unknown base folder "
             "`nowhere`, expected one of home, data, config, cache, appData, appConfig, appCache, "
             "appLog, download, document, picture, desktop, temp, runtime")},
      {"path|dirname", "{path: 3}",
       error("invalid args `path` for command `dirname`: invalid type: integer `3`, expected a "
             "string")},
      {"path|normalize", "new Uint8Array([47])",
       error("command normalize expected a value for key path but the IPC call used a bytes "
             "payload")},
  });
}

// Resizes the shared window and checks that both the window and the web view report each new size.
TEST_F(Modules, InnerSizeFollowsARealResize) {
  // The window's size and its web view's allocation come in separate layout passes: both are
  // waited for.
  auto sizes = [] {
    // Both values come from one script, so the pair reflects a single moment of the page.
    return page(R"(return [(await call('plugin:window|inner_size', {})).ok,
                           (await call('plugin:webview|webview_size', {})).ok];)");
  };
  // Ends at 1440x900, the size that WindowQueries and WebViewQueries expect, so the suite's other
  // tests still pass whatever order they run in.
  for (auto [width, height] : {std::pair{1200, 800}, std::pair{1440, 900}}) {
    // GTK applies the resize asynchronously, so the check below polls instead of reading once.
    gtk_window_resize(sut_->window(), width, height);
    const json size = {{"width", width}, {"height", height}};
    // Retries until both sizes match or ten seconds pass; on failure the last pair is printed.
    EXPECT_TRUE(wait_until(
        [&] {
          return sizes() == json{size, size};
        },
        std::chrono::seconds(10)))
        << sizes();
  }
}

// Checks that the main web view is listed, sized and addressed by label, and that closing it is
// refused by the ACL.
TEST_F(Modules, WebViewQueries) {
  expect_cases({
      {"webview|get_all_webviews", "{}", ok({{{"label", "main"}, {"windowLabel", "main"}}})},
      {"webview|webview_position", "{}", ok({{"x", 0}, {"y", 0}})},
      {"webview|webview_size", "{label: 'main'}", ok({{"width", 1440}, {"height", 900}})},
      {"webview|webview_size", "{label: 'other'}", error("webview not found: other")},
      // Developer extras are off in the shipped settings: the toggle does nothing.
      {"webview|internal_toggle_devtools", "{}", ok(nullptr)},
      {"webview|webview_close", "{}",
       error("Command plugin:webview|webview_close not allowed by ACL")},
  });
  // The toggle answered without opening anything: the inspector has no web view of its own.
  EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(sut_->view())),
            nullptr);
}

// Encodes a solid width x height image in the given gdk-pixbuf format ("png", "jpeg", "ico").
std::vector<std::uint8_t> encoded_image(const char* type, int width, int height) {
  // adopt() takes over the reference gdk_pixbuf_new returns, so the pixbuf is released when the
  // pointer goes out of scope.
  auto pixbuf =
      GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  // The fill value is RGBA, one byte per channel, so every pixel becomes 0x11, 0x22, 0x33, 0x44;
  // the PNG round trip checks for these bytes.
  gdk_pixbuf_fill(pixbuf.get(), 0x11223344);
  gchar* buffer = nullptr;
  gsize length = 0;
  // A failed save is recorded, but the function goes on; buffer stays null with length 0, and the
  // result is empty.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, type, nullptr, nullptr));
  // Copies the encoded bytes out so the GLib-owned buffer can be freed here.
  std::vector<std::uint8_t> bytes(buffer, buffer + length);
  g_free(buffer);
  return bytes;
}

// Renders bytes as a JSON array of numbers, which is also a JavaScript array literal; for example
// {1, 2} becomes "[1,2]".
std::string js_bytes(const std::vector<std::uint8_t>& bytes) {
  return json(bytes).dump();
}

// Computes the standard CRC-32 used by PNG chunk checksums: reflected polynomial 0xEDB88320, start
// value all ones and a final inversion.
std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only then, with no branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A real 1x1 PNG whose header declares another size (with a valid checksum).
std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height) {
  // Starts from a real encoded image so that every part but the size fields stays valid.
  auto bytes = encoded_image("png", 1, 1);
  // Signature (8), IHDR length (4), "IHDR" (4), then width and height, big-endian.
  auto put = [&](std::size_t at, std::uint32_t value) {
    // Writes the most significant byte first: for 8193 (0x2001) the four bytes are 00 00 20 01.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  // Width sits at offset 16: 8 signature bytes, then the 4-byte length and 4-byte type of the IHDR
  // chunk.
  put(16, width);
  put(20, height);
  // The CRC follows the 13 data bytes at 16 + 13 = 29, and covers the type and data starting at
  // offset 12. Without it a decoder could refuse the chunk before any size check is reached.
  put(29, crc32_of(bytes.data() + 12, 17));  // over "IHDR" and its 13 data bytes
  return bytes;
}

// A few bytes can declare gigapixels, and a path can name a FIFO: neither holds the window.
TEST_F(Modules, ImagesOverTheCapAndSpecialFilesAreRefusedAtOnce) {
  // Made in the home folder, which the other tests also write into.
  const std::string fifo = std::string(g_get_home_dir()) + "/picture.fifo";
  // mkfifo fails if the path already exists, so a leftover FIFO from an earlier run fails this
  // test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Each refusal is checked as an answer: the size is taken from the header alone, and special
  // files are turned away by type before any read.
  expect_cases({
      {"image|from_bytes", "{bytes: " + js_bytes(png_declaring(100000, 100000)) + "}",
       error("an image of 100000x100000 pixels is too large")},
      {"image|from_bytes", "{bytes: " + js_bytes(png_declaring(8193, 8192)) + "}",
       error("an image of 8193x8192 pixels is too large")},
      {"image|from_path", "{path: " + json(fifo).dump() + "}",
       error("the image could not be read from " + fifo + ": not a regular file")},
      {"image|from_path", "{path: '/dev/zero'}",
       error("the image could not be read from /dev/zero: not a regular file")},
  });
  // Removes the FIFO so that the next run's mkfifo can succeed; expect_cases returns normally even
  // when its own ASSERT fails, so this line still runs.
  unlink(fifo.c_str());
}

// Covers making images from RGBA, PNG, JPEG, ICO and a file, reading them back, and freeing them
// by resource id.
TEST_F(Modules, ImagesAreMadeReadAndReleasedByResourceId) {
  // Each image is encoded once and pasted into the script as a byte array.
  const std::string png = js_bytes(encoded_image("png", 3, 2));
  const std::string jpeg = js_bytes(encoded_image("jpeg", 8, 8));
  const std::string ico = js_bytes(encoded_image("ico", 16, 16));
  // The file image is 5x4, so its answer can be told apart from the in-memory images.
  const std::string path = std::string(g_get_home_dir()) + "/picture.png";
  {
    // The scope closes the ofstream, so the file is flushed before the page reads it.
    auto bytes = encoded_image("png", 5, 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // Resource ids are swapped for their typeof, so the expectations do not depend on how ids are
  // handed out. The numeric rid is kept separately to build the "not found" message.
  json out = page(R"(
    const made = await call('plugin:image|new', {rgba: [1,2,3,4, 5,6,7,8], width: 2, height: 1});
    const rid = made.ok.rid;
    const results = {made: made.ok,
      size: await call('plugin:image|size', {rid}),
      rgba: await call('plugin:image|rgba', {rid}),
      png: await call('plugin:image|from_bytes', {bytes: )" +
                  png + R"(}),
      jpeg: await call('plugin:image|from_bytes', {bytes: )" +
                  jpeg + R"(}),
      ico: await call('plugin:image|from_bytes', {bytes: )" +
                  ico + R"(}),
      path: await call('plugin:image|from_path', {path: )" +
                  json(path).dump() + R"(}),
      closed: await call('plugin:resources|close', {rid}),
      afterClose: await call('plugin:image|size', {rid}),
      closedTwice: await call('plugin:resources|close', {rid})};
    const pngRgba = await call('plugin:image|rgba', {rid: results.png.ok.rid});
    results.pngFirstPixel = pngRgba.ok.bytes.slice(0, 4);
    results.pngLength = pngRgba.ok.bytes.length;
    results.rid = rid;
    results.made.rid = typeof results.made.rid;
    for (const k of ['png', 'jpeg', 'ico', 'path']) results[k].ok.rid = typeof results[k].ok.rid;
    return results;)");
  // ok() is not used here because the script unwrapped made.ok itself.
  EXPECT_EQ(out["made"], (json{{"rid", "number"}, {"width", 2}, {"height", 1}}));
  EXPECT_EQ(out["size"], ok({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(out["rgba"], ok({{"bytes", {1, 2, 3, 4, 5, 6, 7, 8}}}));
  EXPECT_EQ(out["png"], ok({{"rid", "number"}, {"width", 3}, {"height", 2}}));
  // The decoded PNG gives back the fill colour in RGBA order.
  EXPECT_EQ(out["pngFirstPixel"], json({0x11, 0x22, 0x33, 0x44}));
  // A 3x2 image has 6 pixels of 4 bytes each, 24 bytes in all.
  EXPECT_EQ(out["pngLength"], 3 * 2 * 4);
  EXPECT_EQ(out["jpeg"], ok({{"rid", "number"}, {"width", 8}, {"height", 8}}));
  EXPECT_EQ(out["ico"], ok({{"rid", "number"}, {"width", 16}, {"height", 16}}));
  EXPECT_EQ(out["path"], ok({{"rid", "number"}, {"width", 5}, {"height", 4}}));
  EXPECT_EQ(out["closed"], ok(nullptr));
  // The message quotes the rid as a plain number, which is what dump() gives.
  const std::string gone = "resource id " + out["rid"].dump() + " not found";
  EXPECT_EQ(out["afterClose"], error(gone));
  // Closing a freed id a second time gives the same error as any other lookup of it.
  EXPECT_EQ(out["closedTwice"], error(gone));

  // Covers the argument rules of image|new: the RGBA length must equal width x height x 4 (1x1
  // needs 4, 3 were given), both sides must be above 0, and a size whose pixel count is too large
  // is refused. Rids are read as u32: 4000000000 fits (the maximum is 4294967295) and just isn't
  // found, while -1 fails to parse.
  expect_cases({
      {"image|new", "{rgba: [1,2,3], width: 1, height: 1}",
       error("expected 4 RGBA bytes for a 1x1 image, got 3")},
      {"image|new", "{rgba: [], width: 0, height: 5}",
       error("an image needs a width and a height above 0")},
      {"image|new", "{rgba: [], width: 65536, height: 65536}",
       error("an image of 65536x65536 pixels is too large")},
      {"image|new", "{rgba: [1, 256, 3, 4], width: 1, height: 1}",
       error("invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8")},
      {"image|new", "{rgba: 'abcd', width: 1, height: 1}",
       error("invalid args `rgba` for command `new`: invalid type: string \"abcd\", expected a "
             "sequence of bytes")},
      {"image|new", "{width: 1, height: 1}", error("command new missing required key rgba")},
      {"image|new", "new Uint8Array([1, 2, 3, 4])",
       error("command new expected a value for key rgba but the IPC call used a bytes payload")},
      {"image|size", "{rid: 4000000000}", error("resource id 4000000000 not found")},
      {"image|size", "{rid: -1}",
       error("invalid args `rid` for command `size`: invalid value: integer `-1`, expected u32")},
      {"image|from_bytes", "{bytes: [1, 2, 3, 4]}",
       error("the image could not be read: Unrecognized image file format")},
      {"image|from_bytes", "{bytes: []}", error("no image data")},
      {"image|from_path", "{path: '/nonexistent/picture.png'}",
       error("the image could not be read from /nonexistent/picture.png: No such file or "
             "directory")},
      {"resources|close", "{rid: 4000000000}", error("resource id 4000000000 not found")},
      {"resources|close", "{}", error("command close missing required key rid")},
  });
}

// Each resource has a kind, and resources belong to a document: reloading the page leaves none
// behind.
TEST_F(Modules, AnImageIsNotAMenuAndAPageSeesOnlyItsOwnResources) {
  json out = page(R"(
    const image = (await call('plugin:image|new', {rgba: [1,2,3,4], width: 1, height: 1})).ok.rid;
    return [await call('plugin:menu|text', {rid: image}), image];)");
  // out[1] is the image's numeric rid, which the expected message quotes.
  EXPECT_EQ(out[0], error("resource id " + std::to_string(out[1].get<int>()) +
                          " is not of the expected kind"));
  // A new document starts with no resources.
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // Counts the resources held for the "main" web view right after the new document has loaded.
  EXPECT_EQ(sut_->shell->resources().size("main"), 0u);
  // The old id now answers "not found" instead of reaching the image.
  EXPECT_EQ(page("return await call('plugin:image|size', {rid: " + out[1].dump() + "})"),
            error("resource id " + out[1].dump() + " not found"));
}

// Returns a container's children in the container's order.
std::vector<GtkWidget*> children_of(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  // The list returned is new and must be freed, but its widgets are not owned by it.
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// The handler string names a page callback; the menu sends each activated item's id to it,
// numbered in order, and a final end message once its resource is closed.
TEST_F(Modules, AWindowMenuDeliversActivatedItemIdsOnItsChannelUntilReleased) {
  json made = page(R"(
    window.menuMessages = [];
    const handler = '__CHANNEL__:' + I.transformCallback((m) => window.menuMessages.push(m));
    const menu = await call('plugin:menu|new', {kind: 'Menu', handler, options: {items: [
      {kind: 'Submenu', text: 'File', items: [
        {id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O'},
        {kind: 'Check', id: 'wrap', text: 'Wrap', checked: true}]}]}});
    const attached = await call('plugin:menu|set_as_window_menu', {rid: menu.ok.rid});
    return [menu.ok, attached];)");
  // Returns at once if the menu was not made or attached, since everything below depends on it.
  ASSERT_EQ(made[0]["kind"], "Menu");
  ASSERT_EQ(made[1], ok(nullptr));
  // Reads the bar straight from the shell's menus, to check the GTK side and not only the answers.
  GtkWidget* bar = sut_->shell->menus().window_menu_bar("main");
  ASSERT_NE(bar, nullptr);
  // The bar sits above the web view.
  GtkWidget* box = gtk_widget_get_parent(bar);
  // The bar is the first child of its parent box, which places it above the web view.
  ASSERT_EQ(children_of(box).front(), bar);
  auto file = children_of(bar);
  ASSERT_EQ(file.size(), 1u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(file[0])), "File");
  // File's submenu holds Open, then the Wrap check item, in declared order.
  auto items = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(file[0])));
  ASSERT_EQ(items.size(), 2u);
  // Wrap was declared with checked: true.
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));

  // Activating emits the same signal as a click: two on Open, then one on Wrap.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
  auto messages = [] { return page("return window.menuMessages"); };
  // Messages reach the page asynchronously, so this polls until all three have arrived.
  ASSERT_TRUE(wait_until([&] { return messages().size() == 3; }, std::chrono::seconds(10)));
  // index counts every message on the channel, so a repeated id still gets its own number.
  EXPECT_EQ(messages(), json::parse(R"([{"message": "open", "index": 0},
    {"message": "open", "index": 1}, {"message": "wrap", "index": 2}])"));
  // The check item's state went with the click.
  EXPECT_EQ(page("const m = await call('plugin:menu|get', {rid: " + made[0]["rid"].dump() +
                 ", id: 'wrap'}); return await call('plugin:menu|is_checked', {rid: m.ok.rid})"),
            ok(false));

  // Closing the menu resource ends the channel and removes the bar.
  EXPECT_EQ(
      page("return await call('plugin:resources|close', {rid: " + made[0]["rid"].dump() + "})"),
      ok(nullptr));
  // The end message takes the next index, 3.
  ASSERT_TRUE(wait_until([&] { return messages().size() == 4; }, std::chrono::seconds(10)));
  EXPECT_EQ(messages()[3], json::parse(R"({"end": true, "index": 3})"));
  EXPECT_EQ(sut_->shell->menus().window_menu_bar("main"), nullptr);
}

// The prelude runs again in each script, so each script starts with a fresh File submenu that
// holds only Open.
TEST_F(Modules, MenuCommandsTable) {
  // img is 24x24, so its RGBA array has 24 * 24 * 4 = 2304 bytes.
  const std::string prelude = R"(
    const handler = '__CHANNEL__:' + I.transformCallback(() => {});
    const menu = (await call('plugin:menu|new', {kind: 'Menu', handler, options: {items: [
      {kind: 'Submenu', id: 'file', text: 'File', items: [{id: 'open', text: 'Open'}]}]}})).ok.rid;
    const sub = (await call('plugin:menu|get', {rid: menu, id: 'file'})).ok.rid;
    const open = (await call('plugin:menu|get', {rid: menu, id: 'open'})).ok.rid;
    const check = (await call('plugin:menu|new', {kind: 'Check', handler,
                                                  options: {id: 'c', text: 'C'}})).ok.rid;
    const sep = (await call('plugin:menu|new', {kind: 'Separator', handler})).ok.rid;
    const img = (await call('plugin:image|new', {rgba: new Array(24 * 24 * 4).fill(200),
                                                 width: 24, height: 24})).ok.rid;
  )";
  // Every options error of menu|new begins with this prefix.
  const std::string bad_new = "invalid args `options` for command `new`: ";
  // The cases run in order against one set of resources. Trace of sub: [open]; append check, sep
  // gives 3 items; prepend sep gives 4; insert check at 1 gives 5, so position 9 is refused with
  // "5 items". The accelerator error shows 'Ctrl+' rewritten to '<Control>' before the key is
  // looked up.
  expect_cases(
      {
          {"menu|new", "{kind: 'Nope', handler}",
           error("invalid args `kind` for command `new`: unknown menu kind `Nope`, expected Menu, "
                 "Submenu, MenuItem, Check, Separator or Predefined")},
          {"menu|new", "{kind: 'Menu', handler: 'oops'}",
           error("invalid args `handler` for command `new`: invalid channel value `oops`, "
                 "expected a string in the `__CHANNEL__:ID` format")},
          {"menu|new", "{kind: 'Menu'}", error("command new missing required key handler")},
          {"menu|new", "{kind: 'MenuItem', handler, options: {checked: true}}",
           error(bad_new + "only a Check item can be checked")},
          {"menu|new", "{kind: 'MenuItem', handler, options: {accelerator: 'Hyper+K'}}",
           error(bad_new + "invalid accelerator `Hyper+K`: unknown modifier `Hyper`")},
          {"menu|new", "{kind: 'MenuItem', handler, options: {accelerator: 'Ctrl+NoSuchKey'}}",
           error(bad_new + "invalid accelerator `<Control>NoSuchKey`: unknown key")},
          {"menu|new", "{kind: 'MenuItem', handler, options: {items: []}}",
           error(bad_new + "only a Menu or a Submenu has items")},
          {"menu|new", "{kind: 'Menu', handler, options: {items: [{kind: 'Menu'}]}}",
           error(bad_new + "a Menu cannot be an item; use a Submenu")},
          {"menu|new", "{kind: 'Predefined', handler, options: {item: 'Explode'}}",
           error(bad_new + "unknown predefined item `Explode`, expected Cut, Copy, Paste, "
                           "SelectAll, Reload, Minimize or CloseWindow")},
          {"menu|text", "{rid: open}", ok("Open")},
          {"menu|set_text", "{rid: open, text: 'Open…'}", ok(nullptr)},
          {"menu|text", "{rid: open}", ok("Open…")},
          {"menu|is_enabled", "{rid: open}", ok(true)},
          {"menu|set_enabled", "{rid: open, enabled: false}", ok(nullptr)},
          {"menu|is_enabled", "{rid: open}", ok(false)},
          {"menu|set_enabled", "{rid: open, enabled: 'no'}",
           error("invalid args `enabled` for command `set_enabled`: invalid type: string \"no\", "
                 "expected a boolean")},
          {"menu|is_checked", "{rid: open}", error("only a Check item can be checked")},
          {"menu|set_checked", "{rid: check, checked: true}", ok(nullptr)},
          {"menu|is_checked", "{rid: check}", ok(true)},
          {"menu|set_accelerator", "{rid: open, accelerator: 'Ctrl+Shift+N'}", ok(nullptr)},
          {"menu|set_accelerator", "{rid: open, accelerator: null}", ok(nullptr)},
          {"menu|set_accelerator", "{rid: open, accelerator: 'Ctrl+'}",
           error("invalid args `accelerator` for command `set_accelerator`: invalid accelerator "
                 "`Ctrl+`: no key after the modifiers")},
          {"menu|append", "{rid: sub, items: [check, sep]}", ok(nullptr)},
          {"menu|prepend", "{rid: sub, items: [sep]}", ok(nullptr)},
          {"menu|insert", "{rid: sub, items: [check], position: 1}", ok(nullptr)},
          {"menu|insert", "{rid: sub, items: [check], position: 9}",
           error("position 9 is past the end of the menu (5 items)")},
          {"menu|append", "{rid: sub, items: [menu]}",
           error("a Menu cannot be an item; use a Submenu")},
          {"menu|append", "{rid: sub, items: [sub]}", error("a menu cannot contain itself")},
          {"menu|append", "{rid: open, items: [check]}",
           error("only a Menu or a Submenu has items")},
          {"menu|remove", "{rid: sub, item: sep}", ok(nullptr)},
          {"menu|remove", "{rid: menu, item: sep}", error("the item is not in this menu")},
          {"menu|remove_at", "{rid: sub, position: 99}", ok(nullptr)},
          {"menu|get", "{rid: menu, id: 'nothing'}", ok(nullptr)},
          {"menu|set_as_windows_menu_for_nsapp", "{rid: menu}", ok(nullptr)},
          {"menu|set_as_help_menu_for_nsapp", "{rid: menu}", ok(nullptr)},
          {"menu|set_as_window_menu", "{rid: sub}",
           error("only a Menu can be a window's menu bar")},
          {"menu|set_as_window_menu", "{rid: menu, window: 'other'}",
           error("window not found: other")},
          {"menu|popup", "{rid: menu, at: {x: 10, y: 20}}", ok(nullptr)},
          {"menu|popup", "{rid: menu, at: 'here'}",
           error("invalid args `at` for command `popup`: expected {x, y} with numbers")},
          {"menu|popup", "{rid: open}", error("only a Menu or a Submenu can pop up")},
          {"menu|set_as_window_menu", "{rid: menu}", ok(nullptr)},
          // Icons show in the bar that is already there (it is rebuilt with them).
          {"menu|set_icon", "{rid: open, icon: img}", ok(nullptr)},
          {"menu|set_icon", "{rid: open, icon: 4000000000}",
           error("resource id 4000000000 not found")},
          {"menu|set_icon", "{rid: open, icon: null}", ok(nullptr)},
          {"menu|new", "{kind: 'MenuItem', handler, options: {icon: 4000000000}}",
           error(bad_new + "resource id 4000000000 not found")},
          {"menu|text", "{rid: 4000000000}", error("resource id 4000000000 not found")},
          {"menu|text", "{}", error("command text missing required key rid")},
      },
      prelude);
  // What is left in the submenu, in order: check, open, check, sep, less the first sep.
  json items = page(prelude + R"(
    await call('plugin:menu|append', {rid: sub, items: [check, sep]});
    await call('plugin:menu|insert', {rid: sub, items: [check], position: 0});
    const removed = await call('plugin:menu|remove_at', {rid: sub, position: 2});
    const left = await call('plugin:menu|items', {rid: sub});
    return [removed.ok.id, left.ok.map((i) => i.id), left.ok.map((i) => i.kind)];)");
  // remove_at answers with the removed item. A second script starts from [open]; append gives
  // [open, check, sep], insert at 0 gives [check, open, check, sep], and position 2 is the second
  // check, whose id is 'c'.
  EXPECT_EQ(items[0], "c");
  // The separator's id is not fixed here, so it is compared with itself; only its place is
  // checked.
  EXPECT_EQ(items[1], json({"c", "open", items[1][2]}));
  // The kinds confirm that the separator is what remains third.
  EXPECT_EQ(items[2], json({"Check", "MenuItem", "Separator"}));
}

// Checks the labels of the default menu, attaches it as the window menu, then drives its Select
// All item.
TEST_F(Modules, TheDefaultMenuHasEditViewAndWindow) {
  // Separators have no text to read, so they are recorded as '-'.
  json out = page(R"(
    const menu = (await call('plugin:menu|create_default', {})).ok;
    const items = (await call('plugin:menu|items', {rid: menu.rid})).ok;
    const texts = [];
    for (const item of items) {
      const children = (await call('plugin:menu|items', {rid: item.rid})).ok;
      const names = [];
      for (const c of children)
        names.push(c.kind === 'Separator' ? '-' : (await call('plugin:menu|text', {rid: c.rid})).ok);
      texts.push([(await call('plugin:menu|text', {rid: item.rid})).ok, names]);
    }
    await call('plugin:menu|set_as_window_menu', {rid: menu.rid});
    return [menu.kind, texts];)");
  EXPECT_EQ(out[0], "Menu");
  // Separators count as widgets, so in Edit, Select All is child 4: Cut, Copy, Paste, separator,
  // Select All.
  EXPECT_EQ(out[1], json::parse(R"([["Edit", ["Cut", "Copy", "Paste", "-", "Select All"]],
    ["View", ["Reload"]], ["Window", ["Minimize", "Close Window"]]])"));
  // Select All runs on the page instead of reaching it.
  ASSERT_TRUE(page("document.body.textContent = 'pick me'; return true;").get<bool>());
  // The bar built from the default menu, attached at the end of the script above.
  GtkWidget* bar = sut_->shell->menus().window_menu_bar("main");
  ASSERT_NE(bar, nullptr);
  auto edit = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(bar)[0])));
  // Selecting is asynchronous in the web view, so the result is polled.
  gtk_menu_item_activate(GTK_MENU_ITEM(edit[4]));
  EXPECT_TRUE(
      wait_until([] { return page("return String(window.getSelection())") == json("pick me"); },
                 std::chrono::seconds(10)));
}

// The desktop's download folder named under an older Latin-1 locale: the program's own page
// still gets an answer, and the program goes on.
TEST(PathFolders, AFolderNameThatIsNotUtf8IsAnswered) {
  // Puts the user-dirs file into the config folder GLib reports, where GLib's special-folder
  // lookup reads it.
  const std::string config = g_get_user_config_dir();
  const std::string dirs = config + "/user-dirs.dirs";
  ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
  // \xe9 on its own is not valid UTF-8, so the download folder's name cannot be passed on as it
  // stands.
  const std::string line = "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\xe9\"\n";
  ASSERT_TRUE(g_file_set_contents(dirs.c_str(), line.c_str(), -1, nullptr));
  // Starts a shell of its own instead of the shared one.
  ShellUnderTest sut = start_shell_at("webhost://localhost/");
  // The file is removed as soon as the shell has started.
  g_remove(dirs.c_str());
  // Waits only for the page load, since this test makes no window queries.
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  auto r = run_script(sut.view(), R"(
    const I = window.__WEBHOST_INTERNALS__;
    return [await I.invoke('plugin:path|resolve_directory', {directory: 'download'}),
            await I.invoke('plugin:path|resolve_directory', {directory: 'download', path: 'a'})];)");
  ASSERT_TRUE(r.ok) << r.error;
  // The invalid byte comes back as the UTF-8 encoding of U+FFFD, the replacement character, both
  // alone and with a joined path.
  const std::string shown = std::string(g_get_home_dir()) + "/Downloads\xEF\xBF\xBD";
  EXPECT_EQ(json::parse(r.json), json({shown, shown + "/a"}));
  // One more script succeeds, showing that the shell still answers after the odd folder name.
  EXPECT_TRUE(run_script(sut.view(), "return 1").ok);
}

// Maximising needs a window manager: this suite runs one on its own display.
class WindowMaximize : public ::testing::Test {};

// Toggles maximise twice, then shows that a window that cannot be resized is not maximised by the
// toggle.
TEST_F(WindowMaximize, TheDragRegionToggleMaximisesThenRestores) {
  // The window manager runs only for the lifetime of this object.
  WindowManager manager;
  ASSERT_TRUE(manager.started()) << "openbox could not start";
  ShellUnderTest sut = start_shell_at("webhost://localhost/");
  // The shell must be loaded and mapped before the window manager can maximise its window.
  ASSERT_TRUE(wait_until([&] {
    return !webkit_web_view_is_loading(sut.view()) &&
           gtk_widget_get_mapped(GTK_WIDGET(sut.window()));
  }));
  // Calls a window command with no arguments; on failure the error becomes a string, so each
  // comparison below fails and shows it.
  auto call = [&](const char* command) {
    auto r =
        run_script(sut.view(),
                   std::string("return await window.__WEBHOST_INTERNALS__.invoke('plugin:window|") +
                       command + "')");
    return r.ok ? json::parse(r.json) : json("error: " + r.error);
  };
  EXPECT_EQ(call("is_maximized"), false);
  // The command answers at once, but the window manager maximises the window later, so the state
  // is polled.
  EXPECT_EQ(call("internal_toggle_maximize"), nullptr);
  EXPECT_TRUE(wait_until([&] { return call("is_maximized") == true; }, std::chrono::seconds(10)));
  EXPECT_EQ(call("internal_toggle_maximize"), nullptr);
  EXPECT_TRUE(wait_until([&] { return call("is_maximized") == false; }, std::chrono::seconds(10)));
  // A window that may not be resized is not maximised by it.
  gtk_window_set_resizable(sut.window(), FALSE);
  // The toggle still answers null; the check that the window was not maximised comes after the
  // barrier below.
  EXPECT_EQ(call("internal_toggle_maximize"), nullptr);
  // The window manager takes requests in order: once it has minimised the window, it has
  // handled anything the toggle asked before.
  gtk_window_iconify(sut.window());
  // The GDK window carries the state the window manager reports.
  GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(sut.window()));
  EXPECT_TRUE(
      wait_until([&] { return (gdk_window_get_state(toplevel) & GDK_WINDOW_STATE_ICONIFIED) != 0; },
                 std::chrono::seconds(10)))
      << gdk_window_get_state(toplevel);
  // Restored from minimised; the window must come back unmaximised, since the toggle on the
  // fixed-size window did nothing.
  gtk_window_deiconify(sut.window());
  EXPECT_EQ(call("is_maximized"), false);
}

}  // namespace
}  // namespace kestrova::testing
