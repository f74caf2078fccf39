/*
 * Gives the GUI tests their shared tools: waiting on the default GLib main context, loading pages
 * and running scripts in them, starting a real shell, a loopback store server, synthetic key
 * presses, dialog lookups and a window manager process. Nothing here runs on its own thread, so
 * every signal, async reply and server request is handled only while wait_until iterates the main
 * context. Async callbacks that may fire after their caller returns get heap state they co-own,
 * and callbacks that point at locals are removed before the function returns.
 */
#include "webview_harness.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace kestrova::testing {

// The value-initialised address leaves sin_port at 0, so bind lets the kernel choose a free port,
// and getsockname reads that choice back into the same address.
int bound_loopback_socket(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  // g_main_context_iteration with TRUE blocks until some source is ready; the timer guarantees one
  // fires by the deadline, so an idle context cannot hang the loop.
  guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  // A fired timer has already removed itself by returning G_SOURCE_REMOVE; otherwise it must go
  // now, because it writes into timed_out, which dies when this function returns.
  if (!timed_out) g_source_remove(timer);
  // The condition is checked once more, so one that came true during the last iteration still
  // counts even when time has run out.
  return done();
}

bool load_and_wait(WebKitWebView* view, const std::string& uri) {
  // A navigation still under way would end (cancelled) during ours and look like our finish.
  wait_until([&] { return !webkit_web_view_is_loading(view); });
  bool finished = false;
  gulong id = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
      }),
      &finished);
  webkit_web_view_load_uri(view, uri.c_str());
  // Both checks are needed: FINISHED is also emitted for a failed load, and the view must no
  // longer report loading before the next step begins.
  bool ok = wait_until([&] { return finished && !webkit_web_view_is_loading(view); });
  // The handler writes to the local finished, so it has to be disconnected before the return, even
  // when the wait timed out.
  g_signal_handler_disconnect(view, id);
  return ok;
}

ScriptResult run_script(WebKitWebView* view, const std::string& body,
                        std::chrono::milliseconds timeout) {
  // The state lives on the heap and the callback holds its own reference: a call that times
  // out may still be answered later, after this function has returned.
  struct Pending {
    bool done = false;
    ScriptResult result;
  };
  auto pending = std::make_shared<Pending>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        // This takes ownership of the shared_ptr allocated at the call site and frees it on every
        // path out of the callback; the Pending stays alive while either side still holds it.
        std::unique_ptr<std::shared_ptr<Pending>> owner(
            static_cast<std::shared_ptr<Pending>*>(data));
        Pending& p = **owner;
        GErrorSlot error;
        auto value =
            GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, error.slot()));
        if (value) {
          p.result.ok = true;
          // undefined has no JSON form, so it is given its own text; a null from jsc_value_to_json
          // is reported as "null".
          if (jsc_value_is_undefined(value.get())) {
            p.result.json = "undefined";
          } else {
            GCharPtr json(jsc_value_to_json(value.get(), 0));
            p.result.json = json ? json.get() : "null";
          }
        } else {
          auto e = error.take();
          p.result.error = e ? e->message : "unknown error";
        }
        p.done = true;
      },
      new std::shared_ptr<Pending>(pending));
  // On timeout a fresh result with ok false is returned; a reply that arrives later only fills in
  // the Pending that the callback still owns.
  if (!wait_until([&] { return pending->done; }, timeout)) {
    ScriptResult timed_out;
    timed_out.error = "the script did not finish in time";
    return timed_out;
  }
  return pending->result;
}

const char* const kTestFetchPreamble = R"((function () {
  const original = window.fetch;
  window.fetch = function (...args) {
    const standIn = window.__kestrovaTestFetch;
    return Reflect.apply(standIn || original, this, args);
  };
})();)";

