/*
 * Builds each shell window from its settings, sizing and placing it against its monitor's work
 * area and, for the first window, against the remembered preferences, then hosts one web view in a
 * vertical box inside it. Every GTK signal handler receives a heap-held shell-and-id pair and
 * looks the id up again in windows_. Delete and destroy are only queued for the loop, while
 * configure, state, focus and scale changes update the entry at once and become shell events
 * addressed to that window's pages. A close runs through handle_close_requested, which a page may
 * stop, and then close_window, which may ask about running downloads, saves the state and destroys
 * the widget. The entry is erased only in handle_destroyed, which asks for exit status 0 once no
 * entry remains.
 */
#include "app/shell_gtk.hpp"

#include <algorithm>
#include <cmath>

#include "glib/boxed.hpp"
#include "glib/main_thread.hpp"
#include "settings/geometry.hpp"
#include "support/worker_pool.hpp"
#include "webview/navigation.hpp"
#include "webview/navigation_gtk.hpp"
#include "webview/window_keys.hpp"
#include "webview/window_keys_gtk.hpp"

// The shell's windows: their creation from settings, the signals they send, and their close.

namespace kestrova {

namespace {

// How long after the last resize the window's size is written down.
constexpr guint kWindowStateSaveDelayMilliseconds = 500;

// The user data of every window signal connection. The id is looked up again on each call because
// the entry may already have been erased.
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
// Uses the monitor at the configured x and y when both are set, otherwise the primary monitor, and
// falls back to monitor 0. It gives nullopt only when the display reports no monitor at all, and
// callers then keep the settings unfitted.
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

// Connects a signal of the window to a shell callback that is given the window's id; the
// connection goes with the window's entry.
void connect_window(std::vector<SignalConnection>& connections, GtkWindow* window,
                    const char* signal, GCallback callback, Shell* shell, std::uint32_t id) {
  // Each connection gets its own heap WindowSignalData, handed to delete_boxed_closure as the
  // destroy notify, so the data lasts as long as the connection it belongs to.
  connections.emplace_back(
      window, g_signal_connect_data(window, signal, callback, new WindowSignalData{shell, id},
                                    &delete_boxed_closure<WindowSignalData>, G_CONNECT_DEFAULT));
}

// Everything the settings say of the native window before it is shown.
void configure_window(GtkWindow* window, const WindowSettings& s, LogicalSize content,
                      std::optional<LogicalPosition> position,
                      const std::optional<RgbaImage>& icon) {
  // Focus is accepted only when the settings both ask for focus and allow it.
  gtk_window_set_accept_focus(window, s.focus && s.focusable);
  gtk_window_set_default_size(window, static_cast<int>(std::lround(content.width)),
                              static_cast<int>(std::lround(content.height)));
  gtk_window_set_deletable(window, s.closable);
  // The min and max pairs are set independently. A missing side of a pair becomes 0 for the
  // minimum and G_MAXSHORT for the maximum, so max_width 800 with no max_height gives 800 by
  // G_MAXSHORT. No hint is set when neither side of a pair is given.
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
  if (icon) {
    // The pixbuf reads the icon's RGBA bytes in place (8 bits per channel, with alpha) and has no
    // destroy function, so the icon buffer in the launch context must outlive it.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height),
        gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                       static_cast<int>(icon->height)),
        nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
  }
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
}

}  // namespace

