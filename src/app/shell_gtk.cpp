/*
 * Runs the GTK window shell. An application builder carries two random secrets and a sandbox
 * probe, and Shell wires the bridge, event hub and built-in modules to its own window table. start
 * initialises GTK and registers the application, and run drives the main loop, which alternates
 * GTK work with the shell's own event queue. Activation queues a start event instead of acting at
 * once, and closures posted back to the main thread check a lifetime witness before touching the
 * shell. An exit request stores a status that stops the loop; run_shell then destroys the shell
 * and exits the process.
 */
#include "app/shell_gtk.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>

#include "app/invoke_key.hpp"
#include "glib/main_thread.hpp"
#include "modules/app_module.hpp"
#include "modules/channel_module.hpp"
#include "modules/event_module.hpp"
#include "modules/image_module_gtk.hpp"
#include "modules/path_module.hpp"
#include "modules/webview_module_gtk.hpp"
#include "support/failure_report.hpp"
#include "support/worker_pool.hpp"

namespace kestrova {

// The invoke key is drawn first; if either draw fails, creating the builder fails.
Result<ApplicationBuilder> ApplicationBuilder::create() {
  auto key = generate_invoke_key();
  if (!key) return unexpected(key.error());
  // A second secret of the same kind names the event that carries posted messages to the
  // bridge's own script world.
  auto channel = generate_invoke_key();
  if (!channel) return unexpected(channel.error());
  return ApplicationBuilder{std::move(*key), "kestrova-ipc-" + *channel, SandboxProbe::start()};
}

Shell::Shell(ApplicationBuilder builder, LaunchContext context, ShellHooks hooks)
    : context_(std::move(context)),
      invoke_key_(std::move(builder.invoke_key)),
      hooks_(std::move(hooks)),
      web_contexts_(std::move(builder.sandbox_probe)) {
  // The bridge gets two lookups into the shell's tables. One maps a label to its web view, or null
  // when absent. The other maps a web view label to the label of the window holding it, or empty
  // when none does.
  bridge_ = std::make_unique<BridgeHost>(
      context_.settings, context_.command_authority, invoke_key_,
      std::move(builder.forwarder_event),
      [this](const std::string& label) -> WebKitWebView* {
        GtkWidget* view = webview(label);
        return view ? WEBKIT_WEB_VIEW(view) : nullptr;
      },
      [this](const std::string& webview_label) -> std::string {
        for (const auto& [id, entry] : windows_)
          for (const auto& view : entry.webviews)
            if (view.label == webview_label) return entry.label;
        return {};
      });
  // The hub's delivery callback only posts a closure to the main thread. That closure drops the
  // script if the shell has gone, the web view has closed, or the view now shows another document
  // generation.
  events_ = std::make_unique<EventHub>(
      [this](const std::string& label, std::uint64_t generation, std::string script) {
        post_to_main(
            [this, owner = lifetime_.witness(), label, generation, script = std::move(script)] {
              if (!owner.alive()) return;
              GtkWidget* view = webview(label);
              // Deliveries are for the document whose listeners they were collected from.
              if (view && webview_generation_of(WEBKIT_WEB_VIEW(view)) == generation)
                webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                                    static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            });
      });
  // A close-prevention hook supplied by the caller takes precedence; otherwise the event hub is
  // asked.
  if (!hooks_.close_prevented_by_listener)
    hooks_.close_prevented_by_listener = [this](const std::string& label) {
      return events_->close_prevented(label);
    };
  // The built-in modules, in their order; the channel module comes last.
  bridge_->modules().add("path", std::make_shared<PathModule>(
                                     BaseFolders::from_environment(context_.settings.identifier)));
  bridge_->modules().add(
      "event", std::make_shared<EventModule>(
                   *events_, WorkerPool::shared().submitter(),
                   [this](const std::string& label) { return bridge_->outlet_for(label); }));
  bridge_->modules().add("window", std::make_shared<WindowModule>(window_directory()));
  bridge_->modules().add("webview", std::make_shared<WebViewModule>(window_directory()));
  bridge_->modules().add("app",
                         std::make_shared<AppModule>(context_.settings, context_.program_info));
  // The menu module is built before the resources module because the resources module's callback
  // refreshes window menus through menus_. It is registered as "menu" later, after image.
  menus_ = std::make_shared<MenuModule>(
      resources_, window_directory(),
      [this](const std::string& label) { return bridge_->outlet_for(label); },
      [this](const std::string& label) { request_close(label); });
  bridge_->modules().add("resources", std::make_shared<ResourcesModule>(
                                          resources_, [this] { menus_->refresh_window_menus(); }));
  bridge_->modules().add(
      "image", std::make_shared<ImageModule>(
                   resources_, WorkerPool::shared().submitter(),
                   [this](const std::string& label, std::uint64_t generation) {
                     GtkWidget* view = webview(label);
                     return view && webview_generation_of(WEBKIT_WEB_VIEW(view)) == generation;
                   }));
  bridge_->modules().add("menu", menus_);
  bridge_->modules().add(std::string(kChannelModuleName),
                         std::make_shared<ChannelModule>(bridge_->parked_answers()));
}

// Every lambda captures this, so the directory is valid only while the shell lives. Window labels
// skip entries without a widget. The always-on-top query reads the configured settings and answers
// false for a label that has none.
WindowDirectory Shell::window_directory() {
  return WindowDirectory{[this] {
                           std::vector<std::string> labels;
                           for (const auto& [id, entry] : windows_)
                             if (entry.window) labels.push_back(entry.label);
                           return labels;
                         },
                         [this](const std::string& label) { return window(label); },
                         [this] {
                           std::vector<std::pair<std::string, std::string>> all;
                           for (const auto& [id, entry] : windows_)
                             for (const auto& view : entry.webviews)
                               all.emplace_back(view.label, entry.label);
                           return all;
                         },
                         [this](const std::string& label) { return webview(label); },
                         [this](const std::string& label) {
                           for (const auto& s : context_.settings.app.windows)
                             if (s.label == label) return s.always_on_top;
                           return false;
                         }};
}

Shell::~Shell() {
  // Work on the pool may hold the shell's handlers, tables and page content: it finishes
  // before any of them goes. What it posted back checks that its owner is still there.
  WorkerPool::shared().drain();
  // Windows still open go first, before the contexts their web views use and before the
  // application they belong to.
  auto open = std::move(windows_);
  // For each remaining window, its pending save timer is removed and its connections are dropped
  // before the widget is destroyed.
  for (auto& [id, entry] : open) {
    if (entry.save_timer) g_source_remove(entry.save_timer);
    entry.connections.clear();
    if (entry.window) gtk_widget_destroy(entry.window.get());
  }
}

// Initialises GTK from the program's arguments, builds the shell, registers an application without
// an id, and connects activate. Each failure ends the process with a message.
std::unique_ptr<Shell> Shell::start(ApplicationBuilder builder, LaunchContext context, int* argc,
                                    char*** argv, ShellHooks hooks) {
  if (!gtk_init_check(argc, argv))
    fail_and_exit("Failed to initialize gtk backend!: Failed to initialize GTK");
  std::unique_ptr<Shell> shell(new Shell(std::move(builder), std::move(context), std::move(hooks)));
  // No application id: every start is an independent process.
  shell->application_ =
      GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
  GErrorSlot error;
  if (!g_application_register(G_APPLICATION(shell->application_.get()), nullptr, error.slot())) {
    auto e = error.take();
    fail_and_exit(std::string("Failed to initialize gtk backend!: ") +
                  (e ? e->message : "the application could not be registered"));
  }
  g_signal_connect(shell->application_.get(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) {
                     // Activation only queues a start event, so windows are created later by the
                     // run loop and not inside the signal handler.
                     guard_callback([&] { static_cast<Shell*>(self)->queue(StartInit{}); });
                   }),
                   shell.get());
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    fail_and_exit("GdkDisplay not found. This usually means `gkt_init` hasn't called yet.");
  // WebKit's helper processes open the display on their own: give them the one GTK opened,
  // which a --display option may have chosen.
  if (const char* name = gdk_display_get_name(display); name && GDK_IS_X11_DISPLAY(display))
    g_setenv("DISPLAY", name, TRUE);
  return shell;
}