ShellUnderTest start_shell(ContextInputs inputs, ShellHooks hooks) {
  // A caller's own preamble replaces the test one instead of adding to it.
  if (hooks.page_preamble.empty()) hooks.page_preamble = kTestFetchPreamble;
  // These are static so that the pointers handed to Shell::start stay valid after this function
  // returns.
  static int argc = 1;
  static char arg0[] = "kestrova-webview-tests";
  static char* args[] = {arg0, nullptr};
  static char** argv = args;
  auto context = build_launch_context(embedded_asset_table(), inputs);
  auto builder = ApplicationBuilder::create();
  // A test that cannot start its shell has nothing to test: it stops here, saying why.
  if (!context || !builder) {
    std::fprintf(stderr, "the test's shell cannot start: %s\n",
                 (!context ? context.error() : builder.error()).message.c_str());
    std::abort();
  }
  ShellUnderTest sut{
      Shell::start(std::move(*builder), std::move(*context), &argc, &argv, std::move(hooks))};
  sut.shell->create_windows();
  return sut;
}

ShellUnderTest start_shell_at(const std::string& store_url, ShellHooks hooks) {
  ContextInputs inputs;
  inputs.settings.store_url = store_url;
  return start_shell(inputs, std::move(hooks));
}

StoreServer::StoreServer(std::uint16_t port) {
  server_ = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  soup_server_add_handler(
      server_.get(), nullptr,
      +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
        static const char kPage[] = "<!doctype html><title>Store</title><p>store page</p>";
        auto* server = static_cast<StoreServer*>(self);
        const auto& pages = server->pages_;
        const char* cookie = soup_message_headers_get_one(
            soup_server_message_get_request_headers(message), "Cookie");
        server->requests_.push_back(
            Request{soup_server_message_get_method(message), path, cookie ? cookie : ""});
        soup_server_message_set_status(message, 200, nullptr);
        if (auto page = pages.find(path); page != pages.end()) {
          for (const auto& [name, value] : page->second.headers)
            soup_message_headers_append(soup_server_message_get_response_headers(message),
                                        name.c_str(), value.c_str());
          // The body is copied because serve can replace this map entry while the response is
          // still being sent.
          soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY,
                                           page->second.html.data(), page->second.html.size());
          return;
        }
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage,
                                         sizeof kPage - 1);
      },
      this, nullptr);
  GErrorSlot error;
  // A port of 0 lets libsoup pick a free one; either way the URL is read back from the server.
  if (!soup_server_listen_local(server_.get(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, error.slot())) {
    std::fprintf(stderr, "the test's store server cannot listen: %s\n", error.take()->message);
    std::abort();
  }
  GSList* uris = soup_server_get_uris(server_.get());
  url_ = GCharPtr(g_uri_to_string(static_cast<GUri*>(uris->data))).get();
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

void press_key(GtkWindow* window, guint keyval, GdkModifierType modifiers) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.keyval = keyval;
  event->key.state = modifiers;
  gboolean taken = FALSE;
  // The signal goes straight to the window's handlers without passing through the display, and
  // whether a handler took the key is ignored.
  g_signal_emit_by_name(window, "key-press-event", event, &taken);
  gdk_event_free(event);
}

GtkDialog* open_question(GtkWindow* window) {
  GtkDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  // If several visible message dialogs sit over the window, the one found last in the toplevel
  // list is returned.
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(w->data)) == window)
      found = GTK_DIALOG(w->data);
  g_list_free(all);
  return found;
}

std::string dialog_text(GtkDialog* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  GCharPtr owned(text);
  return owned ? owned.get() : "";
}

WindowManager::WindowManager() {
  const char* argv[] = {"openbox", "--sm-disable", nullptr};
  // A failed spawn leaves pid_ at 0, which makes started() false and tells the destructor to do
  // nothing.
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, &pid_, nullptr))
    pid_ = 0;
}

WindowManager::~WindowManager() {
  if (!pid_) return;
  kill(pid_, SIGTERM);
  g_spawn_close_pid(pid_);
}

std::size_t StoreServer::count(const std::string& method, const std::string& path) const {
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(),
                    [&](const Request& r) { return r.method == method && r.path == path; }));
}

StoreServer::~StoreServer() {
  soup_server_disconnect(server_.get());
}

}  // namespace kestrova::testing
