#include "webview/window_keys_gtk.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "glib/boxed.hpp"
#include "glib/gobject_ptr.hpp"
#include "glib/main_thread.hpp"
#include "glib/signal.hpp"
#include "support/small_file.hpp"
#include "webview/find_bar_gtk.hpp"
#include "webview/window_keys.hpp"

namespace kestrova {

namespace {

class WindowKeys {
 public:
  WindowKeys(GtkWindow* window, WebKitWebView* view, std::string file, std::string home)
      : window_(window), view_(view), file_(std::move(file)), home_(std::move(home)) {
    webkit_web_view_set_zoom_level(view_, read_level());
    keys_ = connect<&WindowKeys::on_key>(window, "key-press-event", this);
    scroll_ = connect<&WindowKeys::on_scroll>(view, "scroll-event", this);
    // A web view the page closed leaves its window: the keys go with the web view.
    destroyed_ = connect<&WindowKeys::destroy_signal>(view, "destroy", this);
  }

 private:
  void destroy_signal(GtkWidget*) { keys_.disconnect(); }

  gboolean on_key(GtkWidget*, GdkEventKey* event) {
    const auto action =
        window_key_action(event->keyval, event->state & GDK_CONTROL_MASK,
                          event->state & GDK_SHIFT_MASK, event->state & GDK_MOD1_MASK);
    if (!action) return FALSE;  // the page's
    switch (*action) {
      case WindowKeyAction::stop: {
        // Escape closes the find bar first. Then it is the page's (closing its own dialogs)
        // unless a load is to be stopped or the full screen F11 asked for is to be left.
        if (close_find_bar(view_)) break;
        const bool loading = webkit_web_view_is_loading(view_);
        const bool leave = full_screen_;
        if (!loading && !leave) return FALSE;
        if (loading) webkit_web_view_stop_loading(view_);
        if (leave) {
          full_screen_ = false;
          gtk_window_unfullscreen(window_);
        }
        break;
      }
      case WindowKeyAction::back:
        // A page of history that was the answer to a form asks first, as any navigation does.
        if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
        break;
      case WindowKeyAction::forward:
        if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
        break;
      case WindowKeyAction::home:
        if (!home_.empty()) webkit_web_view_load_uri(view_, home_.c_str());
        break;
      case WindowKeyAction::close:
        // As the title bar's button: the window hears a delete event, so every rule about
        // closing (a page's veto, running downloads) applies.
        gtk_window_close(window_);
        break;
      case WindowKeyAction::find:
        open_find_bar(view_);
        break;
      case WindowKeyAction::find_next:
      case WindowKeyAction::find_previous:
        // Ctrl+G is the page's while there is nothing to find.
        if (!find_again(view_, *action == WindowKeyAction::find_previous)) return FALSE;
        break;
      case WindowKeyAction::fullscreen:
        full_screen_ = !full_screen_;
        if (full_screen_)
          gtk_window_fullscreen(window_);
        else
          gtk_window_unfullscreen(window_);
        break;
      case WindowKeyAction::reload:
        webkit_web_view_reload(view_);
        break;
      case WindowKeyAction::reload_bypassing_cache:
        webkit_web_view_reload_bypass_cache(view_);
        break;
      case WindowKeyAction::zoom_in:
        set_level(zoom_step_in(webkit_web_view_get_zoom_level(view_)));
        break;
      case WindowKeyAction::zoom_out:
        set_level(zoom_step_out(webkit_web_view_get_zoom_level(view_)));
        break;
      case WindowKeyAction::zoom_reset:
        set_level(1.0);
        break;
      case WindowKeyAction::print: {
        auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_));
        webkit_print_operation_run_dialog(operation.get(), window_);
        break;
      }
    }
    return TRUE;
  }

  // Ctrl with the wheel zooms; a touchpad's small steps add up to one level per notch.
  gboolean on_scroll(GtkWidget*, GdkEventScroll* event) {
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    double steps = 0;
    if (event->direction == GDK_SCROLL_UP) steps = -1;
    if (event->direction == GDK_SCROLL_DOWN) steps = 1;
    if (event->direction == GDK_SCROLL_SMOOTH) {
      scrolled_ += event->delta_y;
      steps = std::trunc(scrolled_);
      scrolled_ -= steps;
    }
    for (; steps < 0; ++steps) set_level(zoom_step_in(webkit_web_view_get_zoom_level(view_)));
    for (; steps > 0; --steps) set_level(zoom_step_out(webkit_web_view_get_zoom_level(view_)));
    return TRUE;  // the page does not scroll under a zoom
  }

  double read_level() const { return load_window_preferences(file_).zoom; }

  void set_level(double level) {
    webkit_web_view_set_zoom_level(view_, level);
    update_window_preferences(file_, [level](WindowPreferences& p) { p.zoom = level; });
  }

  GtkWindow* window_;
  WebKitWebView* view_;
  std::string file_;
  std::string home_;          // the store's address, where Alt+Home goes
  bool full_screen_ = false;  // asked for with F11 (a page's own full screen is WebKit's)
  double scrolled_ = 0;
  SignalConnection keys_, scroll_, destroyed_;
};

}  // namespace

void attach_window_keys(GtkWindow* window, WebKitWebView* view, std::string preferences_file,
                        std::string home_uri) {
  attach_boxed(
      view, "kestrova-window-keys",
      std::make_unique<WindowKeys>(window, view, std::move(preferences_file), std::move(home_uri)));
}

namespace {
// The file holds a few lines; anything larger is not ours.
constexpr std::size_t kMaxPreferencesFile = 64 * 1024;
}  // namespace

// Anything but a small regular file in the preferences' place (a FIFO, a folder, a link, a
// huge file) is passed over with one line: the window starts as configured.
WindowPreferences load_window_preferences(const std::string& file) {
  auto text = read_small_regular_file(file, kMaxPreferencesFile);
  if (!text) {
    std::fprintf(stderr, "kestrova: preferences not read: %s\n", text.error().message.c_str());
    return {};
  }
  return *text ? read_window_preferences(**text) : WindowPreferences{};
}

void update_window_preferences(const std::string& file,
                               const std::function<void(WindowPreferences&)>& change) {
  WindowPreferences preferences = load_window_preferences(file);
  change(preferences);
  GCharPtr folder(g_path_get_dirname(file.c_str()));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
    std::fprintf(stderr, "kestrova: preferences not saved: %s cannot be made: %s\n", folder.get(),
                 g_strerror(errno));
    return;
  }
  const std::string text = write_window_preferences(preferences);
  GErrorSlot error;
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.slot()))
    std::fprintf(stderr, "kestrova: preferences not saved: %s\n", error.take()->message);
}

std::string preferences_file_for(const std::string& identifier) {
  GCharPtr path(
      g_build_filename(g_get_user_config_dir(), identifier.c_str(), "preferences.ini", nullptr));
  return path.get();
}

}  // namespace kestrova
