#include "webview/webview_gtk.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <libsoup/soup.h>

#include "glib/boxed.hpp"
#include "glib/main_thread.hpp"
#include "support/ascii.hpp"
#include "support/http_text.hpp"
#include "webview/app_content.hpp"
#include "webview/data_directory.hpp"
#include "webview/file_drag.hpp"
#include "webview/find_bar_gtk.hpp"
#include "webview/load_failure_gtk.hpp"
#include "webview/navigation.hpp"
#include "webview/navigation_gtk.hpp"
#include "webview/progress_gtk.hpp"
#include "webview/reload_budget.hpp"
#include "webview/spelling.hpp"
#include "webview/window_keys_gtk.hpp"

namespace kestrova {

namespace {

// What a popup of a window needs to know of the store, carried from opener to popup.
struct PopupContext {
  std::string store_url;
  std::string store_name;
  std::string preferences_file;
};

// Per-web-view state, owned by the web view (freed with it).
struct WebViewState {
  WebViewCallbacks callbacks;
  std::string label;
  // A popup a page opened: not one of the shell's web views, and no page bridge.
  bool popup = false;
  std::shared_ptr<const PopupContext> popups;
  std::uint64_t serial = 0;
  // Counts the documents the web view has committed: answers and registrations carry the
  // generation of the document they belong to.
  std::uint64_t generation = 0;
  // The address of the document the web view holds, updated when a new one commits: the
  // web view's own address moves as soon as a navigation starts.
  std::string committed_uri;
  ReloadBudget reloads;
  // The failure page and its retries.
  std::unique_ptr<LoadFailureWatch> load_failures;
  // Slow loads and downloads, shown over the web view's top edge.
  std::unique_ptr<ProgressBar> progress;
  // Mouse back and forward buttons held down, which GDK's modifier state does not carry.
  bool back_held = false, forward_held = false;
  // The drag of files over the web view.
  FileDrag drag;
};

WebViewState* state_of(gpointer view) {
  return static_cast<WebViewState*>(g_object_get_data(G_OBJECT(view), "kestrova-state"));
}

gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer) {
  return guard_callback([&]() -> gboolean {
    if (event->button != 8 && event->button != 9) return FALSE;  // WebKit's own
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
    WebViewState* state = state_of(widget);
    const bool press = event->type == GDK_BUTTON_PRESS;
    (event->button == 8 ? state->back_held : state->forward_held) = press;
    auto* view = WEBKIT_WEB_VIEW(widget);
    SideButtonEvent e;
    e.press = press;
    e.gtk_button = event->button;
    e.x = event->x;
    e.y = event->y;
    e.zoom_level = webkit_web_view_get_zoom_level(view);
    e.zoom_text_only = webkit_settings_get_zoom_text_only(webkit_web_view_get_settings(view));
    e.primary_held = event->state & GDK_BUTTON1_MASK;
    e.middle_held = event->state & GDK_BUTTON2_MASK;
    e.secondary_held = event->state & GDK_BUTTON3_MASK;
    e.back_held = state->back_held;
    e.forward_held = state->forward_held;
    e.click_count = 1;
    e.control = event->state & GDK_CONTROL_MASK;
    // On X11, GDK 3 reports Super as Mod4 and sets neither its Super nor its Meta bit.
    e.super = event->state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK);
    e.shift = event->state & GDK_SHIFT_MASK;
    e.alt = event->state & GDK_MOD1_MASK;
    if (auto script = side_button_script(e))
      webkit_web_view_evaluate_javascript(view, script->c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    return TRUE;
  });
}

bool offers_files(GdkDragContext* context) {
  static GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

DragOffer offer_of(GdkDragContext* context) {
  return DragOffer{gtk_drag_get_source_widget(context) != nullptr, offers_files(context)};
}

void settle_leave_later(GtkWidget* widget, unsigned generation);

// Carries out what a step of the file drag asks for; whether the step was ours.
bool carry_out(GtkWidget* widget, WebViewState* state, GdkDragContext* context, guint time,
               DragStep step) {
  if (step.accept_copy) gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (step.ask_for_uris)
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  if (step.report && state->callbacks.on_event)
    state->callbacks.on_event(drag_event(step.report->phase, state->label, step.report->paths,
                                         step.report->x, step.report->y));
  if (step.finish) gtk_drag_finish(context, TRUE, FALSE, time);
  if (step.settle_leave) settle_leave_later(widget, *step.settle_leave);
  return step.take;
}

void settle_leave_later(GtkWidget* widget, unsigned generation) {
  // At idle priority: a drop GTK sends right behind its leave comes first.
  post_to_main(
      [view = GObjectPtr<GtkWidget>::ref(widget), generation] {
        if (WebViewState* s = state_of(view.get()))
          carry_out(view.get(), s, nullptr, 0, s->drag.leave_settled(generation));
      },
      G_PRIORITY_DEFAULT_IDLE);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer) {
  return guard_callback([&]() -> gboolean {
    WebViewState* state = state_of(widget);
    return carry_out(widget, state, context, time, state->drag.motion(x, y, offer_of(context)));
  });
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer) {
  guard_callback([&] {
    WebViewState* state = state_of(widget);
    if (carry_out(widget, state, context, time, state->drag.leave()))
      g_signal_stop_emission_by_name(widget, "drag-leave");
  });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer) {
  return guard_callback([&]() -> gboolean {
    WebViewState* state = state_of(widget);
    return carry_out(widget, state, context, time, state->drag.drop(x, y, offer_of(context)));
  });
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, gpointer) {
  guard_callback([&] {
    WebViewState* state = state_of(widget);
    std::vector<std::optional<std::string>> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
      for (gchar** uri = list; *uri; ++uri) {
        GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)};
        uris.push_back(path ? std::optional<std::string>(path.get()) : std::nullopt);
      }
      g_strfreev(list);
    }
    if (carry_out(widget, state, context, time, state->drag.uris_received(uris)))
      g_signal_stop_emission_by_name(widget, "drag-data-received");
  });
}

