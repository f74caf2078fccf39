#include "webview/load_failure_gtk.hpp"

#include <gio/gio.h>

#include "glib/main_thread.hpp"
#include "glib/signal.hpp"
#include "webview/navigation.hpp"

namespace kestrova {

LoadFailureWatch::LoadFailureWatch(WebKitWebView* view, std::string store_name,
                                   std::string store_url)
    : view_(view), store_name_(std::move(store_name)), store_url_(std::move(store_url)) {
  failed_ = connect<&LoadFailureWatch::load_failed_signal>(view, "load-failed", this);
  changed_ = connect<&LoadFailureWatch::load_changed_signal>(view, "load-changed", this);
  // WebKit decides every navigation itself; the watch only notes how the last one asks, so
  // that a failed form submission is never sent again by the program.
  policy_ = connect<&LoadFailureWatch::decide_policy_signal>(view, "decide-policy", this);
  // A window that closes takes its retries with it.
  destroyed_ = connect<&LoadFailureWatch::destroy_signal>(view, "destroy", this);
  network_ = connect<&LoadFailureWatch::network_changed_signal>(g_network_monitor_get_default(),
                                                                "network-changed", this);
}

gboolean LoadFailureWatch::load_failed_signal(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                                              GError* error) {
  return on_load_failed(uri, error);
}

void LoadFailureWatch::load_changed_signal(WebKitWebView*, WebKitLoadEvent event) {
  on_load_changed(event);
}

gboolean LoadFailureWatch::decide_policy_signal(WebKitWebView*, WebKitPolicyDecision* decision,
                                                WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  on_navigation(webkit_uri_request_get_uri(request), webkit_uri_request_get_http_method(request));
  return FALSE;
}

void LoadFailureWatch::destroy_signal(GtkWidget*) {
  stop_timer();
  failed_uri_.clear();
}

void LoadFailureWatch::network_changed_signal(GNetworkMonitor*, gboolean available) {
  on_network_changed(available);
}

LoadFailureWatch::~LoadFailureWatch() {
  stop_timer();
}

void LoadFailureWatch::on_navigation(const char* uri, const char* method) {
  last_navigation_uri_ = uri ? uri : "";
  last_navigation_method_ = method ? method : "GET";
}

bool LoadFailureWatch::on_load_failed(const char* failing_uri, const GError* error) {
  if (!error || !failing_uri) return false;
  const bool network_available =
      g_network_monitor_get_network_available(g_network_monitor_get_default());
  auto kind = classify_load_failure(LoadError{g_quark_to_string(error->domain), error->code,
                                              error->message ? error->message : ""},
                                    network_available);
  if (!kind) return false;  // WebKit's own
  stop_timer();
  const std::string method =
      last_navigation_uri_ == failing_uri ? last_navigation_method_ : std::string("GET");
  retry_allowed_ = retries_by_itself(*kind, method);
  failed_uri_ = failing_uri;
  const auto site = off_site_host(failing_uri, store_url_);
  const std::string page =
      failure_page_html(store_name_, *kind, error->message ? error->message : "", method,
                        site ? std::optional<std::string_view>(*site) : std::nullopt);
  expect_ = Expect::page_asked;
  webkit_web_view_load_alternate_html(view_, page.c_str(), failing_uri, failing_uri);
  return true;
}

void LoadFailureWatch::show_crash_page(const char* uri, std::string_view why) {
  if (!uri || !*uri) return;
  stop_timer();
  retry_allowed_ = false;
  failed_uri_ = uri;
  const std::string page =
      failure_page_html(store_name_, LoadFailureKind::page_crashed, why, "GET");
  expect_ = Expect::page_asked;
  webkit_web_view_load_alternate_html(view_, page.c_str(), uri, uri);
}

void LoadFailureWatch::on_load_changed(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      if (expect_ == Expect::page_asked) {
        expect_ = Expect::page_loading;
      } else if (expect_ == Expect::own_retry) {
        expect_ = Expect::nothing;
      } else {
        // A load the user started (Retry, reload, another address): the waits start over.
        expect_ = Expect::nothing;
        if (!failed_uri_.empty()) {
          schedule_.reset();
          stop_timer();
        }
      }
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (expect_ == Expect::page_loading && shows_failed_address()) {
        // The retries wait for the page: a reload before it commits would reload the document
        // shown before it (a blank one at start), and the failed address would be lost.
        expect_ = Expect::page_committed;
        if (retry_allowed_) arm_timer();
      } else if (expect_ == Expect::nothing || expect_ == Expect::page_loading) {
        // A document of the user's (a load started while the page was on its way, the page's
        // own load then given up): nothing is failed any more.
        expect_ = Expect::nothing;
        failed_uri_.clear();
        schedule_.reset();
        stop_timer();
      }
      break;
    case WEBKIT_LOAD_FINISHED:
      if (expect_ == Expect::page_committed) expect_ = Expect::nothing;
      break;
    default:
      break;
  }
}

void LoadFailureWatch::on_network_changed(bool available) {
  if (available && retry_pending()) retry_now();
}

void LoadFailureWatch::arm_timer() {
  stop_timer();
  timer_ = g_timeout_add_seconds(
      static_cast<guint>(schedule_.next().count()),
      +[](gpointer self) -> gboolean {
        auto* watch = static_cast<LoadFailureWatch*>(self);
        watch->timer_ = 0;
        guard_callback([&] { watch->retry_now(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void LoadFailureWatch::stop_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

bool LoadFailureWatch::shows_failed_address() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && failed_uri_ == uri;
}

void LoadFailureWatch::retry_now() {
  stop_timer();
  // The user went elsewhere meanwhile: the failed address is no longer theirs to retry.
  if (failed_uri_.empty() || !shows_failed_address()) return;
  expect_ = Expect::own_retry;
  webkit_web_view_reload(view_);
}

}  // namespace kestrova
