"""The whole local stack the desktop program talks to, as a new user meets it on this machine:

- OrvelVPNDaemon hosted as a service (systemd's notify protocol standing for the Service Control
  Manager) under a private host root, with the engine and relay doubles in its program folder;
- the account-API stand-in over TLS on the test host, with the demo account;
- a private Secret Service (a D-Bus session bus of its own with gnome-keyring), so that no keyring
  of the machine's user is touched.

Runs inside tools/in-private-network --hosts tools/account-api/hosts: the control address is fixed
and the stand-in's host name resolves only there."""
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tools" / "account-api"))

import account_api  # noqa: E402  (the stand-in's own account, profiles and answers)

DATA_DIRECTORY = "drive_c/ProgramData/OrvelVPN"
PROGRAM_FOLDER = "drive_c/Program Files/OrvelVPN"
DEVICE_TOKEN_TARGET = "device-token.com.orvelvpn.desktop"
PROFILE_ID_TARGET = "remote-vpn-profile-id.com.orvelvpn.desktop"


class Build:
    """Where a build tree keeps the programs and the stand-in's certificates."""

    def __init__(self, tree):
        self.tree = pathlib.Path(tree).resolve()
        self.daemon = self.tree / "daemon" / "OrvelVPNDaemon"
        self.program = self.tree / "desktop" / "OrvelVPN"
        self.engine = self.tree / "tools" / "wireguard" / "wireguard.exe"
        self.relay = self.tree / "tools" / "wstunnel" / "wstunnel.exe"
        self.certs = self.tree / "tools" / "account-api" / "certs"


def _echo(stream, prefix, ready_line, ready, sink):
    for line in stream:
        if sink is not None:
            sink.write(f"{prefix}{line}")
            sink.flush()
        if line == ready_line:
            ready.set()


def _wait(process, ready, what, timeout=20):
    if not ready.wait(timeout):
        process.kill()
        raise RuntimeError(f"{what} did not become ready")


