/*
 * Wraps a web view in a GTK overlay and draws a progress bar across its top edge, fed by the
 * view's load signals and by download calls from outside. Every event first updates the
 * ProgressState and then calls show(), which reads the state's view and hides the bar, sets a
 * fraction, or pulses it on a repeating timer. A one-shot timer started at WEBKIT_LOAD_STARTED
 * marks the load as slow after kSlowLoadMilliseconds. The destroy signal and the destructor both
 * remove both timers, so neither can fire on a view that is gone.
 */
#include "webview/progress_gtk.hpp"

#include "glib/main_thread.hpp"
#include "glib/signal.hpp"

namespace kestrova {

ProgressBar::ProgressBar(GtkBox* box, WebKitWebView* view) : view_(view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_box_pack_start(box, overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  bar_ = GObjectPtr<GtkWidget>::ref(gtk_progress_bar_new());
  // GNOME's look for a bar drawn over content.
  gtk_style_context_add_class(gtk_widget_get_style_context(bar_.get()), "osd");
  gtk_widget_set_halign(bar_.get(), GTK_ALIGN_FILL);
  gtk_widget_set_valign(bar_.get(), GTK_ALIGN_START);
  // Keeps a gtk_widget_show_all on the window from revealing the bar, so only show() decides when
  // it is seen.
  gtk_widget_set_no_show_all(bar_.get(), TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar_.get());
  // The bar never takes a click meant for the page under it.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), bar_.get(), TRUE);
  gtk_widget_show(overlay);

  changed_ = connect<&ProgressBar::load_changed_signal>(view, "load-changed", this);
  progress_ = connect<&ProgressBar::progress_signal>(view, "notify::estimated-load-progress", this);
  destroyed_ = connect<&ProgressBar::destroy_signal>(view, "destroy", this);
}

void ProgressBar::load_changed_signal(WebKitWebView*, WebKitLoadEvent event) {
  on_load_changed(event);
}

void ProgressBar::progress_signal(WebKitWebView* view, GParamSpec*) {
  state_.load_progress(webkit_web_view_get_estimated_load_progress(view));
  show();
}

void ProgressBar::destroy_signal(GtkWidget*) {
  stop_timer();
  stop_pulsing();
}

ProgressBar::~ProgressBar() {
  stop_timer();
  stop_pulsing();
}

void ProgressBar::on_load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) {
    state_.load_started();
    // A second LOAD_STARTED restarts the count instead of overwriting the ID of a timer that is
    // still pending.
    stop_timer();
    slow_timer_ = g_timeout_add(
        kSlowLoadMilliseconds,
        +[](gpointer self) -> gboolean {
          auto* bar = static_cast<ProgressBar*>(self);
          // Cleared before the work because returning G_SOURCE_REMOVE ends the source, and a later
          // stop_timer must not remove an ID that no longer exists.
          bar->slow_timer_ = 0;
          guard_callback([&] {
            bar->state_.load_became_slow();
            bar->show();
          });
          return G_SOURCE_REMOVE;
        },
        this);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A load that ends within the half second never becomes slow.
    stop_timer();
    state_.load_ended();
  }
  // Runs for every event, including redirects and commits, so the bar follows the state at once.
  show();
}

void ProgressBar::download_progress(std::uint64_t id, std::uint64_t received,
                                    std::uint64_t expected) {
  state_.download_progress(id, received, expected);
  show();
}

void ProgressBar::download_ended(std::uint64_t id) {
  state_.download_ended(id);
  show();
}

void ProgressBar::stop_timer() {
  if (slow_timer_) g_source_remove(slow_timer_);
  slow_timer_ = 0;
}

void ProgressBar::stop_pulsing() {
  if (pulse_timer_) g_source_remove(pulse_timer_);
  pulse_timer_ = 0;
}

void ProgressBar::show() {
  const ProgressState::View view = state_.view();
  if (!view.visible) {
    stop_pulsing();
    gtk_widget_hide(bar_.get());
    return;
  }
  if (view.fraction) {
    stop_pulsing();
    gtk_progress_bar_set_fraction(widget(), *view.fraction);
  } else {
    // Without a known size the bar keeps moving, data or not, so it never looks stuck.
    gtk_progress_bar_pulse(widget());
    // show() runs on every progress notification, so without this check each call would add
    // another repeating source.
    if (!pulse_timer_)
      pulse_timer_ = g_timeout_add(
          kPulseMilliseconds,
          +[](gpointer self) -> gboolean {
            gtk_progress_bar_pulse(static_cast<ProgressBar*>(self)->widget());
            return G_SOURCE_CONTINUE;
          },
          this);
  }
  gtk_widget_show(bar_.get());
}

}  // namespace kestrova
