"""Downloads seen from outside: files saved side by side and never replaced, nothing partial
under a final name, and the user told through the desktop's notification service."""
import json
import os
import queue
import signal
import subprocess
import threading
import time
import unittest

import harness
import webdriver

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notification_service.py")


def invoice(number):
    return (f"invoice {number}\n" * 20000).encode()


def respond(handler):
    if handler.path.startswith("/invoice/"):
        return 200, [("Content-Type", "application/pdf"),
                     ("Content-Disposition", 'attachment; filename="invoice.pdf"')], \
            invoice(int(handler.path.rsplit("/", 1)[1]))
    if handler.path == "/cut-off":
        # The server promises more than it sends, then hangs up.
        handler.send_response(200)
        handler.send_header("Content-Type", "application/pdf")
        handler.send_header("Content-Disposition", 'attachment; filename="R&D plan.pdf"')
        handler.send_header("Content-Length", "200000")
        handler.end_headers()
        handler.wfile.write(b"x" * 1000)
        handler.wfile.flush()
        handler.close_connection = True
        return None
    if handler.path == "/catalogue":
        # 30 MB announced; the first megabyte is sent, and the rest is held back until the test
        # lets it go, so the download is still running when the test needs it to be.
        chunk = b"c" * (1 << 20)
        handler.send_response(200)
        handler.send_header("Content-Type", "application/zip")
        handler.send_header("Content-Disposition", 'attachment; filename="catalogue.zip"')
        handler.send_header("Content-Length", str(30 * len(chunk)))
        handler.end_headers()
        try:
            handler.wfile.write(chunk)
            handler.wfile.flush()
            CATALOGUE_HELD.wait(60)
            for _ in range(29):
                handler.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        handler.close_connection = True
        return None
    return harness.html(b"<!doctype html><title>Orders</title><p>Your orders</p>")


# Set when the held part of /catalogue may go (the test's end at the latest).
CATALOGUE_HELD = threading.Event()


def children_named(parent_name, name):
    """Pids of processes called `name` whose parent is called `parent_name` (as /proc shows
    names: 15 bytes at most)."""
    def stat(pid):
        with open(f"/proc/{pid}/stat") as f:
            line = f.read()
        return line[line.index("(") + 1:line.rindex(")")], int(line[line.rindex(")") + 2:].split()[1])
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            own, parent = stat(entry)
            if own.startswith(name) and stat(parent)[0] == parent_name:
                found.append(int(entry))
        except (OSError, ValueError):
            continue
    return found


