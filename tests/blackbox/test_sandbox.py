"""Pages run in WebKit's sandbox: web processes under bubblewrap, uploads still arriving; and
where bubblewrap cannot make its namespaces, pages still load and one line says so."""
import os
import unittest

import harness
import webdriver

UPLOAD_PAGE = b"""<!doctype html><title>Review</title>
<form method=post action=/review enctype=multipart/form-data>
<input type=file name=photo><button>Send</button></form>"""


def process_name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def web_processes_of(ancestor):
    """The ids of the WebKit web processes descending from `ancestor`, each with the names of
    the processes between them."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if process_name(entry) != "WebKitWebProces":
                continue
            chain, pid = [], parent_of(entry)
            while pid > 1 and pid != ancestor:
                chain.append(process_name(pid))
                pid = parent_of(pid)
            if pid == ancestor:
                found[int(entry)] = chain
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue  # ended while looked at
    return found


class Sandbox(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)

        def respond(handler):
            if handler.command == "POST":
                return harness.html(b"<!doctype html><title>Thanks</title>")
            return harness.html(UPLOAD_PAGE if handler.path == "/review" else
                                b"<!doctype html><title>Store</title><img src=/pixel>")
        self.store = harness.LocalServer(respond)
        self.addCleanup(self.store.close)

    def test_pages_run_under_bubblewrap_and_a_chosen_file_is_read_and_uploaded(self):
        photo = os.path.join(self.env.home, "photo.jpg")
        content = bytes(range(256)) * 40
        with open(photo, "wb") as f:
            f.write(content)
        driver, session = webdriver.automated(self, self.env.env)
        self.assertTrue(session.navigate(self.store.url + "review"))
        processes = web_processes_of(driver.proc.pid)
        self.assertTrue(processes, "no web process found")
        for chain in processes.values():
            self.assertIn("bwrap", chain)

        element = driver.call("POST", f"/session/{session.id}/element",
                              {"using": "css selector", "value": "input[type=file]"})
        element_id = next(iter(element.values()))
        driver.call("POST", f"/session/{session.id}/element/{element_id}/value",
                    {"text": photo})
        # The page reads the file itself (a preview), in the sandboxed web process...
        size = session.async_script(
            "const done = arguments[arguments.length - 1];"
            "document.querySelector('input').files[0].arrayBuffer().then("
            "  (b) => done(b.byteLength), (e) => done(String(e)));")
        self.assertEqual(size, len(content))
        # ...and sends it: every byte arrives.
        session.script("document.querySelector('form').submit()")
        self.assertTrue(harness.wait_for(
            lambda: [r for r in self.store.requests if r[0] == "POST"], 20))
        posted = self.store.requests[-1]
        self.assertEqual(posted[1], "/review")
        body = self.store.posted_bodies[-1]
        self.assertIn(b'filename="photo.jpg"', body)
        self.assertIn(content, body)

    def test_where_bubblewrap_cannot_make_namespaces_pages_load_and_one_line_says_so(self):
        # A container that forbids new namespaces, as some do: the program runs inside a user
        # namespace that may not make another.
        p = self.env.start(["--dev-bind", "/", "/", "--unshare-user", "--disable-userns", "--",
                            os.path.abspath(harness.TEST_LAUNCHER), "url", self.store.url],
                           program="bwrap")
        # The page's picture is asked for: a web process runs and reads the page.
        self.assertTrue(harness.wait_for(
            lambda: any(path == "/pixel" for _, path, _ in self.store.requests), 30),
            self.store.requests)
        window = harness.find_window(self.env.xserver.x, None)
        self.assertIsNotNone(window)
        harness.send_delete_window(self.env.xserver.x, window)
        status, _, err = harness.finish(p)
        self.assertEqual(status, 0, err)
        lines = [line for line in err.splitlines() if "sandbox" in line]
        self.assertEqual(len(lines), 1, err)
        self.assertRegex(lines[0], r"^kestrova: pages run without the sandbox: .+")


if __name__ == "__main__":
    unittest.main()
