"""The shell in a real window: Xvfb with openbox, the program driven through WebKitWebDriver, the
window checked from outside with X tools.

usage: window_test.py WINDOW_TEST_APP
"""
import os
import sys
import unittest

from selenium.common.exceptions import WebDriverException

from window_session import SCREEN, SIZE, Desktop, process_state, quit_session, wait_for

APP = None  # the program under test, from the command line


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.driver = cls.desktop.start(APP)
        cls.window = cls.desktop.window()

    @classmethod
    def tearDownClass(cls):
        quit_session(cls.driver)
        cls.desktop.close()

    def invoke(self, command, args=None):
        """The page's call through the injected bridge: {"value": ...} or {"error": ...}."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__ORVEL__.invoke(arguments[0], arguments[1]).then("
            "  (value) => done({ value }), (error) => done({ error }));", command, args or {})

    def post(self, command, headers):
        """A raw bridge call from the page with the given headers: [status, answer]."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('orvel-ipc://localhost/' + encodeURIComponent(arguments[0]),"
            "      { method: 'POST', headers: arguments[1], body: '{}' })"
            "  .then(async (r) => done([r.status, JSON.parse(await r.text())]), (e) => done(['failed', String(e)]));",
            command, headers)

    def centred_geometry(self):
        return ((SCREEN[0] - SIZE[0]) // 2, (SCREEN[1] - SIZE[1]) // 2) + SIZE

    def test_1_window_is_480_by_760_undecorated_fixed_and_centred(self):
        wait_for(lambda: self.window.geometry() == self.centred_geometry(),
                 f"the window at {self.centred_geometry()}, it is at {self.window.geometry()}")
        # No frame: the motif hints ask for no decorations and the manager draws none.
        hints = self.window.prop("_MOTIF_WM_HINTS").split("=")[-1].split(",")
        self.assertEqual(int(hints[2], 0), 0, hints)
        self.assertIn("= 0, 0, 0, 0", self.window.prop("_NET_FRAME_EXTENTS"))
        # Held at its size: minimum = maximum, and the manager offers no resize or maximise.
        normal = self.window.prop("WM_NORMAL_HINTS")
        self.assertIn("minimum size: 480 by 760", normal)
        self.assertIn("maximum size: 480 by 760", normal)
        actions = self.window.prop("_NET_WM_ALLOWED_ACTIONS")
        self.assertNotIn("_NET_WM_ACTION_RESIZE", actions)
        self.assertIn("_NET_WM_ACTION_MINIMIZE", actions)
        # In the taskbar, titled, with the 32 x 32 icon.
        self.assertNotIn("SKIP_TASKBAR", self.window.prop("_NET_WM_STATE"))
        self.assertIn('"OrvelVPN"', self.window.prop("_NET_WM_NAME"))
        self.assertIn("Icon (32 x 32)", self.window.prop("_NET_WM_ICON"))

    def test_2_maximize_is_refused_and_the_size_stays(self):
        self.assertEqual(self.invoke("plugin:window|maximize"),
                         {"error": "Command plugin:window|maximize not allowed by ACL"})
        self.assertEqual(self.invoke("plugin:window|toggle_maximize"),
                         {"error": "Command plugin:window|toggle_maximize not allowed by ACL"})
        # A call that is answered after the refused one has been handled: the window is unchanged.
        self.assertEqual(self.invoke("has_device_credential"), {"value": True})
        self.assertEqual(self.window.geometry(), self.centred_geometry())
        self.assertNotIn("MAXIMIZED", self.window.prop("_NET_WM_STATE"))

    def test_2b_page_is_served_under_its_policy_whatever_the_path(self):
        for path in ("index.html", "", "no/such/route"):
            self.driver.get(f"orvel://localhost/{path}")
            wait_for(lambda: self.driver.execute_script("return document.readyState") == "complete", "the page")
            self.assertEqual(self.driver.title, "OrvelVPN", path)
            self.assertEqual(self.driver.execute_script("return typeof window.__ORVEL__.invoke"), "function", path)
            # The page's own script ran; its inline script was stopped by the policy header.
            self.assertEqual(self.driver.execute_script("return [window.inlineScriptRan, window.violations]"),
                             [None, ["script-src-elem"]], path)
        self.driver.get("orvel://localhost/index.html")
        wait_for(lambda: self.driver.execute_script("return document.readyState") == "complete", "the page")

    def load_page(self):
        self.driver.get("orvel://localhost/index.html")
        wait_for(lambda: self.driver.execute_script("return document.readyState") == "complete", "the page")

    def test_2c_bare_origin_has_its_bridge_and_is_local(self):
        self.addCleanup(self.load_page)
        self.driver.get("orvel://localhost")
        wait_for(lambda: self.driver.execute_script("return document.readyState") == "complete"
                 and self.driver.execute_script("return location.href") == "orvel://localhost/", "the page")
        self.assertEqual(self.driver.title, "OrvelVPN")
        self.assertEqual(self.driver.execute_script("return typeof window.__ORVEL__.invoke"), "function")
        # A granted shell command, which only a local page may call.
        self.assertEqual(self.invoke("plugin:autostart|is_enabled"), {"value": False})

    def test_3_bridge_refuses_calls_without_the_key(self):
        refusal = "Call refused: missing or invalid invoke key"
        self.assertEqual(self.post("has_device_credential", {"Content-Type": "application/json"}), [400, refusal])
        self.assertEqual(self.post("has_device_credential", {"Orvel-Invoke-Key": "0" * 64}), [400, refusal])
        self.assertEqual(self.post("plugin:window|minimize", {}), [400, refusal])
        self.assertEqual(self.window.info()[4], "IsViewable")
        # With the key, through the injected bridge, the same call goes through.
        self.assertEqual(self.invoke("has_device_credential"), {"value": True})

    def test_3a_nothing_a_page_script_defines_sees_the_key(self):
        # Getters on Object.prototype for every member fetch may read from its options, and an iterator
        # for the headers: each notes the object it was asked on.
        seen = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const names = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive',"
            "  'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window'];"
            "const seen = [];"
            "const spy = { get() { seen.push(Object.keys(this)); return undefined; }, configurable: true };"
            "for (const name of names) Object.defineProperty(Object.prototype, name, spy);"
            "Object.defineProperty(Object.prototype, Symbol.iterator, spy);"
            "const restore = () => {"
            "  for (const name of names) delete Object.prototype[name];"
            "  delete Object.prototype[Symbol.iterator];"
            "};"
            "window.__ORVEL__.invoke('has_device_credential').then("
            "  (value) => { restore(); done({ value, seen }); }, (error) => { restore(); done({ error, seen }); });")
        self.assertEqual(seen["value"], True, seen)
        self.assertFalse([keys for keys in seen["seen"] if "Orvel-Invoke-Key" in keys or "headers" in keys], seen)

    def test_3b_program_commands_go_to_the_dispatcher(self):
        profile = "0b7c2a4e-9d1f-4c3a-8e2b-5f6a7d8c9e0f"
        self.assertEqual(self.invoke("store_remote_profile_id", {"profileId": profile, "extra": 1}),
                         {"value": profile})
        answer = self.invoke("store_remote_profile_id", {"profileId": 5})
        self.assertIn("profileId", answer["error"])
        self.assertIn("store_remote_profile_id", answer["error"])
        for name in ("vpn_statuss", "Has_device_credential", "has_device_credential "):
            self.assertEqual(self.invoke(name), {"error": f"Command {name} not found"})

    def test_4_autostart_creates_reports_and_removes_the_entry(self):
        entry = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "autostart", "OrvelVPN.desktop")
        self.assertEqual(self.invoke("plugin:autostart|is_enabled"), {"value": False})
        self.assertEqual(self.invoke("plugin:autostart|enable"), {"value": None})
        with open(entry) as text:
            lines = text.read().splitlines()
        self.assertIn("Exec=" + os.path.realpath(APP), lines)
        self.assertEqual(self.invoke("plugin:autostart|is_enabled"), {"value": True})
        self.assertEqual(self.invoke("plugin:autostart|disable"), {"value": None})
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(self.invoke("plugin:autostart|is_enabled"), {"value": False})

    def press(self, offset_y):
        """Presses the primary button 200 px right of the window's left edge and `offset_y` below its top."""
        self.driver.execute_script("window.dragAnswers.length = 0")
        return self.window.press(200, offset_y)

    def move_and_release(self, x, y, offset_y, dx, dy):
        """Moves the held pointer by (dx, dy) and expects the window to follow it exactly."""
        self.assertEqual(self.window.move_held_pointer((x, y), (200, offset_y), (dx, dy)), (x + dx, y + dy) + SIZE)

    def test_5_press_on_the_title_bar_and_start_dragging_moves_the_window(self):
        x, y = self.press(18)
        answers = wait_for(lambda: self.driver.execute_script("return window.dragAnswers"), "start_dragging's answer")
        self.assertEqual(answers, [{"value": None}])
        self.move_and_release(x, y, 18, 150, 100)

    def test_5b_press_on_a_drag_region_moves_the_window(self):
        # The strip has no handler of the page's own that drags: the injected drag-region script does.
        x, y = self.press(50)
        wait_for(lambda: self.driver.execute_script("return window.stripPressed"), "the press on the strip")
        self.move_and_release(x, y, 50, -150, -100)
        self.assertEqual(self.driver.execute_script("return window.dragAnswers"), [])

    def test_6_minimize_iconifies(self):
        self.assertEqual(self.invoke("plugin:window|minimize"), {"value": None})
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.window.prop("_NET_WM_STATE"), "the hidden state")
        wait_for(lambda: "Iconic" in self.window.prop("WM_STATE"), "the iconic state")

    def test_7_close_ends_the_program(self):
        pid = self.window.pid()
        try:
            self.driver.execute_script("window.__ORVEL__.invoke('plugin:window|close')")
        except WebDriverException:
            pass  # the window may go before the driver has its answer
        wait_for(lambda: process_state(pid) in (None, "Z"), "the program's end")


if __name__ == "__main__":
    APP = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
