/*
 * Answers the web view commands from one static table that maps command names to handlers, each
 * handler given the module and the call. Three of the four commands are built by on_webview: it
 * reads an optional "label", falls back to the calling web view's label, looks the widget up
 * through the module's WindowDirectory, and hands the widget and its GTK scale factor to a command
 * body. Positions and sizes leave as logical pixels multiplied by that scale.
 */
#include "modules/webview_module_gtk.hpp"

#include <webkit2/webkit2.h>

#include "bridge/arguments.hpp"
#include "modules/window_geometry.hpp"

namespace kestrova {

namespace {

using nlohmann::json;

// A command about one web view ("label", else the caller's).
template <typename Body>
WebViewModule::Handler on_webview(const WindowDirectory WebViewModule::*windows, Body body) {
  // The handler holds a pointer to member, so it reaches windows_ through whichever module it is
  // called with; the static table belongs to no instance.
  return [windows, body](WebViewModule& module, ModuleCall& call) -> BridgeResponse {
    Arguments args(call);
    auto label = args.optional_string("label");
    // A "label" of the wrong type fails as an argument error; an absent one falls back to the
    // caller.
    if (!label) return argument_failure(label.error());
    const std::string target = label->value_or(call.webview_label);
    GtkWidget* view = (module.*windows).webview(target);
    // An unknown label fails here, so a body never receives a null view.
    if (!view) return failure("webview not found: " + target);
    return body(view, gtk_widget_get_scale_factor(view));
  };
}

}  // namespace

const WebViewModule::Table& WebViewModule::commands() {
  // Built once, on the first call, and shared by every WebViewModule.
  static const Table table{{
      {"get_all_webviews",
       [](WebViewModule& m, ModuleCall&) -> BridgeResponse {
         // Needs no label, so it cannot fail on a lookup; an empty directory gives [].
         json all = json::array();
         for (const auto& [label, window_label] : m.windows_.webviews())
           all.push_back({{"label", label}, {"windowLabel", window_label}});
         return json_answer(all);
       }},
      {"webview_position", on_webview(&WebViewModule::windows_,
                                      [](GtkWidget* view, int scale) -> BridgeResponse {
                                        int x = 0, y = 0;
                                        // Finds the web view's origin inside its toplevel window;
                                        // at logical (0, 40) with scale 2 the answer is {x: 0, y:
                                        // 80}.
                                        gtk_widget_translate_coordinates(
                                            view, gtk_widget_get_toplevel(view), 0, 0, &x, &y);
                                        return json_answer(position_json(x * scale, y * scale));
                                      })},
      {"webview_size", on_webview(&WebViewModule::windows_,
                                  [](GtkWidget* view, int scale) -> BridgeResponse {
                                    // Uses the size GTK last laid out, scaled like the position.
                                    return json_answer(
                                        size_json(gtk_widget_get_allocated_width(view) * scale,
                                                  gtk_widget_get_allocated_height(view) * scale));
                                  })},
      {"internal_toggle_devtools", on_webview(&WebViewModule::windows_,
                                              [](GtkWidget* view, int) -> BridgeResponse {
                                                // Only where developer extras are on.
                                                WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);
                                                // With extras off the command changes nothing and
                                                // still answers null.
                                                if (webkit_settings_get_enable_developer_extras(
                                                        webkit_web_view_get_settings(web_view))) {
                                                  WebKitWebInspector* inspector =
                                                      webkit_web_view_get_inspector(web_view);
                                                  // An inspector that has its own web view counts as
                                                  // open, so calls alternate between close and show.
                                                  if (webkit_web_inspector_get_web_view(inspector))
                                                    webkit_web_inspector_close(inspector);
                                                  else
                                                    webkit_web_inspector_show(inspector);
                                                }
                                                // The toggle answers null whichever way it went.
                                                return json_answer(nullptr);
                                              })},
  }};
  return table;
}

}  // namespace kestrova
