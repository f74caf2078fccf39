"""The program's window and lifecycle, seen from outside through X and exit statuses."""
import time
import unittest

import harness
from Xlib import X


class MainWindow(unittest.TestCase):
    """One start of the shipped program, examined and then closed the way a user closes it."""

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

    def test_1_window_has_title_size_position_and_size_hints(self):
        self.assertIsNotNone(self.window, "no Kestrova window appeared")
        self.assertEqual(self.window.get_wm_name(), "Kestrova")
        self.assertEqual(harness.geometry(self.x, self.window), (240, 70, 1440, 900))
        hints = self.window.get_wm_normal_hints()
        self.assertTrue(hints.flags & 16)  # PMinSize
        self.assertEqual((hints.min_width, hints.min_height), (1024, 700))
        self.assertFalse(hints.flags & 32)  # no PMaxSize

    def test_2_window_carries_the_teal_icon(self):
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

    def test_3_idle_window_uses_next_to_no_cpu(self):
        time.sleep(3)  # let the first load settle
        before = harness.cpu_seconds(self.proc.pid)
        time.sleep(5)
        used = harness.cpu_seconds(self.proc.pid) - before
        print(f"\nCPU used by the idle UI process over 5 s: {used:.3f} s")
        self.assertLess(used, 0.5)

    def test_4_closing_the_window_ends_the_process_with_status_0_and_no_output(self):
        harness.send_delete_window(self.x, self.window)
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