// The label and the default icon are checked before an id is taken, so a rejected label or icon
// uses up no id. Ids start at 1, rise by one and are never reused.
Result<void> Shell::create_window(const WindowSettings& s) {
  if (auto label_ok = validate_window_label(s.label); !label_ok) return label_ok;
  if (context_.default_window_icon)
    if (auto icon_ok = validate_rgba_image(*context_.default_window_icon); !icon_ok) return icon_ok;

  // Id 1 is the first window created, and only that window remembers and restores its state.
  const std::uint32_t id = next_window_id_++;
  WindowEntry entry;
  entry.label = s.label;
  entry.window = GObjectPtr<GtkWidget>::ref(gtk_application_window_new(application_.get()));
  if (!entry.window) return fail("failed to create window");
  auto* window = GTK_WINDOW(entry.window.get());

  // A centred window is sized and placed by the work area of its monitor: on a screen smaller
  // than the window it shrinks to fit (never below its minimum size, which is never above the
  // work area's) and stays in reach.
  const auto monitor = monitor_area(gtk_widget_get_display(entry.window.get()), s);
  // The minimum size is bounded by the work area only when a monitor was found.
  const WindowSettings fitted = monitor ? with_minimum_within(s, monitor->area) : s;
  // The first window starts as the user left it: its last size (within the work area, never
  // below the minimum) and maximised if it was.
  entry.remembered = id == 1;
  WindowPreferences remembered;
  if (entry.remembered)
    remembered = load_window_preferences(preferences_file_for(context_.settings.identifier));
  // Starts from the remembered size if there is one, otherwise from the settings' size, clamped to
  // the fitted limits. A remembered size is also fitted to the current work area, since the last
  // screen may have been larger.
  LogicalSize content =
      clamp_to_limits(remembered.size ? LogicalSize{static_cast<double>(remembered.size->first),
                                                    static_cast<double>(remembered.size->second)}
                                      : LogicalSize{s.width, s.height},
                      fitted);
  if (remembered.size && monitor) content = fit_to_work_area(content, monitor->area, s);
  std::optional<LogicalPosition> position;
  // Placement may shrink the content. Its position is used only for centred windows, so
  // prevent_overflow alone changes the size but moves nothing.
  if ((s.center || s.prevent_overflow) && monitor) {
    Placement placement = place_in_work_area(monitor->area, monitor->scale_factor, content, s);
    content = placement.size;
    if (s.center) position = placement.position;
  }

  // The window gets the fitted settings, so its min-size hints agree with the clamped content
  // size.
  configure_window(window, fitted, content, position, context_.default_window_icon);
  // Maximising after the default size is set keeps that size as the normal one the window returns
  // to.
  if (remembered.maximized) gtk_window_maximize(window);

  auto* box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(box));
  gtk_widget_show(GTK_WIDGET(box));

  // These four connections exist before the entry is in windows_. A state event arriving that
  // early finds no entry and is ignored, while delete and destroy are only queued.
  connect_window(entry.connections, window, "delete-event", G_CALLBACK(on_delete_event), this, id);
  connect_window(entry.connections, window, "destroy", G_CALLBACK(on_destroy), this, id);
  connect_window(entry.connections, window, "configure-event", G_CALLBACK(on_configure_event), this,
                 id);
  connect_window(entry.connections, window, "window-state-event", G_CALLBACK(on_window_state_event),
                 this, id);

  // The web view starts loading before the window is shown: showing an empty window first
  // only delays the first paint.
  auto view = create_webview(
      web_contexts_, box,
      WebViewRequest{s, context_.settings.identifier, context_.program_info, *context_.page_content,
                     context_.settings.app.security,
                     WebViewCallbacks{[this](ShellEvent e) { emit_shell_event(e); },
                                      [this](WebKitLoadEvent event, const std::string& label,
                                             std::uint64_t generation) {
                                        // Only a committed load means the document was replaced;
                                        // earlier load stages leave the old document's state in
                                        // place.
                                        if (event != WEBKIT_LOAD_COMMITTED) return;
                                        // A new document: what the old one left
                                        // (answers, listeners) goes with it.
                                        bridge_->on_document_committed(label);
                                        events_->document_replaced(label, generation);
                                        resources_.clear(label);
                                        menus_->refresh_window_menus();
                                      }},
                     attachment_for(s), WorkerPool::shared().submitter()});
  // The half-built window is destroyed. No entry was added, so the destroy it queues finds nothing
  // in handle_destroyed.
  if (!view) {
    gtk_widget_destroy(entry.window.get());
    return unexpected(view.error());
  }
  attach_window_keys(window, WEBKIT_WEB_VIEW(*view),
                     preferences_file_for(context_.settings.identifier), s.url.text);
  // The only web view carries the window's label, so a label finds the same entry through both
  // window() and webview().
  entry.webviews.push_back(WebViewEntry{s.label, GObjectPtr<GtkWidget>::ref(*view)});
  windows_.emplace(id, std::move(entry));
  events_->add_webview(s.label);
  // Looked up again because entry was moved into the map; the focus and scale handlers are
  // connected only once the entry exists.
  auto& connections = windows_.at(id).connections;
  connect_window(connections, window, "focus-in-event", G_CALLBACK(on_focus_event), this, id);
  connect_window(connections, window, "focus-out-event", G_CALLBACK(on_focus_event), this, id);
  connect_window(connections, window, "notify::scale-factor", G_CALLBACK(on_scale_notify), this,
                 id);
  // Records the starting scale so that on_scale_factor reports only real changes.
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

