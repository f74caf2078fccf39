/*
 * A loopback HTTP server whose answers the test writes by hand, and a session-bus notification
 * service that writes down what it is sent. HeldServer's background thread accepts each
 * connection, reads its request head, then appends the socket to a list shared with the test
 * thread under a mutex. The test sees how many have come through requests(). It then picks one by
 * arrival index to send bytes on, often a head from answer_head, or to hang up.
 * NotificationStandIn registers an object at the notifications path, claims the well-known name,
 * and keeps each Notify call's summary and body.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "glib/gobject_ptr.hpp"
#include "webview_harness.hpp"

// Stand-ins the shopping and progress tests share: a server whose answers the test paces, and
// the desktop's notification service.

namespace kestrova::testing {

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
        // Reading stops at the blank line ending the head, so any body stays unread; on end of
        // stream or an error the connection is still recorded.
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = read(connection, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        // The vector's order is the index that send and hang_up take: the first connection
        // recorded is 0.
        std::lock_guard lock(connections_lock_);
        connections_.push_back(connection);
      }
    });
  }
  ~HeldServer() {
    // Shutting the listener down makes the blocked accept4 fail, so the thread returns and join
    // can finish before any descriptor is closed.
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
    // at throws if fewer than n+1 connections have come; a short write fails the test.
    ASSERT_EQ(write(connections_.at(n), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void hang_up(std::size_t n) {
    std::lock_guard lock(connections_lock_);
    // Shut down but not closed: the client sees the end, and the descriptor is still closed by the
    // destructor.
    shutdown(connections_.at(n), SHUT_RDWR);
  }

 private:
  int listener_;
  std::string url_;
  std::thread acceptor_;
  std::mutex connections_lock_;  // guards connections_
  std::vector<int> connections_;
};

// answer_head("text/html", 5) gives "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length:
// 5\r\nConnection: close\r\n\r\n"; extra goes before the closing blank line, so it must end in its
// own "\r\n".
inline std::string answer_head(const std::string& type, std::size_t length,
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
            // A null array pointer here gives an empty list of capabilities.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", nullptr));
            return;
          }
          const gchar *summary = nullptr, *body = nullptr;
          // Notify's arguments in order are app name, replaced id, icon, summary, body, so
          // children 3 and 4 are summary and body; "&s" borrows each string, and push_back copies
          // it.
          g_variant_get_child(parameters, 3, "&s", &summary);
          g_variant_get_child(parameters, 4, "&s", &body);
          static_cast<NotificationStandIn*>(self)->summaries.push_back(summary);
          static_cast<NotificationStandIn*>(self)->bodies.push_back(body);
          // Every notification is answered with id 1.
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        },
        nullptr,
        nullptr,
        {}};
    object_ =
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is asked for without callbacks, so the constructor does not wait to learn whether
    // it was granted.
    name_ = g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                                         G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                         nullptr);
  }
  ~NotificationStandIn() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_.get(), object_);
    g_dbus_node_info_unref(node_);
  }
  std::vector<std::string> summaries, bodies;

 private:
  GObjectPtr<GDBusConnection> bus_;
  GDBusNodeInfo* node_;
  guint object_, name_;
};

}  // namespace kestrova::testing
