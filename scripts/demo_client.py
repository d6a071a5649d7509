#!/usr/bin/python3
"""Talks to a running OrvelVPNDaemon the way the desktop program does: reads the token file, sends
the bearer credential, and shows what the service answers."""

import pathlib
import sys
import tempfile

import grpc
from grpc_tools import protoc


def main(schema, token_file):
    with tempfile.TemporaryDirectory() as generated:
        if protoc.main(["protoc", f"--proto_path={pathlib.Path(schema).parent}", f"--python_out={generated}",
                        f"--grpc_python_out={generated}", schema]) != 0:
            sys.exit("protoc failed")
        sys.path.insert(0, generated)
        import orvelvpn_pb2 as pb
        import orvelvpn_pb2_grpc as pb_grpc

        token = pathlib.Path(token_file).read_text().strip()
        with grpc.insecure_channel("127.0.0.1:50051") as channel:
            stub = pb_grpc.DaemonControlStub(channel)
            request = pb.ExcludedAppsRequest(exe_paths=["C:\\Tools\\app.exe"])
            try:
                stub.SetExcludedApps(request, timeout=5)
            except grpc.RpcError as refused:
                print(f"without the token:  {refused.code().name} \"{refused.details()}\"")
            answer = stub.SetExcludedApps(request, metadata=(("authorization", "Bearer " + token),), timeout=5)
            print(f"with the token:     success={answer.success} \"{answer.error_message}\"")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
