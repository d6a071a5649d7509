#!/usr/bin/python3
"""The desktop program's command layer as a Windows program under Wine, driven as the shell drives it
(page calls in, answers out, through page_call_driver.exe): the three tunnel commands against the real
OrvelVPNDaemon.exe registered with Wine's service manager (a Windows build of the engine double beside
it), and api_request against the Linux account-API stand-in over TLS, with the roots the test build
carries. Runs inside tools/in-private-network --hosts, in a Wine prefix of its own: Wine's server, which
owns every socket of the prefix's programs, then lives in this network too."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

DRIVER = pathlib.Path(os.environ["ORVELVPN_PAGE_CALL_DRIVER_EXE"])
DAEMON = pathlib.Path(os.environ["ORVELVPN_DAEMON_EXE"])
ENGINE_DOUBLE = pathlib.Path(os.environ["ORVELVPN_ENGINE_DOUBLE_EXE"])
ACCOUNT_API = pathlib.Path(os.environ["ORVELVPN_ACCOUNT_API_SCRIPT"])
CERTS = pathlib.Path(os.environ["ORVELVPN_ACCOUNT_API_CERTS"])
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
SERVICE = "OrvelVPNDaemon"
RUNNING, STOPPED = 4, 1
PROFILE = "3f2b8c1e-9d4a-4b6e-8f00-123456789abc"
CONFIGURATION = ("[Interface]\nPrivateKey = yH3sWm1ZP0bq9tJ8vK2xR6uLq5nE4cT7aD0fG9hI2jY=\nAddress = 10.64.0.2/32\n"
                 "[Peer]\nPublicKey = Zb7nQ1c5kV8xW3mT6yR0pL9sH2gF4dJ7aE1uI5oK3lM=\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                 "Endpoint = 203.0.113.5:51820\n")
DEVICE_TOKEN = "8d3f0c2b9a7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c"

STATUS = ["vpn_status", {}]
CONNECT = ["vpn_connect", {"profileId": PROFILE, "wireguardConfig": CONFIGURATION, "useStealth": False,
                           "stealthUrl": None, "stealthPathPrefix": None}]
DISCONNECT = ["vpn_disconnect", {}]
DISCONNECTED = {"resolved": {"state": "disconnected", "active_profile_id": ""}}
CONNECTION_FAILED = {"rejected": "Connection failed: transport error"}
NO_RESPONSE = {"rejected": "Le serveur API ne répond pas"}


def wait_for(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.1)
    return condition()


def api_request(method, path):
    return ["api_request", {"method": method, "url": path, "body": None}]


class Wine:
    """One prefix for the whole program. Output goes to files: Wine's console host may hold a pipe
    open for ever."""

    def __init__(self):
        self.prefix = tempfile.TemporaryDirectory(prefix="orvelvpn-wine-desktop-")
        self.env = dict(os.environ, WINEPREFIX=self.prefix.name, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.data = pathlib.Path(self.prefix.name, "drive_c/ProgramData/OrvelVPN")

    def run(self, *arguments, given=b"", timeout=120):
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as given_file:
            given_file.write(given)
            given_file.seek(0)
            status = subprocess.run([WINE, *arguments], env=self.env, stdin=given_file, stdout=output,
                                    stderr=subprocess.DEVNULL, timeout=timeout).returncode
            output.seek(0)
            return status, output.read()

    def sc(self, *arguments):
        return self.run("sc", *arguments)

    def service_state(self, name):
        status, text = self.sc("query", name)
        state = re.search(rb"STATE\s*:\s*(\d+)", text)
        return int(state.group(1)) if status == 0 and state else None

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        self.prefix.cleanup()


wine = None
scratch = None
program = None


def setUpModule():
    global wine, scratch, program
    wine = Wine()
    scratch = tempfile.TemporaryDirectory(prefix="orvelvpn-wine-desktop-files-")
    program = pathlib.Path(scratch.name, "program")
    program.mkdir()
    for source, name in ((DAEMON, "OrvelVPNDaemon.exe"), (ENGINE_DOUBLE, "wireguard.exe"), (DRIVER, DRIVER.name)):
        shutil.copy(source, program / name)


def tearDownModule():
    wine.sc("stop", SERVICE)
    wine.sc("delete", SERVICE)
    wine.close()
    scratch.cleanup()


class CommandLayerUnderWine(unittest.TestCase):
    def calls(self, *calls):
        """The answers of one run of the driver, one per call, made in order on one command layer."""
        lines = "".join(json.dumps(call, ensure_ascii=False) + "\n" for call in calls).encode()
        status, output = wine.run(str(program / DRIVER.name), given=lines)
        self.assertEqual(status, 0, output)
        answers = [json.loads(line) for line in output.decode("utf-8").splitlines()]
        self.assertEqual(len(answers), len(calls), output)
        return answers


class TunnelCommands(CommandLayerUnderWine):
    @classmethod
    def setUpClass(cls):
        cls.token_file = wine.data / "ipc.token"
        binary = "Z:" + str(program / "OrvelVPNDaemon.exe").replace("/", "\\")
        assert wine.sc("create", SERVICE, "binPath=", binary)[0] == 0
        assert wine.sc("start", SERVICE)[0] == 0
        assert wait_for(lambda: wine.service_state(SERVICE) == RUNNING)
        assert wait_for(lambda: cls.token_file.exists() and cls.token_file.stat().st_size == 64), "no token file"

    def test_1_connect_status_and_disconnect_against_the_service(self):
        connected = {"resolved": {"state": "connected", "active_profile_id": PROFILE}}
        self.assertEqual(self.calls(STATUS, CONNECT, STATUS, DISCONNECT, STATUS),
                         [DISCONNECTED, {"resolved": "Tunnel WireGuard établi"}, connected,
                          {"resolved": "Tunnel WireGuard arrêté"}, DISCONNECTED])

    def test_2_token_file_as_the_service_wrote_it_with_a_line_end_or_missing(self):
        token = self.token_file.read_bytes()
        self.assertRegex(token.decode("ascii"), r"\A[0-9a-f]{64}\Z")
        try:
            self.token_file.write_bytes(token + b"\r\n")
            self.assertEqual(self.calls(STATUS), [DISCONNECTED])
            self.token_file.unlink()
            # The system's own text for ERROR_FILE_NOT_FOUND, as Wine words it.
            self.assertEqual(self.calls(STATUS, DISCONNECT),
                             [{"rejected": "Failed to read IPC token: File not found. (os error 2)"}] * 2)
        finally:
            self.token_file.write_bytes(token)
        self.assertEqual(self.calls(STATUS), [DISCONNECTED])

    def test_3_service_stopped(self):
        self.assertEqual(wine.sc("stop", SERVICE)[0], 0)
        self.assertTrue(wait_for(lambda: wine.service_state(SERVICE) == STOPPED))
        self.assertEqual(self.calls(STATUS, CONNECT, DISCONNECT), [CONNECTION_FAILED] * 3)


class AccountApiRequests(CommandLayerUnderWine):
    def stand_in(self, certificate="server"):
        """The stand-in on 127.0.0.1:443, which the test network's hosts file names api.orvelvpn.test;
        the path of the file it records every request in."""
        record = pathlib.Path(scratch.name, f"record-{certificate}")
        record.write_bytes(b"")
        process = subprocess.Popen(["/usr/bin/python3", str(ACCOUNT_API), "--certs", str(CERTS), "--record",
                                    str(record), "--certificate", certificate, "--device-token", DEVICE_TOKEN],
                                   stdout=subprocess.PIPE)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.assertEqual(process.stdout.readline(), b"account-api ready\n")
        return record

    @staticmethod
    def requests(record):
        return [json.loads(line) for line in record.read_text().splitlines()]

    def test_requests_with_the_device_credential_and_a_missing_profile(self):
        record = self.stand_in()
        store = ["store_device_credential", {"token": DEVICE_TOKEN}]
        answers = self.calls(store, api_request("GET", "/keys/device-token"),
                             api_request("GET", "/vpn/profiles/00000000-0000-4000-8000-000000000000"))
        self.assertEqual(answers, [
            {"resolved": None},
            {"resolved": {"success": True, "data": {"valid": True}, "status": 200, "message": ""}},
            {"resolved": {"success": False, "data": {"error": "Profil inconnu"}, "status": 404,
                          "message": "Erreur HTTP 404"}},
        ])
        seen = self.requests(record)
        self.assertEqual([(r["method"], r["path"], r["version"]) for r in seen],
                         [("GET", "/api/v1/keys/device-token", "HTTP/1.1"),
                          ("GET", "/api/v1/vpn/profiles/00000000-0000-4000-8000-000000000000", "HTTP/1.1")])
        for request in seen:
            headers = dict(request["headers"])
            self.assertEqual(headers["Authorization"], "Bearer " + DEVICE_TOKEN)
            self.assertEqual(headers["Host"], "api.orvelvpn.test")
            self.assertEqual(headers["Accept"], "application/json")
        # One pooled connection served both.
        self.assertEqual(seen[0]["connection"], seen[1]["connection"])

    def test_a_certificate_of_an_authority_the_program_does_not_carry_is_refused(self):
        record = self.stand_in("untrusted")
        self.assertEqual(self.calls(api_request("GET", "/test/json")), [NO_RESPONSE])
        self.assertEqual(self.requests(record), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
