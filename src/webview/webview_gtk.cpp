#include "webview/webview_gtk.hpp"

#include <cstdlib>

#include "glib/main_thread.hpp"
#include "webview/data_directory.hpp"

namespace kestrova {

namespace {

// An automation session gets the program's name and version, and a new browsing context
// asked for by the driver is the web view that already exists.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  guard_callback([&] {
    auto* target = static_cast<WebContextStore::AutomationTarget*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, target->program->name.c_str());
    const auto& v = target->program->version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       return static_cast<WebContextStore::AutomationTarget*>(data)->view;
                     }),
                     target);
  });
}

}  // namespace

WebContextStore::Entry& WebContextStore::context_for(
    const std::optional<std::string>& data_directory, const std::string& label,
    const ProgramInfo& program, bool automation) {
  if (auto it = entries_.find(data_directory); it != entries_.end()) {
    it->second.webview_labels.insert(label);
    return it->second;
  }
  const bool first_context = entries_.empty();
  Entry entry;
  if (data_directory) {
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_directory->c_str(), "base-cache-directory",
        data_directory->c_str(), nullptr));
    entry.context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    std::string cookies = *data_directory + "/cookies";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  } else {
    entry.context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  }
  webkit_web_context_set_automation_allowed(entry.context.get(), FALSE);
  // Only the first context of the run may be automated.
  if (automation && first_context) {
    webkit_web_context_set_automation_allowed(entry.context.get(), TRUE);
    entry.automation = std::make_unique<AutomationTarget>(AutomationTarget{&program, nullptr});
    g_signal_connect(entry.context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     entry.automation.get());
  }
  // Deprecated in WebKit, but still honoured: scrollbars follow the page, not the desktop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  webkit_web_context_set_use_system_appearance_for_scrollbars(entry.context.get(), FALSE);
#pragma GCC diagnostic pop
  entry.webview_labels.insert(label);
  return entries_.emplace(data_directory, std::move(entry)).first->second;
}

Result<GtkWidget*> create_webview(WebContextStore& contexts, GtkBox* content_box,
                                  const WebViewRequest& request) {
  const WindowSettings& settings = request.settings;
  std::optional<std::string> data_directory = settings.data_directory;
  if (!data_directory)
    data_directory = resolve_data_directory(current_user_directory_environment(), request.identifier);
  if (data_directory)
    if (auto made = ensure_private_directory(*data_directory); !made)
      return std::unexpected(made.error());

  const bool automation = automation_wanted(std::getenv("WEBHOST_WEBVIEW_AUTOMATION"));
  auto& entry = contexts.context_for(data_directory, settings.label, request.program, automation);

  auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", entry.context.get(),
                                       "is-controlled-by-automation",
                                       entry.automation ? TRUE : FALSE, nullptr));
  gtk_box_pack_start(content_box, view, TRUE, TRUE, 0);
  if (entry.automation && !entry.automation->view) entry.automation->view = WEBKIT_WEB_VIEW(view);

  auto* web_view = WEBKIT_WEB_VIEW(view);
  if (auto* im = webkit_web_view_get_input_method_context(web_view))
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  WebKitSettings* web_settings = webkit_web_view_get_settings(web_view);
  webkit_settings_set_enable_webgl(web_settings, TRUE);
  webkit_settings_set_enable_webaudio(web_settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
  webkit_settings_set_enable_page_cache(web_settings, TRUE);
  webkit_settings_set_user_agent(web_settings, settings.user_agent ? settings.user_agent->c_str()
                                                                   : nullptr);
  if (settings.devtools.value_or(false))
    webkit_settings_set_enable_developer_extras(web_settings, TRUE);
  if (settings.javascript_disabled) webkit_settings_set_enable_javascript(web_settings, FALSE);

  if (settings.url.text != "about:blank") webkit_web_view_load_uri(web_view, settings.url.text.c_str());
  gtk_widget_show(view);
  if (settings.focus) gtk_widget_grab_focus(view);
  return view;
}

}  // namespace kestrova
