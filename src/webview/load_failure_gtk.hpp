#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "glib/gobject_ptr.hpp"
#include "webview/load_failure.hpp"

namespace kestrova {

// Watches a web view's main-frame loads. A load that fails for a network reason shows the
// program's failure page in place of the failed address (no history entry of its own), and
// once the page shows, the load is tried again: at once when the network comes back, and
// otherwise after the schedule's wait. One timer at most, none while nothing failed.
class LoadFailureWatch {
 public:
  // `store_url`: a failed address of another site is named by its host, not the store's name.
  LoadFailureWatch(WebKitWebView* view, std::string store_name, std::string store_url);
  ~LoadFailureWatch();
  LoadFailureWatch(const LoadFailureWatch&) = delete;
  LoadFailureWatch& operator=(const LoadFailureWatch&) = delete;

  // Whether a retry made by the program is waiting (on its timer or for the network).
  bool retry_pending() const { return timer_ != 0; }
  // What the network monitor reports.
  void on_network_changed(bool available);
  // The page's web process died once too often: the program's own page says so in place of
  // the address, and nothing is tried again by itself.
  void show_crash_page(const char* uri, std::string_view why);

 private:
  gboolean load_failed_signal(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error);
  void load_changed_signal(WebKitWebView*, WebKitLoadEvent event);
  gboolean decide_policy_signal(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type);
  void destroy_signal(GtkWidget*);
  void network_changed_signal(GNetworkMonitor*, gboolean available);
  bool on_load_failed(const char* failing_uri, const GError* error);
  void on_load_changed(WebKitLoadEvent event);
  void on_navigation(const char* uri, const char* method);
  void arm_timer();
  void stop_timer();
  void retry_now();
  bool shows_failed_address() const;

  WebKitWebView* view_;  // the watch lives no longer than its web view
  std::string store_name_, store_url_;
  RetrySchedule schedule_;
  guint timer_ = 0;
  std::string failed_uri_;  // the address shown as failed; empty while none is
  bool retry_allowed_ = false;
  // The loads the watch starts itself, told apart from the user's. The failure page is
  // asked for while the failed load still ends (its own "finished" comes after), so the page's
  // load is followed from its start through its commit.
  enum class Expect {
    nothing,
    page_asked,
    page_loading,
    page_committed,
    own_retry
  } expect_ = Expect::nothing;
  std::string last_navigation_uri_, last_navigation_method_;
  SignalConnection failed_, changed_, policy_, network_, destroyed_;
};

}  // namespace kestrova
