/*
 * Implements WindowModule and WebViewModule each as one answer method that branches on the command
 * string, while the constructors hand AnsweringModule the names they answer. Commands about a
 * window or web view read an optional "label", fall back to the caller's own label and resolve it
 * through WindowDirectory before any measurement. Window lengths are GDK logical pixels multiplied
 * by the window's scale factor; monitors use their own scale. Each answer ends with a "not found"
 * failure for any unmatched name, then the toggle command.
 */
#include "modules/window_module.hpp"

#include <webkit2/webkit2.h>

#include <cmath>
#include <set>

#include "bridge/arguments.hpp"

namespace kestrova {

namespace {

using nlohmann::json;

json position(double x, double y) {
  return {{"x", x}, {"y", y}};
}

json size(double width, double height) {
  return {{"width", width}, {"height", height}};
}

// A monitor in physical pixels of its own scale.
json monitor_json(GdkMonitor* monitor) {
  // A null monitor becomes JSON null, so primary_monitor answers null when the display reports
  // none.
  if (!monitor) return nullptr;
  // Uses the monitor's own scale, not the asking window's.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  // Geometry {1920, 0, 1280, 720} at scale 2 gives position {3840, 0} and size {2560, 1440}.
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", position(geometry.x * scale, geometry.y * scale)},
          {"size", size(geometry.width * scale, geometry.height * scale)},
          {"workArea",
           {{"position", position(work.x * scale, work.y * scale)},
            {"size", size(work.width * scale, work.height * scale)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realised has no GdkWindow, so every state flag reads false.
  return native && (gdk_window_get_state(native) & flag);
}

}  // namespace

// Each of these 28 names has a branch in answer below.
WindowModule::WindowModule(WindowDirectory windows)
    : AnsweringModule({"activity_name",
                       "available_monitors",
                       "current_monitor",
                       "cursor_position",
                       "get_all_windows",
                       "inner_position",
                       "inner_size",
                       "internal_toggle_maximize",
                       "is_always_on_top",
                       "is_closable",
                       "is_decorated",
                       "is_enabled",
                       "is_focused",
                       "is_fullscreen",
                       "is_maximizable",
                       "is_maximized",
                       "is_minimizable",
                       "is_minimized",
                       "is_resizable",
                       "is_visible",
                       "monitor_from_point",
                       "outer_position",
                       "outer_size",
                       "primary_monitor",
                       "scale_factor",
                       "scene_identifier",
                       "theme",
                       "title"}),
      windows_(std::move(windows)) {}

BridgeResponse WindowModule::answer(ModuleCall& call) {
  const std::string& c = call.command;
  Arguments args(call);
  // Answered before the label lookup, so these need no window and ignore "label".
  if (c == "get_all_windows") return json_answer(windows_.window_labels());
  // Nothing on this desktop has an activity or a scene.
  if (c == "activity_name" || c == "scene_identifier") return json_answer(nullptr);

  auto label = args.optional_string("label");
  if (!label) return argument_failure(label.error());
  // With no "label", the caller's own window is meant.
  const std::string target = label->value_or(call.window_label);
  GtkWindow* window = windows_.window(target);
  // Every later command fails here on an unknown label, even theme, which reads nothing of the
  // window.
  if (!window) return failure("window not found: " + target);
  GtkWidget* widget = GTK_WIDGET(window);
  // Null until the window is realised; the branches below check it before use.
  GdkWindow* native = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  // The window's integer scale, used for its measurements and for the cursor.
  const int scale = gtk_widget_get_scale_factor(widget);

  if (c == "scale_factor") return json_answer(static_cast<double>(scale));
  if (c == "inner_position") {
    int x = 0, y = 0;
    // An unrealised window reports (0, 0).
    if (native) gdk_window_get_origin(native, &x, &y);
    return json_answer(position(x * scale, y * scale));
  }
  if (c == "outer_position" || c == "outer_size") {
    GdkRectangle frame{0, 0, 0, 0};
    // Frame extents include the decorations; an unrealised window gives an all-zero frame.
    if (native) gdk_window_get_frame_extents(native, &frame);
    // One branch serves both commands, taking size or position from the same rectangle.
    return json_answer(c == "outer_size" ? size(frame.width * scale, frame.height * scale)
                                         : position(frame.x * scale, frame.y * scale));
  }
  if (c == "inner_size") {
    int width = 0, height = 0;
    // Gives the logical content size; at scale 2, 800×600 becomes {1600, 1200}.
    gtk_window_get_size(window, &width, &height);
    return json_answer(size(width * scale, height * scale));
  }
  if (c == "is_fullscreen") return json_answer(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
  if (c == "is_minimized") return json_answer(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
  if (c == "is_maximized") return json_answer(gtk_window_is_maximized(window) != FALSE);
  if (c == "is_focused") return json_answer(gtk_window_has_toplevel_focus(window) != FALSE);
  if (c == "is_decorated") return json_answer(gtk_window_get_decorated(window) != FALSE);
  // GTK maximises only what may be resized, and always lets the user minimise.
  if (c == "is_resizable" || c == "is_maximizable")
    return json_answer(gtk_window_get_resizable(window) != FALSE);
  // Answers true for every window.
  if (c == "is_minimizable") return json_answer(true);
  if (c == "is_closable") return json_answer(gtk_window_get_deletable(window) != FALSE);
  if (c == "is_visible") return json_answer(gtk_widget_is_visible(widget) != FALSE);
  if (c == "is_enabled") return json_answer(gtk_widget_is_sensitive(widget) != FALSE);
  if (c == "is_always_on_top")
    return json_answer(has_state(window, GDK_WINDOW_STATE_ABOVE) || windows_.always_on_top(target));
  if (c == "title") {
    const char* title = gtk_window_get_title(window);
    // A window with no title answers "" rather than null.
    return json_answer(title ? title : "");
  }
  if (c == "theme") {
    gboolean dark = FALSE;
    // Reads the global GTK preference, so every window answers the same.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json_answer(dark ? "dark" : "light");
  }
  // An unrealised window has no monitor to ask, so the answer is null.
  if (c == "current_monitor")
    return json_answer(native ? monitor_json(gdk_display_get_monitor_at_window(display, native))
                              : json(nullptr));
  if (c == "primary_monitor")
    return json_answer(monitor_json(gdk_display_get_primary_monitor(display)));
  if (c == "available_monitors") {
    json all = json::array();
    // One entry per monitor, in display order.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return json_answer(all);
  }
  if (c == "monitor_from_point") {
    auto x = args.number("x");
    if (!x) return argument_failure(x.error());
    auto y = args.number("y");
    if (!y) return argument_failure(y.error());
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      const int s = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle g;
      gdk_monitor_get_geometry(monitor, &g);
      // Half-open test in physical pixels with each monitor's own scale; the first match wins. At
      // scale 2 a monitor with logical width 1280 spans x 0 up to, but not including, 2560.
      if (*x >= g.x * s && *x < (g.x + g.width) * s && *y >= g.y * s && *y < (g.y + g.height) * s)
        return json_answer(monitor_json(monitor));
    }
    // A point outside every monitor answers null.
    return json_answer(nullptr);
  }
  if (c == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    double x = 0, y = 0;
    // Scales by the asking window's factor, not that of the monitor under the pointer; with no
    // pointer the answer is (0, 0).
    if (pointer) gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return json_answer(position(x * scale, y * scale));
  }
  // Only internal_toggle_maximize gets past this line.
  if (c != "internal_toggle_maximize") return failure("Command " + c + " not found");
  // The drag region's double click.
  if (gtk_window_get_resizable(window)) {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  }
  return json_answer(nullptr);
}

// Branches like WindowModule::answer, except that the lookup uses the caller's web view label.
BridgeResponse WebViewModule::answer(ModuleCall& call) {
  const std::string& c = call.command;
  // Answered before the label lookup, so it needs no web view.
  if (c == "get_all_webviews") {
    json all = json::array();
    for (const auto& [label, window_label] : windows_.webviews())
      all.push_back({{"label", label}, {"windowLabel", window_label}});
    return json_answer(all);
  }
  Arguments args(call);
  auto label = args.optional_string("label");
  if (!label) return argument_failure(label.error());
  const std::string target = label->value_or(call.webview_label);
  GtkWidget* view = windows_.webview(target);
  // An unknown label fails before any measurement or toggle.
  if (!view) return failure("webview not found: " + target);
  const int scale = gtk_widget_get_scale_factor(view);
  if (c == "webview_position") {
    int x = 0, y = 0;
    // The web view's origin inside its toplevel window, scaled to physical pixels.
    gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y);
    return json_answer(position(x * scale, y * scale));
  }
  if (c == "webview_size")
    return json_answer(size(gtk_widget_get_allocated_width(view) * scale,
                            gtk_widget_get_allocated_height(view) * scale));
  // Only internal_toggle_devtools gets past this line.
  if (c != "internal_toggle_devtools") return failure("Command " + c + " not found");
  // Only where developer extras are on.
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);
  if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(web_view))) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_view);
    // An inspector that has its own web view counts as open, so calls alternate between close and
    // show.
    if (webkit_web_inspector_get_web_view(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
  }
  return json_answer(nullptr);
}

}  // namespace kestrova
