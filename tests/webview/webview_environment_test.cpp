#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "glib/gobject_ptr.hpp"
#include "settings/deployment.hpp"
#include "support/processes.hpp"
#include "webview/data_directory.hpp"
#include "webview_harness.hpp"

// Last: X11's headers define names such as None that other headers use.
#include <gdk/gdkx.h>

namespace kestrova::testing {
namespace {

using nlohmann::json;

std::vector<ShellEvent>& recorded_events() {
  static std::vector<ShellEvent> events;
  return events;
}

// One shell for the suite, showing the program's own page.
class WebViewEnvironment : public SharedShellTest<WebViewEnvironment> {
 protected:
  static void SetUpTestSuite() {
    ShellHooks hooks;
    hooks.on_shell_event = [](const ShellEvent& e) {
      if (e.name.starts_with("webhost://drag-")) recorded_events().push_back(e);
    };
    start(start_shell_at("webhost://localhost/a", std::move(hooks)));
  }
  static std::string uri() { return webkit_web_view_get_uri(view()); }
};

TEST_F(WebViewEnvironment, WebKitSettingsAreThoseOfTheTable) {
  WebKitSettings* s = webkit_web_view_get_settings(view());
  EXPECT_TRUE(webkit_settings_get_enable_webgl(s));
  EXPECT_TRUE(webkit_settings_get_enable_webaudio(s));
  EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(s));
  EXPECT_TRUE(webkit_settings_get_enable_page_cache(s));
  EXPECT_FALSE(webkit_settings_get_javascript_can_access_clipboard(s));
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(s));
  EXPECT_TRUE(webkit_settings_get_enable_javascript(s));
  std::string agent = webkit_settings_get_user_agent(s);
  EXPECT_NE(agent.find("AppleWebKit"), std::string::npos);  // WebKit's own text
  WebKitWebContext* context = webkit_web_view_get_context(view());
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(context));
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(view()));
}

TEST_F(WebViewEnvironment, NewWindowsArePopupsAndPlainLinksNavigateInPlace) {
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/a"));
  std::vector<std::string> started;
  SignalConnection watch(
      view(),
      g_signal_connect(view(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer seen) {
                         auto* loads = static_cast<std::vector<std::string>*>(seen);
                         if (event == WEBKIT_LOAD_STARTED) loads->push_back("started");
                         if (event == WEBKIT_LOAD_COMMITTED)
                           loads->push_back(webkit_web_view_get_uri(v));
                       }),
                       &started));
  auto opened = run_script(view(), R"(
    const w = window.open('webhost://localhost/popup');
    const a = document.createElement('a');
    a.href = 'webhost://localhost/blank-target';
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
    return w !== null;)");
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.json, "true");

  // A plain link clicked afterwards navigates; the page's navigations reach the shell in
  // order, so once this one has started, the earlier ones would have too.
  run_script(view(), R"(
    const a = document.createElement('a');
    a.href = 'webhost://elsewhere/next';
    document.body.appendChild(a);
    a.click();)");
  EXPECT_TRUE(wait_until([&] { return started.size() == 2; }));
  watch.disconnect();
  EXPECT_EQ(started, (std::vector<std::string>{"started", "webhost://elsewhere/next"}));
  // The new windows are popups over the main one, not windows of the shell's; they go.
  EXPECT_EQ(sut_->shell->window_count(), 1u);
  std::vector<GtkWidget*> popups;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (gtk_window_get_transient_for(GTK_WINDOW(w->data)) == sut_->window())
      popups.push_back(GTK_WIDGET(w->data));
  g_list_free(all);
  EXPECT_EQ(popups.size(), 2u);
  for (GtkWidget* popup : popups) gtk_widget_destroy(popup);
}

TEST_F(WebViewEnvironment, PermissionRequestsAreRefusedWithoutAPrompt) {
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/a"));
  auto result = run_script(view(), R"(
    const geo = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
        () => resolve('granted'), (e) => resolve('refused:' + e.code)));
    const notes = await Notification.requestPermission();
    return [geo, notes];)");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(json::parse(result.json), json({"refused:1", "denied"}));
}

