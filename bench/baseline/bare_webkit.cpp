// The bare WebKitGTK program the benchmarks compare against: the least WebKit needs for the
// same jobs. A 1440x900 window with a web view; an "echo" scheme that answers a POST with a
// body of the asked size (with CORS headers); a script message handler that answers by
// evaluating a script, and one that answers through the message's reply. It is the engine's
// limit: our program can only add cost on top.
//
//   bare_webkit URL                        load URL, run until closed
//   bare_webkit --bridge FILE goals|sweep  run the bridge benchmark script FILE, print its JSON
//   bare_webkit --long-session FILE URL    the long session (see bench_protocol.hpp)
//
// The script's paths: "scheme" is the plainest cross-origin POST (a two-byte body, no headers
// of its own); "matched" is the request our page's sender makes (a JSON body and the four
// bridge headers; WebKit sends no preflight to a scheme the program handles), answered with
// the headers ours answers with; "message" is the script message handler; "message with reply"
// the handler that answers through the promise postMessage returns, with no script evaluated.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "../bench_protocol.hpp"

namespace {

void finish(WebKitURISchemeRequest* request, const std::string& body, const char* type,
            bool matched) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  if (matched) {
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Webhost-Response");
    soup_message_headers_append(headers, "Webhost-Response", "ok");
  }
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The echo scheme. Plain requests name the answer in the path ("tiny" or "large/<bytes>");
// matched ones carry it in the JSON body ({"kind":"large","size":N}), which is read whole.
void on_echo(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0) return finish(request, "", "text/plain", true);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::strncmp(path, "/matched", 8) == 0) {
    std::string body;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
      char chunk[4096];
      gssize n;
      while ((n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
        body.append(chunk, static_cast<std::size_t>(n));
      g_object_unref(stream);
    }
    std::size_t size = 0;
    if (auto at = body.find("\"size\":"); at != std::string::npos)
      size = std::strtoul(body.c_str() + at + 7, nullptr, 10);
    if (body.find("\"large\"") == std::string::npos)
      return finish(request, "null", "application/json", true);
    return finish(request, std::string(size, 'x'), "application/octet-stream", true);
  }
  std::string answer = "null";
  if (path && std::strncmp(path, "/large/", 7) == 0)
    answer.assign(std::strtoul(path + 7, nullptr, 10), 'x');
  finish(request, answer, "application/octet-stream", false);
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

// The message handler with reply: "kind size" answered through the message's reply.
gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  unsigned size = 0;
  char kind[16] = {};
  std::sscanf(text, "%15s %u", kind, &size);
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* answer = std::strcmp(kind, "large") == 0
                         ? jsc_value_new_string(context, std::string(size, 'x').c_str())
                         : jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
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
    if (path === 'matched') {
      const headers = {'Content-Type': 'application/json', 'Webhost-Callback': '' + next++,
                       'Webhost-Error': '' + next++, 'Webhost-Invoke-Key': 'bench-key'};
      return fetch('echo://localhost/matched/plugin%3Aimage%7Cnew',
                   {method: 'POST', body: JSON.stringify({kind, size}), headers})
        .then((r) => r.headers.get('Webhost-Response') === 'ok' &&
                     r.headers.get('Content-Type') === 'application/json' ? r.json() : r.arrayBuffer())
        .then((v) => v === null ? 0 : v.byteLength);
    }
    if (path === 'message with reply') {
      return window.webkit.messageHandlers.echoReply.postMessage(kind + ' ' + size)
        .then((v) => v === null ? 0 : v.length);
    }
    return new Promise((resolve) => {
      const id = next++;
      pending.set(id, (v) => resolve(v === null ? 0 : v.length));
      window.webkit.messageHandlers.echo.postMessage(id + ' ' + kind + ' ' + size);
    });
  };
)";

struct Program {
  WebKitWebView* view = nullptr;
  std::string script;
};

// Runs `body` in the page and returns its value as JSON ("" if it threw).
std::string run_page(WebKitWebView* view, const std::string& body) {
  struct Wait {
    bool done = false;
    std::string json;
  } wait;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* wait = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          wait->json = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          std::fprintf(stderr, "page script failed: %s\n", error->message);
          g_error_free(error);
        }
        wait->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  return wait.json;
}

