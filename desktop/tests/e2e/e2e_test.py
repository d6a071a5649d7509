"""End to end: the real OrvelVPN program in a real window (Xvfb, openbox, WebKitWebDriver), the real
daemon hosted as a service with the engine and relay doubles, the account-API stand-in over TLS and a
private Secret Service, as a user meets them. Every scenario brings up a stack and a display of its
own; screenshots of every screen it passes stay in the artefact folder.

usage: e2e_test.py BUILD_TREE ARTEFACTS [unittest arguments, e.g. E2ETest.test_2_direct_connect]

Runs inside tools/in-private-network --hosts tools/account-api/hosts (ctest does that). With
ORVELVPN_UPDATE_REFERENCE=1 the dashboard test writes its reference image instead of comparing."""
import faulthandler
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

from PIL import Image, ImageChops  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402

from page import Page  # noqa: E402
from stack import DEVICE_TOKEN_TARGET, PROFILE_ID_TARGET, Build, LocalStack, account_api  # noqa: E402
from window_session import SCREEN, SIZE, Desktop, process_state, quit_session, wait_for  # noqa: E402

BUILD = None
ARTEFACTS = None
REFERENCE = HERE / "reference" / "dashboard.png"
ENGINE_PATH = "C:\\ProgramData\\OrvelVPN\\bin\\wireguard.exe"

KEY = "ORVL-TEST-0001-0001"


def profile(code):
    """The stand-in's summary and configuration of the profile of that country."""
    index = next(i for i, p in enumerate(account_api.PROFILES) if p[1] == code)
    return account_api.profile_summary(index), account_api.profile_configuration(index)


DIRECT = next(p[1] for p in account_api.PROFILES if not p[4])
STEALTH = next(p[1] for p in account_api.PROFILES if p[4])