void press_side_button(WebKitWebView* view, unsigned button, bool press) {
  GdkEvent* event = gdk_event_new(press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  event->button.button = button;
  event->button.x = 120;
  event->button.y = 80;
  // Super held as X11 reports it: GDK 3 sets Mod4 in the state, not its Super or Meta bits.
  event->button.state =
      GDK_SHIFT_MASK | GDK_MOD4_MASK | (press ? 0 : (button == 8 ? GDK_BUTTON1_MASK : 0));
  event->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(
      event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
}

constexpr const char* kRecordMouse = R"(
  window.seen = [];
  for (const type of ['mousedown', 'mouseup']) {
    document.addEventListener(type, (e) => {
      window.seen.push({type: e.type, button: e.button, buttons: e.buttons, x: e.x, y: e.y,
        clientX: e.clientX, pageX: e.pageX, layerY: e.layerY, screenX: e.screenX - window.screenX,
        detail: e.detail, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey,
        altKey: e.altKey, bubbles: e.bubbles,
        cancelable: e.cancelable, composed: e.composed, view: e.view === window,
        target: e.target.tagName});
      if (type === 'mouseup' && window.cancelUp) e.preventDefault();
    });
  }
  // The history moves are observed, not made: WebKit skips history entries the user never
  // interacted with, and a test has no real user.
  window.moves = [];
  history.back = () => window.moves.push('back');
  history.forward = () => window.moves.push('forward');)";

TEST_F(WebViewEnvironment, BackButtonGoesBackUnlessThePageCancelsTheRelease) {
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/second"));
  ASSERT_TRUE(run_script(view(), std::string(kRecordMouse) + "; window.cancelUp = true;").ok);
  press_side_button(view(), 8, true);
  press_side_button(view(), 8, false);
  auto seen = run_script(view(), "return window.seen");
  ASSERT_TRUE(seen.ok) << seen.error;
  auto events = json::parse(seen.json);
  ASSERT_EQ(events.size(), 2u) << seen.json;
  EXPECT_EQ(events[0]["type"], "mousedown");
  EXPECT_EQ(events[0]["button"], 3);
  EXPECT_EQ(events[0]["buttons"], 8);  // the back button is held
  EXPECT_EQ(events[0]["x"], 120);
  EXPECT_EQ(events[0]["y"], 80);
  EXPECT_EQ(events[0]["clientX"], 120);
  EXPECT_EQ(events[0]["pageX"], 120);
  EXPECT_EQ(events[0]["layerY"], 80);
  EXPECT_EQ(events[0]["screenX"], 120);
  EXPECT_EQ(events[0]["detail"], 1);
  EXPECT_EQ(events[0]["shiftKey"], true);
  EXPECT_EQ(events[0]["ctrlKey"], false);
  EXPECT_EQ(events[0]["metaKey"], true);
  EXPECT_EQ(events[0]["altKey"], false);
  EXPECT_EQ(events[1]["metaKey"], true);
  EXPECT_EQ(events[0]["bubbles"], true);
  EXPECT_EQ(events[0]["cancelable"], true);
  EXPECT_EQ(events[0]["composed"], true);
  EXPECT_EQ(events[0]["view"], true);
  EXPECT_EQ(events[0]["target"], "HTML");
  EXPECT_EQ(events[1]["type"], "mouseup");
  EXPECT_EQ(events[1]["buttons"], 1);  // back released; the primary button was held
  EXPECT_EQ(run_script(view(), "return window.moves").json, "[]");  // cancelled: no move

  ASSERT_TRUE(run_script(view(), "window.cancelUp = false;").ok);
  press_side_button(view(), 8, true);
  press_side_button(view(), 8, false);
  press_side_button(view(), 9, true);
  press_side_button(view(), 9, false);
  auto after = run_script(view(), "return [window.moves, window.seen.map((e) => e.button)]");
  EXPECT_EQ(json::parse(after.json), json::parse(R"([["back", "forward"], [3, 3, 3, 3, 4, 4]])"));
}

// A right click on a link: the menu WebKit is about to show offers no new window, and keeps
// the link's other items.
TEST_F(WebViewEnvironment, TheContextMenuOffersNoNewWindow) {
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/a"));
  ASSERT_TRUE(run_script(view(), R"(
    document.body.innerHTML = '<a id="link" href="webhost://localhost/b" ' +
      'style="position:fixed;left:0;top:0;width:300px;height:200px;display:block">link</a>';
    return 1;)")
                  .ok);
  struct Seen {
    bool shown = false;
    std::vector<WebKitContextMenuAction> actions;
  } seen;
  // Runs after the shell's own handler; keeps the menu from opening.
  gulong id = g_signal_connect(view(), "context-menu",
                               G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                              WebKitHitTestResult*, gpointer data) -> gboolean {
                                 auto* s = static_cast<Seen*>(data);
                                 for (GList* item = webkit_context_menu_get_items(menu); item;
                                      item = item->next)
                                   s->actions.push_back(webkit_context_menu_item_get_stock_action(
                                       static_cast<WebKitContextMenuItem*>(item->data)));
                                 s->shown = true;
                                 return TRUE;
                               }),
                               &seen);
  for (bool press : {true, false}) {
    GdkEvent* event = gdk_event_new(press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view()))));
    event->button.button = 3;
    event->button.x = 50;
    event->button.y = 50;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view()), event);
    gdk_event_free(event);
  }
  EXPECT_TRUE(wait_until([&] { return seen.shown; }, std::chrono::seconds(10)));
  g_signal_handler_disconnect(view(), id);
  auto has = [&](WebKitContextMenuAction a) {
    return std::find(seen.actions.begin(), seen.actions.end(), a) != seen.actions.end();
  };
  EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
  EXPECT_FALSE(has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
  EXPECT_FALSE(has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW));
  EXPECT_FALSE(has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW));
}

