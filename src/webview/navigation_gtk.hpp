#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace kestrova {

// What a web view's navigations follow beyond WebKit's own rules:
// - a navigation that would send a form again waits for the shopper's answer in a dialog over
//   the window (Cancel leaves the page as it is);
// - an address of a scheme the web view cannot show (mailto:, tel:, …) is handed to the
//   desktop's handler for it when a click asked for it, and the page stays; when nothing
//   handles it, a line over the page says so;
// - a page of another site than the store gets a thin bar above it naming the site and whether
//   its connection is secure, with a button back to the store where `offers_return` is set.
// The bars go into `content_box` above the web view and take no room while hidden. Lives as
// long as the web view.
struct NavigationRules {
  std::string store_url;
  std::string store_name;
  bool offers_return = true;
};
void attach_navigation_rules(WebKitWebView* view, GtkBox* content_box, NavigationRules rules);

// For tests: the off-site bar and the one-line notice bar of the web view.
GtkInfoBar* site_bar(WebKitWebView* view);
GtkInfoBar* notice_bar(WebKitWebView* view);

// Asks a question in a modal dialog over `window`; `answer` hears whether the affirmative
// button was chosen: false for Cancel (the default), Escape, the dialog's own close, and when
// the window goes first. Returns the dialog.
GtkWidget* ask_over(GtkWindow* window, const std::string& question, const std::string& explanation,
                    const std::string& affirmative, std::function<void(bool)> answer);

}  // namespace kestrova