// New windows are refused, so the right-click menu offers none: the items that would open one
// go, everything else (copy, save, history, spelling, inspect when developer tools are on)
// stays.
bool opens_a_new_window(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return guard_callback([&]() -> gboolean {
    std::vector<WebKitContextMenuItem*> refused;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      if (opens_a_new_window(webkit_context_menu_item_get_stock_action(entry)))
        refused.push_back(entry);
    }
    for (auto* entry : refused) webkit_context_menu_remove(menu, entry);
    return FALSE;  // WebKit shows what is left
  });
}

// Pages get no permission: every request (location, notifications, media) is refused at
// once, without a prompt.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction*, gpointer);

void attach_handlers(GtkWidget* view, bool file_drops, WebViewState* state) {
  // The page's window.close() is ignored in a main window, as browsers ignore it in a window no
  // script opened: taking the web view away left a grey window that nothing but quitting could
  // mend (payment pages call it, expecting to be a popup). A popup closes. A WebDriver
  // client's own close (its Close Window, the end of its session) comes the same way and must
  // be obeyed: under automation the window goes, as a browser's does, and with the last one
  // the program ends.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer data) {
                     guard_callback([&] {
                       if (static_cast<WebViewState*>(data)->popup ||
                           webkit_web_view_is_controlled_by_automation(v))
                         gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                     });
                   }),
                   state);
  // window.open and links to a new window, when a click started them: WebKit itself blocks
  // the others.
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     guard_callback([&] {
                       auto* s = static_cast<WebViewState*>(data);
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         const char* uri = webkit_web_view_get_uri(view);
                         s->committed_uri = uri ? uri : "";
                         ++s->generation;
                       }
                       if (s->callbacks.on_load_changed)
                         s->callbacks.on_load_changed(event, s->label, s->generation);
                     });
                   }),
                   state);
  // A web process that crashed or was killed for memory takes the page with it: load the
  // page again, within the reload budget. A termination the program asked for is left alone.
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
        guard_callback([&] {
          auto* s = static_cast<WebViewState*>(data);
          if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
          const char* uri = webkit_web_view_get_uri(v);
          if (!s->reloads.try_spend()) {
            // Spent: the program's own page says what happened, and promises nothing.
            if (s->load_failures)
              s->load_failures->show_crash_page(
                  uri, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                           ? "The web process used more memory than it may."
                           : "The web process ended unexpectedly.");
            return;
          }
          if (uri && *uri) webkit_web_view_load_uri(v, uri);
        });
      }),
      state);
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), nullptr);
  if (file_drops) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
  }
}

