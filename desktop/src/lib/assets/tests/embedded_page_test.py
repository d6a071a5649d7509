"""The program's own page in a real window under its policy: it renders from the table alone, the two
outside web-font style sheets are blocked and the fallback fonts used, and of outside origins only the
account API's may be fetched.

usage: embedded_page_test.py EMBEDDED_PAGE_APP API_HOST
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests"))

from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402
from selenium.webdriver.common.options import ArgOptions  # noqa: E402

from window_session import TIMEOUT, Desktop, wait_for  # noqa: E402

APP = None
API_HOST = None

# Records policy violations from here on, and answers how a fetch of `url` ended.
FETCH = """
const [url, done] = arguments;
window.violations = window.violations || [];
if (!window.listening) {
  document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.blockedURI));
  window.listening = true;
}
fetch(url, { mode: "no-cors" }).then(() => done("answered"), () => done("failed"));
"""


class EmbeddedPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        options = ArgOptions()
        options.set_capability("webkitgtk:browserOptions", {"binary": APP, "args": []})
        cls.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{cls.desktop.port}", options=options)
        cls.driver.set_script_timeout(TIMEOUT)
        wait_for(lambda: cls.driver.execute_script("return document.readyState") == "complete", "the page")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        except WebDriverException:  # the window is closed already
            pass
        cls.desktop.close()

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def test_1_renders_from_the_table_alone(self):
        wait_for(lambda: self.script("return !!document.querySelector('.activate-screen')"), "the activation screen")
        self.assertEqual(self.script("return document.title"), "OrvelVPN")
        self.assertTrue(self.script("return !!document.querySelector('.title-bar.drag-region .no-drag')"))
        self.assertEqual(self.script("return getComputedStyle(document.getElementById('root')).flexDirection"),
                         "column")
        # The style sheet, its font faces and the script all came from the table.
        self.assertEqual(self.script("return getComputedStyle(document.querySelector('.title-bar')).height"), "36px")
        faces = self.script("return [...document.fonts].map((f) => f.family + ' ' + f.status)")
        self.assertEqual(sorted(faces), ["Bauhaus Bernard loaded", "Material Symbols Rounded loaded"])
        if os.environ.get("ORVELVPN_PAGE_SCREENSHOT"):  # for a look at the page by hand
            self.driver.get_screenshot_as_file(os.environ["ORVELVPN_PAGE_SCREENSHOT"])
        # The illustration of the activation screen is the JPEG under a .png name, and it decodes.
        wait_for(lambda: self.script("const i = document.querySelector('.activate-illustration');"
                                     "return i && i.complete && i.naturalWidth > 0"), "the activation image")

    def test_2_outside_style_sheets_are_blocked_and_fallback_fonts_used(self):
        # The document's two preconnect links and two outside style sheets name hosts under the reserved
        # name "invalid", which reach no one: the page contacts no third party, not even to connect.
        outside = self.script("return [...document.querySelectorAll('link[rel=preconnect], link[rel=stylesheet]')]"
                              ".map((l) => [l.rel, new URL(l.href).host, l.crossOrigin])"
                              ".filter(([, host]) => host !== location.host)")
        self.assertEqual([rel for rel, _, _ in outside], ["preconnect", "preconnect", "stylesheet", "stylesheet"])
        self.assertEqual([cross for _, _, cross in outside], [None, "anonymous", None, None])
        self.assertFalse([host for _, host, _ in outside if not host.endswith(".invalid")], outside)
        sheets = self.script("return [...document.styleSheets].map((s) => s.href || '')")
        self.assertFalse([s for s in sheets if ".invalid" in s], sheets)
        families = self.script("return [...document.fonts].map((f) => f.family)")
        self.assertFalse([f for f in families if "Inter" in f or "JetBrains" in f], families)
        body_font = self.script("return getComputedStyle(document.body).fontFamily")
        self.assertTrue(body_font.startswith("system-ui"), body_font)
        self.assertEqual(self.script("return getComputedStyle(document.body).fontSize"), "15px")

    def test_2b_options_rules_style_the_toggle_row(self):
        selectors = self.script("return [...document.styleSheets].flatMap((s) => [...s.cssRules])"
                                ".map((r) => r.selectorText || '')")
        self.assertIn(".toggle", selectors)
        cursor = self.script("const row = document.createElement('label'); row.className = 'options-row toggle';"
                             "document.body.append(row); const cursor = getComputedStyle(row).cursor;"
                             "row.remove(); return cursor")
        self.assertEqual(cursor, "pointer")

    def test_3_only_the_account_api_origin_may_be_fetched(self):
        self.assertEqual(self.driver.execute_async_script(FETCH, "https://outside.example/"), "failed")
        wait_for(lambda: any("outside.example" in v for v in self.script("return window.violations")),
                 "the policy's refusal of the outside origin")
        self.script("window.violations = []")
        self.driver.execute_async_script(FETCH, f"https://{API_HOST}/api/v1/")  # no network: it may fail
        self.assertEqual(self.script("return window.violations"), [])


if __name__ == "__main__":
    API_HOST = sys.argv.pop(2)
    APP = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
