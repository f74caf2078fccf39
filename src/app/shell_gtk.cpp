#include "app/shell_gtk.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>

#include "app/failure_report.hpp"
#include "app/invoke_key.hpp"
#include "app/worker_pool.hpp"
#include "glib/main_thread.hpp"
#include "modules/app_module.hpp"
#include "modules/image_module_gtk.hpp"
#include "modules/path_module.hpp"
#include "modules/webview_module_gtk.hpp"
#include "settings/geometry.hpp"
#include "webview/window_keys_gtk.hpp"

namespace kestrova {

namespace {

struct WindowSignalData {
  Shell* shell;
  std::uint32_t id;
};

// The work area and scale factor of the monitor the window will show on; absent when there is
// no such monitor.
struct MonitorArea {
  WorkArea area;
  int scale_factor = 1;
};
std::optional<MonitorArea> monitor_area(GdkDisplay* display, const WindowSettings& s) {
  GdkMonitor* monitor = nullptr;
  if (s.x && s.y)
    monitor =
        gdk_display_get_monitor_at_point(display, static_cast<int>(*s.x), static_cast<int>(*s.y));
  else
    monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return MonitorArea{WorkArea{area.x, area.y, area.width, area.height},
                     gdk_monitor_get_scale_factor(monitor)};
}

}  // namespace

Result<ApplicationBuilder> ApplicationBuilder::create() {
  auto key = generate_invoke_key();
  if (!key) return unexpected(key.error());
  // A second secret of the same kind names the event that carries posted messages to the
  // bridge's own script world.
  auto channel = generate_invoke_key();
  if (!channel) return unexpected(channel.error());
  return ApplicationBuilder{std::move(*key), "kestrova-ipc-" + *channel};
}

Shell::Shell(ApplicationBuilder builder, LaunchContext context, ShellHooks hooks)
    : context_(std::move(context)),
      invoke_key_(std::move(builder.invoke_key)),
      hooks_(std::move(hooks)) {
  bridge_ = std::make_unique<BridgeHost>(
      context_, invoke_key_, std::move(builder.forwarder_event),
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
  events_ = std::make_unique<EventHub>(
      [this](const std::string& label, std::uint64_t generation, std::string script) {
        post_to_main([this, label, generation, script = std::move(script)] {
          GtkWidget* view = webview(label);
          // Deliveries are for the document whose listeners they were collected from.
          if (view && webview_generation_of(WEBKIT_WEB_VIEW(view)) == generation)
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
      });
  if (!hooks_.close_prevented_by_listener)
    hooks_.close_prevented_by_listener = [this](const std::string& label) {
      return events_->close_prevented(label);
    };
  // The built-in modules, in their order; the channel module comes last.
  bridge_->modules().add("path", std::make_shared<PathModule>(
                                     BaseFolders::from_environment(context_.settings.identifier)));
  bridge_->modules().add(
      "event", std::make_shared<EventModule>(
                   *events_,
                   [](std::move_only_function<void()> task) {
                     WorkerPool::shared().submit(std::move(task));
                   },
                   [this](const std::string& label) { return bridge_->outlet_for(label); }));
  bridge_->modules().add("window", std::make_shared<WindowModule>(window_directory()));
  bridge_->modules().add("webview", std::make_shared<WebViewModule>(window_directory()));
  bridge_->modules().add("app",
                         std::make_shared<AppModule>(context_.settings, context_.program_info));
  menus_ = std::make_shared<MenuModule>(
      resources_, window_directory(),
      [this](const std::string& label) { return bridge_->outlet_for(label); },
      [this](const std::string& label) { request_close(label); });
  bridge_->modules().add("resources", std::make_shared<ResourcesModule>(
                                          resources_, [this] { menus_->refresh_window_menus(); }));
  bridge_->modules().add(
      "image", std::make_shared<ImageModule>(
                   resources_,
                   [](std::move_only_function<void()> task) {
                     WorkerPool::shared().submit(std::move(task));
                   },
                   [this](const std::string& label, std::uint64_t generation) {
                     GtkWidget* view = webview(label);
                     return view && webview_generation_of(WEBKIT_WEB_VIEW(view)) == generation;
                   }));
  bridge_->modules().add("menu", menus_);
  bridge_->modules().add("__WEBHOST_CHANNEL__",
                         std::make_shared<ChannelModule>(bridge_->parked_answers()));
}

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
  for (auto& [id, entry] : open) {
    entry.connections.clear();
    if (entry.window) gtk_widget_destroy(entry.window.get());
  }
}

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

int Shell::run() {
  GMainContext* main_context = g_main_context_default();
  if (!g_main_context_acquire(main_context)) return 1;
  watch_color_scheme();
  g_application_activate(G_APPLICATION(application_.get()));
  while (!exit_status_) {
    // Pending GTK work first, without blocking, then everything its handlers queued.
    while (!exit_status_ && gtk_events_pending()) gtk_main_iteration_do(FALSE);
    while (!exit_status_ && !queue_.empty()) {
      QueuedEvent event = queue_.front();
      queue_.pop_front();
      deliver(event);
    }
    if (exit_status_) break;
    // Nothing left: sleep in GTK's main iteration until something happens.
    if (queue_.empty()) gtk_main_iteration_do(TRUE);
  }
  // The loop has ended: clear the resource tables and release the context.
  windows_.clear();
  portal_watcher_.reset();
  g_main_context_release(main_context);
  return *exit_status_;
}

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

void Shell::on_ready() {
  for (const auto& settings : context_.settings.app.windows) {
    if (!settings.create) continue;
    if (auto created = create_window(settings); !created)
      fail_and_exit("Failed to setup app: runtime error: " + created.error().message);
  }
  if (hooks_.on_windows_created) hooks_.on_windows_created(*this);
}

BridgeAttachment Shell::attachment_for(const WindowSettings& settings) {
  BridgeAttachment attachment = bridge_->attachment(settings);
  if (!hooks_.page_preamble.empty())
    attachment.startup_scripts.insert(attachment.startup_scripts.begin(), hooks_.page_preamble);
  return attachment;
}

Result<void> Shell::create_window(const WindowSettings& s) {
  if (auto label_ok = validate_window_label(s.label); !label_ok) return label_ok;
  if (context_.default_window_icon)
    if (auto icon_ok = validate_rgba_image(*context_.default_window_icon); !icon_ok) return icon_ok;

  const std::uint32_t id = next_window_id_++;
  WindowEntry entry;
  entry.label = s.label;
  entry.window = GObjectPtr<GtkWidget>::ref(gtk_application_window_new(application_.get()));
  if (!entry.window) return fail("failed to create window");
  auto* window = GTK_WINDOW(entry.window.get());

  // A centred window is sized and placed by the work area of its monitor: on a screen smaller
  // than the window it shrinks to fit (never below its minimum size) and stays in reach.
  LogicalSize content = clamp_to_limits({s.width, s.height}, s);
  std::optional<LogicalPosition> position;
  if (s.center || s.prevent_overflow) {
    if (auto monitor = monitor_area(gtk_widget_get_display(entry.window.get()), s)) {
      Placement placement = place_in_work_area(monitor->area, monitor->scale_factor, content, s);
      content = placement.size;
      if (s.center) position = placement.position;
    }
  }

  gtk_window_set_accept_focus(window, s.focus && s.focusable);
  gtk_window_set_default_size(window, static_cast<int>(std::lround(content.width)),
                              static_cast<int>(std::lround(content.height)));
  gtk_window_set_deletable(window, s.closable);
  GdkGeometry geometry{};
  int hints = 0;
  if (s.min_width || s.min_height) {
    geometry.min_width = static_cast<int>(std::lround(s.min_width.value_or(0)));
    geometry.min_height = static_cast<int>(std::lround(s.min_height.value_or(0)));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_width || s.max_height) {
    geometry.max_width = static_cast<int>(std::lround(s.max_width.value_or(G_MAXSHORT)));
    geometry.max_height = static_cast<int>(std::lround(s.max_height.value_or(G_MAXSHORT)));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  if (position)
    gtk_window_move(window, static_cast<int>(position->x), static_cast<int>(position->y));
  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_decorated(window, s.decorations);
  if (s.always_on_top) gtk_window_set_keep_above(window, TRUE);
  if (s.always_on_bottom) gtk_window_set_keep_below(window, TRUE);
  if (s.visible_on_all_workspaces) gtk_window_stick(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
  if (context_.default_window_icon) {
    const RgbaImage& icon = *context_.default_window_icon;
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height),
        gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                       static_cast<int>(icon.height)),
        nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
  }
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);

  auto* box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(box));
  gtk_widget_show(GTK_WIDGET(box));

  auto data = new WindowSignalData{this, id};
  auto free_data = +[](gpointer d, GClosure*) { delete static_cast<WindowSignalData*>(d); };
  entry.connections.emplace_back(
      window, g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), data,
                                    free_data, G_CONNECT_DEFAULT));
  entry.connections.emplace_back(
      window, g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy),
                                    new WindowSignalData{this, id}, free_data, G_CONNECT_DEFAULT));
  entry.connections.emplace_back(
      window, g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure_event),
                                    new WindowSignalData{this, id}, free_data, G_CONNECT_DEFAULT));

  // The web view starts loading before the window is shown: showing an empty window first
  // only delays the first paint.
  auto view = create_webview(
      web_contexts_, box,
      WebViewRequest{s, context_.settings.identifier, context_.program_info, *context_.page_content,
                     context_.settings.app.security,
                     WebViewCallbacks{[this](ShellEvent e) { emit_shell_event(e); },
                                      [this](WebKitLoadEvent event, const std::string& label,
                                             std::uint64_t generation) {
                                        if (event != WEBKIT_LOAD_COMMITTED) return;
                                        // A new document: what the old one left
                                        // (answers, listeners) goes with it.
                                        bridge_->on_document_committed(label);
                                        events_->document_replaced(label, generation);
                                        resources_.clear(label);
                                        menus_->refresh_window_menus();
                                      }},
                     attachment_for(s)});
  if (!view) {
    gtk_widget_destroy(entry.window.get());
    return unexpected(view.error());
  }
  attach_window_keys(window, WEBKIT_WEB_VIEW(*view),
                     preferences_file_for(context_.settings.identifier));
  entry.webviews.push_back(WebViewEntry{s.label, GObjectPtr<GtkWidget>::ref(*view)});
  windows_.emplace(id, std::move(entry));
  events_->add_webview(s.label);
  auto& connections = windows_.at(id).connections;
  connections.emplace_back(
      window,
      g_signal_connect_data(window, "focus-in-event",
                            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                              auto* data = static_cast<WindowSignalData*>(d);
                              guard_callback([&] { data->shell->on_focus(data->id, true); });
                              return FALSE;
                            }),
                            new WindowSignalData{this, id}, free_data, G_CONNECT_DEFAULT));
  connections.emplace_back(
      window,
      g_signal_connect_data(window, "focus-out-event",
                            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                              auto* data = static_cast<WindowSignalData*>(d);
                              guard_callback([&] { data->shell->on_focus(data->id, false); });
                              return FALSE;
                            }),
                            new WindowSignalData{this, id}, free_data, G_CONNECT_DEFAULT));
  connections.emplace_back(
      window,
      g_signal_connect_data(window, "notify::scale-factor",
                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
                              auto* data = static_cast<WindowSignalData*>(d);
                              guard_callback([&] { data->shell->on_scale_factor(data->id); });
                            }),
                            new WindowSignalData{this, id}, free_data, G_CONNECT_DEFAULT));
  windows_.at(id).scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(window));

  // The desktop's light or dark preference, read once per window.
  if (auto scheme = read_portal_color_scheme()) apply_color_scheme(*scheme, false);

  if (s.visible) gtk_widget_show_all(GTK_WIDGET(window));
  if (s.focus) gtk_widget_grab_focus(*view);
  // No page exists yet, so these reach nobody; native listeners would hear them.
  emit_shell_event(ShellEvent{"webhost://window-created", {{"label", s.label}}, {}});
  emit_shell_event(ShellEvent{"webhost://webview-created", {{"label", s.label}}, {}});
  return {};
}

