#!/usr/bin/python3
"""The whole local stack, shown: OrvelVPNDaemon as a service (systemd's notify protocol standing for
the Service Control Manager) with the engine and relay doubles in its program folder, the engine on a
real WireGuard (wireguard-go) with the profiles' peers in a network namespace of their own, the
account-API stand-in over TLS with the demo account, a private Secret Service, and the OrvelVPN window.

    demo.py [--once]

With a display (DISPLAY or WAYLAND_DISPLAY) and without --once, the window opens there for the user,
and the demo ends when the window is closed or on Ctrl-C. Otherwise the window runs on a private Xvfb
display and the demo walks through every screen itself, keeping a screenshot of each in a folder it
names; --once then ends, without it the stack keeps serving until Ctrl-C. Runs inside
tools/in-private-network --hosts tools/account-api/hosts --private-dir /run/wireguard (scripts/demo
does that)."""
import os
import pathlib
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO / "desktop" / "tests"), str(REPO / "desktop" / "tests" / "e2e"),
                str(REPO / "tools" / "account-api")]

from demo_peers import Peers  # noqa: E402
from page import Page  # noqa: E402
from stack import DEVICE_TOKEN_TARGET, PROFILE_ID_TARGET, Build, LocalStack, account_api  # noqa: E402
from window_session import Desktop, quit_session  # noqa: E402

BUILD = Build(REPO / "build" / "default")
# The engine and relay the service drives are put in place in one spot: HostMachine.install_engine
# (desktop/tests/e2e/stack.py), today the doubles of wireguard.exe and wstunnel.exe.
STEPS = 11


class Steps:
    def __init__(self, total):
        self.total, self.done = total, 0

    def __call__(self, text):
        self.done += 1
        print(f"[{self.done}/{self.total}] {text}", flush=True)


DIRECT = next(index for index, profile in enumerate(account_api.PROFILES) if not profile[4])
STEALTHY = next(index for index, profile in enumerate(account_api.PROFILES) if profile[4])


def walk_through(page, stack, peers, step):
    """Every screen, as a new user meets them, with a screenshot of each."""
    page.wait_screen("activation")
    page.screenshot("activation")
    step("activation: the program opens on its activation screen (no device credential yet)")

    page.activate(account_api.DEMO_ACTIVATION_KEY)
    page.wait_screen("dashboard")
    page.screenshot("dashboard")
    if stack.keyring.secret(DEVICE_TOKEN_TARGET) is None:
        sys.exit("demo: the device credential is not in the Secret Service")
    step(f"activated with {account_api.DEMO_ACTIVATION_KEY}: the device credential is in the Secret Service")

    page.click(".dash-server")
    page.wait_screen("servers")
    rows = page.server_rows()
    page.screenshot("servers")
    step(f"server list from the account API: {len(rows)} servers, {'; '.join(name for _, name in rows)}")

    direct = account_api.PROFILES[DIRECT][1]
    page.back()
    page.choose_server(direct)
    answer = page.connect()
    page.wait_tunnel_state("connected")
    page.screenshot("connected")
    step(f"direct tunnel to {direct}: {answer!r}; {peers.echo(DIRECT)}")

    page.disconnect()
    page.wait_tunnel_state("disconnected")
    step("disconnected")

    stealthy = account_api.PROFILES[STEALTHY][1]
    page.choose_server(stealthy)
    page.set_stealth(True)
    answer = page.connect()
    page.wait_tunnel_state("connected")
    page.screenshot("stealth-connected")
    step(f"stealth tunnel to {stealthy} through the TLS-WebSocket relay: {answer!r}; {peers.echo(STEALTHY)}")
    page.disconnect()
    page.wait_tunnel_state("disconnected")
    page.set_stealth(False)

    page.click(".dash-links button:nth-child(1)")
    page.screenshot("dns")
    page.click(".modal-close")
    step("DNS dialog")

    page.click(".lang-toggle")
    page.screenshot("dashboard-english")
    page.click(".lang-toggle")
    step("English and back to French")

    page.open_options()
    page.autostart_switch().click()
    page.screenshot("options")
    page.autostart_switch().click()
    step("options: start at logon switched on and off again")

    page.click(".logout-button")
    page.wait_screen("activation")
    page.screenshot("logged-out")
    if any(stack.keyring.secret(target) is not None for target in (DEVICE_TOKEN_TARGET, PROFILE_ID_TARGET)):
        sys.exit("demo: an entry is still in the Secret Service after the log-out")
    step("logged out: both entries cleared, back on the activation screen")


def headless(stack, peers, step, once):
    shots = pathlib.Path(tempfile.mkdtemp(prefix="orvelvpn-demo-screens-"))
    desktop = Desktop(stack.program_env)
    try:
        driver = desktop.start(str(BUILD.program), ["--automation"])
        step("OrvelVPN started on a private Xvfb display")
        walk_through(Page(driver, shots), stack, peers, step)
        quit_session(driver)
        print(f"screenshots of every screen: {shots}", flush=True)
        if not once:
            print("the stack keeps serving; Ctrl-C ends the demo", flush=True)
            try:
                stack.machine.service.wait()
            except KeyboardInterrupt:
                pass
    finally:
        desktop.close()


def on_display(stack, step):
    env = dict(os.environ)
    env.update(stack.program_env)
    env["NO_AT_BRIDGE"] = "1"  # the demo's private session bus carries no accessibility bus
    step("OrvelVPN opens on your display")
    print(f"    activation key of the demo account: {account_api.DEMO_ACTIVATION_KEY}", flush=True)
    print("    close the window or press Ctrl-C to end the demo", flush=True)
    program = subprocess.Popen([str(BUILD.program)], env=env)
    try:
        program.wait()
    except KeyboardInterrupt:
        program.terminate()
        program.wait()


def main():
    once = "--once" in sys.argv[1:]
    display = not once and (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
    step = Steps(3 if display else 2 + STEPS)
    # The service's and the stand-in's output is kept for after the demo, in a folder named at its end.
    logs = pathlib.Path(tempfile.mkdtemp(prefix="orvelvpn-demo-logs-"))
    log = open(logs / "stack.log", "w", encoding="utf-8")
    stack = None
    peers = None
    try:
        stack = LocalStack(BUILD, log)
        heard = ", ".join(" ".join(n.split()) for n in stack.notifications)
        peers = Peers(stack.machine, DIRECT, STEALTHY)
        step(f"OrvelVPNDaemon runs as a service (the manager heard {heard}), the engine and relay doubles in its"
             " program folder; the engine on wireguard-go, the profiles' peers in a network namespace of their own")
        step(f"account-API stand-in on https://api.orvelvpn.test (demo key {account_api.DEMO_ACTIVATION_KEY});"
             " a private Secret Service")
        if display:
            on_display(stack, step)
        else:
            headless(stack, peers, step, once)
        heard, code = stack.machine.stop_service()
        print(f"service stopped (the manager heard {' '.join(heard.split())}; exit code {code})", flush=True)
    finally:
        if stack is not None:
            stack.close()
        if peers is not None:
            peers.close()
        log.close()
        print(f"logs of the service and the account-API stand-in: {logs}", flush=True)


if __name__ == "__main__":
    main()
