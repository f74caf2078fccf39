"""The program's window and lifecycle, seen from outside through X and exit statuses."""
import os
import subprocess
import time
import unittest

import harness
from Xlib import X, protocol


class MainWindow(unittest.TestCase):
    """One start of the shipped program, examined from outside; each test only looks."""

    @classmethod
    def setUpClass(cls):
        cls.env = harness.Environment()
        cls.x = cls.env.xserver.x
        cls.proc = cls.env.start()
        cls.window = harness.find_window(cls.x, cls.proc.pid)

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.proc)
        cls.env.close()

    def test_window_has_title_size_position_and_size_hints(self):
        self.assertIsNotNone(self.window, "no Kestrova window appeared")
        self.assertEqual(self.window.get_wm_name(), "Kestrova")
        self.assertEqual(harness.geometry(self.x, self.window), (240, 70, 1440, 900))
        hints = self.window.get_wm_normal_hints()
        self.assertTrue(hints.flags & 16)  # PMinSize
        self.assertEqual((hints.min_width, hints.min_height), (1024, 700))
        self.assertFalse(hints.flags & 32)  # no PMaxSize

    def test_window_carries_the_teal_icon(self):
        icon = harness.window_property(self.x, self.window, "_NET_WM_ICON")
        self.assertIsNotNone(icon)
        self.assertEqual((icon[0], icon[1]), (32, 32))
        pixels = icon[2:2 + 32 * 32]

        def argb(x, y):
            return pixels[y * 32 + x] & 0xFFFFFFFF

        self.assertEqual(argb(0, 0) >> 24, 0)
        self.assertEqual(argb(31, 31) >> 24, 0)
        self.assertEqual(argb(16, 10), 0xFFFFFFFF)
        self.assertEqual(argb(16, 15), 0xFF0F766E)
        self.assertEqual(argb(16, 2), 0xFF0F766E)

    def test_idle_window_uses_next_to_no_cpu(self):
        time.sleep(3)  # let the first load settle
        before = harness.cpu_seconds(self.proc.pid)
        time.sleep(5)
        used = harness.cpu_seconds(self.proc.pid) - before
        print(f"\nCPU used by the idle UI process over 5 s: {used:.3f} s")
        self.assertLess(used, 0.5)



class Closing(unittest.TestCase):
    """A start of its own, closed the way a user closes it."""

    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)
        self.proc = self.env.start()
        self.addCleanup(harness.stop, self.proc)

    def test_closing_the_window_ends_the_process_with_status_0_and_no_output(self):
        window = harness.find_window(self.env.xserver.x, self.proc.pid)
        self.assertIsNotNone(window, "no Kestrova window appeared")
        # Closed once the program has settled, as a user closes it. Closed within its first
        # second, WebKit's sandboxed web process sometimes writes a GLib critical on its way
        # out (a D-Bus reply of its own arriving for an object already gone; 2 starts in 24).
        self.assertTrue(harness.wait_until_quiet(self.proc.pid), "the program never settled")
        harness.send_delete_window(self.env.xserver.x, window)
        status, out, err = harness.finish(self.proc)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(out, "")


