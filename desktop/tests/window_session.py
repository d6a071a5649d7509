"""A private X display for the desktop program: Xvfb with a window manager and a WebKitWebDriver server,
the program's window as X tools see it, and a WebDriver session that starts the program. Shared by the
real-window tier, the end-to-end tier, the demo and the desktop benchmarks."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.options import ArgOptions

SCREEN = (1280, 1024)
SIZE = (480, 760)
TIMEOUT = 30.0


def wait_for(condition, what, timeout=TIMEOUT):
    """Polls `condition` until it returns something true; fails the test with `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def process_state(pid):
    """The state letter of a process ("Z" once it has ended but is not reaped), None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desktop:
    """A private X display with a window manager, a WebDriver server and a configuration folder.

    `env` is added to what the programs on this display see (the driver passes its environment on to
    the program it starts)."""

    def __init__(self, env=None):
        self.home = tempfile.mkdtemp(prefix="orvelvpn-window-")
        self.processes = []
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": f":{number}",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": self.home,
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update(env or {})
        self.spawn(["openbox", "--sm-disable"])
        wait_for(lambda: "window id #" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), "the window manager")
        self.port = free_port()
        self.spawn(["WebKitWebDriver", f"--port={self.port}"])
        wait_for(self.driver_listens, "WebKitWebDriver")

    def spawn(self, command):
        self.processes.append(subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def x(self, command):
        """Output of an X tool on this display ("" when it fails)."""
        done = subprocess.run(command, env=self.env, capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else ""

    def driver_listens(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def start(self, program, args=()):
        """A WebDriver session on `program`, started by the driver with `args`, its page loaded."""
        options = ArgOptions()
        options.set_capability("webkitgtk:browserOptions", {"binary": program, "args": list(args)})
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=options)
        driver.set_script_timeout(TIMEOUT)
        wait_for(lambda: driver.execute_script("return document.readyState") == "complete", "the page")
        return driver

    def window(self, title="OrvelVPN"):
        """The visible top-level window of that title."""
        ids = wait_for(lambda: self.x(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"]).split(),
                       "the program's window")
        return Window(self, ids[0])

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def quit_session(driver):
    try:
        driver.quit()
    except WebDriverException:  # the window is closed already
        pass


class Window:
    """The program's top-level window as X sees it."""

    def __init__(self, desktop, window_id):
        self.desktop = desktop
        self.id = window_id

    def info(self):
        """(x, y, width, height, map state) from xwininfo."""
        fields = {}
        for line in self.desktop.x(["xwininfo", "-id", self.id]).splitlines():
            name, _, value = line.strip().partition(":")
            fields[name] = value.strip()
        if "Width" not in fields:
            return None
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                int(fields["Height"]), fields["Map State"])

    def geometry(self):
        info = self.info()
        return info[:4] if info else None

    def prop(self, name):
        return self.desktop.x(["xprop", "-id", self.id, name])

    def pid(self):
        return int(self.prop("_NET_WM_PID").split("=")[-1])

    def press(self, offset_x, offset_y):
        """Presses the primary button at that offset from the window's top left corner; the corner."""
        x, y, _, _ = wait_for(self.geometry, "the window")
        self.desktop.x(["xdotool", "mousemove", str(x + offset_x), str(y + offset_y), "mousedown", "1"])
        return x, y

    def click(self, offset_x, offset_y):
        """A click of the primary button at that offset from the window's top left corner."""
        x, y, _, _ = wait_for(self.geometry, "the window")
        self.desktop.x(["xdotool", "mousemove", str(x + offset_x), str(y + offset_y), "click", "1"])

    def move_held_pointer(self, corner, offset, delta):
        """Moves the pointer held at `offset` from `corner` by `delta`, waits until the window has
        followed it exactly, releases the button and answers the window's geometry."""
        (x, y), (ox, oy), (dx, dy) = corner, offset, delta
        for step in range(1, 11):
            self.desktop.x(["xdotool", "mousemove", str(x + ox + dx * step // 10), str(y + oy + dy * step // 10)])
        target = (x + ox + dx, y + oy + dy)
        expected = (x + dx, y + dy) + SIZE

        def followed():
            # The manager moves the window on pointer motion once the move has begun: keep moving.
            self.desktop.x(["xdotool", "mousemove", str(target[0] - 1), str(target[1]),
                            "mousemove", str(target[0]), str(target[1])])
            return self.geometry() == expected

        try:
            wait_for(followed, f"the window moved by {delta} from {corner}, it is at {self.geometry()}")
        finally:
            self.desktop.x(["xdotool", "mouseup", "1"])
        return self.geometry()
