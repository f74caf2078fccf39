/*
 * Tests the command modules, the menu model and the window geometry helpers. call builds a
 * ModuleCall, captures whatever its responder receives, and returns nothing when the module
 * declines the command; answer_of then flattens the result to one comparable string. AppModule
 * rows run in order on one instance, so listener commands build up state. The PathModule tests pin
 * down POSIX path semantics, base-folder resolution with its errors, and folder bytes that are not
 * UTF-8. The menu tests build trees through a context of callbacks, and the geometry tests map
 * physical points to monitors.
 */
#include <gtest/gtest.h>

#include "settings/deployment.hpp"

#include "modules/app_module.hpp"
#include "modules/menu_model.hpp"
#include "modules/path_module.hpp"
#include "modules/window_geometry.hpp"

namespace kestrova {
namespace {

using nlohmann::json;

// Calls a module as the decision would and returns what it answered.
std::optional<BridgeResponse> call(CommandModule& module, const std::string& command,
                                   BridgeBody body) {
  // Stays empty if the module claims the command but never answers, so that case also reads as not
  // handled.
  std::optional<BridgeResponse> out;
  ModuleCall c;
  c.command = command;
  c.request.body = std::move(body);
  // The responder writes into a local of this function, so this helper needs handle to answer
  // before it returns.
  c.responder = Responder([&](BridgeResponse r) { out = std::move(r); });
  // false means the module does not own this command.
  if (!module.handle(c)) return std::nullopt;
  return out;
}

std::string answer_of(const std::optional<BridgeResponse>& r) {
  if (!r) return "<not handled>";
  // JSON answers are serialized text, so a string answer includes its quotes, as in "\"1.0.0\"".
  if (auto* j = std::get_if<JsonAnswer>(&*r)) return j->json;
  // Failure values are read as strings; nlohmann's get throws if the value is not a string.
  if (auto* f = std::get_if<FailureAnswer>(&*r)) return "error: " + f->value.get<std::string>();
  // Any other answer kind is shown as "<raw>".
  return "<raw>";
}

TEST(AppModule, AnswersTheProgramsIdentityAndKeepsListeners) {
  auto settings = build_app_settings(shipped_settings_inputs()).value();
  auto program = build_program_info(settings).value();
  AppModule app(settings, program);
  struct Case {
    const char* command;
    json body;
    std::string answer;
  } cases[] = {
      {"version", json::object(), "\"1.0.0\""},
      {"name", json::object(), "\"Kestrova\""},
      {"webhost_version", json::object(), "\"1.0.0\""},
      {"identifier", json::object(), json(std::string(deployment::kIdentifier)).dump()},
      {"bundle_type", json::object(), "\"appimage\""},
      {"supports_multiple_windows", json::object(), "true"},
      {"register_listener", {{"event", "deep-link"}, {"handler", 3}}, "null"},
      {"register_listener", {{"event", "deep-link"}, {"handler", 4}}, "null"},
      {"remove_listener", {{"event", "deep-link"}, {"handler", 3}}, "null"},
      {"register_listener",
       {{"event", "a b"}, {"handler", 3}},
       "error: invalid args `event` for command `register_listener`: Event name must include only "
       "alphanumeric characters, `-`, `/`, `:` and `_`."},
      {"register_listener",
       {{"event", "x"}},
       "error: command register_listener missing required key handler"},
      {"exit", json::object(), "<not handled>"},
  };
  // Rows share one AppModule: handlers 3 and 4 are registered on "deep-link" and 3 is removed,
  // leaving one. The invalid name and the missing handler fail, and "exit" is not this module's
  // command.
  for (const auto& c : cases)
    EXPECT_EQ(answer_of(call(app, c.command, c.body)), c.answer) << c.command;
  EXPECT_EQ(app.listener_count("deep-link"), 1u);
  // A raw-bytes body is refused because register_listener needs named keys.
  EXPECT_EQ(answer_of(call(app, "register_listener", RawBytes{1})),
            "error: command register_listener expected a value for key event but the IPC call used "
            "a bytes payload");
}

// The path commands follow Node's path.posix; these rows are what Node 20 answers.
TEST(PathModule, AnswersAsNodesPosixPathDoes) {
  // One input path and the expected results of four functions on it.
  struct Row {
    const char* path;
    const char* normalize;
    const char* dirname;
    const char* basename;
    const char* extname;
  } rows[] = {
      {"", ".", ".", "", ""},
      {".", ".", ".", ".", ""},
      {"./", "./", ".", ".", ""},
      {"..", "..", ".", "..", ""},
      {"../", "../", ".", "..", ""},
      {"a/..", ".", "a", "..", ""},
      {"a/../", "./", "a", "..", ""},
      {"/", "/", "/", "", ""},
      {"//", "/", "/", "", ""},
      {"///a//b/", "/a/b/", "///a/", "b", ""},
      {"a//b/../c/.", "a/c", "a//b/../c", ".", ""},
      {"/..", "/", "/", "..", ""},
      {"/../a", "/a", "/..", "a", ""},
      {"../../a/", "../../a/", "../..", "a", ""},
      {"a/./b/", "a/b/", "a/.", "b", ""},
      {".profile", ".profile", ".", ".profile", ""},
      {"file.", "file.", ".", "file.", "."},
      {"..a", "..a", ".", "..a", ".a"},
      {"a.b.c", "a.b.c", ".", "a.b.c", ".c"},
      {"/x/.y", "/x/.y", "/x", ".y", ""},
      {"dir/", "dir/", ".", "dir", ""},
      {"a/b.txt/", "a/b.txt/", "a", "b.txt", ".txt"},
      {"...", "...", ".", "...", "."},
  };
  // Notable rows: normalize keeps a trailing slash and turns "" into "."; dirname keeps repeated
  // slashes before the last segment ("///a//b/" → "///a/"); a leading dot alone gives no
  // extension, but ".." followed by more text does ("..a" → ".a", "..." → ".").
  for (const auto& r : rows) {
    EXPECT_EQ(posix_path::normalize(r.path), r.normalize) << "normalize " << r.path;
    EXPECT_EQ(posix_path::dirname(r.path), r.dirname) << "dirname " << r.path;
    EXPECT_EQ(posix_path::basename(r.path), r.basename) << "basename " << r.path;
    EXPECT_EQ(posix_path::extname(r.path), r.extname) << "extname " << r.path;
  }
  // The suffix is stripped once, and even when that leaves nothing (".txt" → ""); a trailing slash
  // is dropped before stripping.
  EXPECT_EQ(posix_path::basename("a.txt", ".txt"), "a");
  EXPECT_EQ(posix_path::basename(".txt", ".txt"), "");
  EXPECT_EQ(posix_path::basename("a/b.txt/", ".txt"), "b");
  EXPECT_EQ(posix_path::basename("aaa", "a"), "aa");
  // join skips empty segments and normalizes: "a/b/../c" → "a/c"; only empty segments give ".";
  // ".." at the root stays at "/".
  EXPECT_EQ(posix_path::join({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(posix_path::join({""}), ".");
  EXPECT_EQ(posix_path::join({"/a", "..", ".."}), "/");
  // resolve starts from the last absolute segment and uses the working folder only when none is
  // absolute; unlike normalize, it drops a trailing slash.
  EXPECT_EQ(posix_path::resolve({"/a/b", "./c/"}, "/cwd"), "/a/b/c");
  EXPECT_EQ(posix_path::resolve({"/", "x/.."}, "/cwd"), "/");
}

TEST(PathModule, PosixOperationsWithClearErrors) {
  // Only identifier, home, data and temp are set; the others stay empty, and the cache row shows
  // an unset folder reported as unknown.
  BaseFolders folders;
  folders.identifier = "com.kestrovastore.desktop";
  folders.home = "/home/u";
  folders.data = "/home/u/.local/share";
  folders.temp = "/tmp";
  PathModule path(folders);
  // App folders are data + "/" + identifier, and appLog adds "/logs". A relative path is joined
  // and normalized ("/home/u" + "../etc" → "/home/etc"), an absolute one is refused, and base
  // names are case-sensitive, as the "Home" row shows.
  struct Case {
    const char* command;
    json body;
    std::string answer;
  } cases[] = {
      {"normalize", {{"path", "/a/./b/../c//d/"}}, "\"/a/c/d/\""},
      {"normalize", {{"path", "../a/../../b"}}, "\"../../b\""},
      {"normalize", {{"path", "/../x"}}, "\"/x\""},
      {"join", {{"paths", {"a", "", "../b", "c/"}}}, "\"b/c/\""},
      {"resolve", {{"paths", {"/root", "a", "/abs", "b/.."}}}, "\"/abs\""},
      {"dirname", {{"path", "/a/b/"}}, "\"/a\""},
      {"dirname", {{"path", "file"}}, "\".\""},
      {"dirname", {{"path", "/file"}}, "\"/\""},
      {"basename", {{"path", "/a/b.tar.gz"}, {"ext", ".gz"}}, "\"b.tar\""},
      {"basename", {{"path", "/a/b/"}}, "\"b\""},
      {"extname", {{"path", "/a/b.tar.gz"}}, "\".gz\""},
      {"extname", {{"path", "/a/.bashrc"}}, "\"\""},
      {"is_absolute", {{"path", "/x"}}, "true"},
      {"is_absolute", {{"path", "x"}}, "false"},
      {"resolve_directory",
       {{"directory", "appData"}},
       "\"/home/u/.local/share/com.kestrovastore.desktop\""},
      {"resolve_directory",
       {{"directory", "appLog"}, {"path", "today.log"}},
       "\"/home/u/.local/share/com.kestrovastore.desktop/logs/today.log\""},
      {"resolve_directory", {{"directory", "home"}, {"path", "../etc"}}, "\"/home/etc\""},
      {"resolve_directory",
       {{"directory", "cache"}},
       "error: invalid args `directory` for command `resolve_directory`: the cache folder is not "
       "known on this system"},
      {"resolve_directory",
       {{"directory", "Home"}},
       "error: invalid args `directory` for command `resolve_directory`: unknown base folder "
       "`Home`, expected one of "
       "home, data, config, cache, appData, appConfig, appCache, appLog, download, document, "
       "picture, desktop, temp, runtime"},
      {"resolve_directory",
       {{"directory", "temp"}, {"path", "/etc"}},
       "error: invalid args `path` for command `resolve_directory`: must be relative to the base "
       "folder"},
      {"dirname",
       {{"path", ""}},
       "error: invalid args `path` for command `dirname`: the path is empty"},
      {"join",
       {{"paths", json::array()}},
       "error: invalid args `paths` for command `join`: no paths given"},
      {"join",
       {{"paths", {1}}},
       "error: invalid args `paths` for command `join`: invalid type, expected an array of "
       "strings"},
      {"normalize", json::object(), "error: command normalize missing required key path"},
      {"sep", json::object(), "<not handled>"},
  };
  // The body is streamed into the failure message so the row can be found.
  for (const auto& c : cases)
    EXPECT_EQ(answer_of(call(path, c.command, c.body)), c.answer) << c.command << " " << c.body;
}

// Folders named under an older locale hold bytes that are not UTF-8; every folder command
// still answers, with U+FFFD for each such byte, and nothing throws.
TEST(PathModule, FolderNamesThatAreNotUtf8AreAnswered) {
  // The trailing byte is not valid UTF-8.
  const std::string latin1 = "/home/u/Dossier\xe9";
  BaseFolders folders;
  folders.identifier = "id";
  // Every base folder gets the same bytes, and the four app folders derive from data, so all
  // fourteen names meet the bad byte.
  for (auto* folder :
       {&folders.home, &folders.data, &folders.config, &folders.cache, &folders.runtime,
        &folders.download, &folders.document, &folders.picture, &folders.desktop, &folders.temp})
    *folder = latin1;
  PathModule path(folders);
  const std::string shown = "/home/u/Dossier\xEF\xBF\xBD";
  for (const char* directory :
       {"home", "data", "config", "cache", "runtime", "download", "document", "picture", "desktop",
        "temp", "appData", "appConfig", "appCache", "appLog"}) {
    SCOPED_TRACE(directory);
    auto answer = answer_of(call(path, "resolve_directory", json{{"directory", directory}}));
    // Checking that the answer parses as JSON stops the row at an "error: ..." answer before parse
    // would throw.
    ASSERT_TRUE(json::accept(answer)) << answer;
    EXPECT_TRUE(json::parse(answer).get<std::string>().starts_with(shown));
    answer = answer_of(
        call(path, "resolve_directory", json{{"directory", directory}, {"path", "a.txt"}}));
    ASSERT_TRUE(json::accept(answer)) << answer;
    // A path appended under such a folder keeps its own tail intact.
    EXPECT_TRUE(json::parse(answer).get<std::string>().ends_with("/a.txt"));
  }
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// Converts web-style accelerators to GTK form.
TEST(MenuModel, AcceleratorsInTheWebFormBecomeGtkOnes) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"CmdOrCtrl+O", "<Control>o"}, {"Ctrl+Shift+N", "<Control><Shift>n"},
      {"alt+F4", "<Alt>F4"},         {"Super+Enter", "<Super>Return"},
      {"Ctrl++", "<Control>plus"},   {"Shift+Esc", "<Shift>Escape"},
      {"<Control>q", "<Control>q"},
  };
  // value_or("?") makes a failed conversion show as "?". Ctrl and CmdOrCtrl map to <Control>,
  // letters are lowercased, a "+" key after the separator becomes plus, named keys are mapped, and
  // GTK form passes unchanged.
  for (const auto& [web, gtk] : table) EXPECT_EQ(accelerator_to_gtk(web).value_or("?"), gtk) << web;
  // An empty string, a separator with no key, and an unknown modifier are all refused.
  for (std::string_view bad : {"", "Ctrl+", "Hyper+K"})
    EXPECT_FALSE(accelerator_to_gtk(bad).has_value()) << bad;
}

TEST(MenuModel, ItemsAreCheckedAsTheTreeIsBuilt) {
  std::vector<std::shared_ptr<MenuNode>> made;
  std::shared_ptr<MenuNode> existing;
  // Four callbacks: resource lookup by id, image lookup, accelerator conversion, and a sink told
  // of every node built. The resource lookup answers with existing once it is set.
  MenuBuildContext context{
      [&](ResourceId) -> Result<std::shared_ptr<MenuNode>> {
        if (existing) return existing;
        return fail("resource id 9 not found");
      },
      [](ResourceId) -> Result<std::shared_ptr<Image>> { return fail("no images here"); },
      accelerator_to_gtk, [&](const std::shared_ptr<MenuNode>& node) { made.push_back(node); }};
  auto menu = build_menu_node(MenuKind::menu, nlohmann::json::parse(R"({"items": [
      {"kind": "Submenu", "id": "s", "items": [{"id": "deep", "text": "Deep"}, {"kind": "Separator"}]},
      {"kind": "Predefined", "item": "Copy"}]})"),
                              context);
  ASSERT_TRUE(menu.has_value()) << menu.error().message;
  // Five nodes: the root, submenu "s", its "deep" item and separator, and the Copy item.
  EXPECT_EQ(made.size(), 5u);
  EXPECT_EQ((*menu)->find("deep")->text, "Deep");
  EXPECT_EQ((*menu)->children[1]->text, "Copy");
  // A predefined item gets its text and accelerator filled in.
  EXPECT_EQ((*menu)->children[1]->accelerator, "<Control>c");

