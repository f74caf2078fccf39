// The bare WebKitGTK program the benchmarks compare against: the least WebKit needs for the
// same jobs. A 1440x900 window with a web view; an "echo" scheme that answers a POST with a
// body of the asked size (with CORS headers); a script message handler that answers by
// evaluating a script. It is the engine's limit: our program can only add cost on top.
//
//   bare_webkit URL                   load URL, print "load-finished" when done, run until closed
//   bare_webkit --bridge-bench FILE   run the bridge benchmark script FILE, print its JSON, exit
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string bench_script;

// The echo scheme: the path names what to answer ("tiny" or "large/<bytes>").
void on_echo(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string answer = "null";
  if (path && std::strncmp(path, "/large/", 7) == 0)
    answer.assign(std::strtoul(path + 7, nullptr, 10), 'x');
  GBytes* bytes = g_bytes_new(answer.data(), answer.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The message handler: "id kind size" answered by evaluating a script with the answer.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  unsigned id = 0, size = 0;
  char kind[16] = {};
  std::sscanf(text, "%u %15s %u", &id, kind, &size);
  g_free(text);
  std::string script =
      "window.__answer(" + std::to_string(id) + ", " +
      (std::strcmp(kind, "large") == 0 ? "'" + std::string(size, 'x') + "'" : "null") + ")";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

constexpr const char* kBenchDriver = R"(
  const pending = new Map();
  let next = 0;
  window.__answer = (id, value) => { pending.get(id)(value); pending.delete(id); };
  const call = (path, kind, size) => {
    if (path === 'scheme') {
      return fetch('echo://localhost/' + (kind === 'large' ? 'large/' + size : 'tiny'), {method: 'POST', body: '{}'})
        .then((r) => r.arrayBuffer()).then((b) => b.byteLength);
    }
    return new Promise((resolve) => {
      const id = next++;
      pending.set(id, (v) => resolve(v === null ? 0 : v.length));
      window.webkit.messageHandlers.echo.postMessage(id + ' ' + kind + ' ' + size);
    });
  };
)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_webkit URL | --bridge-bench FILE\n");
    return 2;
  }
  const bool bridge_bench = std::strcmp(argv[1], "--bridge-bench") == 0;
  if (bridge_bench) {
    std::ifstream in(argv[2]);
    std::stringstream text;
    text << in.rdbuf();
    bench_script = text.str();
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "echo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context), "echo");
  webkit_web_context_register_uri_scheme(context, "echo", on_echo, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  webkit_user_content_manager_register_script_message_handler(content, "echo");
  g_signal_connect(content, "script-message-received::echo", G_CALLBACK(on_message), view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     std::printf("load-finished\n");
                     std::fflush(stdout);
                     if (bench_script.empty()) return;
                     std::string body = std::string(kBenchDriver) + "return await (" +
                                        bench_script + ")(call, ['scheme', 'message']);";
                     webkit_web_view_call_async_javascript_function(
                         v, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                         +[](GObject* source, GAsyncResult* res, gpointer) {
                           GError* error = nullptr;
                           JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                               WEBKIT_WEB_VIEW(source), res, &error);
                           if (value) {
                             char* json = jsc_value_to_json(value, 0);
                             std::printf("%s\n", json);
                             g_free(json);
                           } else {
                             std::fprintf(stderr, "bench failed: %s\n", error->message);
                           }
                           std::fflush(stdout);
                           gtk_main_quit();
                         },
                         nullptr);
                   }),
                   nullptr);
  if (bridge_bench)
    // The page's origin is not the echo scheme's, as a page's is not the bridge scheme's: the
    // calls are cross-origin POSTs in both programs.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bench</title>",
                              "http://localhost/");
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
