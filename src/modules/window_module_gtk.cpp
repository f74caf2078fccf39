/*
 * Builds WindowModule's static command table from name to handler. Three handlers answer straight
 * away. The rest go through about, which resolves the target window into a Target before running
 * its body, or through flag, which wraps a plain yes-or-no function in about. facts_of reads
 * monitors into MonitorFacts, and the window_geometry helpers turn them into JSON and hit-test
 * them, so monitor scaling happens in one place; window lengths use the Target's scale.
 */
#include "modules/window_module_gtk.hpp"

#include "modules/window_geometry.hpp"

namespace kestrova {

namespace {

using nlohmann::json;
using Target = WindowModule::Target;

// Copies GDK's monitor data into a plain struct; a null model stays absent, and the rectangles
// stay in logical pixels.
MonitorFacts facts_of(GdkMonitor* monitor) {
  MonitorFacts facts;
  const char* model = gdk_monitor_get_model(monitor);
  if (model) facts.model = model;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  facts.geometry = {geometry.x, geometry.y, geometry.width, geometry.height};
  facts.work_area = {work.x, work.y, work.width, work.height};
  facts.scale = gdk_monitor_get_scale_factor(monitor);
  return facts;
}

// A null monitor becomes JSON null, so primary_monitor answers null when the display reports none.
json describe(GdkMonitor* monitor) {
  return monitor ? monitor_json(facts_of(monitor)) : json(nullptr);
}

bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realised has no GdkWindow, so every state flag reads false.
  return native && (gdk_window_get_state(native) & flag);
}

}  // namespace

WindowModule::Handler WindowModule::about(TargetBody body) {
  // The body moves into the returned handler, which resolves the window again on every call.
  return [body = std::move(body)](WindowModule& module, ModuleCall& call) -> BridgeResponse {
    Arguments args(call);
    auto label = args.optional_string("label");
    if (!label) return argument_failure(label.error());
    Target target;
    // With no "label", the caller's own window is meant.
    target.label = label->value_or(call.window_label);
    target.window = module.windows_.window(target.label);
    // An unknown label fails here, so a body never sees a null window.
    if (!target.window) return failure("window not found: " + target.label);
    target.widget = GTK_WIDGET(target.window);
    // Null until the window is realised; bodies check it before use.
    target.native = gtk_widget_get_window(target.widget);
    target.display = gtk_widget_get_display(target.widget);
    target.scale = gtk_widget_get_scale_factor(target.widget);
    // The arguments pass on so a body can read more, as monitor_from_point reads x and y.
    return body(module, target, args);
  };
}

// Takes a plain function pointer, so only captureless lambdas fit, and the question sees only the
// window.
WindowModule::Handler WindowModule::flag(bool (*question)(GtkWindow*)) {
  return about([question](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
    return json_answer(question(t.window));
  });
}