  // A submenu cannot take a menu that holds it.
  existing = (*menu)->children[0];
  auto sub = (*menu)->find("s");
  // The root is of kind menu, so it is refused as an item by its kind.
  EXPECT_EQ(check_insertion(*sub, **menu).error().message,
            "a Menu cannot be an item; use a Submenu");
  // This submenu holds "s" through resource 9, so inserting it into "s" would close a loop.
  auto outer =
      build_menu_node(MenuKind::submenu, nlohmann::json::parse(R"({"items": [9]})"), context);
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(check_insertion(*sub, **outer).error().message, "a menu cannot contain itself");

  // Each bad option names the option and its JSON type; the icon is fetched through the image
  // callback, so that callback's message passes through unchanged.
  for (const auto& [options, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"text": 5})", "menu option `text` must be a string, not number"},
           {R"({"enabled": "yes"})", "menu option `enabled` must be a boolean, not string"},
           {R"({"icon": 3})", "no images here"},
           {R"({"items": {}})", "menu option `items` must be an array, not object"},
           {R"({"items": [-1]})", "a menu item must be a resource id, not -1"},
           {R"({"items": [{"kind": "Other"}]})",
            "unknown menu kind `Other`, expected Menu, Submenu, MenuItem, Check, Separator or "
            "Predefined"},
           {R"([1])", "menu options must be an object, not array"}}) {
    auto built = build_menu_node(MenuKind::menu, nlohmann::json::parse(options), context);
    ASSERT_FALSE(built.has_value()) << options;
    EXPECT_EQ(built.error().message, message);
  }
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

