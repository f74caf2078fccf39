#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "access/decision.hpp"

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
class WindowModule : public CommandModule {
 public:
  explicit WindowModule(WindowDirectory windows) : windows_(std::move(windows)) {}
  bool handle(ModuleCall& call) override;

 private:
  BridgeResponse run(ModuleCall& call);
  WindowDirectory windows_;
};

// The web views: which exist, where they sit in their windows, and the inspector.
class WebViewModule : public CommandModule {
 public:
  explicit WebViewModule(WindowDirectory windows) : windows_(std::move(windows)) {}
  bool handle(ModuleCall& call) override;

 private:
  BridgeResponse run(ModuleCall& call);
  WindowDirectory windows_;
};

}  // namespace kestrova