// The popup's window, once WebKit says the popup may show: over its opener's window, sized from
// what the page asked for within the work area, titled by its page.
void show_popup(WebKitWebView* popup, WebViewState* state, GtkWindow* opener_window) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (opener_window) {
    gtk_window_set_transient_for(GTK_WINDOW(window), opener_window);
    // Closed with the window that opened it.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  }
  gtk_window_set_title(GTK_WINDOW(window), state->popups->store_name.c_str());
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &asked);
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (opener_window && gtk_widget_get_window(GTK_WIDGET(opener_window)))
    monitor = gdk_display_get_monitor_at_window(display,
                                                gtk_widget_get_window(GTK_WIDGET(opener_window)));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  const PopupGeometry geometry = popup_geometry(asked.x, asked.y, asked.width, asked.height,
                                                WorkArea{area.x, area.y, area.width, area.height});
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
  gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);

  auto* box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(box));
  state->load_failures = std::make_unique<LoadFailureWatch>(popup, state->popups->store_name,
                                                            state->popups->store_url);
  state->progress = std::make_unique<ProgressBar>(box, popup);
  attach_find_bar(popup, box);
  attach_navigation_rules(
      popup, box, NavigationRules{state->popups->store_url, state->popups->store_name, false});
  attach_window_keys(GTK_WINDOW(window), popup, state->popups->preferences_file,
                     state->popups->store_url);
  g_signal_connect(popup, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     guard_callback([&] {
                       auto* s = state_of(v);
                       const char* title = webkit_web_view_get_title(v);
                       GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                       if (s && GTK_IS_WINDOW(top))
                         gtk_window_set_title(GTK_WINDOW(top), title && *title
                                                                   ? title
                                                                   : s->popups->store_name.c_str());
                     });
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(popup));
}

// A popup shares its opener's web context and session (cookies, `window.opener`), as WebKit
// wants, but gets a content manager of its own: no page bridge, no start-up scripts. The
// bridge does not know it, so any call from it is refused as from an unknown window.
GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
  return guard_callback([&]() -> GtkWidget* {
    WebViewState* opener_state = state_of(opener);
    if (!opener_state || !opener_state->popups) return nullptr;
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager", content.get(),
        "settings", webkit_web_view_get_settings(opener), "is-controlled-by-automation",
        webkit_web_view_is_controlled_by_automation(opener), nullptr));
    auto* state = attach_boxed(view, "kestrova-state", std::make_unique<WebViewState>());
    state->popup = true;
    state->popups = opener_state->popups;
    attach_handlers(view, false, state);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer opener) {
                       guard_callback([&] {
                         GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(opener));
                         show_popup(v, state_of(v), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
                       });
                     }),
                     opener);
    return view;
  });
}

}  // namespace

namespace {

// A bar above the page that says, once, what the user must know; closed by its button.
void show_storage_warning(GtkBox* content_box, const std::string& text) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  g_signal_connect(
      bar, "response",
      G_CALLBACK(+[](GtkInfoBar* b, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(b)); }), nullptr);
  gtk_box_pack_start(content_box, bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(content_box, bar, 0);
  gtk_widget_show_all(bar);
}

}  // namespace