class NotificationService:
    """The fake notification service on the test's bus, its reports read line by line."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["/usr/bin/python3", SERVICE], env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if self.lines.get(timeout=15) != "ready":
            raise RuntimeError("the notification service did not start")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def next(self, timeout=20):
        return json.loads(self.lines.get(timeout=timeout))

    def invoke(self, number, action):
        self.proc.stdin.write(f"invoke {number} {action}\n")
        self.proc.stdin.flush()
        return self.next()

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=10)
        self.proc.stdin.close()
        self.proc.stdout.close()


class Downloads(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)
        # The download folder comes from the user's folder settings; it does not exist yet.
        self.folder = os.path.join(self.env.home, "Fetched")
        config = self.env.env["XDG_CONFIG_HOME"]
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        # The desktop's handler for folders and PDF files: it notes what it is asked to open.
        self.opened = os.path.join(self.env.root, "opened")
        applications = os.path.join(self.env.home, ".local", "share", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec=/bin/sh -c 'echo \"$1\" >> {self.opened}' sh %u\n"
                    "MimeType=inode/directory;application/pdf;\n")
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=recorder.desktop\n"
                    "application/pdf=recorder.desktop\n")
        self.notifications = NotificationService(self.env.env)
        self.addCleanup(self.notifications.close)
        self.server = harness.LocalServer(respond)
        self.addCleanup(self.server.close)
        self.driver, self.session = webdriver.automated(self, self.env.env)
        self.assertTrue(self.session.navigate(self.server.url))

    def download(self, *paths):
        """Starts the downloads together, each in a frame of its own as pages do."""
        self.session.script(
            "for (const path of arguments[0]) {"
            " const frame = document.createElement('iframe'); frame.src = path;"
            " document.body.append(frame); }", list(paths))

    def opened_paths(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().splitlines()

    def saved(self):
        return sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []

    def test_the_same_name_three_times_gives_three_files_and_a_notification_each(self):
        self.download("/invoice/1", "/invoice/2", "/invoice/3")
        notes = [self.notifications.next() for _ in range(3)]
        names = ["invoice.pdf", "invoice (1).pdf", "invoice (2).pdf"]
        self.assertEqual(self.saved(), sorted(names))
        contents = set()
        for name in names:
            with open(os.path.join(self.folder, name), "rb") as f:
                contents.add(f.read())
        self.assertEqual(contents, {invoice(1), invoice(2), invoice(3)})
        self.assertEqual(sorted(n["body"] for n in notes),
                         sorted(f"{name} was saved in Fetched." for name in names))
        for note in notes:
            self.assertEqual(note["summary"], "Download finished")
            self.assertEqual(note["app_name"], "Kestrova")
            self.assertEqual(note["actions"], ["default", "Open", "open-folder", "Open Folder"])
            self.assertEqual(note["hints"]["desktop-entry"], os.environ["KESTROVA_IDENTIFIER"])

        # The notification's actions open the file and its folder with the desktop's handler.
        first = next(n for n in notes if n["body"].startswith("invoice.pdf "))
        self.notifications.invoke(first["id"], "default")
        self.notifications.invoke(first["id"], "open-folder")
        expected = sorted([self.folder, os.path.join(self.folder, "invoice.pdf")])
        self.assertTrue(harness.wait_for(lambda: sorted(self.opened_paths()) == expected),
                        self.opened_paths())

        # A fourth download of the same name, once the others are saved, is numbered on.
        self.download("/invoice/4")
        self.assertEqual(self.notifications.next()["body"], "invoice (3).pdf was saved in Fetched.")
        with open(os.path.join(self.folder, "invoice (3).pdf"), "rb") as f:
            self.assertEqual(f.read(), invoice(4))

    def test_a_download_cut_off_by_the_server_leaves_nothing_and_says_it_failed(self):
        self.download("/cut-off")
        note = self.notifications.next()
        self.assertEqual(note["summary"], "Download failed")
        # The service reads markup: the file name is escaped, never taken for markup.
        self.assertTrue(note["body"].startswith("R&amp;D plan.pdf could not be downloaded"),
                        note["body"])
        self.assertEqual(self.saved(), [])
        # The window goes on working.
        self.assertEqual(self.session.script("return document.title"), "Orders")

    def test_a_download_whose_network_process_dies_fails_and_leaves_nothing(self):
        CATALOGUE_HELD.clear()
        self.addCleanup(CATALOGUE_HELD.set)
        self.download("/catalogue")
        # Some of it has arrived.
        self.assertTrue(harness.wait_for(lambda: any(
            os.path.getsize(os.path.join(self.folder, name)) > 0 for name in self.saved())),
            self.saved())
        carriers = children_named(os.path.basename(os.environ["KESTROVA_BIN"])[:15],
                                  "WebKitNetworkP")
        self.assertEqual(len(carriers), 1, carriers)
        os.kill(carriers[0], signal.SIGKILL)
        note = self.notifications.next()
        self.assertEqual(note["summary"], "Download failed")
        self.assertEqual(note["body"], "catalogue.zip could not be downloaded: the network "
                                       "process of the web view stopped.")
        self.assertEqual(self.saved(), [])
        # The window stays. (WebDriver's session ends with the network process: WebKit takes
        # that for a crash of the page.)
        self.assertIsNotNone(harness.find_window(self.env.xserver.x, pid=None))
        self.driver.close()

        # What an earlier run left half-written is gone after the next start; other files stay.
        hour_ago = time.time() - 3600
        for name in ("old.pdf.AbC123.part", "old.pdf.AbC123.part.wkdownload", "notes.part"):
            path = os.path.join(self.folder, name)
            with open(path, "w") as f:
                f.write("x")
            os.utime(path, (hour_ago, hour_ago))
        self.driver, self.session = webdriver.automated(self, self.env.env)
        # Looked for once the window is up: wait for it.
        self.assertTrue(harness.wait_for(lambda: self.saved() == ["notes.part"]), self.saved())


if __name__ == "__main__":
    unittest.main()
