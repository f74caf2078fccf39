"""The window's keys, pressed as a user presses them (XTest), seen from outside: reload, zoom,
and the zoom kept for the next start."""
import os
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
        """Presses the keys in order and lets them go in reverse, as fingers do."""
        x = self.env.xserver.x
        codes = [x.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
        for code in codes:
            xtest.fake_input(x, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(x, X.KeyRelease, code)
        x.sync()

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


if __name__ == "__main__":
    unittest.main()
