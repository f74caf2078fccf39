#include "glib/portal_dbus.hpp"

#include <gio/gio.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "glib/gobject_ptr.hpp"
#include "glib/main_thread.hpp"

namespace kestrova {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr int kReadTimeoutMs = 5000;

GObjectPtr<GDBusConnection> connect_session_bus() {
  auto address = session_bus_address();
  if (!address) return {};
  GErrorSlot error;
  return GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.slot()));
}

// The value inside the reply's variants: "v" holding "v" holding "u" (older portals send one
// variant less).
std::optional<std::uint32_t> unwrap_u32(GVariant* value) {
  GVariantPtr current(g_variant_ref(value));
  for (int depth = 0; depth < 3; ++depth) {
    if (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32))
      return g_variant_get_uint32(current.get());
    if (!g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT)) return std::nullopt;
    current.reset(g_variant_get_variant(current.get()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_portal_color_scheme() {
  auto connection = connect_session_bus();
  if (!connection) return std::nullopt;
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), kPortalName, kPortalPath, kSettingsInterface, "Read",
      g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr, error.slot()));
  if (!reply) return std::nullopt;
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  return unwrap_u32(value.get());
}

struct PortalWatcher::State {
  OnChange on_change;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::promise<void> listening;  // kept once the subscription is in force (or cannot be)
};

std::unique_ptr<PortalWatcher> PortalWatcher::start(OnChange on_change) {
  auto state = std::make_shared<State>();
  state->on_change = std::move(on_change);
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  state->thread = std::thread([state] {
    pthread_setname_np(pthread_self(), "portal watcher");
    g_main_context_push_thread_default(state->context);
    auto connection = connect_session_bus();
    if (connection) {
      // Subscriptions deliver on the thread-default context of the subscriber: this thread.
      g_dbus_connection_signal_subscribe(
          connection.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
          kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
          +[](GDBusConnection*, const char*, const char*, const char*, const char*,
              GVariant* parameters, gpointer data) {
            auto* s = static_cast<State*>(data);
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
            const char* ns = nullptr;
            const char* key = nullptr;
            GVariant* raw = nullptr;
            g_variant_get(parameters, "(&s&s@v)", &ns, &key, &raw);
            GVariantPtr value(raw);
            if (g_strcmp0(ns, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0) return;
            auto scheme = unwrap_u32(value.get());
            if (!scheme) return;
            // The State outlives the thread's loop; the callable is copied for the hop.
            post_to_main([on_change = s->on_change, v = *scheme] { on_change(v); });
          },
          state.get(), nullptr);
      // The bus handles a connection's messages in order: once it has answered a later call,
      // the subscription's match rule is in force, and no change can fall between it and
      // the first read of the setting.
      GVariantPtr(g_dbus_connection_call_sync(
          connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr, nullptr));
      state->listening.set_value();
      g_main_loop_run(state->loop);
    } else {
      state->listening.set_value();
    }
    g_main_context_pop_thread_default(state->context);
  });
  // Subscribed first, read after: the caller reads the setting once this returns.
  state->listening.get_future().wait_for(std::chrono::milliseconds(kReadTimeoutMs));
  return std::unique_ptr<PortalWatcher>(new PortalWatcher(state));
}

PortalWatcher::~PortalWatcher() {
  // A source on the watcher's own context quits its loop, whether the loop runs already or
  // is about to; a watcher that found no bus has already ended.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop, nullptr);
  g_source_attach(quit, state_->context);
  g_source_unref(quit);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

}  // namespace kestrova
