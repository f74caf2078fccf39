/*
 * Builds a web view's find bar on first request: a GtkSearchBar holding an entry, previous and
 * next buttons and a match-position label, packed into the web view's box just above it. Typing
 * starts a WebKit count and search; moves and WebKit's counted-matches and failed-to-find-text
 * signals update a FindPosition whose text fills the label. The free functions reach the bar
 * through a FindBarPlace that attach_find_bar stores on the view; before that, or before
 * open_find_bar has made the bar, they return false or null. Closing ends the highlight and gives
 * the page the focus back.
 */
#include "webview/find_bar_gtk.hpp"

#include <memory>
#include <string>

#include "glib/boxed.hpp"
#include "glib/gobject_ptr.hpp"
#include "glib/main_thread.hpp"
#include "glib/signal.hpp"
#include "webview/find_bar.hpp"

namespace kestrova {

namespace {

// Wrap-around is what FindPosition's circular next and previous assume.
constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Enough for any page a shopper reads; WebKit stops counting there.
constexpr guint kMostMatches = 1000;

class FindBar {
 public:
  FindBar(WebKitWebView* view, GtkBox* box)
      : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
    bar_ = gtk_search_bar_new();
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    entry_ = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);
    position_ = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(position_), "dim-label");
    GtkWidget* up = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
    GtkWidget* down = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(up, "Previous match");
    gtk_widget_set_tooltip_text(down, "Next match");
    gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), up, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), down, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), position_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(bar_), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);
    gtk_widget_show_all(row);
    // Hidden while closed, so that it takes no room (and no part in the window's show_all).
    gtk_widget_set_no_show_all(bar_, TRUE);
    // Right above the page, under any bar that speaks of the page.
    int page = -1, index = 0;
    // Finds the index of the child that is or holds the web view; the bar, packed last, is then
    // moved to that index, just before the page. Example: children infobar and view give index 1,
    // so the order becomes infobar, bar, view. With no such child, -1 leaves the bar at the end.
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* child = children; child; child = child->next, ++index)
      if (GTK_WIDGET(child->data) == GTK_WIDGET(view) ||
          gtk_widget_is_ancestor(GTK_WIDGET(view), GTK_WIDGET(child->data)))
        page = index;
    g_list_free(children);
    gtk_box_pack_start(box, bar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(box, bar_, page);

    connections_.push_back(
        connect<&FindBar::search_changed_signal>(entry_, "search-changed", this));
    connections_.push_back(connect<&FindBar::next_match_signal>(entry_, "next-match", this));
    connections_.push_back(
        connect<&FindBar::previous_match_signal>(entry_, "previous-match", this));
    connections_.push_back(connect<&FindBar::key_press_signal>(entry_, "key-press-event", this));
    connections_.push_back(connect<&FindBar::up_signal>(up, "clicked", this));
    connections_.push_back(connect<&FindBar::down_signal>(down, "clicked", this));
    connections_.push_back(
        connect<&FindBar::search_mode_signal>(bar_, "notify::search-mode-enabled", this));
    // counted-matches answers the count_matches call in search; failed-to-find-text is taken as
    // zero matches.
    connections_.push_back(connect<&FindBar::counted_signal>(finder_, "counted-matches", this));
    connections_.push_back(
        connect<&FindBar::not_found_signal>(finder_, "failed-to-find-text", this));
    // A new page closes the bar.
    connections_.push_back(connect<&FindBar::load_changed_signal>(view, "load-changed", this));
  }

  // Shown before search mode is set, as no_show_all keeps it hidden otherwise; the old text is
  // selected so that typing replaces it. Always true, as the bar is open afterwards.
  bool open() {
    gtk_widget_show(bar_);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
    gtk_widget_grab_focus(entry_);
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
    return true;
  }

  bool is_open() const { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_)); }

  // False when already closed, so the caller can tell the close did nothing; turning search mode
  // off runs closed through the notify signal.
  bool close() {
    if (!is_open()) return false;
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE);
    return true;
  }

  // Does nothing with an empty entry. The shown index is moved here, in step with WebKit's
  // wrap-around move, rather than taken from WebKit.
  void again(bool backwards) {
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) return;
    if (backwards) {
      webkit_find_controller_search_previous(finder_);
      position_state_.previous();
    } else {
      webkit_find_controller_search_next(finder_);
      position_state_.next();
    }
    show_position();
  }

  GtkEntry* entry() const { return GTK_ENTRY(entry_); }
  GtkLabel* position() const { return GTK_LABEL(position_); }

 private:
  void search_changed_signal(GtkSearchEntry*) { search(); }
  void next_match_signal(GtkSearchEntry*) { again(false); }
  void previous_match_signal(GtkSearchEntry*) { again(true); }
  // Enter goes on, Shift+Enter back.
  gboolean key_press_signal(GtkWidget*, GdkEventKey* event) {
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    if (!enter) return FALSE;
    again(event->state & GDK_SHIFT_MASK);
    return TRUE;
  }
  void up_signal(GtkButton*) { again(true); }
  void down_signal(GtkButton*) { again(false); }
  // Reacts to every way search mode turns off: the close button, close, or a committed load.
  void search_mode_signal(GObject* bar, GParamSpec*) {
    if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) closed();
  }
  void counted_signal(WebKitFindController*, guint count) { counted(count); }
  void not_found_signal(WebKitFindController*) { counted(0); }
  void load_changed_signal(WebKitWebView*, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_COMMITTED) close();
  }

  // The position is reset first, so the label stays blank until the count arrives. An empty text
  // ends WebKit's search and its highlight; otherwise the count and the search run with the same
  // options and limit.
  void search() {
    const std::string text = gtk_entry_get_text(GTK_ENTRY(entry_));
    position_state_.new_search();
    if (text.empty()) {
      webkit_find_controller_search_finish(finder_);
      show_position();
      return;
    }
    webkit_find_controller_count_matches(finder_, text.c_str(), kFindOptions, kMostMatches);
    webkit_find_controller_search(finder_, text.c_str(), kFindOptions, kMostMatches);
    show_position();
  }

  void counted(guint count) {
    position_state_.counted(count);
    show_position();
  }

  void closed() {
    // The highlight goes with the bar, and the page has the keys again.
    webkit_find_controller_search_finish(finder_);
    position_state_.new_search();
    show_position();
    // Hidden so that a closed bar takes no room, as before it was first opened.
    gtk_widget_hide(bar_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void show_position() { gtk_label_set_text(GTK_LABEL(position_), position_state_.text().c_str()); }

  WebKitWebView* view_;  // the bar lives no longer than its web view
  WebKitFindController* finder_;
  GtkWidget *bar_, *entry_, *position_;
  FindPosition position_state_;
  std::vector<SignalConnection> connections_;
};

// Where a web view's find bar goes, and the bar once it has been asked for: it is made then,
// not with the web view, because its widgets and icons took a noticeable part of the window's
// start-up.
struct FindBarPlace {
  GtkBox* box;  // holds the web view, so it outlives every call that can make the bar
  // Null until open_find_bar is first called.
  std::unique_ptr<FindBar> bar;
};

// Null when attach_find_bar was never called on the view.
FindBarPlace* place_of(WebKitWebView* view) {
  return static_cast<FindBarPlace*>(g_object_get_data(G_OBJECT(view), "kestrova-find-bar"));
}

FindBar* bar_of(WebKitWebView* view) {
  auto* place = place_of(view);
  return place ? place->bar.get() : nullptr;
}

}  // namespace

void attach_find_bar(WebKitWebView* view, GtkBox* content_box) {
  attach_boxed(view, "kestrova-find-bar",
               std::make_unique<FindBarPlace>(FindBarPlace{content_box, nullptr}));
}

// False without an attached place; otherwise makes the bar on the first call and opens it.
bool open_find_bar(WebKitWebView* view) {
  auto* place = place_of(view);
  if (!place) return false;
  if (!place->bar) place->bar = std::make_unique<FindBar>(view, place->box);
  return place->bar->open();
}

// False while no bar has been made or it is closed, so the caller can tell that nothing was done.
bool find_again(WebKitWebView* view, bool backwards) {
  auto* bar = bar_of(view);
  if (!bar || !bar->is_open()) return false;
  bar->again(backwards);
  return true;
}

bool close_find_bar(WebKitWebView* view) {
  auto* bar = bar_of(view);
  return bar && bar->close();
}

// Null until the bar is made.
GtkEntry* find_bar_entry(WebKitWebView* view) {
  auto* bar = bar_of(view);
  return bar ? bar->entry() : nullptr;
}

GtkLabel* find_bar_position(WebKitWebView* view) {
  auto* bar = bar_of(view);
  return bar ? bar->position() : nullptr;
}

}  // namespace kestrova
