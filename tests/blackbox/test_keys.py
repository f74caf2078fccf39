"""The window's keys, pressed as a user presses them (XTest), seen from outside: reload, zoom,
and the zoom kept for the next start; history, a text field's own keys, full screen and closing
under a window manager."""
import os
import subprocess
import unittest

from Xlib import X, XK
from Xlib.ext import xtest

import harness
import webdriver

IDENTIFIER = os.environ["KESTROVA_IDENTIFIER"]


class WindowKeys(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)
        # Every load is counted: the page must never come from the cache.
        self.store = harness.LocalServer(
            lambda handler: harness.html(harness.STORE_PAGE, [("Cache-Control", "no-store")]))
        self.addCleanup(self.store.close)
        self.preferences = os.path.join(self.env.env["XDG_CONFIG_HOME"], IDENTIFIER,
                                        "preferences.ini")

    def start(self):
        """A started program showing the store, its window focused; the session."""
        driver, session = webdriver.automated(self, self.env.env)
        self.assertTrue(session.navigate(self.store.url))
        x = self.env.xserver.x
        window = harness.find_window(x, pid=None)
        self.assertIsNotNone(window)
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        x.sync()
        return driver, session

    def press(self, *names):
        harness.press_keys(self.env.xserver.x, *names)

    def inner_width(self, session):
        return session.script("return window.innerWidth")

    def test_reload_and_zoom_keys_and_the_zoom_kept_for_the_next_start(self):
        driver, session = self.start()
        self.assertEqual(len(self.store.requests), 1)
        # The keys are the window's: a page that takes every key for itself does not stop them.
        session.script("window.keysTaken = true; document.addEventListener('keydown', (e) => {"
                       " e.preventDefault(); e.stopImmediatePropagation(); }, true)")
        self.press("Control_L", "r")
        self.assertTrue(harness.wait_for(lambda: len(self.store.requests) == 2),
                        len(self.store.requests))
        # The reloaded document has none of the old one's listeners; the next keys go to it.
        self.assertTrue(session.wait(lambda: session.script(
            "return document.readyState === 'complete' && !window.keysTaken")))

        self.assertEqual(self.inner_width(session), 1440)
        self.press("Control_L", "KP_Add")
        self.press("Control_L", "KP_Add")
        # 120 %: the page is laid out as if the window were 1440 / 1.2 pixels wide.
        self.assertTrue(session.wait(lambda: self.inner_width(session) == 1200),
                        self.inner_width(session))
        # The file may hold the window's size too, once the window has been resized.
        with open(self.preferences) as f:
            self.assertEqual(f.read().split("\n")[:2], ["[window]", "zoom=1.20"])
        self.assertEqual(os.stat(self.preferences).st_mode & 0o777, 0o600)
        driver.close()

        # The next start shows the same zoom.
        driver, session = self.start()
        self.assertEqual(self.inner_width(session), 1200)
        self.press("Control_L", "0")
        self.assertTrue(session.wait(lambda: self.inner_width(session) == 1440))
        # Ctrl with the wheel turned up one notch over the page: one step in, to 110 %.
        x = self.env.xserver.x
        window = harness.find_window(x, pid=None)
        x.screen().root.warp_pointer(*[v + 200 for v in harness.geometry(x, window)[:2]])
        control = x.keysym_to_keycode(XK.string_to_keysym("Control_L"))
        xtest.fake_input(x, X.KeyPress, control)
        xtest.fake_input(x, X.ButtonPress, 4)
        xtest.fake_input(x, X.ButtonRelease, 4)
        xtest.fake_input(x, X.KeyRelease, control)
        x.sync()
        self.assertTrue(session.wait(lambda: self.inner_width(session) == 1309),
                        self.inner_width(session))
        driver.close()

    def test_a_damaged_preferences_file_starts_at_100_percent(self):
        os.makedirs(os.path.dirname(self.preferences))

        def damaged():
            with open(self.preferences, "wb") as f:
                f.write(b"[window]\nzoom=\xff\x00garbage\n")

        def huge():  # 1 GB, sparse: it is not read
            with open(self.preferences, "wb") as f:
                f.truncate(1 << 30)

        # A FIFO or a folder in its place blocks nothing; a huge file is not read.
        for make in (damaged, lambda: os.mkfifo(self.preferences),
                     lambda: os.mkdir(self.preferences), huge):
            if os.path.isdir(self.preferences):
                os.rmdir(self.preferences)
            elif os.path.lexists(self.preferences):
                os.remove(self.preferences)
            make()
            driver, session = self.start()
            self.assertEqual(self.inner_width(session), 1440)
            self.assertEqual(session.script("return document.title"), "Store")
            driver.close()