// Acquires the default main context, returning 1 if another thread owns it. It then starts the
// colour-scheme watch, activates the application, and alternates between GTK work and the shell's
// own queue until request_exit stores a status.
int Shell::run() {
  GMainContext* main_context = g_main_context_default();
  if (!g_main_context_acquire(main_context)) return 1;
  watch_color_scheme();
  g_application_activate(G_APPLICATION(application_.get()));
  while (!exit_status_) {
    // Pending GTK work first, without blocking, then everything its handlers queued.
    while (!exit_status_ && gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // deliver_queued returns true once an exit status exists, and any events still queued are left
    // undelivered.
    if (deliver_queued()) break;
    // Nothing left: sleep in GTK's main iteration until something happens.
    if (queue_.empty()) gtk_main_iteration_do(TRUE);
  }
  // The loop has ended: clear the resource tables and release the context.
  for (auto& [id, entry] : windows_)
    if (entry.save_timer) g_source_remove(std::exchange(entry.save_timer, 0));
  // Timers were removed above with their ids zeroed, and the table is emptied here, so the
  // destructor later finds no windows left to destroy.
  windows_.clear();
  portal_watcher_.reset();
  g_main_context_release(main_context);
  return *exit_status_;
}

// Dispatches one queued event by its type. A first configure acts once per window: it is ignored
// when the window is gone or already configured. Otherwise it applies maximized and resizable from
// each settings entry carrying the window's label.
void Shell::deliver(const QueuedEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StartInit>) {
          on_ready();
        } else if constexpr (std::is_same_v<E, CloseRequested>) {
          handle_close_requested(e.window);
        } else if constexpr (std::is_same_v<E, WindowDestroyed>) {
          handle_destroyed(e.window);
        } else if constexpr (std::is_same_v<E, FirstConfigure>) {
          auto it = windows_.find(e.window);
          if (it == windows_.end() || !it->second.window || it->second.configured) return;
          it->second.configured = true;
          for (const auto& s : context_.settings.app.windows) {
            if (s.label != it->second.label) continue;
            auto* w = GTK_WINDOW(it->second.window.get());
            if (s.maximized) gtk_window_maximize(w);
            gtk_window_set_resizable(w, s.resizable);
          }
        }
      },
      event);
}

