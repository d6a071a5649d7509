#!/usr/bin/python3
"""Stands in for systemd: runs OrvelVPNDaemon as a service over the notify protocol from a program
folder with the engine double beside it, shows the status it reports, makes the demo's control call,
then stops it with SIGTERM the way a service manager does."""

import os
import pathlib
import signal
import socket
import subprocess
import sys


def main(daemon, root, schema):
    root = pathlib.Path(root)
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(root / "notify"))
    notify.settimeout(30)
    environment = dict(os.environ, NOTIFY_SOCKET=str(root / "notify"), ORVELVPN_HOST_ROOT=str(root))
    service = subprocess.Popen([daemon], env=environment, stdout=subprocess.PIPE, text=True)

    def report(until):
        while True:
            message = notify.recv(4096).decode()
            print("  notify: " + message.replace("\n", " "))
            if message.startswith(until):
                return

    report("READY=1")
    ready = service.stdout.readline().strip()
    print(f"  stdout: {ready}")
    if ready != "OrvelVPN daemon ready":
        sys.exit("the service did not bring its endpoint up")
    subprocess.run(["/usr/bin/python3", str(pathlib.Path(__file__).with_name("demo_client.py")), schema,
                    str(root / "drive_c/ProgramData/OrvelVPN/ipc.token")], check=True)
    print("  sending SIGTERM (SERVICE_CONTROL_STOP)")
    service.send_signal(signal.SIGTERM)
    report("STATUS=stopped")
    print(f"  exit code {service.wait(timeout=60)}")


if __name__ == "__main__":
    main(*sys.argv[1:])