FIELD_PAGE = (b"<!doctype html><title>Field</title>"
              b"<input id=f value=abc><p>The second page</p>")


class KeysUnderAWindowManager(unittest.TestCase):
    """History, a text field's BackSpace, full screen and closing, with real keys (XTest) on a
    window that a window manager frames, as on a desktop."""

    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.terminate)
        self.store = harness.LocalServer(lambda handler: harness.html(
            FIELD_PAGE if handler.path == "/field" else harness.STORE_PAGE,
            [("Cache-Control", "no-store")]))
        self.addCleanup(self.store.close)
        self.x = self.env.xserver.x
        self.status_file = os.path.join(self.env.root, "status")
        self.env.env["KESTROVA_STATUS_FILE"] = self.status_file
        self.addCleanup(webdriver.end_session_of, self.status_file)

    def framed_window(self):
        """The program's window, inside the window manager's frame."""
        def find():
            for frame in self.x.screen().root.query_tree().children:
                try:
                    for w in frame.query_tree().children:
                        if harness.window_property(self.x, w, "_NET_WM_PID") and \
                                w.get_wm_name() == "Kestrova" and \
                                w.get_attributes().map_state == X.IsViewable:
                            return w
                except Exception:  # the window went away while we looked
                    continue
            return None
        return harness.wait_for(find, 30)

    def press(self, *names):
        harness.press_keys(self.x, *names)

    def full_screen(self, window):
        state = harness.window_property(self.x, window, "_NET_WM_STATE") or []
        return self.x.intern_atom("_NET_WM_STATE_FULLSCREEN") in state

    def test_history_a_fields_backspace_full_screen_and_closing_past_a_veto(self):
        binary = webdriver.status_recording_binary(self.env.root, self.status_file)
        driver, session = webdriver.automated(self, self.env.env, binary=binary)
        self.assertTrue(session.navigate(self.store.url))
        self.assertTrue(session.navigate(self.store.url + "field"))
        window = self.framed_window()
        self.assertIsNotNone(window)
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.x.sync()
        href = lambda: session.script("return location.href")

        # A page that takes every key for itself does not keep Alt+Left from going back.
        session.script("window.swallow = (e) => {"
                       " e.preventDefault(); e.stopImmediatePropagation(); };"
                       " document.addEventListener('keydown', window.swallow, true)")
        self.press("Alt_L", "Left")
        self.assertTrue(session.wait(lambda: href() == self.store.url), href())
        self.press("Alt_L", "Right")
        self.assertTrue(session.wait(lambda: href() == self.store.url + "field"), href())

        # BackSpace in a text field is the field's: a character goes, the page stays. (The
        # page may come back from WebKit's back/forward cache, key swallower and all.)
        self.assertTrue(session.wait(lambda: session.script(
            "return document.readyState === 'complete'")))
        session.script("if (window.swallow) document.removeEventListener('keydown',"
                       " window.swallow, true); const f = document.getElementById('f'); f.focus();"
                       " f.setSelectionRange(3, 3);")
        self.press("BackSpace")
        self.assertTrue(session.wait(lambda: session.script(
            "return document.getElementById('f').value") == "ab"))
        self.assertEqual(href(), self.store.url + "field")

        # F11 makes the window full screen, and F11 again gives it back.
        self.press("F11")
        self.assertTrue(harness.wait_for(lambda: self.full_screen(window)))
        self.press("F11")
        self.assertTrue(harness.wait_for(lambda: not self.full_screen(window)))

        # Ctrl+W asks the window to close as its close button does: a page that listens for
        # the request keeps it open, and hears it.
        self.assertTrue(session.navigate("webhost://localhost/"))
        session.async_script(
            "const done = arguments[arguments.length - 1];"
            "const I = window.__WEBHOST_INTERNALS__; window.heard = [];"
            "const handler = I.transformCallback((e) => window.heard.push(e.event));"
            "I.invoke('plugin:event|listen', {event: 'webhost://close-requested',"
            " target: {kind: 'Window', label: 'main'}, handler}).then(done, done);")
        self.press("Control_L", "w")
        self.assertTrue(session.wait(lambda: session.script("return window.heard") ==
                                     ["webhost://close-requested"]))
        self.assertFalse(os.path.exists(self.status_file))
        # Without a listener the same keys close the window, and the program ends with 0.
        self.assertTrue(session.navigate(self.store.url))
        self.press("Control_L", "w")
        self.assertEqual(webdriver.exit_status(self.status_file), 0)


if __name__ == "__main__":
    unittest.main()
