#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kestrova {

// Who called: the web view's label, the label of the window holding it, and which of the web
// view's documents made the call (its commit generation), resolved once where the call enters.
struct CallerIdentity {
  std::string webview_label;
  std::function<std::string()> read_window_label;
  std::uint64_t document_generation = 0;
};

}  // namespace kestrova