class Starts(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.x = self.env.xserver.x
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            harness.stop(p)
        self.env.close()

    def start(self, *args, **kw):
        p = self.env.start(*args, **kw)
        self.procs.append(p)
        return p

    def test_arbitrary_arguments_change_nothing(self):
        p = self.start(["--frobnicate", "store", "-x", "42"])
        w = harness.find_window(self.x, p.pid)
        self.assertIsNotNone(w)
        self.assertEqual(harness.geometry(self.x, w), (240, 70, 1440, 900))
        harness.send_delete_window(self.x, w)
        self.assertEqual(harness.finish(p)[0], 0)

    def test_on_a_small_screen_the_window_fits_and_its_minimum_gives_way(self):
        # (screen, GDK scale) -> the window's place and size in device pixels, and its minimum.
        for width, height, scale, expected, minimum in (
                (1366, 768, "1", (0, 0, 1366, 768), (1024, 700)),
                (1280, 1024, "1", (0, 62, 1280, 900), (1024, 700)),
                (800, 600, "1", (0, 0, 800, 600), (800, 600)),
                (1920, 1080, "2", (0, 0, 1920, 1080), (1920, 1080))):
            env = harness.Environment(width=width, height=height)
            p = None
            try:
                p = env.start(extra_env={"GDK_SCALE": scale})
                w = harness.find_window(env.xserver.x, p.pid)
                self.assertIsNotNone(w)
                where = f"{width}x{height} at scale {scale}"
                self.assertEqual(harness.geometry(env.xserver.x, w), expected, where)
                hints = w.get_wm_normal_hints()
                self.assertEqual((hints.min_width, hints.min_height), minimum, where)
                harness.send_delete_window(env.xserver.x, w)
                self.assertEqual(harness.finish(p)[0], 0)
            finally:
                if p:
                    harness.stop(p)
                env.close()

    def test_two_starts_are_two_independent_processes(self):
        first, second = self.start(), self.start()
        w1 = harness.find_window(self.x, first.pid)
        w2 = harness.find_window(self.x, second.pid)
        self.assertIsNotNone(w1)
        self.assertIsNotNone(w2)
        harness.send_delete_window(self.x, w2)
        self.assertEqual(harness.finish(second)[0], 0)
        self.assertIsNone(first.poll(), "closing the second window ended the first process")
        harness.send_delete_window(self.x, w1)
        self.assertEqual(harness.finish(first)[0], 0)

    def test_gtk_display_option_is_honoured(self):
        p = self.start(["--display", self.env.xserver.name], without=("DISPLAY",))
        w = harness.find_window(self.x, p.pid)
        self.assertIsNotNone(w, "the --display option was not honoured")
        # Settled first, as in Closing: the web process's critical at a very early close is
        # WebKit's, not a display it could not find.
        self.assertTrue(harness.wait_until_quiet(p.pid), "the program never settled")
        harness.send_delete_window(self.x, w)
        status, _, err = harness.finish(p)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")  # WebKit's helpers found the display too


class StartFailures(unittest.TestCase):
    def test_without_a_display_the_start_fails_with_status_101(self):
        env = harness.Environment(with_display=False)
        try:
            for args in ([], ["--some", "argument"]):
                status, out, err = harness.finish(env.start(args))
                self.assertEqual(status, 101, err)
                self.assertTrue(
                    "Failed to initialize gtk backend!: Failed to initialize GTK" in err
                    or "GdkDisplay not found. This usually means `gkt_init` hasn't called yet."
                    in err, err)
                self.assertTrue(err.startswith("\nthread 'main' ("), err)
        finally:
            env.close()

    def test_a_failing_context_builder_reports_twice_and_shows_no_window(self):
        env = harness.Environment()
        try:
            # Every window mapped on this private screen while the program runs is reported.
            x = env.xserver.x
            x.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
            x.sync()
            p = env.start(["bad-context"], program=harness.TEST_LAUNCHER)
            status, out, err = harness.finish(p)
            x.sync()
            mapped = []
            while x.pending_events():
                event = x.next_event()
                if event.type == X.MapNotify:
                    mapped.append(event.window)
            self.assertEqual(status, 101)
            report = err.find("\nthread 'generated webho' (")
            line = err.find("error: the generated launch context failed during creation\n")
            self.assertGreaterEqual(report, 0, err)
            self.assertGreater(line, report, err)
            self.assertIn("invalid window url `not a url`", err)
            self.assertEqual(mapped, [], "a window was shown")
        finally:
            env.close()


class ProgramFile(unittest.TestCase):
    def test_the_package_format_marker_is_in_the_program_file_once(self):
        with open(harness.KESTROVA_BIN, "rb") as f:
            data = f.read()
        self.assertEqual(data.count(b"__WEBHOST_BUNDLE_TYPE_VAR_"), 1)
        self.assertIn(b"__WEBHOST_BUNDLE_TYPE_VAR_APP", data)


if __name__ == "__main__":
    unittest.main()


class RememberedWindow(unittest.TestCase):
    """The window's size kept from one start to the next."""

    def preferences(self, env):
        return os.path.join(env.env["XDG_CONFIG_HOME"], os.environ["KESTROVA_IDENTIFIER"],
                            "preferences.ini")

    def start(self, env):
        p = env.start()
        w = harness.find_window(env.xserver.x, p.pid)
        self.assertIsNotNone(w)
        return p, w

    def close(self, env, p, w):
        harness.send_delete_window(env.xserver.x, w)
        self.assertEqual(harness.finish(p)[0], 0)

    def test_a_resized_window_starts_at_its_size_next_time(self):
        env = harness.Environment()
        self.addCleanup(env.close)
        p, w = self.start(env)
        self.addCleanup(harness.stop, p)
        w.configure(width=1200, height=800)
        env.xserver.x.sync()
        self.assertTrue(harness.wait_for(
            lambda: harness.geometry(env.xserver.x, w)[2:] == (1200, 800)))
        self.close(env, p, w)
        with open(self.preferences(env)) as f:
            self.assertEqual(f.read(), "[window]\nzoom=1.00\nwidth=1200\nheight=800\n")
        p, w = self.start(env)
        self.addCleanup(harness.stop, p)
        self.assertEqual(harness.geometry(env.xserver.x, w), (360, 120, 1200, 800))
        self.close(env, p, w)

    def test_a_remembered_size_is_fitted_to_the_screen_and_damage_is_the_default(self):
        for content, screen, expected in (
                ("[window]\nwidth=1900\nheight=1000\n", (1366, 768), (0, 0, 1366, 768)),
                ("[window]\nwidth=1900\nheight=1000\n", (1920, 1040), (10, 20, 1900, 1000)),
                ("[window]\nwidth=500\nheight=400\n", (1920, 1040), (448, 170, 1024, 700)),
                ("[window]\nwidth=\x00\xff\nheight=1e9\n", (1920, 1040), (240, 70, 1440, 900))):
            env = harness.Environment(width=screen[0], height=screen[1])
            p = None
            try:
                os.makedirs(os.path.dirname(self.preferences(env)))
                with open(self.preferences(env), "w") as f:
                    f.write(content)
                p, w = self.start(env)
                self.assertEqual(harness.geometry(env.xserver.x, w), expected, content)
                self.close(env, p, w)
            finally:
                if p:
                    harness.stop(p)
                env.close()

    def test_a_maximised_window_starts_maximised_next_time(self):
        env = harness.Environment()
        self.addCleanup(env.close)
        # Maximising is the window manager's.
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=env.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.terminate)
        x = env.xserver.x

        def maximised(window):
            state = harness.window_property(x, window, "_NET_WM_STATE") or []
            return x.intern_atom("_NET_WM_STATE_MAXIMIZED_VERT") in state

        def start_framed():
            # Under a window manager the program's window sits inside the manager's frame.
            p = env.start()
            def framed():
                for frame in x.screen().root.query_tree().children:
                    try:
                        for w in frame.query_tree().children:
                            pid = harness.window_property(x, w, "_NET_WM_PID")
                            if pid and pid[0] == p.pid and \
                                    w.get_attributes().map_state == X.IsViewable:
                                return w
                    except Exception:  # the window went away while we looked
                        continue
                return None
            w = harness.wait_for(framed, timeout=30)
            self.assertIsNotNone(w)
            return p, w

        p, w = start_framed()
        self.addCleanup(harness.stop, p)
        # As the title bar's maximise button asks it.
        event = protocol.event.ClientMessage(
            window=w, client_type=x.intern_atom("_NET_WM_STATE"),
            data=(32, [1, x.intern_atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                       x.intern_atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0]))
        x.screen().root.send_event(
            event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        x.sync()
        self.assertTrue(harness.wait_for(lambda: maximised(w)))
        self.close(env, p, w)
        with open(self.preferences(env)) as f:
            self.assertIn("maximized=true\n", f.read())
        p, w = start_framed()
        self.addCleanup(harness.stop, p)
        self.assertTrue(harness.wait_for(lambda: maximised(w)))
        self.close(env, p, w)
