#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "glib/gobject_ptr.hpp"

namespace kestrova {

// Desktop notifications through the freedesktop notification service on the session bus.
// Everything is asynchronous: a missing service or a slow bus never holds the window. A
// notification that cannot be shown is reported on standard error and otherwise dropped.
class DesktopNotifier {
 public:
  struct Action {
    std::string key;  // "default" is the notification's own click
    std::string label;
    std::function<void()> run;
  };
  struct Notification {
    std::string summary;
    std::string body;  // plain text
    std::string icon;  // an icon name of the theme
    std::string category;
    std::vector<Action> actions;
  };

  // `app_name`: the program's name as the desktop shows it; `desktop_entry`: its desktop file's
  // name without ".desktop".
  DesktopNotifier(std::string app_name, std::string desktop_entry);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void notify(Notification notification);

 private:
  void on_bus(GDBusConnection* bus);
  void on_capabilities(GVariant* capabilities);
  void send(Notification notification);
  void on_action(std::uint32_t id, const std::string& key);

  std::string app_name_, desktop_entry_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> bus_;
  enum class Stage { idle, connecting, ready, unavailable } stage_ = Stage::idle;
  bool body_markup_ = false;
  std::vector<Notification> waiting_;  // until the bus and the service's capabilities are known
  std::map<std::uint32_t, std::vector<Action>> shown_;  // by the service's id
  guint action_subscription_ = 0, closed_subscription_ = 0;
};

}  // namespace kestrova
