#!/usr/bin/python3
"""The control endpoint's wire contract, checked by a client generated independently from the schema
with Debian's Python gRPC packages: it shares no code with the daemon but the .proto file."""

import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import unittest

import grpc
from grpc_tools import protoc

DAEMON = os.environ["ORVELVPN_DAEMON"]
SCHEMA = pathlib.Path(os.environ["ORVELVPN_SCHEMA"])
ADDRESS = "127.0.0.1:50051"


def generate_client(into):
    result = protoc.main([
        "protoc", f"--proto_path={SCHEMA.parent}", f"--python_out={into}", f"--grpc_python_out={into}", str(SCHEMA)])
    if result != 0:
        raise RuntimeError("protoc failed")
    sys.path.insert(0, into)


class Daemon:
    def __init__(self):
        self.root = tempfile.TemporaryDirectory(prefix="orvelvpn-wire-")
        env = dict(os.environ, ORVELVPN_HOST_ROOT=self.root.name)
        self.process = subprocess.Popen([DAEMON, "--console"], env=env, stdout=subprocess.PIPE, text=True)
        ready = threading.Event()
        threading.Thread(target=self._watch, args=(ready,), daemon=True).start()
        if not ready.wait(15):
            raise RuntimeError("daemon did not become ready")
        token_file = pathlib.Path(self.root.name, "drive_c/ProgramData/OrvelVPN/ipc.token")
        self.token = token_file.read_bytes().decode("ascii")

    def _watch(self, ready):
        for line in self.process.stdout:
            if line == "OrvelVPN daemon ready\n":
                ready.set()

    def close(self):
        self.process.kill()
        self.process.wait()
        self.root.cleanup()


class WireContractTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.generated = tempfile.TemporaryDirectory(prefix="orvelvpn-stubs-")
        generate_client(cls.generated.name)
        global pb, pb_grpc
        import orvelvpn_pb2 as pb
        import orvelvpn_pb2_grpc as pb_grpc
        cls.daemon = Daemon()
        cls.channel = grpc.insecure_channel(ADDRESS)
        cls.stub = pb_grpc.DaemonControlStub(cls.channel)

    @classmethod
    def tearDownClass(cls):
        cls.channel.close()
        cls.daemon.close()
        cls.generated.cleanup()

    def bearer(self, value=None):
        return (("authorization", "Bearer " + self.daemon.token if value is None else value),)

    def raw_call(self, method, payload, metadata):
        call = self.channel.unary_unary(f"/orvelvpn.DaemonControl/{method}",
                                        request_serializer=lambda raw: raw, response_deserializer=lambda raw: raw)
        return call(payload, metadata=metadata, timeout=10)

    def test_encodings_follow_the_schema(self):
        self.assertEqual(pb.ConnectRequest(use_stealth=True).SerializeToString(), b"\x40\x01")
        self.assertEqual(pb.StatusResponse(current_state=pb.DISCONNECTED).SerializeToString(), b"")
        with_stats = pb.StatusResponse(current_state=pb.CONNECTED, stats=pb.TrafficStats())
        self.assertEqual(with_stats.SerializeToString(), b"\x08\x02\x1a\x00")
        self.assertEqual(list(pb.ConnectRequest.DESCRIPTOR.fields_by_number), [1, 2, 3, 8, 9, 10])
        self.assertEqual([m.name for m in pb.DESCRIPTOR.services_by_name["DaemonControl"].methods],
                         ["StartTunnel", "StopTunnel", "SubscribeEvents", "GetStatus", "SetExcludedApps"])

    def test_excluded_apps_texts(self):
        cases = [
            (["C:\\Tools\\app.exe"] * 65, "Too many application paths"),
            (["C:\\Tools\\app.exe", "tools\\app.exe"], "Invalid application path"),
            (["C:\\Tools\\app.exe"], "Application exclusions are not supported by the verified tunnel engine"),
        ]
        for paths, text in cases:
            answer = self.stub.SetExcludedApps(pb.ExcludedAppsRequest(exe_paths=paths), metadata=self.bearer(),
                                               timeout=10)
            self.assertFalse(answer.success)
            self.assertEqual(answer.error_message, text)

    def test_refused_credentials(self):
        for metadata in [(), self.bearer("bearer " + self.daemon.token), self.bearer(self.daemon.token),
                         self.bearer("Bearer  " + self.daemon.token),
                         (("authorization", "Bearer x"), ("authorization", "Bearer " + self.daemon.token))]:
            with self.assertRaises(grpc.RpcError) as refused:
                self.stub.SetExcludedApps(pb.ExcludedAppsRequest(), metadata=metadata, timeout=10)
            self.assertEqual(refused.exception.code(), grpc.StatusCode.UNAUTHENTICATED)
            self.assertEqual(refused.exception.details(), "Invalid IPC credentials")

    def test_invalid_utf8_never_reaches_a_handler(self):
        # Without a token a handler would answer UNAUTHENTICATED; INTERNAL shows the parse failed first.
        with self.assertRaises(grpc.RpcError) as refused:
            self.raw_call("SetExcludedApps", b"\x0a\x02\xff\xfe", ())
        self.assertEqual(refused.exception.code(), grpc.StatusCode.INTERNAL)

    def test_unknown_and_reserved_fields_still_parse(self):
        path = "C:\\Tools\\app.exe".encode()
        payload = b"\x28\x01" + b"\x0a" + bytes([len(path)]) + path + b"\xf8\x3f\x07"  # field 5, field 1, field 1023
        answer = pb.ExcludedAppsResponse.FromString(self.raw_call("SetExcludedApps", payload, self.bearer()))
        self.assertEqual(answer.error_message, "Application exclusions are not supported by the verified tunnel engine")

    def test_oversized_request_is_refused_by_the_library(self):
        with self.assertRaises(grpc.RpcError) as refused:
            self.stub.SetExcludedApps(pb.ExcludedAppsRequest(exe_paths=["a" * 81920]), metadata=self.bearer(),
                                      timeout=10)
        self.assertEqual(refused.exception.code(), grpc.StatusCode.RESOURCE_EXHAUSTED)

    def test_subscribe_events_is_unimplemented(self):
        for metadata in [(), self.bearer()]:
            with self.assertRaises(grpc.RpcError) as refused:
                list(self.stub.SubscribeEvents(pb.SubscribeRequest(), metadata=metadata, timeout=10))
            self.assertEqual(refused.exception.code(), grpc.StatusCode.UNIMPLEMENTED)


if __name__ == "__main__":
    unittest.main(verbosity=2)