def _end(process, timeout=10):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class HostMachine:
    """A private host root: drive C with the service's program folder, one network connection, and
    the service hosted under the notify protocol."""

    def __init__(self, build, log=None):
        self.build = build
        self.log = log
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="orvelvpn-machine-"))
        self.data = self.root / DATA_DIRECTORY
        self.program_folder = self.root / PROGRAM_FOLDER
        for folder in (self.program_folder, self.data / "bin", self.root / "state/routes"):
            folder.mkdir(parents=True)
        shutil.copy2(build.daemon, self.program_folder)
        self.install_engine()
        (self.root / "state/routes/table").write_text(
            "destination=0.0.0.0/0 next-hop=192.0.2.1 interface-index=7 interface-luid=1688849977704448\n")
        self.service = None
        self.notify = None

    def install_engine(self):
        """The WireGuard engine and the stealth relay beside the service, and the engine's copies in the
        data directory's bin folder that the fail-closed policy permits: the doubles of wireguard.exe
        and wstunnel.exe, steered through <root>/doubles/."""
        for program in (self.build.engine, self.build.relay):
            shutil.copy2(program, self.program_folder)
            shutil.copy2(program, self.data / "bin")

    def start_service(self):
        """Starts OrvelVPNDaemon as the service manager would and waits until it serves; the
        notifications it sent on the way."""
        notify_path = self.root / "notify"
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(str(notify_path))
        self.notify.settimeout(20)
        env = {name: value for name, value in os.environ.items() if name != "NOTIFY_SOCKET"}
        env.update(ORVELVPN_HOST_ROOT=str(self.root), NOTIFY_SOCKET=str(notify_path))
        self.service = subprocess.Popen([str(self.program_folder / self.build.daemon.name)], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready = threading.Event()
        threading.Thread(target=_echo, args=(self.service.stdout, "    daemon| ", "OrvelVPN daemon ready\n", ready,
                                             self.log), daemon=True).start()
        _wait(self.service, ready, "OrvelVPNDaemon")
        return [self.notify.recv(4096).decode() for _ in range(2)]

    def stop_service(self):
        """The stop control (SIGTERM under the notify protocol): what the service said, its exit code."""
        self.service.send_signal(signal.SIGTERM)
        heard = self.notify.recv(4096).decode()
        return heard, self.service.wait(30)

    # --- what tests read from the machine ---

    def doubles(self, program):
        return self.root / "doubles" / program

    def tunnel_service_pid(self):
        """The process of the engine's tunnel service, or None when the service is not installed."""
        try:
            return int((self.root / "state" / "services" / "WireGuardTunnel$wg0" / "pid").read_text().split()[0])
        except (FileNotFoundError, IndexError, ValueError):
            return None

    def relay_runs(self):
        """Every start of the relay double: [pid, arguments...] per line."""
        path = self.doubles("wstunnel") / "runs"
        return [line.split("\t") for line in path.read_text().splitlines()] if path.exists() else []

    def close(self):
        if self.service is not None:
            _end(self.service, 30)
        if self.notify is not None:
            self.notify.close()
        shutil.rmtree(self.root, ignore_errors=True)


class AccountApi:
    """The account-API stand-in on port 443 of the test host, recording every request."""

    def __init__(self, build, log=None):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="orvelvpn-api-"))
        self.record = self.folder / "requests.jsonl"
        self.process = subprocess.Popen(
            ["/usr/bin/python3", account_api.__file__, "--certs", str(build.certs), "--record", str(self.record)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready = threading.Event()
        threading.Thread(target=_echo, args=(self.process.stdout, "    account-api| ", "account-api ready\n", ready,
                                             log), daemon=True).start()
        _wait(self.process, ready, "the account-API stand-in")

    def requests(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def close(self):
        _end(self.process)
        shutil.rmtree(self.folder, ignore_errors=True)


# A bus that only routes: no activation, so nothing starts behind the stack's back.
BUS_CONFIGURATION = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
KEYRING_PASSWORD = b"orvelvpn-local-keyring"


class SecretService:
    """A D-Bus session bus of its own with gnome-keyring's Secret Service, its login keyring unlocked."""

    def __init__(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="orvelvpn-keyring-"))
        runtime = self.home / "run"
        runtime.mkdir(mode=0o700)
        bus = runtime / "bus"
        (self.home / "bus.conf").write_text(BUS_CONFIGURATION.format(socket=bus))
        self.env = {
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus}",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_DATA_HOME": str(self.home / "data"),
            "XDG_CONFIG_HOME": str(self.home / "config"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
        }
        # No display: the keyring never shows a prompt.
        tool_env = {name: value for name, value in os.environ.items()
                    if name not in ("DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK")}
        tool_env.update(self.env)
        self.tool_env = tool_env
        self.processes = [subprocess.Popen(
            ["dbus-daemon", f"--config-file={self.home / 'bus.conf'}", "--nofork", "--nopidfile"], env=tool_env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        self._wait_until(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer.Ping"], "", "dbus-daemon")
        keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
             f"--control-directory={runtime / 'keyring'}"], env=tool_env, stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(keyring)
        keyring.stdin.write(KEYRING_PASSWORD)
        keyring.stdin.close()
        self._wait_until(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                          "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "string:default"],
                         "/collection/login", "gnome-keyring-daemon")

    def _wait_until(self, command, expected, what):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            done = subprocess.run(command, env=self.tool_env, capture_output=True, text=True)
            if done.returncode == 0 and expected in done.stdout:
                return
            time.sleep(0.05)
        raise RuntimeError(f"{what} did not come up")

    def secret(self, target):
        """The blob of the generic credential with that target name, or None when there is none."""
        done = subprocess.run(["secret-tool", "lookup", "target_name", target, "type", "1"], env=self.tool_env,
                              capture_output=True)
        return done.stdout if done.returncode == 0 else None

    def close(self):
        for process in reversed(self.processes):
            _end(process)
        shutil.rmtree(self.home, ignore_errors=True)


class LocalStack:
    """The service, the account API and the Secret Service together; `program_env` is what the desktop
    program needs to find them (the host root of the service's machine, the private session bus)."""

    def __init__(self, build, log=None):
        self.build = build
        self.parts = []
        try:
            self.keyring = self._keep(SecretService())
            self.api = self._keep(AccountApi(build, log))
            self.machine = self._keep(HostMachine(build, log))
            self.notifications = self.machine.start_service()
        except BaseException:
            self.close()
            raise
        self.program_env = {
            "ORVELVPN_HOST_ROOT": str(self.machine.root),
            "DBUS_SESSION_BUS_ADDRESS": self.keyring.env["DBUS_SESSION_BUS_ADDRESS"],
        }

    def _keep(self, part):
        self.parts.append(part)
        return part

    def close(self):
        for part in reversed(self.parts):
            part.close()
        self.parts = []
