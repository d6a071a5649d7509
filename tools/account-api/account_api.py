#!/usr/bin/python3
"""A local stand-in of the OrvelVPN account API: HTTPS on port 443 of the test host.

Serves the answers documented in README.md (activation, device credential, profiles, a profile's
configuration) and the scripted answers the client's tests need, and records every request it receives
(connection, method, path, headers in order, body bytes) as one JSON line in the record file, before it
answers. Written on Python's http.server and ssl only, independently of the client under test.

    account_api.py --certs FOLDER --record FILE [--certificate server|other-name|untrusted]
                   [--address 127.0.0.1] [--port 443] [--device-token HEX]...

Prints "account-api ready" on standard output once it listens.
"""

import argparse
import http.server
import itertools
import json
import os
import re
import secrets
import socket
import ssl
import struct
import sys
import threading
import time

API_ROOT = "/api/v1"
LIMIT = 1048576

# The activation keys the stand-in knows; each exchange issues a new device credential. The demo
# account's key is the one scripts/demo prints.
DEMO_ACTIVATION_KEY = "ORVL-DEMO-2026-0001"
ACTIVATION_KEYS = {"ORVL-TEST-0001-0001", "ORVL-TEST-0002-0002", DEMO_ACTIVATION_KEY}

# One profile per country of the page's flags (desktop/page/src/countries.json: the one list of the
# seven countries), with the round trip the service measured; the Singapore profile is reached
# through the stealth relay.
COUNTRIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "page", "src",
                         "countries.json")
with open(COUNTRIES, encoding="utf-8") as countries:
    _COUNTRIES = json.load(countries)
PROFILE_IDS = [
    "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a01",
    "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a02",
    "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a03",
    "6f1c2a8e-3b4d-4e5f-9a9b-0c1d2e3f4a04",
    "6f1c2a8e-3b4d-4e5f-9a9b-0c1d2e3f4a05",
    "6f1c2a8e-3b4d-4e5f-aa9b-0c1d2e3f4a06",
    "6f1c2a8e-3b4d-4e5f-ba9b-0c1d2e3f4a07",
]
LATENCIES_MS = [42, 268, 21, 154, 96, 18, 231]
STEALTH_COUNTRY = "SG"
PROFILES = [
    (ident, c["code"], c["country"], c["city"], c["code"] == STEALTH_COUNTRY, latency)
    for ident, c, latency in zip(PROFILE_IDS, _COUNTRIES, LATENCIES_MS, strict=True)
]

# Fixed test keys (not secrets: they protect nothing). Every profile gets its own address and peer;
# the peers' private keys are here too, for the demo's peers on a real WireGuard (scripts/demo_peers.py).
CLIENT_PRIVATE_KEY = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="
PEER_KEYS = [  # (private, public)
    ("kDslJoVf0kMD+oCNolSRFfr/maoq3KKm1Fs8kOUr4kA=", "RfmAwIklJomWAwwvqiNlt5wJPy+bG+h7cjlp17YymBs="),
    ("sKxiDf7ifohMhbxirLz9uNuPFmBw6qgrUDjG+VkFcU0=", "994g9krp/WpuKdsRI8hFSlg5B7XRfpFYKcNA9U/yDyQ="),
    ("8AmGFNmqgAmucWcjUACNRn8ZmhrXVoATgSyBv1sBgWE=", "p7bJ+9HwbKrzZtCUX53XJdSEQ/jRFhUgng0iGS4SwR8="),
    ("6FsWTBNlwuIsBJ+8lLMMcReSQ+HRwcKyfa/TFncNiUs=", "UKCCf+lH7ZGrW3JKRjF5UQxojXJ/y4ucrJ6SKYs+HR8="),
    ("uLFb7Xkx6CWHMP9vUBBMoEx2ZfLyYyJ6mZmy8JvCmmA=", "auMtHlZWGnsiIhUzhC3Z1JKVroYO1gCSE8DrBMtHUWY="),
    ("qBEaMDLq9+CpjodfJP7qt015CQ8qUFa8gN1lTdXCFkI=", "0GGZBJuAsgfYiA4tttL4hKIstyLpOZyOtDsDYb+7ikQ="),
    ("cDDIphZ1gJ+vFNjQcTeyJRfvQNXtwKZkTlsgRYIgc2U=", "r6qWeSa5lEz0ThiBHFRXnJOVVp9/z4a/0zEaHbk09jU="),
]


