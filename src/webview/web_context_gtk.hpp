#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "glib/gobject_ptr.hpp"
#include "settings/app_settings.hpp"
#include "settings/asset_table.hpp"
#include "support/worker_pool.hpp"
#include "webview/downloads_gtk.hpp"
#include "webview/sandbox.hpp"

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
    // Made by the first web view of the context, which knows how its windows show progress.
    std::unique_ptr<DownloadWatch> downloads;
    // Why the data folder cannot keep what is saved in it (checked once, at its first use).
    std::optional<std::string> storage_problem;
  };

  explicit WebContextStore(SandboxProbe sandbox_probe = {})
      : sandbox_probe_(std::move(sandbox_probe)) {}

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
  SandboxProbe sandbox_probe_;
  std::optional<bool> sandbox_usable_;
};

// What the app-content scheme of a context serves, and to which origin. The first web view
// that registers it on a context decides; later ones share it.
struct AppContentSource {
  const AssetTable& page_content;
  const SecuritySettings& security;
  std::string window_origin;
  SubmitWork submit_work;
};
void register_app_content_scheme(WebContextStore::Entry& entry, AppContentSource source);

// Finishes a request of one of our URL schemes with an answer made of plain data: status (the
// standard reason phrase), headers in order, body. The body is handed over, not copied: WebKit
// reads it straight from the vector, which answers of many megabytes notice.
void finish_scheme_request(WebKitURISchemeRequest* request, std::uint16_t status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::vector<std::uint8_t> body);

}  // namespace kestrova