gboolean Shell::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    // Handled here: the shell decides whether the window really closes.
    d->shell->queue(CloseRequested{d->id});
    return TRUE;
  });
}

void Shell::on_destroy(GtkWidget*, gpointer data) {
  guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    d->shell->queue(WindowDestroyed{d->id});
  });
}

gboolean Shell::on_configure_event(GtkWidget*, GdkEvent* event, gpointer data) {
  return guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    d->shell->queue(FirstConfigure{d->id});
    d->shell->on_window_changed(d->id, &event->configure);
    return FALSE;
  });
}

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

void Shell::on_window_changed(std::uint32_t id, GdkEventConfigure* configure) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.window) return;
  WindowEntry& entry = it->second;
  const int scale = gtk_widget_get_scale_factor(entry.window.get());
  // Sizes and positions reach pages in physical pixels.
  std::pair<int, int> size{configure->width * scale, configure->height * scale};
  std::pair<int, int> position{configure->x * scale, configure->y * scale};
  if (entry.size != size) {
    bool first = !entry.size;
    entry.size = size;
    if (!first)
      emit_shell_event(ShellEvent{"webhost://resize",
                                  {{"width", size.first}, {"height", size.second}},
                                  {EventAddress::Kind::window_filter, entry.label}});
  }
  if (entry.position != position) {
    bool first = !entry.position;
    entry.position = position;
    if (!first)
      emit_shell_event(ShellEvent{"webhost://move",
                                  {{"x", position.first}, {"y", position.second}},
                                  {EventAddress::Kind::window_filter, entry.label}});
  }
}