class E2ETest(unittest.TestCase):
    def setUp(self):
        self.shots = pathlib.Path(ARTEFACTS) / self.id().rsplit(".", 1)[-1]
        shutil.rmtree(self.shots, ignore_errors=True)
        self.shots.mkdir(parents=True)
        # What the daemon and the stand-in said, beside the screenshots.
        log = open(self.shots / "stack.log", "w")
        self.addCleanup(log.close)
        self.stack = LocalStack(BUILD, log)
        self.addCleanup(self.stack.close)
        self.desktop = Desktop(self.stack.program_env)
        self.addCleanup(self.desktop.close)
        self.sessions = 0

    def start_program(self):
        """A new instance of the program, started by the driver; its page."""
        driver = self.desktop.start(str(BUILD.program), ["--automation"])
        self.addCleanup(quit_session, driver)
        self.sessions += 1
        page = Page(driver, self.shots / f"session-{self.sessions}")
        wait_for(lambda: page.screen() not in (None, "loading"), "the first screen")
        return page

    def signed_in(self):
        page = self.start_program()
        page.wait_screen("activation")
        page.activate(KEY)
        page.wait_screen("dashboard")
        return page

    def connected(self, page, code, stealth=False):
        page.choose_server(code)
        page.set_stealth(stealth)
        self.assertEqual(page.connect(), "Tunnel WireGuard établi")
        page.wait_tunnel_state("connected")
        page.screenshot("connected")

    def device_token(self):
        """The stored device credential: the record's blob, UTF-16LE text as the Credential Manager keeps it."""
        secret = self.stack.keyring.secret(DEVICE_TOKEN_TARGET)
        return None if secret is None else secret.decode("utf-16-le")

    def user_program(self):
        """A program of the user's, as the filtering engine names it: the desktop program itself."""
        return "Z:" + str(BUILD.program).replace("/", "\\")

    def classify(self, program, *addresses):
        done = subprocess.run([str(BUILD.tree / "desktop" / "tests" / "e2e" / "policy_probe"), program, *addresses],
                              env=dict(os.environ, ORVELVPN_HOST_ROOT=str(self.stack.machine.root)),
                              capture_output=True, text=True, check=True)
        return done.stdout.split()

    def requests(self, method, path):
        return [r for r in self.stack.api.requests() if r["method"] == method and r["path"] == "/api/v1" + path]

    # --- the scenarios ---

    def test_0_dashboard_renders_as_its_reference(self):
        page = self.signed_in()
        wait_for(lambda: self.requests("GET", "/vpn/profiles"), "the server list")
        page.wait_tunnel_state("disconnected")
        page.settled()
        shot = page.screenshot("dashboard")
        if os.environ.get("ORVELVPN_UPDATE_REFERENCE"):
            REFERENCE.parent.mkdir(exist_ok=True)
            Image.open(shot).convert("RGB").save(REFERENCE, optimize=True)
            self.skipTest(f"reference written to {REFERENCE}")
        rendered = Image.open(shot).convert("RGB")
        reference = Image.open(REFERENCE).convert("RGB")
        self.assertEqual(rendered.size, reference.size)
        # Anti-aliasing and glyph rasterising may move a little; a style sheet that is off moves a lot.
        difference = ImageChops.difference(rendered, reference).convert("L").point(lambda v: 255 if v > 48 else 0)
        changed = sum(difference.histogram()[255:]) / (rendered.width * rendered.height)
        if changed > 0.01:
            difference.save(self.shots / "dashboard-difference.png")
        self.assertLess(changed, 0.01, f"{changed:.1%} of the pixels differ from {REFERENCE}")

        # The dialog the dashboard opens.
        page.click(".dash-links button:nth-child(1)")
        self.assertEqual(page.text(".dns-title"), "Serveurs DNS")
        page.screenshot("dns-dialog")
        page.click(".modal-close")
        wait_for(lambda: page.text(".dns-title") is None, "the dialog closed")

    def test_1_activation_wrong_key_then_right_key_survives_a_restart(self):
        page = self.start_program()
        page.wait_screen("activation")
        page.screenshot("activation")
        page.activate("ORVL-NONE-0000-0000")
        self.assertEqual(page.wait_failure(), "Clé d'activation inconnue")
        page.screenshot("wrong-key")
        self.assertEqual(page.screen(), "activation")
        self.assertIsNone(self.device_token())

        page.activate(KEY)
        page.wait_screen("dashboard")
        page.screenshot("dashboard")
        token = self.device_token()
        self.assertRegex(token or "", r"^[0-9a-f]{64}$")
        # It is the credential the account API issued: the bearer of the page's next profile request.
        wait_for(lambda: self.requests("GET", "/vpn/profiles"), "the profile request")
        self.assertIn(["Authorization", f"Bearer {token}"], self.requests("GET", "/vpn/profiles")[-1]["headers"])

        quit_session(page.driver)
        page = self.start_program()
        page.wait_screen("dashboard")
        page.screenshot("dashboard-after-restart")
        self.assertEqual(page.invoke("has_device_credential"), {"value": True})

    def test_2_direct_connect_hands_the_engine_the_profile(self):
        page = self.signed_in()
        page.click(".dash-server")
        page.wait_screen("servers")
        wait_for(lambda: len(page.server_rows()) == 7, "seven servers")
        page.screenshot("servers")
        self.assertEqual([code for code, _ in page.server_rows()], [p[1] for p in account_api.PROFILES])
        token = self.device_token()
        for request in self.requests("GET", "/vpn/profiles"):
            self.assertIn(["Authorization", f"Bearer {token}"], request["headers"])
        page.back()

        summary, configuration = profile(DIRECT)
        self.connected(page, DIRECT)
        self.assertIn(f"{summary['city']}, {summary['country']}", page.text(".dash-profile"))
        installed = self.stack.machine.doubles("wireguard") / "installed.conf"
        self.assertEqual(installed.read_text(), configuration["wireguardConfig"])
        self.assertEqual(self.stack.machine.relay_runs(), [])

    def test_3_a_tunnel_killed_from_outside_shows_error_and_fails_closed_until_disconnect(self):
        page = self.signed_in()
        self.connected(page, DIRECT)
        self.assertEqual(self.classify(self.user_program(), "198.51.100.7"), ["permit"])

        os.kill(self.stack.machine.tunnel_service_pid(), signal.SIGKILL)
        page.wait_tunnel_state("error", timeout=15)
        page.screenshot("tunnel-lost")
        # Fail-closed: the user's programs reach nothing but loopback; the engine may still reach out.
        self.assertEqual(self.classify(self.user_program(), "198.51.100.7", "2001:db8::7", "127.0.0.1"),
                         ["block", "block", "permit"])
        self.assertEqual(self.classify(ENGINE_PATH, "198.51.100.7"), ["permit"])

        page.disconnect()
        page.wait_tunnel_state("disconnected")
        page.screenshot("disconnected")
        self.assertEqual(self.classify(self.user_program(), "198.51.100.7", "2001:db8::7"), ["permit", "permit"])

    def test_4_stealth_connect_runs_the_relay_as_the_service_builds_it(self):
        page = self.signed_in()
        _, configuration = profile(STEALTH)
        self.connected(page, STEALTH, stealth=True)
        runs = self.stack.machine.relay_runs()
        self.assertEqual(len(runs), 1)
        pid, arguments = int(runs[0][0]), runs[0][1:]
        local = re.fullmatch(r"udp://127\.0\.0\.1:(\d+):127\.0\.0\.1:51820\?timeout_sec=0", arguments[10])
        self.assertIsNotNone(local, arguments)
        host = re.fullmatch(r"wss://([^:/]+)(:\d+)?", configuration["stealthUrl"]).group(1)
        self.assertEqual(arguments, [
            "client", "--log-lvl=off", "--no-color", "--tls-verify-certificate", "--dns-resolver-prefer-ipv4",
            "--websocket-ping-frequency", "15s", "--connection-retry-max-backoff", "3s",
            "-L", arguments[10], "-P", configuration["stealthPathPrefix"], "--tls-sni-override", host,
            "-H", f"Host: {host}", configuration["stealthUrl"]])
        # The engine is sent to the relay.
        installed = (self.stack.machine.doubles("wireguard") / "installed.conf").read_text()
        self.assertIn(f"Endpoint = 127.0.0.1:{local.group(1)}", installed)

        page.disconnect()
        page.wait_tunnel_state("disconnected")
        wait_for(lambda: process_state(pid) in (None, "Z"), "the relay's end")

    def test_5_start_at_logon_toggled_in_options(self):
        page = self.signed_in()
        entry = pathlib.Path(self.desktop.env["XDG_CONFIG_HOME"]) / "autostart" / "OrvelVPN.desktop"
        page.open_options()
        self.assertFalse(page.autostart_switch().is_selected())
        page.autostart_switch().click()
        wait_for(entry.exists, "the autostart entry")
        wait_for(page.autostart_switch().is_selected, "the switch on")
        page.screenshot("start-at-logon")
        self.assertIn(f"Exec={BUILD.program}", entry.read_text().splitlines())
        page.autostart_switch().click()
        wait_for(lambda: not entry.exists(), "the autostart entry's removal")
        wait_for(lambda: not page.autostart_switch().is_selected(), "the switch off")

    def test_6_title_bar_moves_minimises_and_closes_leaving_the_tunnel_up(self):
        page = self.signed_in()
        self.connected(page, DIRECT)
        window = self.desktop.window()
        # The program's own window: centred, frameless, held at its size.
        centred = ((SCREEN[0] - SIZE[0]) // 2, (SCREEN[1] - SIZE[1]) // 2) + SIZE
        wait_for(lambda: window.geometry() == centred, f"the window at {centred}, it is at {window.geometry()}")
        self.assertIn("= 0, 0, 0, 0", window.prop("_NET_FRAME_EXTENTS"))
        self.assertEqual(page.invoke("plugin:window|maximize"),
                         {"error": "Command plugin:window|maximize not allowed by ACL"})
        self.assertEqual(window.geometry(), centred)
        # A press on the empty part of the title bar, then a drag.
        corner = window.press(240, 18)
        self.assertEqual(window.move_held_pointer(corner, (240, 18), (-120, 90)),
                         (corner[0] - 120, corner[1] + 90) + SIZE)

        # A real pointer click: a driver's click would wait for a frame the iconified window never draws.
        window.click(*page.centre_of(".title-bar-btn:not(.title-bar-btn--close)"))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in window.prop("_NET_WM_STATE"), "the hidden state")
        wait_for(lambda: "Iconic" in window.prop("WM_STATE"), "the iconic state")

        pid = window.pid()
        try:
            page.script("document.querySelector('.title-bar-btn--close').click()")
        except WebDriverException:
            pass  # the window may go before the driver has its answer
        wait_for(lambda: process_state(pid) in (None, "Z"), "the program's end")
        tunnel = self.stack.machine.tunnel_service_pid()
        self.assertNotIn(process_state(tunnel), (None, "Z"))

        quit_session(page.driver)
        page = self.start_program()
        page.wait_screen("dashboard")
        page.wait_tunnel_state("connected")
        page.screenshot("connected-in-a-new-instance")
        self.assertEqual(page.invoke("vpn_status")["value"]["active_profile_id"], profile(DIRECT)[0]["id"])

    def test_7_log_out_clears_both_entries_and_returns_to_activation(self):
        page = self.signed_in()
        page.choose_server(DIRECT)
        self.assertIsNotNone(self.stack.keyring.secret(PROFILE_ID_TARGET))
        token = self.device_token()
        page.open_options()
        page.click(".logout-button")
        page.wait_screen("activation")
        page.screenshot("logged-out")
        self.assertIsNone(self.stack.keyring.secret(DEVICE_TOKEN_TARGET))
        self.assertIsNone(self.stack.keyring.secret(PROFILE_ID_TARGET))
        revoked = self.requests("DELETE", "/keys/device-token")
        self.assertEqual(len(revoked), 1)
        self.assertIn(["Authorization", f"Bearer {token}"], revoked[0]["headers"])
        self.assertEqual(page.invoke("has_device_credential"), {"value": False})

    def test_8_policy_blocks_outside_fonts_and_fetches_and_allows_the_account_api(self):
        page = self.start_program()
        page.wait_screen("activation")
        sheets = page.script("return [...document.styleSheets].map((s) => s.href || '')")
        self.assertFalse([s for s in sheets if s.startswith("https:")], sheets)
        families = page.script("return [...document.fonts].map((f) => f.family)")
        self.assertFalse([f for f in families if "Inter" in f or "JetBrains" in f], families)
        self.assertTrue(page.script("return getComputedStyle(document.body).fontFamily").startswith("system-ui"))
        fetch = ("const [url, done] = arguments; window.violations = [];"
                 "document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.blockedURI));"
                 "fetch(url, { mode: 'no-cors' }).then(() => done('answered'), () => done('failed'));")
        self.assertEqual(page.driver.execute_async_script(fetch, "https://outside.example/"), "failed")
        wait_for(lambda: any("outside.example" in v for v in page.script("return window.violations")),
                 "the policy's refusal")
        # The account API's origin is allowed: the stand-in answers (its test authority is the program's,
        # not the web view's, so the web view's own request may end in a TLS failure, never a violation).
        page.driver.execute_async_script(fetch, f"https://{account_api_host()}/api/v1/keys/device-token")
        self.assertEqual(page.script("return window.violations"), [])


def hung(*_):
    faulthandler.dump_traceback()
    raise TimeoutError("the scenario hung")


def account_api_host():
    with open(HERE.parents[2] / "tools" / "account-api" / "hosts") as hosts:
        return next(line.split()[1] for line in hosts if line.strip() and not line.startswith("#")
                    and line.split()[1] != "localhost")


if __name__ == "__main__":
    # A scenario that hangs shows where and fails, before ctest's time-out ends it: its clean-ups
    # then still stop the stack and the display.
    signal.signal(signal.SIGALRM, hung)
    signal.alarm(150)
    BUILD = Build(sys.argv.pop(1))
    ARTEFACTS = sys.argv.pop(1)
    unittest.main(verbosity=2)