TEST(WindowGeometry, APointFallsOnTheMonitorWhosePhysicalAreaHoldsIt) {
  // A 1920×1080 monitor at scale 1, and to its right a 1280×720 logical one at scale 2
  // (2560×1440 physical pixels, from physical x 3840 on).
  const std::vector<MonitorFacts> monitors = {
      {"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1},
      {"right", {1920, 0, 1280, 720}, {1920, 0, 1280, 700}, 2},
  };
  // monitor_at takes physical coordinates. Each monitor covers its logical origin times its scale,
  // for width × scale by height × scale, half-open, so the right one spans x 3840 up to 6400.
  // Points in the gap between monitors or outside both give nullopt.
  struct Case {
    double x, y;
    std::optional<std::size_t> expected;
  } cases[] = {
      {0, 0, 0},
      {1919.5, 1079, 0},
      {1920, 0, std::nullopt},  // the gap's start
      {3839, 10, std::nullopt},
      {3840, 0, 1},
      {6399, 1439, 1},
      {6400, 0, std::nullopt},
      {100, 1080, std::nullopt},
      {-1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(monitor_at(monitors, c.x, c.y), c.expected);
  }
  // Position, size and work area are all given in physical pixels, with the work-area height 700 ×
  // 2 = 1400.
  EXPECT_EQ(monitor_json(monitors[1]),
            nlohmann::json::parse(R"({"name": "right", "position": {"x": 3840, "y": 0},
              "size": {"width": 2560, "height": 1440}, "scaleFactor": 2,
              "workArea": {"position": {"x": 3840, "y": 0},
                           "size": {"width": 2560, "height": 1400}}})"));
  // A monitor with no name gives a JSON null name.
  EXPECT_EQ(monitor_json(MonitorFacts{})["name"], nullptr);
}

}  // namespace
}  // namespace kestrova
