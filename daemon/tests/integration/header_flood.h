#pragma once
// Test support: a hostile local client of the control endpoint that needs no token. It speaks just
// enough HTTP/2 by hand (no RPC library) to open streams with request headers and never send their
// body, then drops the connection: what a server without bounds holds on to for every stream.

#include <atomic>
#include <cstdint>
#include <string>

struct HeaderFloodPlan {
    int connections = 1000;
    int streamsPerConnection = 200;
    int openAtOnce = 50;  // connections open at the same time; the flood runs in rounds of these
    // Acknowledge the server's settings as a conforming client would, so that its limits apply from
    // the first stream; a hostile client need not, and then only the server's own accounting holds.
    bool acknowledgeSettings = false;
};

struct HeaderFloodOutcome {
    long connectionsOpened = 0;
    long streamsSent = 0;
    long connectionsRefused = 0;  // connect() failed
    long endedByServer = 0;       // the server closed the connection before answering our ping
};

// Runs the flood against 127.0.0.1:port; stops early between rounds when `stop` becomes true. Each
// connection sends the preface, its settings, the streams' HEADERS (END_HEADERS, no END_STREAM) for
// "/orvelvpn.DaemonControl/GetStatus", and a PING; the server's PING ACK shows it has read every
// stream before the connection is closed.
HeaderFloodOutcome FloodWithHeaderOnlyStreams(std::uint16_t port, const HeaderFloodPlan& plan,
                                              const std::atomic<bool>* stop = nullptr);
