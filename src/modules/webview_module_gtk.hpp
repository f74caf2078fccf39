#pragma once

#include "modules/answering_module.hpp"
#include "modules/window_module_gtk.hpp"

namespace kestrova {

// The web views: which exist, where they sit in their windows, and the inspector.
class WebViewModule : public AnsweringModule<WebViewModule> {
 public:
  explicit WebViewModule(WindowDirectory windows) : windows_(std::move(windows)) {}
  static const Table& commands();

 private:
  WindowDirectory windows_;
};

}  // namespace kestrova