// Creates every configured window marked create, in settings order. The first failure ends the
// process, and the hook runs only after all windows were created.
void Shell::on_ready() {
  for (const auto& settings : context_.settings.app.windows) {
    if (!settings.create) continue;
    if (auto created = create_window(settings); !created)
      fail_and_exit("Failed to setup app: runtime error: " + created.error().message);
  }
  if (hooks_.on_windows_created) hooks_.on_windows_created(*this);
}

// A non-empty test preamble is placed first among the startup scripts, ahead of the bridge's own.
BridgeAttachment Shell::attachment_for(const WindowSettings& settings) {
  BridgeAttachment attachment = bridge_->attachment(settings);
  if (!hooks_.page_preamble.empty())
    attachment.startup_scripts.insert(attachment.startup_scripts.begin(), hooks_.page_preamble);
  return attachment;
}

// Translates the address kind into the matching emit filter and emits to listeners. The hook, if
// one is set, sees the event afterwards.
void Shell::emit_shell_event(const ShellEvent& e) {
  EmitFilter filter;
  switch (e.address.kind) {
    case EventAddress::Kind::all:
      filter = EmitFilter::to_all();
      break;
    case EventAddress::Kind::window_filter:
      filter = EmitFilter::window(e.address.label);
      break;
    case EventAddress::Kind::webview_filter:
      filter = EmitFilter::webview(e.address.label);
      break;
    case EventAddress::Kind::any_label:
      filter = EmitFilter::to(EmitTarget{EmitTarget::Kind::any_label, e.address.label});
      break;
  }
  events_->emit(filter, e.name, e.payload);
  if (hooks_.on_shell_event) hooks_.on_shell_event(e);
}

// Each event is copied and popped before delivery, so handlers may queue further events without
// disturbing the one in hand; those are delivered in the same pass. The loop stops as soon as an
// exit status appears.
bool Shell::deliver_queued() {
  while (!exit_status_ && !queue_.empty()) {
    QueuedEvent event = queue_.front();
    queue_.pop_front();
    deliver(event);
  }
  return exit_status_.has_value();
}

// Starts the portal watcher only once; later calls do nothing. Each value the watcher reports is
// applied and announced to windows.
void Shell::watch_color_scheme() {
  if (portal_watcher_) return;
  portal_watcher_ =
      PortalWatcher::start([this](std::uint32_t value) { apply_color_scheme(value, true); });
}

// With report false, only GTK's preference is updated. With report true, a theme-changed event
// also goes to every window that has a widget, even when the preference did not change.
void Shell::apply_color_scheme(std::uint32_t value, bool report) {
  const bool dark = portal_prefers_dark(value);
  // Setting the preference reloads the whole theme even when its value stays the same, which
  // took a seventh of the window's start-up: set it only when it changes.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if ((current != FALSE) != dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  if (!report) return;
  for (const auto& [id, entry] : windows_)
    if (entry.window) emit_shell_event(theme_changed_event(entry.label, dark));
}

// A later request overwrites an earlier status, and the run loop stops at its next check.
void Shell::request_exit(int status) {
  // Nothing in this program prevents an exit request.
  exit_status_ = status;
}

// std::exit does not unwind the stack, so the shell is destroyed explicitly to run its teardown
// before the process exits with the loop's status.
void run_shell(ApplicationBuilder builder, LaunchContext context, int* argc, char*** argv) {
  auto shell = Shell::start(std::move(builder), std::move(context), argc, argv);
  int status = shell->run();
  shell.reset();
  std::exit(status);
}

}  // namespace kestrova
