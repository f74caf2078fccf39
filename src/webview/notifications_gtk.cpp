/*
 * Sends desktop notifications over D-Bus in stages. The first notify starts an async session-bus
 * lookup. on_bus then subscribes to the service's ActionInvoked and NotificationClosed signals and
 * asks for its capabilities. on_capabilities marks the notifier ready and sends whatever queued
 * meanwhile. A failure in either of the first two steps makes the notifier unavailable for good
 * and drops the queue. Each notification sent with actions is remembered under the id the service
 * returns, so a later ActionInvoked can run the matching action. One cancellable covers the
 * pending calls it is passed to, so a cancelled call's callback leaves the notifier alone.
 */
#include "webview/notifications_gtk.hpp"

#include <cstdio>
#include <memory>

#include "glib/main_thread.hpp"

namespace kestrova {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// A GIO call's result goes to the notifier only while it lives: the notifier cancels its calls
// when it goes, and a cancelled call's callback never touches it.
template <typename Finish>
bool finished_for_us(GErrorSlot& slot, Finish&& on_error) {
  GErrorPtr error = slot.take();
  if (!error) return true;
  if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) on_error(error.get());
  return false;
}

void report(const char* what, const GError* error) {
  std::fprintf(stderr, "kestrova: %s: %s\n", what, error->message);
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

// Cancelling first makes each pending callback see G_IO_ERROR_CANCELLED. Unsubscribing stops the
// signal callbacks that hold this pointer. Both ids stay zero until on_bus sets them.
DesktopNotifier::~DesktopNotifier() {
  g_cancellable_cancel(cancellable_.get());
  if (bus_) {
    if (action_subscription_)
      g_dbus_connection_signal_unsubscribe(bus_.get(), action_subscription_);
    if (closed_subscription_)
      g_dbus_connection_signal_unsubscribe(bus_.get(), closed_subscription_);
  }
}

void DesktopNotifier::notify(Notification notification) {
  switch (stage_) {
    case Stage::ready:
      send(std::move(notification));
      return;
    // Once unavailable, every later notification is dropped without trying the bus again.
    case Stage::unavailable:
      return;
    case Stage::connecting:
      waiting_.push_back(std::move(notification));
      return;
    // Only the call that finds the notifier idle starts the bus lookup. Later calls queue in the
    // connecting case.
    case Stage::idle:
      waiting_.push_back(std::move(notification));
      stage_ = Stage::connecting;
      g_bus_get(
          G_BUS_TYPE_SESSION, cancellable_.get(),
          +[](GObject*, GAsyncResult* result, gpointer self) {
            guard_callback([&] {
              GErrorSlot error;
              GDBusConnection* bus = g_bus_get_finish(result, error.slot());
              auto* notifier = static_cast<DesktopNotifier*>(self);
              if (!finished_for_us(error, [&](GError* e) {
                    report("no session bus for notifications", e);
                    notifier->stage_ = Stage::unavailable;
                    notifier->waiting_.clear();
                  }))
                return;
              notifier->on_bus(bus);
            });
          },
          this);
      return;
  }
}

void DesktopNotifier::on_bus(GDBusConnection* bus) {
  // Takes over the reference that g_bus_get_finish returned.
  bus_ = GObjectPtr<GDBusConnection>::adopt(bus);
  action_subscription_ = g_dbus_connection_signal_subscribe(
      bus, kService, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* parameters, gpointer self) {
        guard_callback([&] {
          // Signals whose arguments have another shape are ignored rather than unpacked.
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
          guint32 id = 0;
          const gchar* key = nullptr;
          // The &s form borrows the string from parameters. It becomes a std::string when
          // on_action is called.
          g_variant_get(parameters, "(u&s)", &id, &key);
          static_cast<DesktopNotifier*>(self)->on_action(id, key);
        });
      },
      this, nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus, kService, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* parameters, gpointer self) {
        guard_callback([&] {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
          guint32 id = 0, reason = 0;
          g_variant_get(parameters, "(uu)", &id, &reason);
          // Erasing frees the stored actions; an id that is not in shown_ changes nothing.
          static_cast<DesktopNotifier*>(self)->shown_.erase(id);
        });
      },
      this, nullptr);
  // Whether the service reads markup in the body decides whether the body is escaped.
  g_dbus_connection_call(
      bus, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        guard_callback([&] {
          GErrorSlot error;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.slot());
          auto* notifier = static_cast<DesktopNotifier*>(self);
          if (!finished_for_us(error, [&](GError* e) {
                report("no notification service", e);
                notifier->stage_ = Stage::unavailable;
                notifier->waiting_.clear();
              }))
            return;
          GVariantPtr owned(reply);
          notifier->on_capabilities(reply);
        });
      },
      this);
}

void DesktopNotifier::on_capabilities(GVariant* capabilities) {
  GVariantIter* iter = nullptr;
  g_variant_get(capabilities, "(as)", &iter);
  const gchar* capability = nullptr;
  while (g_variant_iter_loop(iter, "&s", &capability))
    if (g_strcmp0(capability, "body-markup") == 0) body_markup_ = true;
  g_variant_iter_free(iter);
  stage_ = Stage::ready;
  // The queue is moved out and cleared before sending. The stage is already ready, so send never
  // queues again.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& notification : waiting) send(std::move(notification));
}

void DesktopNotifier::send(Notification notification) {
  GVariantBuilder actions;
  // Actions go to the service as one flat list of key then label for each action.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& action : notification.actions) {
    g_variant_builder_add(&actions, "s", action.key.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktop_entry_.c_str()));
  if (!notification.category.empty())
    g_variant_builder_add(&hints, "{sv}", "category",
                          g_variant_new_string(notification.category.c_str()));
  // A file name is text, never markup, even where the service reads markup.
  GCharPtr body(body_markup_ ? g_markup_escape_text(notification.body.c_str(), -1)
                             : g_strdup(notification.body.c_str()));
  // Only the actions move into the heap Call, so the reply can file them under the returned id.
  auto actions_kept = std::make_unique<std::vector<Action>>(std::move(notification.actions));
  struct Call {
    DesktopNotifier* notifier;
    std::unique_ptr<std::vector<Action>> actions;
  };
  // A replaces id of 0 asks for a new notification, and an expiry of -1 leaves the timeout to the
  // service.
  g_dbus_connection_call(
      bus_.get(), kService, kPath, kInterface, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, notification.icon.c_str(),
                    notification.summary.c_str(), body.get(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Owning Call from the first line frees it even when the call was cancelled.
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        guard_callback([&] {
          GErrorSlot error;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.slot());
          if (!finished_for_us(error, [](GError* e) { report("a notification was not shown", e); }))
            return;
          GVariantPtr owned(reply);
          guint32 id = 0;
          g_variant_get(reply, "(u)", &id);
          // Notifications without actions are not tracked, so shown_ only holds ones a click can
          // act on.
          if (!call->actions->empty()) call->notifier->shown_[id] = std::move(*call->actions);
        });
      },
      new Call{this, std::move(actions_kept)});
}

void DesktopNotifier::on_action(std::uint32_t id, const std::string& key) {
  auto shown = shown_.find(id);
  if (shown == shown_.end()) return;  // another program's notification
  // Every action with a matching key runs, and one with an empty run is skipped.
  for (const auto& action : shown->second)
    if (action.key == key && action.run) action.run();
}

}  // namespace kestrova
