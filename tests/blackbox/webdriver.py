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


class WebDriverError(Exception):
    """The driver's error answer, raised so that no error can pass for a script's result."""

    def __init__(self, value):
        super().__init__(f"{value.get('error')}: {value.get('message')}")
        self.value = value


class DocumentReplaced(WebDriverError):
    """The script's document went away before the script ended: a navigation was under way.
    While waiting for a page, this means "not yet"."""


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
            value = json.load(e)["value"]
        raise (DocumentReplaced if value.get("error") == "no such frame" else WebDriverError)(value)

    def new_session(self, binary=None, args=()):
        """The session id, or None with the driver's error."""
        options = {"binary": os.path.abspath(binary or harness.KESTROVA_BIN), "args": list(args)}
        try:
            value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
                "browserName": "Kestrova", "webkitgtk:browserOptions": options}}})
        except WebDriverError as e:
            return None, e.value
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
    test.assertTrue(session.wait(lambda: session.script(
        "return location.href !== 'about:blank' && document.readyState === 'complete'"), 30),
        "the start-up load did not end")
    return driver, session


def status_recording_binary(folder, status_file):
    """A program for the driver to start: it runs the real program and writes its exit status.
    The program runs under a shell of its own session, so that the driver, which may end the
    process it started once the program is gone, cannot take the status with it; that session's
    id is written beside the status, for the test's clean-up."""
    path = os.path.join(folder, "kestrova-recording-status")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "setsid sh -c 'echo $$ > \"$KESTROVA_STATUS_FILE.session\"; \"$0\" \"$@\"; "
                "echo $? > \"$KESTROVA_STATUS_FILE.new\"; "
                "mv \"$KESTROVA_STATUS_FILE.new\" \"$KESTROVA_STATUS_FILE\"' "
                f"'{os.path.abspath(harness.KESTROVA_BIN)}' \"$@\" &\n"
                "wait $!\n")
    os.chmod(path, 0o755)
    return path


def exit_status(status_file, timeout=30):
    """The status the program ended with, as its recording wrapper wrote it; None if it has
    not ended within the time."""
    if not harness.wait_for(lambda: os.path.exists(status_file), timeout):
        return None
    with open(status_file) as f:
        return int(f.read())


def end_session_of(status_file):
    """Ends what is left of the program's session, if the test ended before the program."""
    try:
        with open(status_file + ".session") as f:
            os.killpg(int(f.read()), signal.SIGKILL)
    except (FileNotFoundError, ValueError, ProcessLookupError):
        pass


class Session:
    def __init__(self, driver, session_id):
        self.driver, self.id = driver, session_id

    def navigate(self, url, timeout=15):
        """Loads the address and waits until the window shows it, loaded. The driver's own wait
        can end early: at start the window may still be taking its failure page for the
        unreachable default store, whose end the driver can take for this load's."""
        try:
            self.navigation_answer = self.driver.call("POST", f"/session/{self.id}/url",
                                                      {"url": url})
        except WebDriverError as e:
            self.navigation_answer = e.value  # the window is what counts; kept for messages
        self.last_seen = None

        def shown():
            self.last_seen = self.script("return [location.href, document.readyState]")
            return self.last_seen == [url, "complete"]
        return self.wait(shown, timeout)

    def wait(self, check, timeout=15):
        """`harness.wait_for` for checks that run scripts while the page may be changing: a
        script whose document went away mid-way is asked again, until the last try."""
        return harness.wait_for(check, timeout, not_yet=(DocumentReplaced,))

    def script(self, body, *args):
        return self.driver.call("POST", f"/session/{self.id}/execute/sync",
                                {"script": body, "args": list(args)})

    def async_script(self, body, *args):
        return self.driver.call("POST", f"/session/{self.id}/execute/async",
                                {"script": body, "args": list(args)})

    def end(self):
        return self.driver.call("DELETE", f"/session/{self.id}")