const WindowModule::Table& WindowModule::commands() {
  // Built once, on the first call, and shared by every WindowModule.
  static const Table table{{
      {"get_all_windows",
       [](WindowModule& m, ModuleCall&) -> BridgeResponse {
         // Needs no label, so it cannot fail on a lookup.
         return json_answer(m.windows_.window_labels());
       }},
      // Nothing on this desktop has an activity or a scene.
      {"activity_name",
       [](WindowModule&, ModuleCall&) -> BridgeResponse { return json_answer(nullptr); }},
      {"scene_identifier",
       [](WindowModule&, ModuleCall&) -> BridgeResponse { return json_answer(nullptr); }},
      {"scale_factor", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         return json_answer(static_cast<double>(t.scale));
       })},
      {"inner_position", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         int x = 0, y = 0;
         // An unrealised window reports (0, 0).
         if (t.native) gdk_window_get_origin(t.native, &x, &y);
         return json_answer(position_json(x * t.scale, y * t.scale));
       })},
      {"outer_position", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         GdkRectangle frame{0, 0, 0, 0};
         // Frame extents include the decorations; an unrealised window gives an all-zero frame.
         if (t.native) gdk_window_get_frame_extents(t.native, &frame);
         return json_answer(position_json(frame.x * t.scale, frame.y * t.scale));
       })},
      {"outer_size", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         GdkRectangle frame{0, 0, 0, 0};
         if (t.native) gdk_window_get_frame_extents(t.native, &frame);
         return json_answer(size_json(frame.width * t.scale, frame.height * t.scale));
       })},
      {"inner_size", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         int width = 0, height = 0;
         // Gives the logical content size; at scale 2, 800×600 becomes {1600, 1200}.
         gtk_window_get_size(t.window, &width, &height);
         return json_answer(size_json(width * t.scale, height * t.scale));
       })},
      {"is_fullscreen",
       flag([](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); })},
      {"is_minimized", flag([](GtkWindow* w) { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); })},
      {"is_maximized", flag([](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; })},
      {"is_focused", flag([](GtkWindow* w) { return gtk_window_has_toplevel_focus(w) != FALSE; })},
      {"is_decorated", flag([](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; })},
      // GTK maximises only what may be resized, and always lets the user minimise.
      {"is_resizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; })},
      {"is_maximizable", flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; })},
      {"is_minimizable", flag([](GtkWindow*) { return true; })},
      {"is_closable", flag([](GtkWindow* w) { return gtk_window_get_deletable(w) != FALSE; })},
      {"is_visible",
       flag([](GtkWindow* w) { return gtk_widget_is_visible(GTK_WIDGET(w)) != FALSE; })},
      {"is_enabled",
       flag([](GtkWindow* w) { return gtk_widget_is_sensitive(GTK_WIDGET(w)) != FALSE; })},
      {"is_always_on_top", about([](WindowModule& m, Target& t, Arguments&) -> BridgeResponse {
         // True when either the native state says above or the directory records the request.
         return json_answer(has_state(t.window, GDK_WINDOW_STATE_ABOVE) ||
                            m.windows_.always_on_top(t.label));
       })},
      {"title", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         const char* title = gtk_window_get_title(t.window);
         // A window with no title answers "" rather than null.
         return json_answer(title ? title : "");
       })},
      {"theme", about([](WindowModule&, Target&, Arguments&) -> BridgeResponse {
         gboolean dark = FALSE;
         // Reads the global GTK preference, so every window answers the same, though the label
         // must still name one.
         g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                      nullptr);
         return json_answer(dark ? "dark" : "light");
       })},
      {"current_monitor", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         // An unrealised window has no monitor to ask, so the answer is null.
         return json_answer(t.native
                                ? describe(gdk_display_get_monitor_at_window(t.display, t.native))
                                : json(nullptr));
       })},
      {"primary_monitor", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         return json_answer(describe(gdk_display_get_primary_monitor(t.display)));
       })},
      {"available_monitors", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         json all = json::array();
         // One entry per monitor, in display order.
         for (int i = 0; i < gdk_display_get_n_monitors(t.display); ++i)
           all.push_back(describe(gdk_display_get_monitor(t.display, i)));
         return json_answer(all);
       })},
      {"monitor_from_point", about([](WindowModule&, Target& t, Arguments& args) -> BridgeResponse {
         auto x = args.number("x");
         if (!x) return argument_failure(x.error());
         auto y = args.number("y");
         if (!y) return argument_failure(y.error());
         // Takes the facts of every monitor first, so the index monitor_at returns picks from the
         // same list.
         std::vector<MonitorFacts> monitors;
         for (int i = 0; i < gdk_display_get_n_monitors(t.display); ++i)
           monitors.push_back(facts_of(gdk_display_get_monitor(t.display, i)));
         auto found = monitor_at(monitors, *x, *y);
         // A point outside every monitor answers null.
         return json_answer(found ? monitor_json(monitors[*found]) : json(nullptr));
       })},
      {"cursor_position", about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         GdkSeat* seat = gdk_display_get_default_seat(t.display);
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         double x = 0, y = 0;
         // Scales by the window's factor, not the monitor's; with no pointer the answer is (0, 0).
         if (pointer) gdk_device_get_position_double(pointer, nullptr, &x, &y);
         return json_answer(position_json(x * t.scale, y * t.scale));
       })},
      // The drag region's double click.
      {"internal_toggle_maximize",
       about([](WindowModule&, Target& t, Arguments&) -> BridgeResponse {
         // A window that cannot be resized is left as it is, yet the answer is still null.
         if (gtk_window_get_resizable(t.window)) {
           if (gtk_window_is_maximized(t.window))
             gtk_window_unmaximize(t.window);
           else
             gtk_window_maximize(t.window);
         }
         return json_answer(nullptr);
       })},
  }};
  return table;
}

}  // namespace kestrova
