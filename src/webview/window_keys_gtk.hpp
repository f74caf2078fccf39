#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "webview/window_keys.hpp"

namespace kestrova {

// Gives the window its keys (reload, zoom, print, history, home, close, full screen) and
// Ctrl+scroll zoom over the web view, starts the web view at the zoom level the user last
// chose, and keeps each new level in `preferences_file` (written whole or not at all).
// `home_uri` is where Alt+Home goes. Lives as long as the web view.
void attach_window_keys(GtkWindow* window, WebKitWebView* view, std::string preferences_file,
                        std::string home_uri);

// What the preferences file holds now; anything unreadable is the default, said in one line.
WindowPreferences load_window_preferences(const std::string& preferences_file);
// Changes what the file holds: read, changed, written whole under a new name that then takes
// the old one's (a crash leaves the old file or the new one). A failure is said in one line.
void update_window_preferences(const std::string& preferences_file,
                               const std::function<void(WindowPreferences&)>& change);

// The preferences file of the program with this identifier, under the user's configuration
// folder as GLib finds it.
std::string preferences_file_for(const std::string& identifier);

}  // namespace kestrova
