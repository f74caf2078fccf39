"""A store that cannot be reached, seen from outside: the program's own page, then the store by
itself once it answers."""
import unittest

import harness
import webdriver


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
        self.assertTrue(self.session.navigate(address))
        page = harness.wait_for(self.failure_page, 15)
        self.assertIsNotNone(page, self.session.script(
            "return [location.href, document.readyState, document.body && document.body.innerText]"))
        heading, button, text, href = page
        self.assertIn(heading, ("Kestrova cannot be reached", "No network connection"))
        self.assertEqual(button, "Retry")
        self.assertIn("Kestrova", text)
        self.assertNotIn("Could not connect", text.split("Technical details")[0])
        self.assertEqual(href, address)

        store = harness.LocalServer(port=port)
        self.addCleanup(store.close)
        self.assertEqual(harness.wait_for(lambda: self.session.script("return document.title") == "Store",
                                  15), True, "the store did not open by itself")
        self.assertEqual(store.requests[0][:2], ("GET", "/"))


if __name__ == "__main__":
    unittest.main()