def wireguard_config(index, stealth):
    """A full-tunnel configuration the tunnel service accepts."""
    endpoint = "203.0.113.%d:51820" % (10 + index)
    return (
        "[Interface]\n"
        "PrivateKey = %s\n"
        "Address = 10.66.%d.2/32\n"
        "DNS = 10.66.0.1\n"
        "\n"
        "[Peer]\n"
        "PublicKey = %s\n"
        "AllowedIPs = 0.0.0.0/0, ::/0\n"
        "Endpoint = %s\n" % (CLIENT_PRIVATE_KEY, index, PEER_KEYS[index][1], endpoint)
        + ("" if stealth else "PersistentKeepalive = 25\n")
    )


def profile_summary(index):
    ident, code, country, city, stealth, latency = PROFILES[index]
    return {"id": ident, "countryCode": code, "country": country, "city": city, "stealth": stealth,
            "latencyMs": latency}


def profile_configuration(index):
    ident, _, _, _, stealth, _ = PROFILES[index]
    return {
        "id": ident,
        "wireguardConfig": wireguard_config(index, stealth),
        "useStealth": stealth,
        "stealthUrl": "wss://203.0.113.80:443" if stealth else None,
        "stealthPathPrefix": "orvel" if stealth else None,
    }


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, record, tokens):
        super().__init__(address, Handler)
        self.context = context
        self.record_file = open(record, "a", encoding="utf-8")
        self.record_lock = threading.Lock()
        self.tokens = set(tokens)
        self.tokens_lock = threading.Lock()
        self.connections = itertools.count(1)
        self.gather = threading.Barrier(8, timeout=30)

    def get_request(self):
        # The TLS handshake runs on the connection's own thread, not in the accepting loop.
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # refused handshakes and connections the scripts cut are expected

    def record(self, entry):
        with self.record_lock:
            self.record_file.write(json.dumps(entry) + "\n")
            self.record_file.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out as separate writes
    server_version = "OrvelVPN-AccountAPI-StandIn"
    sys_version = ""

    def setup(self):
        self.request.do_handshake()
        self.connection_id = next(self.server.connections)
        self.requests_before = 0  # requests this connection carried before the current one
        super().setup()

    def log_message(self, *args):
        pass

    # --- answers ---

    def answer(self, status, body=b"", content_type="application/json", extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        if body:
            self.send_header("Content-Type", content_type)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer_json(self, status, value):
        self.answer(status, json.dumps(value, ensure_ascii=False).encode("utf-8"))

    def chunked(self, total):
        """A JSON text of `total` bytes, chunked, with no announced length."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        body = json_text_of(total)
        for start in range(0, len(body), 65536):
            piece = body[start:start + 65536]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def reset(self):
        """Cuts the connection with a TCP reset, without closing TLS, once what was sent has had time to
        arrive (a reset makes the peer's system drop data it has received and not yet read)."""
        self.wfile.flush()
        time.sleep(0.5)
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        os.close(self.request.detach())
        self.close_connection = True
        self.wfile = open(os.devnull, "wb")

    def hold(self, seconds):
        self.wfile.flush()
        time.sleep(seconds)
        self.close_connection = True

    # --- routing ---

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        self.server.record({
            "connection": self.connection_id,
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.hex(),
        })
        reused = self.requests_before > 0
        self.requests_before += 1
        if not self.path.startswith(API_ROOT + "/"):
            return self.answer_json(404, {"error": "not found"})
        path = self.path[len(API_ROOT):]
        if path.startswith("/test/"):
            return self.scripted(path[len("/test/"):], reused)
        return self.contract(path, body)

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = handle_any

    def authorised(self):
        match = re.fullmatch(r"Bearer ([0-9a-f]{64})", self.headers.get("Authorization", ""))
        with self.server.tokens_lock:
            return match is not None and match.group(1) in self.server.tokens

    def contract(self, path, body):
        if path == "/activation" and self.command == "POST":
            try:
                key = json.loads(body).get("activationKey")
            except (ValueError, AttributeError):
                return self.answer_json(400, {"error": "Requête invalide"})
            if key not in ACTIVATION_KEYS:
                return self.answer_json(404, {"error": "Clé d'activation inconnue"})
            token = secrets.token_hex(32)
            with self.server.tokens_lock:
                self.server.tokens.add(token)
            return self.answer_json(200, {"deviceToken": token})

        if path == "/keys/device-token" or path.startswith("/vpn/profiles"):
            if not self.authorised():
                return self.answer_json(401, {"error": "Appareil non activé"})
        if path == "/keys/device-token" and self.command == "GET":
            return self.answer_json(200, {"valid": True})
        if path == "/keys/device-token" and self.command == "DELETE":
            token = self.headers["Authorization"][len("Bearer "):]
            with self.server.tokens_lock:
                self.server.tokens.discard(token)
            return self.answer(204)
        if path == "/vpn/profiles" and self.command == "GET":
            return self.answer_json(200, {"profiles": [profile_summary(i) for i in range(len(PROFILES))]})
        if path.startswith("/vpn/profiles/") and self.command == "GET":
            for index, profile in enumerate(PROFILES):
                if path == "/vpn/profiles/" + profile[0]:
                    return self.answer_json(200, profile_configuration(index))
            return self.answer_json(404, {"error": "Profil inconnu"})
        return self.answer_json(404, {"error": "not found"})

    def scripted(self, name, reused):
        if name == "json":
            return self.answer(200, '{"z":1,"a":0,"m":{"y":[true,null],"b":"é"},"a":{"k":"last"}}'.encode("utf-8"))
        if name == "empty":
            return self.answer(204)
        if name == "redirect":
            return self.answer(302, extra=[("Location", API_ROOT + "/test/json")])
        if name == "missing":
            return self.answer_json(404, {"error": "not found", "code": 404})
        if name == "html":
            return self.answer(200, b"<!doctype html><title>OrvelVPN</title><p>Bonjour</p>", "text/html; charset=utf-8")
        if name == "slow":
            time.sleep(2)
            return self.answer_json(200, {"slow": True})
        if name == "gather":
            # Answers only once eight requests are waiting here at the same time.
            try:
                self.server.gather.wait()
            except threading.BrokenBarrierError:
                return self.answer_json(503, {"gathered": False})
            return self.answer_json(200, {"gathered": True})
        match = re.fullmatch(r"announced-(\d+)", name)
        if match:
            size = int(match.group(1))
            if size > LIMIT:  # the length alone must refuse it: the body never comes
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(size))
                self.end_headers()
                return self.hold(60)
            return self.answer(200, json_text_of(size))
        match = re.fullmatch(r"unannounced-(\d+)", name)
        if match:
            return self.chunked(int(match.group(1)))
        if name in ("reset", "stall-body"):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b'{"partial":')
            return self.reset() if name == "reset" else self.hold(80)
        if name == "stall-headers":
            return self.hold(80)
        if name == "drop-on-reused":
            # A connection that had carried an earlier request closes without a byte of answer, as a
            # server that timed it out while the request was on its way; a fresh one is answered.
            if reused:
                self.close_connection = True
                return None
            return self.answer_json(200, {"fresh": True})
        return self.answer_json(404, {"error": "not found"})


def json_text_of(size):
    """A JSON string of exactly `size` bytes (at least 2)."""
    return b'"' + b"a" * (size - 2) + b'"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--certificate", default="server", choices=["server", "other-name", "untrusted"])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--device-token", action="append", default=[])
    options = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(options.certs, options.certificate + ".pem"),
                            os.path.join(options.certs, options.certificate + ".key"))
    context.set_alpn_protocols(["http/1.1"])
    server = Server((options.address, options.port), context, options.record, options.device_token)
    print("account-api ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
