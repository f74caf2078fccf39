"""A desktop notification service for tests. It owns org.freedesktop.Notifications on the
session bus of its environment, prints "ready" once it does, then one JSON line for each
notification it is given: {"id", "app_name", "icon", "summary", "body", "actions", "hints"}.
A line "invoke <id> <action>" on its standard input makes it report that the user chose the
action, as a notification server does."""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

next_id = [1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "GetCapabilities":
        # Markup in the body, as GNOME's server reads it: a file name must come escaped.
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "kestrova", "1", "1.2")))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "Notify":
        app_name, _, icon, summary, body, actions, hints, _ = parameters.unpack()
        number = next_id[0]
        next_id[0] += 1
        print(json.dumps({"id": number, "app_name": app_name, "icon": icon, "summary": summary,
                          "body": body, "actions": actions,
                          "hints": {k: v for k, v in hints.items() if isinstance(v, str)}}),
              flush=True)
        invocation.return_value(GLib.Variant("(u)", (number,)))


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 3 and words[0] == "invoke":
        bus.emit_signal(None, PATH, NAME, "ActionInvoked",
                        GLib.Variant("(us)", (int(words[1]), words[2])))
        bus.flush_sync(None)
        print(json.dumps({"invoked": int(words[1])}), flush=True)
    return True


node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object(PATH, node.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                               lambda *args: print("ready", flush=True),
                               lambda *args: sys.exit("the name is taken"))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
loop = GLib.MainLoop()
loop.run()
