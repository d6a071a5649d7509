"""A hostile local client of the control endpoint that needs no token and never acknowledges the
server's settings. It speaks just enough HTTP/2 by hand to open streams with request headers and
never send their body: what a server without bounds holds on to for every stream."""

import socket
import struct
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY = 0x1, 0x3, 0x4, 0x6, 0x7
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1
REFUSED_STREAM = 0x7
PING_DATA = b"Z" * 8


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + struct.pack(">BBI", kind, flags, stream & 0x7FFFFFFF) + payload


def hpack_integer(value):
    """An HPACK integer with a 7-bit prefix, as a string length is written (not Huffman-coded)."""
    if value < 127:
        return bytes((value,))
    out, value = [127], value - 127
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    return bytes(out + [value])


def literal(name_index, value):
    """HPACK literal without indexing, its name from the static table (index below 15)."""
    return bytes((name_index,)) + hpack_integer(len(value)) + value


# The request headers of a unary call as a gRPC client sends them, without the credential.
REQUEST_HEADERS = (b"\x83\x86" + literal(4, b"/orvelvpn.DaemonControl/GetStatus") + literal(1, b"127.0.0.1:50051")
                   + b"\x0f\x10" + bytes((16,)) + b"application/grpc" + b"\x00\x02te\x08trailers")


# The preface and empty settings; the server's settings are never acknowledged.
GREETING = PREFACE + frame(SETTINGS, 0, 0)


def opening(streams):
    """The greeting and `streams` header-only streams."""
    return GREETING + b"".join(frame(HEADERS, END_HEADERS, 2 * i + 1, REQUEST_HEADERS) for i in range(streams))


PING_FRAME = frame(PING, 0, 0, PING_DATA)


def whole_request(padding):
    """The greeting and one complete request (without body or credential) whose header list carries a
    header of `padding` bytes more."""
    block = REQUEST_HEADERS + b"\x00" + hpack_integer(5) + b"x-pad" + hpack_integer(padding) + b"a" * padding
    return GREETING + frame(HEADERS, END_HEADERS | END_STREAM, 1, block)


class Connection:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buffer = b""

    def send(self, data):
        self.socket.sendall(data)

    def exchange(self, data):
        """Sends `data` and a ping; (type, flags, stream, payload) of every frame the server sends up
        to its ping ACK, None when the server ends the connection or takes over 20 s. The server may
        write its answers to `data` after the ACK, at the latest before the ACK of a second ping."""
        self.send(data + PING_FRAME)
        return self.frames_until_ping_ack()

    def frames_until_ping_ack(self, seconds=20):
        frames = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while len(self.buffer) >= 9:
                length = int.from_bytes(self.buffer[:3], "big")
                if len(self.buffer) < 9 + length:
                    break
                kind, flags, stream = struct.unpack(">BBI", self.buffer[3:9])
                payload, self.buffer = self.buffer[9:9 + length], self.buffer[9 + length:]
                frames.append((kind, flags, stream & 0x7FFFFFFF, payload))
                if kind == PING and flags & ACK:
                    return frames
            self.socket.settimeout(max(deadline - time.monotonic(), 0.01))
            try:
                data = self.socket.recv(65536)
            except (TimeoutError, ConnectionError):
                return None
            if not data:
                return None
            self.buffer += data
        return None

    def close(self):
        self.socket.close()


def refused_streams(frames):
    return [stream for kind, _, stream, payload in frames
            if kind == RST_STREAM and int.from_bytes(payload, "big") == REFUSED_STREAM]


def flood(port, connections=200, streams=200, at_once=50, held=lambda: None):
    """Rounds of `at_once` connections, each opening `streams` streams and closing once the server
    has answered its ping. `held` is called when the server has read every stream of a round, before
    the round's connections close: when it holds the most. Returns the number of connections the
    server answered."""
    data = opening(streams) + PING_FRAME
    answered = 0
    for _ in range(0, connections, at_once):
        round_ = [Connection(port) for _ in range(at_once)]
        for connection in round_:
            connection.send(data)
        answered += sum(connection.frames_until_ping_ack() is not None for connection in round_)
        held()
        for connection in round_:
            connection.close()
    return answered
