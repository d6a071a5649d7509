"""The program's page as a user drives it, through WebDriver: its screens, the controls a user presses,
and what it shows. Shared by the end-to-end tests, the demo and the desktop benchmarks."""
import pathlib

from selenium.webdriver.common.by import By

from window_session import TIMEOUT, wait_for

SCREENS = {
    "activate-screen": "activation",
    "dash-screen": "dashboard",
    "server-screen": "servers",
    "options-screen": "options",
    "loading-screen": "loading",
}


class Page:
    def __init__(self, driver, screenshots=None):
        self.driver = driver
        self.screenshots = pathlib.Path(screenshots) if screenshots else None
        self.shots = 0

    # --- reading ---

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def screen(self):
        """The screen shown: "activation", "dashboard", "servers", "options" or "loading"."""
        classes = self.script("const m = document.querySelector('main.screen'); return m ? m.className : ''")
        return next((name for css, name in SCREENS.items() if css in classes.split()), None)

    def wait_screen(self, name, timeout=TIMEOUT):
        wait_for(lambda: self.screen() == name, f"the {name} screen (it shows {self.screen()})", timeout)

    def text(self, selector):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", selector)

    def failure(self):
        return self.text(".badge-error")

    def wait_failure(self):
        return wait_for(self.failure, "a failure text")

    def notice(self):
        return self.text(".badge-ok")

    def tunnel_state(self):
        """The tunnel state the dashboard shows, from its status label's class."""
        classes = self.script("const e = document.querySelector('.status-label'); return e ? e.className : ''")
        return next((c[len("status-"):] for c in classes.split() if c.startswith("status-") and c != "status-label"),
                    None)

    def wait_tunnel_state(self, state, timeout=TIMEOUT):
        wait_for(lambda: self.tunnel_state() == state, f"the tunnel state {state} (it shows {self.tunnel_state()})",
                 timeout)

    def server_rows(self):
        """(flag code, name) of every row of the server picker."""
        return self.script("return [...document.querySelectorAll('.server-row')].map((r) => ["
                           "  (r.querySelector('.country-badge') || {}).alt || r.querySelector('.country-badge').textContent,"
                           "  r.querySelector('.server-name').textContent])")

    def centre_of(self, selector):
        """The centre of an element, in pixels from the window's top left corner."""
        x, y = self.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2]", selector)
        return round(x), round(y)

    def invoke(self, command, args=None):
        """A call through the injected bridge, as the page makes it: {"value": ...} or {"error": ...}."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__ORVEL__.invoke(arguments[0], arguments[1]).then("
            "  (value) => done({ value }), (error) => done({ error }));", command, args or {})

    def settled(self):
        """Waits until the images are decoded and the fonts loaded and a frame has been drawn with them,
        so that a screenshot shows the screen whole."""
        wait_for(lambda: self.script("return [...document.images].every((i) => i.complete && i.naturalWidth > 0)"),
                 "the images")
        self.driver.execute_async_script(
            "const done = arguments[0];"
            "Promise.all([document.fonts.ready, ...[...document.images].map((i) => i.decode().catch(() => null))])"
            "  .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")

    def screenshot(self, name):
        """Keeps a screenshot of the window as NN-name.png in the screenshot folder (when there is one)."""
        if self.screenshots is None:
            return None
        self.settled()
        self.shots += 1
        path = self.screenshots / f"{self.shots:02d}-{name}.png"
        self.screenshots.mkdir(parents=True, exist_ok=True)
        self.driver.get_screenshot_as_file(str(path))
        return path

    # --- acting ---

    def click(self, selector):
        wait_for(lambda: self.script("const e = document.querySelector(arguments[0]); return e && !e.disabled",
                                     selector), f"{selector} to be enabled")
        self.driver.find_element(By.CSS_SELECTOR, selector).click()

    def activate(self, key):
        field = self.driver.find_element(By.CSS_SELECTOR, ".key-input")
        field.clear()
        field.send_keys(key)
        self.click(".activate-button")

    def choose_server(self, country_code):
        self.click(".dash-server")
        self.wait_screen("servers")
        wait_for(lambda: len(self.server_rows()) > 0, "the server list")
        self.driver.find_element(By.CSS_SELECTOR, f".server-row img[alt='{country_code}']").click()
        self.wait_screen("dashboard")

    def set_stealth(self, on):
        box = self.driver.find_element(By.CSS_SELECTOR, ".dash-panel .orvel-switch")
        if box.is_selected() != on:
            box.click()
        wait_for(lambda: box.is_selected() == on, "the stealth switch")

    def connect(self):
        self.click(".dash-connect:not(.dash-connect--on)")
        return wait_for(lambda: self.notice() or self.failure(), "the connect answer", 70)

    def disconnect(self):
        self.click(".dash-connect--on")

    def open_options(self):
        self.click(".dash-links button:nth-child(2)")
        self.wait_screen("options")

    def autostart_switch(self):
        return self.driver.find_element(By.CSS_SELECTOR, ".options-panel .orvel-switch")

    def back(self):
        self.click(".server-back")
        self.wait_screen("dashboard")