// Returning TRUE stops GTK's default handler from destroying the window. The queued request
// reaches handle_close_requested, the same path request_close takes.
gboolean Shell::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    // Handled here: the shell decides whether the window really closes.
    d->shell->queue(CloseRequested{d->id});
    return TRUE;
  });
}

// The entry is erased later, when the loop delivers this event to handle_destroyed.
void Shell::on_destroy(GtkWidget*, gpointer data) {
  guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    d->shell->queue(WindowDestroyed{d->id});
  });
}

// A FirstConfigure is queued on every configure event, not only the first, while size and position
// are updated at once. Returning FALSE lets GTK's own handling go on.
gboolean Shell::on_configure_event(GtkWidget*, GdkEvent* event, gpointer data) {
  return guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    d->shell->queue(FirstConfigure{d->id});
    d->shell->on_window_changed(d->id, &event->configure);
    return FALSE;
  });
}

// The maximised and full-screen flags decide whether save_window_state records a size, and every
// state change schedules a save.
gboolean Shell::on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  return guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    auto it = d->shell->windows_.find(d->id);
    if (it == d->shell->windows_.end()) return FALSE;
    it->second.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    it->second.full_screen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    d->shell->save_window_state_soon(d->id);
    return FALSE;
  });
}

// A save is scheduled only for the remembered window and only when none is pending. The timer is
// not restarted, so a burst of changes gives one write 500 ms after its first change.
void Shell::save_window_state_soon(std::uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.remembered || it->second.save_timer) return;
  struct Pending {
    Shell* shell;
    std::uint32_t id;
  };
  it->second.save_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kWindowStateSaveDelayMilliseconds,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        guard_callback([&] {
          auto it = pending->shell->windows_.find(pending->id);
          if (it == pending->shell->windows_.end()) return;
          it->second.save_timer = 0;
          pending->shell->save_window_state(pending->id);
        });
        return G_SOURCE_REMOVE;
      },
      new Pending{this, id}, &delete_boxed<Pending>);
}

// Writes at once and cancels any pending timer, so a close does not write twice. It skips windows
// that are not remembered or whose native window is already dropped.
void Shell::save_window_state(std::uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.remembered || !it->second.window) return;
  WindowEntry& entry = it->second;
  if (entry.save_timer) g_source_remove(std::exchange(entry.save_timer, 0));
  // The normal size is kept while the window is maximised or full screen: it is what the
  // window comes back to.
  std::optional<std::pair<int, int>> size;
  if (!entry.maximized && !entry.full_screen) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(entry.window.get()), &width, &height);
    size = std::pair(width, height);
  }
  // When no size was read, the lambda leaves p.size as stored. A window closed while maximised
  // thus keeps its last normal size and records maximised as true.
  const bool maximized = entry.maximized;
  update_window_preferences(preferences_file_for(context_.settings.identifier),
                            [&](WindowPreferences& p) {
                              if (size) p.size = size;
                              p.maximized = maximized;
                            });
}

// Configure reports logical pixels, and these are multiplied by the widget's scale: 800 by 600 at
// scale 2 becomes 1600 by 1200. The first size and position only set the baseline. Later changes
// emit resize or move to this window's pages, and a resize also schedules a state save.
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
    if (!first) save_window_state_soon(id);  // resized (the first size is the window's start)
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

