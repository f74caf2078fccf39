#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "access/command_authority.hpp"
#include "bridge/answers.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/script_pacer.hpp"
#include "bridge/transport.hpp"
#include "support/lifetime.hpp"
#include "webview/webview_gtk.hpp"

namespace kestrova {

// The native side of the page bridge: the ipc scheme, the script message handler, the
// decision and the parked answers. Lives on the main thread; answers may come from any thread.
class BridgeHost {
 public:
  using FindWebView = std::function<WebKitWebView*(const std::string& label)>;
  using WindowLabelOf = std::function<std::string(const std::string& webview_label)>;

  // The settings and the authority are the run's, and outlive the bridge.
  BridgeHost(const AppSettings& settings, const CommandAuthority& authority, std::string invoke_key,
             std::string forwarder_event, FindWebView find_webview, WindowLabelOf window_label_of);

  ModuleRegistry& modules() { return modules_; }
  ParkedAnswerStore& parked_answers() { return parked_; }
  const std::string& invoke_key() const { return invoke_key_; }
  // How many OPTIONS requests the scheme has answered since start (main thread).
  std::size_t preflights_answered() const { return preflights_answered_; }

  // What a new web view gets from the bridge.
  BridgeAttachment attachment(const WindowSettings& settings);

  // A new document replaced the web view's page: answers parked for the old one are dropped.
  void on_document_committed(const std::string& webview_label);
  // The web view is gone: so are its parked answers.
  void on_webview_closed(const std::string& webview_label);

  // The script outlet of a web view's current document, for answers and page channels; absent
  // when no such web view exists.
  std::shared_ptr<ScriptOutlet> outlet_for(const std::string& webview_label);

 private:
  void on_scheme_request(WebKitURISchemeRequest* request);
  void on_script_message(WebKitWebView* view, std::string_view text);
  // The web view a call came from, if it is still one of the shell's: the one look at it that
  // each transport makes where a call enters; what follows is made from what it gave.
  std::optional<WebViewIdentity> identify(WebKitWebView* view);
  CallerIdentity caller_of(const WebViewIdentity& identity);
  std::shared_ptr<ScriptOutlet> outlet_for(const WebViewIdentity& identity);
  DispatchContext dispatch_context();
  // The web view's script pacer (one per label, made on first use).
  std::shared_ptr<ScriptPacer> pacer_for(const std::string& webview_label);

  const AppSettings& settings_;
  const CommandAuthority& authority_;
  std::string invoke_key_;
  std::string forwarder_event_;
  FindWebView find_webview_;
  WindowLabelOf window_label_of_;
  ModuleRegistry modules_;
  ParkedAnswerStore parked_;
  std::size_t preflights_answered_ = 0;
  std::map<std::string, std::shared_ptr<ScriptPacer>> pacers_;  // main thread only
  // Wrong-key lines: any page can cause them, so only a few a second reach standard error.
  static constexpr std::size_t kRefusedLinesPerSecond = 5;
  LineThrottle refused_lines_;
  // Outlets outlive nothing: work they posted checks this first.
  Lifetime lifetime_;
};

}  // namespace kestrova
