#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/arguments.hpp"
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
class WindowModule : public AnsweringModule<WindowModule> {
 public:
  explicit WindowModule(WindowDirectory windows) : windows_(std::move(windows)) {}
  static const Table& commands();

  // The window a command is about ("label", else the caller's), as GTK knows it.
  struct Target {
    std::string label;
    GtkWindow* window;
    GtkWidget* widget;
    GdkWindow* native;  // absent until the window is realised
    GdkDisplay* display;
    int scale;
  };

 private:
  using TargetBody = std::function<BridgeResponse(WindowModule&, Target&, Arguments&)>;
  // A command about one window: "label" names it, else the caller's window.
  static Handler about(TargetBody body);
  // A yes-or-no question about one window.
  static Handler flag(bool (*question)(GtkWindow*));

  WindowDirectory windows_;
};

}  // namespace kestrova
