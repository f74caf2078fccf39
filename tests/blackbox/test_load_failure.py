"""A store that cannot be reached, seen from outside: the program's own page, then the store by
itself once it answers."""
import unittest

import harness
import webdriver


class FailedLoads(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)
        self.driver, self.session = webdriver.automated(self, self.env.env)

    def failure_page(self):
        return self.session.script(
            "const b = document.querySelector('main > button');"
            "return b ? [document.querySelector('h1').textContent, b.textContent,"
            " document.body.innerText, location.href] : null")

    def test_an_unreachable_store_shows_the_programs_page_then_opens_by_itself(self):
        port = webdriver.free_port()  # nothing listens there yet
        address = f"http://127.0.0.1:{port}/"
        self.assertTrue(self.session.navigate(address),
                        (self.session.last_seen, self.session.navigation_answer))
        page = self.session.wait(self.failure_page, 15)
        if page is None:
            self.fail(self.session.script("return [location.href, document.readyState,"
                                          " document.body && document.body.innerText]"))
        heading, button, text, href = page
        # The address is not the store's: the page names it by its host.
        self.assertIn(heading, (f"127.0.0.1:{port} cannot be reached", "No network connection"))
        self.assertEqual(button, "Retry")
        self.assertIn("Kestrova", text)
        self.assertNotIn("Could not connect", text.split("Technical details")[0])
        self.assertEqual(href, address)

        store = harness.LocalServer(port=port)
        self.addCleanup(store.close)
        self.assertTrue(self.session.wait(
            lambda: self.session.script("return document.title") == "Store", 15),
            "the store did not open by itself")
        self.assertEqual(store.requests[0][:2], ("GET", "/"))

    def test_a_failed_form_is_not_sent_again_by_itself_and_goes_back_to_the_form(self):
        port = webdriver.free_port()  # nothing listens there yet
        cart = harness.LocalServer(lambda handler: harness.html(
            ("<!doctype html><title>Cart</title>"
             f"<form method='post' action='http://127.0.0.1:{port}/order'>"
             "<input name='item'><button id='buy'>Buy</button></form>").encode()))
        self.addCleanup(cart.close)
        self.assertTrue(self.session.navigate(cart.url))
        self.session.script("document.querySelector('input').value = 'tea';"
                            "document.getElementById('buy').click()")
        page = self.session.wait(self.failure_page, 15)
        self.assertIsNotNone(page, "no failure page")
        _, button, text, _ = page
        # The page says the form is not sent again and promises no retry; its way on is back
        # to the form (a reload would ask for the form's address without the form).
        self.assertIn("The form was not sent again by itself.", text)
        self.assertNotIn("tries again by itself", text)
        self.assertEqual(button, "Go Back")

        shop = harness.LocalServer(lambda handler: harness.html(
            f"<!doctype html><title>Ordered</title><p>{handler.body.decode()}</p>".encode()),
            port=port)
        self.addCleanup(shop.close)
        self.session.script("document.querySelector('main > button').click()")
        self.assertTrue(self.session.wait(
            lambda: self.session.script("return document.title") == "Cart", 15))
        # The user sends it again, and it goes as they filled it in.
        self.session.script("document.querySelector('input').value = 'tea';"
                            "document.getElementById('buy').click()")
        self.assertTrue(self.session.wait(
            lambda: self.session.script("return document.title") == "Ordered", 15))
        self.assertEqual(self.session.script("return document.body.innerText"), "item=tea")
        self.assertEqual([(method, path) for method, path, _ in shop.requests],
                         [("POST", "/order")])


if __name__ == "__main__":
    unittest.main()
