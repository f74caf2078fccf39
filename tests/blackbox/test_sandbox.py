"""WebKit's sandbox seen from outside: the pages' processes run under bubblewrap, an upload
still works there, and a system that cannot run the sandbox still shows its pages."""
import os
import stat
import unittest

import harness
import webdriver

FORM = (b"<!doctype html><title>Returns</title>"
        b"<form method=post action=/upload enctype=multipart/form-data>"
        b"<input type=file name=receipt></form>")


def process(pid):
    """(name, parent) of a process, as /proc shows them."""
    with open(f"/proc/{pid}/stat") as f:
        line = f.read()
    return line[line.index("(") + 1:line.rindex(")")], int(line[line.rindex(")") + 2:].split()[1])


def ancestry(pid):
    """The names of the process's ancestors, nearest first."""
    names = []
    while pid > 1:
        try:
            name, pid = process(pid)
        except OSError:
            break
        names.append(name)
    return names[1:]


class Sandbox(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)
        self.uploads = []

        def respond(handler):
            if handler.command == "POST" and handler.path == "/upload":
                self.uploads.append(handler.body)
                return harness.html(b"<!doctype html><title>Received</title>")
            return harness.html(FORM)

        self.server = harness.LocalServer(respond)
        self.addCleanup(self.server.close)
    def web_processes(self, program=os.environ["KESTROVA_BIN"]):
        """The program's web processes, each with its ancestors' names."""
        program = os.path.basename(program)[:15]
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                name, _ = process(entry)
            except (OSError, ValueError):
                continue
            if name.startswith("WebKitWebProces"):
                chain = ancestry(int(entry))
                if program in chain:
                    found[int(entry)] = chain
        return found

    def test_pages_run_in_the_sandbox_and_an_upload_still_works(self):
        driver, session = webdriver.automated(self, self.env.env)
        self.assertTrue(session.navigate(self.server.url))
        processes = self.web_processes()
        self.assertTrue(processes)
        program = os.path.basename(os.environ["KESTROVA_BIN"])[:15]
        for pid, chain in processes.items():
            self.assertIn("bwrap", chain[:chain.index(program)], (pid, chain))

        receipt = os.path.join(self.env.home, "receipt 42.txt")
        with open(receipt, "wb") as f:
            f.write(b"receipt number 42\n")
        session.send_keys(session.find("input[type=file]"), receipt)
        session.script("document.forms[0].submit()")
        self.assertTrue(harness.wait_for(lambda: self.uploads), self.server.requests)
        self.assertIn(b"receipt number 42\n", self.uploads[0])
        self.assertIn(b'filename="receipt 42.txt"', self.uploads[0])

    def test_without_a_usable_sandbox_pages_still_load_and_one_line_says_so(self):
        # A bubblewrap that cannot make its namespaces, as in some containers.
        fake = os.path.join(self.env.root, "bin")
        os.makedirs(fake)
        bwrap = os.path.join(fake, "bwrap")
        with open(bwrap, "w") as f:
            f.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
        os.chmod(bwrap, stat.S_IRWXU)
        p = self.env.start(["url", self.server.url], program=harness.TEST_LAUNCHER,
                           extra_env={"PATH": fake + ":" + os.environ["PATH"]})
        w = harness.find_window(self.env.xserver.x, p.pid)
        self.assertIsNotNone(w)
        self.assertTrue(harness.wait_for(lambda: self.server.requests), "no page was asked for")
        self.assertTrue(harness.wait_for(lambda: self.web_processes(harness.TEST_LAUNCHER)))
        for pid, chain in self.web_processes(harness.TEST_LAUNCHER).items():
            self.assertNotIn("bwrap", chain, (pid, chain))
        harness.send_delete_window(self.env.xserver.x, w)
        status, _, err = harness.finish(p)
        self.assertEqual(status, 0)
        lines = [line for line in err.splitlines() if "without WebKit's sandbox" in line]
        self.assertEqual(len(lines), 1, err)
        self.assertIn("bubblewrap cannot make its namespaces here", lines[0])


if __name__ == "__main__":
    unittest.main()