Result<GtkWidget*> create_webview(WebContextStore& contexts, GtkBox* content_box,
                                  const WebViewRequest& request) {
  const WindowSettings& settings = request.settings;
  std::optional<std::string> data_directory = settings.data_directory;
  if (!data_directory)
    data_directory =
        resolve_data_directory(current_user_directory_environment(), request.identifier);
  if (data_directory)
    if (auto made = ensure_private_directory(*data_directory); !made)
      return unexpected(made.error());

  const bool automation = automation_wanted(std::getenv("WEBHOST_WEBVIEW_AUTOMATION"));
  auto& entry = contexts.context_for(data_directory, settings.label, request.program,
                                     request.identifier, automation);

  register_app_content_scheme(
      entry, AppContentSource{request.page_content, request.security,
                              window_origin_for(request.settings.url.text), request.submit_work});
  if (request.bridge.register_scheme) request.bridge.register_scheme(entry);

  if (!entry.downloads)
    entry.downloads = std::make_unique<DownloadWatch>(
        entry.context.get(), request.program.name, request.identifier,
        [](WebKitWebView* view) -> ProgressBar* {
          auto* state = state_of(view);
          return state ? state->progress.get() : nullptr;
        },
        [](WebKitWebView* view, std::function<void(bool)> decided) {
          permit_download(view, std::move(decided));
        });

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", entry.context.get(), "user-content-manager",
      content.get(), "is-controlled-by-automation", entry.automation ? TRUE : FALSE, nullptr));
  if (entry.automation && !entry.automation->view) entry.automation->view = WEBKIT_WEB_VIEW(view);

  auto* web_view = WEBKIT_WEB_VIEW(view);
  if (auto* im = webkit_web_view_get_input_method_context(web_view))
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  WebKitSettings* web_settings = webkit_web_view_get_settings(web_view);
  webkit_settings_set_enable_webgl(web_settings, TRUE);
  webkit_settings_set_enable_webaudio(web_settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
  webkit_settings_set_enable_page_cache(web_settings, TRUE);
  webkit_settings_set_user_agent(web_settings,
                                 settings.user_agent ? settings.user_agent->c_str() : nullptr);
  if (settings.devtools.value_or(false))
    webkit_settings_set_enable_developer_extras(web_settings, TRUE);
  if (settings.javascript_disabled) webkit_settings_set_enable_javascript(web_settings, FALSE);

  static std::uint64_t next_serial = 1;
  auto* state = attach_boxed(view, "kestrova-state", std::make_unique<WebViewState>());
  state->callbacks = request.callbacks;
  state->label = settings.label;
  state->serial = next_serial++;
  state->popups = std::make_shared<PopupContext>(
      PopupContext{settings.url.text, settings.title, preferences_file_for(request.identifier)});
  attach_handlers(view, settings.drag_drop_enabled, state);
  state->load_failures =
      std::make_unique<LoadFailureWatch>(web_view, settings.title, settings.url.text);
  state->progress = std::make_unique<ProgressBar>(content_box, web_view);
  attach_find_bar(web_view, content_box);
  attach_navigation_rules(web_view, content_box,
                          NavigationRules{settings.url.text, settings.title, true});
  if (entry.storage_problem)
    show_storage_warning(
        content_box,
        settings.title + " cannot save your sign-in on this computer: " + *entry.storage_problem);

  // The bridge's message handler lives in its own script world, where no page script can
  // reach it; the world's forwarder, in the top frame only, is the one way in. Then the
  // bridge's start-up scripts, top frame only, at document start.
  if (request.bridge.on_script_message) {
    webkit_user_content_manager_register_script_message_handler_in_world(
        content.get(), "ipc", request.bridge.world_name.c_str());
    struct MessageTarget {
      std::function<void(WebKitWebView*, std::string_view)> deliver;
      WebKitWebView* view;
    };
    g_signal_connect_data(
        content.get(), "script-message-received::ipc",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          guard_callback([&] {
            auto* target = static_cast<MessageTarget*>(data);
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            // A message that is not a string is read as its text form, which the parser refuses.
            GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                     : jsc_value_to_json(value, 0));
            target->deliver(target->view, text ? std::string_view(text.get()) : std::string_view());
          });
        }),
        new MessageTarget{request.bridge.on_script_message, WEBKIT_WEB_VIEW(view)},
        &delete_boxed_closure<MessageTarget>, G_CONNECT_DEFAULT);
    WebKitUserScript* forwarder = webkit_user_script_new_for_world(
        request.bridge.forwarder_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, request.bridge.world_name.c_str(), nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content.get(), forwarder);
    webkit_user_script_unref(forwarder);
  }
  for (const auto& source : request.bridge.startup_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }

  if (settings.url.text != "about:blank")
    webkit_web_view_load_uri(web_view, settings.url.text.c_str());
  gtk_widget_show(view);
  if (settings.focus) gtk_widget_grab_focus(view);
  return view;
}

std::optional<WebViewIdentity> webview_identity_of(WebKitWebView* view) {
  auto* state = state_of(view);
  if (!state || state->popup) return std::nullopt;
  WebViewIdentity identity{state->label, state->serial, state->generation, state->committed_uri};
  if (identity.document_uri.empty())
    if (const char* uri = webkit_web_view_get_uri(view)) identity.document_uri = uri;
  return identity;
}

bool webview_holds(WebKitWebView* view, std::uint64_t serial, std::uint64_t generation) {
  auto* state = state_of(view);
  return state && state->serial == serial && state->generation == generation;
}

std::uint64_t webview_generation_of(WebKitWebView* view) {
  auto* state = state_of(view);
  return state ? state->generation : 0;
}

bool webview_retry_pending(WebKitWebView* view) {
  auto* state = state_of(view);
  return state && state->load_failures && state->load_failures->retry_pending();
}

GtkProgressBar* webview_progress_bar(WebKitWebView* view) {
  auto* state = state_of(view);
  return state && state->progress ? state->progress->widget() : nullptr;
}

}  // namespace kestrova
