#pragma once
// Test support: a hostile local client of the control endpoint that needs no token. It speaks just
// enough HTTP/2 by hand (no RPC library) to open streams with request headers and never send their
// body, then drops the connection: what a server without bounds holds on to for every stream.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Streams opened and then left as they are, for as long as the object lives: what a client can make
// the server hold without sending anything more. Every connection acknowledges the server's settings,
// so the server's stream bound is in force, and has been read to the last stream (a PING answered)
// when the constructor returns.
struct HeldStreamsPlan {
    int connections = 80;
    int streamsPerConnection = 8;
    // false: HEADERS only, the request message never comes. true: each request complete (HEADERS and
    // an empty message ending the stream).
    bool completeRequests = false;
    // The client's initial stream window is 0 and never grows: the server can send no response
    // message, only headers and trailers.
    bool zeroWindow = false;
    std::string token;  // sent as "authorization: Bearer <token>" when not empty
};

class Http2Connection;

class HeldStreams {
public:
    HeldStreams(std::uint16_t port, const HeldStreamsPlan& plan);
    HeldStreams(const HeldStreams&) = delete;
    HeldStreams& operator=(const HeldStreams&) = delete;
    ~HeldStreams();  // closes every connection

    // Connections that were opened and read by the server to their last stream.
    long ConnectionsHeld() const { return static_cast<long>(held_.size()); }

private:
    std::vector<std::unique_ptr<Http2Connection>> held_;
};
