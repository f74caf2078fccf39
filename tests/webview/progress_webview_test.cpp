#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webview/webview_gtk.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

// A server on 127.0.0.1 that takes connections and answers on each only what the test sends,
// when it sends it: a load stays as slow as the test wants.
class HeldServer {
 public:
  HeldServer() {
    std::uint16_t port = 0;
    listener_ = bound_loopback_socket(port);
    listen(listener_, 8);
    url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    acceptor_ = std::thread([this] {
      for (;;) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;  // the listener was shut down
        // The request is read whole before it counts as come.
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = read(connection, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        std::lock_guard lock(connections_lock_);
        connections_.push_back(connection);
      }
    });
  }
  ~HeldServer() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    for (int connection : connections_) close(connection);
  }
  const std::string& url() const { return url_; }
  std::size_t requests() {
    std::lock_guard lock(connections_lock_);
    return connections_.size();
  }
  // Sends bytes on the n-th connection (from 0).
  void send(std::size_t n, const std::string& bytes) {
    std::lock_guard lock(connections_lock_);
    ASSERT_EQ(write(connections_.at(n), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void hang_up(std::size_t n) {
    std::lock_guard lock(connections_lock_);
    shutdown(connections_.at(n), SHUT_RDWR);
  }

 private:
  int listener_;
  std::string url_;
  std::thread acceptor_;
  std::mutex connections_lock_;  // guards connections_
  std::vector<int> connections_;
};

std::string answer_head(const std::string& type, std::size_t length,
                        const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n" + extra +
         "\r\n";
}

// The test's own notification service, so that no desktop's is started for the downloads.
class NotificationStandIn {
 public:
  NotificationStandIn() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = GObjectPtr<GDBusConnection>::adopt(bus);
    static const char* kInterface =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>";
    node_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          if (g_strcmp0(method, "GetCapabilities") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", nullptr));
            return;
          }
          const gchar* summary = nullptr;
          g_variant_get_child(parameters, 3, "&s", &summary);
          static_cast<NotificationStandIn*>(self)->summaries.push_back(summary);
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        },
        nullptr,
        nullptr,
        {}};
    object_ =
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                                         G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                         nullptr);
  }
  ~NotificationStandIn() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_.get(), object_);
    g_dbus_node_info_unref(node_);
  }
  std::vector<std::string> summaries;

 private:
  GObjectPtr<GDBusConnection> bus_;
  GDBusNodeInfo* node_;
  guint object_, name_;
};

class Progress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    notifications_ = new NotificationStandIn;
    sut_ = new ShellUnderTest(start_shell_at("webhost://localhost/"));
    wait_until([] { return !webkit_web_view_is_loading(view()); });
  }
  static void TearDownTestSuite() {
    delete sut_;
    sut_ = nullptr;
    delete notifications_;
    notifications_ = nullptr;
  }
  static WebKitWebView* view() { return sut_->view(); }
  static GtkProgressBar* bar() { return webview_progress_bar(view()); }
  static bool bar_shown() { return gtk_widget_get_visible(GTK_WIDGET(bar())); }
  static GtkAllocation allocation(GtkWidget* widget) {
    GtkAllocation out;
    gtk_widget_get_allocation(widget, &out);
    return out;
  }
  // The widget as it draws itself now, pixel for pixel.
  static std::string drawing(GtkWidget* widget) {
    const GtkAllocation size = allocation(widget);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(surface));
    std::string pixels(data, static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) *
                                 static_cast<std::size_t>(size.height));
    cairo_surface_destroy(surface);
    return pixels;
  }
  static ShellUnderTest* sut_;
  static NotificationStandIn* notifications_;
};
ShellUnderTest* Progress::sut_ = nullptr;
NotificationStandIn* Progress::notifications_ = nullptr;

