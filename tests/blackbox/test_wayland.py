"""The program on Wayland: a headless weston compositor, the program started by WebKitWebDriver
with GDK_BACKEND=wayland, a page shown, a bridge call from the program's own page answered, and
the window closed ending the program with status 0."""
import base64
import os
import stat
import subprocess
import unittest

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

import harness  # noqa: E402
import webdriver  # noqa: E402


class Weston:
    """A headless weston on a socket of its own in the environment's runtime folder."""

    def __init__(self, env):
        runtime = env["XDG_RUNTIME_DIR"]
        self.socket = "kestrova-wayland"
        self.log = open(os.path.join(runtime, "weston.log"), "w+")
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.socket}",
             "--width=1920", "--height=1080", "--idle-time=0", "--no-config"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        path = os.path.join(runtime, self.socket)
        if not harness.wait_for(lambda: os.path.exists(path) and stat.S_ISSOCK(
                os.stat(path).st_mode), 15):
            self.close()
            raise RuntimeError("weston did not start")

    def close(self):
        harness.stop(self.proc)
        self.log.close()


def colour_at(png, x, y):
    loader = GdkPixbuf.PixbufLoader.new_with_type("png")
    loader.write(png)
    loader.close()
    image = loader.get_pixbuf()
    offset = y * image.get_rowstride() + x * image.get_n_channels()
    return tuple(image.get_pixels()[offset:offset + 3])


class Wayland(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment(with_display=False)
        self.addCleanup(self.env.close)
        self.weston = Weston(self.env.env)
        self.addCleanup(self.weston.close)
        self.status_file = os.path.join(self.env.root, "status")
        self.env.env.update({"WAYLAND_DISPLAY": self.weston.socket, "GDK_BACKEND": "wayland",
                             "KESTROVA_STATUS_FILE": self.status_file})
        self.store = harness.LocalServer(lambda handler: harness.html(
            b"<!doctype html><title>Store</title><body style='margin:0;background:#1e6b3a'>"
            b"<div style='width:200px;height:100px;background:#d04020'></div>"))
        self.addCleanup(self.store.close)

    def test_the_window_shows_pages_answers_the_bridge_and_closes_with_status_0(self):
        binary = webdriver.status_recording_binary(self.env.root, self.status_file)
        self.addCleanup(webdriver.end_session_of, self.status_file)
        driver, session = webdriver.automated(self, self.env.env, binary=binary)
        # GTK is on Wayland: there is no X display to fall back to, and GDK says so.
        self.assertNotIn("DISPLAY", self.env.env)

        self.assertTrue(session.navigate(self.store.url), session.last_seen)
        self.assertEqual(session.script("return document.title"), "Store")
        # The page is drawn: the snapshot of the window's page shows its two colours, once the
        # compositor has had the first frame.
        def colours():
            png = base64.b64decode(driver.call("GET", f"/session/{session.id}/screenshot"))
            return colour_at(png, 10, 10), colour_at(png, 400, 300)
        drawn = ((0xd0, 0x40, 0x20), (0x1e, 0x6b, 0x3a))
        self.assertEqual(harness.wait_for(lambda: colours() == drawn and drawn, 15), drawn)

        self.assertTrue(session.navigate("webhost://localhost/"), session.last_seen)
        answer = session.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__WEBHOST_INTERNALS__.invoke('plugin:app|version', {}).then("
            "  (v) => done(['ok', v]), (e) => done(['error', String(e)]));")
        self.assertEqual(answer[0], "ok", answer)
        self.assertRegex(answer[1], r"^\d+\.\d+\.\d+")

        # The driver closes the window (there is no keyboard to press Ctrl+W with here: the
        # driver's keys go to the page, not through the window); the program ends by itself.
        try:
            driver.call("DELETE", f"/session/{session.id}/window")
        except webdriver.WebDriverError:
            pass  # the program may be gone before the driver answers
        self.assertEqual(webdriver.exit_status(self.status_file), 0)


if __name__ == "__main__":
    unittest.main()
