"""A small W3C WebDriver client over WebKitWebDriver, for black-box tests of the program.

WebKitWebDriver starts the program itself, with WEBKIT_INSPECTOR_SERVER set and the rest of
its own environment inherited, so the environment given here reaches the program."""
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

import harness


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not start")

    def call(self, method, path, body=None, timeout=60):
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", method=method,
            data=json.dumps(body).encode() if body is not None else None,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as e:
            return json.load(e)["value"]

    def new_session(self, binary=None, args=()):
        """The session id, or None with the driver's error."""
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "Kestrova",
            "webkitgtk:browserOptions": {"binary": os.path.abspath(binary or harness.KESTROVA_BIN),
                                         "args": list(args)}}}})
        return value.get("sessionId"), value

    def close(self):
        # The program runs in the driver's process group: end both.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(timeout=10)


def automated(test, env, binary=None):
    """Starts the program under WebKitWebDriver with automation switched on, for the rest of the
    test; returns the driver and the session."""
    driver = Driver(dict(env, WEBHOST_WEBVIEW_AUTOMATION="true"))
    test.addCleanup(driver.close)
    session_id, value = driver.new_session(binary=binary)
    test.assertIsNotNone(session_id, value)
    session = Session(driver, session_id)
    # The program's own start-up load ends first (the store, or its failure page where the
    # store cannot be reached): a navigation made while the failure page is on its way can be
    # lost in WebKit, leaving the window blank.
    test.assertTrue(harness.wait_for(lambda: session.script(
        "return location.href !== 'about:blank' && document.readyState === 'complete'"), 30),
        "the start-up load did not end")
    return driver, session


class Session:
    def __init__(self, driver, session_id):
        self.driver, self.id = driver, session_id

    def navigate(self, url, timeout=15):
        """Loads the address and waits until the window shows it, loaded. The driver's own wait
        can end early: at start the window may still be taking its failure page for the
        unreachable default store, whose end the driver can take for this load's."""
        self.navigation_answer = self.driver.call("POST", f"/session/{self.id}/url", {"url": url})
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.last_seen = self.script("return [location.href, document.readyState]")
            if self.last_seen == [url, "complete"]:
                return True
            time.sleep(0.05)
        return False

    def script(self, body, *args):
        return self.driver.call("POST", f"/session/{self.id}/execute/sync",
                                {"script": body, "args": list(args)})

    def async_script(self, body, *args):
        return self.driver.call("POST", f"/session/{self.id}/execute/async",
                                {"script": body, "args": list(args)})

    def end(self):
        return self.driver.call("DELETE", f"/session/{self.id}")
