#!/usr/bin/python3
"""The local demo stack: OrvelVPNDaemon hosted as a service (systemd's notify protocol standing for
the Service Control Manager) and then in the foreground with --console, each under a private host
root with the engine and relay doubles beside it, driven over gRPC the way the desktop program
drives it: token file read for every call, bearer credential, StartTunnel / GetStatus / StopTunnel."""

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

import grpc
from grpc_tools import protoc

REPO = pathlib.Path(__file__).resolve().parent.parent
BUILD = REPO / "build" / "default"
DAEMON = BUILD / "daemon" / "OrvelVPNDaemon"
DOUBLES = [BUILD / "tools" / "wireguard" / "wireguard.exe", BUILD / "tools" / "wstunnel" / "wstunnel.exe"]
CONFIG = """[Interface]
PrivateKey = yH3sWm1ZP0bq9tJ8vK2xR6uLq5nE4cT7aD0fG9hI2jY=
Address = 10.64.0.2/32
[Peer]
PublicKey = Zb7nQ1c5kV8xW3mT6yR0pL9sH2gF4dJ7aE1uI5oK3lM=
AllowedIPs = 0.0.0.0/0, ::/0
Endpoint = 203.0.113.5:51820
"""
PROFILE = "3f2b8c1e-9d4a-4b6e-8f00-123456789abc"


def load_schema(into):
    if protoc.main(["protoc", f"--proto_path={REPO / 'proto'}", f"--python_out={into}", f"--grpc_python_out={into}",
                    str(REPO / "proto" / "orvelvpn.proto")]) != 0:
        sys.exit("protoc failed")
    sys.path.insert(0, into)
    global pb, pb_grpc
    import orvelvpn_pb2 as pb
    import orvelvpn_pb2_grpc as pb_grpc


class Machine:
    """A private host root: drive C with the program folder, one network connection."""

    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="orvelvpn-demo-"))
        self.data = self.root / "drive_c/ProgramData/OrvelVPN"
        program = self.root / "drive_c/Program Files/OrvelVPN"
        for folder in (program, self.data / "bin", self.root / "state/routes"):
            folder.mkdir(parents=True)
        shutil.copy2(DAEMON, program)
        for double in DOUBLES:
            shutil.copy2(double, program)
            shutil.copy2(double, self.data / "bin")
        self.daemon = program / DAEMON.name
        (self.root / "state/routes/table").write_text(
            "destination=0.0.0.0/0 next-hop=192.0.2.1 interface-index=7 interface-luid=1688849977704448\n")

    def start(self, arguments, extra_env=None):
        env = {name: value for name, value in os.environ.items() if name != "NOTIFY_SOCKET"}
        env.update(ORVELVPN_HOST_ROOT=str(self.root), **(extra_env or {}))
        process = subprocess.Popen([str(self.daemon), *arguments], env=env, stdout=subprocess.PIPE, text=True)
        ready = threading.Event()

        def echo():
            for line in process.stdout:
                print(f"    daemon| {line}", end="")
                if line == "OrvelVPN daemon ready\n":
                    ready.set()

        threading.Thread(target=echo, daemon=True).start()
        if not ready.wait(15):
            sys.exit("the daemon did not become ready")
        return process

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def call(method, request, data, deadline):
    # The desktop program reads the token file again for every call and opens a new channel.
    token = (data / "ipc.token").read_text().strip()
    with grpc.insecure_channel("127.0.0.1:50051") as channel:
        stub = pb_grpc.DaemonControlStub(channel)
        return getattr(stub, method)(request, metadata=(("authorization", "Bearer " + token),), timeout=deadline)


def show_status(data):
    status = call("GetStatus", pb.StatusRequest(), data, 5)
    stats = f", {status.stats.bytes_in} B in / {status.stats.bytes_out} B out" if status.HasField("stats") else ""
    print(f"  GetStatus: {pb.TunnelState.Name(status.current_state)} profile={status.active_profile_id!r}{stats}")


def tunnel_round(data, stealth):
    kind = "stealth (TLS-WebSocket relay)" if stealth else "direct"
    request = pb.ConnectRequest(profile_id=PROFILE, wireguard_config=CONFIG, use_stealth=stealth,
                                legacy_obfuscation_guard=stealth,
                                stealth_url="wss://127.0.0.1:8443" if stealth else "",
                                stealth_path_prefix="orvel" if stealth else "")
    answer = call("StartTunnel", request, data, 65)
    print(f"  StartTunnel {kind}: success={answer.success} {answer.error_message!r}")
    print(f"  files: {sorted(p.name for p in data.iterdir() if p.is_file())}")
    show_status(data)
    print(f"  StopTunnel: success={call('StopTunnel', pb.DisconnectRequest(), data, 65).success}")
    show_status(data)


def refused_without_token():
    with grpc.insecure_channel("127.0.0.1:50051") as channel:
        try:
            pb_grpc.DaemonControlStub(channel).GetStatus(pb.StatusRequest(), timeout=5)
        except grpc.RpcError as refused:
            print(f"  GetStatus without the token: {refused.code().name} {refused.details()!r}")


def as_service():
    print("== OrvelVPNDaemon as a service (notify protocol) ==")
    machine = Machine()
    notify_path = machine.root / "notify"
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(notify_path))
    notify.settimeout(20)
    try:
        daemon = machine.start([], {"NOTIFY_SOCKET": str(notify_path)})
        print(f"  service manager heard: {notify.recv(4096).decode()!r}, {notify.recv(4096).decode()!r}")
        refused_without_token()
        show_status(machine.data)
        tunnel_round(machine.data, stealth=False)
        tunnel_round(machine.data, stealth=True)
        daemon.send_signal(signal.SIGTERM)
        print(f"  stop requested; service manager heard: {notify.recv(4096).decode()!r}")
        print(f"  the service ended with exit code {daemon.wait(30)}")
    finally:
        notify.close()
        machine.cleanup()


def in_console():
    print("== OrvelVPNDaemon --console ==")
    machine = Machine()
    try:
        daemon = machine.start(["--console"])
        show_status(machine.data)
        if "--once" in sys.argv:
            daemon.terminate()
            daemon.wait()
            return
        print("  serving 127.0.0.1:50051 in the foreground; Ctrl-C ends the demo")
        try:
            daemon.wait()
        except KeyboardInterrupt:
            daemon.terminate()
            daemon.wait()
    finally:
        machine.cleanup()


def main():
    with tempfile.TemporaryDirectory() as generated:
        load_schema(generated)
        as_service()
        in_console()


if __name__ == "__main__":
    main()
