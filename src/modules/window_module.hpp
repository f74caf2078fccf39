#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/answering_module.hpp"

namespace kestrova {

// What the window and web view modules need to know of the shell's windows.
struct WindowDirectory {
  std::function<std::vector<std::string>()> window_labels;
  std::function<GtkWindow*(const std::string& label)> window;
  // Every web view, with the label of the window that holds it.
  std::function<std::vector<std::pair<std::string, std::string>>()> webviews;
  std::function<GtkWidget*(const std::string& label)> webview;
  // Whether the window was asked to stay above others.
  std::function<bool(const std::string& label)> always_on_top;
};

// Queries of the program's windows, and the drag region's maximise toggle. Runs on the main
// thread, where GTK is.
class WindowModule : public AnsweringModule {
 public:
  explicit WindowModule(WindowDirectory windows);

 private:
  BridgeResponse answer(ModuleCall& call) override;
  WindowDirectory windows_;
};

// The web views: which exist, where they sit in their windows, and the inspector.
class WebViewModule : public AnsweringModule {
 public:
  explicit WebViewModule(WindowDirectory windows)
      : AnsweringModule(
            {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}),
        windows_(std::move(windows)) {}

 private:
  BridgeResponse answer(ModuleCall& call) override;
  WindowDirectory windows_;
};

}  // namespace kestrova