void Shell::on_focus(std::uint32_t id, bool focused) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  emit_shell_event(ShellEvent{focused ? "webhost://focus" : "webhost://blur",
                              nullptr,
                              {EventAddress::Kind::window_filter, it->second.label}});
}

void Shell::on_scale_factor(std::uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.window) return;
  WindowEntry& entry = it->second;
  const int scale = gtk_widget_get_scale_factor(entry.window.get());
  if (scale == entry.scale_factor) return;
  entry.scale_factor = scale;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(entry.window.get()), &width, &height);
  emit_shell_event(ShellEvent{"webhost://scale-change",
                              {{"scaleFactor", static_cast<double>(scale)},
                               {"size", {{"width", width * scale}, {"height", height * scale}}}},
                              {EventAddress::Kind::window_filter, entry.label}});
}

bool Shell::deliver_queued() {
  while (!exit_status_ && !queue_.empty()) {
    QueuedEvent event = queue_.front();
    queue_.pop_front();
    deliver(event);
  }
  return exit_status_.has_value();
}

void Shell::watch_color_scheme() {
  if (portal_watcher_) return;
  portal_watcher_ =
      PortalWatcher::start([this](std::uint32_t value) { apply_color_scheme(value, true); });
}

void Shell::apply_color_scheme(std::uint32_t value, bool report) {
  const bool dark = portal_prefers_dark(value);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
               nullptr);
  if (!report) return;
  for (const auto& [id, entry] : windows_)
    if (entry.window) emit_shell_event(theme_changed_event(entry.label, dark));
}

