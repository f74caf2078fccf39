#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>

#include "glib/gobject_ptr.hpp"
#include "webview/downloads.hpp"

namespace kestrova {

// A thin progress bar over the web view's top edge, drawn in an overlay so that the web view
// keeps its size. It shows a main-frame load that has run longer than half a second, and the
// web view's running downloads.
class ProgressBar {
 public:
  // Puts `view` into an overlay packed into `box`, with the bar over it.
  ProgressBar(GtkBox* box, WebKitWebView* view);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void download_progress(std::uint64_t id, std::uint64_t received, std::uint64_t expected);
  void download_ended(std::uint64_t id);

  GtkProgressBar* widget() const { return GTK_PROGRESS_BAR(bar_.get()); }

 private:
  void load_changed_signal(WebKitWebView*, WebKitLoadEvent event);
  void progress_signal(WebKitWebView* view, GParamSpec*);
  void destroy_signal(GtkWidget*);
  void on_load_changed(WebKitLoadEvent event);
  void stop_timer();
  void show();
  void stop_pulsing();

  static constexpr guint kSlowLoadMilliseconds = 500;
  static constexpr guint kPulseMilliseconds = 100;

  WebKitWebView* view_;  // the bar lives no longer than its web view
  GObjectPtr<GtkWidget> bar_;
  ProgressState state_;
  guint slow_timer_ = 0;
  guint pulse_timer_ = 0;  // moves the bar while the size of what is awaited is unknown
  SignalConnection changed_, progress_, destroyed_;
};

}  // namespace kestrova
