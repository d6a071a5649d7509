// The program's one HTTPS client for the account API: one connection pool shared by every request,
// safe for concurrent use without a lock of the program's own.
//
// Every request is handed to one I/O thread, which alone drives the pool and all network work; the
// completion is handed back to the caller's executor. So a runtime worker never waits on the network,
// and concurrent requests are served side by side, each on a pooled connection of its own or, where
// the server offers HTTP/2, multiplexed on one.
//
// Settings: the built-in root certificates only (no system store), user agent API_USER_AGENT, connect
// time-out API_CONNECT_TIMEOUT, whole-request time-out API_TOTAL_TIMEOUT, no redirect followed, no proxy
// from any source, idle pooled connections closed after 90 s, TCP keep-alive after 15 s idle. A request
// is sent at most once: one whose connection closes before any byte of the answer ends as kNoResponse.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>

#include "base/handoff.h"

namespace orvel {

struct ApiHeader {
    std::string line;  // "Name: value"
    // Overwritten with zeros, in every copy the client made, once the request has ended.
    bool sensitive = false;
};

struct ApiCall {
    std::string method;  // GET, POST or DELETE
    std::string url;
    std::vector<ApiHeader> headers;
    std::optional<std::string> body;  // sent whatever the method when present
    std::size_t maxResponseBytes = 0;
};

struct ApiExchange {
    enum class Outcome {
        kAnswered,    // a status and the whole body arrived
        kNoResponse,  // nothing arrived before the status: name, connection, TLS, time-out, protocol
        kTooLarge,    // the announced length or the body passed maxResponseBytes
        kUnreadable,  // the status arrived, then reading the body failed (time-out included)
    };
    Outcome outcome = Outcome::kNoResponse;
    std::uint16_t status = 0;
    std::string body;  // complete only for kAnswered
};

class ApiClient {
public:
    // Builds the client and starts its I/O thread; nullptr when the HTTPS library or its TLS set-up
    // cannot be initialised.
    static std::shared_ptr<ApiClient> Create();
    // The same with pooled connections closed once idle for `idleLifetime` rather than 90 s.
    static std::shared_ptr<ApiClient> CreateWithIdleLifetime(std::chrono::seconds idleLifetime);

    // Requests still in flight complete with kNoResponse; then the I/O thread ends.
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // Sends one request; completes with ApiExchange on the token's executor.
    template <class CompletionToken>
    auto Send(ApiCall call, CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void(ApiExchange)>(
            [this](auto handler, ApiCall call) {
                Submit(std::move(call), std::make_unique<HandlerCompletion<decltype(handler)>>(std::move(handler)));
            },
            token, std::move(call));
    }

    // The I/O thread's side; defined with it.
    class Completion {
    public:
        virtual ~Completion() = default;
        virtual void Complete(ApiExchange exchange) = 0;
    };

private:
    struct Engine;
    explicit ApiClient(std::unique_ptr<Engine> engine);

    // Hands the exchange back to the handler's own executor (base/handoff.h).
    template <class Handler>
    class HandlerCompletion final : public Completion {
    public:
        explicit HandlerCompletion(Handler handler) : handoff_(std::move(handler)) {}
        void Complete(ApiExchange exchange) override { handoff_(std::move(exchange)); }

    private:
        Handoff<Handler> handoff_;
    };

    void Submit(ApiCall call, std::unique_ptr<Completion> completion);

    std::unique_ptr<Engine> engine_;
};

}  // namespace orvel
