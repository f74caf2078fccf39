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
#include "webview/web_context_gtk.hpp"

namespace kestrova {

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
