/*
 * Tests how the shell reads the desktop's colour-scheme preference over D-Bus and follows its
 * changes. Each test starts a PrivateBus, which is a dbus-daemon of its own, and points
 * DBUS_SESSION_BUS_ADDRESS at it. It may then place a FakePortal on that bus, which owns the
 * portal's well-known name and answers Read with a chosen variant. The portal is built after the
 * bus and before anything reads, and, being declared later, it is destroyed before the bus. The
 * checks cover a missing portal, an answer of the wrong type, a slow answer, and SettingChanged
 * signals reaching GTK's dark-theme setting and the page.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "glib/gobject_ptr.hpp"
#include "glib/portal_dbus.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

// A session bus of the test's own, with no services to activate: what is on it is what the
// test puts there.
class PrivateBus {
 public:
  // Writes a config that listens on a socket in a fresh temporary folder and lets any connection
  // own any name and send anywhere, then starts dbus-daemon in the foreground; the constructor
  // blocks until the daemon prints its address as the first line of its stdout.
  PrivateBus() {
    // mkdtemp replaces the X's in place, so the template must be a writable array; dir_ keeps a
    // copy once it is filled in.
    char dir[] = "/tmp/kestrova-bus-XXXXXX";
    dir_ = mkdtemp(dir);
    std::ofstream(dir_ + "/bus.conf") << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>)";
    std::string config = "--config-file=" + dir_ + "/bus.conf";
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
    GError* error = nullptr;
    // Only stdout is piped, because the bus address is read from it below.
    daemon_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    EXPECT_NE(daemon_, nullptr) << (error ? error->message : "");
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // A blocking read of one line; if nothing comes, address_ is left empty.
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    address_ = line ? line : "";
    g_free(line);
    g_object_unref(out);
  }
  // Kills the daemon and reaps it before deleting the folder that holds its config and socket.
  ~PrivateBus() {
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
    std::string command = "rm -rf " + dir_;
    (void)std::system(command.c_str());
  }
  const std::string& address() const { return address_; }

 private:
  // dir_ is the temporary folder; address_ is the bus address exactly as the daemon printed it.
  std::string dir_, address_;
  GSubprocess* daemon_ = nullptr;
};

// The desktop portal's Settings interface, answering Read with a value the test chooses and
// emitting SettingChanged on request. It serves on a thread of its own, as a real portal
// would serve from another process.
class FakePortal {
 public:
  // Sinks a floating answer so the portal holds its own reference until the destructor. The
  // constructor starts the serving thread and spins until that thread has connected, registered
  // the object and asked for the name, so a test may read right after construction.
  FakePortal(const std::string& address, GVariant* answer) : answer_(g_variant_ref_sink(answer)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::atomic<bool> ready = false;
    // ready lives on the constructor's stack; capturing it by reference holds only because the
    // constructor waits on it before returning.
    thread_ = std::thread([this, address, &ready] {
      // Making context_ the thread default before connecting ties the connection's dispatch, and
      // with it the method handler, to this thread's loop.
      g_main_context_push_thread_default(context_);
      // A message-bus connection, so it registers with the daemon and has a unique name before the
      // name request below.
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"(<node>
        <interface name="org.freedesktop.portal.Settings">
          <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
            <arg type="v" direction="out"/></method>
          <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
        </interface></node>)",
                                                         nullptr);
      // One handler for every method. It counts each call in reads_, then answers only Read,
      // either at once or after delay_ms_. The call's arguments are not looked at, so every Read
      // gets answer_.
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const char*, const char*, const char*, const char* method,
              GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
            auto* portal = static_cast<FakePortal*>(self);
            ++portal->reads_;
            if (g_strcmp0(method, "Read") != 0) return;
            if (portal->delay_ms_ == 0) {
              portal->answer(invocation);
              return;
            }
            // A slow portal: the answer comes after the delay.
            struct Late {
              FakePortal* portal;
              GDBusMethodInvocation* invocation;
            };
            // The timeout is attached to the portal's own context, so the late reply is sent from
            // the serving thread; the destroy notify frees Late when the source is removed after
            // it fires.
            GSource* later = g_timeout_source_new(portal->delay_ms_);
            g_source_set_callback(
                later,
                +[](gpointer data) -> gboolean {
                  auto* late = static_cast<Late*>(data);
                  late->portal->answer(late->invocation);
                  // Counted after the reply has been sent, so a test that sees late_answers_
                  // change knows the answer has already left.
                  ++late->portal->late_answers_;
                  return G_SOURCE_REMOVE;
                },
                new Late{portal, invocation},
                +[](gpointer data) { delete static_cast<Late*>(data); });
            g_source_attach(later, portal->context_);
            g_source_unref(later);
          },
          nullptr,
          nullptr,
          {}};
      // Serves the Settings interface at the portal's object path, with this object as the
      // handler's user data.
      g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // Asks the daemon for the portal's well-known name; only the reply's presence is dealt with,
      // and its content is not checked.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      // Set only after the name request, so the waiting constructor returns once a Read can reach
      // this portal.
      ready = true;
      // Serves until the destructor's idle source quits the loop, then drops the connection on
      // this same thread.
      g_main_loop_run(loop_);
      g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Quits the loop from inside its own context by way of an idle source, joins the thread, and
  // only then frees the loop, the context and the answer that the thread used.
  ~FakePortal() {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_variant_unref(answer_);
  }
  // Broadcasts SettingChanged with no destination, from the calling thread on the portal's
  // connection, with value as the signal's variant argument.
  void change(const char* ns, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", ns, key, value), nullptr);
  }
  int reads() const { return reads_; }
  int late_answers() const { return late_answers_; }
  // Affects only Reads that arrive afterwards; a timeout that is already scheduled keeps its
  // delay.
  void answer_after(guint delay_ms) { delay_ms_ = delay_ms; }

 private:
  GVariant* answer_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::atomic<int> reads_ = 0;
  std::atomic<int> late_answers_ = 0;
  std::atomic<guint> delay_ms_ = 0;

  // Boxes answer_ twice, so the single out-argument of type v holds a variant that in turn holds
  // the answer.
  void answer(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(v)", g_variant_new_variant(answer_)));
  }
};

// GTK's dark-theme preference on the default settings, the value the shell is expected to set from
// the portal.
bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// With no owner of the name, the read must come back empty within a second instead of waiting. A
// string answer is rejected even though Read was called once, a uint32 of 2 comes back as 2, and
// an unreachable bus gives nothing.
TEST(PortalTheme, ReadsAnswersOfTheRightTypeOnlyAndNeverWaitsForAMissingPortal) {
  PrivateBus bus;
  // Points the session bus used by the code under test at the private bus.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_portal_color_scheme().has_value());  // nobody owns the portal's name
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  {
    FakePortal portal(bus.address(), g_variant_new_string("dark"));
    EXPECT_FALSE(read_portal_color_scheme().has_value());
    // The read did reach the portal, so the empty result comes from the answer's type, not from a
    // missing portal.
    EXPECT_EQ(portal.reads(), 1);
  }
  {
    FakePortal portal(bus.address(), g_variant_new_uint32(2));
    EXPECT_EQ(read_portal_color_scheme(), 2u);
  }
  // A path that does not exist, so connecting to the bus itself fails.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  EXPECT_FALSE(read_portal_color_scheme().has_value());
}

// A portal that answers after the read gave up: the read reports nothing (the window keeps
// GTK's default), the late answer is dropped, and the next read works.
TEST(PortalTheme, AnAnswerThatComesTooLateIsIgnored) {
  PrivateBus bus;
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  FakePortal portal(bus.address(), g_variant_new_uint32(1));
  // The reply leaves the portal 6 s after Read arrives, and the read must return without it.
  portal.answer_after(6000);
  EXPECT_FALSE(read_portal_color_scheme().has_value());
  // Waits for the late reply to be sent, so the next read cannot take it for its own answer.
  EXPECT_TRUE(wait_until([&] { return portal.late_answers() == 1; }, std::chrono::seconds(5)));
  // From here on each Read is answered at once.
  portal.answer_after(0);
  EXPECT_EQ(read_portal_color_scheme(), 1u);
}

// With the portal answering 1, the window starts dark. Each color-scheme signal then sends one
// theme-changed event to the main window, and the page's window module gives the same answer,
// while a signal for another key changes nothing.
TEST(PortalTheme, TheWindowStartsDarkAndFollowsAChangeToLight) {
  PrivateBus bus;
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  FakePortal portal(bus.address(), g_variant_new_uint32(1));
  std::vector<ShellEvent> events;
  ShellHooks hooks;
  // Only theme events are kept, so the size checks below count nothing else.
  hooks.on_shell_event = [&](const ShellEvent& e) {
    if (e.name == "webhost://theme-changed") events.push_back(e);
  };
  ShellUnderTest sut = start_shell_at("webhost://localhost/", std::move(hooks));
  EXPECT_TRUE(prefers_dark());
  // No further Read is expected after start; changes arrive by signal only.
  EXPECT_EQ(portal.reads(), 1);  // once, when the window was created
  // What the page's own window module answers follows the same preference.
  auto page_theme = [&] {
    auto r = run_script(sut.view(),
                        "return await window.__WEBHOST_INTERNALS__.invoke('plugin:window|theme')");
    return r.ok ? r.json : "error: " + r.error;
  };
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  EXPECT_EQ(page_theme(), "\"dark\"");
  sut.shell->watch_color_scheme();  // returns once the watcher's subscription is in force

  // A key other than color-scheme, so it must bring neither an event nor a change; the size check
  // of 1 below shows it was ignored.
  portal.change("org.freedesktop.appearance", "accent-color", g_variant_new_uint32(0));
  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(0));
  EXPECT_TRUE(wait_until([] { return !prefers_dark(); }, std::chrono::seconds(5)));
  // Exactly one event after two signals, so only the color-scheme signal produced one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "webhost://theme-changed");
  EXPECT_EQ(events[0].payload, "light");
  EXPECT_EQ(events[0].address, (EventAddress{EventAddress::Kind::window_filter, "main"}));
  EXPECT_EQ(page_theme(), "\"light\"");

  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  EXPECT_TRUE(wait_until([] { return prefers_dark(); }, std::chrono::seconds(5)));
  ASSERT_TRUE(wait_until([&] { return events.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(events[1].payload, "dark");

  // A change that keeps the preference leaves GTK's setting alone (setting it, even to the
  // same value, reloads the whole theme); the page still hears of it. The event is sent after
  // the setting would have been touched, so once it is here a reload would have been seen.
  int reloads = 0;
  // Counts every notify of the dark-theme property from this point on.
  SignalConnection watch(
      gtk_settings_get_default(),
      g_signal_connect_swapped(gtk_settings_get_default(),
                               "notify::gtk-application-prefer-dark-theme",
                               G_CALLBACK(+[](int* count) { ++*count; }), &reloads));
  // The same value 1 again: event 3 must arrive with no notify.
  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  ASSERT_TRUE(wait_until([&] { return events.size() == 3; }, std::chrono::seconds(5)));
  EXPECT_EQ(events[2].payload, "dark");
  EXPECT_EQ(reloads, 0);
  // 2 also reads as not dark here, a real change from dark, so the setting is touched exactly
  // once.
  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
  ASSERT_TRUE(wait_until([&] { return events.size() == 4; }, std::chrono::seconds(5)));
  EXPECT_FALSE(prefers_dark());
  EXPECT_EQ(reloads, 1);
}

}  // namespace
}  // namespace kestrova::testing
