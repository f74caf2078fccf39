#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/launch_context.hpp"
#include "bridge/bridge_gtk.hpp"
#include "bridge/events.hpp"
#include "glib/gobject_ptr.hpp"
#include "glib/portal_dbus.hpp"
#include "modules/menu_module_gtk.hpp"
#include "modules/resource_table.hpp"
#include "support/lifetime.hpp"
#include "webview/sandbox.hpp"
#include "webview/webview_gtk.hpp"

namespace kestrova {

// Made first at start: draws the per-process invoke key that every page call carries.
struct ApplicationBuilder {
  std::string invoke_key;
  std::string forwarder_event;  // carries posted messages to the bridge's script world
  SandboxProbe sandbox_probe;   // under way while the launch context is built and GTK starts
  static Result<ApplicationBuilder> create();
};

struct WebViewEntry {
  std::string label;
  GObjectPtr<GtkWidget> widget;
};

struct WindowEntry {
  std::string label;
  // Last reported size and position, in physical pixels.
  std::optional<std::pair<int, int>> size, position;
  int scale_factor = 0;
  GObjectPtr<GtkWidget> window;  // empty once the native window has been dropped
  std::vector<WebViewEntry> webviews;
  bool configured = false;
  std::vector<SignalConnection> connections;
  // The question asked before a close that would stop downloads, while it is open.
  GtkWidget* close_question = nullptr;
  // The first window's size and maximised state are kept for the next start: written a moment
  // after the last change (its timer), and when the window closes.
  bool remembered = false;
  bool maximized = false, full_screen = false;
  guint save_timer = 0;
};

// Events that GTK's signal handlers queue for the loop.
struct StartInit {};
struct CloseRequested {
  std::uint32_t window;
};
struct WindowDestroyed {
  std::uint32_t window;
};
struct FirstConfigure {
  std::uint32_t window;
};
using QueuedEvent = std::variant<StartInit, CloseRequested, WindowDestroyed, FirstConfigure>;

// Seams for the parts that plug into the shell's built-in behaviour, and for tests.
struct ShellHooks {
  // Whether a page listens for the close request of the window with this label, in a way
  // that keeps the window open.
  std::function<bool(const std::string& window_label)> close_prevented_by_listener;
  // Called once, after the windows of the window list exist.
  std::function<void(class Shell&)> on_windows_created;
  // Receives the shell's events about windows and web views (drops, theme changes).
  std::function<void(const ShellEvent&)> on_shell_event;
  // For tests only: a script every document of every web view runs before the bridge's own
  // (to stand in for a page's network, say). Empty in the program.
  std::string page_preamble;
};

// The window shell: the GTK application, the loop, the window table.
class Shell {
 public:
  // Initialises GTK with the process arguments and registers the application. A failure is
  // reported and ends the process with status 101, as the shell cannot start.
  static std::unique_ptr<Shell> start(ApplicationBuilder builder, LaunchContext context, int* argc,
                                      char*** argv, ShellHooks hooks = {});
  ~Shell();

  // Runs the loop until an exit is decided; returns the exit status (1 when the main context
  // cannot be taken).
  int run();

  const LaunchContext& context() const { return context_; }
  const std::string& invoke_key() const { return invoke_key_; }
  BridgeHost& bridge() { return *bridge_; }
  EventHub& events() { return *events_; }
  ResourceTable& resources() { return resources_; }
  MenuModule& menus() { return *menus_; }

  // Sends one of the shell's own events to the pages that listen for it.
  void emit_shell_event(const ShellEvent& event);

  // Delivers the events GTK's handlers queued, as the loop does; for tests that drive the
  // main context themselves. True once an exit has been decided.
  bool deliver_queued();
  GtkWindow* window(const std::string& label) const;
  GtkWidget* webview(const std::string& label) const;
  std::size_t window_count() const { return windows_.size(); }

  // Asks a window to close as the user would (the title bar's close button).
  void request_close(const std::string& label);

  // Creates the windows of the window list, as the loop does when it is ready. Tests that
  // drive the main context themselves call it instead of run().
  void create_windows() { on_ready(); }

  // Follows the desktop portal's colour scheme (started with the loop).
  void watch_color_scheme();
  // Applies a colour-scheme value of the portal (1 dark, anything else light) and, when it
  // comes from a change, reports it to the windows' pages.
  void apply_color_scheme(std::uint32_t value, bool report);

 private:
  Shell(ApplicationBuilder builder, LaunchContext context, ShellHooks hooks);

  void queue(QueuedEvent event) { queue_.push_back(event); }
  void deliver(const QueuedEvent& event);
  void on_ready();
  Result<void> create_window(const WindowSettings& settings);
  BridgeAttachment attachment_for(const WindowSettings& settings);
  WindowDirectory window_directory();
  void handle_close_requested(std::uint32_t id);
  // Closes the window, after asking when that would stop running downloads.
  void close_window(std::uint32_t id);
  // Keeps the window's size and maximised state in the preferences file, now or a moment
  // after the last of a run of changes.
  void save_window_state(std::uint32_t id);
  void save_window_state_soon(std::uint32_t id);
  static gboolean on_window_state_event(GtkWidget* widget, GdkEventWindowState* event,
                                        gpointer self);
  void handle_destroyed(std::uint32_t id);
  void request_exit(int status);
  std::optional<std::uint32_t> id_of(const std::string& label) const;

  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_configure_event(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean on_focus_event(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static void on_scale_notify(GObject* window, GParamSpec*, gpointer self);
  void on_window_changed(std::uint32_t id, GdkEventConfigure* configure);
  void on_focus(std::uint32_t id, bool focused);
  void on_scale_factor(std::uint32_t id);

  LaunchContext context_;
  std::string invoke_key_;
  ShellHooks hooks_;
  GObjectPtr<GtkApplication> application_;
  WebContextStore web_contexts_;
  std::map<std::uint32_t, WindowEntry> windows_;
  std::uint32_t next_window_id_ = 1;
  std::deque<QueuedEvent> queue_;
  std::optional<int> exit_status_;  // set once an exit is decided
  std::unique_ptr<PortalWatcher> portal_watcher_;
  std::unique_ptr<BridgeHost> bridge_;
  std::unique_ptr<EventHub> events_;
  ResourceTable resources_;
  std::shared_ptr<MenuModule> menus_;
  // Work posted to the main loop holds a watch on this: it does nothing once the shell is gone.
  Lifetime lifetime_;
};

// The shell entry: starts the shell, runs it and ends the process with the loop's status (a
// shell that cannot start ends it with the failure status).
[[noreturn]] void run_shell(ApplicationBuilder builder, LaunchContext context, int* argc,
                            char*** argv);

}  // namespace kestrova