bool run_drag(GtkWindow* window, const char* mode, const std::vector<std::string>& paths) {
  std::vector<const char*> argv = {"/usr/bin/python3", KESTROVA_XDND_SOURCE};
  std::string xid =
      std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
  argv.insert(argv.end(), {xid.c_str(), "300", "200", mode});
  for (const auto& p : paths) argv.push_back(p.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
  if (!process) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return false;
  }
  // The flag is shared with the callback: a drag that outlives the wait reports into it, not
  // into this returned frame. A drag that did not end is stopped.
  auto done = std::make_shared<bool>(false);
  g_subprocess_wait_async(
      process, nullptr,
      +[](GObject*, GAsyncResult*, gpointer flag) {
        std::unique_ptr<std::shared_ptr<bool>> owner(static_cast<std::shared_ptr<bool>*>(flag));
        **owner = true;
      },
      new std::shared_ptr<bool>(done));
  wait_until([&] { return *done; }, std::chrono::seconds(30));
  if (!*done) g_subprocess_force_exit(process);
  bool ok = *done && g_subprocess_get_successful(process);
  g_object_unref(process);
  return ok;
}

std::vector<std::string> names_of(const std::vector<ShellEvent>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  return names;
}

TEST_F(WebViewEnvironment, FileDropsAreTakenByTheShellAndReportedWithTheirPayloads) {
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/a"));
  ASSERT_TRUE(
      run_script(view(),
                 "window.drops = 0; document.addEventListener('drop', () => ++window.drops);")
          .ok);
  recorded_events().clear();
  ASSERT_TRUE(run_drag(sut_->window(), "drop", {"/tmp/a file.txt", "/tmp/é.png"}));
  ASSERT_TRUE(wait_until([] {
    return !recorded_events().empty() && recorded_events().back().name == "webhost://drag-drop";
  }));
  // A second drag, one that leaves: a late leave of the first would arrive before its enter.
  ASSERT_TRUE(run_drag(sut_->window(), "leave", {"/tmp/x"}));
  EXPECT_TRUE(wait_until(
      [] {
        return !recorded_events().empty() &&
               recorded_events().back().name == "webhost://drag-leave";
      },
      std::chrono::seconds(5)))
      << ::testing::PrintToString(names_of(recorded_events()));
  EXPECT_TRUE(recorded_events().back().payload.is_null());
  auto all = recorded_events();
  auto drop = std::find_if(all.begin(), all.end(),
                           [](const ShellEvent& e) { return e.name == "webhost://drag-drop"; });
  ASSERT_NE(drop, all.end());
  auto next_drag = std::find_if(drop + 1, all.end(), [](const ShellEvent& e) {
    return e.name.starts_with("webhost://drag-");
  });
  ASSERT_NE(next_drag, all.end());
  EXPECT_EQ(next_drag->name, "webhost://drag-enter");  // no leave after the drop
  EXPECT_EQ(next_drag->payload["paths"], json({"/tmp/x"}));
  std::vector<ShellEvent> events(all.begin(), drop + 1);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().name, "webhost://drag-enter");
  EXPECT_EQ(events.front().payload["paths"], json({"/tmp/a file.txt", "/tmp/é.png"}));
  EXPECT_TRUE(events.front().payload["position"].contains("x"));
  EXPECT_EQ(events.front().address, (EventAddress{EventAddress::Kind::any_label, "main"}));
  EXPECT_EQ(events[1].name, "webhost://drag-over");
  EXPECT_FALSE(events[1].payload.contains("paths"));
  // Moves after the enter: the pointer went 10 pixels right and 1 down per step.
  EXPECT_GE(events[1].payload["position"]["x"].get<double>(), 310.0);
  EXPECT_GE(events[1].payload["position"]["y"].get<double>(), 201.0);
  EXPECT_EQ(events.back().name, "webhost://drag-drop");
  EXPECT_EQ(events.back().payload["paths"], json({"/tmp/a file.txt", "/tmp/é.png"}));
  for (const auto& name : names_of(events)) EXPECT_NE(name, "webhost://drag-leave");
  EXPECT_EQ(uri(), "webhost://localhost/a");
  EXPECT_EQ(run_script(view(), "return window.drops").json, "0");  // the page got no drop
}

// A link dragged in (an http address in the URI list, as a browser drags one) is no file drop:
// the page gets it as its own drag and drop, and the shell reports nothing.
TEST_F(WebViewEnvironment, ADraggedLinkStaysThePagesOwnDragAndDrop) {
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/a"));
  ASSERT_TRUE(run_script(view(), R"(
    window.dropped = [];
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      window.dropped.push(e.dataTransfer.getData('text/uri-list').trim());
    });
    return 1;)")
                  .ok);
  recorded_events().clear();
  ASSERT_TRUE(run_drag(sut_->window(), "drop", {"https://shop.example.org/item/7"}));
  ASSERT_TRUE(wait_until(
      [] { return run_script(sut_->view(), "return window.dropped.length").json == "1"; }));
  EXPECT_EQ(run_script(view(), "return window.dropped").json,
            "[\"https://shop.example.org/item/7\"]");
  EXPECT_TRUE(recorded_events().empty()) << ::testing::PrintToString(names_of(recorded_events()));
  EXPECT_EQ(uri(), "webhost://localhost/a");
}

// Hundreds of files whose names hold newlines, quotes, percent signs and bytes that are not
// UTF-8: every name arrives, in order, as it is on disk (bytes that are not UTF-8 as U+FFFD).
TEST_F(WebViewEnvironment, ADropOfManyOddlyNamedFilesArrivesWhole) {
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/"));
  std::vector<std::string> paths, expected;
  for (int i = 0; i < 300; ++i) {
    std::string name = "/tmp/drop " + std::to_string(i);
    switch (i % 5) {
      case 0:
        name += "\nsecond line";
        break;
      case 1:
        name += "\"double\" 'single'";
        break;
      case 2:
        name += " 100%25 %zz #?&";
        break;
      case 3:
        name += " \u00e9\u2028\U0001F600";
        break;
      case 4:
        name += " tab\tend";
        break;
    }
    paths.push_back(name);
    expected.push_back(name);
  }
  // A name that is not UTF-8 is reported too (pages get it by the one JSON rule, U+FFFD).
  paths.insert(paths.begin() + 150, "/tmp/not utf-8 \xff\xfe");
  expected.insert(expected.begin() + 150, "/tmp/not utf-8 \xff\xfe");
  recorded_events().clear();
  ASSERT_TRUE(run_drag(sut_->window(), "drop", paths));
  ASSERT_TRUE(wait_until([] {
    return !recorded_events().empty() && recorded_events().back().name == "webhost://drag-drop";
  }));
  const auto& drop = recorded_events().back();
  EXPECT_EQ(drop.payload["paths"], json(expected));
  EXPECT_EQ(recorded_events().front().payload["paths"], json(expected));
  // The program goes on answering its page.
  EXPECT_TRUE(run_script(view(), "return 1").ok);
}

// The text of the first info bar in the window, if one is shown.
std::optional<std::string> info_bar_text(GtkWindow* window) {
  std::optional<std::string> found;
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
    if (found) return;
    if (GTK_IS_LABEL(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_INFO_BAR) &&
        gtk_widget_is_visible(widget)) {
      found = gtk_label_get_text(GTK_LABEL(widget));
      return;
    }
    if (GTK_IS_CONTAINER(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* c = children; c; c = c->next) visit(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  visit(GTK_WIDGET(window));
  return found;
}

// A data folder that cannot be written keeps old logins and drops new ones: the window says so
// once, in a bar above the page, instead of losing sign-ins without a word.
// The page's web process runs under bubblewrap, and a page still prints: WebKit draws the pages
// in the sandbox and the UI process writes them out.
TEST_F(WebViewEnvironment, PagesRunInTheSandboxAndStillPrint) {
  EXPECT_FALSE(living_descendants_named("bwrap").empty());
  const std::string pdf = ::testing::TempDir() + "/kestrova-printed.pdf";
  std::remove(pdf.c_str());
  GCharPtr output(g_filename_to_uri(pdf.c_str(), nullptr, nullptr));
  auto settings = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), "Print to File");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, output.get());
  auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view()));
  webkit_print_operation_set_print_settings(operation.get(), settings.get());
  struct Outcome {
    bool finished = false;
    std::string failure;
  } outcome;
  g_signal_connect(operation.get(), "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer o) {
                     static_cast<Outcome*>(o)->finished = true;
                   }),
                   &outcome);
  g_signal_connect(operation.get(), "failed",
                   G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer o) {
                     static_cast<Outcome*>(o)->failure = error->message;
                   }),
                   &outcome);
  webkit_print_operation_print(operation.get());
  ASSERT_TRUE(wait_until([&] { return outcome.finished; }));
  EXPECT_EQ(outcome.failure, "");
  gchar* contents = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(pdf.c_str(), &contents, &length, nullptr));
  GCharPtr owned(contents);
  EXPECT_GT(length, 1000u);
  EXPECT_EQ(std::string(contents, std::min<gsize>(length, 5)), "%PDF-");
  std::remove(pdf.c_str());
}

TEST(SiteDataStorage, AReadOnlyDataFolderIsReportedInTheWindow) {
  const std::string folder =
      resolve_data_directory(current_user_directory_environment(), deployment::kIdentifier).value();
  ASSERT_TRUE(ensure_private_directory(folder).has_value());
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "mode=0700,size=64k") != 0)
    GTEST_SKIP() << "a read-only folder needs a mount, which this machine refuses: "
                 << std::strerror(errno);
  struct Unmount {
    std::string folder;
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{folder};
  ::testing::internal::CaptureStderr();
  ShellUnderTest sut = start_shell_at("webhost://localhost/");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  EXPECT_EQ(info_bar_text(sut.window()),
            std::string(gtk_window_get_title(sut.window())) +
                " cannot save your sign-in on this computer: Read-only file system");
  EXPECT_NE(err.find("site data cannot be saved in " + folder + ": Read-only file system"),
            std::string::npos)
      << err;
  // The page goes on working.
  EXPECT_TRUE(run_script(sut.view(), "return 1").ok);
}

// A fresh shell: the page's own window.close() is ignored in the main window; the page stays
// and goes on working.
TEST(PageClose, WindowCloseInTheMainWindowIsIgnored) {
  ShellUnderTest sut = start_shell_at("webhost://localhost/");
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  GtkWidget* view = GTK_WIDGET(sut.view());
  ASSERT_TRUE(run_script(sut.view(), "window.close(); return 1").ok);
  // A later script comes back from the same page: the close request has been handled by then.
  ASSERT_TRUE(run_script(sut.view(), "return 2").ok);
  EXPECT_FALSE(gtk_widget_in_destruction(view));
  EXPECT_EQ(gtk_widget_get_toplevel(view), GTK_WIDGET(sut.window()));
  // A link still navigates.
  ASSERT_TRUE(run_script(sut.view(), "location.href = 'webhost://localhost/after'; return 1").ok);
  EXPECT_TRUE(wait_until([&] {
    return g_strcmp0(webkit_web_view_get_uri(sut.view()), "webhost://localhost/after") == 0 &&
           !webkit_web_view_is_loading(sut.view());
  }));
  EXPECT_STREQ(gtk_window_get_title(sut.window()), "Kestrova");
}

}  // namespace
}  // namespace kestrova::testing
