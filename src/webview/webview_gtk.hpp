#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "glib/gobject_ptr.hpp"
#include "settings/app_settings.hpp"
#include "settings/asset_table.hpp"
#include "support/result.hpp"
#include "webview/downloads_gtk.hpp"
#include "webview/page_events.hpp"

namespace kestrova {

// Web views with the same data folder share one WebKit web context. Owned by the shell for
// the whole run.
class WebContextStore {
 public:
  struct AutomationTarget {
    const ProgramInfo* program;
    WebKitWebView* view;
  };
  struct Entry {
    GObjectPtr<WebKitWebContext> context;
    std::set<std::string> webview_labels;
    std::set<std::string> registered_schemes;
    std::unique_ptr<AutomationTarget> automation;  // present when automation is allowed
    std::unique_ptr<DownloadWatch> downloads;
    // Why the data folder cannot keep what is saved in it (checked once, at its first use).
    std::optional<std::string> storage_problem;
  };

  // Finds or creates the context for the folder (absent: WebKit's own default locations).
  Entry& context_for(const std::optional<std::string>& data_directory, const std::string& label,
                     const ProgramInfo& program, const std::string& identifier, bool automation);

  // The downloads running in every context, and stopping them all (their partial files go).
  std::size_t running_downloads() const;
  void stop_downloads();

 private:
  std::map<std::optional<std::string>, Entry> entries_;
  // Whether web processes can run in WebKit's sandbox here: found out once, before the first
  // context starts any.
  std::optional<bool> sandbox_usable_;
};

// What the web view reports to the shell, and where the shell's built-in modules could object.
struct WebViewCallbacks {
  std::function<void(ShellEvent)> on_event;  // drops
  // With the web view's document generation (it grows by one at every commit).
  std::function<void(WebKitLoadEvent, const std::string& label, std::uint64_t generation)>
      on_load_changed;
};

// What the page bridge adds to a web view when it is created.
struct BridgeAttachment {
  // Registers the bridge's scheme on a context (after the app-content scheme).
  std::function<void(WebContextStore::Entry&)> register_scheme;
  std::vector<std::string> startup_scripts;  // the page's own world, in order
  std::function<void(WebKitWebView*, std::string_view message)> on_script_message;
  // The script world that holds the message handler, and the forwarder script run there.
  std::string world_name;
  std::string forwarder_script;
};

// Hands work to a thread off the main one (the app-content scheme builds its answers there).
using SubmitWork = std::function<void(std::move_only_function<void()>)>;

struct WebViewRequest {
  const WindowSettings& settings;
  const std::string& identifier;
  const ProgramInfo& program;
  const AssetTable& page_content;
  const SecuritySettings& security;
  WebViewCallbacks callbacks;
  BridgeAttachment bridge;
  SubmitWork submit_work;
};

// Finishes a request of one of our URL schemes with an answer made of plain data: status (the
// standard reason phrase), headers in order, body. The body is handed over, not copied: WebKit
// reads it straight from the vector, which answers of many megabytes notice.
void finish_scheme_request(WebKitURISchemeRequest* request, std::uint16_t status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::vector<std::uint8_t> body);

// Who a web view is, read in one look where a call enters: the label it was created with, a
// number no other web view of the run shares (labels can be reused by a later web view), which
// document it holds (grows by one each time a new one commits) and that document's address
// (the last one committed).
struct WebViewIdentity {
  std::string label;
  std::uint64_t serial = 0;
  std::uint64_t generation = 0;
  std::string document_uri;
};
// Absent for a view we did not create.
std::optional<WebViewIdentity> webview_identity_of(WebKitWebView* view);
// Which document the web view holds.
std::uint64_t webview_generation_of(WebKitWebView* view);
// Whether the view is still the web view of that identity holding that document.
bool webview_holds(WebKitWebView* view, std::uint64_t serial, std::uint64_t generation);
// Whether the program is waiting to load a failed address again by itself.
bool webview_retry_pending(WebKitWebView* view);

// The bar over the web view that shows slow loads and downloads.
GtkProgressBar* webview_progress_bar(WebKitWebView* view);

// Prepares the data folder and context, creates the web view inside `content_box` with the
// program's WebKit settings and handlers, and starts loading the window's address.
Result<GtkWidget*> create_webview(WebContextStore& contexts, GtkBox* content_box,
                                  const WebViewRequest& request);

}  // namespace kestrova
