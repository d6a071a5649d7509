"""The far ends of the demo's tunnels, on a real WireGuard: a network namespace joined to the demo's by
a veth pair, holding a wireguard-go peer for the direct profile and one for the stealth profile (behind
the relay double), and a UDP echo service on their tunnel addresses. The engine double runs the demo's
own tunnel "wg0" on wireguard-go as well (its switch "real-engine"), so the tunnels the page brings up
carry datagrams. Needs a /run/wireguard of the demo's own (tools/in-private-network --private-dir)."""
import os
import pathlib
import socket
import subprocess
import time

import account_api

ROUTED_PREFIX = "10.66.0.0/16"  # the tunnel addresses of every profile the stand-in issues
ECHO_PORT = 7
LINK, PEER_LINK = "orvel-demo", "orvel-peer"
SOCKETS = pathlib.Path("/var/run/wireguard")
ECHO = """
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", %d))
while True:
    data, sender = s.recvfrom(2048)
    s.sendto(data, sender)
""" % ECHO_PORT


def _field(configuration, key):
    return next(line.split("=", 1)[1].strip() for line in configuration.splitlines() if line.startswith(key + " "))


def _wg_show_transfer():
    out = subprocess.run(["wg", "show", "wg0", "transfer"], capture_output=True, text=True, check=True).stdout
    received, sent = 0, 0
    for line in out.splitlines():
        _, rx, tx = line.split("\t")
        received, sent = received + int(rx), sent + int(tx)
    return received, sent


def _wait_for(condition, what, timeout=5):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not come up")
        time.sleep(0.02)


def _answers(path):
    with socket.socket(socket.AF_UNIX) as probe:
        try:
            probe.connect(str(path))
            return True
        except OSError:
            return False


class Peers:
    """One peer per profile given, the first reached directly, the second through the relay."""

    def __init__(self, machine, direct, stealthy):
        self.processes = []
        self.tunnel_addresses = {}
        self.linked = False
        try:
            self._set_up(machine, direct, stealthy)
        except BaseException:
            self.close()
            raise

    def _set_up(self, machine, direct, stealthy):
        holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "infinity"])
        self.processes.append(holder)
        space = f"/proc/{holder.pid}/ns/net"
        _wait_for(lambda: os.readlink(space) != os.readlink("/proc/self/ns/net"), "the peers' network namespace")
        inside = ["nsenter", f"--net={space}"]

        def run(*command):
            subprocess.run(command, check=True)

        run("ip", "link", "add", LINK, "type", "veth", "peer", "name", PEER_LINK, "netns", str(holder.pid))
        self.linked = True
        run("ip", "address", "add", "203.0.113.1/24", "dev", LINK)
        run("ip", "link", "set", "dev", LINK, "up")
        run(*inside, "ip", "link", "set", "dev", "lo", "up")
        run(*inside, "ip", "link", "set", "dev", PEER_LINK, "up")
        client = subprocess.run(["wg", "pubkey"], input=account_api.CLIENT_PRIVATE_KEY, capture_output=True,
                                text=True, check=True).stdout.strip()
        for number, (index, stealth) in enumerate(((direct, False), (stealthy, True))):
            issued = account_api.wireguard_config(index, stealth)
            host, port = _field(issued, "Endpoint").rsplit(":", 1)
            if stealth:
                # The relay server delivers to the peer's port, here beside the direct peer's.
                port = str(int(port) + number)
                machine.doubles("wstunnel").mkdir(parents=True, exist_ok=True)
                (machine.doubles("wstunnel") / "target").write_text(f"{host}:{port}")
            address = _field(issued, "Address").split("/")[0]
            tunnel_address = address.rsplit(".", 1)[0] + ".1"
            self.tunnel_addresses[index] = tunnel_address
            interface = f"wgpeer{number}"
            run(*inside, "ip", "address", "add", f"{host}/24", "dev", PEER_LINK)
            self.processes.append(subprocess.Popen([*inside, "wireguard-go", "-f", interface],
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            _wait_for(lambda: _answers(SOCKETS / f"{interface}.sock"), f"the peer's wireguard-go {interface}")
            private_key = account_api.PEER_KEYS[index][0]
            subprocess.run(["wg", "setconf", interface, "/dev/stdin"], check=True, text=True,
                           input=f"[Interface]\nPrivateKey = {private_key}\nListenPort = {port}\n"
                                 f"[Peer]\nPublicKey = {client}\nAllowedIPs = {address}/32\n")
            run(*inside, "ip", "address", "add", f"{tunnel_address}/24", "dev", interface)
            run(*inside, "ip", "link", "set", "dev", interface, "up")
        self.processes.append(subprocess.Popen([*inside, "/usr/bin/python3", "-c", ECHO]))
        machine.doubles("wireguard").mkdir(parents=True, exist_ok=True)
        (machine.doubles("wireguard") / "real-engine").write_text(ROUTED_PREFIX)

    def echo(self, index, payload=b"hello through the tunnel"):
        """A datagram to the profile's peer and back through wg0, told with wg0's counters before and after;
        raises when it does not come back."""
        before = _wg_show_transfer()
        peer = self.tunnel_addresses[index]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.settimeout(5)
            client.sendto(payload, (peer, ECHO_PORT))
            try:
                came_back = client.recv(2048) == payload
            except socket.timeout:
                came_back = False
        if not came_back:
            raise RuntimeError(f"demo: no echo from {peer} through wg0")
        after = _wg_show_transfer()
        return (f"a datagram to {peer} came back through wg0 (wireguard-go), whose counters went from"
                f" {before[0]} received / {before[1]} sent to {after[0]} / {after[1]} bytes")

    def close(self):
        # The veth pair first: it would otherwise go with the namespace, later and on its own.
        if self.linked:
            subprocess.run(["ip", "link", "delete", LINK], check=False)
            self.linked = False
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []
