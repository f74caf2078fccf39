#include "bridge/bridge_gtk.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <iostream>

#include "glib/gobject_ptr.hpp"
#include "glib/main_thread.hpp"
#include "support/script_literal.hpp"
#include "support/url.hpp"

namespace kestrova {

namespace {

void finish_scheme(WebKitURISchemeRequest* request, SchemeResponse answer) {
  finish_scheme_request(request, answer.status, answer.headers, std::move(answer.body));
}

// Reads the request body, up to the ceiling. Only for calls that may run: WebKit's body
// reader crashes the whole program on Blob and FormData bodies, which any page can send, so
// a body is touched only once the call's origin and grant have passed (the program's own
// pages, whose sender never sends a Blob).
Result<RawBytes> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return RawBytes{};
  auto owned = GObjectPtr<GInputStream>::adopt(stream);
  return read_bounded_body([stream](std::span<std::uint8_t> into) -> std::ptrdiff_t {
    return g_input_stream_read(stream, into.data(), into.size(), nullptr, nullptr);
  });
}

}  // namespace

BridgeHost::BridgeHost(const AppSettings& settings, const CommandAuthority& authority,
                       std::string invoke_key, std::string forwarder_event,
                       FindWebView find_webview, WindowLabelOf window_label_of)
    : settings_(settings),
      authority_(authority),
      invoke_key_(std::move(invoke_key)),
      forwarder_event_(std::move(forwarder_event)),
      find_webview_(std::move(find_webview)),
      window_label_of_(std::move(window_label_of)),
      refused_lines_(std::cerr, "refused calls", kRefusedLinesPerSecond, [this] {
        // The sum of what was held back is written a second later, even if no call follows.
        post_to_main_after(std::chrono::seconds(1), [owner = lifetime_.witness(), this] {
          if (owner.alive()) refused_lines_.flush();
        });
      }) {}

BridgeAttachment BridgeHost::attachment(const WindowSettings& settings) {
  PageScriptSettings scripts{settings.label,
                             settings.label,
                             invoke_key_,
                             std::string(settings_.app.security.pattern_name()),
                             settings_.app.security.freeze_prototype,
                             settings.zoom_hotkeys_enabled,
                             forwarder_event_};
  BridgeAttachment attachment;
  attachment.startup_scripts = build_startup_scripts(scripts);
  attachment.world_name = std::string(kBridgeWorld);
  attachment.forwarder_script = build_forwarder_script(scripts);
  attachment.register_scheme = [this](WebContextStore::Entry& entry) {
    if (!entry.registered_schemes.insert("ipc").second) return;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(entry.context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_web_context_register_uri_scheme(
        entry.context.get(), "ipc",
        +[](WebKitURISchemeRequest* request, gpointer self) {
          guard_callback([&] { static_cast<BridgeHost*>(self)->on_scheme_request(request); });
        },
        this, nullptr);
  };
  attachment.on_script_message = [this](WebKitWebView* view, std::string_view text) {
    on_script_message(view, text);
  };
#ifdef KESTROVA_BENCH_WITHOUT_BRIDGE_SCRIPTS
  // The bench's build that measures what the bridge's scripts cost at start-up.
  attachment.startup_scripts.clear();
  attachment.on_script_message = nullptr;
#endif
  return attachment;
}

void BridgeHost::on_document_committed(const std::string& webview_label) {
  parked_.drop(webview_label);
}

void BridgeHost::on_webview_closed(const std::string& webview_label) {
  parked_.drop(webview_label);
  pacers_.erase(webview_label);
}

std::shared_ptr<ScriptPacer> BridgeHost::pacer_for(const std::string& webview_label) {
  auto& pacer = pacers_[webview_label];
  if (pacer) return pacer;
  auto send = [this, webview_label](std::string batch, std::function<void()> done) {
    WebKitWebView* view = find_webview_(webview_label);
    if (!view) return false;
    using Done = std::function<void()>;
    webkit_web_view_evaluate_javascript(
        view, batch.c_str(), static_cast<gssize>(batch.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          GErrorSlot error;  // a script that threw: the page's own business
          auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(source), result, error.slot()));
          guard_callback([&] { (*done)(); });
        },
        new Done(std::move(done)));
    return true;
  };
  pacer = ScriptPacer::create(std::move(send),
                              [](std::function<void()> work) { run_on_main(std::move(work)); });
  return pacer;
}

std::optional<WebViewIdentity> BridgeHost::identify(WebKitWebView* view) {
  if (!view) return std::nullopt;
  auto identity = webview_identity_of(view);
  if (!identity || find_webview_(identity->label) != view) return std::nullopt;
  return identity;
}

std::shared_ptr<ScriptOutlet> BridgeHost::outlet_for(const WebViewIdentity& identity) {
  // The outlet belongs to the document the web view held when the call came: an answer that
  // comes back after another document committed is not that document's to see.
  auto still_the_caller = [this, owner = lifetime_.witness(), label = identity.label,
                           serial = identity.serial,
                           generation = identity.generation]() -> WebKitWebView* {
    if (!owner.alive()) return nullptr;  // the bridge has gone: so has every web view
    WebKitWebView* target = find_webview_(label);
    return target && webview_holds(target, serial, generation) ? target : nullptr;
  };
  auto outlet = std::make_shared<ScriptOutlet>();
  // Scripts may come from any thread; they are evaluated on the main thread in the order
  // they were given, paced per web view. Parking runs on the main thread (message-path
  // answers hop there first).
  outlet->evaluate = [pacer = std::weak_ptr<ScriptPacer>(pacer_for(identity.label)),
                      still_the_caller](std::string script) {
    if (auto target = pacer.lock())
      target->push([still_the_caller] { return still_the_caller() != nullptr; }, std::move(script));
  };
  outlet->park = [this, still_the_caller,
                  label = identity.label](ParkedBody body) -> std::optional<std::uint32_t> {
    if (!still_the_caller()) return std::nullopt;
    return parked_.park(label, std::move(body));
  };
  return outlet;
}