// Focus and blur carry no payload and reach only this window's pages.
void Shell::on_focus(std::uint32_t id, bool focused) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  emit_shell_event(ShellEvent{focused ? "webhost://focus" : "webhost://blur",
                              nullptr,
                              {EventAddress::Kind::window_filter, it->second.label}});
}

// Reports only when the scale differs from the one recorded. The size is the window's logical size
// times the new scale, e.g. 1000 by 700 at scale 2 is reported as 2000 by 1400.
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

// When no hook is set, no page can keep the window, and the request always goes on to
// close_window.
void Shell::handle_close_requested(std::uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.window) return;
  const std::string label = it->second.label;
  bool prevented = hooks_.close_prevented_by_listener && hooks_.close_prevented_by_listener(label);
  // The page hears of the request either way; when it kept the window, closing is its call.
  emit_shell_event(
      ShellEvent{"webhost://close-requested", nullptr, {EventAddress::Kind::window_filter, label}});
  if (prevented) return;
  close_window(id);
}

void Shell::close_window(std::uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.window) return;
  WindowEntry& entry = it->second;
  if (entry.close_question) {  // asked already: the question comes forward again
    gtk_window_present(GTK_WINDOW(entry.close_question));
    return;
  }
  // The last window takes the program, and its downloads, with it: the shopper says first.
  const auto open = std::count_if(windows_.begin(), windows_.end(),
                                  [](const auto& w) { return static_cast<bool>(w.second.window); });
  // The question is asked only when downloads are running and this is the last open window. With
  // two windows open and a download running, the first one closes without asking.
  if (const std::size_t running = web_contexts_.running_downloads(); running > 0 && open == 1) {
    entry.close_question =
        ask_over(GTK_WINDOW(entry.window.get()), close_with_downloads_question(running),
                 running == 1 ? "The download stops, and what has come of it so far is removed."
                              : "The downloads stop, and what has come of them so far is removed.",
                 "_Stop and Close", [this, id](bool stop) {
                   // The answer clears close_question. On stop, the downloads are stopped before
                   // close_window runs again, so that call finds none running and goes on to save
                   // and destroy. On cancel nothing else happens.
                   auto it = windows_.find(id);
                   if (it == windows_.end()) return;
                   it->second.close_question = nullptr;
                   if (!stop || !it->second.window) return;
                   web_contexts_.stop_downloads();
                   close_window(id);
                 });
    return;
  }
  // The state is saved while the widget still exists, because the saved size is read from it.
  save_window_state(id);
  // Dropping the native window destroys it and the web view in it; the entry stays until
  // the destroyed event.
  GObjectPtr<GtkWidget> window = std::move(entry.window);
  gtk_widget_destroy(window.get());
}

// Cancels a pending save, since the widget is gone, and tells the pages. It clears the bridge,
// event and resource state of each web view and erases the entry; removing the last entry asks for
// exit status 0.
void Shell::handle_destroyed(std::uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  if (it->second.save_timer) g_source_remove(std::exchange(it->second.save_timer, 0));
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

// Scans in id order and returns the lowest id with that label.
std::optional<std::uint32_t> Shell::id_of(const std::string& label) const {
  for (const auto& [id, entry] : windows_)
    if (entry.label == label) return id;
  return std::nullopt;
}

// Gives null both for an unknown label and for a window that is dropped but not yet destroyed.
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

// Unknown labels are ignored. A known one takes the same queued path as the title bar's close
// button.
void Shell::request_close(const std::string& label) {
  if (auto id = id_of(label)) queue(CloseRequested{*id});
}

// A nonzero in means focus was gained. FALSE lets GTK's own focus handling go on.
gboolean Shell::on_focus_event(GtkWidget*, GdkEventFocus* event, gpointer data) {
  guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    d->shell->on_focus(d->id, event->in != 0);
  });
  return FALSE;
}

void Shell::on_scale_notify(GObject*, GParamSpec*, gpointer data) {
  guard_callback([&] {
    auto* d = static_cast<WindowSignalData*>(data);
    d->shell->on_scale_factor(d->id);
  });
}

}  // namespace kestrova
