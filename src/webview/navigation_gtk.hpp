#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace kestrova {

// What a web view's navigations and downloads follow beyond WebKit's own rules:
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

// Whether the page in `view` may save one more download: a page may start one by itself, and
// one after each click or key of the shopper's; for any other a bar over the page asks (Allow
// or Block, kept for the page until it is replaced). `decided` hears it, now or once answered;
// a page replaced first, or a web view gone, is a no. A web view under automation is driven
// for the user: its downloads are let through.
void permit_download(WebKitWebView* view, std::function<void(bool)> decided);

// For tests: the off-site bar, the one-line notice bar and the download question of the web
// view.
GtkInfoBar* site_bar(WebKitWebView* view);
GtkInfoBar* notice_bar(WebKitWebView* view);
GtkInfoBar* download_question_bar(WebKitWebView* view);

// Asks a question in a modal dialog over `window`; `answer` hears whether the affirmative
// button was chosen: false for Cancel (the default), Escape, the dialog's own close, and when
// the window goes first. Returns the dialog.
GtkWidget* ask_over(GtkWindow* window, const std::string& question, const std::string& explanation,
                    const std::string& affirmative, std::function<void(bool)> answer);

}  // namespace kestrova
