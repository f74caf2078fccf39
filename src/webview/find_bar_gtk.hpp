#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kestrova {

// The find bar of a web view: a search bar above the page, hidden until Ctrl+F, that finds as
// you type (ignoring case, wrapping around), moves with Enter / Shift+Enter (and Ctrl+G /
// Ctrl+Shift+G), says where it stands ("3 of 12", "No matches"), and closes with Escape or when
// the page is replaced, clearing its highlight. Closed, it takes no room from the web view.
// Made when first opened; lives as long as the web view.
void attach_find_bar(WebKitWebView* view, GtkBox* content_box);

// Opens the bar with its text selected; false for a web view without one.
bool open_find_bar(WebKitWebView* view);
// Moves to the next or the previous match while the bar is open; false when it is not.
bool find_again(WebKitWebView* view, bool backwards);
// Closes the bar if it is open; whether it was.
bool close_find_bar(WebKitWebView* view);

// For tests: the bar's entry and the line that says where it stands (null before it is made).
GtkEntry* find_bar_entry(WebKitWebView* view);
GtkLabel* find_bar_position(WebKitWebView* view);

}  // namespace kestrova
