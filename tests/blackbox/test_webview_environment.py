"""Site data that survives restarts, and WebDriver automation, seen from outside."""
import os
import shutil
import stat
import unittest

import harness
import webdriver

# The build's deployment value (the test command passes it on).
IDENTIFIER = os.environ["KESTROVA_IDENTIFIER"]


def store_stand_in():
    """The store standing in: it logs the user in with a persistent cookie."""
    return harness.LocalServer(lambda handler: harness.html(
        b"<!doctype html><title>Store</title><p>Welcome back</p>",
        [("Set-Cookie", "login=yes; Max-Age=86400; Path=/")]))


def cookies_seen(store):
    """The Cookie header of each load of the page, in order."""
    return [headers.get("Cookie") for _, path, headers in store.requests if path == "/"]


class SiteData(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.store = store_stand_in()

    def tearDown(self):
        self.store.close()
        self.env.close()

    def run_once(self):
        """Starts the program on the stand-in's page and waits for the page's request."""
        seen = len(cookies_seen(self.store))
        p = self.env.start(["url", self.store.url], program=harness.TEST_LAUNCHER)
        w = harness.find_window(self.env.xserver.x, p.pid)
        self.assertIsNotNone(w)
        harness.wait_for(lambda: len(cookies_seen(self.store)) > seen, 20)
        self.assertEqual(len(cookies_seen(self.store)), seen + 1)
        return p, w

    def test_login_cookie_is_kept_in_a_private_folder_and_sent_on_the_next_start(self):
        folder = os.path.join(self.env.home, ".local", "share", IDENTIFIER)
        cookies = os.path.join(folder, "cookies")
        p, w = self.run_once()
        self.assertEqual(cookies_seen(self.store), [None])
        def saved():
            if not os.path.exists(cookies):
                return b""
            with open(cookies, "rb") as f:
                return f.read()
        harness.wait_for(lambda: b"login" in saved(), 20)
        self.assertIn(b"login\tyes", saved())
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        harness.send_delete_window(self.env.xserver.x, w)
        self.assertEqual(harness.finish(p)[0], 0)

        p, w = self.run_once()
        self.assertEqual(cookies_seen(self.store)[-1], "login=yes")
        harness.send_delete_window(self.env.xserver.x, w)
        self.assertEqual(harness.finish(p)[0], 0)

    def test_a_cookie_file_that_is_not_a_file_is_moved_aside_and_the_next_login_kept(self):
        folder = os.path.join(self.env.home, ".local", "share", IDENTIFIER)
        cookies = os.path.join(folder, "cookies")
        os.makedirs(folder, mode=0o700)
        for make in (os.mkfifo, os.mkdir):
            with self.subTest(make.__name__):
                shutil.rmtree(folder)  # a first start, but for the cookie file's place
                os.makedirs(folder, mode=0o700)
                make(cookies)
                p, w = self.run_once()
                self.assertTrue(harness.wait_for(
                    lambda: os.path.isfile(cookies) and b"login" in open(cookies, "rb").read(),
                    20))
                harness.send_delete_window(self.env.xserver.x, w)
                status, _, err = harness.finish(p)
                self.assertEqual(status, 0)
                self.assertIn(f"{cookies} was not a regular file; it is now {cookies}.damaged-",
                              err)
                p, w = self.run_once()
                self.assertEqual(cookies_seen(self.store)[-1], "login=yes")
                harness.send_delete_window(self.env.xserver.x, w)
                self.assertEqual(harness.finish(p)[0], 0)

    def test_xdg_data_home_is_used_only_when_absolute(self):
        data = os.path.join(self.env.root, "xdg-data")
        for value, expected in ((data, os.path.join(data, IDENTIFIER)),
                                ("relative/data", os.path.join(self.env.home, ".local", "share",
                                                                IDENTIFIER))):
            p = self.env.start(["url", self.store.url], program=harness.TEST_LAUNCHER,
                               extra_env={"XDG_DATA_HOME": value})
            w = harness.find_window(self.env.xserver.x, p.pid)
            self.assertIsNotNone(w)
            self.assertTrue(os.path.isdir(expected), expected)
            harness.send_delete_window(self.env.xserver.x, w)
            self.assertEqual(harness.finish(p)[0], 0)


    def test_a_data_folder_that_is_not_the_users_own_stops_start_up(self):
        if os.geteuid() != 0:
            self.skipTest("giving a folder to another user needs root")
        data = os.path.join(self.env.root, "shared-data")
        folder = os.path.join(data, IDENTIFIER)
        os.makedirs(folder)
        os.chmod(folder, 0o777)
        os.chown(folder, 65534, 65534)
        p = self.env.start(["url", self.store.url], program=harness.TEST_LAUNCHER,
                           extra_env={"XDG_DATA_HOME": data})
        status, _, err = harness.finish(p)
        self.assertEqual(status, 101, err)
        self.assertIn(f"the data directory {folder} belongs to another user (uid 65534)", err)
        self.assertEqual(os.listdir(folder), [])  # nothing written into it
        self.assertEqual(cookies_seen(self.store), [])  # no page was loaded

        # The user's own folder, left open by an older version, is made private and used.
        os.chown(folder, 0, 0)
        p = self.env.start(["url", self.store.url], program=harness.TEST_LAUNCHER,
                           extra_env={"XDG_DATA_HOME": data})
        w = harness.find_window(self.env.xserver.x, p.pid)
        self.assertIsNotNone(w)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        harness.send_delete_window(self.env.xserver.x, w)
        self.assertEqual(harness.finish(p)[0], 0)


class Automation(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()

    def tearDown(self):
        self.env.close()

    def driver(self, switch):
        env = dict(self.env.env)
        if switch is not None:
            env["WEBHOST_WEBVIEW_AUTOMATION"] = switch
        driver = webdriver.Driver(env)
        self.addCleanup(driver.close)
        return driver

    def test_a_webdriver_client_drives_the_window_when_switched_on(self):
        store = store_stand_in()
        self.addCleanup(store.close)
        driver = self.driver("true")
        session_id, value = driver.new_session()
        self.assertIsNotNone(session_id, value)
        self.assertEqual(value["capabilities"]["browserName"], "Kestrova")
        session = webdriver.Session(driver, session_id)
        self.assertTrue(session.navigate(store.url))
        self.assertEqual(session.script("return document.title"), "Store")
        self.assertTrue(session.navigate("webhost://localhost/"))
        self.assertEqual(session.script("return document.body.innerText"), "Kestrova is loading.")
        # The window is the program's own, and closing it as a user would ends the program.
        window = harness.find_window(self.env.xserver.x, pid=None)
        self.assertIsNotNone(window)
        self.assertEqual(harness.geometry(self.env.xserver.x, window)[2:], (1440, 900))
        pid = harness.window_property(self.env.xserver.x, window, "_NET_WM_PID")[0]
        harness.send_delete_window(self.env.xserver.x, window)
        self.assertTrue(harness.wait_for_process_end(pid), "the program did not end")

    def test_only_exactly_true_switches_automation_on(self):
        for switch in ("TRUE", "1", "true ", "", None):
            with self.subTest(switch=switch):
                driver = self.driver(switch)
                session_id, value = driver.new_session()
                self.assertIsNone(session_id, value)
                driver.close()


if __name__ == "__main__":
    unittest.main()