void load_and_wait(WebKitWebView* view, const std::string& uri, const char* base = nullptr) {
  bool finished = false;
  gulong handler = g_signal_connect(view, "load-changed",
                                    G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer f) {
                                      if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(f) = true;
                                    }),
                                    &finished);
  if (base)
    webkit_web_view_load_html(view, uri.c_str(), base);
  else
    webkit_web_view_load_uri(view, uri.c_str());
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(view, handler);
}

std::string bench_call(const std::string& script, const char* paths, const std::string& mode,
                       int count = 0) {
  return std::string(kBenchDriver) + "return await (" + script + ")(call, " + paths + ", '" + mode +
         "', " + std::to_string(count) + ");";
}

// The page's origin is not the echo scheme's, as a page's is not the bridge scheme's: the
// calls are cross-origin POSTs in both programs.
constexpr const char* kBenchPage = "<!doctype html><title>bench</title>";
constexpr const char* kBenchOrigin = "http://localhost/";

int bridge(WebKitWebView* view, const std::string& script, const std::string& mode) {
  load_and_wait(view, kBenchPage, kBenchOrigin);
  std::string figures = run_page(
      view, bench_call(script, "['scheme', 'matched', 'message', 'message with reply']", mode));
  if (figures.empty()) return 1;
  if (mode == "goals") {
    // The same stalls as ours where the engine's side can show them.
    bench::StallMeter large;
    run_page(view, std::string(kBenchDriver) +
                       "for (let i = 0; i < 8; ++i) await call('matched', 'large', 16 << 20);"
                       "return true;");
    const double large_ms = large.worst_ms();
    figures.pop_back();  // the closing brace
    figures += ",\"UI stall, 16 MiB answers (ms)\":" + std::to_string(large_ms);
    // Our scheme burst is held to the matched request's, our message burst to the handler's.
    const struct {
      const char *call, *figure;
    } bursts[] = {{"matched", "scheme"}, {"message", "message"}};
    for (const auto& burst : bursts) {
      bench::StallMeter meter;
      run_page(view, std::string(kBenchDriver) +
                         "const calls = [];"
                         "for (let i = 0; i < 10000; ++i) calls.push(call('" +
                         burst.call + "', 'tiny', 0)); await Promise.all(calls); return true;");
      figures += std::string(",\"UI stall, ") + burst.figure +
                 " burst of 10,000 calls (ms)\":" + std::to_string(meter.worst_ms());
    }
    figures += "}";
  }
  std::printf("%s\n", figures.c_str());
  return 0;
}

int long_session(WebKitWebView* view, const std::string& script, const std::string& base) {
  load_and_wait(view, base);
  bench::memory_point("navigations 0");
  for (int n = 1; n <= bench::kNavigations; ++n) {
    load_and_wait(view, bench::heavy_page(base, n));
    if (n % bench::kNavigationsPerPoint == 0)
      bench::memory_point("navigations " + std::to_string(n));
  }
  load_and_wait(view, kBenchPage, kBenchOrigin);
  bench::memory_point("calls 0");
  for (int n = bench::kCallsPerPoint; n <= bench::kCalls; n += bench::kCallsPerPoint) {
    if (run_page(view, bench_call(script, "['matched']", "calls", bench::kCallsPerPoint)).empty())
      return 1;
    bench::memory_point("calls " + std::to_string(n));
  }
  return 0;
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool bridge_mode = argc >= 4 && std::strcmp(argv[1], "--bridge") == 0;
  const bool long_mode = argc >= 4 && std::strcmp(argv[1], "--long-session") == 0;
  if (argc < 2 || (argv[1][0] == '-' && !bridge_mode && !long_mode)) {
    std::fprintf(stderr,
                 "usage: bare_webkit URL | --bridge FILE goals|sweep | --long-session FILE URL\n");
    return 2;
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
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echoReply",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echoReply",
                   G_CALLBACK(on_message_with_reply), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (bridge_mode) return bridge(WEBKIT_WEB_VIEW(view), read_file(argv[2]), argv[3]);
  if (long_mode) return long_session(WEBKIT_WEB_VIEW(view), read_file(argv[2]), argv[3]);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
