"""A store that cannot be reached, seen from outside: the program's own page, then the store by
itself once it answers."""
import http.server
import threading
import time
import unittest

import harness
import webdriver


class Store(http.server.ThreadingHTTPServer):
    """The store, started late on a port chosen before: it records the requests it gets."""

    def __init__(self, port):
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                self.requests.append(("GET", handler.path))
                body = b"<!doctype html><title>Store</title><p>Open</p>"
                handler.send_response(200)
                handler.send_header("Content-Type", "text/html")
                handler.send_header("Content-Length", str(len(body)))
                handler.end_headers()
                handler.wfile.write(body)

            def log_message(handler, *args):
                pass

        super().__init__(("127.0.0.1", port), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def close(self):
        self.shutdown()
        self.server_close()


def wait_for(check, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    return check()


class FailedLoads(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)
        env = dict(self.env.env)
        env["WEBHOST_WEBVIEW_AUTOMATION"] = "true"
        self.driver = webdriver.Driver(env)
        self.addCleanup(self.driver.close)
        session_id, value = self.driver.new_session()
        self.assertIsNotNone(session_id, value)
        self.session = webdriver.Session(self.driver, session_id)

    def failure_page(self):
        return self.session.script(
            "const b = document.getElementById('retry');"
            "return b ? [document.querySelector('h1').textContent, b.textContent,"
            " document.body.innerText, location.href] : null")

    def test_an_unreachable_store_shows_the_programs_page_then_opens_by_itself(self):
        port = webdriver.free_port()  # nothing listens there yet
        address = f"http://127.0.0.1:{port}/"
        self.session.navigate(address)
        page = wait_for(self.failure_page, 15)
        self.assertIsNotNone(page, "no failure page")
        heading, button, text, href = page
        self.assertIn(heading, ("Kestrova cannot be reached", "No network connection"))
        self.assertEqual(button, "Retry")
        self.assertIn("Kestrova", text)
        self.assertNotIn("Could not connect", text.split("Technical details")[0])
        self.assertEqual(href, address)

        store = Store(port)
        self.addCleanup(store.close)
        self.assertEqual(wait_for(lambda: self.session.script("return document.title") == "Store",
                                  15), True, "the store did not open by itself")
        self.assertEqual(store.requests[0], ("GET", "/"))


if __name__ == "__main__":
    unittest.main()