std::shared_ptr<ScriptOutlet> BridgeHost::outlet_for(const std::string& webview_label) {
  WebKitWebView* view = find_webview_(webview_label);
  auto identity = view ? webview_identity_of(view) : std::nullopt;
  return identity ? outlet_for(*identity) : nullptr;
}

CallerIdentity BridgeHost::caller_of(const WebViewIdentity& identity) {
  return CallerIdentity{identity.label,
                        [this, label = identity.label] { return window_label_of_(label); },
                        identity.generation};
}

DispatchContext BridgeHost::dispatch_context() {
  return DispatchContext{{authority_, settings_.build, invoke_key_}, modules_, refused_lines_};
}

void BridgeHost::on_scheme_request(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (auto early = answer_non_post(method ? method : "GET")) {
    if (method && std::string_view(method) == "OPTIONS") ++preflights_answered_;
    return finish_scheme(request, std::move(*early));
  }
  const auto identity = identify(webkit_uri_scheme_request_get_web_view(request));
  if (!identity)
    return finish_scheme(request, scheme_failure("failed to acquire webview reference"));
  const CallerIdentity caller = caller_of(*identity);

  SchemeRequest plain;
  plain.method = "POST";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  plain.uri = uri ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<HeaderMap*>(out)->append(name, value);
        },
        &plain.headers);
  }
  auto head = parse_scheme_head(std::move(plain));
  if (!head) return finish_scheme(request, scheme_failure(head.error().message));
  // One decision, before the body: WebKit's body reader crashes the whole program on Blob and
  // FormData bodies, which any page can send, so a body is read only for a call that will run
  // a command that reads one (never the channel fetch, which any page may make).
  const DispatchContext dispatch = dispatch_context();
  RoutedCall routed = route_call(dispatch, caller, head->call);
  if (const auto* run = std::get_if<RunCall>(&routed); run && run->takes_body) {
    auto body = read_body(request);
    if (!body) return finish_scheme(request, scheme_failure(body.error().message));
    if (auto parsed = parse_scheme_body(*head, *body); !parsed)
      return finish_scheme(request, scheme_failure(parsed.error().message));
  }
  BridgeRequest call = std::move(head->call);

  // The answer comes back from any thread and finishes the request on the main thread; a
  // request whose call is dropped (wrong invoke key) is ended with an error then, so that
  // neither WebKit nor the page holds it for the rest of the page's life.
  // The request's last reference is always let go on the main thread.
  struct Pending {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::atomic<bool> answered = false;
    ~Pending() {
      run_on_main([request = std::move(request), answered = answered.load()] {
        if (answered) return;
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "dropped"));
        webkit_uri_scheme_request_finish_error(request.get(), error.get());
      });
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  Responder responder([pending](BridgeResponse response) mutable {
    pending->answered = true;
    // Answers made on the main thread finish at once; others hop there.
    run_on_main(
        [request = pending->request, answer = scheme_answer(std::move(response))]() mutable {
          finish_scheme(request.get(), std::move(answer));
        });
  });
  carry_out(dispatch, caller, std::move(routed), std::move(call), std::move(responder));
}

void BridgeHost::on_script_message(WebKitWebView* view, std::string_view text) {
  const auto identity = identify(view);
  if (!identity) return;  // the web view is gone
  auto console_error = [view](const std::string& message) {
    const std::string script = console_error_script(message);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  };
  // A message that could not be read, when its call is known, fails on its error callback.
  auto settle = [this, &identity](CallbackId error, const std::string& why) {
    outlet_for(*identity)->evaluate(run_callback_script(error, script_literal(why)));
  };
  const CallerIdentity caller = caller_of(*identity);
  // What the decision needs is read first; the payload is built only for a call that runs.
  auto message = read_posted_message_head(text);
  if (!message) {
    // A call whose ids and key could be read is settled; anything less readable (or with the
    // wrong key) only reaches the console.
    const auto& known = message.error().call;
    if (known && known->invoke_key == invoke_key_)
      return settle(known->error, message.error().message);
    return console_error(message.error().message);
  }
  // The page that posted is the document the web view holds, not one it is navigating to; an
  // address that is not a URL drops the message.
  auto page_url = parse_url(identity->document_uri);
  if (!page_url) return;
  BridgeRequest call;
  call.command = message->cmd;
  call.callback = message->callback;
  call.error = message->error;
  call.page_url = std::move(*page_url);
  call.headers = std::move(message->headers);
  call.invoke_key = std::move(message->invoke_key);
  const DispatchContext dispatch = dispatch_context();
  RoutedCall routed = route_call(dispatch, caller, call);
  if (std::holds_alternative<RunCall>(routed)) {
    if (auto payload = read_posted_payload(*message); !payload)
      return settle(call.error, payload.error().message);
    call.body = std::move(message->payload);
  }
  Responder inner = message_answer_sink(outlet_for(*identity), call.command, call.callback,
                                        call.error, !message->custom_protocol_ipc_blocked);
  // Answers are formatted and delivered on the main thread: at once when they are made there,
  // as most are, without a turn of the main loop.
  auto shared = std::make_shared<Responder>(std::move(inner));
  Responder responder([shared](BridgeResponse response) {
    run_on_main([shared, response = std::move(response)]() mutable {
      shared->respond(std::move(response));
    });
  });
  carry_out(dispatch, caller, std::move(routed), std::move(call), std::move(responder));
}

}  // namespace kestrova