TEST_F(Progress, ASlowLoadShowsTheBarOverTheWebViewWhichKeepsItsSize) {
  ASSERT_NE(bar(), nullptr);
  EXPECT_FALSE(bar_shown());
  const GtkAllocation before = allocation(GTK_WIDGET(view()));
  HeldServer server;
  webkit_web_view_load_uri(view(), server.url().c_str());
  ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
  // The answer does not come: after half a second the bar shows the load.
  ASSERT_TRUE(wait_until([] { return bar_shown() && allocation(GTK_WIDGET(bar())).width > 1; }));
  EXPECT_TRUE(webkit_web_view_is_loading(view()));
  const GtkAllocation shown = allocation(GTK_WIDGET(bar()));
  const GtkAllocation during = allocation(GTK_WIDGET(view()));
  EXPECT_EQ(std::tie(during.x, during.y, during.width, during.height),
            std::tie(before.x, before.y, before.width, before.height));
  EXPECT_EQ(shown.y, during.y);  // over the web view's top edge
  EXPECT_EQ(shown.width, during.width);
  EXPECT_LE(shown.height, 10);
  // No answer has started, so WebKit reports no progress: the bar still visibly moves.
  const std::string first = drawing(GTK_WIDGET(bar()));
  EXPECT_TRUE(wait_until([&] { return drawing(GTK_WIDGET(bar())) != first; }));

  const std::string page = "<!doctype html><title>Slow</title><p>At last</p>";
  server.send(0, answer_head("text/html", page.size()) + page);
  server.hang_up(0);
  ASSERT_TRUE(wait_until([] { return !bar_shown(); }));
  EXPECT_TRUE(wait_until([] { return g_strcmp0(webkit_web_view_get_title(view()), "Slow") == 0; }))
      << webkit_web_view_get_title(view());
}

// Escape as pressed in the window.
void press_escape(GtkWindow* window) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.keyval = GDK_KEY_Escape;
  event->key.state = 0;
  gboolean taken = FALSE;
  g_signal_emit_by_name(window, "key-press-event", event, &taken);
  gdk_event_free(event);
}

TEST_F(Progress, EscapeStopsALoadAndIsThePagesOtherwise) {
  HeldServer server;
  webkit_web_view_load_uri(view(), server.url().c_str());
  ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
  ASSERT_TRUE(wait_until([] { return bar_shown(); }));
  press_escape(sut_->window());
  ASSERT_TRUE(wait_until([] { return !webkit_web_view_is_loading(view()) && !bar_shown(); }));
  // With nothing loading, Escape is the page's.
  ASSERT_TRUE(
      run_script(view(), "window.keys = []; addEventListener('keydown', e => keys.push(e.key))")
          .ok);
  press_escape(sut_->window());
  EXPECT_TRUE(wait_until([] { return run_script(view(), "return keys").json == "[\"Escape\"]"; }));
}

TEST_F(Progress, ARunningDownloadShowsHowMuchHasCome) {
  HeldServer server;
  ASSERT_TRUE(load_and_wait(view(), "webhost://localhost/"));
  const std::string path = server.url() + "report.bin";
  ASSERT_TRUE(run_script(view(), "const f = document.createElement('iframe'); f.src = '" + path +
                                     "'; document.body.append(f);")
                  .ok);
  ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
  const std::string half(50000, 'x');
  server.send(0, answer_head("application/octet-stream", 2 * half.size(),
                             "Content-Disposition: attachment; filename=\"report.bin\"\r\n") +
                     half);
  ASSERT_TRUE(wait_until([] {
    return bar_shown() && std::abs(gtk_progress_bar_get_fraction(bar()) - 0.5) < 1e-9;
  })) << gtk_progress_bar_get_fraction(bar());
  server.send(0, half);
  server.hang_up(0);
  ASSERT_TRUE(wait_until([] { return !bar_shown(); }));
  ASSERT_TRUE(wait_until([] { return !notifications_->summaries.empty(); }));
  EXPECT_EQ(notifications_->summaries, std::vector<std::string>{"Download finished"});
}

}  // namespace
}  // namespace kestrova::testing
