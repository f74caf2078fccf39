"""Black-box harness: a private X server, a private session bus and private user folders for
each program start, and helpers to find and poke the program's window through X."""
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, XK, display as xdisplay, protocol
from Xlib.ext import xtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from process_tree import process_tree  # noqa: E402

KESTROVA_BIN = os.environ.get("KESTROVA_BIN", "build/kestrova")
TEST_LAUNCHER = os.environ.get("KESTROVA_TEST_LAUNCHER", "build/tests/kestrova_test_launcher")


class XServer:
    """An Xvfb server on a free display number."""

    def __init__(self, width=1920, height=1040):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.x = xdisplay.Display(self.name)

    def close(self):
        self.x.close()
        self.proc.terminate()
        self.proc.wait(timeout=10)


class SessionBus:
    """A private session bus."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class Environment:
    """Private HOME and XDG folders, a session bus and (unless told otherwise) an X server."""

    def __init__(self, with_display=True, width=1920, height=1040):
        self.root = tempfile.mkdtemp(prefix="kestrova-bb-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.bus = SessionBus()
        self.xserver = XServer(width, height) if with_display else None
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": runtime,
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            # GTK and WebKit keep caches alive until exit; leak reports would only be noise.
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
        })
        if self.xserver:
            env["DISPLAY"] = self.xserver.name
        self.env = env

    def start(self, args=(), program=None, extra_env=None, without=()):
        env = {k: v for k, v in self.env.items() if k not in without}
        env.update(extra_env or {})
        return subprocess.Popen([program or KESTROVA_BIN, *args], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)

    def close(self):
        if self.xserver:
            self.xserver.close()
        self.bus.close()
        shutil.rmtree(self.root, ignore_errors=True)


def finish(proc, timeout=30):
    """Waits for the process; returns (status, stdout, stderr)."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        raise AssertionError(f"process did not end in {timeout} s; stderr:\n{err}")
    return proc.returncode, out, err


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()


def window_property(x, window, name, kind=X.AnyPropertyType):
    atom = x.intern_atom(name)
    prop = window.get_full_property(atom, kind)
    return prop.value if prop else None


def find_window(x, pid, title="Kestrova", timeout=30):
    """The viewable top-level window of the process (any process for None) with that title."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for w in x.screen().root.query_tree().children:
            try:
                if window_property(x, w, "_NET_WM_PID") is None:
                    continue
                if pid is not None and window_property(x, w, "_NET_WM_PID")[0] != pid:
                    continue
                if w.get_wm_name() != title:
                    continue
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                return w
            except Exception:  # the window went away while we looked
                continue
        time.sleep(0.1)
    return None


def geometry(x, window):
    g = window.get_geometry()
    origin = window.translate_coords(x.screen().root, 0, 0)
    return (-origin.x, -origin.y, g.width, g.height)


def send_delete_window(x, window):
    """Asks the window to close, as a window manager does for the title bar's close button."""
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    x.flush()


def press_keys(x, *names):
    """Presses the keys through XTest in order and lets them go in reverse, as fingers do."""
    codes = [x.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
    for code in codes:
        xtest.fake_input(x, X.KeyPress, code)
    for code in reversed(codes):
        xtest.fake_input(x, X.KeyRelease, code)
    x.sync()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def wait_until_quiet(pid, timeout=30, window=0.5, most=0.02):
    """True once the process and its descendants together use less than `most` seconds of CPU
    over `window` seconds: the program has started and its first page has settled."""
    def used():
        total = 0
        for p in process_tree(pid):
            try:
                total += cpu_seconds(p)
            except OSError:
                pass  # ended meanwhile
        return total

    deadline = time.time() + timeout
    while time.time() < deadline:
        before = used()
        time.sleep(window)
        if used() - before < most:
            return True
    return False


def wait_for_process_end(pid, timeout=20):
    """For a process that is not our child: true once it has ended (or is a zombie)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    return True
        except (FileNotFoundError, ProcessLookupError):
            # Gone before the open, or between the open and the read.
            return True
        time.sleep(0.05)
    return False


def wait_for(check, timeout=15, not_yet=()):
    """Polls `check` until it gives a true value or the time is up; returns its last value.
    Exceptions of the `not_yet` types count as a false value, except from the last try."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            value = check()
        except not_yet:
            value = None
        if value:
            return value
        time.sleep(0.05)
    return check()


def html(body, headers=()):
    """An answer of `LocalServer`: an HTML page."""
    return 200, [("Content-Type", "text/html"), *headers], body


STORE_PAGE = b"<!doctype html><title>Store</title><p>Open</p>"


class LocalServer(http.server.ThreadingHTTPServer):
    """An HTTP server on 127.0.0.1 standing in for the store. `respond(handler)` answers each GET
    and POST with (status, [(header, value)], body), or writes the answer itself and gives None
    (a POST's body is `handler.body`). Every request is kept in `requests` as (method, path,
    headers), in the order it came, and every POST's body in `posted_bodies`."""

    def __init__(self, respond=lambda handler: html(STORE_PAGE), port=0):
        self.requests = []
        self.posted_bodies = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                self._answer(handler, respond)

            def do_POST(handler):
                length = int(handler.headers.get("Content-Length", "0"))
                handler.body = handler.rfile.read(length)
                self.posted_bodies.append(handler.body)
                self._answer(handler, respond)

            def log_message(handler, *args):
                pass

        super().__init__(("127.0.0.1", port), Handler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}/"
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def _answer(self, handler, respond):
        self.requests.append((handler.command, handler.path, handler.headers))
        answer = respond(handler)
        if answer is None:
            return
        status, headers, body = answer
        handler.send_response(status)
        for name, value in headers:
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def close(self):
        self.shutdown()
        self.server_close()
