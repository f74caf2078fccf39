"""The shopper's path, as a shopper walks it with real keys and a real mouse (XTest) against a
local shop: an order page loaded again, a payment popup, a mail link."""
import os
import unittest

from Xlib import X
from Xlib.ext import xtest

import harness
import webdriver

CHECKOUT = (b"<!doctype html><title>Checkout</title>"
            b"<form method=post action=/order><input name=item value=teapot></form>"
            b"<button id=pay style='position:fixed;left:100px;top:100px;width:200px;height:60px'"
            b" onclick=\"window.paid = window.open('/pay', 'pay', 'width=480,height=560') !== null\">"
            b"Pay</button>"
            b"<a id=mail style='position:fixed;left:100px;top:300px'"
            b" href='mailto:help@kestrova.test'>Mail us</a>")
ORDER_PLACED = b"<!doctype html><title>Order placed</title><p>Thank you"
PAY = (b"<!doctype html><title>Pay securely</title><script>"
       b"window.opener.postMessage('paid', '*');</script>")


def respond(handler):
    path = handler.path.split("?")[0]
    if path == "/order":
        return harness.html(ORDER_PLACED, [("Cache-Control", "no-store")])
    if path == "/pay":
        return harness.html(PAY)
    return harness.html(CHECKOUT)


class Shopping(unittest.TestCase):
    def setUp(self):
        self.env = harness.Environment()
        self.addCleanup(self.env.close)
        self.store = harness.LocalServer(respond)
        self.addCleanup(self.store.close)
        self.x = self.env.xserver.x
        self.driver, self.session = webdriver.automated(self, self.env.env)
        self.assertTrue(self.session.navigate(self.store.url + "checkout"))
        self.window = harness.find_window(self.x, pid=None)
        self.assertIsNotNone(self.window)
        self.focus(self.window)

    def focus(self, window):
        # What a window manager does for the window the user turns to.
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.x.sync()

    def press(self, *names):
        harness.press_keys(self.x, *names)

    def click_at(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=int(x), y=int(y))
        xtest.fake_input(self.x, X.ButtonPress, 1)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()

    def click(self, element_id):
        """A left click in the middle of the page's element. Where the page sits on the screen
        is learnt from a first click on an empty spot of it."""
        self.session.script("window.offsets = null; addEventListener('mousedown', e => {"
                            " window.offsets = window.offsets ||"
                            " [e.screenX - e.clientX, e.screenY - e.clientY]; }, {once: true})")
        left, top, width, height = harness.geometry(self.x, self.window)
        self.click_at(left + width - 20, top + height - 20)
        offsets = harness.wait_for(lambda: self.session.script("return window.offsets"))
        self.assertIsNotNone(offsets)
        box = self.session.script(
            f"const r = document.getElementById('{element_id}').getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]")
        self.click_at(offsets[0] + box[0], offsets[1] + box[1])

    def transient_windows(self):
        """The program's viewable windows that stand over another (dialogs, popups)."""
        found = []
        for w in self.x.screen().root.query_tree().children:
            try:
                if (w.get_attributes().map_state == X.IsViewable
                        and harness.window_property(self.x, w, "_NET_WM_PID") is not None
                        and harness.window_property(self.x, w, "WM_TRANSIENT_FOR") is not None):
                    found.append(w)
            except Exception:  # the window went away while we looked
                continue
        return found

    def posts(self):
        return sum(1 for method, path, _ in self.store.requests if method == "POST")

    def test_loading_the_order_again_asks_before_the_form_is_sent(self):
        self.session.script("document.forms[0].submit()")
        self.assertTrue(harness.wait_for(
            lambda: self.session.script("return document.title") == "Order placed",
            not_yet=(webdriver.DocumentReplaced,)))
        self.assertEqual(self.posts(), 1)
        for keys in (("F5",), ("Control_L", "r"), ("Control_L", "Shift_L", "R")):
            self.focus(self.window)
            self.press(*keys)
            dialogs = harness.wait_for(self.transient_windows)
            self.assertEqual(len(dialogs), 1, keys)
            self.focus(dialogs[0])
            self.press("Return")  # the default answer: Cancel
            self.assertTrue(harness.wait_for(lambda: not self.transient_windows()), keys)
            # The page is still the order's, and nothing was sent.
            self.assertEqual(self.session.script("return document.title"), "Order placed")
            self.assertEqual(self.posts(), 1, keys)
        # Send Again (Alt+S) sends it once.
        self.focus(self.window)
        self.press("F5")
        dialogs = harness.wait_for(self.transient_windows)
        self.assertEqual(len(dialogs), 1)
        self.focus(dialogs[0])
        self.press("Alt_L", "s")
        self.assertTrue(harness.wait_for(lambda: self.posts() == 2), self.posts())
        self.assertTrue(harness.wait_for(lambda: not self.transient_windows()))

    def test_a_click_on_pay_opens_the_popup_over_the_window(self):
        self.session.script("document.cookie = 'basket=7'; window.heard = [];"
                            " addEventListener('message', e => window.heard.push(e.data))")
        self.click("pay")
        popup = harness.find_window(self.x, pid=None, title="Pay securely")
        self.assertIsNotNone(popup)
        transient_for = harness.window_property(self.x, popup, "WM_TRANSIENT_FOR")
        self.assertEqual(transient_for[0], self.window.id)
        _, _, width, height = harness.geometry(self.x, popup)
        self.assertEqual((width, height), (480, 560))
        self.assertTrue(harness.wait_for(
            lambda: self.session.script("return window.heard.join()") == "paid"))
        pay_request = [h for method, path, h in self.store.requests if path == "/pay"]
        self.assertEqual(len(pay_request), 1)
        self.assertEqual(pay_request[0]["Cookie"], "basket=7")
        # Closing the main window closes the popup with it.
        harness.send_delete_window(self.x, self.window)
        self.assertTrue(harness.wait_for(lambda: not self.transient_windows()))

    def test_a_mail_link_opens_the_mail_program_and_the_checkout_stays(self):
        record = os.path.join(self.env.root, "mail-opened")
        applications = os.path.join(self.env.home, ".local", "share", "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "test-mail.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Mail\n"
                    f"Exec=/bin/sh -c 'echo \"$1\" >> {record}' sh %u\n"
                    "MimeType=x-scheme-handler/mailto;\n")
        config = self.env.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n")
        self.session.script("document.forms[0].item.value = 'two teapots'")
        self.click("mail")
        self.assertTrue(harness.wait_for(lambda: os.path.exists(record)))
        with open(record) as f:
            self.assertEqual(f.read(), "mailto:help@kestrova.test\n")
        self.assertEqual(self.session.script("return [document.title, document.forms[0].item.value]"),
                         ["Checkout", "two teapots"])


if __name__ == "__main__":
    unittest.main()
