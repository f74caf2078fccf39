#!/usr/bin/python3
"""Drags files onto an X window the way a file manager does, over the XDND protocol.

usage: xdnd_source.py WINDOW_ID X Y drop|leave PATH...
X and Y are in the window's coordinates; a PATH that starts with http:// or https:// is sent as
it is (a link, as a browser drags one). Exits 0 when the target took part as expected."""
import sys
import time
import urllib.parse

from Xlib import X, display, protocol

window_id, x, y, mode = int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
paths = [p.encode("utf-8", "surrogateescape") for p in sys.argv[5:]]
uri_list = b"".join((p if p.startswith((b"http://", b"https://"))
                     else b"file://" + urllib.parse.quote_from_bytes(p, safe=b"/").encode())
                    + b"\r\n" for p in paths)

d = display.Display()
atom = d.intern_atom
root = d.screen().root
target = d.create_resource_object("window", window_id)
source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)
d.flush()
origin = target.translate_coords(root, 0, 0)
root_x, root_y = -origin.x + x, -origin.y + y


def send(kind, data):
    message = protocol.event.ClientMessage(window=target, client_type=atom(kind),
                                           data=(32, (data + [0] * 5)[:5]))
    target.send_event(message, event_mask=X.NoEventMask)
    d.flush()


def wait_for(kind, seconds=10):
    """Serves selection requests until a client message of the kind arrives."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        while d.pending_events():
            e = d.next_event()
            if e.type == X.SelectionRequest:
                e.requestor.change_property(e.property, e.target, 8, uri_list)
                notify = protocol.event.SelectionNotify(time=e.time, requestor=e.requestor,
                                                        selection=e.selection, target=e.target,
                                                        property=e.property)
                e.requestor.send_event(notify)
                d.flush()
            elif e.type == X.ClientMessage and e.client_type == atom(kind):
                return e
        time.sleep(0.01)
    sys.exit(f"no {kind} from the target")


send("XdndEnter", [source.id, 5 << 24, atom("text/uri-list")])
for step in range(6):
    send("XdndPosition", [source.id, 0, ((root_x + 10 * step) << 16) | (root_y + step),
                          X.CurrentTime, atom("XdndActionCopy")])
    status = wait_for("XdndStatus")
    if not status.data[1][1] & 1:
        sys.exit("the target did not accept the drag")
    time.sleep(0.2)
if mode == "drop":
    send("XdndDrop", [source.id, 0, X.CurrentTime])
    wait_for("XdndFinished")
else:
    send("XdndLeave", [source.id])
    # Keep serving selection requests for a moment.
    end = time.time() + 0.5
    while time.time() < end:
        while d.pending_events():
            d.next_event()
        time.sleep(0.01)
d.close()