void Shell::handle_close_requested(std::uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.window) return;
  const std::string label = it->second.label;
  bool prevented = hooks_.close_prevented_by_listener && hooks_.close_prevented_by_listener(label);
  // The page hears of the request either way; when it kept the window, closing is its call.
  emit_shell_event(
      ShellEvent{"webhost://close-requested", nullptr, {EventAddress::Kind::window_filter, label}});
  if (prevented) return;
  // Dropping the native window destroys it and the web view in it; the entry stays until
  // the destroyed event.
  GObjectPtr<GtkWidget> window = std::move(it->second.window);
  gtk_widget_destroy(window.get());
}

void Shell::handle_destroyed(std::uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  emit_shell_event(ShellEvent{
      "webhost://destroyed", nullptr, {EventAddress::Kind::window_filter, it->second.label}});
  // What the window's web views left behind goes with them.
  for (const auto& view : it->second.webviews) {
    bridge_->on_webview_closed(view.label);
    events_->remove_webview(view.label);
    resources_.clear(view.label);
  }
  windows_.erase(it);
  if (windows_.empty()) request_exit(0);
}

void Shell::request_exit(int status) {
  // Nothing in this program prevents an exit request.
  exit_status_ = status;
}

std::optional<std::uint32_t> Shell::id_of(const std::string& label) const {
  for (const auto& [id, entry] : windows_)
    if (entry.label == label) return id;
  return std::nullopt;
}

GtkWindow* Shell::window(const std::string& label) const {
  auto id = id_of(label);
  if (!id) return nullptr;
  const auto& entry = windows_.at(*id);
  return entry.window ? GTK_WINDOW(entry.window.get()) : nullptr;
}

GtkWidget* Shell::webview(const std::string& label) const {
  for (const auto& [id, entry] : windows_)
    for (const auto& view : entry.webviews)
      if (view.label == label) return view.widget.get();
  return nullptr;
}

void Shell::request_close(const std::string& label) {
  if (auto id = id_of(label)) queue(CloseRequested{*id});
}

Result<void> run_shell(ApplicationBuilder builder, LaunchContext context, int* argc, char*** argv) {
  auto shell = Shell::start(std::move(builder), std::move(context), argc, argv);
  int status = shell->run();
  shell.reset();
  std::exit(status);
}

}  // namespace kestrova
