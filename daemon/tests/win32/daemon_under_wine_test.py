#!/usr/bin/python3
"""OrvelVPNDaemon.exe under Wine: registered with Wine's own service manager and in the foreground,
its control endpoint called from Linux by a client generated independently from the schema with
Debian's Python gRPC packages. The engine is a Windows build of its double: a tunnel service that
Wine's manager runs, serving the configuration pipe. Each run has a Wine prefix of its own."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import grpc
from grpc_tools import protoc

import header_flood

DAEMON = pathlib.Path(os.environ["ORVELVPN_DAEMON_EXE"])
ENGINE_DOUBLE = pathlib.Path(os.environ["ORVELVPN_ENGINE_DOUBLE_EXE"])
SCHEMA = pathlib.Path(os.environ["ORVELVPN_SCHEMA"])
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
PORT = 50051
ADDRESS = f"127.0.0.1:{PORT}"
SERVICE = "OrvelVPNDaemon"
TUNNEL_SERVICE = "WireGuardTunnel$wg0"
CONFIGURATION = ("[Interface]\nPrivateKey = yH3sWm1ZP0bq9tJ8vK2xR6uLq5nE4cT7aD0fG9hI2jY=\nAddress = 10.64.0.2/32\n"
                 "[Peer]\nPublicKey = Zb7nQ1c5kV8xW3mT6yR0pL9sH2gF4dJ7aE1uI5oK3lM=\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                 "Endpoint = 203.0.113.5:51820\n")
PROFILE = "3f2b8c1e-9d4a-4b6e-8f00-123456789abc"


def generate_client(into):
    if protoc.main(["protoc", f"--proto_path={SCHEMA.parent}", f"--python_out={into}", f"--grpc_python_out={into}",
                    str(SCHEMA)]) != 0:
        raise RuntimeError("protoc failed")
    sys.path.insert(0, into)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def resident_kilobytes(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError(f"no resident memory figure for process {pid}")


def wait_for(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class Wine:
    """A private prefix. Output goes to files: Wine's console host may hold a pipe open for ever."""

    def __init__(self):
        self.prefix = tempfile.TemporaryDirectory(prefix="orvelvpn-wine-daemon-")
        self.env = dict(os.environ, WINEPREFIX=self.prefix.name, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.data = pathlib.Path(self.prefix.name, "drive_c/ProgramData/OrvelVPN")

    def run(self, *arguments, timeout=120):
        with tempfile.TemporaryFile() as output:
            status = subprocess.run([WINE, *arguments], env=self.env, stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=subprocess.STDOUT, timeout=timeout).returncode
            output.seek(0)
            return status, output.read().decode(errors="replace")

    def start(self, arguments, stdout, stderr):
        return subprocess.Popen([WINE, *arguments], env=self.env, stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=stderr)

    def sc(self, *arguments):
        return self.run("sc", *arguments)

    def service_state(self, name):
        """(state, Win32 exit code) as sc query shows them; None for a service that does not exist."""
        status, text = self.sc("query", name)
        state = re.search(r"STATE\s*:\s*(\d+)", text)
        code = re.search(r"WIN32_EXIT_CODE\s*:\s*(\d+)", text)
        return (int(state.group(1)), int(code.group(1))) if status == 0 and state and code else None

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        self.prefix.cleanup()


RUNNING, STOPPED = 4, 1


class DaemonUnderWineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="orvelvpn-wine-daemon-files-")
        generate_client(cls.scratch.name)
        global pb, pb_grpc
        import orvelvpn_pb2 as pb
        import orvelvpn_pb2_grpc as pb_grpc
        cls.wine = Wine()
        # Two program folders: the service alone, and the service with the engine beside it.
        cls.alone = pathlib.Path(cls.scratch.name, "alone")
        cls.with_engine = pathlib.Path(cls.scratch.name, "with-engine")
        for folder in (cls.alone, cls.with_engine):
            folder.mkdir()
            shutil.copy(DAEMON, folder / "OrvelVPNDaemon.exe")
        shutil.copy(ENGINE_DOUBLE, cls.with_engine / "wireguard.exe")

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()
        cls.scratch.cleanup()

    def setUp(self):
        self.token_file = self.wine.data / "ipc.token"
        self.token_file.unlink(missing_ok=True)
        self.channel = None

    def tearDown(self):
        if self.channel:
            self.channel.close()
        for name in (SERVICE, TUNNEL_SERVICE):
            self.wine.sc("stop", name)
            self.wine.sc("delete", name)

    def connect(self, stale=None):
        def written():
            return self.token_file.exists() and self.token_file.stat().st_size == 64 and \
                self.token_file.read_bytes() != stale
        self.assertTrue(wait_for(written), "no token file")
        self.token = self.token_file.read_bytes().decode("ascii")
        self.assertRegex(self.token, r"\A[0-9a-f]{64}\Z")
        self.channel = grpc.insecure_channel(ADDRESS)
        self.stub = pb_grpc.DaemonControlStub(self.channel)

    def bearer(self, value=None):
        return (("authorization", "Bearer " + self.token if value is None else value),)

    def status(self):
        return self.stub.GetStatus(pb.StatusRequest(), metadata=self.bearer(), timeout=10)

    def status_unless_dropped(self):
        """True when the status call answers; False when its connection ended under it. Under Wine a
        connection of the endpoint now and then ends while others are dropped with streams open, with
        or without the flood's bound (on Linux none does): the call then fails at once, it never waits
        out its deadline."""
        try:
            self.assertEqual(self.status().current_state, pb.DISCONNECTED)
            return True
        except grpc.RpcError as error:
            self.assertEqual(error.code(), grpc.StatusCode.UNAVAILABLE, error.details())
            return False

    def start_tunnel(self):
        return self.stub.StartTunnel(pb.ConnectRequest(profile_id=PROFILE, wireguard_config=CONFIGURATION),
                                     metadata=self.bearer(), timeout=70)

    def start_service(self, folder):
        binary = windows_path(folder / "OrvelVPNDaemon.exe")
        self.assertEqual(self.wine.sc("create", SERVICE, "binPath=", binary)[0], 0)
        self.assertEqual(self.wine.sc("start", SERVICE)[0], 0)
        self.assertTrue(wait_for(lambda: (self.wine.service_state(SERVICE) or (0,))[0] == RUNNING))
        self.connect()

    def start_console(self, folder, stale=None):
        self.output = pathlib.Path(self.scratch.name, "console-output")
        self.errors = pathlib.Path(self.scratch.name, "console-errors")
        with open(self.output, "wb") as stdout, open(self.errors, "wb") as stderr:
            process = self.wine.start([str(folder / "OrvelVPNDaemon.exe"), "--console"], stdout, stderr)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.connect(stale)
        return process

    def test_service_serves_the_endpoint_and_stops_with_the_stop_sequence(self):
        self.start_service(self.with_engine)

        refused = [(), self.bearer("bearer " + self.token), self.bearer(self.token), self.bearer("Bearer  " + self.token),
                   self.bearer("Bearer " + self.token[:-1]),
                   (("authorization", "Bearer x"), ("authorization", "Bearer " + self.token))]
        for metadata in refused:
            with self.subTest(metadata=metadata), self.assertRaises(grpc.RpcError) as call:
                self.stub.GetStatus(pb.StatusRequest(), metadata=metadata, timeout=10)
            self.assertEqual(call.exception.code(), grpc.StatusCode.UNAUTHENTICATED)
            self.assertEqual(call.exception.details(), "Invalid IPC credentials")

        for paths, text in [(["C:\\Tools\\app.exe"] * 65, "Too many application paths"),
                            (["tools\\app.exe"], "Invalid application path"),
                            (["C:\\Tools\\app.exe"],
                             "Application exclusions are not supported by the verified tunnel engine")]:
            answer = self.stub.SetExcludedApps(pb.ExcludedAppsRequest(exe_paths=paths), metadata=self.bearer(),
                                               timeout=10)
            self.assertEqual((answer.success, answer.error_message), (False, text))

        self.assertEqual(self.status().current_state, pb.DISCONNECTED)
        self.assertTrue(self.stub.StopTunnel(pb.DisconnectRequest(), metadata=self.bearer(), timeout=70).success)
        self.assertEqual(self.status().current_state, pb.DISCONNECTED)

        with self.assertRaises(grpc.RpcError) as call:
            self.stub.SetExcludedApps(pb.ExcludedAppsRequest(exe_paths=["a" * 81920]), metadata=self.bearer(),
                                      timeout=10)
        self.assertEqual(call.exception.code(), grpc.StatusCode.RESOURCE_EXHAUSTED)

        # A tunnel up when the service is told to stop: the engine's tunnel service goes with it.
        self.assertTrue(self.start_tunnel().success)
        self.assertEqual(self.wine.service_state(TUNNEL_SERVICE), (RUNNING, 0))
        self.assertEqual(self.wine.sc("stop", SERVICE)[0], 0)
        self.assertTrue(wait_for(lambda: (self.wine.service_state(SERVICE) or (0,))[0] == STOPPED))
        self.assertEqual(self.wine.service_state(SERVICE), (STOPPED, 0))
        self.assertIsNone(self.wine.service_state(TUNNEL_SERVICE))
        calls = (self.with_engine / "calls").read_text().splitlines()
        self.assertEqual(calls[-1], "/uninstalltunnelservice\twg0")
        # The stop deletes no data file.
        for name in ("ipc.token", "wg0.conf.dpapi", "active_profile.txt"):
            self.assertTrue((self.wine.data / name).exists(), name)
        with self.assertRaises(grpc.RpcError) as call:
            self.status()
        self.assertEqual(call.exception.code(), grpc.StatusCode.UNAVAILABLE)

    def test_direct_tunnel_through_the_engine_service_while_the_filtering_engine_fails(self):
        self.start_console(self.with_engine)
        answer = self.start_tunnel()
        self.assertEqual((answer.success, answer.error_message), (True, ""))
        status = self.status()
        self.assertEqual((status.current_state, status.active_profile_id), (pb.CONNECTED, PROFILE))
        self.assertEqual((status.stats.bytes_in, status.stats.bytes_out), (4242, 1717))
        self.assertEqual(self.wine.service_state(TUNNEL_SERVICE), (RUNNING, 0))
        self.assertIn("/installtunnelservice\tC:\\ProgramData\\OrvelVPN\\wg0.conf.dpapi",
                      (self.with_engine / "calls").read_text().splitlines())
        # Wine has no filtering engine: the session fails, the start goes on without it.
        self.assertIn("WFP initialization failed: 1764", self.errors.read_text().splitlines())

        self.assertTrue(self.stub.StopTunnel(pb.DisconnectRequest(), metadata=self.bearer(), timeout=70).success)
        self.assertEqual(self.status().current_state, pb.DISCONNECTED)
        self.assertIsNone(self.wine.service_state(TUNNEL_SERVICE))
        self.assertFalse((self.wine.data / "wg0.conf.dpapi").exists())

    def test_console_mode_without_the_engine(self):
        # The token file of an earlier start is replaced.
        self.wine.data.mkdir(parents=True, exist_ok=True)
        self.token_file.write_bytes(b"0" * 64)
        self.start_console(self.alone, stale=b"0" * 64)
        self.assertTrue(wait_for(lambda: "OrvelVPN daemon ready\n" in self.output.read_text()))
        answer = self.start_tunnel()
        self.assertEqual((answer.success, answer.error_message), (False, "WireGuard engine is unavailable"))
        self.assertEqual(self.status().current_state, pb.ERROR)

    def test_streams_over_the_limit_are_refused_from_a_client_that_never_acknowledges_settings(self):
        self.start_console(self.alone)
        connection = header_flood.Connection(PORT)
        self.addCleanup(connection.close)
        first, second = connection.exchange(header_flood.opening(12)), connection.exchange(b"")
        self.assertIsNotNone(first and second, "the server ended the connection")
        frames = first + second
        # The server allows eight streams at once: the ninth to twelfth are refused, the connection stays.
        self.assertEqual(header_flood.refused_streams(frames), [17, 19, 21, 23])
        self.assertNotIn(header_flood.GOAWAY, [kind for kind, *_ in frames])
        self.assertEqual(self.status().current_state, pb.DISCONNECTED)

    def test_header_lists_over_the_advertised_size_are_not_taken_from_a_client_that_never_acknowledges(self):
        self.start_console(self.alone)
        # The server advertises 4 KiB: a request within it is answered on its stream (the missing body
        # makes that answer an error); one over it is not served, and its connection ends.
        for padding, answered in [(1000, True), (5000, False)]:
            with self.subTest(padding=padding):
                connection = header_flood.Connection(PORT)
                self.addCleanup(connection.close)
                frames = connection.exchange(header_flood.whole_request(padding))
                if answered:
                    frames += connection.exchange(b"")
                    self.assertIn((header_flood.HEADERS, 1), [(kind, stream) for kind, _, stream, _ in frames])
                else:
                    self.assertIsNone(frames)
        self.assertTrue(any(self.status_unless_dropped() for _ in range(3)))

    def test_flood_of_a_client_that_never_acknowledges_settings_leaves_memory_bounded(self):
        process = self.start_console(self.alone)
        for _ in range(20):
            self.status()
        idle = resident_kilobytes(process.pid)
        # 40,000 header-only streams: a server that holds every one of them grows by well over 100 MB here.
        flooding = threading.Event()
        flooding.set()
        answered, peak = [], idle

        def run_flood():
            def held():
                nonlocal peak
                peak = max(peak, resident_kilobytes(process.pid))
            try:
                answered.append(header_flood.flood(PORT, held=held))
            finally:
                flooding.clear()
        flood = threading.Thread(target=run_flood)
        flood.start()
        self.addCleanup(flood.join)
        calls, closed = 0, 0
        while flooding.is_set():
            if self.status_unless_dropped():
                calls += 1
            else:
                closed += 1
        # Right after the flood it answers; a first call may still meet the last drops.
        self.assertTrue(any(self.status_unless_dropped() for _ in range(3)))
        # The flood reached the server: nearly every connection had its ping answered (one may end as above).
        self.assertGreaterEqual(answered[0], 190)
        self.assertGreater(calls, 0)
        print(f"idle {idle} kB, peak {peak} kB; {calls} status calls answered during the flood, {closed} ended "
              "with their connection", file=sys.stderr)
        self.assertLessEqual(peak - idle, 64 * 1024, f"idle {idle} kB, peak {peak} kB")

    def test_outside_a_service_manager(self):
        status, text = self.wine.run(str(self.alone / "OrvelVPNDaemon.exe"))
        self.assertEqual(status, 1)
        self.assertIn("OrvelVPNDaemon must be started by the Service Control Manager; use --console only for explicit "
                      "local diagnostics.", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
