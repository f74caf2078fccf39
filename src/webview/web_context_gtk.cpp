#include "webview/web_context_gtk.hpp"

#include <cstdio>
#include <ctime>

#include <libsoup/soup.h>

#include "glib/boxed.hpp"
#include "glib/main_thread.hpp"
#include "support/ascii.hpp"
#include "support/http_text.hpp"
#include "webview/app_content.hpp"
#include "webview/data_directory.hpp"
#include "webview/spelling.hpp"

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

// What the app-content scheme of one web context serves, and to which origin.

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, const char* message) {
  GErrorPtr error(g_error_new_literal(domain, 0, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// WebKit calls this on the main thread for every webhost: request. The answer is computed on
// the worker pool and the request is finished back on the main thread; until then a
// reference keeps it alive.
void on_app_content_request(WebKitURISchemeRequest* request, gpointer data) {
  guard_callback([&] {
    const auto* handler = static_cast<const AppContentSource*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri) return finish_with_error(request, G_FILE_ERROR, "Could not get uri.");
    // The request record: method and headers are checked but not used. The body is never
    // read: nothing needs it, and reading a Blob body crashes WebKit's UI process.
    bool record_ok = true;
    if (const char* method = webkit_uri_scheme_request_get_http_method(request))
      record_ok = is_http_token(method);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          +[](const char* name, const char* value, gpointer ok) {
            if (!is_http_token(name) ||
                std::string_view(value).find_first_of("\r\n") != std::string_view::npos)
              *static_cast<bool*>(ok) = false;
          },
          &record_ok);
    }
    if (!record_ok)
      return finish_with_error(request, G_URI_ERROR,
                               "Internal server error: could not create request.");
    handler->submit_work([handler, uri = std::string(uri),
                          owned = GObjectPtr<WebKitURISchemeRequest>::ref(request)]() mutable {
      AppContentResponse answer = compute_app_content_answer(
          handler->page_content, handler->security, handler->window_origin, uri);
      post_to_main([owned = std::move(owned), answer = std::move(answer)]() mutable {
        finish_scheme_request(owned.get(), answer.status, answer.headers, std::move(answer.body));
      });
    });
  });
}

}  // namespace

WebContextStore::Entry& WebContextStore::context_for(
    const std::optional<std::string>& data_directory, const std::string& label,
    const ProgramInfo& program, const std::string& identifier, bool automation) {
  if (auto it = entries_.find(data_directory); it != entries_.end()) {
    it->second.webview_labels.insert(label);
    return it->second;
  }
  const bool first_context = entries_.empty();
  Entry entry;
  if (data_directory) {
    // The web cache goes to the user's cache folder, as the XDG rules want: it can grow, and
    // must never fill the folder that holds the logins.
    std::string cache_directory = *data_directory;
    GCharPtr user_cache(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
    if (auto made = ensure_private_directory(user_cache.get()); made)
      cache_directory = user_cache.get();
    else
      std::fprintf(stderr, "kestrova: the web cache stays beside the site data: %s\n",
                   made.error().message.c_str());
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", data_directory->c_str(),
                                        "base-cache-directory", cache_directory.c_str(), nullptr));
    entry.context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    if (auto writable = check_can_save(*data_directory); !writable) {
      entry.storage_problem = writable.error().message;
      std::fprintf(stderr, "kestrova: site data cannot be saved in %s: %s\n",
                   data_directory->c_str(), entry.storage_problem->c_str());
    }
    std::string cookies = *data_directory + "/cookies";
    if (auto aside = set_aside_unless_regular_file(cookies, static_cast<long>(std::time(nullptr)));
        !aside)
      std::fprintf(stderr, "kestrova: %s\n", aside.error().message.c_str());
    else if (*aside)
      std::fprintf(stderr, "kestrova: %s\n", (*aside)->c_str());
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  } else {
    entry.context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  }
  // Pages carry scripts from many hands: a flaw in the engine must not reach the user's files.
  // Where bubblewrap cannot make its namespaces, a sandboxed web process would never start and
  // the window would stay blank, so pages then run as before, and one line says so.
  if (!sandbox_usable_) {
    const auto& probed = sandbox_probe_.result();
    if (!probed)
      std::fprintf(stderr, "kestrova: pages run without the sandbox: %s\n",
                   probed.error().message.c_str());
    sandbox_usable_ = probed.has_value();
  }
  if (*sandbox_usable_) webkit_web_context_set_sandbox_enabled(entry.context.get(), TRUE);
  webkit_web_context_set_automation_allowed(entry.context.get(), FALSE);
  // Only the first context of the run may be automated.
  if (automation && first_context) {
    webkit_web_context_set_automation_allowed(entry.context.get(), TRUE);
    entry.automation = std::make_unique<AutomationTarget>(AutomationTarget{&program, nullptr});
    g_signal_connect(entry.context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     entry.automation.get());
  }
  // Spelling is checked in the desktop's languages that have a dictionary here.
  std::vector<std::string> locale_names, data_folders = {g_get_user_data_dir()};
  for (const char* const* name = g_get_language_names(); *name; ++name)
    locale_names.emplace_back(*name);
  for (const char* const* folder = g_get_system_data_dirs(); *folder; ++folder)
    data_folders.emplace_back(*folder);
  const auto languages = spelling_languages(locale_names, [&](const std::string& language) {
    return has_hunspell_dictionary(data_folders, language);
  });
  if (!languages.empty()) {
    std::vector<const char*> names;
    for (const auto& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(entry.context.get(), TRUE);
    webkit_web_context_set_spell_checking_languages(entry.context.get(), names.data());
  }
  // Deprecated in WebKit, but still honoured: scrollbars follow the page, not the desktop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  webkit_web_context_set_use_system_appearance_for_scrollbars(entry.context.get(), FALSE);
#pragma GCC diagnostic pop
  entry.webview_labels.insert(label);
  return entries_.emplace(data_directory, std::move(entry)).first->second;
}

std::size_t WebContextStore::running_downloads() const {
  std::size_t running = 0;
  for (const auto& [folder, entry] : entries_)
    if (entry.downloads) running += entry.downloads->running();
  return running;
}

void WebContextStore::stop_downloads() {
  for (auto& [folder, entry] : entries_)
    if (entry.downloads) entry.downloads->stop_all();
}

void register_app_content_scheme(WebContextStore::Entry& entry, AppContentSource source) {
  if (!entry.registered_schemes.insert("webhost").second) return;  // the first handler serves
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(entry.context.get()), "webhost");
  auto* handler = new AppContentSource(std::move(source));
  webkit_web_context_register_uri_scheme(entry.context.get(), "webhost", on_app_content_request,
                                         handler, &delete_boxed<AppContentSource>);
}

void finish_scheme_request(WebKitURISchemeRequest* request, std::uint16_t status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::vector<std::uint8_t> body) {
  const std::size_t length = body.size();
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), length,
                                             &delete_boxed<std::vector<std::uint8_t>>, owned));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  // No reason phrase of our own: WebKit supplies the standard one.
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  SoupMessageHeaders* set = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // The content type goes into the header set too: without it there the page sees none.
    if (equal_ignoring_ascii_case(name, "Content-Type") && is_http_header_text(value))
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    soup_message_headers_append(set, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), set);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace kestrova
